void helper(__global int *out)
{
	out[get_global_id(0)] += 1;
}
__kernel void child(__global int *out)
{
	helper(out);
}
__kernel void parent(__global int *out, int n)
{
	helper(out);
	child(out);
	if (get_global_id(0) == 0)
		enqueue_kernel(get_default_queue(), CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(n), ^{
		  out[get_global_id(0)] = 1;
		});
}
