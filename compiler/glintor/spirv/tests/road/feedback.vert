#version 450
// Transform feedback: captured outputs in two buffers, one of them not
// read by a later stage.
//! specialize 7=0.5
layout(constant_id = 7) const float damping = 0.99;
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 velocity;
layout(location = 0, xfb_buffer = 0, xfb_offset = 0) out vec4 nextPosition;
layout(location = 1, xfb_buffer = 1, xfb_stride = 32, xfb_offset = 16) out vec4 nextVelocity;
void main()
{
	nextPosition = position + velocity;
	nextVelocity = velocity * damping;
	gl_Position = nextPosition;
}
