#version 400
// Fragment derivatives with the interpolation functions.
in vec4 a;
centroid in vec2 c;
out vec4 colour;
void main()
{
	vec4 d = dFdx(a) + dFdy(a) + fwidth(a);
	colour = d + vec4(interpolateAtSample(c, 1), interpolateAtCentroid(c)) + vec4(fma(a.x, a.y, a.z));
}
