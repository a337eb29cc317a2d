#version 310 es
// A std140 uniform block of mixed members: a matrix, an array of vec3 and
// a structure, each with its own padding.
struct Material { vec3 albedo; float roughness; };
layout(std140, binding = 1) uniform Scene
{
	mat4 viewProjection;
	vec3 offsets[3];
	Material material;
	float time;
} scene;
in vec4 position;
out vec4 shade;
void main()
{
	vec3 p = position.xyz + scene.offsets[gl_VertexID % 3] * scene.time;
	shade = vec4(scene.material.albedo, scene.material.roughness);
	gl_Position = scene.viewProjection * vec4(p, 1.0);
}
