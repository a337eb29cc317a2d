#version 400
// Per-patch structs read whole, member by member and as elements of a patch
// array, beside the control points.
layout(triangles) in;
struct Edge
{
	float weight;
	vec2 bend;
};
struct Patch
{
	vec4 tint;
	float scale;
	Edge edge;
};
patch in Patch whole;
patch in Patch corners[3];
out vec4 colour;
void main()
{
	Patch local = whole;
	colour = local.tint * corners[2].scale + vec4(corners[1].edge.bend, whole.edge.weight, 1.0);
	gl_Position = gl_in[0].gl_Position * gl_TessCoord.x * whole.scale;
}
