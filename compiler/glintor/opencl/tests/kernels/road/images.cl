// 2D images with a sampler argument and a program-scope sampler constant.
// OPTIONS: -cl-std=CL1.2
// KERNEL: blur
// HW
// ARG: global read_only image2d_t source
// ARG: global write_only image2d_t target
// ARG: private sampler_t linear
// KERNEL: copy_nearest
// HW
// ARG: global read_only image2d_t source
// ARG: global write_only image2d_t target
__constant sampler_t nearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

__kernel void blur(read_only image2d_t source, write_only image2d_t target, sampler_t linear)
{
	int2 at = (int2)(get_global_id(0), get_global_id(1));
	float2 c = (float2)(at.x + 0.5f, at.y + 0.5f) / (float2)(get_image_width(source), get_image_height(source));
	float4 sum = read_imagef(source, linear, c) * 0.5f + read_imagef(source, nearest, at) * 0.5f;
	write_imagef(target, at, sum);
}

__kernel void copy_nearest(read_only image2d_t source, write_only image2d_t target)
{
	int2 at = (int2)(get_global_id(0), get_global_id(1));
	write_imagef(target, at, read_imagef(source, nearest, at));
}
