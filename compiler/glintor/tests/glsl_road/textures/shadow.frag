#version 430
// Depth-comparing samples of every shadow sampler.
uniform sampler1DShadow s1;
uniform sampler2DShadow s2;
uniform samplerCubeShadow sc;
uniform sampler1DArrayShadow s1a;
uniform sampler2DArrayShadow s2a;
uniform samplerCubeArrayShadow sca;
uniform sampler2DRectShadow sr;
in vec4 at;
out vec4 colour;
void main()
{
	float d = texture(s1, at.xyz) + texture(s2, at.xyz) + texture(sc, at);
	d += texture(s1a, at.xyz) + texture(s2a, at) + texture(sca, at, 0.5) + texture(sr, at.xyz);
	d += textureProj(s2, at) + textureLod(s2, at.xyz, 1.0) + textureOffset(s2, at.xyz, ivec2(1, -1));
	colour = vec4(d);
}
