__constant float table[4] = {1.0f, 2.0f, 3.0f, 4.0f};
__kernel void convert(__global const uchar4 *in, __global uchar4 *out, __global const short3 *s, __global short3 *t,
                      int i, int j)
{
	size_t g = get_global_id(0);
	float4 f = convert_float4(in[g]) * table[i & 3];
	uchar4 v = convert_uchar4_sat(f);
	v[j & 3] = 7;
	out[g] = v;
	float4 w = vload4(0, (__global const float *)in);
	vstore4(w, 0, (__global float *)out);
	t[g] = s[g] + (short3)(v[i & 3]);
	out[g + 1] = shuffle(v, (uchar4)(3, 2, 1, 0));
}
