#version 400
// A scalar divided by a matrix, a matrix by a scalar and a matrix by a
// matrix, each element by element, in float and double.
uniform float s;
uniform double d;
uniform mat3 m;
uniform dmat2x4 dm;
in vec3 position;
out vec4 colour;
void main()
{
	mat3 a = s / m + m / s + m / m;
	dmat2x4 b = d / dm + dm / d + dm / dm;
	gl_Position = vec4(position, 1.0);
	colour = vec4(a[0] + a[1] + a[2], float(b[0].x + b[1].w));
}
