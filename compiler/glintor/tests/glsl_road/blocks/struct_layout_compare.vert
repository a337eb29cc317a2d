#version 150
// One struct compared in two layouts: a block member (std140, members in
// their own order) against a local and an input-built value, and an array
// of them against a local array.
struct Light
{
	float power;
	vec3 direction;
	mat2 spread;
	bool on;
};
layout(std140) uniform Lights
{
	Light key;
	Light fill[2];
};
in vec3 position;
in float power;
out vec4 colour;
void main()
{
	gl_Position = vec4(position, 1.0);
	Light local = Light(power, position, mat2(power), true);
	Light pair[2] = Light[2](local, Light(1.0, vec3(0.0), mat2(1.0), false));
	bool same = key == local && fill != pair;
	colour = same ? vec4(0.0, 1.0, 0.0, 1.0) : vec4(1.0, 0.0, 0.0, 1.0);
}
