#version 450
// A lit, textured draw: the vertex stage of the "lit" pipeline, with a
// uniform block of matrices and a push-constant block.
layout(set = 0, binding = 0) uniform Camera { mat4 viewProjection; mat4 model; vec4 tint; } camera;
layout(push_constant) uniform Push { vec4 offset; float scale; } push;
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;
layout(location = 0) out vec3 worldNormal;
layout(location = 1) out vec2 texCoord;
layout(location = 2) out vec4 colour;
layout(location = 3) out vec4 unread;
void main()
{
	vec4 world = camera.model * vec4(position * push.scale, 1.0) + push.offset;
	worldNormal = mat3(camera.model) * normal;
	texCoord = uv;
	colour = camera.tint;
	unread = world;
	gl_Position = camera.viewProjection * world;
}
