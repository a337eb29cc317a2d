#version 430
// Image loads, stores, sizes and atomics of several formats and
// dimensions.
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba32f, binding = 0) uniform readonly image2D source;
layout(rgba8, binding = 1) uniform writeonly image2D target;
layout(r32ui, binding = 2) uniform uimage2D counts;
layout(r32i, binding = 3) uniform iimage3D volume;
layout(rgba16f, binding = 4) uniform image2DArray layers;
layout(r32f, binding = 5) uniform imageBuffer table;
void main()
{
	ivec2 at = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(at, imageSize(source))))
		return;
	vec4 v = imageLoad(source, at);
	imageStore(target, at, v * 0.5);
	imageAtomicAdd(counts, at, 1u);
	imageAtomicMax(volume, ivec3(at, 0), int(v.x * 100.0));
	imageAtomicCompSwap(counts, at / 2, 0u, 7u);
	imageStore(layers, ivec3(at, 1), imageLoad(layers, ivec3(at, 0)));
	imageStore(table, at.x, vec4(imageAtomicExchange(counts, at + 1, 3u)));
}
