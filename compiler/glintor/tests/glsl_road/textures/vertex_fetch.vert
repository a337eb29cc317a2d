#version 300 es
// Sampling in a vertex shader: explicit level only, for a height map.
uniform sampler2D heights;
in vec2 grid;
void main()
{
	float h = textureLod(heights, grid, 0.0).r + texelFetch(heights, ivec2(grid * 64.0), 0).g;
	gl_Position = vec4(grid, h, 1.0);
}
