#version 400
// Desktop control shader with four vertices, a per-patch output and a
// barrier between writing and reading the outputs of other invocations.
layout(vertices = 4) out;
patch out vec4 corner;
out float weight[];
void main()
{
	gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
	weight[gl_InvocationID] = float(gl_InvocationID) * 0.25;
	barrier();
	if (gl_InvocationID == 0)
	{
		corner = gl_out[3].gl_Position * weight[2];
		gl_TessLevelOuter[0] = 4.0;
		gl_TessLevelOuter[1] = 4.0;
		gl_TessLevelOuter[2] = 4.0;
		gl_TessLevelOuter[3] = 4.0;
		gl_TessLevelInner[0] = 2.0;
		gl_TessLevelInner[1] = 2.0;
	}
}
