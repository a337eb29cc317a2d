// Double precision, scalar and vector, with cl_khr_fp64 on.
// OPTIONS: -cl-std=CL1.2
// FP64
// KERNEL: daxpy
// HW
// ARG: global const double* x
// ARG: global double* y
// ARG: private double a
// KERNEL: dot2
// HW
// ARG: global const double2* a
// ARG: global double* out
// KERNEL: sum_pairs
// HW
// ARG: global double2* out
// ARG: private double2 a
// ARG: private double2 b
#pragma OPENCL EXTENSION cl_khr_fp64 : enable

__kernel void daxpy(__global const double *x, __global double *y, double a)
{
	size_t i = get_global_id(0);
	y[i] = fma(a, x[i], y[i]);
}

__kernel void dot2(__global const double2 *a, __global double *out)
{
	size_t i = get_global_id(0);
	double2 v = a[i] * 0.5;
	out[i] = dot(v, a[i]) + sqrt(fabs(v.x));
}

/* Not yet hardware code: two calls of the emulated addition on arguments passed by value leave
 * the register allocator without a colour for the saved return address of the call. */
__kernel void sum_pairs(__global double2 *out, double2 a, double2 b)
{
	out[get_global_id(0)] = a + b;
}
