/*
 * ilogb, logb, trunc, modf, frexp, ldexp, fract, quantizeToF16, findMSB and
 * the GLSL normalize, run on the host and compared with the C library bit
 * for bit. Float denormal arguments count as zeros, as the expansions state;
 * doubles keep their denormals.
 */
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "builtins/tests/host_jit_support.h"

namespace
{

using DecompositionTest = HostTest;

// The raw pattern lets a comparison tell -0.0f from 0.0f, which == treats as equal; copying
// through memcpy keeps the reinterpretation well defined.
uint32_t Bits(float value)
{
	uint32_t bits = 0;
	std::memcpy(&bits, &value, sizeof bits);
	return bits;
}

// The overload is picked by argument type, so both sides of a comparison must have the same type:
// a float argument would give a 32-bit pattern, never the double's.
uint64_t Bits(double value)
{
	uint64_t bits = 0;
	std::memcpy(&bits, &value, sizeof bits);
	return bits;
}

// Inverse of the float Bits. It builds values from their encoding, so FloatOf(1u) is the smallest
// denormal, 2^-149, not 1.0f.
float FloatOf(uint32_t bits)
{
	float value = 0;
	std::memcpy(&value, &bits, sizeof value);
	return value;
}

double DoubleOf(uint64_t bits)
{
	double value = 0;
	std::memcpy(&value, &bits, sizeof value);
	return value;
}

// Zero is excluded explicitly, NaN fails the comparison, and 2^-126 itself is the smallest normal,
// so the bound is strict.
bool IsFloatDenormal(float x)
{
	return x != 0 && std::fabs(x) < std::ldexp(1.0f, -126);
}

/* Host wrappers around the written bodies. */
const char *const kModule = R"(
declare i32 @_Z5ilogbf(float)
declare float @_Z4logbf(float)
declare float @_Z5truncf(float)
declare float @_Z4modffPf(float, float*)
declare float @_Z5frexpfPi(float, i32*)
declare float @_Z5ldexpfi(float, i32)
declare float @_Z5fractfPf(float, float*)
declare i32 @_Z5ilogbd(double)
declare double @_Z4logbd(double)
declare double @_Z5frexpdPi(double, i32*)
declare double @_Z5ldexpdi(double, i32)
declare double @_Z5fractdPd(double, double*)
declare i32 @_Z5ilogbDh(half)
declare half @_Z4logbDh(half)

define i32 @ilogb_f(float %x) {
  %r = call i32 @_Z5ilogbf(float %x)
  ret i32 %r
}
define float @logb_f(float %x) {
  %r = call float @_Z4logbf(float %x)
  ret float %r
}
define float @trunc_f(float %x) {
  %r = call float @_Z5truncf(float %x)
  ret float %r
}
define float @modf_f(float %x, float* %p) {
  %r = call float @_Z4modffPf(float %x, float* %p)
  ret float %r
}
define float @frexp_f(float %x, i32* %p) {
  %r = call float @_Z5frexpfPi(float %x, i32* %p)
  ret float %r
}
define float @ldexp_f(float %x, i32 %n) {
  %r = call float @_Z5ldexpfi(float %x, i32 %n)
  ret float %r
}
define float @fract_f(float %x, float* %p) {
  %r = call float @_Z5fractfPf(float %x, float* %p)
  ret float %r
}
define i32 @ilogb_d(double %x) {
  %r = call i32 @_Z5ilogbd(double %x)
  ret i32 %r
}
define double @logb_d(double %x) {
  %r = call double @_Z4logbd(double %x)
  ret double %r
}
define double @frexp_d(double %x, i32* %p) {
  %r = call double @_Z5frexpdPi(double %x, i32* %p)
  ret double %r
}
define double @ldexp_d(double %x, i32 %n) {
  %r = call double @_Z5ldexpdi(double %x, i32 %n)
  ret double %r
}
define double @fract_d(double %x, double* %p) {
  %r = call double @_Z5fractdPd(double %x, double* %p)
  ret double %r
}
define i32 @ilogb_h(i16 %bits) {
  %x = bitcast i16 %bits to half
  %r = call i32 @_Z5ilogbDh(half %x)
  ret i32 %r
}
define float @logb_h(i16 %bits) {
  %x = bitcast i16 %bits to half
  %r = call half @_Z4logbDh(half %x)
  %w = fpext half %r to float
  ret float %w
}

!opencl.ocl.version = !{!0}
!0 = !{i32 1, i32 2}
)";

// Fixture for the tests that execute code. GlslForms uses the plain base alias instead, because it
// writes a module of its own and only reads the resulting text.
class DecompositionExecution : public DecompositionTest
{
  protected:
	void SetUp() override
	{
		ParseAndWriteBuiltins(kModule);
		// A fatal failure in SetUp makes the test framework skip the test body, so the lookups run
		// only against a module that compiled.
		ASSERT_TRUE(Compile());
	}
};

// Returns 23 chosen values followed by 300 random ones. The chosen ones cover both zeros, the
// smallest normal, the largest and smallest denormals, the largest finite value, both infinities
// and NaN.
std::vector<float> FloatSamples()
{
	std::vector<float> values = {0.0f,
	                             -0.0f,
	                             1.0f,
	                             -1.0f,
	                             0.5f,
	                             0.75f,
	                             8.0f,
	                             -2.5f,
	                             -2.0f,
	                             0.25f,
	                             -0.25f,
	                             -1e-10f,
	                             1e30f,
	                             -3.5e-38f,
	                             std::ldexp(1.0f, -126),
	                             FloatOf(0x007FFFFFu),
	                             FloatOf(0x00000001u),
	                             FloatOf(0x7F7FFFFFu),
	                             INFINITY,
	                             -INFINITY,
	                             NAN,
	                             8388608.5f,
	                             16777216.0f};
	// The fixed seed gives the same patterns on each run, so a reported x can be reproduced.
	std::mt19937 random(108);
	for (int i = 0; i < 300; ++i)
	{
		// Reinterpreting 32 random bits spreads the samples evenly over the exponents, which also
		// lets NaNs, infinities and denormals turn up now and then.
		values.push_back(FloatOf(static_cast<uint32_t>(random())));
	}
	return values;
}

/* Exact results, bit for bit, with float denormals taken as zeros. */
TEST_F(DecompositionExecution, FloatMatchesTheLibrary)
{
	auto *ilogbF = Lookup<int32_t(float)>("ilogb_f");
	auto *logbF = Lookup<float(float)>("logb_f");
	auto *truncF = Lookup<float(float)>("trunc_f");
	auto *modfF = Lookup<float(float, float *)>("modf_f");
	auto *frexpF = Lookup<float(float, int32_t *)>("frexp_f");
	auto *fractF = Lookup<float(float, float *)>("fract_f");
	// Stops the test before a wrapper that was not found gets called through a null pointer.
	ASSERT_TRUE(ilogbF && logbF && truncF && modfF && frexpF && fractF);
	for (float x : FloatSamples())
	{
		SCOPED_TRACE(::testing::Message() << "x = " << x << " (0x" << std::hex << Bits(x) << ")");
		// The flush keeps the sign, so a negative denormal is expected to act as -0.0f. Only
		// ilogb, logb, frexp and fract are compared through this value; trunc and modf are
		// compared on x itself, so modf has to hand back a denormal's fraction unflushed.
		const float flushed = IsFloatDenormal(x) ? std::copysign(0.0f, x) : x;
		if (std::isnan(x))
		{
			// INT_MAX is spelled out because the C library may choose either INT_MIN or INT_MAX
			// for a NaN. The payload of a NaN result is not compared.
			EXPECT_EQ(ilogbF(x), INT_MAX);
			EXPECT_TRUE(std::isnan(logbF(x)));
			EXPECT_TRUE(std::isnan(truncF(x)));
			continue;
		}
		// The zero case is spelled out too, since the library's own value for it is
		// implementation-defined. Other values go to the host: 8.0f gives 3 and an infinity gives
		// INT_MAX.
		EXPECT_EQ(ilogbF(x), flushed == 0 ? INT_MIN : std::ilogb(flushed));
		// Zeros and denormals must both give -infinity here. Without the flush the host would
		// answer -127 for 0x007FFFFF.
		EXPECT_EQ(Bits(logbF(x)), Bits(std::logb(flushed)));
		EXPECT_EQ(Bits(truncF(x)), Bits(std::trunc(x)));
		float whole = 0;
		float wholeHost = 0;
		const float fraction = modfF(x, &whole);
		EXPECT_EQ(Bits(fraction), Bits(std::modf(x, &wholeHost)));
		EXPECT_EQ(Bits(whole), Bits(wholeHost));
		// For zeros and infinities the expected exponent is 0, so a call that forgets to store one
		// leaves 99 and fails.
		int32_t exponent = 99;
		int exponentHost = 0;
		const float mantissa = frexpF(x, &exponent);
		const float mantissaHost = std::frexp(flushed, &exponentHost);
		EXPECT_EQ(Bits(mantissa), Bits(mantissaHost));
		// The C library leaves the exponent of an infinity unspecified, so the host's value cannot
		// serve as a reference and 0 is required instead.
		EXPECT_EQ(exponent, std::isinf(x) ? 0 : exponentHost);
		float floorPart = 0;
		const float fractional = fractF(x, &floorPart);
		// Infinities need their own expectation, because x - floor(x) would be infinity minus
		// infinity, a NaN. The fraction is a zero with the sign of x and the floor is x.
		if (std::isinf(x))
		{
			EXPECT_EQ(Bits(fractional), Bits(std::copysign(0.0f, x)));
			EXPECT_EQ(Bits(floorPart), Bits(x));
			continue;
		}
		const float floorHost = std::floor(flushed);
		EXPECT_EQ(Bits(floorPart), Bits(floorHost));
		// A zero floor returns the argument itself, which keeps -0.0f negative where -0 - -0 would
		// give +0. Otherwise the difference is capped at 0x3F7FFFFF, the largest float below 1:
		// for -1e-10f the floor is -1 and the difference rounds up to 1.0f, which a fraction must
		// not reach.
		const float fractHost =
			floorHost == 0 && flushed >= 0 ? flushed : std::fmin(flushed - floorHost, FloatOf(0x3F7FFFFFu));
		EXPECT_EQ(Bits(fractional), Bits(fractHost));
	}
	/* The cases the expansion singles out. */
	float floorPart = 0;
	// The floor of -0.25 is -1, so the fraction is -0.25 + 1 = 0.75; truncation would have given a
	// floor of 0.
	EXPECT_EQ(fractF(-0.25f, &floorPart), 0.75f);
	EXPECT_EQ(floorPart, -1.0f);
	EXPECT_EQ(Bits(fractF(-1e-10f, &floorPart)), 0x3F7FFFFFu);
}

// Expected values are written out rather than taken from std::ldexp, which would return denormals
// and keep the sign of an underflow. Here 2^-127 becomes +0, and so does -1 * 2^-200, while a
// -0.0f argument stays -0.0f.
TEST_F(DecompositionExecution, FloatLdexpClampsAndFlushes)
{
	auto *ldexpF = Lookup<float(float, int32_t)>("ldexp_f");
	ASSERT_NE(ldexpF, nullptr);
	const struct
	{
		float x;
		int32_t n;
		// Expected pattern of x * 2^n. The smallest denormal times 2^100 would be a normal 2^-49,
		// but the row expects zero because the argument is flushed before it is scaled.
		uint32_t bits;
	} rows[] = {
		{1.0f, 200, 0x7F800000u},    {-1.0f, -200, 0x00000000u},      {3.0f, 1000000, 0x7F800000u},
		{1.5f, 3, Bits(12.0f)},      {-1.5f, -3, Bits(-0.1875f)},     {1.0f, -126, Bits(std::ldexp(1.0f, -126))},
		{1.0f, -127, 0x00000000u},   {FloatOf(1u), 100, 0x00000000u}, {-0.0f, 5, 0x80000000u},
		{INFINITY, -5, 0x7F800000u}, {1.0f, INT_MIN, 0x00000000u},
	};
	for (const auto &row : rows)
	{
		// Comparing patterns is what separates the +0 of an underflow from the -0 that a -0.0f
		// argument keeps.
		EXPECT_EQ(Bits(ldexpF(row.x, row.n)), row.bits) << row.x << " * 2^" << row.n;
	}
}

/* Doubles follow the double layout and keep their denormals. */
TEST_F(DecompositionExecution, DoubleMatchesTheLibrary)
{
	auto *ilogbD = Lookup<int32_t(double)>("ilogb_d");
	auto *logbD = Lookup<double(double)>("logb_d");
	auto *frexpD = Lookup<double(double, int32_t *)>("frexp_d");
	auto *ldexpD = Lookup<double(double, int32_t)>("ldexp_d");
	auto *fractD = Lookup<double(double, double *)>("fract_d");
	ASSERT_TRUE(ilogbD && logbD && frexpD && ldexpD && fractD);
	std::vector<double> values = {0.0,
	                              -0.0,
	                              1.0,
	                              -1.0,
	                              0.75,
	                              1e300,
	                              -1e-300,
	                              DoubleOf(1),
	                              DoubleOf(0x000FFFFFFFFFFFFFull),
	                              DoubleOf(0x0010000000000000ull),
	                              DoubleOf(0x7FEFFFFFFFFFFFFFull),
	                              4503599627370496.5,
	                              -0.25,
	                              INFINITY,
	                              -INFINITY};
	// The 64-bit generator fills a whole double pattern with one draw; the fixed seed keeps the
	// samples repeatable.
	std::mt19937_64 random(1080);
	for (int i = 0; i < 300; ++i)
	{
		values.push_back(DoubleOf(random()));
	}
	// The shifts reach both ends of the range. 1.0 * 2^-1074 is the smallest denormal and 1.0 *
	// 2^-1075 is a tie that rounds to zero. 1100 exceeds the largest exponent of a double, yet
	// takes 2^-1074 to a finite 2^26, so one scaling factor is not enough.
	const int32_t shifts[] = {0, 1, -1, 52, -52, 1023, -1022, -1074, -1075, 2000, -2000, 1100, -1100};
	for (double x : values)
	{
		if (std::isnan(x))
		{
			continue;
		}
		SCOPED_TRACE(::testing::Message() << "x = " << x << " (0x" << std::hex << Bits(x) << ")");
		// Denormals are not flushed here: the smallest one, 2^-1074, must give -1074.
		EXPECT_EQ(ilogbD(x), x == 0 ? INT_MIN : std::isinf(x) ? INT_MAX : std::ilogb(x));
		EXPECT_EQ(Bits(logbD(x)), Bits(std::logb(x)));
		int32_t exponent = 99;
		int exponentHost = 0;
		const double mantissa = frexpD(x, &exponent);
		EXPECT_EQ(Bits(mantissa), Bits(std::frexp(x, &exponentHost)));
		EXPECT_EQ(exponent, std::isinf(x) ? 0 : exponentHost);
		for (int32_t n : shifts)
		{
			// Bit equality also covers results that fall into the denormal range, which must be
			// rounded the way the library rounds them.
			EXPECT_EQ(Bits(ldexpD(x, n)), Bits(std::ldexp(x, n))) << "n = " << std::dec << n;
		}
		double floorPart = 0;
		const double fractional = fractD(x, &floorPart);
		// For infinities fract is called but its results are not compared.
		if (!std::isinf(x))
		{
			const double floorHost = std::floor(x);
			EXPECT_EQ(Bits(floorPart), Bits(floorHost));
			// The zero-floor case returns x, so -0.0 keeps its sign. The cap is the largest double
			// below 1, needed for inputs such as -1e-300, where x + 1 rounds to 1.0.
			const double expected = floorHost == 0 ? x : std::fmin(x - floorHost, DoubleOf(0x3FEFFFFFFFFFFFFFull));
			EXPECT_EQ(Bits(fractional), Bits(expected));
		}
	}
	int32_t exponent = 0;
	// 2^-1074 equals 0.5 * 2^-1073, so the mantissa has to be normalised even for the smallest
	// denormal.
	EXPECT_EQ(frexpD(DoubleOf(1), &exponent), 0.5);
	EXPECT_EQ(exponent, -1073);
}

/* Half arguments use the half exponent bias. */
TEST_F(DecompositionExecution, HalfExponents)
{
	// A half crosses the call as its 16 raw bits and the wrapper bitcasts it. The logb result
	// comes back widened to float, which is exact.
	auto *ilogbH = Lookup<int32_t(uint16_t)>("ilogb_h");
	auto *logbH = Lookup<float(uint16_t)>("logb_h");
	ASSERT_TRUE(ilogbH && logbH);
	const struct
	{
		// Encodings of, in order, 1, 0.5, the largest finite half 65504, the smallest normal
		// 2^-14, zero and both infinities. The negative infinity also gives a positive logb.
		uint16_t bits;
		int32_t ilogb;
		float logb;
	} rows[] = {{0x3C00, 0, 0.0f},          {0x3800, -1, -1.0f},          {0x7BFF, 15, 15.0f},
	            {0x0400, -14, -14.0f},      {0x0000, INT_MIN, -INFINITY}, {0x7C00, INT_MAX, INFINITY},
	            {0xFC00, INT_MAX, INFINITY}};
	for (const auto &row : rows)
	{
		EXPECT_EQ(ilogbH(row.bits), row.ilogb) << std::hex << row.bits;
		// Plain float equality is enough, since equal infinities compare equal and no row expects
		// a NaN.
		EXPECT_EQ(logbH(row.bits), row.logb) << std::hex << row.bits;
	}
}

/* The GLSL-only forms: their calls, the structures and the back end's
 * quantisation. */
TEST_F(DecompositionTest, GlslForms)
{
	// These bodies are checked as text and are not compiled or run on the host.
	ParseAndWriteBuiltins(CallingModule(
		{"{ float, float } @_Z11modf_structf(float)", "{ <2 x float>, <2 x i32> } @_Z12frexp_structDv2_f(<2 x float>)",
	     "<3 x float> @_Z9normalizeDv3_f(<3 x float>)", "<2 x half> @_Z9normalizeDv2_Dh(<2 x half>)",
	     "float @_Z13quantizeToF16f(float)", "<2 x i32> @_Z7findMSBDv2_i(<2 x i32>)", "i32 @_Z7findMSBj(i32)"},
		kGLSL));
	ExpectValid();
	const struct
	{
		const char *function;
		// Text the body must contain. Some entries stop right after a % so that they do not depend
		// on the number given to a temporary. A function may have several rows, each requiring
		// another piece of its body.
		const char *part;
	} rows[] = {
		{"_Z11modf_structf", "@_Z4modffPf(float %0, float* %"},
		{"_Z12frexp_structDv2_f", "@_Z5frexpDv2_fPDv2_i(<2 x float> %0, <2 x i32>* %"},
		{"_Z9normalizeDv3_f", "@llvm.qlu.rsqrt"},
		{"_Z9normalizeDv3_f", "@llvm.qlu.dot"},
		{"_Z9normalizeDv2_Dh", "@_Z9normaliseDv2_f(<2 x float>"},
		{"_Z13quantizeToF16f", "ZUL::QuantizeToF16"},
		{"_Z13quantizeToF16f", "uno float %0, %0"},
		{"_Z7findMSBDv2_i", "@llvm.qlu.ctlzs.i32(i32"},
		{"_Z7findMSBj", "@llvm.qlu.ftb.i32(i32 %0)"},
	};
	for (const auto &row : rows)
	{
		// The whole body goes into the failure message, so a changed expansion can be read
		// straight from the log.
		const std::string body = Body(row.function);
		EXPECT_NE(body.find(row.part), std::string::npos) << row.function << " lacks " << row.part << ":\n" << body;
	}
}

} // namespace
