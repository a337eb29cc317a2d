#version 450
// Attribute arrays that share their 32 locations through their components,
// both read at an index computed per vertex: the last element of a ends at
// the last attribute register, short of its padded size.
layout(location = 0, component = 3) in float a[32];
layout(location = 0) in vec3 b[32];
void main()
{
	int i = gl_VertexIndex % 32;
	gl_Position = vec4(b[i], a[31 - i]);
}
