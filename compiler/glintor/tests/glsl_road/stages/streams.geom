#version 400
// Desktop geometry shader with invocations and two vertex streams.
layout(triangles, invocations = 2) in;
layout(points, max_vertices = 3) out;
layout(stream = 0) out vec4 first;
layout(stream = 1) out vec4 second;
void main()
{
	for (int i = 0; i < 3; i++)
	{
		gl_Position = gl_in[i].gl_Position;
		first = gl_in[i].gl_Position * float(gl_InvocationID);
		EmitStreamVertex(0);
		second = vec4(float(gl_PrimitiveIDIn));
		EmitStreamVertex(1);
	}
	EndStreamPrimitive(0);
}
