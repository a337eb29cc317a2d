#version 310 es
// A work-group sum through shared memory with barriers, written to a
// storage buffer.
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer Input { float values[]; } inputs;
layout(std430, binding = 1) writeonly buffer Output { float sums[]; } outputs;
shared float partial[64];
void main()
{
	uint i = gl_LocalInvocationID.x;
	partial[i] = inputs.values[gl_GlobalInvocationID.x];
	barrier();
	for (uint step = 32u; step > 0u; step >>= 1u)
	{
		if (i < step)
			partial[i] += partial[i + step];
		memoryBarrierShared();
		barrier();
	}
	if (i == 0u)
		outputs.sums[gl_WorkGroupID.x] = partial[0];
}
