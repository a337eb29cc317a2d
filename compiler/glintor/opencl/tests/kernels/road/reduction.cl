// A reduction over local memory with barriers, the scratch space given as a
// local-memory argument.
// OPTIONS: -cl-std=CL1.2
// KERNEL: reduce_sum
// HW
// ARG: global const float* in
// ARG: global float* partial
// ARG: local float* scratch
// REQD: 64 1 1
__kernel __attribute__((reqd_work_group_size(64, 1, 1))) void
reduce_sum(__global const float *in, __global float *partial, __local float *scratch)
{
	size_t l = get_local_id(0);
	scratch[l] = in[get_global_id(0)];
	barrier(CLK_LOCAL_MEM_FENCE);
	for (size_t s = get_local_size(0) / 2; s > 0; s >>= 1)
	{
		if (l < s)
			scratch[l] += scratch[l + s];
		barrier(CLK_LOCAL_MEM_FENCE);
	}
	if (l == 0)
		partial[get_group_id(0)] = scratch[0];
}
