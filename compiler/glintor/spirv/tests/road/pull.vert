#version 450
// Vertex pulling: positions read from a storage buffer's runtime array by
// vertex and instance index, a per-draw push constant, a specialization
// constant left at its default.
layout(constant_id = 3) const uint stride = 2u;
layout(set = 0, binding = 0) readonly buffer Vertices { vec4 data[]; } vertices;
layout(push_constant) uniform Draw { mat4 transform; uint firstVertex; } draw;
layout(location = 0) out vec4 pulled;
void main()
{
	uint base = (draw.firstVertex + uint(gl_VertexIndex)) * stride;
	pulled = vertices.data[base + 1u] + vec4(float(gl_InstanceIndex));
	gl_Position = draw.transform * vertices.data[base];
	gl_PointSize = 2.0;
}
