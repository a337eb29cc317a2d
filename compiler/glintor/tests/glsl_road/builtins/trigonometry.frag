#version 300 es
precision highp float;
// Angle and trigonometry built-ins.
in vec4 a;
out vec4 colour;
void main()
{
	vec4 c = radians(a) + degrees(a) + sin(a) + cos(a) + tan(a);
	c += asin(clamp(a, -1.0, 1.0)) + acos(clamp(a, -1.0, 1.0)) + atan(a) + atan(a, a + 1.0);
	c += sinh(a) + cosh(a) + tanh(a) + asinh(a) + acosh(a + 1.0) + atanh(clamp(a, -0.5, 0.5));
	colour = c;
}
