#version 450
// Attributes that share locations through their components: a's elements
// take the w channels of the locations whose x, y and z hold b's, so the
// two arrays fit the 32 attribute registers together.
layout(location = 0, component = 3) in float a[32];
layout(location = 0) in vec3 b[32];
void main()
{
	gl_Position = vec4(a[0], b[31]);
	gl_PointSize = a[17] + b[17].y;
}
