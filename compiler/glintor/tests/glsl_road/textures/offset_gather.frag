#version 430
// Texel offsets on every sampling form and the gather forms.
uniform sampler2D s2;
uniform sampler2DArray s2a;
uniform sampler2DShadow s2s;
uniform isampler2D is2;
uniform samplerCube sc;
in vec4 at;
out vec4 colour;
const ivec2 offsets[4] = ivec2[4](ivec2(0, 0), ivec2(1, 0), ivec2(0, 1), ivec2(1, 1));
void main()
{
	vec4 c = textureOffset(s2, at.xy, ivec2(-2, 3)) + textureLodOffset(s2, at.xy, 1.0, ivec2(1, 1));
	c += textureGradOffset(s2, at.xy, vec2(0.1), vec2(0.1), ivec2(0, -1)) + texelFetchOffset(s2, ivec2(at.xy), 0, ivec2(1, 0));
	c += textureProjOffset(s2, at.xyz, ivec2(2, 2)) + textureOffset(s2a, at.xyz, ivec2(1, 2));
	c += textureGather(s2, at.xy) + textureGather(s2, at.xy, 1) + textureGatherOffset(s2, at.xy, ivec2(1, 0), 2);
	c += textureGatherOffsets(s2, at.xy, offsets) + textureGather(s2s, at.xy, 0.5) + vec4(textureGather(is2, at.xy, 3));
	c += textureGather(sc, at.xyz) + textureGather(s2a, at.xyz);
	colour = c;
}
