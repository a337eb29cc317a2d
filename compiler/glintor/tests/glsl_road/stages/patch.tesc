#version 320 es
// Passes the control points on and sets the tessellation levels from a
// uniform, the levels written by invocation 0 only.
layout(vertices = 3) out;
in vec3 worldPosition[];
out vec3 controlPosition[];
uniform float level;
void main()
{
	controlPosition[gl_InvocationID] = worldPosition[gl_InvocationID];
	gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
	if (gl_InvocationID == 0)
	{
		gl_TessLevelInner[0] = level;
		gl_TessLevelOuter[0] = level;
		gl_TessLevelOuter[1] = level;
		gl_TessLevelOuter[2] = level;
	}
}
