#version 150
#extension GL_ARB_tessellation_shader : require
// Per-vertex matrix and struct inputs of a control stage, compared whole
// with a uniform array of structs and read by column.
layout(vertices = 3) out;
uniform struct Frame
{
	mat3 basis;
	vec2 offset;
} reference[12];
in block
{
	mat3 basis;
	Frame frame;
} inputs[];
out int pass[];
out vec3 axis[];
void main()
{
	int same = 1;
	for (int i = 0; i < 3; ++i)
	{
		int id = gl_PrimitiveID * 3 + i;
		if (inputs[i].basis != reference[id].basis || inputs[i].frame != reference[id])
			same = 0;
	}
	pass[gl_InvocationID] = same;
	axis[gl_InvocationID] = inputs[gl_InvocationID].basis[2] + inputs[0].frame.basis[1];
	gl_TessLevelOuter = float[4](1.0, 1.0, 1.0, 1.0);
	gl_TessLevelInner = float[2](1.0, 1.0);
}
