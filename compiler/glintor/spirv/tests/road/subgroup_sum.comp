#version 450
// Per-subgroup sums, prefix sums, broadcasts and ballots over a storage
// buffer, one word out for each word in.
//! expect usesSubgroupOperations=1
#extension GL_KHR_shader_subgroup_basic : enable
#extension GL_KHR_shader_subgroup_ballot : enable
#extension GL_KHR_shader_subgroup_arithmetic : enable
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer Data { uint values[]; } data;
void main()
{
	uint i = gl_GlobalInvocationID.x;
	uint v = data.values[i];
	uint count = subgroupBallotBitCount(subgroupBallot(v > 3u));
	uint firsts = subgroupBroadcast(v, 5u) * 1000u + subgroupBroadcastFirst(v) * 10u;
	data.values[i] = subgroupAdd(v) + firsts + count * 100000u + subgroupExclusiveAdd(v) * 10000000u;
}
