#version 310 es
// A vertex shader as a driver's own scenes use it: a model-view-projection
// transform, a normal matrix and two varyings.
uniform mat4 modelViewProjection;
uniform mat3 normalMatrix;
in vec4 position;
in vec3 normal;
in vec2 uv;
out vec3 viewNormal;
out vec2 texCoord;
void main()
{
	viewNormal = normalize(normalMatrix * normal);
	texCoord = uv * 0.5 + 0.25;
	gl_Position = modelViewProjection * position;
	gl_PointSize = 1.0;
}
