#version 450
// The vertex stage of the "tess" pipeline: it passes control points on.
layout(location = 0) in vec4 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 vertexUv;
void main()
{
	vertexUv = uv;
	gl_Position = position;
}
