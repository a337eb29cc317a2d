#version 310 es
precision mediump float;
// Diffuse and specular lighting of one light with a discard below a
// coverage threshold.
uniform vec3 lightDirection;
uniform vec4 baseColour;
uniform float shininess;
in vec3 viewNormal;
in vec2 texCoord;
layout(location = 0) out vec4 colour;
void main()
{
	vec3 n = normalize(viewNormal);
	float diffuse = max(dot(n, lightDirection), 0.0);
	vec3 h = normalize(lightDirection + vec3(0.0, 0.0, 1.0));
	float specular = pow(max(dot(n, h), 0.0), shininess);
	if (baseColour.a * texCoord.x < 0.01)
		discard;
	colour = vec4(baseColour.rgb * diffuse + vec3(specular), baseColour.a);
}
