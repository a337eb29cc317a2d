#version 420
// Desktop 4.20: binding layouts, image loads and stores, and packing
// built-ins.
layout(binding = 3) uniform sampler2D image;
layout(binding = 0, rgba8) uniform coherent image2D canvas;
in vec2 at;
out vec4 colour;
void main()
{
	vec4 texel = texture(image, at);
	imageStore(canvas, ivec2(gl_FragCoord.xy), texel);
	memoryBarrier();
	colour = unpackUnorm4x8(packUnorm4x8(texel)) + vec4(unpackHalf2x16(packHalf2x16(at)), 0.0, 0.0);
}
