#version 310 es
precision highp float;
// Common built-ins, float and integer forms.
in vec4 a;
in vec4 b;
flat in ivec4 i;
flat in uvec4 u;
out vec4 colour;
void main()
{
	vec4 c = abs(a) + sign(a) + floor(a) + trunc(a) + round(a) + roundEven(a) + ceil(a) + fract(a);
	c += mod(a, b) + mod(a, 2.0) + min(a, b) + max(a, 0.5) + clamp(a, 0.0, 1.0) + mix(a, b, 0.3);
	c += mix(a, b, lessThan(a, b)) + step(0.5, a) + smoothstep(0.0, 1.0, a);
	vec4 whole;
	c += modf(a, whole) + whole;
	ivec4 e;
	c += frexp(a, e) + ldexp(a, e);
	c += vec4(abs(i) + sign(i) + min(i, 3) + max(i, ivec4(1)) + clamp(i, -2, 2));
	c += vec4(min(u, 7u) + max(u, uvec4(2u)) + clamp(u, 1u, 9u));
	c += vec4(isnan(a)) + vec4(isinf(b)) + intBitsToFloat(i) + uintBitsToFloat(u);
	colour = c;
}
