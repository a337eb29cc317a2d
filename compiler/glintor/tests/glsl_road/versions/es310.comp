#version 310 es
// GLSL ES 3.10: storage-block arrays of structures and integer built-ins.
layout(local_size_x = 32) in;
struct Particle { vec4 position; vec4 velocity; };
layout(std430, binding = 0) buffer Particles { Particle particles[]; };
uniform float timeStep;
void main()
{
	uint i = gl_GlobalInvocationID.x;
	Particle p = particles[i];
	p.velocity.y -= 9.81 * timeStep;
	p.position += p.velocity * timeStep;
	particles[i] = p;
}
