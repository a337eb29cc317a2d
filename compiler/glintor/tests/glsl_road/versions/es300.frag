#version 300 es
precision highp float;
precision highp int;
// GLSL ES 3.00: several outputs, integer inputs and texture arrays.
flat in uint firstJoint;
in float depth;
uniform mediump sampler2DArray layers;
layout(location = 0) out vec4 colour;
layout(location = 1) out uvec4 ids;
void main()
{
	colour = texture(layers, vec3(depth, depth, float(firstJoint % 4u)));
	ids = uvec4(firstJoint, firstJoint >> 8u, 0u, 1u);
}
