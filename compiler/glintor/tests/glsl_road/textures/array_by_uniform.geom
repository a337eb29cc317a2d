#version 400
// Each vertex takes its colour from one texture of an array, chosen by a
// uniform index, after a single sampler that comes first.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
uniform sampler2D first;
uniform sampler2D textures[3];
uniform int which;
out vec4 colour;
void main()
{
	for (int i = 0; i < 3; i++)
	{
		gl_Position = gl_in[i].gl_Position;
		colour = texture(textures[which], vec2(0.25, 0.75)) + texture(first, gl_in[i].gl_Position.xy);
		EmitVertex();
	}
	EndPrimitive();
}
