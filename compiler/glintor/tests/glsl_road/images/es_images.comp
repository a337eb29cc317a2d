#version 310 es
#extension GL_OES_shader_image_atomic : require
// GLSL ES images: formats, memory qualifiers and integer atomics.
layout(local_size_x = 4, local_size_y = 4) in;
layout(rgba8, binding = 0) uniform readonly highp image2D source;
layout(rgba8, binding = 1) uniform writeonly highp image2D target;
layout(r32ui, binding = 2) uniform coherent highp uimage2D counter;
void main()
{
	ivec2 at = ivec2(gl_GlobalInvocationID.xy);
	imageStore(target, at, imageLoad(source, at).bgra);
	imageAtomicOr(counter, ivec2(0), 1u << (gl_LocalInvocationIndex & 31u));
}
