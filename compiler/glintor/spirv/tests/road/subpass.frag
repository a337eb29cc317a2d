#version 450
// Input attachments: a colour and a depth attachment read at this pixel.
//! args depthAttachmentIndex=1 depthAttachmentFormat=12
//! expect attachmentMask=1
layout(input_attachment_index = 0, set = 0, binding = 0) uniform subpassInput colourIn;
layout(input_attachment_index = 1, set = 0, binding = 1) uniform subpassInput depthIn;
layout(location = 0) out vec4 result;
void main()
{
	result = subpassLoad(colourIn) * subpassLoad(depthIn).r;
}
