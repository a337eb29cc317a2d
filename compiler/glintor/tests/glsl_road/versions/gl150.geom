#version 150
// Desktop 1.50: a geometry shader passing triangles through with layers.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec3 normal[];
out vec3 faceNormal;
void main()
{
	vec3 n = normalize(normal[0] + normal[1] + normal[2]);
	for (int i = 0; i < gl_in.length(); i++)
	{
		gl_Position = gl_in[i].gl_Position;
		gl_Layer = 1;
		faceNormal = n;
		EmitVertex();
	}
	EndPrimitive();
}
