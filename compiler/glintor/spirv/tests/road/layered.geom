#version 450
// A geometry shader that draws each triangle into two layers, with two
// invocations, a uniform block and a storage buffer it counts into.
//! expect geometryInputPrimitive=3 geometryOutputPrimitive=3 geometryOutputVertices=6 geometryInvocations=2 usesAtomics=1 writesMemory=1
layout(triangles, invocations = 2) in;
layout(triangle_strip, max_vertices = 6) out;
layout(set = 0, binding = 0) uniform Offsets { vec4 shift[2]; } offsets;
layout(set = 0, binding = 1) buffer Counter { uint primitives; } counter;
layout(location = 0) in vec3 vertexColour[];
layout(location = 0) out vec3 colour;
void main()
{
	for (int i = 0; i < 3; i++)
	{
		colour = vertexColour[i];
		gl_Position = gl_in[i].gl_Position + offsets.shift[gl_InvocationID];
		gl_Layer = gl_InvocationID;
		EmitVertex();
	}
	EndPrimitive();
	atomicAdd(counter.primitives, 1u);
}
