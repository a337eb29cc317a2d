// Built with each of the options applications pass; FACTOR comes from -D
// and SCALE from a header of the program found through -I.
// OPTIONS: -cl-std=CL1.2 -DFACTOR=3 -Iinclude
// HEADER: include/options.h options.h
// KERNEL: scaled
// HW
// ARG: global float* data
// ARG: private float bias
#include "options.h"
__kernel void scaled(__global float *data, float bias)
{
	size_t i = get_global_id(0);
	data[i] = SCALE(data[i]) * 0.5f + bias + sqrt(data[i]);
}
