#version 320 es
precision highp float;
// An array of uniform blocks indexed by a dynamically uniform value and an
// array of storage blocks indexed by a constant.
layout(std140, binding = 0) uniform Light { vec4 colour; vec4 direction; } lights[4];
layout(std430, binding = 0) buffer Histogram { uint bins[16]; } histograms[2];
uniform int lightIndex;
in vec3 normal;
out vec4 colour;
void main()
{
	vec4 c = lights[lightIndex].colour * max(dot(normal, lights[lightIndex].direction.xyz), 0.0);
	colour = c + lights[0].colour * 0.1;
	atomicAdd(histograms[1].bins[uint(c.r * 15.0)], 1u);
}
