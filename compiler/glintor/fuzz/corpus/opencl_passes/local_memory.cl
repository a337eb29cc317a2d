__kernel __attribute__((reqd_work_group_size(64, 1, 1))) void stage(__global const float *in, __global float *out,
                                                                    __local float *scratch)
{
	__local float tile[64];
	size_t l = get_local_id(0);
	tile[l] = in[get_group_id(0) * 64 + l];
	scratch[l] = tile[63 - l];
	barrier(CLK_LOCAL_MEM_FENCE);
	out[get_global_id(0)] = tile[l] + scratch[(l + 1) & 63];
}
