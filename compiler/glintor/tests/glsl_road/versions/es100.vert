#version 100
// GLSL ES 1.00: attributes, varyings and built-in uniforms of the time.
attribute vec4 position;
attribute vec2 uv;
varying vec2 texCoord;
uniform mat4 transform;
void main()
{
	texCoord = uv;
	gl_Position = transform * position;
}
