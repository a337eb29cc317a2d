// Device-side enqueue of blocks (OpenCL C 2.0). Clang makes each enqueued
// block a kernel of its own.
// OPTIONS: -cl-std=CL2.0
// STOPS: the child kernel 0 that launcher enqueues has no argument 1
// KERNEL: launcher
// ARG: global int* out
// ARG: private int value
// KERNEL: __launcher_block_invoke_kernel
// ARG: private __block_literal* block
__kernel void launcher(__global int *out, int value)
{
	enqueue_kernel(get_default_queue(), CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(64, 16), ^{
	  out[get_global_id(0)] = value * 2;
	});
}
