#version 310 es
precision highp float;
// Packing built-ins.
in vec4 a;
out vec4 colour;
void main()
{
	uint p = packSnorm2x16(a.xy) ^ packUnorm2x16(a.zw) ^ packHalf2x16(a.xz) ^ packUnorm4x8(a) ^ packSnorm4x8(a);
	colour = vec4(unpackSnorm2x16(p), unpackUnorm2x16(p)) + unpackUnorm4x8(p) + unpackSnorm4x8(p) +
	         vec4(unpackHalf2x16(p), 0.0, 0.0);
}
