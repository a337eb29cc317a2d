/*
 * The error functions against the C library within the OpenCL bound of 16
 * ulp, and the edge cases of nextafter, fdim, minmag, maxmag and nan, run
 * on the host. The module defines "exp" itself (the C library's), which
 * the tail of erfc calls by name.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "builtins/tests/math_test_support.h"
#include "passes/compile_failure.h"

namespace
{

using math_test::MathHostTest;

// Runs gamma, remquo, error and comparison built-ins as native host code and measures them against
// the C library. The IR in kModule wraps each mangled built-in in a plainly named function; SetUp
// has the bodies written, binds the externals to host functions and compiles, and the tests then
// look up the wrappers. Exact results are compared through Bits, approximate ones by their
// distance in ulp from a long double reference. The error functions of double take another path:
// they only go through the writer pass, which has to record a compile failure.
uint32_t Bits(float value)
{
	uint32_t bits = 0;
	std::memcpy(&bits, &value, sizeof bits);
	return bits;
}

// The overload for double lets generic code, such as the check lambda of the remquo test, call
// Bits on either type.
uint64_t Bits(double value)
{
	uint64_t bits = 0;
	std::memcpy(&bits, &value, sizeof bits);
	return bits;
}

// std::exp is overloaded, so this plain function gives Bind one unambiguous float address.
// SpecialHostLogF does the same for log.
extern "C" float SpecialHostExpF(float x)
{
	return std::exp(x);
}
extern "C" float SpecialHostLogF(float x)
{
	return std::log(x);
}
// SetUp points the target's reciprocal intrinsic here, so written bodies that use it get an
// ordinary host division.
extern "C" float SpecialHostRecipF(float x)
{
	return 1.0f / x;
}

// The exp and log functions have bodies that forward to the host, so code calling them by these
// names uses the C library's values. Half wrappers convert from and to float, and vector wrappers
// load and store through pointers, to keep the host signatures simple. The metadata at the end
// marks the module as OpenCL C 1.2.
const char *const kModule = R"(
declare float @host_exp(float)
define float @_Z3expf(float %x) {
  %r = call float @host_exp(float %x)
  ret float %r
}
declare float @host_log(float)
define float @_Z3logf(float %x) {
  %r = call float @host_log(float %x)
  ret float %r
}
declare float @_Z6tgammaf(float)
declare float @_Z6lgammaf(float)
declare float @_Z8lgamma_rfPi(float, i32*)
declare <2 x float> @_Z6tgammaDv2_f(<2 x float>)
declare half @_Z6tgammaDh(half)
declare double @host_log_d(double)
define double @_Z3logd(double %x) {
  %r = call double @host_log_d(double %x)
  ret double %r
}
declare double @_Z6tgammad(double)
declare double @_Z8lgamma_rdPi(double, i32*)
define double @tgamma_d(double %x) {
  %r = call double @_Z6tgammad(double %x)
  ret double %r
}
define double @lgamma_r_d(double %x, i32* %s) {
  %r = call double @_Z8lgamma_rdPi(double %x, i32* %s)
  ret double %r
}
declare float @_Z6remquoffPi(float, float, i32*)
declare double @_Z6remquoddPi(double, double, i32*)
declare half @_Z6remquoDhDhPi(half, half, i32*)
declare <2 x float> @_Z6remquoDv2_fS_PDv2_i(<2 x float>, <2 x float>, <2 x i32>*)
define float @remquo_h(float %x, float %y, i32* %q) {
  %hx = fptrunc float %x to half
  %hy = fptrunc float %y to half
  %r = call half @_Z6remquoDhDhPi(half %hx, half %hy, i32* %q)
  %w = fpext half %r to float
  ret float %w
}
define void @remquo_v2(<2 x float>* %p, <2 x float>* %py, <2 x i32>* %q) {
  %x = load <2 x float>, <2 x float>* %p
  %y = load <2 x float>, <2 x float>* %py
  %r = call <2 x float> @_Z6remquoDv2_fS_PDv2_i(<2 x float> %x, <2 x float> %y, <2 x i32>* %q)
  store <2 x float> %r, <2 x float>* %p
  ret void
}
define float @tgamma_f(float %x) {
  %r = call float @_Z6tgammaf(float %x)
  ret float %r
}
define float @lgamma_f(float %x) {
  %r = call float @_Z6lgammaf(float %x)
  ret float %r
}
define float @lgamma_r_f(float %x, i32* %s) {
  %r = call float @_Z8lgamma_rfPi(float %x, i32* %s)
  ret float %r
}
define void @tgamma_v2(<2 x float>* %p) {
  %x = load <2 x float>, <2 x float>* %p
  %r = call <2 x float> @_Z6tgammaDv2_f(<2 x float> %x)
  store <2 x float> %r, <2 x float>* %p
  ret void
}
define float @tgamma_h(float %x) {
  %h = fptrunc float %x to half
  %r = call half @_Z6tgammaDh(half %h)
  %w = fpext half %r to float
  ret float %w
}
define float @remquo_f(float %x, float %y, i32* %q) {
  %r = call float @_Z6remquoffPi(float %x, float %y, i32* %q)
  ret float %r
}
define double @remquo_d(double %x, double %y, i32* %q) {
  %r = call double @_Z6remquoddPi(double %x, double %y, i32* %q)
  ret double %r
}
declare float @_Z3erff(float)
declare float @_Z4erfcf(float)
declare float @_Z9nextafterff(float, float)
declare double @_Z9nextafterdd(double, double)
declare float @_Z4fdimff(float, float)
declare float @_Z6minmagff(float, float)
declare float @_Z6maxmagff(float, float)
declare float @_Z3nanj(i32)
declare double @_Z3nanm(i64)
define float @erf_f(float %x) {
  %r = call float @_Z3erff(float %x)
  ret float %r
}
define float @erfc_f(float %x) {
  %r = call float @_Z4erfcf(float %x)
  ret float %r
}
define float @nextafter_f(float %x, float %y) {
  %r = call float @_Z9nextafterff(float %x, float %y)
  ret float %r
}
define double @nextafter_d(double %x, double %y) {
  %r = call double @_Z9nextafterdd(double %x, double %y)
  ret double %r
}
define float @fdim_f(float %x, float %y) {
  %r = call float @_Z4fdimff(float %x, float %y)
  ret float %r
}
define float @minmag_f(float %x, float %y) {
  %r = call float @_Z6minmagff(float %x, float %y)
  ret float %r
}
define float @maxmag_f(float %x, float %y) {
  %r = call float @_Z6maxmagff(float %x, float %y)
  ret float %r
}
define float @nan_f(i32 %code) {
  %r = call float @_Z3nanj(i32 %code)
  ret float %r
}
define double @nan_d(i64 %code) {
  %r = call double @_Z3nanm(i64 %code)
  ret double %r
}
!opencl.ocl.version = !{!0}
!0 = !{i32 1, i32 2}
)";

class SpecialBuiltinsTest : public MathHostTest
{
  protected:
	// Rename has to follow the built-in pass, because the reciprocal intrinsic is not in the
	// parsed text and can only come from written bodies. It also has to precede the binding of
	// host_recip_f, and all symbols are bound before Compile.
	void SetUp() override
	{
		ParseAndWriteBuiltins(kModule);
		Rename("@llvm.qlu.recip.f32", "@host_recip_f");
		BindHostMath();
		Bind("host_exp", &SpecialHostExpF);
		Bind("host_log", &SpecialHostLogF);
		// The casts pick the double version where the C++ headers overload the name.
		Bind("host_log_d", static_cast<double (*)(double)>(&::log));
		Bind("floor", static_cast<double (*)(double)>(&::floor));
		Bind("fmin", static_cast<double (*)(double, double)>(&::fmin));
		Bind("fma", static_cast<double (*)(double, double, double)>(&::fma));
		Bind("fminf", &::fminf);
		Bind("fmaxf", &::fmaxf);
		Bind("host_recip_f", &SpecialHostRecipF);
		ASSERT_TRUE(Compile());
	}
};

TEST_F(SpecialBuiltinsTest, ErrorFunctionsWithinSixteenUlp)
{
	auto *erf = Lookup<float(float)>("erf_f");
	auto *erfc = Lookup<float(float)>("erfc_f");
	ASSERT_TRUE(erf && erfc);
	std::mt19937 random(122);
	// The range reaches past both ends of interest: erf(-6) rounds to -1 in float, and erfc(12) is
	// far below the float range.
	std::uniform_real_distribution<float> wide(-6.0f, 12.0f);
	std::vector<float> values = {0.0f,    -0.0f, 0.5f,  -3.0f,        4.0f, 0.4f,  1.0f,  1.75f,  2.5f,
	                             3.9375f, -1.0f, -2.0f, 0.476936281f, 1.5f, 2.75f, 10.0f, 1e-20f, -1e-20f};
	for (int i = 0; i < 3000; ++i)
	{
		values.push_back(wide(random));
	}
	uint64_t worstErf = 0;
	uint64_t worstErfc = 0;
	for (float x : values)
	{
		// The reference is evaluated in long double and then rounded to float, so its own error
		// hardly counts towards the 16 ulp.
		const float wantErf = math_test::Rounded(std::erf(static_cast<long double>(x)));
		const uint64_t erfDistance = math_test::UlpDistance(erf(x), wantErf);
		worstErf = std::max(worstErf, erfDistance);
		EXPECT_LE(erfDistance, 16u) << "erf(" << x << ") = " << erf(x) << ", want " << wantErf;
		const float wantErfc = math_test::Rounded(std::erfc(static_cast<long double>(x)));
		// From about x = 9.2 on, erfc falls below the smallest normal float, where an ulp bound
		// would not hold for flushed results. Such values are skipped here; erfc(11) is checked
		// below.
		if (std::fabs(wantErfc) >= std::ldexp(1.0f, -126))
		{
			const uint64_t erfcDistance = math_test::UlpDistance(erfc(x), wantErfc);
			worstErfc = std::max(worstErfc, erfcDistance);
			EXPECT_LE(erfcDistance, 16u) << "erfc(" << x << ") = " << erfc(x) << ", want " << wantErfc;
		}
	}
	std::printf("erf worst %llu ulp, erfc worst %llu ulp\n", static_cast<unsigned long long>(worstErf),
	            static_cast<unsigned long long>(worstErfc));
	EXPECT_EQ(erf(-INFINITY), -1.0f);
	EXPECT_TRUE(std::isnan(erf(NAN)));
	// erfc(-5) differs from 2 by about 1.5e-12, much less than half a float step, so the result
	// must be exactly 2. The bit comparisons after it ask for a positive zero.
	EXPECT_EQ(erfc(-5.0f), 2.0f);
	EXPECT_EQ(Bits(erfc(INFINITY)), 0u);
	EXPECT_EQ(Bits(erfc(11.0f)), 0u);
	EXPECT_TRUE(std::isnan(erfc(NAN)));
}

TEST_F(SpecialBuiltinsTest, ComparisonAndConstruction)
{
	auto *nextafter = Lookup<float(float, float)>("nextafter_f");
	auto *nextafterD = Lookup<double(double, double)>("nextafter_d");
	auto *fdim = Lookup<float(float, float)>("fdim_f");
	auto *minmag = Lookup<float(float, float)>("minmag_f");
	auto *maxmag = Lookup<float(float, float)>("maxmag_f");
	auto *nanF = Lookup<float(uint32_t)>("nan_f");
	auto *nanD = Lookup<double(uint64_t)>("nan_d");
	ASSERT_TRUE(nextafter && nextafterD && fdim && minmag && maxmag && nanF && nanD);
	// The float path has no denormals, so the step from zero lands on the smallest normal. The
	// double path below keeps them and steps to the smallest denormal, bits 0x8000000000000001.
	EXPECT_EQ(nextafter(0.0f, -1.0f), -std::ldexp(1.0f, -126));
	EXPECT_EQ(nextafter(1.0f, 2.0f), 1.0000001f);
	// Below 1 the float spacing is 2^-24, half of the 2^-23 above it, hence 0.99999994 here and
	// 1.0000001 before.
	EXPECT_EQ(nextafter(-1.0f, 0.0f), -0.99999994f);
	EXPECT_EQ(nextafter(2.0f, 2.0f), 2.0f);
	EXPECT_TRUE(std::isnan(nextafter(NAN, 1.0f)));
	EXPECT_EQ(Bits(nextafterD(0.0, -1.0)), 0x8000000000000001ull);
	EXPECT_EQ(nextafterD(1.0, 2.0), std::nextafter(1.0, 2.0));
	EXPECT_EQ(fdim(3.0f, 5.0f), 0.0f);
	EXPECT_EQ(fdim(5.0f, 3.0f), 2.0f);
	EXPECT_TRUE(std::isnan(fdim(NAN, 1.0f)));
	// The operand with the smaller magnitude wins. Equal magnitudes fall back to the ordinary
	// minimum, so -1 and 1 give -1, and a single NaN yields the other operand.
	EXPECT_EQ(minmag(-2.0f, 1.0f), 1.0f);
	EXPECT_EQ(minmag(-1.0f, 1.0f), -1.0f);
	EXPECT_EQ(minmag(NAN, 3.0f), 3.0f);
	EXPECT_TRUE(std::isnan(minmag(NAN, NAN)));
	EXPECT_EQ(maxmag(NAN, -3.0f), -3.0f);
	EXPECT_EQ(maxmag(-2.0f, 1.0f), -2.0f);
	EXPECT_EQ(maxmag(-1.0f, 1.0f), 1.0f);
	// The code lands in the low mantissa bits of a quiet NaN: 0x7FC00000 with 5 gives 0x7FC00005.
	// Only the bits can show this, as a NaN never equals itself.
	EXPECT_EQ(Bits(nanF(5)), 0x7FC00005u);
	EXPECT_EQ(Bits(nanF(0)), 0x7FC00000u);
	EXPECT_EQ(Bits(nanD(7)), 0x7FF8000000000007ull);
}

/* The distance from a long double reference in units of the last place
 * of T at the reference; NaN against NaN is 0. */
template <typename T>
long double UlpError(T got, long double want)
{
	const T rounded = static_cast<T>(want);
	// A NaN on one side only returns a huge error, which fails the bound and also shows up as the
	// worst case.
	if (std::isnan(got) || std::isnan(rounded))
	{
		return std::isnan(got) && std::isnan(rounded) ? 0.0L : 1e30L;
	}
	// Hitting the rounded reference counts as no error, even though the exact value lies between
	// two floats. This also settles equal infinities, whose difference would be NaN.
	if (got == rounded)
	{
		return 0.0L;
	}
	const T magnitude = std::fabs(rounded);
	// The unit is the gap above the rounded magnitude, and the distance is taken to the unrounded
	// value, so errors can be fractional. With want = 1 and got = 1 + 2^-22 as floats, the gap is
	// 2^-23 and the error 2.
	return std::fabs(static_cast<long double>(got) - want) /
	       static_cast<long double>(std::nextafter(magnitude, T(INFINITY)) - magnitude);
}

/* tgamma within 16 ulp where its value is normal; lgamma_r's sign as the
 * C library gives it, its value within 16 ulp where |lgamma| >= 0.5 and
 * within the absolute bound near its zeros; prints the worst cases. */
template <typename T>
void MeasureGamma(const char *format, T (*tgamma)(T), T (*lgammaR)(T, int32_t *), const std::vector<T> &values,
                  long double nearZeroBound)
{
	const long double smallestNormal = std::numeric_limits<T>::min();
	long double worstTgamma = 0, worstLgamma = 0;
	T worstTgammaAt = 0, worstLgammaAt = 0;
	for (T x : values)
	{
		// Zero and the negative integers are poles and are left to the tables of special values.
		// Large negative samples drop out here too, since every float from 2^23 on is an integer.
		if (x <= 0 && x == std::floor(x))
		{
			continue;
		}
		const long double gamma = std::tgamma(static_cast<long double>(x));
		// The test is made on the long double value, which still holds results too small for T. A
		// gamma too large for T passes, and then only infinity matches.
		if (std::fabs(gamma) >= smallestNormal)
		{
			const long double error = UlpError(tgamma(x), gamma);
			if (error > worstTgamma)
			{
				worstTgamma = error;
				worstTgammaAt = x;
			}
			EXPECT_LE(error, 16.0L) << "tgamma(" << x << ") = " << tgamma(x) << ", want " << double(gamma);
		}
		int hostSign = 0;
		// The reentrant form hands back the sign of gamma through the pointer, e.g. -1 for x =
		// -0.5, where gamma is about -3.54.
		const long double logGamma = lgammal_r(static_cast<long double>(x), &hostSign);
		int32_t sign = 0;
		const T got = lgammaR(x, &sign);
		EXPECT_EQ(sign, hostSign) << "lgamma_r(" << x << ")";
		// Near a zero of lgamma, as at 1 and 2, the ulp of the result shrinks towards nothing, so
		// a tiny absolute error would be a huge relative one. Below 0.5 the absolute bound is used
		// instead.
		if (std::fabs(logGamma) >= 0.5L)
		{
			const long double error = UlpError(got, logGamma);
			if (error > worstLgamma)
			{
				worstLgamma = error;
				worstLgammaAt = x;
			}
			EXPECT_LE(error, 16.0L) << "lgamma(" << x << ") = " << got << ", want " << double(logGamma);
		}
		else
		{
			EXPECT_LE(std::fabs(got - logGamma), nearZeroBound)
				<< "lgamma(" << x << ") = " << got << ", want " << double(logGamma);
		}
	}
	// The inputs are printed in hexadecimal floating point, so a worst case can be entered again
	// exactly.
	std::printf("%s tgamma worst %.2Lf ulp at %a, lgamma worst %.2Lf ulp at %a\n", format, worstTgamma,
	            double(worstTgammaAt), worstLgamma, double(worstLgammaAt));
}

/* nextafter, fdim, minmag and maxmag bit for bit against the C library
 * on seeded bit patterns; float steps that would meet a denormal are left
 * to the table above (the float path steps over them). */
TEST_F(SpecialBuiltinsTest, ComparisonsOverSamples)
{
	auto *nextafter = Lookup<float(float, float)>("nextafter_f");
	auto *nextafterD = Lookup<double(double, double)>("nextafter_d");
	auto *fdim = Lookup<float(float, float)>("fdim_f");
	auto *minmag = Lookup<float(float, float)>("minmag_f");
	auto *maxmag = Lookup<float(float, float)>("maxmag_f");
	ASSERT_TRUE(nextafter && nextafterD && fdim && minmag && maxmag);
	auto same = [](float got, float want) { return (std::isnan(got) && std::isnan(want)) || Bits(got) == Bits(want); };
	// Reference for minmag and maxmag, which the C library lacks. A single NaN gives the other
	// operand, equal magnitudes go to fmin or fmax, and otherwise the flag turns the comparison
	// round: for (-2, 1, true), 2 < 1 is false, which differs from true, so y = 1 is chosen.
	auto magnitude = [](float x, float y, bool smaller)
	{
		if (std::isnan(x) || std::isnan(y))
		{
			return std::isnan(x) ? y : x;
		}
		if (std::fabs(x) == std::fabs(y))
		{
			return smaller ? std::fmin(x, y) : std::fmax(x, y);
		}
		return (std::fabs(x) < std::fabs(y)) == smaller ? x : y;
	};
	std::mt19937 random(1221);
	const float smallestNormal = std::ldexp(1.0f, -126);
	for (int i = 0; i < 3000; ++i)
	{
		/* Every fourth pair shares its high bits: near neighbours. */
		const uint32_t a = uint32_t(random());
		// Replacing the low eight bits leaves a and b at most 255 steps apart and with the same
		// sign, which independent patterns would hardly ever give.
		const uint32_t b = i % 4 == 0 ? (a & 0xFFFFFF00u) | (uint32_t(random()) & 0xFFu) : uint32_t(random());
		const float x = BitsOf<float>(a);
		const float y = BitsOf<float>(b);
		// Raw patterns include zeros and denormals, and neither is used as a starting point here.
		// The check on the result also drops steps from the smallest normal towards zero.
		if (std::fabs(x) >= smallestNormal || std::isinf(x) || std::isnan(x))
		{
			const float want = std::nextafter(x, y);
			if (std::fabs(want) >= smallestNormal || std::isnan(want) || std::isinf(want))
			{
				EXPECT_TRUE(same(nextafter(x, y), want)) << "nextafter(" << x << ", " << y << ")";
			}
		}
		// Only a nonzero difference below the normal range is skipped. The condition is negated as
		// a whole so that NaN operands, for which the comparison is false, are still tested.
		if (!(std::fabs(x - y) < smallestNormal && x != y))
		{
			EXPECT_TRUE(same(fdim(x, y), std::fdim(x, y))) << "fdim(" << x << ", " << y << ")";
		}
		EXPECT_TRUE(same(minmag(x, y), magnitude(x, y, true))) << "minmag(" << x << ", " << y << ")";
		EXPECT_TRUE(same(maxmag(x, y), magnitude(x, y, false))) << "maxmag(" << x << ", " << y << ")";
	}
	std::mt19937_64 random64(1222);
	for (int i = 0; i < 1000; ++i)
	{
		// Shifting by 12 clears the sign and exponent and leaves 52 mantissa bits, so every third
		// x is a positive denormal or zero. Double results need no exclusions.
		const double x = BitsOf<double>(uint64_t(random64()) >> (i % 3 == 0 ? 12 : 0));
		const double y = BitsOf<double>(uint64_t(random64()));
		const double got = nextafterD(x, y);
		const double want = std::nextafter(x, y);
		EXPECT_TRUE((std::isnan(got) && std::isnan(want)) || Bits(got) == Bits(want))
			<< "nextafter(" << x << ", " << y << ")";
	}
}

/* Gamma within 16 ulp of long double over the float range; lgamma
 * within 16 ulp where |lgamma| >= 0.5 and within 2^-20 near its zeros;
 * the special values as C99 and OpenCL give them. */
TEST_F(SpecialBuiltinsTest, GammaFunctions)
{
	auto *tgamma = Lookup<float(float)>("tgamma_f");
	auto *lgamma = Lookup<float(float)>("lgamma_f");
	auto *lgammaR = Lookup<float(float, int32_t *)>("lgamma_r_f");
	auto *tgammaV = Lookup<void(float *)>("tgamma_v2");
	auto *tgammaH = Lookup<float(float)>("tgamma_h");
	ASSERT_TRUE(tgamma && lgamma && lgammaR && tgammaV && tgammaH);
	struct
	{
		// Gamma keeps the sign of a zero argument, while at the negative integers tgamma is NaN
		// and lgamma is infinite with sign 1. At 36, tgamma overflows (35! is about 1e40) but
		// lgamma is only 92.1; at 1e38 lgamma overflows as well.
		float x;
		float tgamma, lgamma;
		int32_t sign;
	} specials[] = {
		{0.0f, INFINITY, INFINITY, 1},
		{-0.0f, -INFINITY, INFINITY, -1},
		{INFINITY, INFINITY, INFINITY, 1},
		{-INFINITY, NAN, INFINITY, 1},
		{-1.0f, NAN, INFINITY, 1},
		{-2.0f, NAN, INFINITY, 1},
		{-1e10f, NAN, INFINITY, 1},
		{1.0f, 1.0f, 0.0f, 1},
		{2.0f, 1.0f, 0.0f, 1},
		{3.0f, 2.0f, std::log(2.0f), 1},
		{36.0f, INFINITY, 92.1361756f, 1},
		{1e38f, INFINITY, INFINITY, 1},
		{NAN, NAN, NAN, 0},
	};
	for (const auto &c : specials)
	{
		// No case expects 7, so a sign that was never written is noticed.
		int32_t sign = 7;
		EXPECT_EQ(math_test::UlpDistance(tgamma(c.x), c.tgamma), 0u) << "tgamma(" << c.x << ") = " << tgamma(c.x);
		const float l = lgammaR(c.x, &sign);
		EXPECT_LE(math_test::UlpDistance(l, c.lgamma), 4u) << "lgamma_r(" << c.x << ") = " << l;
		EXPECT_EQ(sign, c.sign) << "lgamma_r(" << c.x << ")";
		// lgamma has to agree exactly with lgamma_r, whatever the error of both.
		EXPECT_EQ(math_test::UlpDistance(lgamma(c.x), l), 0u) << c.x;
	}
	// The loop above allows 4 ulp; at 1 and 2 the result must be exactly positive zero.
	EXPECT_EQ(Bits(lgamma(1.0f)), 0u);
	EXPECT_EQ(Bits(lgamma(2.0f)), 0u);

	std::mt19937 random(122);
	// Many of these sit just beside a special point: on both sides of 8, -34, 1 and 2, at
	// 35.0400963, where tgamma is about to leave the float range, and at -2.4570749 and
	// -2.7476826, close to zeros of lgamma.
	std::vector<float> values = {0.5f,        1.5f,        2.5f,      7.99999952f,  8.0f,         8.0000009f,
	                             35.0400963f, -0.5f,       -1.5f,     -33.9999962f, -34.0000038f, -34.5f,
	                             1e-30f,      -1e-30f,     0.999999f, 1.000001f,    1.99999988f,  2.00000024f,
	                             -2.4570749f, -2.7476826f, 1e20f,     4e36f};
	std::uniform_real_distribution<float> wide(-45.0f, 40.0f);
	std::uniform_real_distribution<float> exponent(-20.0f, 120.0f);
	for (int i = 0; i < 3000; ++i)
	{
		values.push_back(wide(random));
		// Magnitudes from 1.37 * 2^-20 to 1.37 * 2^119 with alternating sign, which the uniform
		// range would almost never reach.
		values.push_back(std::ldexp(1.0f, int(exponent(random)) / 1) * (i % 2 ? 1.0f : -1.0f) * 1.37f);
	}
	MeasureGamma("float", tgamma, lgammaR, values, std::ldexp(1.0L, -20));

	// One positive and one negative argument share a vector, so each lane has to get its own
	// result.
	float lanes[2] = {4.5f, -0.5f};
	tgammaV(lanes);
	EXPECT_LE(math_test::UlpDistance(lanes[0], std::tgamma(4.5f)), 2u);
	EXPECT_LE(math_test::UlpDistance(lanes[1], std::tgamma(-0.5f)), 2u);
	// 4! = 24 is exact in half, so no tolerance is needed.
	EXPECT_EQ(tgammaH(5.0f), 24.0f);
}

/* Double gamma functions against long double, with the worst error. */
TEST_F(SpecialBuiltinsTest, GammaFunctionsOfDoubles)
{
	auto *tgamma = Lookup<double(double)>("tgamma_d");
	auto *lgammaR = Lookup<double(double, int32_t *)>("lgamma_r_d");
	ASSERT_TRUE(tgamma && lgammaR);
	int32_t sign = 0;
	EXPECT_EQ(tgamma(-0.0), -INFINITY);
	EXPECT_TRUE(std::isnan(tgamma(-3.0)));
	// Gamma exceeds the double range from about 171.62 on.
	EXPECT_EQ(tgamma(171.7), INFINITY);
	// Near zero gamma is about 1 / x, here 2^1060, which overflows. At 2^-1023 below, the result
	// 2^1023 is still finite, so a flushed argument would show up as infinity.
	EXPECT_EQ(tgamma(0x1p-1060), INFINITY);
	EXPECT_EQ(tgamma(0x1p-1023), 1.0 / 0x1p-1023) << "double denormals are kept";
	EXPECT_EQ(lgammaR(1.0, &sign), 0.0);
	EXPECT_EQ(lgammaR(-2.0, &sign), INFINITY);
	std::mt19937_64 random(125);
	std::uniform_real_distribution<double> wide(-190.0, 175.0);
	std::uniform_real_distribution<double> exponent(-30.0, 1000.0);
	// 15.999999999999998 is the double just below 16, and 171.6 is just short of overflow. At
	// -183.5 gamma is below the normal range, so only lgamma and the sign are checked there.
	std::vector<double> values = {0.5, 1.5, 2.5, 15.999999999999998, 16.0, 171.6, -169.9, -170.1, -183.5, 1e-300};
	for (int i = 0; i < 1500; ++i)
	{
		values.push_back(wide(random));
		values.push_back(std::ldexp(1.3, int(exponent(random))) * (i % 2 ? 1.0 : -1.0));
	}
	// The bound near the zeros of lgamma is 2^-48, against 2^-20 for float.
	MeasureGamma("double", tgamma, lgammaR, values, 0x1p-48L);
}

/* remquo bit for bit against the C library on normal operands and
 * results (a remainder below the normal range comes out as a zero): the
 * remainder, and the quotient's sign and low bits. */
TEST_F(SpecialBuiltinsTest, RemquoAgainstTheCLibrary)
{
	auto *remquoF = Lookup<float(float, float, int32_t *)>("remquo_f");
	auto *remquoD = Lookup<double(double, double, int32_t *)>("remquo_d");
	ASSERT_TRUE(remquoF && remquoD);
	struct
	{
		// The quotient is rounded to nearest, ties to even: 5 / 3 gives 2 and leaves -1, and -7 /
		// 2 = -3.5 gives -4 and leaves 1. Of 129 only the low seven bits remain, 129 - 128 = 1. A
		// NaN result comes with quotient 0.
		float x, y, r;
		int32_t quo;
	} cases[] = {
		{5.0f, 3.0f, -1.0f, 2},   {-7.0f, 2.0f, 1.0f, -4},  {1.0f, 0.0f, NAN, 0}, {0.0f, 2.0f, 0.0f, 0},
		{3.0f, 3.0f, 0.0f, 1},    {INFINITY, 1.0f, NAN, 0}, {1.0f, NAN, NAN, 0},  {5.0f, INFINITY, 5.0f, 0},
		{-3.0f, -3.0f, -0.0f, 1}, {129.0f, 1.0f, 0.0f, 1}, /* only seven quotient bits */
	};
	for (const auto &c : cases)
	{
		// 99 is not an expected quotient, so a missing write fails the comparison.
		int32_t quo = 99;
		const float r = remquoF(c.x, c.y, &quo);
		EXPECT_EQ(math_test::UlpDistance(r, c.r), 0u) << "remquo(" << c.x << ", " << c.y << ") = " << r;
		// The sign is checked separately so that -3 / -3 has to leave -0.0; for NaN it carries no
		// meaning.
		EXPECT_TRUE(std::isnan(c.r) || std::signbit(r) == std::signbit(c.r)) << c.x << ", " << c.y;
		EXPECT_EQ(quo, c.quo) << "remquo(" << c.x << ", " << c.y << ")";
	}
	// C promises only the low three bits of the quotient, so just those are compared. The sign is
	// compared only when they are not all zero: for a quotient of -8 a library keeping three bits
	// returns 0, which has no sign, while seven bits give -8.
	auto check = [](auto x, auto y, auto got, int32_t quo, auto want, int hostQuo)
	{
		EXPECT_EQ(Bits(got), Bits(want)) << "remquo(" << x << ", " << y << ") = " << got;
		EXPECT_EQ(std::abs(quo) & 7, std::abs(hostQuo) & 7) << "remquo(" << x << ", " << y << ")";
		if ((std::abs(hostQuo) & 7) != 0)
		{
			EXPECT_EQ(quo < 0, hostQuo < 0) << "remquo(" << x << ", " << y << ")";
		}
	};
	std::mt19937 random(123);
	const float smallestNormal = std::ldexp(1.0f, -126);
	for (int i = 0; i < 3000; ++i)
	{
		// The narrow spread covers 30 exponents and the wide one all normal floats, so both small
		// and huge quotients occur. As operands are finite and nonzero, no NaN reaches the bit
		// comparison in check.
		const uint32_t spread = i % 3 == 0 ? 0x0F000000u : 0x7F000000u;
		const float x =
			BitsOf<float>(uint32_t(uint32_t(random()) % spread + 0x00800000u + uint32_t(random() & 0x80000000u)));
		const float y =
			BitsOf<float>(uint32_t(uint32_t(random()) % spread + 0x00800000u + uint32_t(random() & 0x80000000u)));
		int hostQuo = 0;
		const float want = std::remquo(x, y, &hostQuo);
		// A remainder in the denormal range is kept by the C library but not by the built-in, so
		// the pair is left out.
		if (std::fabs(want) < smallestNormal && want != 0.0f)
		{
			continue;
		}
		int32_t quo = 0;
		const float got = remquoF(x, y, &quo);
		check(x, y, got, quo, want, hostQuo);
	}
	std::mt19937_64 random64(124);
	for (int i = 0; i < 500; ++i)
	{
		// Every second pair stays within the lowest 16 exponents; the others span all normal
		// doubles.
		const uint64_t spread = i % 2 ? 0x0100000000000000ull : 0x7FE0000000000000ull;
		const double x = BitsOf<double>(random64() % spread + 0x0010000000000000ull + (random64() & (1ull << 63)));
		const double y = BitsOf<double>(random64() % spread + 0x0010000000000000ull + (random64() & (1ull << 63)));
		int hostQuo = 0;
		const double want = std::remquo(x, y, &hostQuo);
		// Unlike fmod of doubles, remquo is not compared on denormal results in double either.
		if (std::fabs(want) < 0x1p-1022 && want != 0.0)
		{
			continue;
		}
		int32_t quo = 0;
		const double got = remquoD(x, y, &quo);
		check(x, y, got, quo, want, hostQuo);
	}
	auto *remquoH = Lookup<float(float, float, int32_t *)>("remquo_h");
	auto *remquoV = Lookup<void(float *, float *, int32_t *)>("remquo_v2");
	ASSERT_TRUE(remquoH && remquoV);
	int32_t quo = 0;
	EXPECT_EQ(remquoH(-7.0f, 2.0f, &quo), 1.0f);
	EXPECT_EQ(quo, -4);
	// The vector form writes one quotient per lane through the pointer, and the remainders replace
	// the dividends in lanes.
	float lanes[2] = {5.0f, -7.0f};
	float divisors[2] = {3.0f, 2.0f};
	int32_t quos[2] = {0, 0};
	remquoV(lanes, divisors, quos);
	EXPECT_EQ(lanes[0], -1.0f);
	EXPECT_EQ(lanes[1], 1.0f);
	EXPECT_EQ(quos[0], 2);
	EXPECT_EQ(quos[1], -4);
	EXPECT_EQ(remquoD(5.0, 3.0, &quo), -1.0);
	EXPECT_EQ(quo, 2);
	// With the denormal kept, the remainder would be 2^-1030 itself.
	EXPECT_EQ(remquoD(0x1p-1030, 0x1p-1022, &quo), 0.0) << "a denormal dividend is a zero";
}

/* Double error functions have no algorithm of double accuracy: the compile
 * fails, naming the built-in. */
using SpecialBuiltinsDoubleTest = HostTest;

TEST_F(SpecialBuiltinsDoubleTest, ErrorFunctionsOfDoublesFailTheCompile)
{
	for (const char *name : {"erf", "erfc"})
	{
		// Without this, a failure recorded for erf could satisfy the checks for erfc.
		ClearCompileFailures();
		// Gives _Z3erfd and _Z4erfcd, where the number is the length of the name.
		const std::string mangled = "_Z" + std::to_string(std::strlen(name)) + name + "d";
		Parse(("declare double @" + mangled + "(double)\n" + "define double @k(double %x) {\n" +
		       "  %r = call double @" + mangled + "(double %x)\n" + "  ret double %r\n}\n" +
		       "!opencl.ocl.version = !{!0}\n!0 = !{i32 1, i32 2}\n")
		          .c_str());
		ASSERT_TRUE(module);
		TargetAnalysisManagers analyses;
		BuiltinsWriterPass(BuiltinsWriterOptions(), nullptr).run(*module, analyses.modules);
		// The failures have to be flushed to the module before GetCompileFailures can read them
		// from it.
		EXPECT_TRUE(FlushCompileFailures(*module)) << name;
		const std::vector<std::string> failures = GetCompileFailures(*module);
		ASSERT_FALSE(failures.empty()) << name;
		EXPECT_NE(failures.front().find(std::string(name) + " of double"), std::string::npos) << failures.front();
		// Even after a failed compile the module has to pass the validity check.
		ExpectValid();
	}
}

} // namespace
