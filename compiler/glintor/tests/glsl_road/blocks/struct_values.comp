#version 430
// Per instance: a folded struct constant whose members the struct's form
// reorders, a buffer struct compared with local ones in another layout, and
// a scalar divided by a matrix.
layout(local_size_x = 4) in;
struct S
{
	float f;
	vec3 v;
};
layout(std430, binding = 0) buffer Data
{
	S given[4];
	vec4 results[12];
};
void main()
{
	uint i = gl_LocalInvocationID.x;
	S k = S(2.0, vec3(3.0, 4.0, 5.0));
	S l = S(float(i), vec3(float(i + 1u), 0.5, -1.0));
	results[3u * i] = vec4(k.f, k.v);
	results[3u * i + 1u] = vec4(given[i] == l ? 1.0 : 0.0, given[i] != k ? 1.0 : 0.0, 0.0, 0.0);
	mat2 q = 8.0 / mat2(float(1u << i), 2.0, 4.0, 8.0);
	results[3u * i + 2u] = vec4(q[0], q[1]);
}
