#version 310 es
precision highp float;
// Functions with in, out and inout parameters, structure parameters and
// results, overloads and arrays passed by value.
struct Ray { vec3 origin; vec3 direction; };
struct Hit { float distance; vec3 normal; };
bool intersect(in Ray ray, in vec4 sphere, out Hit hit)
{
	vec3 oc = ray.origin - sphere.xyz;
	float b = dot(oc, ray.direction);
	float c = dot(oc, oc) - sphere.w * sphere.w;
	float h = b * b - c;
	if (h < 0.0)
		return false;
	hit.distance = -b - sqrt(h);
	hit.normal = normalize(oc + ray.direction * hit.distance);
	return true;
}
void accumulate(inout vec3 total, vec3 add) { total += add; }
void accumulate(inout vec3 total, float add) { total += vec3(add); }
float sum(float values[4]) { return values[0] + values[1] + values[2] + values[3]; }
uniform vec4 spheres[4];
in vec2 at;
out vec4 colour;
void main()
{
	Ray ray = Ray(vec3(at, -1.0), vec3(0.0, 0.0, 1.0));
	vec3 total = vec3(0.0);
	float distances[4];
	for (int i = 0; i < 4; i++)
	{
		Hit hit;
		distances[i] = 0.0;
		if (intersect(ray, spheres[i], hit))
		{
			accumulate(total, hit.normal);
			distances[i] = hit.distance;
		}
	}
	accumulate(total, sum(distances));
	colour = vec4(total, 1.0);
}
