#version 400
// unchecked: the reference validator does not implement subroutines
// Subroutines: a subroutine type, two functions of it, a uniform of it and
// an array of subroutine uniforms.
subroutine vec4 Shade(vec4 base);
subroutine(Shade) vec4 flat_shade(vec4 base) { return base; }
subroutine(Shade) vec4 inverted(vec4 base) { return vec4(1.0) - base; }
subroutine uniform Shade shade;
subroutine uniform Shade passes[2];
in vec4 base;
out vec4 colour;
void main()
{
	colour = shade(base) + passes[0](base) * passes[1](base);
}
