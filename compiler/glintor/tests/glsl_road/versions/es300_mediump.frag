#version 300 es
precision mediump float;
// GLSL ES 3.00 at medium precision: texture coordinates computed in half
// precision, a mix with a varying colour, a ternary on vec4 and derivatives.
in vec2 uv;
in vec4 tint;
uniform sampler2D tex;
uniform vec4 scale;
layout(location = 0) out vec4 colour;
void main()
{
	vec4 t = texture(tex, uv * 2.0 + 0.5);
	vec4 m = mix(t, tint, 0.25);
	vec4 s = texture(tex, uv * scale.xy + scale.zw);
	colour = (uv.x > 0.5 ? m : s.wzyx) + vec4(dFdx(uv.x), dFdy(uv.y), 0.0, 0.0);
}
