#version 130
// Desktop 1.30: in and out, integer operations, switch and noperspective.
in vec4 position;
in int kind;
noperspective out vec4 tint;
flat out int selected;
void main()
{
	switch (kind & 3)
	{
	case 0:
		tint = vec4(1.0, 0.0, 0.0, 1.0);
		break;
	case 1:
		tint = vec4(0.0, 1.0, 0.0, 1.0);
		break;
	default:
		tint = vec4(0.0, 0.0, 1.0, 1.0);
	}
	selected = kind >> 2;
	gl_Position = position;
}
