#version 400
// Per-patch arrays of matrices compared whole with the element of a uniform
// struct array the primitive picks.
layout(quads) in;
uniform struct Expected
{
	mat2x3[2] v;
} expected[12];
patch in mat2x3[2] frames;
out vec4 colour;
void main()
{
	colour = frames != expected[gl_PrimitiveID].v ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(0.0, 1.0, 0.0, 1.0);
	gl_Position = gl_in[0].gl_Position * gl_TessCoord.x;
}
