#version 120
// Desktop 1.20 sampling names: texture1D to textureCube, their projective,
// biased and shadow forms.
uniform sampler1D s1;
uniform sampler2D s2;
uniform sampler3D s3;
uniform samplerCube sc;
uniform sampler2DShadow ss;
void main()
{
	vec4 at = gl_TexCoord[0];
	vec4 c = texture1D(s1, at.x) + texture2D(s2, at.xy, 0.5) + texture3D(s3, at.xyz) + textureCube(sc, at.xyz);
	c += texture2DProj(s2, at) + texture1DProj(s1, at.xy) + shadow2D(ss, at.xyz) + shadow2DProj(ss, at);
	gl_FragColor = c;
}
