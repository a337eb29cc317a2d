#version 450
// The vertex stage of the "layered" pipeline.
layout(location = 0) in vec4 position;
layout(location = 0) out vec3 vertexColour;
void main()
{
	vertexColour = position.xyz * 0.5 + 0.5;
	gl_Position = position;
}
