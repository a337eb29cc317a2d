#version 400
// Constant tables indexed at run time, which live among the static
// constants: one by the vertex index, one by a uniform. And the double
// inverse square root, whose emulation switches on a 64-bit value.
uniform int pick;
uniform dvec3 d;
const vec2 corners[4] = vec2[](vec2(-1.0, 1.0), vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0));
const vec4 tints[6] = vec4[](vec4(1.0, 0.0, 0.0, 1.0), vec4(0.0, 1.0, 0.0, 1.0), vec4(0.0, 0.0, 1.0, 1.0),
                             vec4(1.0, 1.0, 0.0, 1.0), vec4(0.0, 1.0, 1.0, 1.0), vec4(1.0, 0.0, 1.0, 1.0));
out vec4 colour;
void main()
{
	gl_Position = vec4(corners[gl_VertexID & 3], 0.0, 1.0);
	colour = tints[pick % 6] * vec4(vec3(inversesqrt(d)), 1.0);
}
