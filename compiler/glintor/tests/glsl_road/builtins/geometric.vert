#version 310 es
// Geometric built-ins.
in vec3 p;
in vec3 q;
in vec3 n;
out vec4 r;
void main()
{
	float s = length(p) + distance(p, q) + dot(p, q);
	vec3 v = cross(p, q) + normalize(p) + faceforward(n, p, q) + reflect(p, n) + refract(p, normalize(n), 0.66);
	r = vec4(v, s);
	gl_Position = vec4(p, 1.0);
}
