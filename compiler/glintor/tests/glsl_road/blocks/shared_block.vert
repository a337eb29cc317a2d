#version 330
// Desktop shared- and packed-layout blocks with row-major matrices and an
// instance name.
layout(shared, row_major) uniform Transforms
{
	mat4 model;
	mat4 view;
	layout(column_major) mat4 projection;
} transforms;
layout(packed) uniform Extra { vec2 jitter; };
in vec4 position;
void main()
{
	gl_Position = transforms.projection * transforms.view * transforms.model * position + vec4(jitter, 0.0, 0.0);
}
