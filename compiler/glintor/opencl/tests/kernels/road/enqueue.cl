// Device-side enqueue of blocks (OpenCL C 2.0). Clang makes each enqueued
// block a kernel of its own, taking the block literal; the child that the
// parent launches takes the captured values themselves, which the parent
// writes into the shared registers the child reads them from.
// OPTIONS: -cl-std=CL2.0
// KERNEL: launcher
// HW
// ARG: global int* out
// ARG: private int value
// KERNEL: __launcher_block_invoke_kernel
// HW
// NO ARG METADATA
// ARG: generic __block_literal* block
// KERNEL: ::ZUL::EnqueuedKernel
// HW
// NO ARG METADATA
// ARG: global int* out
// ARG: private int value
__kernel void launcher(__global int *out, int value)
{
	enqueue_kernel(get_default_queue(), CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(64, 16), ^{
	  out[get_global_id(0)] = value * 2;
	});
}
