#version 110
// A conditional expression whose two arms are calls of void functions,
// used as a statement for what the calls do.
varying vec4 c;
uniform bool b;
void good(void)
{
	gl_FragColor = c;
}
void bad(void)
{
	gl_FragColor = c + vec4(0.0, 0.0, 1.0, 0.0);
}
void main()
{
	b ? good() : bad();
}
