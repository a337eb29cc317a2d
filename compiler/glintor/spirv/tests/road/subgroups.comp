#version 450
// Subgroup votes, ballots, arithmetic and shuffles over a storage buffer.
//! expect usesSubgroupOperations=1
#extension GL_KHR_shader_subgroup_basic : enable
#extension GL_KHR_shader_subgroup_vote : enable
#extension GL_KHR_shader_subgroup_ballot : enable
#extension GL_KHR_shader_subgroup_arithmetic : enable
#extension GL_KHR_shader_subgroup_shuffle : enable
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer Data { uint values[]; } data;
void main()
{
	uint i = gl_GlobalInvocationID.x;
	uint v = data.values[i];
	uint sum = subgroupAdd(v);
	uint first = subgroupBroadcastFirst(v);
	uvec4 ballot = subgroupBallot(v > 3u);
	uint neighbour = subgroupShuffleXor(v, 1u);
	if (subgroupAll(v < 1000u) && subgroupElect())
		data.values[i] = sum + first + subgroupBallotBitCount(ballot) + neighbour + gl_SubgroupSize;
	else
		data.values[i] = subgroupExclusiveAdd(v) + gl_SubgroupInvocationID;
}
