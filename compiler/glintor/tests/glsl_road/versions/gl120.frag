#version 120
// Desktop 1.20: non-square matrices, array constructors and gl_PointCoord.
uniform mat2x3 projection;
const float weights[3] = float[3](0.25, 0.5, 0.25);
void main()
{
	vec3 p = projection * gl_PointCoord;
	gl_FragColor = vec4(p * weights[1] + vec3(weights[0] + weights[2]), 1.0);
}
