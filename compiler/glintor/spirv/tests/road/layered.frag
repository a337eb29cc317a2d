#version 450
// The fragment stage of the "layered" pipeline, with early tests.
//! expect earlyFragmentTests=1 mayDiscard=0
layout(early_fragment_tests) in;
layout(location = 0) in vec3 colour;
layout(location = 0) out vec4 result;
void main()
{
	result = vec4(colour, float(gl_Layer));
}
