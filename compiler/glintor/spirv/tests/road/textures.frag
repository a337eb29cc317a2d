#version 450
// Arrays of handles: combined samplers indexed at run time, separate
// textures by a constant, and a second set whose array is indexed by an
// expression.
layout(set = 0, binding = 0) uniform sampler2D combined[4];
layout(set = 0, binding = 1) uniform texture2D plain[3];
layout(set = 0, binding = 2) uniform sampler nearest;
layout(set = 1, binding = 0) uniform sampler2D grid[6];
layout(location = 0) flat in int k;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec4 result;
void main()
{
	result = texture(combined[k], uv) + texture(sampler2D(plain[1], nearest), uv) + texture(grid[k + 1], uv);
}
