#version 450
// Tessellation control: per-vertex and per-patch outputs, the levels from
// a uniform block, and a barrier between writing and reading the outputs.
//! expect tessOutputVertices=4
layout(vertices = 4) out;
layout(set = 0, binding = 0) uniform Levels { float outer; float inner; } levels;
layout(location = 0) in vec2 vertexUv[];
layout(location = 0) out vec2 controlUv[];
layout(location = 1) patch out vec4 patchColour;
void main()
{
	controlUv[gl_InvocationID] = vertexUv[gl_InvocationID];
	gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
	barrier();
	if (gl_InvocationID == 0)
	{
		gl_TessLevelOuter[0] = levels.outer;
		gl_TessLevelOuter[1] = levels.outer;
		gl_TessLevelOuter[2] = levels.outer;
		gl_TessLevelOuter[3] = levels.outer;
		gl_TessLevelInner[0] = levels.inner;
		gl_TessLevelInner[1] = levels.inner;
		patchColour = vec4(controlUv[1], controlUv[2]);
	}
}
