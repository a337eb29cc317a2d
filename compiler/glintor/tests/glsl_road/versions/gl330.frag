#version 330
// Desktop 3.30: explicit output locations and bit-casts.
in vec2 at;
layout(location = 0) out vec4 colour;
layout(location = 1) out uint bits;
uniform sampler2D image;
void main()
{
	colour = texture(image, at);
	bits = floatBitsToUint(colour.r) ^ uint(floatBitsToInt(colour.g));
}
