#version 300 es
precision highp float;
// Loops of each kind: for with break and continue, while, do-while and a
// nested loop with an early return.
uniform int n;
uniform vec4 values[16];
in vec2 at;
out vec4 colour;
vec4 search(float key)
{
	for (int i = 0; i < 16; i++)
	{
		for (int j = i; j < 16; j++)
		{
			if (values[j].x == key)
				return values[i];
		}
	}
	return vec4(0.0);
}
void main()
{
	vec4 sum = vec4(0.0);
	for (int i = 0; i < n; i++)
	{
		if (values[i].w < 0.0)
			continue;
		if (values[i].w > 10.0)
			break;
		sum += values[i];
	}
	int k = 0;
	while (k < n && sum.x < 100.0)
	{
		sum.x *= 1.5;
		k++;
	}
	float f = at.x;
	do
	{
		f = f * 0.5;
	} while (f > 0.01);
	colour = sum + search(f) + vec4(float(k));
}
