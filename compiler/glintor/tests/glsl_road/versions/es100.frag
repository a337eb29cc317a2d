#version 100
precision mediump float;
// GLSL ES 1.00: texture2D, gl_FragColor and a loop of constant bounds.
varying vec2 texCoord;
uniform sampler2D image;
uniform vec4 weights[4];
void main()
{
	vec4 sum = vec4(0.0);
	for (int i = 0; i < 4; i++)
		sum += texture2D(image, texCoord + vec2(float(i) * 0.01, 0.0)) * weights[i];
	gl_FragColor = sum;
}
