#version 150
// One array compared in two layouts: a uniform array (padded elements)
// against a vertex-input array and a local array, and an array of block
// matrices against a local one.
layout(std140) uniform Counts
{
	uint counts[3];
	mat3 frames[2];
};
uniform uint expected[3];
uniform vec2 offsets[2];
in uint value[3];
in vec3 position;
out vec4 colour;
void main()
{
	gl_Position = vec4(position, 1.0);
	uint local[3] = uint[3](1u, 2u, 3u);
	vec2 moved[2] = vec2[2](position.xy, position.yz);
	mat3 f[2] = mat3[2](mat3(1.0), mat3(position.x));
	bool same = value == expected && counts != local && frames == f && offsets != moved;
	colour = same ? vec4(0.0, 1.0, 0.0, 1.0) : vec4(1.0, 0.0, 0.0, 1.0);
}
