#version 310 es
// Conditionals: nested if and else, the ternary operator, short-circuit
// logic and a switch with fall-through.
in vec4 position;
in ivec2 flags;
out vec4 tint;
void main()
{
	vec4 t = vec4(0.0);
	if (flags.x > 0)
	{
		if (flags.y > 0)
			t.x = 1.0;
		else
			t.y = 1.0;
	}
	else if (flags.x < -4 || (flags.y == 3 && position.x > 0.0))
		t.z = 1.0;
	switch (flags.y)
	{
	case 1:
		t.w += 1.0;
	case 2:
		t.w += 2.0;
		break;
	case 3:
	case 4:
		t.w = -1.0;
		break;
	default:
		break;
	}
	tint = flags.x == flags.y ? t : t.wzyx;
	gl_Position = position;
}
