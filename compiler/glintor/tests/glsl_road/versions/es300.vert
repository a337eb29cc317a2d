#version 300 es
// GLSL ES 3.00: explicit attribute locations, flat integer outputs and
// gl_VertexID.
layout(location = 0) in vec3 position;
layout(location = 1) in uvec4 joints;
flat out uint firstJoint;
out float depth;
void main()
{
	firstJoint = joints.x + uint(gl_VertexID);
	depth = position.z;
	gl_Position = vec4(position, 1.0);
}
