// OpenCL C 3.0 with its optional features tested by macro.
// OPTIONS: -cl-std=CL3.0
// KERNEL: features
// HW
// ARG: global int* out
__kernel void features(__global int *out)
{
	int flags = 0;
#ifdef __opencl_c_generic_address_space
	flags |= 1;
#endif
#ifdef __opencl_c_program_scope_global_variables
	flags |= 2;
#endif
#ifdef __opencl_c_images
	flags |= 4;
#endif
	out[get_global_id(0)] = flags + (int)get_local_linear_id();
}
