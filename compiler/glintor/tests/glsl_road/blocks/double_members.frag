#version 400
// Doubles read only as members: of a flat struct input and of a uniform
// block's array, so no value the shader names is a double itself.
struct S
{
	dmat4x2 u;
};
flat in S s;
uniform Values
{
	dvec4 v[4];
} values;
uniform int pick;
out vec4 colour;
void main()
{
	colour = vec4(s.u[0].xyxy) + vec4(values.v[pick & 3]);
}
