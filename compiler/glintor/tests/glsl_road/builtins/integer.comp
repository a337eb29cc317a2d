#version 310 es
// Integer built-ins: bit fields, counts, extended arithmetic.
layout(local_size_x = 8) in;
layout(std430, binding = 0) buffer Data { uvec4 u[8]; ivec4 i[8]; };
void main()
{
	uint k = gl_LocalInvocationIndex;
	uvec4 a = u[k];
	ivec4 b = i[k];
	uvec4 carry;
	uvec4 sum = uaddCarry(a, a.yzwx, carry);
	uvec4 borrow;
	uvec4 difference = usubBorrow(a, a.wxyz, borrow);
	uvec4 high;
	uvec4 low;
	umulExtended(a, a.zwxy, high, low);
	ivec4 ihigh;
	ivec4 ilow;
	imulExtended(b, b.yxwz, ihigh, ilow);
	u[k] = sum + carry + difference + borrow + high + low + bitfieldExtract(a, 3, 5) + bitfieldInsert(a, a.xxxx, 4, 8) +
	       bitfieldReverse(a) + uvec4(bitCount(a)) + uvec4(findLSB(a)) + uvec4(findMSB(a));
	i[k] = ihigh + ilow + bitfieldExtract(b, 1, 7) + bitCount(b) + findMSB(b) + findLSB(b) + bitfieldReverse(b);
}
