#version 450
// A work-group sum in shared memory with barriers, then one atomic add per
// group into a storage buffer.
//! expect workgroupSize.x=32 workgroupSize.y=2 workgroupSize.z=1 usesAtomics=1
layout(local_size_x = 32, local_size_y = 2) in;
layout(set = 0, binding = 0) readonly buffer In { uint values[]; } src;
layout(set = 0, binding = 1) buffer Sum { uint total; uint groups; } sum;
shared uint partial[64];
void main()
{
	uint i = gl_LocalInvocationIndex;
	partial[i] = src.values[gl_GlobalInvocationID.y * 32u * gl_NumWorkGroups.x + gl_GlobalInvocationID.x];
	barrier();
	for (uint stride = 32u; stride > 0u; stride >>= 1)
	{
		if (i < stride)
			partial[i] += partial[i + stride];
		barrier();
	}
	if (i == 0u)
	{
		atomicAdd(sum.total, partial[0]);
		atomicAdd(sum.groups, 1u);
	}
}
