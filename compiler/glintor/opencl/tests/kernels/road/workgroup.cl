// Work-group collective functions of OpenCL C 2.0.
// OPTIONS: -cl-std=CL2.0
// KERNEL: collectives
// HW
// ARG: global const int* in
// ARG: global int* sums
// ARG: global int* scans
// ARG: global float* firsts
__kernel void collectives(__global const int *in, __global int *sums, __global int *scans, __global float *firsts)
{
	size_t i = get_global_id(0);
	int v = in[i];
	int total = work_group_reduce_add(v);
	scans[i] = work_group_scan_inclusive_add(v) + work_group_scan_exclusive_max(v);
	firsts[i] = work_group_broadcast((float)v, 0);
	if (work_group_all(v > 0) || work_group_any(v < -5))
		sums[get_group_id(0)] = total;
}
