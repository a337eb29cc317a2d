// A conversion to half precision stored into a volatile private array that the kernel clears
// first, then copies out: the clearing stores are indexed stores of a constant.
// OPTIONS: -cl-std=CL1.2
// FP64
// KERNEL: store_half_private
// HW
// ARG: global short* out
// ARG: global double* in
#pragma OPENCL EXTENSION cl_khr_fp64 : enable

__kernel void store_half_private(__global short *out, __global double *in)
{
	double value = in[0];
	volatile __private short words[2];
	for (int i = 0; i < 2; ++i)
		words[i] = 0;
	vstore_half(value, 0, (__private half *)words + 1);
	for (int i = 0; i < 2; ++i)
		out[i] = words[i];
}
