#version 140
// Desktop 1.40: rectangle and buffer textures and a uniform block.
uniform sampler2DRect rectangle;
uniform samplerBuffer table;
uniform Settings { vec4 scale; int index; };
in vec2 at;
out vec4 colour;
void main()
{
	colour = texture(rectangle, at) * scale + texelFetch(table, index);
}
