#version 420
// Atomic counters: increments, decrements and reads, two in one binding.
layout(binding = 0, offset = 0) uniform atomic_uint drawn;
layout(binding = 0, offset = 4) uniform atomic_uint dropped;
in vec4 shade;
out vec4 colour;
void main()
{
	if (shade.a < 0.5)
	{
		atomicCounterDecrement(dropped);
		discard;
	}
	uint n = atomicCounterIncrement(drawn);
	colour = shade * float(n % 16u) + vec4(float(atomicCounter(dropped)));
}
