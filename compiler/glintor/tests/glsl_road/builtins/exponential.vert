#version 300 es
// Exponential built-ins.
in vec4 a;
out vec4 r;
void main()
{
	vec4 p = abs(a) + 0.5;
	r = pow(p, a) + exp(a) + log(p) + exp2(a) + log2(p) + sqrt(p) + inversesqrt(p);
	gl_Position = a;
}
