// OpenCL C 1.2 atomics on global and local integers, and the exchange of
// floats, global and local.
// OPTIONS: -cl-std=CL1.2
// KERNEL: histogram
// HW
// ARG: global const uchar* data
// ARG: global uint* bins
// ARG: local uint* counts
// KERNEL: extremes
// HW
// ARG: global const int* values
// ARG: global int* minmax
// KERNEL: swap_floats
// HW
// ARG: global float* slots
// ARG: local float* scratch
// ARG: private float value
__kernel void histogram(__global const uchar *data, __global uint *bins, __local uint *counts)
{
	size_t l = get_local_id(0);
	if (l < 16)
		counts[l] = 0;
	barrier(CLK_LOCAL_MEM_FENCE);
	atomic_inc(&counts[data[get_global_id(0)] & 15]);
	barrier(CLK_LOCAL_MEM_FENCE);
	if (l < 16)
		atomic_add(&bins[l], counts[l]);
}

__kernel void extremes(__global const int *values, __global int *minmax)
{
	int v = values[get_global_id(0)];
	atomic_min(&minmax[0], v);
	atomic_max(&minmax[1], v);
	atomic_xchg(&minmax[2], v);
	atomic_cmpxchg(&minmax[3], 0, v);
	atomic_or(&minmax[4], v);
}

__kernel void swap_floats(__global float *slots, __local float *scratch, float value)
{
	size_t l = get_local_id(0);
	slots[1 + get_global_id(0)] = atomic_xchg(&slots[0], value + (float)l);
	if (l == 0)
		scratch[0] = value;
	barrier(CLK_LOCAL_MEM_FENCE);
	slots[64 + get_global_id(0)] = atomic_xchg(&scratch[0], (float)l);
}
