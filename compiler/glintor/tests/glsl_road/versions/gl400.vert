#version 400
// Desktop 4.00: double-precision uniforms and arithmetic, and fma.
in vec3 position;
uniform dmat4 transform;
uniform double scale;
out vec4 precisePosition;
void main()
{
	dvec4 p = transform * dvec4(dvec3(position) * scale, 1.0lf);
	precisePosition = vec4(p);
	gl_Position = vec4(float(fma(p.x, 0.5lf, p.y)), vec3(p.yzw));
}
