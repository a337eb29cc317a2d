#version 430
// unchecked: the reference validator does not implement subroutines
// Subroutines with explicit indexes and locations.
subroutine float Curve(float t);
layout(index = 1) subroutine(Curve) float linear(float t) { return t; }
layout(index = 2) subroutine(Curve) float smooth_curve(float t) { return t * t * (3.0 - 2.0 * t); }
layout(location = 0) subroutine uniform Curve curve;
in vec4 position;
void main()
{
	gl_Position = vec4(position.xyz, curve(position.w));
}
