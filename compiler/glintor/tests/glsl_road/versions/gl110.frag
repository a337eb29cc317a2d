#version 110
// Desktop 1.10: gl_FragColor from a texture and a varying.
varying vec4 colour;
uniform sampler2D image;
void main()
{
	gl_FragColor = texture2D(image, gl_TexCoord[0].st) * colour;
}
