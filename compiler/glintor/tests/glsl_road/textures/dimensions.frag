#version 430
// Sampling a texture of every dimension.
uniform sampler1D s1;
uniform sampler2D s2;
uniform sampler3D s3;
uniform samplerCube sc;
uniform sampler1DArray s1a;
uniform sampler2DArray s2a;
uniform samplerCubeArray sca;
uniform sampler2DRect sr;
uniform samplerBuffer sb;
uniform sampler2DMS sms;
uniform sampler2DMSArray smsa;
uniform isampler2D is2;
uniform usampler3D us3;
in vec4 at;
out vec4 colour;
void main()
{
	vec4 c = texture(s1, at.x) + texture(s2, at.xy) + texture(s3, at.xyz) + texture(sc, at.xyz);
	c += texture(s1a, at.xy) + texture(s2a, at.xyz) + texture(sca, at) + texture(sr, at.xy);
	c += texelFetch(sb, int(at.w)) + texelFetch(sms, ivec2(at.xy), 2) + texelFetch(smsa, ivec3(at.xyz), 1);
	c += vec4(texture(is2, at.xy)) + vec4(texture(us3, at.xyz));
	colour = c;
}
