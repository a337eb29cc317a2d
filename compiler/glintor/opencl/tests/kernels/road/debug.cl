// Built with debug information: variables in registers, in private and in
// local memory, pointers to each and to constant data, a structure, an
// enumeration, and a helper inlined twice.
// OPTIONS: -cl-std=CL1.2 -g
// KERNEL: traced
// HW
// ARG: global int* out
// ARG: local float* tmp
// ARG: constant const int* coeffs
// ARG: private int n
typedef struct
{
	char c;
	float f;
} pair_t;
enum mode
{
	OFF = -1,
	ON = 2
};
__constant int weights[2] = {5, 7};
static int scale(int x)
{
	return x * 3;
}
__kernel void traced(__global int *out, __local float *tmp, __constant int *coeffs, int n)
{
	int acc = 0;
	int arr[4] = {0, 1, 2, 3};
	int *second = &arr[n & 1];
	__constant int *weight = &weights[n & 1];
	pair_t p = {1, 2.0f};
	enum mode m = n > 0 ? ON : OFF;
	for (int i = 0; i < n; ++i)
	{
		arr[i & 3] += i;
		acc += scale(arr[(i + 1) & 3]) + coeffs[i] + *second * *weight;
	}
	tmp[get_local_id(0)] = p.f + acc;
	barrier(CLK_LOCAL_MEM_FENCE);
	out[get_global_id(0)] = scale(acc) + (int)tmp[0] + m + p.c;
}
