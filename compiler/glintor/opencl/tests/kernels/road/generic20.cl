// OpenCL C 2.0: the generic address space and program-scope globals.
// OPTIONS: -cl-std=CL2.0
// KERNEL: scale_generic
// HW
// ARG: global float* data
// ARG: local float* scratch
// KERNEL: accumulate
// HW
// ARG: private int value
// KERNEL: read_total
// HW
// ARG: global int* out
__global int total = 5;
__global float weights[4] = {0.5f, 1.0f, 1.5f, 2.0f};
__constant int offsets[2] = {1, 2};

float twice_generic(float *p)
{
	return *p * 2.0f;
}

__kernel void scale_generic(__global float *data, __local float *scratch)
{
	size_t i = get_global_id(0), l = get_local_id(0);
	scratch[l] = data[i];
	barrier(CLK_LOCAL_MEM_FENCE);
	float private_copy = weights[i & 3];
	data[i] = twice_generic(&data[i]) + twice_generic(&scratch[l]) + twice_generic(&private_copy);
}

__kernel void accumulate(int value)
{
	total += value + offsets[value & 1];
}

__kernel void read_total(__global int *out)
{
	*out = total;
}
