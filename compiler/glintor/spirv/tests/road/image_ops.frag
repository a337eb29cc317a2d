#version 450
// Image operations beyond plain sampling: fetches (one of a multisampled
// image), gathers of a component and of comparisons, projective and
// comparing projective samples, the size, level and sample queries, and an
// atomic on a storage image's texel.
layout(set = 0, binding = 0) uniform sampler2D colour;
layout(set = 0, binding = 1) uniform sampler2DShadow depth;
layout(set = 0, binding = 2) uniform sampler2DMS layers;
layout(set = 0, binding = 3, r32ui) uniform uimage2D counts;
layout(location = 0) in vec3 stq;
layout(location = 0) out vec4 result;
void main()
{
	ivec2 at = ivec2(gl_FragCoord.xy);
	result = texelFetch(colour, at, 0);
	result += textureGather(colour, stq.xy, 2);
	result += textureGather(depth, stq.xy, 0.5);
	result += textureProj(colour, stq);
	result.x += textureProj(depth, vec4(stq.xy, 0.5, stq.z));
	result.xy += vec2(textureSize(colour, 0)) + float(textureQueryLevels(colour));
	result += texelFetch(layers, at, textureSamples(layers) - 1);
	result.w += float(imageAtomicAdd(counts, at, 1u));
}
