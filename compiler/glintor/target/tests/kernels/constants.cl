/* Constant-space data of every constant kind, read by a kernel at indexes
 * only known at run time, so that the data stays in the module. */
#pragma OPENCL EXTENSION cl_khr_fp16 : enable

typedef struct
{
	int i;
	float f;
	short s;
	uchar u;
} Mixed;

constant int integers[4] = {1, -2, 3, -4};
constant long wides[2] = {0x123456789abcdefL, -1L};
constant double ones[2] = {1.0, -0.5};
constant half halves[2] = {1.0h, -2.0h};
constant float4 vectors[2] = {(float4)(0.5f, 1.5f, 2.5f, 3.5f), (float4)(0.0f)};
constant Mixed mixed[2] = {{7, 8.0f, -9, 10}, {0}};
global int *constant nowhere[2] = {0, 0};

kernel void constants(global long *out, global int *flag, uint n)
{
	uint i = n & 1;
	out[0] = integers[n & 3] + wides[i] + as_long(ones[i]) + as_ushort(halves[i]) + (long)vectors[i][n & 3];
	out[1] = mixed[i].i + (long)mixed[i].f + mixed[i].s + mixed[i].u;
	*flag = nowhere[i] == flag;
}
