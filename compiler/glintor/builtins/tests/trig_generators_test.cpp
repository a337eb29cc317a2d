/*
 * The range reduction and tan, sinpi and cospi run on the host against
 * long double, with the 32-bit product intrinsics bound to host
 * arithmetic: the reduction's two paths and its quadrant, tan at the
 * multiples of pi/4 and pi/2 and over a sample of every exponent, and
 * sinpi and cospi exactly where OpenCL fixes them, at the 2^23 and 2^24
 * limits and over a sample.
 */
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "builtins/tests/math_test_support.h"

namespace
{

using math_test::HostRecip;
using math_test::Rounded;
using math_test::UlpDistance;

// Each wrapper gives a builtin a signature that host code can call. The half entries narrow the
// float argument and widen the result, cospi_v returns its vector through a pointer, and reduce
// splits the { float, i32 } pair into a return value and a store through %k.
const char *const kModule = R"(
declare float @_Z3tanf(float)
declare float @_Z5sinpif(float)
declare float @_Z5cospif(float)
declare half @_Z5sinpiDh(half)
declare half @_Z3tanDh(half)
declare <2 x float> @_Z5cospiDv2_f(<2 x float>)
declare { float, i32 } @"_Z21::ZUL::RangeReductionf"(float)
define float @tan(float %x) {
  %r = call float @_Z3tanf(float %x)
  ret float %r
}
define float @sinpi(float %x) {
  %r = call float @_Z5sinpif(float %x)
  ret float %r
}
define float @cospi(float %x) {
  %r = call float @_Z5cospif(float %x)
  ret float %r
}
define float @sinpi_h(float %x) {
  %h = fptrunc float %x to half
  %r = call half @_Z5sinpiDh(half %h)
  %w = fpext half %r to float
  ret float %w
}
define float @tan_h(float %x) {
  %h = fptrunc float %x to half
  %r = call half @_Z3tanDh(half %h)
  %w = fpext half %r to float
  ret float %w
}
define void @cospi_v(float %a, float %b, float* %out) {
  %v0 = insertelement <2 x float> undef, float %a, i32 0
  %v = insertelement <2 x float> %v0, float %b, i32 1
  %r = call <2 x float> @_Z5cospiDv2_f(<2 x float> %v)
  %p = bitcast float* %out to <2 x float>*
  store <2 x float> %r, <2 x float>* %p, align 4
  ret void
}
define float @reduce(float %x, i32* %k) {
  %rr = call { float, i32 } @"_Z21::ZUL::RangeReductionf"(float %x)
  %r = extractvalue { float, i32 } %rr, 0
  %q = extractvalue { float, i32 } %rr, 1
  store i32 %q, i32* %k, align 4
  ret float %r
}
!opencl.ocl.version = !{!0}
!0 = !{i32 1, i32 2}
)";

// Widening one operand before the multiply keeps the upper half of the product: 0x80000000 times 2
// is 2^32 and gives 1 here, while a 32-bit product would already have lost it.
uint32_t HostUmulh(uint32_t a, uint32_t b)
{
	return uint32_t((uint64_t(a) * b) >> 32);
}

// The low word of the same product: 0x80000000 times 2 gives 0.
uint32_t HostUmull(uint32_t a, uint32_t b)
{
	return uint32_t(uint64_t(a) * b);
}

using Unary = float(float);

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const long double kPi = 3.14159265358979323846264338327950288L;

/* sin(pi x) and cos(pi x) with the period taken off exactly first, and
 * their zeros exact. */
long double SinPi(long double x)
{
	// fmod is exact and keeps the sign of x, so an integer leaves 0, 1 or -1. Those return a
	// signed zero directly, because kPi is itself rounded and sin(kPi * 1) would leave a small
	// residue instead of zero.
	const long double r = std::fmod(x, 2.0L);
	return r == std::trunc(r) ? std::copysign(0.0L, x) : std::sin(kPi * r);
}

long double CosPi(long double x)
{
	// Cosine is even, so the sign can go first and r lies in [0, 2). Its only zeros there are 0.5
	// and 1.5, returned as +0; for example -2.5 becomes 2.5, then 0.5.
	const long double r = std::fmod(std::fabs(x), 2.0L);
	return r == 0.5L || r == 1.5L ? 0.0L : std::cos(kPi * r);
}

class TrigGeneratorsTest : public math_test::MathHostTest
{
  protected:
	// The order matters. kModule never mentions the llvm.qlu intrinsics, so there is nothing to
	// rename until the builtin bodies have been written; the renamed functions then need their
	// host addresses bound for the compiled code to call them.
	void SetUp() override
	{
		MathHostTest::SetUp();
		ParseAndWriteBuiltins(kModule);
		Rename("@llvm.qlu.recip.f32", "@host_recip_f");
		Rename("@llvm.qlu.umulh.i32", "@host_umulh");
		Rename("@llvm.qlu.umull.i32", "@host_umull");
		Bind("host_recip_f", &HostRecip);
		Bind("host_umulh", &HostUmulh);
		Bind("host_umull", &HostUmull);
		Bind("rintf", &::rintf);
		BindHostMath();
		ASSERT_TRUE(Compile());
	}
};

/* Seeded patterns of every finite float, and a dense sweep of [low, high]. */
std::vector<float> Finite(unsigned seed, size_t count = 4000)
{
	// An eighth more patterns than count are requested, 4500 for 4000, because infinities and NaNs
	// are dropped. The result is not trimmed, so its length need not equal count.
	std::vector<float> inputs;
	for (float x : math_test::SampleBits(seed, count + count / 8))
	{
		if (std::isfinite(x))
		{
			inputs.push_back(x);
		}
	}
	return inputs;
}

std::vector<float> Sweep(float low, float high)
{
	return math_test::SampleInterval(low, high, 0, 4000);
}

TEST_F(TrigGeneratorsTest, RangeReductionOnBothPaths)
{
	// The type given to Lookup must match the wrapper's IR signature, since the call goes through
	// a plain function pointer.
	auto *reduce = Lookup<float(float, int32_t *)>("reduce");
	ASSERT_NE(reduce, nullptr);
	/* One routine for the module: tan of float and of half both call it. */
	size_t routines = 0;
	for (const llvm::Function &function : *module)
	{
		routines += function.getName().contains("RangeReduction") ? 1 : 0;
	}
	EXPECT_EQ(routines, 1u);
	EXPECT_FALSE(module->getFunction("_Z21::ZUL::RangeReductionf")->isDeclaration());
	int32_t k = 0;
	/* Just below 2 pi: the short path. */
	const float below = std::nextafter(BitsOf<float>(0x40C90FDBu), 0.0f);
	// This float lies about 3.0e-7 below 2 pi, so four quarter turns come off and r is that small
	// negative rest. The short path is held to the full count, 4 or -4, while the long path is
	// compared only in its low two bits.
	float r = reduce(below, &k);
	EXPECT_EQ(k, 4);
	EXPECT_NEAR(r, double((long double)below - 4 * kPi / 2), 1e-7);
	r = reduce(-below, &k);
	EXPECT_EQ(k, -4);
	EXPECT_NEAR(r, -double((long double)below - 4 * kPi / 2), 1e-7);
	/* 2 pi itself: the long path. */
	r = reduce(BitsOf<float>(0x40C90FDBu), &k);
	EXPECT_EQ(k & 3, 0);
	EXPECT_NEAR(r, double((long double)BitsOf<float>(0x40C90FDBu) - 2 * kPi), 1e-7);
	r = reduce(1.0e6f, &k);
	// 10^6 divided by pi/2 is about 636619.77, which rounds to 636620, a multiple of 4. The
	// quadrant is therefore 0 for both signs, and r is about -0.358 for the positive argument.
	EXPECT_EQ(k & 3, 636620 & 3);
	EXPECT_EQ(r, Rounded(1.0e6L - 636620 * (kPi / 2)));
	r = reduce(-1.0e6f, &k);
	EXPECT_EQ(k & 3, -636620 & 3);
	EXPECT_EQ(r, -Rounded(1.0e6L - 636620 * (kPi / 2)));
	/* The largest float reduces, to within pi/4. */
	r = reduce(FLT_MAX, &k);
	EXPECT_LE(std::fabs(r), float(kPi / 4) * 1.0001f);

	/* Every exponent: the tangent of x from r and the quadrant's parity
	 * (the C library's long double tangent reduces exactly). */
	std::vector<float> inputs = Finite(41, 2000);
	inputs.push_back(FLT_MAX);
	inputs.push_back(-FLT_MAX);
	for (float x : inputs)
	{
		r = reduce(x, &k);
		const long double t = std::tan((long double)r);
		// Tangent has period pi, so only the parity of k matters: an odd k adds a quarter turn,
		// and tan(r + pi/2) is -1/tan(r).
		EXPECT_LE(UlpDistance(Rounded((k & 1) != 0 ? -1 / t : t), Rounded(std::tan((long double)x))), 3u)
			<< x << ": r " << r << " k " << k;
		// The pi/4 bound is demanded only from the float 2 pi upwards, where the long path runs.
		if (std::fabs(x) >= BitsOf<float>(0x40C90FDBu))
		{
			EXPECT_LE(std::fabs(r), float(kPi / 4) * 1.0001f) << x;
		}
	}
}

TEST_F(TrigGeneratorsTest, TangentAtItsQuadrantsAndOverASample)
{
	auto *tan = Lookup<Unary>("tan");
	ASSERT_NE(tan, nullptr);
	EXPECT_TRUE(std::isnan(tan(kInf)));
	EXPECT_TRUE(std::isnan(tan(-kInf)));
	EXPECT_TRUE(std::isnan(tan(kNaN)));
	// Zeros are compared as bits because -0.0f == 0.0f holds and would hide a lost sign.
	EXPECT_EQ(BitsOf<uint32_t>(tan(0.0f)), 0u);
	EXPECT_EQ(BitsOf<uint32_t>(tan(-0.0f)), 0x80000000u);
	EXPECT_EQ(BitsOf<uint32_t>(tan(FLT_TRUE_MIN)), BitsOf<uint32_t>(FLT_TRUE_MIN));
	auto reference = [](long double x) { return std::tan(x); };
	std::vector<float> points;
	for (int k = -16; k <= 16; ++k)
	{
		// The neighbours matter most at the poles. The float nearest pi/2 lies just above it and
		// has a large negative tangent, while the next float down has a large positive one.
		const float at = Rounded(k * kPi / 4);
		for (float x : {at, std::nextafter(at, -kInf), std::nextafter(at, kInf)})
		{
			points.push_back(x);
		}
	}
	ExpectWorstWithin("tan multiples of pi/4", tan, reference, points, 5);
	ExpectWorstWithin("tan short path", tan, reference, Sweep(-6.28f, 6.28f), 5);
	ExpectWorstWithin("tan", tan, reference, Finite(42), 5);
	EXPECT_LE(UlpDistance(tan(0.5f), Rounded(std::tan(0.5L))), 1u);

	auto *tanHalf = Lookup<Unary>("tan_h");
	for (float x : {0.5f, 100.0f, -3.0f})
	{
		// All three arguments are exact in half, so this checks that the half form equals the
		// float result rounded once to half.
		EXPECT_EQ(math_test::HalfBitsOf(tanHalf(x)), math_test::HalfBitsOf(tan(math_test::RoundedToHalf(x))));
	}
}

TEST_F(TrigGeneratorsTest, SinPiAndCosPiExactWhereOpenCLFixesThem)
{
	auto *sinpi = Lookup<Unary>("sinpi");
	auto *cospi = Lookup<Unary>("cospi");
	ASSERT_TRUE(sinpi && cospi);
	for (float x : {kInf, -kInf, kNaN})
	{
		EXPECT_TRUE(std::isnan(sinpi(x)));
		EXPECT_TRUE(std::isnan(cospi(x)));
	}
	/* sinpi: a zero of the argument's sign at every integer, +-1 at the
	 * half-integers. cospi: 1 and -1 at the integers, +0 at the
	 * half-integers. */
	for (float n : {0.0f, 1.0f, 2.0f, 3.0f, 7.0f, 1000.0f, 4194305.0f, 8388607.0f, 8388608.0f, 8388609.0f, 16777216.0f,
	                1e10f, FLT_MAX})
	{
		for (float x : {n, -n})
		{
			EXPECT_EQ(BitsOf<uint32_t>(sinpi(x)), BitsOf<uint32_t>(std::copysign(0.0f, x))) << "sinpi(" << x << ")";
			// From 2^24 upwards every float is an even integer, so cospi must be 1 there. 8388609,
			// which is 2^23 + 1, is still odd and gives -1.
			const bool odd = n < 16777216.0f && std::fmod(n, 2.0f) == 1.0f;
			EXPECT_EQ(cospi(x), odd ? -1.0f : 1.0f) << "cospi(" << x << ")";
		}
	}
	for (float n : {0.5f, 1.5f, 2.5f, 101.5f, 4194303.5f})
	{
		for (float x : {n, -n})
		{
			// sin(pi (m + 1/2)) is 1 for even m and -1 for odd m, and a negative argument flips
			// it: 1.5 gives -1 and -1.5 gives 1.
			const bool odd = std::fmod(std::floor(n), 2.0f) == 1.0f;
			EXPECT_EQ(sinpi(x), (odd != (x < 0)) ? -1.0f : 1.0f) << "sinpi(" << x << ")";
			EXPECT_EQ(BitsOf<uint32_t>(cospi(x)), 0u) << "cospi(" << x << ")";
		}
	}
	EXPECT_EQ(BitsOf<uint32_t>(sinpi(-0.0f)), 0x80000000u);
	EXPECT_EQ(cospi(0.0f), 1.0f);
	EXPECT_EQ(cospi(-0.0f), 1.0f);
	// pi times the smallest denormal is about 3.14 denormal steps, so the expected bit pattern is
	// 3.
	EXPECT_EQ(BitsOf<uint32_t>(sinpi(FLT_TRUE_MIN)), BitsOf<uint32_t>(Rounded(kPi * FLT_TRUE_MIN)));

	std::vector<float> points;
	for (float b : {0.25f, 0.75f, 1.25f, 8388607.75f, 4194303.25f})
	{
		// Each value is taken with the next float on either side and with its negation.
		for (float x : {b, std::nextafter(b, 0.0f), std::nextafter(b, 1e9f), -b})
		{
			points.push_back(x);
		}
	}
	ExpectWorstWithin("sinpi switch points", sinpi, SinPi, points, 4);
	ExpectWorstWithin("cospi switch points", cospi, CosPi, points, 4);
	ExpectWorstWithin("sinpi", sinpi, SinPi, Finite(51), 4);
	ExpectWorstWithin("cospi", cospi, CosPi, Finite(52), 4);
	ExpectWorstWithin("sinpi near 0", sinpi, SinPi, Sweep(-2.0f, 2.0f), 4);
	ExpectWorstWithin("cospi near 0", cospi, CosPi, Sweep(-2.0f, 2.0f), 4);

	float lanes[2];
	// The wrapper stores with align 4, so a plain float array will do. Different arguments per
	// lane show that each lane gets its own result.
	Lookup<void(float, float, float *)>("cospi_v")(0.25f, 3.0f, lanes);
	EXPECT_EQ(lanes[0], cospi(0.25f));
	EXPECT_EQ(lanes[1], -1.0f);
	auto *sinpiHalf = Lookup<Unary>("sinpi_h");
	EXPECT_EQ(sinpiHalf(0.5f), 1.0f);
	EXPECT_EQ(BitsOf<uint32_t>(sinpiHalf(-2.0f)), 0x80000000u);
	EXPECT_EQ(sinpiHalf(0.25f), math_test::RoundedToHalf(sinpi(0.25f)));
}

TEST_F(TrigGeneratorsTest, DoubleArgumentsFailTheCompile)
{
	for (const char *name : {"tan", "sinpi", "cospi"})
	{
		ExpectDoubleArgumentFailsTheCompile(name);
	}
}

} // namespace
