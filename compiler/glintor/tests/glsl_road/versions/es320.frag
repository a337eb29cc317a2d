#version 320 es
precision highp float;
// GLSL ES 3.20: sample shading built-ins and the per-sample interpolation
// functions.
sample in vec4 shade;
in vec2 offset;
out vec4 colour;
void main()
{
	vec4 centre = interpolateAtCentroid(shade);
	vec4 shifted = interpolateAtOffset(shade, offset * 0.1);
	colour = mix(centre, shifted, float(gl_SampleID) * 0.25) + vec4(gl_SamplePosition, 0.0, 0.0);
}
