#version 450
// Specialization constants: the work-group width, a loop count and a
// scale, with expressions over them; compiled with and without values.
//! specialize 0=16 1=3 2=2.5
//! expect workgroupSize.x=1
//! expect-specialized workgroupSize.x=16
layout(local_size_x_id = 0) in;
layout(constant_id = 1) const int rounds = 2;
layout(constant_id = 2) const float scale = 1.5;
const int twice = rounds * 2;
layout(set = 0, binding = 0) buffer Data { float values[]; } data;
void main()
{
	uint i = gl_GlobalInvocationID.x;
	float v = data.values[i];
	for (int r = 0; r < twice; r++)
		v = v * scale + float(r);
	data.values[i] = v + float(gl_WorkGroupSize.x);
}
