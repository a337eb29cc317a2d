#version 450
// Two vertex streams captured by transform feedback; stream 0 is also
// rasterized.
//! expect geometryInputPrimitive=1 geometryOutputPrimitive=1 geometryOutputVertices=2 geometryInvocations=1
layout(points) in;
layout(points, max_vertices = 2) out;
layout(location = 0) in vec4 value[];
layout(stream = 0, location = 0, xfb_buffer = 0, xfb_offset = 0) out vec4 first;
layout(stream = 1, location = 1, xfb_buffer = 1, xfb_offset = 0) out vec4 second;
void main()
{
	first = value[0];
	gl_Position = gl_in[0].gl_Position;
	EmitStreamVertex(0);
	second = value[0] * 2.0;
	EmitStreamVertex(1);
}
