#version 150
#extension GL_ARB_tessellation_shader : require
// A patch output array of matrices copied whole from a member of an element of
// a uniform struct array: more values than registers, stored as runs whose
// members also belong to the loads' register groups.
layout(vertices = 3) out;

uniform struct S0 {
	mat4x3[2] v;
} reference[12];

patch out mat4x3[2] var;

void main()
{
	var = reference[gl_PrimitiveID].v;
	gl_TessLevelOuter = float[4](1.0, 1.0, 1.0, 1.0);
	gl_TessLevelInner = float[2](1.0, 1.0);
}
