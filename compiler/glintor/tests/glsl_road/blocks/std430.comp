#version 310 es
// A std430 storage block with a scalar, a vec3 array and a run-time sized
// array of structures.
layout(local_size_x = 16) in;
struct Item { vec2 at; uint kind; };
layout(std430, binding = 2) buffer Items
{
	uint count;
	vec3 bounds[2];
	Item items[];
};
void main()
{
	uint i = gl_GlobalInvocationID.x;
	if (i >= count)
		return;
	items[i].at = clamp(items[i].at, bounds[0].xy, bounds[1].xy);
	items[i].kind |= 1u;
}
