#version 450
// The fragment stage of the "lit" pipeline: a combined image sampler, a
// separate texture and sampler, a uniform block and a discard.
//! expect mayDiscard=1 earlyFragmentTests=0
layout(set = 0, binding = 1) uniform sampler2D albedo;
layout(set = 0, binding = 2) uniform texture2D detail;
layout(set = 0, binding = 3) uniform sampler nearest;
layout(set = 1, binding = 0) uniform Light { vec4 direction; vec4 colour; float cutoff; } light;
layout(location = 0) in vec3 worldNormal;
layout(location = 1) in vec2 texCoord;
layout(location = 2) in vec4 colour;
layout(location = 0) out vec4 result;
void main()
{
	vec4 base = texture(albedo, texCoord) * texture(sampler2D(detail, nearest), texCoord * 4.0);
	if (base.a < light.cutoff)
		discard;
	float lambert = max(dot(normalize(worldNormal), -light.direction.xyz), 0.0);
	result = base * colour * light.colour * lambert;
}
