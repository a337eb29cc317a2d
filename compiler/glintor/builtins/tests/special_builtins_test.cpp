/*
 * The error functions against the C library within the OpenCL bound of 16
 * ulp, and the edge cases of nextafter, fdim, minmag, maxmag and nan, run
 * on the host. The module defines "exp" itself (the C library's), which
 * the tail of erfc calls by name.
 */
#include <cmath>
#include <cstring>
#include <random>

#include "builtins/tests/math_test_support.h"
#include "passes/compile_failure.h"

namespace
{

using math_test::MathHostTest;

uint32_t Bits(float value)
{
	uint32_t bits = 0;
	std::memcpy(&bits, &value, sizeof bits);
	return bits;
}

uint64_t Bits(double value)
{
	uint64_t bits = 0;
	std::memcpy(&bits, &value, sizeof bits);
	return bits;
}

extern "C" float SpecialHostExpF(float x)
{
	return std::exp(x);
}
extern "C" float SpecialHostRecipF(float x)
{
	return 1.0f / x;
}

const char *const kModule = R"(
declare float @host_exp(float)
define float @_Z3expf(float %x) {
  %r = call float @host_exp(float %x)
  ret float %r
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
	void SetUp() override
	{
		ParseAndWriteBuiltins(kModule);
		Rename("@llvm.qlu.recip.f32", "@host_recip_f");
		BindHostMath();
		Bind("host_exp", &SpecialHostExpF);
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
		const float wantErf = math_test::Rounded(std::erf(static_cast<long double>(x)));
		const uint64_t erfDistance = math_test::UlpDistance(erf(x), wantErf);
		worstErf = std::max(worstErf, erfDistance);
		EXPECT_LE(erfDistance, 16u) << "erf(" << x << ") = " << erf(x) << ", want " << wantErf;
		const float wantErfc = math_test::Rounded(std::erfc(static_cast<long double>(x)));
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
	EXPECT_EQ(nextafter(0.0f, -1.0f), -std::ldexp(1.0f, -126));
	EXPECT_EQ(nextafter(1.0f, 2.0f), 1.0000001f);
	EXPECT_EQ(nextafter(-1.0f, 0.0f), -0.99999994f);
	EXPECT_EQ(nextafter(2.0f, 2.0f), 2.0f);
	EXPECT_TRUE(std::isnan(nextafter(NAN, 1.0f)));
	EXPECT_EQ(Bits(nextafterD(0.0, -1.0)), 0x8000000000000001ull);
	EXPECT_EQ(nextafterD(1.0, 2.0), std::nextafter(1.0, 2.0));
	EXPECT_EQ(fdim(3.0f, 5.0f), 0.0f);
	EXPECT_EQ(fdim(5.0f, 3.0f), 2.0f);
	EXPECT_TRUE(std::isnan(fdim(NAN, 1.0f)));
	EXPECT_EQ(minmag(-2.0f, 1.0f), 1.0f);
	EXPECT_EQ(minmag(-1.0f, 1.0f), -1.0f);
	EXPECT_EQ(minmag(NAN, 3.0f), 3.0f);
	EXPECT_TRUE(std::isnan(minmag(NAN, NAN)));
	EXPECT_EQ(maxmag(NAN, -3.0f), -3.0f);
	EXPECT_EQ(maxmag(-2.0f, 1.0f), -2.0f);
	EXPECT_EQ(maxmag(-1.0f, 1.0f), 1.0f);
	EXPECT_EQ(Bits(nanF(5)), 0x7FC00005u);
	EXPECT_EQ(Bits(nanF(0)), 0x7FC00000u);
	EXPECT_EQ(Bits(nanD(7)), 0x7FF8000000000007ull);
}

/* Double error functions have no algorithm of double accuracy: the compile
 * fails, naming the built-in. */
using SpecialBuiltinsDoubleTest = HostTest;

TEST_F(SpecialBuiltinsDoubleTest, ErrorFunctionsOfDoublesFailTheCompile)
{
	Parse("declare double @_Z3erfd(double)\n"
	      "define double @k(double %x) {\n"
	      "  %r = call double @_Z3erfd(double %x)\n"
	      "  ret double %r\n}\n"
	      "!opencl.ocl.version = !{!0}\n!0 = !{i32 1, i32 2}\n");
	ASSERT_TRUE(module);
	TargetAnalysisManagers analyses;
	BuiltinsWriterPass(BuiltinsWriterOptions(), nullptr).run(*module, analyses.modules);
	EXPECT_TRUE(FlushCompileFailures(*module));
	const std::vector<std::string> failures = GetCompileFailures(*module);
	ASSERT_FALSE(failures.empty());
	EXPECT_NE(failures.front().find("erf of double"), std::string::npos) << failures.front();
	ExpectValid();
}

} // namespace
