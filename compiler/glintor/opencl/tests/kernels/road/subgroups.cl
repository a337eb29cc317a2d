// Sub-group functions with cl_khr_subgroups.
// OPTIONS: -cl-std=CL2.0
// KERNEL: subgroup_sums
// HW
// ARG: global const float* in
// ARG: global float* out
// ARG: global uint* ids
#pragma OPENCL EXTENSION cl_khr_subgroups : enable
__kernel void subgroup_sums(__global const float *in, __global float *out, __global uint *ids)
{
	size_t i = get_global_id(0);
	float v = in[i];
	out[i] = sub_group_reduce_add(v) + sub_group_scan_inclusive_min(v) + sub_group_broadcast(v, 0);
	ids[i] = get_sub_group_id() * 1000u + get_sub_group_local_id() + (sub_group_all(v > 0.0f) ? 100000u : 0u);
	sub_group_barrier(CLK_GLOBAL_MEM_FENCE);
}
