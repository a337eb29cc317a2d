#version 450
// Constant colours for two render targets: the driver gives each location
// a target and moves each colour to its pixel output.
layout(location = 0) out vec4 result;
layout(location = 1) out vec4 second;
void main()
{
	result = vec4(1.0, 0.5, 0.25, 1.0);
	second = vec4(0.0, 0.75, 0.0, 1.0);
}
