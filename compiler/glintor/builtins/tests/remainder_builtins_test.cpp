/*
 * fmod, frem and remainder against the C library, bit for bit: special
 * values, then seeded bit patterns of float and double (float remainders
 * below the normal range are zeros of x's sign; double ones are exact).
 */
#include <cmath>
#include <random>

#include "builtins/tests/math_test_support.h"

namespace
{

// Compiles the remainder built-ins to host code and compares their results with known values and
// with std::fmod and std::remainder. SetUp has the bodies written, makes them visible, binds what
// they call and compiles; after that each test looks up native pointers by mangled name. The half
// and vector forms go through small IR wrappers that take floats or pointers, so neither type
// crosses the host's calling convention. The function user calls the scalar declarations so that
// they count as used. SameValue judges most results, so the sign of a zero matters.
const char *const kModule = R"(
declare float @_Z4fmodff(float, float)
declare double @_Z4fmoddd(double, double)
declare float @_Z4fremff(float, float)
declare float @_Z9remainderff(float, float)
declare double @_Z9remainderdd(double, double)
declare half @_Z4fmodDhDh(half, half)
declare <2 x float> @_Z4fmodDv2_fS_(<2 x float>, <2 x float>)
define void @user() {
  call float @_Z4fmodff(float 1.0, float 1.0)
  call double @_Z4fmoddd(double 1.0, double 1.0)
  call float @_Z4fremff(float 1.0, float 1.0)
  call float @_Z9remainderff(float 1.0, float 1.0)
  call double @_Z9remainderdd(double 1.0, double 1.0)
  ret void
}
define float @fmod_h(float %x, float %y) {
  %hx = fptrunc float %x to half
  %hy = fptrunc float %y to half
  %r = call half @_Z4fmodDhDh(half %hx, half %hy)
  %w = fpext half %r to float
  ret float %w
}
define void @fmod_v2(<2 x float>* %p, <2 x float>* %q) {
  %x = load <2 x float>, <2 x float>* %p
  %y = load <2 x float>, <2 x float>* %q
  %r = call <2 x float> @_Z4fmodDv2_fS_(<2 x float> %x, <2 x float> %y)
  store <2 x float> %r, <2 x float>* %p
  ret void
}
)";

class RemainderBuiltinsTest : public math_test::MathHostTest
{
  protected:
	// The bodies must exist before they can be exposed, and Lookup finds nothing until Compile has
	// run. A failed assertion here keeps the test body from running.
	void SetUp() override
	{
		ParseAndWriteBuiltins(std::string(kModule) + kOpenCL);
		ExposeWrittenFunctions();
		BindHostMath();
		ASSERT_TRUE(Compile());
	}
};

/* Same bits, or both NaN. */
template <typename T>
bool SameValue(T got, T want)
{
	// Comparing bits tells -0.0 from 0.0, which == would not: fmod(-6, 2) has to be -0.0. NaNs are
	// matched by kind, since their payload and sign may differ.
	return (std::isnan(got) && std::isnan(want)) ||
	       BitsOf<typename std::conditional<sizeof(T) == 4, uint32_t, uint64_t>::type>(got) ==
	           BitsOf<typename std::conditional<sizeof(T) == 4, uint32_t, uint64_t>::type>(want);
}

TEST_F(RemainderBuiltinsTest, SpecialValues)
{
	auto *fmodF = Lookup<float(float, float)>("_Z4fmodff");
	auto *fremF = Lookup<float(float, float)>("_Z4fremff");
	auto *remainderF = Lookup<float(float, float)>("_Z9remainderff");
	auto *fmodH = Lookup<float(float, float)>("fmod_h");
	auto *fmodV = Lookup<void(float *, float *)>("fmod_v2");
	ASSERT_TRUE(fmodF && fremF && remainderF && fmodH && fmodV);
	const float inf = INFINITY;
	const float nan = NAN;
	// 2^-130 is a float denormal. As a divisor it is expected to act like zero, so the table wants
	// NaN.
	const float denormal = std::ldexp(1.0f, -130);
	struct
	{
		// fmod truncates the quotient and remainder rounds it to nearest, ties to even. 5.5 / 2 =
		// 2.75 gives 1.5 and -0.5; 5 / 2 = 2.5 rounds to 2 and leaves 1; 7 / 2 = 3.5 rounds to 4
		// and leaves -1.
		float x, y, fmod, remainder;
	} cases[] = {
		{5.5f, 2.0f, 1.5f, -0.5f},   {-5.5f, 2.0f, -1.5f, 0.5f}, {6.0f, 2.0f, 0.0f, 0.0f},
		{-6.0f, 2.0f, -0.0f, -0.0f}, {1.0f, 0.0f, nan, nan},     {1.0f, -0.0f, nan, nan},
		{1.0f, denormal, nan, nan},  {inf, 1.0f, nan, nan},      {nan, 1.0f, nan, nan},
		{1.0f, nan, nan, nan},       {1.0f, inf, 1.0f, 1.0f},    {-0.0f, 3.0f, -0.0f, -0.0f},
		{1.0f, 3.0f, 1.0f, 1.0f},    {5.0f, 5.0f, 0.0f, 0.0f},   {-5.0f, 5.0f, -0.0f, -0.0f},
		{5.0f, 2.0f, 1.0f, 1.0f},    {7.0f, 2.0f, 1.0f, -1.0f},  {3.0e38f, 1.0f, 0.0f, 0.0f},
	};
	for (const auto &c : cases)
	{
		EXPECT_TRUE(SameValue(fmodF(c.x, c.y), c.fmod)) << "fmod(" << c.x << ", " << c.y << ") = " << fmodF(c.x, c.y);
		EXPECT_TRUE(SameValue(remainderF(c.x, c.y), c.remainder))
			<< "remainder(" << c.x << ", " << c.y << ") = " << remainderF(c.x, c.y);
	}
	/* A float remainder below the normal range is flushed. */
	EXPECT_TRUE(SameValue(fmodF(1.5f * std::ldexp(1.0f, -126), std::ldexp(1.0f, -126)), 0.0f));
	// The result takes the dividend's sign and ignores the divisor's.
	EXPECT_EQ(fremF(-5.5f, 2.0f), -1.5f);
	EXPECT_EQ(fremF(5.5f, -2.0f), 1.5f);
	EXPECT_EQ(fmodH(5.5f, 2.0f), 1.5f);
	// Each lane has its own divisor, and fmod_v2 overwrites lanes with the results: -7 = -2 * 3 -
	// 1.
	float lanes[2] = {5.5f, -7.0f};
	float divisors[2] = {2.0f, 3.0f};
	fmodV(lanes, divisors);
	EXPECT_EQ(lanes[0], 1.5f);
	EXPECT_EQ(lanes[1], -1.0f);
}

TEST_F(RemainderBuiltinsTest, SampledAgainstTheCLibrary)
{
	auto *fmodF = Lookup<float(float, float)>("_Z4fmodff");
	auto *remainderF = Lookup<float(float, float)>("_Z9remainderff");
	auto *fmodD = Lookup<double(double, double)>("_Z4fmoddd");
	auto *remainderD = Lookup<double(double, double)>("_Z9remainderdd");
	ASSERT_TRUE(fmodF && remainderF && fmodD && remainderD);
	std::mt19937 random(215);
	for (int i = 0; i < 3000; ++i)
	{
		// Adding 0x00800000 makes the smallest magnitude the smallest normal, and the wide spread
		// ends at the largest finite float, so no operand is zero, denormal, infinite or NaN. The
		// narrow spread keeps both operands within the lowest 24 exponents.
		const uint32_t spread = i % 3 == 0 ? 0x0C000000u : 0x7F000000u;
		const float x = BitsOf<float>(uint32_t(uint32_t(random()) % spread + 0x00800000u + (random() & 0x80000000u)));
		const float y = BitsOf<float>(uint32_t(uint32_t(random()) % spread + 0x00800000u + (random() & 0x80000000u)));
		const float fmodWant = std::fmod(x, y);
		// A nonzero result below 2^-126 is skipped, because the built-in flushes it while the C
		// library keeps it.
		if (std::fabs(fmodWant) >= std::ldexp(1.0f, -126) || fmodWant == 0.0f)
		{
			EXPECT_TRUE(SameValue(fmodF(x, y), fmodWant)) << "fmod(" << x << ", " << y << ") = " << fmodF(x, y);
		}
		const float remainderWant = std::remainder(x, y);
		if (std::fabs(remainderWant) >= std::ldexp(1.0f, -126) || remainderWant == 0.0f)
		{
			EXPECT_TRUE(SameValue(remainderF(x, y), remainderWant))
				<< "remainder(" << x << ", " << y << ") = " << remainderF(x, y);
		}
	}
	std::mt19937_64 random64(216);
	for (int i = 0; i < 1500; ++i)
	{
		/* Every third pair near the denormals, which double keeps. */
		const uint64_t spread = i % 3 == 0 ? 0x0040000000000000ull : 0x7FE0000000000000ull;
		// An offset of 1 lets the operand be denormal but never zero; the other offset starts at
		// the smallest normal.
		const double x = BitsOf<double>(random64() % spread + (i % 5 == 0 ? 1 : 0x0010000000000000ull) +
		                                (random64() & (1ull << 63)));
		const double y = BitsOf<double>(random64() % spread + (i % 7 == 0 ? 1 : 0x0010000000000000ull) +
		                                (random64() & (1ull << 63)));
		// No result is skipped here, since double remainders keep their denormals.
		EXPECT_TRUE(SameValue(fmodD(x, y), std::fmod(x, y))) << "fmod(" << x << ", " << y << ") = " << fmodD(x, y);
		EXPECT_TRUE(SameValue(remainderD(x, y), std::remainder(x, y)))
			<< "remainder(" << x << ", " << y << ") = " << remainderD(x, y);
	}
	// 1.5 * 2^-1022 leaves 2^-1023, a denormal; the matching float case above gives zero.
	EXPECT_EQ(fmodD(0x1.8p-1022, 0x1p-1022), 0x1p-1023);
	EXPECT_EQ(remainderD(5.0, 2.0), 1.0);
	EXPECT_EQ(remainderD(7.0, 2.0), -1.0);
}

} // namespace
