#version 430
// Levels of detail: explicit, biased, gradients, queries and sizes.
uniform sampler2D s2;
uniform sampler3D s3;
uniform samplerCube sc;
uniform sampler2DArray s2a;
in vec4 at;
out vec4 colour;
void main()
{
	vec4 c = textureLod(s2, at.xy, 2.0) + texture(s2, at.xy, 0.5) + textureGrad(s3, at.xyz, vec3(0.1), vec3(0.2));
	c += textureGrad(sc, at.xyz, vec3(0.1), vec3(0.1)) + textureLod(s2a, at.xyz, at.w);
	vec2 lod = textureQueryLod(s2, at.xy);
	ivec2 size = textureSize(s2, 1) + textureSize(s2a, 0).xy + textureSize(sc, 0);
	c.xy += lod + vec2(size);
	c += texelFetch(s2, ivec2(at.xy), 1) + textureProjLod(s2, at.xyz, 1.0) + textureProjGrad(s2, at.xyz, vec2(0.1), vec2(0.1));
	colour = c;
}
