#version 450
// Images in compute: a sampled texel buffer, a storage image read and
// written, its size, and a sampled 2D image read at an explicit level.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform samplerBuffer weights;
layout(set = 0, binding = 1, r32f) uniform image2D field;
layout(set = 0, binding = 2) uniform sampler2D lookup;
void main()
{
	ivec2 at = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(at, imageSize(field))))
		return;
	float w = texelFetch(weights, at.x).r;
	float l = textureLod(lookup, vec2(at) / 64.0, 0.0).r;
	imageStore(field, at, vec4(imageLoad(field, at).r * w + l));
}
