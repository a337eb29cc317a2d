#version 450
// Storage buffers with runtime arrays, their lengths, a uniform block and
// push constants. Out[i] = In[i] * factor + bias + i for every i < count.
//! expect workgroupSize.x=64 workgroupSize.y=1 workgroupSize.z=1 writesMemory=1 usesAtomics=0
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) readonly buffer In { uint count; float values[]; } src;
layout(set = 0, binding = 1) writeonly buffer Out { float values[]; } dst;
layout(set = 0, binding = 2) uniform Parameters { float factor; } parameters;
layout(push_constant) uniform Push { float bias; } push;
void main()
{
	uint i = gl_GlobalInvocationID.x;
	if (i < src.count && i < uint(dst.values.length()))
		dst.values[i] = src.values[i] * parameters.factor + push.bias + float(i);
}
