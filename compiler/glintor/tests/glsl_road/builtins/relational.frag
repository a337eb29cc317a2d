#version 300 es
precision highp float;
// Vector relational built-ins.
in vec4 a;
in vec4 b;
flat in ivec4 i;
flat in uvec4 u;
out vec4 colour;
void main()
{
	bvec4 x = lessThan(a, b);
	bvec4 y = greaterThanEqual(i, ivec4(0));
	bvec4 z = notEqual(u, uvec4(3u));
	bvec4 w = equal(lessThanEqual(a, b), greaterThan(a, b));
	colour = vec4(x) + vec4(not(y)) + vec4(any(z), all(w), any(equal(x, y)), all(not(z)));
}
