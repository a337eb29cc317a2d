#version 110
// Desktop 1.10: fixed-function built-in attributes and uniforms.
varying vec4 colour;
void main()
{
	colour = gl_Color * gl_LightSource[0].diffuse;
	gl_TexCoord[0] = gl_TextureMatrix[0] * gl_MultiTexCoord0;
	gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
