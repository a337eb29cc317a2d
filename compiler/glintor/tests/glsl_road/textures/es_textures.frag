#version 310 es
precision highp float;
// GLSL ES forms: 2D, 3D, cube, arrays, shadows, fetches and gathers.
uniform highp sampler2D s2;
uniform highp sampler3D s3;
uniform highp samplerCube sc;
uniform highp sampler2DArray s2a;
uniform highp sampler2DShadow s2s;
uniform highp samplerCubeShadow scs;
uniform highp sampler2DArrayShadow s2as;
uniform highp sampler2DMS sms;
uniform highp usampler2D us2;
in vec4 at;
out vec4 colour;
void main()
{
	vec4 c = texture(s2, at.xy) + texture(s3, at.xyz) + texture(sc, at.xyz) + texture(s2a, at.xyz);
	c.x += texture(s2s, at.xyz) + texture(scs, at) + texture(s2as, at);
	c += texelFetch(sms, ivec2(at.xy), 0) + vec4(texelFetch(us2, ivec2(at.zw), 0));
	c += textureGather(s2, at.xy, 2) + textureGatherOffset(s2s, at.xy, 0.5, ivec2(1, 1));
	c += textureLod(s3, at.xyz, 2.0) + textureGrad(s2a, at.xyz, vec2(0.1), vec2(0.2)) + vec4(vec2(textureSize(s2, 0)), 0.0, 0.0);
	colour = c;
}
