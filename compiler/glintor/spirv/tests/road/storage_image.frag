#version 450
// A storage image read and written by the fragment stage.
layout(set = 0, binding = 0, rgba8) uniform image2D canvas;
layout(location = 0) out vec4 result;
void main()
{
	ivec2 at = ivec2(gl_FragCoord.xy);
	vec4 old = imageLoad(canvas, at);
	imageStore(canvas, at, old * 0.5);
	result = old;
}
