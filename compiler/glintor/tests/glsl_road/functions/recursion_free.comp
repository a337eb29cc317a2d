#version 310 es
// Many small functions calling each other, with constant folding across
// calls and a function with early returns.
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer Out { int results[]; };
int square(int x) { return x * x; }
int cube(int x) { return square(x) * x; }
int sign3(int x) { if (x > 0) return 1; if (x < 0) return -1; return 0; }
int combine(int a, int b) { return cube(a) + square(b) * sign3(a - b); }
void main()
{
	int i = int(gl_GlobalInvocationID.x);
	results[i] = combine(i, 3) + combine(2, i) + cube(4);
}
