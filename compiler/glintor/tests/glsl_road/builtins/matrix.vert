#version 310 es
// Matrix built-ins: component products, outer products, transposes,
// determinants and inverses.
in vec4 a;
in vec3 b;
uniform mat4 m4;
uniform mat3 m3;
uniform mat2 m2;
uniform mat2x3 m23;
out vec4 r;
void main()
{
	mat4 p = matrixCompMult(m4, m4) + outerProduct(a, a) + transpose(m4) + inverse(m4);
	mat3 q = inverse(m3) * determinant(m3) + outerProduct(b, b);
	mat3x2 t = transpose(m23);
	float d = determinant(m4) + determinant(m2) + inverse(m2)[1][0];
	r = p * a + vec4(q * b, d) + vec4(t * b, 0.0, 0.0);
	gl_Position = a;
}
