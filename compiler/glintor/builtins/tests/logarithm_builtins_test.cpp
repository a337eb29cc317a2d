/*
 * The logarithm and hypotenuse expansions: their bodies (one log2 and one
 * multiply on a whole vector, the inlining mark), and their values on the
 * host against long double, float and double, within the OpenCL bounds.
 */
#include <cmath>
#include <random>

#include "builtins/tests/math_test_support.h"

namespace
{

using math_test::Rounded;
using math_test::UlpDistance;

// Checks the written logarithm and hypotenuse bodies twice: as IR text, and as compiled code
// called from the host. The module declares the built-ins and calls them from user, so that they
// are in use when the pass runs. SetUp writes the bodies and binds the host math functions but
// does not compile; the value test does that itself before it looks up the mangled names. hypot_h
// converts between float and half inside the module, so the host can test the half form through a
// plain float signature.
const char *const kModule = R"(
declare float @_Z3logf(float)
declare float @_Z5log10f(float)
declare float @_Z8half_logf(float)
declare float @_Z10half_log10f(float)
declare double @_Z3logd(double)
declare double @_Z5log10d(double)
declare <4 x float> @_Z3logDv4_f(<4 x float>)
declare float @_Z5hypotff(float, float)
declare double @_Z5hypotdd(double, double)
declare half @_Z5hypotDhDh(half, half)
define void @user(<4 x float> %v) {
  call float @_Z3logf(float 1.0)
  call float @_Z5log10f(float 1.0)
  call float @_Z8half_logf(float 1.0)
  call float @_Z10half_log10f(float 1.0)
  call double @_Z3logd(double 1.0)
  call double @_Z5log10d(double 1.0)
  call <4 x float> @_Z3logDv4_f(<4 x float> %v)
  call float @_Z5hypotff(float 1.0, float 1.0)
  call double @_Z5hypotdd(double 1.0, double 1.0)
  ret void
}
define float @hypot_h(float %x, float %y) {
  %hx = fptrunc float %x to half
  %hy = fptrunc float %y to half
  %r = call half @_Z5hypotDhDh(half %hx, half %hy)
  %w = fpext half %r to float
  ret float %w
}
)";

class LogarithmBuiltinsTest : public math_test::MathHostTest
{
  protected:
	void SetUp() override
	{
		ParseAndWriteBuiltins(std::string(kModule) + kOpenCL);
		ExposeWrittenFunctions();
		BindHostMath();
		Bind("sqrtf", &::sqrtf);
		// The cast picks the double version, as the C++ headers may overload this name; sqrtf
		// needs none.
		Bind("sqrt", static_cast<double (*)(double)>(&::sqrt));
		Bind("fma", static_cast<double (*)(double, double, double)>(&::fma));
		Bind("fmaxf", &::fmaxf);
		Bind("fminf", &::fminf);
		Bind("fmax", static_cast<double (*)(double, double)>(&::fmax));
		Bind("fmin", static_cast<double (*)(double, double)>(&::fmin));
	}
};

TEST_F(LogarithmBuiltinsTest, BodiesAndInlining)
{
	/* One log2 of the whole vector and one multiply. */
	const std::string vector = Body("_Z3logDv4_f");
	EXPECT_NE(vector.find("<4 x float> @llvm.log2.v4f32(<4 x float> %x)"), std::string::npos) << vector;
	EXPECT_NE(vector.find("fmul"), std::string::npos) << vector;
	// The first and the last match coincide, so there is exactly one fmul.
	EXPECT_EQ(vector.find("fmul"), vector.rfind("fmul")) << vector;
	// A scalar call would mean that the vector had been split into lanes.
	EXPECT_EQ(vector.find("call float"), std::string::npos) << vector;
	EXPECT_TRUE(Inlined("_Z3logf"));
	EXPECT_TRUE(Inlined("_Z8half_logf"));
	EXPECT_FALSE(Inlined("_Z5log10f"));
	/* Double factors are doubles, not widened float patterns. */
	EXPECT_NE(Body("_Z3logd").find("0x3FE62E42FEFA39EF"), std::string::npos) << Body("_Z3logd");
}

TEST_F(LogarithmBuiltinsTest, ValuesWithinTheBounds)
{
	ASSERT_TRUE(Compile());
	auto *logF = Lookup<float(float)>("_Z3logf");
	auto *log10F = Lookup<float(float)>("_Z5log10f");
	auto *logD = Lookup<double(double)>("_Z3logd");
	auto *log10D = Lookup<double(double)>("_Z5log10d");
	auto *hypotF = Lookup<float(float, float)>("_Z5hypotff");
	auto *hypotD = Lookup<double(double, double)>("_Z5hypotdd");
	auto *hypotH = Lookup<float(float, float)>("hypot_h");
	ASSERT_TRUE(logF && log10F && logD && log10D && hypotF && hypotD && hypotH);

	std::mt19937 random(204);
	std::vector<float> values = {1.0f, 0.5f, 2.0f, 10.0f, 1e-30f, 1e30f, 0.999f, 1.001f, 3.4e38f, 1.2e-38f};
	for (int i = 0; i < 2000; ++i)
	{
		// The sum runs from 0x00800000, the smallest normal float, to 0x7F7FFFFF, the largest
		// finite one. All values are thus positive and normal, which keeps zero, NaN and infinity
		// out of the loop.
		values.push_back(BitsOf<float>(uint32_t(random() % 0x7F000000u + 0x00800000u)));
	}
	uint64_t worstLog = 0, worstLog10 = 0, worstLogD = 0, worstHypot = 0, worstHypotD = 0;
	for (float x : values)
	{
		const uint64_t logError = UlpDistance(logF(x), Rounded(std::log(static_cast<long double>(x))));
		const uint64_t log10Error = UlpDistance(log10F(x), Rounded(std::log10(static_cast<long double>(x))));
		worstLog = std::max(worstLog, logError);
		worstLog10 = std::max(worstLog10, log10Error);
		EXPECT_LE(logError, 3u) << "log(" << x << ")";
		EXPECT_LE(log10Error, 3u) << "log10(" << x << ")";
		// A factor from 1 to 1.0999 fills in bits below float precision, so the double forms are
		// not tested on widened floats alone.
		const double wide = double(x) * (1.0 + double(random() % 1000) * 1e-4);
		const uint64_t doubleLogError = UlpDistance(logD(wide), double(std::log(static_cast<long double>(wide))));
		worstLogD = std::max(worstLogD, doubleLogError);
		EXPECT_LE(doubleLogError, 3u) << "log(double " << wide << ")";
		EXPECT_LE(UlpDistance(log10D(wide), double(std::log10(static_cast<long double>(wide)))), 3u)
			<< "log10(double " << wide << ")";
		const float y = values[random() % values.size()] * (random() % 2 ? 1.0f : -1.0f);
		const float hypotWant = Rounded(std::hypot(static_cast<long double>(x), static_cast<long double>(y)));
		// The exact result can pass the float range: 3.4e38 with itself gives about 4.8e38. Such
		// pairs are skipped.
		if (std::isfinite(hypotWant))
		{
			const uint64_t hypotError = UlpDistance(hypotF(x, y), hypotWant);
			worstHypot = std::max(worstHypot, hypotError);
			EXPECT_LE(hypotError, 4u) << "hypot(" << x << ", " << y << ")";
		}
		// Scales y by 1e200 or by about 1e-100. In the first case 1e30 becomes 1e230, whose square
		// does not fit a double, so hypot has to scale its operands before squaring.
		const double yd = double(y) * 1e200 * (random() % 2 ? 1e-300 : 1.0);
		const uint64_t hypotError = UlpDistance(
			hypotD(wide, yd), double(std::hypot(static_cast<long double>(wide), static_cast<long double>(yd))));
		worstHypotD = std::max(worstHypotD, hypotError);
		EXPECT_LE(hypotError, 4u) << "hypot(double " << wide << ", " << yd << ")";
	}
	std::printf("log worst %llu ulp, log10 %llu, double log %llu, hypot %llu, double hypot %llu\n",
	            static_cast<unsigned long long>(worstLog), static_cast<unsigned long long>(worstLog10),
	            static_cast<unsigned long long>(worstLogD), static_cast<unsigned long long>(worstHypot),
	            static_cast<unsigned long long>(worstHypotD));

	const float inf = INFINITY;
	const float nan = NAN;
	EXPECT_EQ(logF(0.0f), -inf);
	EXPECT_TRUE(std::isnan(logF(-1.0f)));
	EXPECT_EQ(logF(inf), inf);
	// An infinite operand wins even over NaN, and its sign is dropped; NaN comes out only when
	// neither operand is infinite.
	EXPECT_EQ(hypotF(inf, nan), inf);
	EXPECT_EQ(hypotF(nan, -inf), inf);
	EXPECT_TRUE(std::isnan(hypotF(nan, 1.0f)));
	EXPECT_EQ(hypotF(3.0f, 4.0f), 5.0f);
	EXPECT_EQ(hypotF(1e30f, 1.0f), 1e30f);
	// The squares would be about 1e61, far beyond float, and in the next check about 1e-59, which
	// would vanish to zero. Both need scaling to keep the 3-4-5 result.
	EXPECT_EQ(hypotF(3e30f, -4e30f), 5e30f);
	EXPECT_EQ(hypotF(3e-30f, 4e-30f), Rounded(5e-30L));
	EXPECT_EQ(hypotD(3e300, 4e300), 5e300);
	EXPECT_LE(UlpDistance(hypotD(3e-300, 4e-300), double(std::hypot(3e-300L, 4e-300L))), 1u);
	EXPECT_EQ(hypotD(1e20, 1.0), 1e20);
	EXPECT_EQ(hypotH(3.0f, 4.0f), 5.0f);
}

} // namespace
