#version 430
// The number of mipmap levels of a texture, as the shader asks for it.
uniform sampler2D s2;
uniform samplerCubeArray sca;
out vec4 colour;
void main()
{
	colour = vec4(float(textureQueryLevels(s2) + textureQueryLevels(sca)));
}
