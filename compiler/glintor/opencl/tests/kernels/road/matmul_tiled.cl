// A tiled matrix multiply: two 16x16 tiles of local memory declared in the
// kernel, a work-group size hint.
// OPTIONS: -cl-std=CL1.2 -cl-mad-enable
// KERNEL: matmul
// HW
// ARG: global const float* a
// ARG: global const float* b
// ARG: global float* c
// ARG: private int n
// LOCAL_BYTES: 2048
// HINT: 16 16 1
#define TILE 16
__kernel __attribute__((work_group_size_hint(TILE, TILE, 1))) void
matmul(__global const float *a, __global const float *b, __global float *c, int n)
{
	__local float ta[TILE][TILE];
	__local float tb[TILE][TILE];
	int row = get_global_id(1), col = get_global_id(0);
	int lr = get_local_id(1), lc = get_local_id(0);
	float sum = 0.0f;
	for (int t = 0; t < n / TILE; ++t)
	{
		ta[lr][lc] = a[row * n + t * TILE + lc];
		tb[lr][lc] = b[(t * TILE + lr) * n + col];
		barrier(CLK_LOCAL_MEM_FENCE);
		for (int k = 0; k < TILE; ++k)
			sum += ta[lr][k] * tb[k][lc];
		barrier(CLK_LOCAL_MEM_FENCE);
	}
	c[row * n + col] = sum;
}
