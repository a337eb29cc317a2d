#version 430
// Desktop 4.30: compute with shared memory, arrays of arrays and
// storage-block length.
layout(local_size_x = 16, local_size_y = 4) in;
layout(std430, binding = 0) buffer Data { vec4 values[]; };
shared vec4 tile[4][16];
void main()
{
	uvec2 l = gl_LocalInvocationID.xy;
	uint i = gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * 16u;
	tile[l.y][l.x] = values[i % uint(values.length())];
	barrier();
	values[i % uint(values.length())] = tile[3u - l.y][15u - l.x];
}
