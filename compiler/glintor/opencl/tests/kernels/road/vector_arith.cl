// Scalar and vector arithmetic on float, int and half, with vload/vstore
// and vload_half/vstore_half.
// OPTIONS: -cl-std=CL1.2
// KERNEL: saxpy
// HW
// ARG: global const float* x
// ARG: global float* y
// ARG: private float a
// KERNEL: int4_mix
// HW
// ARG: global const int4* a
// ARG: global const int4* b
// ARG: global int4* out
// KERNEL: half_scale
// HW
// ARG: global const half* in
// ARG: global half* out
// ARG: private float scale
// KERNEL: load_store3
// HW
// ARG: global const float* in
// ARG: global float* out
// KERNEL: constant_bytes
// HW
// ARG: constant const char* in
// ARG: global char* out
// KERNEL: narrow_rotates
// HW
// ARG: global const uchar4* a
// ARG: global const short8* b
// ARG: global uchar4* c
// ARG: global short8* d
#pragma OPENCL EXTENSION cl_khr_fp16 : enable

__kernel void saxpy(__global const float *x, __global float *y, float a)
{
	size_t i = get_global_id(0);
	y[i] = a * x[i] + y[i];
}

__kernel void int4_mix(__global const int4 *a, __global const int4 *b, __global int4 *out)
{
	size_t i = get_global_id(0);
	int4 s = a[i] + b[i];
	int4 d = a[i] - b[i];
	out[i] = (s * d) / (int4)(1, 2, 3, 4) + (s >> 1) + (d & 0xff);
}

__kernel void half_scale(__global const half *in, __global half *out, float scale)
{
	size_t i = get_global_id(0);
	float4 v = vload_half4(i, in);
	vstore_half4_rte(v * scale, i, out);
	half h = in[i];
	out[i + 4 * get_global_size(0)] = h * (half)2.0f;
}

__kernel void load_store3(__global const float *in, __global float *out)
{
	size_t i = get_global_id(0);
	float3 v = vload3(i, in);
	float8 w = vload8(0, in);
	vstore3(v * 2.0f + (float3)(w.s0, w.s3, w.s7), i, out);
}

/* A byte of a constant buffer at an odd address, and a pair from it. */
__kernel void constant_bytes(__constant char *in, __global char *out)
{
	out[0] = in[1];
	vstore2(vload2(0, in + 1), 1, out);
}

__kernel void narrow_rotates(__global const uchar4 *a, __global const short8 *b, __global uchar4 *c, __global short8 *d)
{
	size_t i = get_global_id(0);
	c[i] = rotate(a[i], a[i + 1]);
	d[i] = rotate(b[i], b[i + 1]);
}
