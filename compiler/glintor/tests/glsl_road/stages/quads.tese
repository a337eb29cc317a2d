#version 400
// Desktop quad domain with fractional spacing and point mode.
layout(quads, fractional_odd_spacing, cw, point_mode) in;
patch in vec4 corner;
void main()
{
	vec4 a = mix(gl_in[0].gl_Position, gl_in[1].gl_Position, gl_TessCoord.x);
	vec4 b = mix(gl_in[3].gl_Position, gl_in[2].gl_Position, gl_TessCoord.x);
	gl_Position = mix(a, b, gl_TessCoord.y) + corner * gl_TessLevelOuter[0];
}
