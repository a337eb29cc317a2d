#version 120
// Desktop 1.20 built-ins: ftransform, the noise functions and the
// built-in matrices.
void main()
{
	vec4 p = ftransform();
	p.x += noise1(gl_Vertex.x) + noise2(gl_Vertex.xy).x + noise3(gl_Vertex.xyz).y + noise4(gl_Vertex).z;
	gl_FrontColor = gl_Color;
	gl_Position = p;
	gl_ClipVertex = gl_ModelViewMatrix * gl_Vertex;
}
