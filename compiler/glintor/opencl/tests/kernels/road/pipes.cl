// OpenCL C 2.0 pipes between a producer and a consumer kernel.
// OPTIONS: -cl-std=CL2.0
// KERNEL: producer
// HW
// ARG: global const int* in
// ARG: global write_only pipe int out
// KERNEL: consumer
// HW
// ARG: global read_only pipe int in
// ARG: global int* out
__kernel void producer(__global const int *in, __write_only pipe int out)
{
	int v = in[get_global_id(0)];
	write_pipe(out, &v);
}

__kernel void consumer(__read_only pipe int in, __global int *out)
{
	int v = 0;
	if (read_pipe(in, &v) == 0)
		out[get_global_id(0)] = v;
}
