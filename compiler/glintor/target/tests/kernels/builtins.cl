/* Built-in calls the writer translates itself: conversions with rounding
 * and saturation, the native_ and half_ shortcuts, abs, fences, printf,
 * image reads, writes and queries, and the work-group functions. */
#pragma OPENCL EXTENSION cl_khr_fp16 : enable

kernel void arithmetic(global float *f, global int *i, global long *l, global uchar *u, global half *h)
{
	uint n = i[0];
	f[0] = convert_float_rtp(i[1]) + convert_float(n) + native_log10(f[1]) + half_tan(f[2]) + native_divide(f[3], f[4]);
	i[2] = convert_int_rtn(f[5]) + convert_int_sat(l[0]) + abs(i[3]);
	l[1] = convert_long_sat(f[6]) + abs(l[2]) + convert_ulong_sat(i[4]);
	u[0] = convert_uchar_sat_rte(f[7]);
	h[0] = convert_half_rtz(f[8]);
	mem_fence(CLK_GLOBAL_MEM_FENCE);
	atomic_work_item_fence(CLK_LOCAL_MEM_FENCE, memory_order_seq_cst, memory_scope_work_group);
}

kernel void prints(global const float *values, int count, global int *where)
{
	printf("hello\n");
	printf("%d values at %p, %s\n", count, where, "end");
	printf("%v4hlf\n", (float4)(values[0], values[1], values[2], values[3]));
}

kernel void images(read_only image2d_t source, write_only image2d_array_t target, sampler_t sampler, global int *sizes)
{
	int2 at = (int2)(sizes[0], sizes[1]);
	float4 colour = read_imagef(source, sampler, at) + read_imagef(source, sampler, (float2)(0.5f, 0.5f));
	write_imagef(target, (int4)(at, 1, 0), colour);
	sizes[2] = get_image_width(source) + get_image_height(source) + get_image_channel_order(source) +
	           get_image_channel_data_type(target) + (int)get_image_array_size(target);
}

kernel __attribute__((reqd_work_group_size(256, 1, 1))) void collectives(global int *i, global float *f, global long *l)
{
	int v = i[0];
	i[1] = work_group_reduce_add(v) + work_group_reduce_min(v) + work_group_scan_inclusive_max(v);
	i[2] = work_group_all(v > 0) + work_group_any(v < 0) + work_group_broadcast(v, 3);
	f[0] = work_group_reduce_max(f[1]) + work_group_scan_exclusive_add(f[2]);
	l[0] = work_group_reduce_add(l[1]) + work_group_scan_inclusive_min(l[2]);
	barrier(CLK_LOCAL_MEM_FENCE);
}

kernel void collectives_any_size(global uint *u)
{
	u[0] = work_group_reduce_max(u[1]) + work_group_all(u[2] != 0);
}
