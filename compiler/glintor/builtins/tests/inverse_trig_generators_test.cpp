/*
 * The inverse trigonometric and the hyperbolic generators run on the host
 * against long double, the target's arc tangent and reciprocal bound to
 * host arithmetic: OpenCL asin, acos, asinpi, acospi, atanpi, atan2,
 * atan2pi, tanpi, log1p, asinh, acosh, atanh and tanh exactly at their
 * special values and within OpenCL's bounds over a seeded sample and the
 * range switch points; the GLSL forms gated on their special values and
 * measured.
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

// Module text declares mangled built-ins and wraps them in plainly named functions; the writer
// fills in the bodies, and the host calls the compiled wrappers. Build fixes the order: write the
// bodies, rename and bind the target's intrinsics, then compile, after which F or Lookup returns a
// callable pointer. Special values are compared exactly, often by bits. The accuracy checks feed
// Sample or Patterns inputs to a wrapper and to a long double reference, and bound the worst
// distance in ulp or only measure it.
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const long double kPi = 3.14159265358979323846264338327950288L;

using Unary = float(float);
using Binary = float(float, float);

struct UnaryName
{
	// The wrapper's name, which the tests look up; the mangled name beside it is what the writer
	// recognises as a built-in.
	const char *entry;
	const char *mangled;
};

const UnaryName kOpenCLUnary[] = {
	{"asin", "_Z4asinf"},     {"acos", "_Z4acosf"},   {"asinpi", "_Z6asinpif"}, {"acospi", "_Z6acospif"},
	{"atanpi", "_Z6atanpif"}, {"tanpi", "_Z5tanpif"}, {"log1p", "_Z5log1pf"},   {"asinh", "_Z5asinhf"},
	{"acosh", "_Z5acoshf"},   {"atanh", "_Z5atanhf"}, {"tanh", "_Z4tanhf"},
};
const UnaryName kGraphicsUnary[] = {
	{"sinh", "_Z4sinhf"},   {"cosh", "_Z4coshf"},   {"tanh", "_Z4tanhf"}, {"asinh", "_Z5asinhf"},
	{"acosh", "_Z5acoshf"}, {"atanh", "_Z5atanhf"}, {"asin", "_Z4asinf"}, {"acos", "_Z4acosf"},
};

// Emits a declaration and a forwarding wrapper for every row, then the two-argument forms if
// binary is set. The api argument is module text itself, not just a tag: it is appended at the
// end.
template <size_t N>
std::string ModuleText(const UnaryName (&names)[N], const char *api, bool binary)
{
	std::string text;
	for (const UnaryName &n : names)
	{
		text += std::string("declare float @") + n.mangled + "(float)\n";
		text += std::string("define float @") + n.entry + "(float %x) {\n  %r = call float @" + n.mangled +
		        "(float %x)\n  ret float %r\n}\n";
	}
	if (binary)
	{
		text += "declare float @_Z5atan2ff(float, float)\n"
				"define float @atan2(float %y, float %x) {\n  %r = call float @_Z5atan2ff(float %y, float %x)\n"
				"  ret float %r\n}\n";
	}
	// This compares the pointer, not the characters, so a caller has to pass kOpenCL itself to get
	// atan2pi. With kGLSL and binary set, only atan2 is added.
	if (binary && api == kOpenCL)
	{
		text += "declare float @_Z7atan2piff(float, float)\n"
				"define float @atan2pi(float %y, float %x) {\n  %r = call float @_Z7atan2piff(float %y, float %x)\n"
				"  ret float %r\n}\n";
	}
	return text + api;
}

// Stands in for the target's arc tangent. The cast selects the long double overload, so the result
// is rounded to float once, at the end.
float HostAtan(float x)
{
	return Rounded(std::atan((long double)x));
}

class InverseTrigGeneratorsTest : public math_test::MathHostTest
{
  protected:
	// The bodies must exist before Rename can find the intrinsic calls in them, and the new names
	// must be bound before Compile. A failed ASSERT_TRUE returns from Build only; the calling test
	// carries on to its own checks.
	void Build(const std::string &text, uint32_t fastMathFlags = 0)
	{
		BuiltinsWriterOptions options;
		options.fastMathFlags = fastMathFlags;
		ParseAndWriteBuiltins(text, options);
		Rename("@llvm.qlu.recip.f32", "@host_recip_f");
		Rename("@llvm.qlu.atan.f32", "@host_atan_f");
		Bind("host_recip_f", &HostRecip);
		Bind("host_atan_f", &HostAtan);
		Bind("sqrtf", &::sqrtf);
		BindHostMath();
		ASSERT_TRUE(Compile());
	}
	void BuildOpenCL(uint32_t fastMathFlags = 0) { Build(ModuleText(kOpenCLUnary, kOpenCL, true), fastMathFlags); }
	Unary *F(const char *name) { return Lookup<Unary>(name); }
};

std::vector<float> Sample(float low, float high, unsigned seed)
{
	return math_test::SampleInterval(low, high, seed);
}

/* Seeded patterns of every float, plus the points given and their
 * neighbours. */
std::vector<float> Patterns(unsigned seed, std::initializer_list<float> points = {})
{
	// Random bit patterns reach all magnitudes, and also NaNs, infinities and values outside a
	// function's domain, so a reference has to be meaningful there or the caller has to filter.
	std::vector<float> inputs = math_test::SampleBits(seed);
	for (float p : points)
	{
		// The neighbours one step away put inputs on both sides of a range switch. For 1.0 this
		// adds 1.0, 0.99999994, 1.0000001 and -1.0; only the point itself is mirrored, not its
		// neighbours.
		for (float x : {p, std::nextafter(p, -kInf), std::nextafter(p, kInf), -p})
		{
			inputs.push_back(x);
		}
	}
	return inputs;
}

// The division happens in long double, so the reference carries no float rounding of its own
// before the comparison.
long double AsinPi(long double x)
{
	return std::asin(x) / kPi;
}
long double AcosPi(long double x)
{
	return std::acos(x) / kPi;
}
long double AtanPi(long double x)
{
	return std::atan(x) / kPi;
}
long double TanPi(long double x)
{
	const long double r = std::fmod(x, 1.0L);
	return std::tan(kPi * r);
}
// Like the wrappers after it, this gives one plain signature where the std name is an overload
// set; the measured table stores them as function pointers.
long double Asin(long double x)
{
	return std::asin(x);
}
long double Acos(long double x)
{
	return std::acos(x);
}
// Taking log(1 + x) instead would lose small arguments: 1 + 1e-30 is 1 even in long double, and
// the reference would be 0.
long double Log1p(long double x)
{
	return std::log1p(x);
}
long double Asinh(long double x)
{
	return std::asinh(x);
}
long double Acosh(long double x)
{
	return std::acosh(x);
}
long double Atanh(long double x)
{
	return std::atanh(x);
}
long double Tanh(long double x)
{
	return std::tanh(x);
}
long double Sinh(long double x)
{
	return std::sinh(x);
}
long double Cosh(long double x)
{
	return std::cosh(x);
}

TEST_F(InverseTrigGeneratorsTest, ArcSineAndCosineFamily)
{
	BuildOpenCL();
	Unary *asin = F("asin");
	Unary *acos = F("acos");
	Unary *asinpi = F("asinpi");
	Unary *acospi = F("acospi");
	Unary *atanpi = F("atanpi");
	ASSERT_TRUE(asin && acos && asinpi && acospi && atanpi);
	const float halfPi = BitsOf<float>(0x3FC90FDBu);
	// The zeros are compared by bits because 0.0f == -0.0f holds, so a comparison by value would
	// not notice a lost sign.
	EXPECT_EQ(BitsOf<uint32_t>(asin(0.0f)), 0u);
	EXPECT_EQ(BitsOf<uint32_t>(asin(-0.0f)), 0x80000000u);
	EXPECT_EQ(BitsOf<uint32_t>(asinpi(-0.0f)), 0x80000000u);
	EXPECT_EQ(BitsOf<uint32_t>(atanpi(-0.0f)), 0x80000000u);
	EXPECT_EQ(asin(1.0f), halfPi);
	EXPECT_EQ(asin(-1.0f), -halfPi);
	EXPECT_EQ(BitsOf<uint32_t>(acos(1.0f)), 0u);
	EXPECT_EQ(acos(-1.0f), BitsOf<float>(0x40490FDBu));
	// Compared by value, so a zero of either sign passes here, while acos(1) above has to be +0.
	EXPECT_EQ(acospi(1.0f), 0.0f);
	EXPECT_EQ(acospi(-1.0f), 1.0f);
	EXPECT_EQ(asinpi(1.0f), 0.5f);
	EXPECT_EQ(atanpi(kInf), 0.5f);
	for (float x : {1.5f, -1.5f, kInf, -kInf, kNaN})
	{
		EXPECT_TRUE(std::isnan(asin(x))) << x;
		EXPECT_TRUE(std::isnan(acos(x))) << x;
		EXPECT_TRUE(std::isnan(acospi(x))) << x;
	}
	// The last point, 1.0, is the end of the domain: its upper neighbour is already outside, where
	// both the built-in and the reference have to give NaN.
	const std::initializer_list<float> switches = {0.22f, 0.26f, 0.36f, 0.62f, 0.815f, 1.0f};
	// The last argument is the bound in ulp: 4 for asin and acos, 5 for the forms divided by pi.
	// Fixed seeds keep a failure repeatable.
	ExpectWorstWithin("asin", asin, Asin, Sample(-1.0f, 1.0f, 1), 4);
	ExpectWorstWithin("asin switches", asin, Asin, Patterns(2, switches), 4);
	ExpectWorstWithin("acos", acos, Acos, Sample(-1.0f, 1.0f, 3), 4);
	ExpectWorstWithin("acos switches", acos, Acos, Patterns(4, switches), 4);
	ExpectWorstWithin("asinpi", asinpi, AsinPi, Sample(-1.0f, 1.0f, 5), 5);
	ExpectWorstWithin("acospi", acospi, AcosPi, Sample(-1.0f, 1.0f, 6), 5);
	ExpectWorstWithin("acospi switches", acospi, AcosPi, Patterns(7, switches), 5);
	ExpectWorstWithin("atanpi", atanpi, AtanPi, Patterns(8), 5);
}

TEST_F(InverseTrigGeneratorsTest, ArcTangentOfTwoArgumentsAndTanPi)
{
	BuildOpenCL();
	auto *atan2 = Lookup<Binary>("atan2");
	auto *atan2pi = Lookup<Binary>("atan2pi");
	Unary *tanpi = F("tanpi");
	ASSERT_TRUE(atan2 && atan2pi && tanpi);
	const float pi = BitsOf<float>(0x40490FDBu);
	struct Case
	{
		float y;
		float x;
		float want;
	};
	// With a zero y, the sign of x's zero picks 0 or pi and the sign of y carries over to the
	// result. The infinite pairs need their own handling, as inf / inf is NaN: the wanted angles
	// are the diagonals, pi/4 for positive x and 3pi/4 for negative x.
	const Case cases[] = {
		{0.0f, -0.0f, pi},
		{-0.0f, -0.0f, -pi},
		{0.0f, 0.0f, 0.0f},
		{-0.0f, 0.0f, -0.0f},
		{0.0f, -3.0f, pi},
		{-0.0f, -3.0f, -pi},
		{0.0f, 3.0f, 0.0f},
		{-0.0f, 3.0f, -0.0f},
		{kInf, -kInf, BitsOf<float>(0x4016CBE4u)},
		{-kInf, -kInf, -BitsOf<float>(0x4016CBE4u)},
		{kInf, kInf, BitsOf<float>(0x3F490FDBu)},
		{-kInf, kInf, -BitsOf<float>(0x3F490FDBu)},
		{1.0f, kInf, 0.0f},
		{-1.0f, kInf, -0.0f},
		{1.0f, -kInf, pi},
		{kInf, 1.0f, BitsOf<float>(0x3FC90FDBu)},
	};
	for (const Case &c : cases)
	{
		EXPECT_EQ(BitsOf<uint32_t>(atan2(c.y, c.x)), BitsOf<uint32_t>(c.want)) << c.y << ", " << c.x;
	}
	EXPECT_TRUE(std::isnan(atan2(kNaN, 1.0f)));
	EXPECT_TRUE(std::isnan(atan2(1.0f, kNaN)));
	EXPECT_EQ(atan2pi(1.0f, -kInf), 1.0f);

	uint64_t worst = 0;
	uint64_t worstPi = 0;
	std::mt19937 random(11);
	for (int k = 0; k < 4000; ++k)
	{
		// Raw bit patterns make the two magnitudes differ widely, so many quotients overflow or
		// vanish. About one pattern in 256 is not finite; such a pair is skipped but still uses up
		// an iteration.
		const float y = BitsOf<float>(uint32_t(random()));
		const float x = BitsOf<float>(uint32_t(random()));
		if (!std::isfinite(x) || !std::isfinite(y))
		{
			continue;
		}
		const long double exact = std::atan2((long double)y, (long double)x);
		worst = std::max(worst, UlpDistance(atan2(y, x), Rounded(exact)));
		// The exact angle is divided by pi before it is rounded, so the reference is rounded only
		// once.
		worstPi = std::max(worstPi, UlpDistance(atan2pi(y, x), Rounded(exact / kPi)));
	}
	RecordProperty("atan2_worst_ulp", std::to_string(worst));
	RecordProperty("atan2pi_worst_ulp", std::to_string(worstPi));
	EXPECT_LE(worst, 6u);
	EXPECT_LE(worstPi, 6u);

	// At whole numbers the result is a zero whose sign matters: even positive and odd negative
	// arguments give +0, the others -0. At n + 0.5 the pole is +inf for even n and -inf for odd n.
	EXPECT_EQ(BitsOf<uint32_t>(tanpi(16777216.0f)), 0u);
	EXPECT_EQ(BitsOf<uint32_t>(tanpi(-16777216.0f)), 0x80000000u);
	EXPECT_EQ(tanpi(0.5f), kInf);
	EXPECT_EQ(tanpi(1.5f), -kInf);
	EXPECT_EQ(BitsOf<uint32_t>(tanpi(-0.0f)), 0x80000000u);
	EXPECT_EQ(BitsOf<uint32_t>(tanpi(2.0f)), 0u);
	EXPECT_EQ(BitsOf<uint32_t>(tanpi(1.0f)), 0x80000000u);
	EXPECT_EQ(BitsOf<uint32_t>(tanpi(-1.0f)), 0u);
	for (float x : {kInf, -kInf, kNaN})
	{
		EXPECT_TRUE(std::isnan(tanpi(x)));
	}
	std::vector<float> inputs;
	for (float x : Sample(-4.0f, 4.0f, 12))
	{
		// Multiples of 0.5 are left out since TanPi works with a rounded pi: at 0.5 it gives a
		// huge finite number, not infinity. The exact checks above cover those points.
		if (std::fmod(std::fabs(x), 0.5f) != 0.0f)
		{
			inputs.push_back(x);
		}
	}
	ExpectWorstWithin("tanpi", tanpi, TanPi, inputs, 6);
}

TEST_F(InverseTrigGeneratorsTest, LogOnePlusAndTheInverseHyperbolics)
{
	BuildOpenCL();
	Unary *log1p = F("log1p");
	Unary *asinh = F("asinh");
	Unary *acosh = F("acosh");
	Unary *atanh = F("atanh");
	Unary *tanh = F("tanh");
	ASSERT_TRUE(log1p && asinh && acosh && atanh && tanh);
	EXPECT_EQ(log1p(-1.0f), -kInf);
	EXPECT_TRUE(std::isnan(log1p(-1.5f)));
	EXPECT_TRUE(std::isnan(log1p(kNaN)));
	EXPECT_EQ(log1p(kInf), kInf);
	// In float 1 + 1e-9 is 1, so a plain log(1 + x) would return 0. The next term of the series, x
	// * x / 2, is far below one ulp, which makes x the right answer.
	EXPECT_EQ(log1p(1e-9f), 1e-9f);
	EXPECT_EQ(BitsOf<uint32_t>(log1p(-0.0f)), 0x80000000u);
	EXPECT_EQ(BitsOf<uint32_t>(acosh(1.0f)), 0u);
	EXPECT_TRUE(std::isnan(acosh(0.5f)));
	EXPECT_TRUE(std::isnan(acosh(kNaN)));
	EXPECT_EQ(acosh(kInf), kInf);
	EXPECT_EQ(BitsOf<uint32_t>(asinh(-0.0f)), 0x80000000u);
	EXPECT_EQ(asinh(-3.0f), -asinh(3.0f));
	EXPECT_EQ(asinh(kInf), kInf);
	EXPECT_EQ(asinh(-kInf), -kInf);
	EXPECT_EQ(atanh(1.0f), kInf);
	EXPECT_EQ(atanh(-1.0f), -kInf);
	EXPECT_TRUE(std::isnan(atanh(1.5f)));
	EXPECT_TRUE(std::isnan(atanh(kNaN)));
	EXPECT_EQ(BitsOf<uint32_t>(atanh(-0.0f)), 0x80000000u);
	// The exact value is about 1 - 9.9e-9, and half a float step below 1 is about 3e-8, so the
	// result rounds to 1.
	EXPECT_EQ(tanh(9.56f), 1.0f);
	EXPECT_EQ(tanh(-kInf), -1.0f);
	// This pins the argument itself as the result. The exact tanh is about 4.2e-11 lower, less
	// than one float step of 5.8e-11 at this size.
	EXPECT_EQ(tanh(0.0005f), 0.0005f);
	EXPECT_EQ(BitsOf<uint32_t>(tanh(-0.0f)), 0x80000000u);
	EXPECT_TRUE(std::isnan(tanh(kNaN)));

	ExpectWorstWithin("log1p", log1p, Log1p, Sample(-0.999f, 4.0f, 21), 2);
	std::vector<float> positive;
	for (float x : Patterns(22, {1e8f, 2.0f * BitsOf<float>(0x32800000u)}))
	{
		// Keeps the domain above the pole; the comparison is false for NaN, so NaN patterns go
		// too. The pole, an argument below it and NaN are asserted by hand above.
		if (x > -1.0f)
		{
			positive.push_back(x);
		}
	}
	ExpectWorstWithin("log1p patterns", log1p, Log1p, positive, 2);
	ExpectWorstWithin("asinh", asinh, Asinh, Sample(-2000.0f, 2000.0f, 23), 4);
	ExpectWorstWithin("asinh patterns", asinh, Asinh, Patterns(24, {0.35f, BitsOf<float>(0x44DAC8E0u), 1.09544524e-3f}),
	                  4);
	ExpectWorstWithin("acosh", acosh, Acosh, Sample(1.0f, 2000.0f, 25), 4);
	// An even spread over 1 to 2000 would put only about one point in 200,000 in this narrow
	// range, where acosh rises steeply from 0.
	ExpectWorstWithin("acosh near 1", acosh, Acosh, Sample(1.0f, 1.01f, 26), 4);
	std::vector<float> atLeastOne;
	for (float x : Patterns(27, {BitsOf<float>(0x44DAC8E0u)}))
	{
		if (x >= 1.0f)
		{
			atLeastOne.push_back(x);
		}
	}
	ExpectWorstWithin("acosh patterns", acosh, Acosh, atLeastOne, 4);
	ExpectWorstWithin("atanh", atanh, Atanh, Sample(-0.9999f, 0.9999f, 28), 5);
	ExpectWorstWithin("atanh switch", atanh, Atanh, Patterns(29, {BitsOf<float>(0x3D0DEE85u)}), 5);
	ExpectWorstWithin("tanh", tanh, Tanh, Sample(-10.0f, 10.0f, 30), 5);
	ExpectWorstWithin("tanh patterns", tanh, Tanh, Patterns(31, {0.5f, 9.55691433f, 8.55800172e-4f}), 5);
}

// With the no-NaNs flag an argument beyond the domain acts like its nearest end: acos(1.5) is
// acos(1) = 0 and asin(-1.5) is -pi/2. Without the flag the same arguments give NaN.
TEST_F(InverseTrigGeneratorsTest, NoNaNsClampsInsteadOfTesting)
{
	BuildOpenCL(kFastMathNoNaNs);
	Unary *asin = F("asin");
	Unary *acos = F("acos");
	ASSERT_TRUE(asin && acos);
	EXPECT_EQ(acos(1.5f), 0.0f);
	EXPECT_EQ(asin(-1.5f), -BitsOf<float>(0x3FC90FDBu));
}

TEST_F(InverseTrigGeneratorsTest, GraphicsFormsAtTheirSpecialValues)
{
	Build(ModuleText(kGraphicsUnary, kGLSL, true));
	Unary *sinh = F("sinh");
	Unary *cosh = F("cosh");
	Unary *tanh = F("tanh");
	Unary *asinh = F("asinh");
	Unary *acosh = F("acosh");
	Unary *atanh = F("atanh");
	ASSERT_TRUE(sinh && cosh && tanh && asinh && acosh && atanh);
	for (Unary *odd : {sinh, tanh, asinh, atanh})
	{
		EXPECT_EQ(BitsOf<uint32_t>(odd(-0.0f)), 0x80000000u);
		EXPECT_EQ(BitsOf<uint32_t>(odd(0.0f)), 0u);
	}
	EXPECT_EQ(cosh(0.0f), 1.0f);
	EXPECT_EQ(cosh(-0.0f), 1.0f);
	EXPECT_EQ(BitsOf<uint32_t>(acosh(1.0f)), 0u);
	EXPECT_TRUE(std::isnan(acosh(0.5f)));
	EXPECT_EQ(atanh(1.0f), kInf);
	EXPECT_EQ(atanh(-1.0f), -kInf);
	EXPECT_TRUE(std::isnan(atanh(2.0f)));
	// e^100 is beyond the float range, so a bare quotient of exponentials would end as inf / inf,
	// which is NaN, where 1 is wanted.
	EXPECT_EQ(tanh(100.0f), 1.0f);
	EXPECT_EQ(tanh(-kInf), -1.0f);
	EXPECT_EQ(sinh(kInf), kInf);
	EXPECT_EQ(cosh(-kInf), kInf);
	EXPECT_EQ(asinh(-kInf), -kInf);
	/* Measured, not bounded: the formulas' own accuracy. */
	const struct
	{
		const char *name;
		Unary *f;
		long double (*reference)(long double);
		float low;
		float high;
	} measured[] = {
		{"glsl sinh", sinh, Sinh, -10.0f, 10.0f},    {"glsl cosh", cosh, Cosh, -10.0f, 10.0f},
		{"glsl tanh", tanh, Tanh, -10.0f, 10.0f},    {"glsl asinh", asinh, Asinh, -100.0f, 100.0f},
		{"glsl acosh", acosh, Acosh, 1.0f, 100.0f},  {"glsl atanh", atanh, Atanh, -0.99f, 0.99f},
		{"glsl asin", F("asin"), Asin, -1.0f, 1.0f}, {"glsl acos", F("acos"), Acos, -1.0f, 1.0f},
	};
	for (const auto &m : measured)
	{
		// No distance can exceed the largest uint64_t, so this call cannot fail on accuracy.
		ExpectWorstWithin(m.name, m.f, m.reference, Sample(m.low, m.high, 40), std::numeric_limits<uint64_t>::max());
	}
	auto *atan2 = Lookup<Binary>("atan2");
	EXPECT_EQ(atan2(0.0f, -0.0f), BitsOf<float>(0x40490FDBu));
}

/* A generator's call of a built-in written earlier by name leaves the
 * callee's attributes as its own writer set them. */
TEST_F(InverseTrigGeneratorsTest, CallByNameKeepsTheWrittenCalleesAttributes)
{
	// The log built-in is declared and used in its own right ahead of asinh, so its body and
	// attributes come from its own writer and not from asinh's call.
	Build(std::string("declare float @_Z3logf(float)\ndeclare float @_Z5asinhf(float)\n"
	                  "define float @log(float %x) {\n  %r = call float @_Z3logf(float %x)\n  ret float %r\n}\n"
	                  "define float @asinh(float %x) {\n  %r = call float @_Z5asinhf(float %x)\n  ret float %r\n}\n") +
	      kGLSL);
	EXPECT_TRUE(Inlined("_Z3logf"));
	EXPECT_FALSE(Inlined("_Z5asinhf"));
	llvm::Function *asinh = module->getFunction("_Z5asinhf");
	ASSERT_NE(asinh, nullptr);
	bool callsLog = false;
	// Searches asinh for a direct call of log. Without such a call the attribute checks above
	// would hold trivially and prove nothing about calls by name.
	for (const llvm::BasicBlock &block : *asinh)
	{
		for (const llvm::Instruction &instruction : block)
		{
			const auto *call = llvm::dyn_cast<llvm::CallInst>(&instruction);
			callsLog |= call != nullptr && call->getCalledFunction() == module->getFunction("_Z3logf");
		}
	}
	EXPECT_TRUE(callsLog);
	EXPECT_NEAR(F("asinh")(2.0f), std::asinh(2.0f), 1e-6);
}

TEST_F(InverseTrigGeneratorsTest, DoubleArgumentsFailTheCompile)
{
	// These are the same names as the entries of kOpenCLUnary; a unary built-in added there
	// belongs here too if it has no double form.
	for (const char *name :
	     {"asin", "acos", "asinpi", "acospi", "atanpi", "tanpi", "log1p", "asinh", "acosh", "atanh", "tanh"})
	{
		ExpectDoubleArgumentFailsTheCompile(name);
	}
}

} // namespace
