#version 450
// The fragment stage of the "tess" pipeline.
//! back-end fault (psState->uFlags2 & QLU_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS) != 0
layout(location = 0) in vec4 colour;
layout(location = 0) out vec4 result;
void main()
{
	result = colour;
}
