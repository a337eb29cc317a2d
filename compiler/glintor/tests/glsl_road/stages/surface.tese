#version 320 es
// Barycentric interpolation of a triangle patch.
layout(triangles, equal_spacing, ccw) in;
in vec3 controlPosition[];
uniform mat4 viewProjection;
out vec3 surfacePosition;
void main()
{
	vec3 p = gl_TessCoord.x * controlPosition[0] + gl_TessCoord.y * controlPosition[1] +
	         gl_TessCoord.z * controlPosition[2];
	surfacePosition = p;
	gl_Position = viewProjection * vec4(p, 1.0);
}
