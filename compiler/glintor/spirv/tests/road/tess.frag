#version 450
// The fragment stage of the "tess" pipeline.
//! back-end fault error 109 on FOP.SRC0_REG
layout(location = 0) in vec4 colour;
layout(location = 0) out vec4 result;
void main()
{
	result = colour;
}
