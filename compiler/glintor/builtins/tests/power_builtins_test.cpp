/*
 * The power built-ins' special cases, run on the host: the back end's
 * "::ZUL::PowCommon" is played by the C library's pow, the reciprocal by a
 * division, so what is checked is the expansion's own order of cases; pown
 * is checked against a long double reference.
 */
#include <cmath>
#include <cstring>
#include <random>

#include "builtins/tests/math_test_support.h"

namespace
{

using math_test::MathHostTest;

// Comparing stored bits tells -0.0 from 0.0, which == treats as equal, and memcpy reads them
// without breaking the aliasing rules.
uint32_t Bits(float value)
{
	uint32_t bits = 0;
	std::memcpy(&bits, &value, sizeof bits);
	return bits;
}

// The argument's type picks the overload, so both sides of a comparison must be doubles: a float
// infinity would take the 32-bit form and give a different number.
uint64_t Bits(double value)
{
	uint64_t bits = 0;
	std::memcpy(&bits, &value, sizeof bits);
	return bits;
}

// C linkage and these exact signatures match the IR declarations that Build binds by name; a
// change here needs the same change in kModule.
extern "C" float HostPowF(float x, float y)
{
	return std::pow(x, y);
}
extern "C" double HostPowD(double x, double y)
{
	return std::pow(x, y);
}
// A zero gives an infinity of its own sign, 1 / -0.0 being -infinity, so the sign of a zero is not
// lost in the division.
extern "C" float HostRecipF(float x)
{
	return 1.0f / x;
}
extern "C" double HostRecipD(double x)
{
	return 1.0 / x;
}
// The negation is done unsigned because -INT32_MIN overflows an int: 0u - 0x80000000u is
// 0x80000000u again, so INT32_MIN comes back as itself.
extern "C" int32_t HostAbs(int32_t x)
{
	return x < 0 ? int32_t(0u - uint32_t(x)) : x;
}

// The module has three parts: definitions of the back end's names that forward to the host
// functions, bare declarations for the writer to fill in, and wrappers with plain names for
// Lookup. A further built-in needs both its declaration and its wrapper. Names with colons must be
// quoted in LLVM IR, and the number after _Z counts the characters of the name, 16 for
// ::ZUL::PowCommon.
const char *const kModule = R"(
declare float @host_pow_f(float, float)
declare double @host_pow_d(double, double)
declare i32 @host_abs(i32)
define float @"_Z16::ZUL::PowCommonff"(float %x, float %y) {
  %r = call float @host_pow_f(float %x, float %y)
  ret float %r
}
define double @"_Z16::ZUL::PowCommondd"(double %x, double %y) {
  %r = call double @host_pow_d(double %x, double %y)
  ret double %r
}
define i32 @"_Z9::ZUL:absi"(i32 %x) {
  %r = call i32 @host_abs(i32 %x)
  ret i32 %r
}
declare float @_Z3powff(float, float)
declare float @_Z4powrff(float, float)
declare float @_Z5rootnfi(float, i32)
declare float @_Z4pownfi(float, i32)
declare float @_Z11native_powrff(float, float)
declare double @_Z3powdd(double, double)
declare double @_Z4powrdd(double, double)
declare double @_Z4powndi(double, i32)
declare double @_Z11native_powrdd(double, double)
define float @pow_f(float %x, float %y) {
  %r = call float @_Z3powff(float %x, float %y)
  ret float %r
}
define float @powr_f(float %x, float %y) {
  %r = call float @_Z4powrff(float %x, float %y)
  ret float %r
}
define float @rootn_f(float %x, i32 %y) {
  %r = call float @_Z5rootnfi(float %x, i32 %y)
  ret float %r
}
define float @pown_f(float %x, i32 %y) {
  %r = call float @_Z4pownfi(float %x, i32 %y)
  ret float %r
}
define float @native_powr_f(float %x, float %y) {
  %r = call float @_Z11native_powrff(float %x, float %y)
  ret float %r
}
define double @pow_d(double %x, double %y) {
  %r = call double @_Z3powdd(double %x, double %y)
  ret double %r
}
define double @powr_d(double %x, double %y) {
  %r = call double @_Z4powrdd(double %x, double %y)
  ret double %r
}
define double @pown_d(double %x, i32 %y) {
  %r = call double @_Z4powndi(double %x, i32 %y)
  ret double %r
}
define double @native_powr_d(double %x, double %y) {
  %r = call double @_Z11native_powrdd(double %x, double %y)
  ret double %r
}
!opencl.ocl.version = !{!0}
!0 = !{i32 1, i32 2}
)";

class PowerBuiltinsTest : public MathHostTest
{
  protected:
	// The order matters: the expansions are written first, their reciprocal intrinsics are then
	// renamed to host symbols, the symbols are bound, and only then is the module compiled. Lookup
	// works on the compiled result, so tests call Build first.
	void Build(uint32_t fastMathFlags = 0)
	{
		BuiltinsWriterOptions options;
		options.fastMathFlags = fastMathFlags;
		ParseAndWriteBuiltins(kModule, options);
		// kModule holds no reciprocal calls; they come in with the expansions, so the renaming has
		// nothing to act on until the built-ins are written.
		Rename("@llvm.qlu.recip.f32", "@host_recip_f");
		Rename("@llvm.qlu.recip.f64", "@host_recip_d");
		BindHostMath();
		Bind("host_pow_f", &HostPowF);
		Bind("host_pow_d", &HostPowD);
		Bind("host_recip_f", &HostRecipF);
		Bind("host_recip_d", &HostRecipD);
		Bind("host_abs", &HostAbs);
		// A failed ASSERT leaves only Build, not the test that called it, so each test checks its
		// looked-up pointers before using them.
		ASSERT_TRUE(Compile());
	}
};

const float kInf = INFINITY;

/* Every special case the expansions single out, as stored bits. */
TEST_F(PowerBuiltinsTest, SpecialCases)
{
	Build();
	using Binary = float(float, float);
	using WithInt = float(float, int32_t);
	auto *pow = Lookup<Binary>("pow_f");
	auto *powr = Lookup<Binary>("powr_f");
	auto *rootn = Lookup<WithInt>("rootn_f");
	auto *pown = Lookup<WithInt>("pown_f");
	auto *nativePowr = Lookup<Binary>("native_powr_f");
	ASSERT_TRUE(pow && powr && rootn && pown && nativePowr);
	const float nan = NAN;
	const struct
	{
		Binary *f;
		const char *name;
		// A NaN in want accepts any NaN; every other value must match bit for bit, the sign of a
		// zero included. That is how the rows for -0.0 show the odd-integer test: exponent 3 keeps
		// the sign and gives -0.0, exponent 2 drops it and gives 0.0.
		float x, y, want;
	} binary[] = {
		{pow, "pow", 1.0f, nan, 1.0f},
		{pow, "pow", nan, 0.0f, 1.0f},
		{pow, "pow", nan, 2.0f, nan},
		{pow, "pow", -0.0f, 3.0f, -0.0f},
		{pow, "pow", -0.0f, 2.0f, 0.0f},
		{pow, "pow", -0.0f, -3.0f, -kInf},
		{pow, "pow", -0.0f, -2.0f, kInf},
		{pow, "pow", -1.0f, kInf, 1.0f},
		{pow, "pow", -1.0f, -kInf, 1.0f},
		{pow, "pow", 0.5f, kInf, 0.0f},
		{pow, "pow", 2.0f, -kInf, 0.0f},
		{pow, "pow", 0.5f, -kInf, kInf},
		{pow, "pow", -kInf, 3.0f, -kInf},
		{pow, "pow", -kInf, 2.0f, kInf},
		{pow, "pow", -kInf, -3.0f, -0.0f},
		{pow, "pow", -2.0f, 3.0f, -8.0f},
		{pow, "pow", 2.0f, 0.5f, std::sqrt(2.0f)},
		{powr, "powr", -1.0f, 2.0f, nan},
		{powr, "powr", 0.0f, 0.0f, nan},
		{powr, "powr", kInf, 0.0f, nan},
		{powr, "powr", 1.0f, kInf, nan},
		{powr, "powr", 0.0f, -1.0f, kInf},
		{powr, "powr", 2.0f, 3.0f, 8.0f},
		{powr, "powr", 0.5f, kInf, 0.0f},
		{powr, "powr", 2.0f, -kInf, 0.0f},
		{powr, "powr", 2.0f, kInf, kInf},
		{nativePowr, "native_powr", -2.0f, 2.0f, nan},
		{nativePowr, "native_powr", -0.0f, 2.0f, 0.0f},
		{nativePowr, "native_powr", 1.0f, kInf, nan},
		{nativePowr, "native_powr", 4.0f, 0.5f, 2.0f},
	};
	for (const auto &row : binary)
	{
		const float got = row.f(row.x, row.y);
		// A NaN's sign and payload are not fixed by these functions, so its bits cannot be
		// compared as the other results are.
		if (std::isnan(row.want))
		{
			EXPECT_TRUE(std::isnan(got)) << row.name << "(" << row.x << ", " << row.y << ") = " << got;
		}
		else
		{
			EXPECT_EQ(Bits(got), Bits(row.want)) << row.name << "(" << row.x << ", " << row.y << ") = " << got;
		}
	}
	// The second operand is an integer, hence a table of its own. The rootn rows at 2^-126 have
	// exact answers, since -126 / 3 is -42, so bits can be compared. The pown rows leave the float
	// range on purpose: 2^200 is above 2^128 and gives infinity, 2^-200 is below the smallest
	// denormal 2^-149 and gives 0, and the odd exponent 201 keeps the minus sign.
	const struct
	{
		WithInt *f;
		const char *name;
		float x;
		int32_t y;
		float want;
	} withInt[] = {
		{rootn, "rootn", 5.0f, 0, nan},
		{rootn, "rootn", -8.0f, 2, nan},
		{rootn, "rootn", -kInf, 3, -kInf},
		{rootn, "rootn", -kInf, 2, nan},
		{rootn, "rootn", -0.0f, -3, -kInf},
		{rootn, "rootn", std::ldexp(1.0f, -126), 3, std::ldexp(1.0f, -42)},
		{rootn, "rootn", -std::ldexp(1.0f, -126), 3, -std::ldexp(1.0f, -42)},
		{rootn, "rootn", -27.0f, 3, -3.0f},
		{rootn, "rootn", 7.0f, 1, 7.0f},
		{pown, "pown", nan, 0, 1.0f},
		{pown, "pown", -kInf, 3, -kInf},
		{pown, "pown", -kInf, -3, -0.0f},
		{pown, "pown", -0.0f, -1, -kInf},
		{pown, "pown", -2.0f, 3, -8.0f},
		{pown, "pown", 0.0f, -2, kInf},
		{pown, "pown", 2.0f, INT32_MIN, 0.0f},
		{pown, "pown", 2.0f, 200, kInf},
		{pown, "pown", -2.0f, 201, -kInf},
		{pown, "pown", 0.5f, 200, 0.0f},
		{pown, "pown", 3.0f, 7, 2187.0f},
	};
	for (const auto &row : withInt)
	{
		const float got = row.f(row.x, row.y);
		if (std::isnan(row.want))
		{
			EXPECT_TRUE(std::isnan(got)) << row.name << "(" << row.x << ", " << row.y << ") = " << got;
		}
		else
		{
			EXPECT_EQ(Bits(got), Bits(row.want)) << row.name << "(" << row.x << ", " << row.y << ") = " << got;
		}
	}
}

/* Under every fast-math flag a negative base of powr still gives NaN: no
 * unreachable that would let later passes delete the caller's code. */
TEST_F(PowerBuiltinsTest, PowrOfNegativeBaseUnderFastMath)
{
	Build(kFastMathAll);
	// The text is searched as well as the result, since code that reaches an unreachable has no
	// defined behaviour and might still happen to return NaN.
	EXPECT_EQ(Body("_Z4powrff").find("unreachable"), std::string::npos) << Body("_Z4powrff");
	auto *powr = Lookup<float(float, float)>("powr_f");
	ASSERT_TRUE(powr);
	EXPECT_TRUE(std::isnan(powr(-2.0f, 2.0f)));
	EXPECT_TRUE(std::isnan(powr(-0.5f, 3.0f)));
}

/* pow, powr and rootn on seeded samples within 16 ulp of long double, the
 * shared core standing in as the host's pow: what is measured is the
 * expansions' own steps (signs, the odd-integer test, rootn's 1/n). */
TEST_F(PowerBuiltinsTest, PowersOverSamples)
{
	Build();
	auto *pow = Lookup<float(float, float)>("pow_f");
	auto *powr = Lookup<float(float, float)>("powr_f");
	auto *rootn = Lookup<float(float, int32_t)>("rootn_f");
	ASSERT_TRUE(pow && powr && rootn);
	// The fixed seed makes a failure repeatable with the same standard library; the distributions
	// may map the engine's numbers differently in another one.
	std::mt19937 random(1211);
	std::uniform_real_distribution<float> base(-8.0f, 8.0f);
	// 8^30 is 2^90, so large bases stay inside the float range; a base near zero with a negative
	// exponent can still overflow, and measure drops that sample.
	std::uniform_real_distribution<float> power(-30.0f, 30.0f);
	std::uniform_int_distribution<int32_t> root(-12, 12);
	const float smallestNormal = std::ldexp(1.0f, -126);
	uint64_t worstPow = 0, worstPowr = 0, worstRootn = 0;
	auto measure = [&](uint64_t &worst, const char *name, float x, float y, float got, long double want)
	{
		const float rounded = math_test::Rounded(want);
		// Samples whose reference is NaN, infinite, zero or denormal are left out. This covers a
		// negative base with a fractional exponent, whose power is NaN; the special cases are held
		// by the tables of SpecialCases instead.
		if (!std::isfinite(rounded) || std::fabs(rounded) < smallestNormal)
		{
			return;
		}
		const uint64_t error = math_test::UlpDistance(got, rounded);
		worst = std::max(worst, error);
		EXPECT_LE(error, 16u) << name << "(" << x << ", " << y << ") = " << got << ", want " << rounded;
	};
	for (int i = 0; i < 2000; ++i)
	{
		const float x = base(random);
		/* Every fourth exponent an integer, so negative bases count. */
		const float y = i % 4 == 0 ? std::round(power(random)) : power(random);
		// The casts choose the long double overload of std::pow; with plain floats the reference
		// would be no more precise than the result it judges.
		measure(worstPow, "pow", x, y, pow(x, y), std::pow(static_cast<long double>(x), static_cast<long double>(y)));
		// powr gives NaN for a negative base, so it is measured on the magnitude.
		const float ax = std::fabs(x);
		measure(worstPowr, "powr", ax, y, powr(ax, y),
		        std::pow(static_cast<long double>(ax), static_cast<long double>(y)));
		const int32_t n = root(random);
		// These have no real root: rootn gives NaN for n = 0 and for an even root of a negative
		// number, as the rows (5, 0) and (-8, 2) above state.
		if (n == 0 || (x < 0 && n % 2 == 0))
		{
			continue;
		}
		// pow of a negative base with the fraction 1/n is NaN, so the root is taken of the
		// magnitude and the sign put back: for x = -8 and n = 3 the magnitude is 2 and the
		// reference -2. The 1.0L keeps 1/n from being an integer division.
		const long double magnitude = std::pow(std::fabs(static_cast<long double>(x)), 1.0L / n);
		measure(worstRootn, "rootn", x, float(n), rootn(x, n), x < 0 ? -magnitude : magnitude);
	}
	std::printf("pow worst %llu ulp, powr worst %llu ulp, rootn worst %llu ulp\n",
	            static_cast<unsigned long long>(worstPow), static_cast<unsigned long long>(worstPowr),
	            static_cast<unsigned long long>(worstRootn));
}

/* pown within 16 ulp of a long double reference on seeded samples. */
TEST_F(PowerBuiltinsTest, PownAccuracy)
{
	Build();
	auto *pown = Lookup<float(float, int32_t)>("pown_f");
	ASSERT_NE(pown, nullptr);
	std::mt19937 random(121);
	std::uniform_real_distribution<float> base(-4.0f, 4.0f);
	// 4^60 is 2^120, still a finite float, so overflow comes only from small bases with negative
	// exponents, and those samples are skipped below.
	std::uniform_int_distribution<int32_t> exponent(-60, 60);
	uint64_t worst = 0;
	for (int i = 0; i < 2000; ++i)
	{
		const float x = base(random);
		const int32_t n = exponent(random);
		// An integral exponent keeps the reference defined for negative bases, where the parity of
		// n gives the sign.
		const float want = math_test::Rounded(std::pow(static_cast<long double>(x), n));
		const float got = pown(x, n);
		if (!std::isfinite(want) || want == 0 || std::fabs(want) < std::ldexp(1.0f, -126))
		{
			continue;
		}
		const uint64_t distance = math_test::UlpDistance(got, want);
		worst = std::max(worst, distance);
		EXPECT_LE(distance, 16u) << "pown(" << x << ", " << n << ") = " << got << ", want " << want;
	}
	std::printf("pown worst error: %llu ulp\n", static_cast<unsigned long long>(worst));
}

/* Doubles: the odd-integer test at double precision, powr's negative base,
 * and the exponent fields of native_powr. */
TEST_F(PowerBuiltinsTest, DoubleLayout)
{
	Build();
	auto *pow = Lookup<double(double, double)>("pow_d");
	auto *powr = Lookup<double(double, double)>("powr_d");
	auto *pown = Lookup<double(double, int32_t)>("pown_d");
	auto *nativePowr = Lookup<double(double, double)>("native_powr_d");
	ASSERT_TRUE(pow && powr && pown && nativePowr);
	/* 2^24 + 1 is an odd integer for a double. */
	const double oddBig = 16777217.0;
	// A float cannot hold 2^24 + 1 and would round it to the even 2^24, so an odd-integer test
	// done in float precision would lose the minus sign here.
	EXPECT_EQ(Bits(pow(-0.0, oddBig)), Bits(-0.0));
	EXPECT_EQ(Bits(pow(-INFINITY, oddBig)), Bits(-double(INFINITY)));
	// 2^53 is even, as is every larger finite double, so the sign of the zero must go.
	EXPECT_EQ(Bits(pow(-0.0, 9007199254740992.0)), Bits(0.0));
	EXPECT_TRUE(std::isnan(powr(-1.0, 2.0)));
	EXPECT_EQ(pown(-2.0, 3), -8.0);
	// 3^40 is about 1.2e19 and needs more than the 53 bits of a double, so the result is a rounded
	// one and must be the same double as the C library's.
	EXPECT_EQ(pown(3.0, 40), std::pow(3.0, 40));
	EXPECT_EQ(Bits(pown(-0.0, -1)), Bits(-double(INFINITY)));
	EXPECT_TRUE(std::isnan(nativePowr(-2.0, 2.0)));
	EXPECT_EQ(nativePowr(-0.0, 2.0), 0.0);
	EXPECT_TRUE(std::isnan(nativePowr(1.0, INFINITY)));
	EXPECT_EQ(nativePowr(2.0, INFINITY), INFINITY);
	EXPECT_EQ(nativePowr(0.5, INFINITY), 0.0);
	EXPECT_EQ(nativePowr(INFINITY, -1.0), 0.0);
	// 1e-310 is a denormal double whose reciprocal, 1e310, lies above the largest double, about
	// 1.8e308.
	EXPECT_EQ(nativePowr(1e-310, -1.0), INFINITY);
}

} // namespace
