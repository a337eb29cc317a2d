#version 450
// Math built-ins of a fragment shader, mod (FMod) among them, which the
// built-in writer expands before the Uniflex writer sees them.
layout(location = 0) in vec4 c;
layout(location = 0) out vec4 result;
void main()
{
	vec4 a = vec4(sin(c.x) * cos(c.y), pow(abs(c.z), 2.2), exp2(c.w) + log(abs(c.x) + 1.0), atan(c.y, c.x));
	vec4 b = smoothstep(0.0, 1.0, c) + inversesqrt(abs(c) + 1.0) + reflect(c, normalize(c));
	result = a + b + mod(c, 3.0) + mod(c.x, -1.5) + fract(c) + floor(c) + round(c) +
	         vec4(determinant(mat2(c)), length(c), distance(c, vec4(1.0)), 0.0);
}
