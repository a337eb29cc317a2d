// OpenCL C 2.0 atomics with explicit memory orders and scopes.
// OPTIONS: -cl-std=CL2.0
// KERNEL: count_positive
// HW
// ARG: global const float* values
// ARG: global atomic_int* counter
// KERNEL: publish
// HW
// ARG: global atomic_uint* flag
// ARG: global uint* data
__kernel void count_positive(__global const float *values, __global atomic_int *counter)
{
	if (values[get_global_id(0)] > 0.0f)
		atomic_fetch_add_explicit(counter, 1, memory_order_relaxed, memory_scope_device);
}

__kernel void publish(__global atomic_uint *flag, __global uint *data)
{
	data[get_global_id(0)] = (uint)get_global_id(0);
	uint seen = atomic_fetch_or_explicit(flag, 1u, memory_order_acq_rel, memory_scope_work_group);
	if (seen == 0)
		atomic_store_explicit(flag, 2u, memory_order_release, memory_scope_device);
	data[0] = atomic_load_explicit(flag, memory_order_acquire, memory_scope_device);
	atomic_fetch_sub_explicit(flag, 1u, memory_order_seq_cst, memory_scope_all_svm_devices);
}
