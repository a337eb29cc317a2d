// Double vectors in OpenCL C 1.1, where cl_khr_fp64 brings them.
// OPTIONS: -cl-std=CL1.1
// FP64
// KERNEL: scale_pairs
// HW
// ARG: global double2* pairs
// ARG: private double factor
#pragma OPENCL EXTENSION cl_khr_fp64 : enable

__kernel void scale_pairs(__global double2 *pairs, double factor)
{
	size_t i = get_global_id(0);
	double2 p = vload2(i, (__global double *)pairs);
	p.x = p.x * factor;
	pairs[i] = p;
}
