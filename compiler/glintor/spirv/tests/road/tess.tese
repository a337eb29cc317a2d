#version 450
// Tessellation evaluation: a quad patch, interpolated control points and
// a patch input.
//! expect tessPrimitive=0 tessSpacing=2 tessVertexOrder=0 tessPointMode=0
layout(quads, fractional_odd_spacing, cw) in;
layout(location = 0) in vec2 controlUv[];
layout(location = 1) patch in vec4 patchColour;
layout(location = 0) out vec4 colour;
void main()
{
	vec2 t = gl_TessCoord.xy;
	vec4 a = mix(gl_in[0].gl_Position, gl_in[1].gl_Position, t.x);
	vec4 b = mix(gl_in[3].gl_Position, gl_in[2].gl_Position, t.x);
	vec2 uv = mix(mix(controlUv[0], controlUv[1], t.x), mix(controlUv[3], controlUv[2], t.x), t.y);
	colour = patchColour * vec4(uv, 1.0, 1.0);
	gl_Position = mix(a, b, t.y);
}
