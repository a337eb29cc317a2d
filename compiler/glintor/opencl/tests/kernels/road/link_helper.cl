// Helpers of the two-file program (link_main.cl); no kernel of its own.
// OPTIONS: -cl-std=CL1.2
// PART
float scale_by(float value, int n)
{
	return value * (float)n + 1.0f;
}

int clamp_index(int i, int n)
{
	return i < n ? i : n - 1;
}
