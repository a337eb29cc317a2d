#version 320 es
// Each point becomes a quad of two triangles, with its colour passed on.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;
in vec4 vertexColour[];
out vec4 colour;
uniform float size;
void main()
{
	for (int i = 0; i < 4; i++)
	{
		vec2 corner = vec2(float(i & 1), float(i >> 1)) * 2.0 - 1.0;
		gl_Position = gl_in[0].gl_Position + vec4(corner * size, 0.0, 0.0);
		colour = vertexColour[0];
		EmitVertex();
	}
	EndPrimitive();
}
