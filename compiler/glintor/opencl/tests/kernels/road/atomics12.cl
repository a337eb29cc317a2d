// OpenCL C 1.2 atomics on global and local integers.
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
