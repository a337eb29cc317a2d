// printf with several formats.
// OPTIONS: -cl-std=CL1.2
// KERNEL: report
// HW
// ARG: global const float* values
// ARG: private int count
// PRINTF: "item %d of %d: %f\n"
// PRINTF: "hex %#x, char %c, string %s\n"
// PRINTF: "text"
// PRINTF: "vector %v4hlf, scientific %e, %5.2g\n"
__kernel void report(__global const float *values, int count)
{
	int i = (int)get_global_id(0);
	printf("item %d of %d: %f\n", i, count, values[i]);
	if (i == 0)
	{
		printf("hex %#x, char %c, string %s\n", count, 'k', "text");
		printf("vector %v4hlf, scientific %e, %5.2g\n", (float4)(1.0f, 2.0f, 3.0f, 4.0f), values[0], values[1]);
	}
}
