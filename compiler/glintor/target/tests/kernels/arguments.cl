/* Every kind of kernel argument, qualifiers, and local buffers passed as
 * arguments beside a statically laid-out local array. */
kernel void arguments(global const float *restrict in, global float *out, local float4 *wide, local int *narrow,
                      read_only image2d_t image, write_only image2d_array_t layers, read_write image3d_t volume,
                      read_only image1d_buffer_t texels, sampler_t sampler, int4 vector, uint n,
                      volatile global int *unused, queue_t queue, read_only pipe int channel, char c)
{
	local int scratch[3];
	scratch[n] = narrow[1];
	out[n] = in[n] + wide[0].x + scratch[0] + vector.y + c;
}
