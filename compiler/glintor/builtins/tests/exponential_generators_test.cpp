/*
 * The exponential and logarithm routines' bodies and the generators on
 * them, run on the host against long double: exp, exp10, expm1 and cbrt
 * over their thresholds and a seeded sample, the shared exponential at
 * its table boundaries, the double-float base-2 logarithm to its extra
 * precision, and the power routine over its branches with both values of
 * the option byte. The worst distance and its input are recorded per
 * function.
 */
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "builtins/tests/math_test_support.h"

namespace
{

using math_test::Rounded;
using math_test::UlpDistance;

const char *const kModule = R"(
declare float @_Z3expf(float)
declare float @_Z5exp10f(float)
declare float @_Z12native_exp10f(float)
declare float @_Z5expm1f(float)
declare float @_Z4cbrtf(float)
declare double @_Z4cbrtd(double)
declare half @_Z3expDh(half)
declare half @_Z4cbrtDh(half)
declare <2 x float> @_Z5exp10Dv2_f(<2 x float>)
declare float @"_Z19::ZUL::Exp_common_efi"(float, i32)
declare float @"_Z20::ZUL::Exp_common_10fi"(float, i32)
declare <2 x float> @"_Z16::ZUL::LogLong_2ff"(float, float)
declare <2 x float> @"_Z16::ZUL::LogLong_eff"(float, float)
declare float @"_Z16::ZUL::PowCommonff"(float, float)
define float @exp(float %x) {
  %r = call float @_Z3expf(float %x)
  ret float %r
}
define float @exp10(float %x) {
  %r = call float @_Z5exp10f(float %x)
  ret float %r
}
define float @native_exp10(float %x) {
  %r = call float @_Z12native_exp10f(float %x)
  ret float %r
}
define float @expm1(float %x) {
  %r = call float @_Z5expm1f(float %x)
  ret float %r
}
define float @cbrt(float %x) {
  %r = call float @_Z4cbrtf(float %x)
  ret float %r
}
define double @cbrt_d(double %x) {
  %r = call double @_Z4cbrtd(double %x)
  ret double %r
}
define float @exp_h(float %x) {
  %h = fptrunc float %x to half
  %r = call half @_Z3expDh(half %h)
  %w = fpext half %r to float
  ret float %w
}
define float @cbrt_h(float %x) {
  %h = fptrunc float %x to half
  %r = call half @_Z4cbrtDh(half %h)
  %w = fpext half %r to float
  ret float %w
}
define void @exp10_v(float %a, float %b, float* %out) {
  %v0 = insertelement <2 x float> undef, float %a, i32 0
  %v = insertelement <2 x float> %v0, float %b, i32 1
  %r = call <2 x float> @_Z5exp10Dv2_f(<2 x float> %v)
  %p = bitcast float* %out to <2 x float>*
  store <2 x float> %r, <2 x float>* %p, align 4
  ret void
}
define float @exp_common_e(float %x, i32 %y) {
  %r = call float @"_Z19::ZUL::Exp_common_efi"(float %x, i32 %y)
  ret float %r
}
define float @exp_common_10(float %x, i32 %y) {
  %r = call float @"_Z20::ZUL::Exp_common_10fi"(float %x, i32 %y)
  ret float %r
}
define void @log_long_2(float %x, float %lo, float* %out) {
  %r = call <2 x float> @"_Z16::ZUL::LogLong_2ff"(float %x, float %lo)
  %p = bitcast float* %out to <2 x float>*
  store <2 x float> %r, <2 x float>* %p, align 4
  ret void
}
define void @log_long_e(float %x, float %lo, float* %out) {
  %r = call <2 x float> @"_Z16::ZUL::LogLong_eff"(float %x, float %lo)
  %p = bitcast float* %out to <2 x float>*
  store <2 x float> %r, <2 x float>* %p, align 4
  ret void
}
define float @pow_common(float %x, float %y) {
  %r = call float @"_Z16::ZUL::PowCommonff"(float %x, float %y)
  ret float %r
}
!opencl.ocl.version = !{!0}
!0 = !{i32 1, i32 2}
)";

using math_test::HostRecip;
using Unary = float(float);

/* The interval's sample, 4000 of each kind. */
std::vector<float> Sample(float low, float high, unsigned seed, size_t count = 4000)
{
	return math_test::SampleInterval(low, high, seed, count);
}

std::vector<float> AnyFloats(unsigned seed)
{
	return math_test::SampleBits(seed, 4000);
}

class ExponentialGeneratorsTest : public math_test::MathHostTest
{
  protected:
	void Build(bool highAccuracy = false, uint32_t fastMathFlags = 0)
	{
		BuiltinsWriterOptions options;
		options.highAccuracy = highAccuracy;
		options.fastMathFlags = fastMathFlags;
		ParseAndWriteBuiltins(kModule, options);
		Rename("@llvm.qlu.recip.f32", "@host_recip_f");
		Bind("host_recip_f", &HostRecip);
		BindHostMath();
		Bind("fma", static_cast<double (*)(double, double, double)>(&::fma));
		ASSERT_TRUE(Compile());
	}
};

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

long double Exp10(long double x)
{
	return std::pow(10.0L, x);
}

TEST_F(ExponentialGeneratorsTest, ExponentialsAtTheirThresholdsAndOverASample)
{
	Build();
	auto *exp = Lookup<Unary>("exp");
	auto *exp10 = Lookup<Unary>("exp10");
	auto *nativeExp10 = Lookup<Unary>("native_exp10");
	auto *expm1 = Lookup<Unary>("expm1");
	ASSERT_TRUE(exp && exp10 && nativeExp10 && expm1);

	/* Exact where OpenCL fixes the result. */
	for (float zero : {0.0f, -0.0f})
	{
		EXPECT_EQ(exp(zero), 1.0f);
		EXPECT_EQ(exp10(zero), 1.0f);
		EXPECT_EQ(BitsOf<uint32_t>(expm1(zero)), BitsOf<uint32_t>(zero));
	}
	EXPECT_EQ(exp(kInf), kInf);
	EXPECT_EQ(exp(-kInf), 0.0f);
	EXPECT_TRUE(std::isnan(exp(kNaN)));
	EXPECT_EQ(exp10(kInf), kInf);
	EXPECT_EQ(exp10(-kInf), 0.0f);
	EXPECT_TRUE(std::isnan(exp10(kNaN)));
	EXPECT_EQ(expm1(kInf), kInf);
	EXPECT_EQ(expm1(-kInf), -1.0f);
	EXPECT_TRUE(std::isnan(expm1(kNaN)));

	/* The overflow limits: from the limit on +infinity, below it finite. */
	EXPECT_EQ(exp(BitsOf<float>(0x42B17218u)), kInf);
	EXPECT_LE(UlpDistance(exp(BitsOf<float>(0x42B17217u)), Rounded(std::exp((long double)BitsOf<float>(0x42B17217u)))),
	          3u);
	EXPECT_EQ(exp10(BitsOf<float>(0x421A209Bu)), kInf);
	EXPECT_TRUE(std::isfinite(exp10(BitsOf<float>(0x421A209Au))));
	EXPECT_EQ(expm1(BitsOf<float>(0x42B17218u)), kInf);
	/* Results below the normal range flush to +0. */
	EXPECT_EQ(BitsOf<uint32_t>(exp(-103.28f)), 0u);
	EXPECT_EQ(BitsOf<uint32_t>(exp(-90.0f)), 0u);
	EXPECT_EQ(BitsOf<uint32_t>(exp10(-44.86f)), 0u);
	EXPECT_GE(exp(BitsOf<float>(0xC2AEAC4Fu)), FLT_MIN);
	EXPECT_EQ(expm1(BitsOf<float>(0xC173FCE1u)), -1.0f);

	/* The polynomial of expm1 and the routine on either side of 1.62. */
	const float switchPoint = BitsOf<float>(0x3FCF5C29u);
	for (float x : {switchPoint, std::nextafter(switchPoint, 0.0f), -switchPoint, -std::nextafter(switchPoint, 0.0f),
	                1e-10f, -1e-10f, 1e-4f, -15.24f, 2.0f})
	{
		EXPECT_LE(UlpDistance(expm1(x), Rounded(std::expm1((long double)x))), 3u) << "expm1(" << x << ")";
	}

	auto e = [](long double x) { return std::exp(x); };
	ExpectWorstWithin("exp", exp, e, Sample(-87.33f, 88.72f, 1), 3);
	ExpectWorstWithin("exp near 0", exp, e, Sample(-1.0f, 1.0f, 2), 3);
	ExpectWorstWithin("exp10", exp10, Exp10, Sample(-37.92f, 38.53f, 3), 3);
	ExpectWorstWithin("native_exp10", nativeExp10, Exp10, Sample(-2.0f, 2.0f, 4, 500), 3);
	auto m1 = [](long double x) { return std::expm1(x); };
	ExpectWorstWithin("expm1 polynomial", expm1, m1, Sample(-1.62f, 1.62f, 5), 3);
	ExpectWorstWithin("expm1", expm1, m1, Sample(-15.24f, 88.72f, 6), 3);
	ExpectWorstWithin("expm1 tiny", expm1, m1, Sample(-1e-6f, 1e-6f, 7, 500), 3);

	/* Any pattern: outside the flushed range within the bound too. */
	std::vector<float> any;
	for (float x : AnyFloats(8))
	{
		if (!(x < -87.33f))
		{
			any.push_back(x);
		}
	}
	ExpectWorstWithin("exp any", exp, e, any, 3);
	ExpectWorstWithin("expm1 any", expm1, m1, AnyFloats(9), 3);

	/* The vector form calls the scalar form per lane; half goes through
	 * float. */
	float lanes[2];
	Lookup<void(float, float, float *)>("exp10_v")(2.0f, -1.0f, lanes);
	EXPECT_EQ(lanes[0], exp10(2.0f));
	EXPECT_EQ(lanes[1], exp10(-1.0f));
	auto *expHalf = Lookup<Unary>("exp_h");
	EXPECT_EQ(expHalf(1.0f), math_test::RoundedToHalf(exp(1.0f)));
	EXPECT_EQ(expHalf(-3.0f), math_test::RoundedToHalf(exp(-3.0f)));
	EXPECT_EQ(expHalf(12.0f), kInf); /* beyond the half range */
}

TEST_F(ExponentialGeneratorsTest, SharedExponentialAtItsTableBoundaries)
{
	Build();
	auto *common = Lookup<float(float, int32_t)>("exp_common_e");
	auto *common10 = Lookup<float(float, int32_t)>("exp_common_10");
	ASSERT_TRUE(common && common10);
	/* Below its limit +0 whatever y is. */
	EXPECT_EQ(BitsOf<uint32_t>(common(-87.34f, 0)), 0u);
	EXPECT_EQ(BitsOf<uint32_t>(common(-87.34f, -20)), 0u);
	/* x * 64 / ln 2 = -64 exactly at x = -ln 2: the entries 8 and 8. */
	const float minusLn2 = -BitsOf<float>(0x3F317218u);
	EXPECT_LE(UlpDistance(common(minusLn2, 0), Rounded(std::exp((long double)minusLn2))), 2u);
	/* y scales by 2^-y without rounding. */
	for (float x : {0.3f, -5.5f, 40.0f, 88.0f})
	{
		for (int32_t y : {1, 7, 100})
		{
			EXPECT_EQ(common(x, y), std::ldexp(common(x, 0), -y)) << x << " " << y;
		}
	}
	/* Near multiples of 1/64 binary orders, through every entry of the
	 * table of eighths and sixty-fourths. */
	for (int k = -64 * 8; k <= 64 * 8; k += 9)
	{
		const float x = float(k) / 64.0f;
		const float t = x * BitsOf<float>(0x3E9A209Bu);
		EXPECT_LE(UlpDistance(common10(t, 0), Rounded(std::pow(10.0L, (long double)t))), 3u) << k;
	}
}

/* hi + lo of the base-2 logarithm against long double, relative to
 * max(|log2 x|, 1). */
TEST_F(ExponentialGeneratorsTest, DoubleFloatLogarithmCarriesExtraPrecision)
{
	Build();
	auto *log2Pair = Lookup<void(float, float, float *)>("log_long_2");
	auto *lnPair = Lookup<void(float, float, float *)>("log_long_e");
	ASSERT_TRUE(log2Pair && lnPair);
	float pair[2];
	log2Pair(kInf, 0.0f, pair);
	EXPECT_EQ(pair[0], kInf);
	EXPECT_EQ(pair[1], kInf);
	for (float x : {0.0f, -0.0f, FLT_MIN / 2, -FLT_MIN / 2, FLT_TRUE_MIN})
	{
		log2Pair(x, 0.0f, pair);
		EXPECT_EQ(pair[0], -kInf) << x;
		EXPECT_EQ(pair[1], -kInf) << x;
	}
	for (float x : {-1.0f, -FLT_MIN, kNaN, -kInf})
	{
		log2Pair(x, 0.0f, pair);
		EXPECT_TRUE(std::isnan(pair[0]) && std::isnan(pair[1])) << x;
	}
	log2Pair(8.0f, 0.0f, pair);
	EXPECT_EQ(pair[0] + pair[1], 3.0f);

	double worst = 0;
	float worstInput = 0;
	std::vector<float> inputs = Sample(0.5f, 2.0f, 11);
	for (float x : AnyFloats(12))
	{
		if (std::isnormal(x) && x > 0)
		{
			inputs.push_back(x);
		}
	}
	for (float x : {BitsOf<float>(0x3FB504F3u), BitsOf<float>(0x3FB504F4u), BitsOf<float>(0x3F3504F3u), 1.0f,
	                std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f), FLT_MIN, FLT_MAX})
	{
		inputs.push_back(x);
	}
	for (float x : inputs)
	{
		log2Pair(x, 0.0f, pair);
		const long double exact = std::log2((long double)x);
		const double error =
			double(std::fabs(((long double)pair[0] + pair[1]) - exact) / std::max(std::fabs(exact), 1.0L));
		if (error > worst)
		{
			worst = error;
			worstInput = x;
		}
		/* The head is the rounded sum. */
		EXPECT_EQ(pair[0], pair[0] + pair[1]) << x;
	}
	/* About 2^-30: the tables' centres leave z up to 1/9, where the
	 * polynomial's float head rounds. */
	RecordProperty("LogLong_2_worst_error", std::to_string(worst));
	EXPECT_LT(worst, std::ldexp(1.0, -29)) << "at " << worstInput;

	/* A tail scaled with the head: log(2^k (a + b)) = k ln 2 + log(a + b). */
	const float a = 1.3f;
	const float b = 3e-8f;
	lnPair(a, b, pair);
	const long double base = (long double)pair[0] + pair[1];
	EXPECT_NEAR(double(base), double(std::log((long double)a + b)), 2e-9);
	lnPair(a * 1024.0f, b * 1024.0f, pair);
	EXPECT_NEAR(double((long double)pair[0] + pair[1] - base), double(10 * std::log(2.0L)), 2e-9);
}

TEST_F(ExponentialGeneratorsTest, CubeRootKeepsTheSignOfZeroAndMeetsItsBound)
{
	Build();
	auto *cbrt = Lookup<Unary>("cbrt");
	auto *cbrtDouble = Lookup<double(double)>("cbrt_d");
	auto *cbrtHalf = Lookup<Unary>("cbrt_h");
	ASSERT_TRUE(cbrt && cbrtDouble && cbrtHalf);
	EXPECT_EQ(BitsOf<uint32_t>(cbrt(0.0f)), 0u);
	EXPECT_EQ(BitsOf<uint32_t>(cbrt(-0.0f)), 0x80000000u);
	EXPECT_EQ(cbrt(kInf), kInf);
	EXPECT_EQ(cbrt(-kInf), -kInf);
	EXPECT_TRUE(std::isnan(cbrt(kNaN)));
	EXPECT_EQ(cbrt(-8.0f), -2.0f);
	EXPECT_EQ(cbrt(27.0f), 3.0f);
	auto root = [](long double x) { return std::cbrt(x); };
	ExpectWorstWithin("cbrt", cbrt, root, AnyFloats(21), 2);
	ExpectWorstWithin("cbrt small", cbrt, root, Sample(-8.0f, 8.0f, 22), 2);
	ExpectWorstWithin("cbrt denormal", cbrt, root,
	                  {FLT_TRUE_MIN, -FLT_TRUE_MIN, FLT_MIN, FLT_MIN / 3, FLT_MAX, -FLT_MAX}, 2);

	/* Double in double precision. */
	EXPECT_EQ(BitsOf<uint64_t>(cbrtDouble(-0.0)), 0x8000000000000000ull);
	uint64_t worst = 0;
	std::mt19937_64 random(23);
	for (int k = 0; k < 3000; ++k)
	{
		const double x = BitsOf<double>(uint64_t(random()));
		if (!std::isfinite(x))
		{
			continue;
		}
		worst = std::max(worst, UlpDistance(cbrtDouble(x), double(std::cbrt((long double)x))));
	}
	RecordProperty("cbrt_double_worst_ulp", std::to_string(worst));
	EXPECT_LE(worst, 2u);

	/* Half through float: the float root rounded. */
	for (float x : {8.0f, -27.0f, 0.3f, 1000.0f, -0.0f})
	{
		EXPECT_EQ(math_test::HalfBitsOf(cbrtHalf(x)), math_test::HalfBitsOf(cbrt(math_test::RoundedToHalf(x)))) << x;
	}
}

float HostPow(float x, float y)
{
	return Rounded(std::pow((long double)x, (long double)y));
}

TEST_F(ExponentialGeneratorsTest, PowerRoutineOverItsBranchesWithEitherOption)
{
	for (bool highAccuracy : {false, true})
	{
		SCOPED_TRACE(highAccuracy ? "option set" : "option clear");
		SetUp();
		Build(highAccuracy);
		auto *pow = Lookup<float(float, float)>("pow_common");
		ASSERT_NE(pow, nullptr);
		EXPECT_TRUE(std::isnan(pow(-2.0f, 0.5f)));
		EXPECT_EQ(pow(-8.0f, 3.0f), -512.0f);
		EXPECT_EQ(pow(-8.0f, 2.0f), 64.0f);
		EXPECT_EQ(pow(-1.0f, 2e9f), 1.0f);
		EXPECT_EQ(pow(0.5f, 2e9f), 0.0f);
		EXPECT_EQ(pow(0.5f, -1e9f), kInf);
		EXPECT_EQ(pow(3.0f, 2e9f), kInf);
		EXPECT_EQ(pow(3.0f, -1e9f), 0.0f);
		EXPECT_EQ(pow(-3.0f, 16777217.0f * 2), kInf); /* even: past 2^24 every float is */
		EXPECT_EQ(pow(2.0f, 10.0f), 1024.0f);
		EXPECT_EQ(pow(4.0f, 0.5f), 2.0f);
		/* (2^64 - 2^41)^2: a product head of exactly 128 with a negative
		 * tail, a result just below the largest float. Finite only with
		 * the option set; without it the head's exponential overflows. */
		const float x = BitsOf<float>(0x5F7FFFFEu);
		const float r = pow(x, 2.0f);
		if (highAccuracy)
		{
			EXPECT_LE(UlpDistance(r, HostPow(x, 2.0f)), 2u) << r;
		}
		else
		{
			EXPECT_EQ(r, kInf);
		}

		uint64_t worst = 0;
		float worstX = 0;
		float worstY = 0;
		std::mt19937 random(31);
		std::uniform_real_distribution<float> base(1e-3f, 1e3f);
		std::uniform_real_distribution<float> exponent(-12.0f, 12.0f);
		for (int k = 0; k < 4000; ++k)
		{
			const float a = base(random);
			const float b = exponent(random);
			const float want = HostPow(a, b);
			if (!std::isnormal(want))
			{
				continue;
			}
			const uint64_t d = UlpDistance(pow(a, b), want);
			if (d > worst)
			{
				worst = d;
				worstX = a;
				worstY = b;
			}
		}
		RecordProperty("PowCommon_worst_ulp", std::to_string(worst));
		EXPECT_LE(worst, 2u) << "at " << worstX << "^" << worstY;
	}
}

/* Float routines: a double argument fails the compile naming the
 * built-in. */
TEST_F(ExponentialGeneratorsTest, DoubleExponentialsFailTheCompile)
{
	for (const char *name : {"exp", "exp10", "expm1"})
	{
		ExpectDoubleArgumentFailsTheCompile(name);
	}
}

} // namespace
