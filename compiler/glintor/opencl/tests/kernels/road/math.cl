// Math, common and integer built-ins, with the native forms.
// OPTIONS: -cl-std=CL1.2
// KERNEL: transcendental
// HW
// ARG: global const float4* in
// ARG: global float4* out
// KERNEL: native_forms
// HW
// ARG: global const float* in
// ARG: global float* out
// KERNEL: common_and_integer
// HW
// ARG: global const int* a
// ARG: global const float* f
// ARG: global int* out
__kernel void transcendental(__global const float4 *in, __global float4 *out)
{
	size_t i = get_global_id(0);
	float4 x = in[i];
	out[i] = exp(x) + log(fabs(x) + 1.0f) + pow(fabs(x), (float4)(1.5f)) + sin(x) * cos(x) + tan(x * 0.25f) +
	         sqrt(fabs(x)) + rsqrt(fabs(x) + 1.0f) + fma(x, x, (float4)(1.0f));
}

__kernel void native_forms(__global const float *in, __global float *out)
{
	size_t i = get_global_id(0);
	float x = in[i];
	out[i] = native_exp(x) + native_log(x + 2.0f) + native_sin(x) + native_cos(x) + native_sqrt(x + 1.0f) +
	         native_recip(x + 3.0f) + native_divide(x, 7.0f) + half_exp(x);
}

__kernel void common_and_integer(__global const int *a, __global const float *f, __global int *out)
{
	size_t i = get_global_id(0);
	int v = a[i];
	float g = clamp(f[i], 0.0f, 1.0f) + mix(f[i], 2.0f, 0.25f) + step(0.5f, f[i]) + smoothstep(0.0f, 1.0f, f[i]) +
	          sign(f[i]) + degrees(f[i]) + fmin(f[i], 1.0f) + fmax(f[i], -1.0f);
	out[i] = abs(v) + clz(v) + popcount(v) + mad24(v, 3, 1) + mul_hi(v, 12345) + rotate(v, 5) + add_sat(v, v) +
	         hadd(v, 7) + max(v, 2) + min(v, 9) + (int)g + (int)upsample((short)v, (ushort)v);
}
