#version 310 es
precision highp float;
// Arrays indexed at run time: local arrays, matrices' columns and
// vector components, written and read.
uniform int pick;
uniform mat4 m;
in vec4 at;
out vec4 colour;
void main()
{
	float table[8];
	for (int i = 0; i < 8; i++)
		table[i] = float(i) * at.x;
	table[pick & 7] = at.y;
	vec4 v = m[pick & 3];
	v[pick & 3] += table[(pick + 1) & 7];
	colour = v;
}
