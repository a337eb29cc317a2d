#version 410
// Desktop 4.10: separable interfaces with explicit locations.
layout(location = 2) in vec4 shade;
layout(location = 0) out vec4 colour;
void main()
{
	colour = shade * gl_FragCoord.w;
}
