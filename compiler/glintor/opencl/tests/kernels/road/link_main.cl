// The kernel of a two-file program; its helpers come from link_helper.cl.
// OPTIONS: -cl-std=CL1.2
// LINK: link_helper.cl
// KERNEL: linked
// HW
// ARG: global float* data
// ARG: private int n
float scale_by(float value, int n);
int clamp_index(int i, int n);
__kernel void linked(__global float *data, int n)
{
	int i = clamp_index((int)get_global_id(0), n);
	data[i] = scale_by(data[i], n);
}
