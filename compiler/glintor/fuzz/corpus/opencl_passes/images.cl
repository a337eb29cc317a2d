__constant sampler_t nearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;
__kernel void copy(read_only image2d_t source, write_only image2d_t target)
{
	int2 at = (int2)(get_global_id(0), get_global_id(1));
	write_imagef(target, at, read_imagef(source, nearest, at) * 0.5f);
}
