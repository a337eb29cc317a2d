#version 430
// Desktop compute with a two-dimensional work group writing an image-like
// buffer and counting with an atomic.
layout(local_size_x = 8, local_size_y = 8) in;
layout(std430, binding = 0) buffer Grid { uint cells[]; };
layout(std430, binding = 1) buffer Count { uint written; };
uniform uvec2 size;
void main()
{
	uvec2 at = gl_GlobalInvocationID.xy;
	if (any(greaterThanEqual(at, size)))
		return;
	cells[at.y * size.x + at.x] = at.x ^ at.y;
	atomicAdd(written, 1u);
}
