#version 450
// Subgroup operations and helper invocations in a fragment shader, with a
// push-constant colour.
//! expect usesSubgroupOperations=1
#extension GL_KHR_shader_subgroup_basic : enable
#extension GL_KHR_shader_subgroup_ballot : enable
#extension GL_KHR_shader_subgroup_quad : enable
layout(push_constant) uniform Colour { vec4 value; } colour;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 result;
void main()
{
	float sum = subgroupQuadSwapHorizontal(uv.x) + subgroupBroadcastFirst(uv.y);
	uint lanes = subgroupBallotBitCount(subgroupBallot(!gl_HelperInvocation));
	result = colour.value * sum + vec4(float(lanes));
}
