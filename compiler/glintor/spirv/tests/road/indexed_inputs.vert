#version 450
// Attribute arrays read at an index computed per vertex: a float array, whose
// elements take the x channels of their locations, and a vec4 array.
layout(location = 0) in float a[8];
layout(location = 8) in vec4 b[4];
void main()
{
	gl_Position = b[gl_VertexIndex % 4] * a[gl_VertexIndex % 8];
	gl_PointSize = a[(gl_VertexIndex + 3) % 8];
}
