#version 310 es
// GLSL ES atomic counters and buffer atomics from compute.
layout(local_size_x = 64) in;
layout(binding = 0) uniform atomic_uint next;
layout(std430, binding = 0) buffer Slots { uint slots[]; };
layout(std430, binding = 1) buffer Stats { int minimum; uint total; };
void main()
{
	uint slot = atomicCounterIncrement(next);
	slots[slot] = gl_GlobalInvocationID.x;
	atomicMin(minimum, int(gl_LocalInvocationIndex));
	atomicAdd(total, slot);
	atomicExchange(slots[0], atomicCompSwap(slots[1], 0u, slot));
}
