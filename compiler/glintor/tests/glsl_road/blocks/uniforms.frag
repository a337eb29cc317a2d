#version 300 es
precision mediump float;
// Default-block uniforms of every basic type, arrays of them and a
// structure.
struct Fog { vec3 colour; float density; };
uniform bool enabled;
uniform int count;
uniform uint mask;
uniform float scale;
uniform vec2 v2;
uniform ivec3 i3;
uniform uvec4 u4;
uniform bvec2 b2;
uniform mat2 m2;
uniform mat3x4 m34;
uniform vec4 palette[8];
uniform Fog fog;
in vec2 at;
out vec4 colour;
void main()
{
	vec4 c = palette[count & 7] * scale;
	if (enabled && any(b2))
		c.xy += m2 * v2;
	c += m34 * vec3(i3);
	c.w += float(u4.x & mask);
	colour = mix(c, vec4(fog.colour, 1.0), clamp(fog.density * at.x, 0.0, 1.0));
}
