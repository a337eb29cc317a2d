/*
 * The double handlers and helpers of the double-support pass, run on the
 * host: ceil, floor, trunc, maxnum and minnum bit for bit against the C
 * library, sqrt, rsqrt and recip within 2 ulp of the host's double
 * arithmetic (the double operations left in their bodies run natively),
 * and the integer helpers against 128-bit host arithmetic.
 */
#include <cmath>
#include <cstring>
#include <random>

#include "builtins/tests/math_test_support.h"

namespace
{

// Results are compared as patterns so that the sign of a zero and the payload of a NaN count.
uint64_t Bits(double value)
{
	return BitsOf<uint64_t>(value);
}

// Inverse of Bits, for inputs best given by encoding, such as denormals and NaNs with a chosen
// payload.
double FromBits(uint64_t bits)
{
	return BitsOf<double>(bits);
}

using math_test::UlpDistance;

// Stands in for the float reciprocal intrinsic, which the host has no instruction for. SetUp
// renames the intrinsic to host_recip_f and binds that name to this function.
extern "C" float DoubleHostRecipF(float x)
{
	return 1.0f / x;
}
// Double counterpart, bound as host_recip_d. It is correctly rounded, so it adds no more than half
// an ulp at each use.
extern "C" double DoubleHostRecipD(double x)
{
	return 1.0 / x;
}

// The callees are spelled with underscores because LLVM reserves names beginning with llvm. for
// intrinsics, which cannot be given bodies. sqrt_v2 works through memory, so the host can call it
// with a plain double pointer and needs no vector argument.
const char *const kModule = R"(
declare double @llvm_ceil_f64(double)
declare double @llvm_floor_f64(double)
declare double @llvm_trunc_f64(double)
declare double @llvm_maxnum_f64(double, double)
declare double @llvm_minnum_f64(double, double)
declare double @llvm_sqrt_f64(double)
declare double @llvm_qlu_rsqrt_f64(double)
declare double @llvm_qlu_recip_f64(double)
declare <2 x double> @llvm_sqrt_v2f64(<2 x double>)
define double @ceil_d(double %x) {
  %r = call double @llvm_ceil_f64(double %x)
  ret double %r
}
define double @floor_d(double %x) {
  %r = call double @llvm_floor_f64(double %x)
  ret double %r
}
define double @trunc_d(double %x) {
  %r = call double @llvm_trunc_f64(double %x)
  ret double %r
}
define double @maxnum_d(double %x, double %y) {
  %r = call double @llvm_maxnum_f64(double %x, double %y)
  ret double %r
}
define double @minnum_d(double %x, double %y) {
  %r = call double @llvm_minnum_f64(double %x, double %y)
  ret double %r
}
define double @sqrt_d(double %x) {
  %r = call double @llvm_sqrt_f64(double %x)
  ret double %r
}
define double @rsqrt_d(double %x) {
  %r = call double @llvm_qlu_rsqrt_f64(double %x)
  ret double %r
}
define double @recip_d(double %x) {
  %r = call double @llvm_qlu_recip_f64(double %x)
  ret double %r
}
define void @sqrt_v2(<2 x double>* %p) {
  %x = load <2 x double>, <2 x double>* %p
  %r = call <2 x double> @llvm_sqrt_v2f64(<2 x double> %x)
  store <2 x double> %r, <2 x double>* %p
  ret void
}
)";

// Fixture that fills the declarations of kModule using the handlers, redirects what is left to
// host functions and compiles the result.
class DoubleEmulationTest : public math_test::MathHostTest
{
  protected:
	// The order matters: bodies can be written only after parsing, the renames act on intrinsics
	// those bodies call, and each renamed symbol needs its binding before compilation.
	void SetUp() override
	{
		HostTest::SetUp();
		Parse(kModule);
		ASSERT_TRUE(module);
		// Pairs each declaration with the handler that writes it. The vector square root uses the
		// same handler as the scalar one.
		const std::pair<const char *, BuiltinFactory *> handlers[] = {
			{"llvm_ceil_f64", DoubleCeilFactory},       {"llvm_floor_f64", DoubleFloorFactory},
			{"llvm_trunc_f64", DoubleTruncFactory},     {"llvm_maxnum_f64", DoubleMaxNumFactory},
			{"llvm_minnum_f64", DoubleMinNumFactory},   {"llvm_sqrt_f64", DoubleSqrtFactory},
			{"llvm_qlu_rsqrt_f64", DoubleRsqrtFactory}, {"llvm_qlu_recip_f64", DoubleRecipFactory},
			{"llvm_sqrt_v2f64", DoubleSqrtFactory},
		};
		for (const auto &handler : handlers)
		{
			// A name absent from the module arrives as a null pointer, which WriteWith reports as
			// a failure.
			WriteWith(module->getFunction(handler.first), handler.second);
		}
		/* The vector form calls its scalar form, declared under a mangled
		 * name; the same handler writes it. */
		for (llvm::Function &function : *module)
		{
			if (function.isDeclaration() && function.getName().startswith("_Z") &&
			    function.getName().contains("llvm_sqrt_v2f64"))
			{
				WriteWith(&function, DoubleSqrtFactory);
				// One scalar form serves both lanes, so the walk over the module ends as soon as
				// it is written.
				break;
			}
		}
		ExposeWrittenFunctions();
		// The new names must match the strings passed to Bind below, or the reciprocal calls stay
		// unresolved.
		Rename("@llvm.qlu.recip.f32", "@host_recip_f");
		Rename("@llvm.qlu.recip.f64", "@host_recip_d");
		BindHostMath();
		// The cast picks the double version, since the C++ math headers may overload these names
		// for other types.
		Bind("fma", static_cast<double (*)(double, double, double)>(&::fma));
		Bind("sqrt", static_cast<double (*)(double)>(&::sqrt));
		Bind("sqrtf", &::sqrtf);
		Bind("host_recip_f", &DoubleHostRecipF);
		Bind("host_recip_d", &DoubleHostRecipD);
		ASSERT_TRUE(Compile()) << printed;
	}

	// Runs one handler on a context in which only the function is filled in, then requires that
	// the declaration has become a definition. The assertions return from this helper alone; the
	// failure is recorded, but the caller carries on.
	void WriteWith(llvm::Function *function, BuiltinFactory *factory)
	{
		ASSERT_NE(function, nullptr);
		BuiltinCallContext call;
		call.function = function;
		factory(&call);
		ASSERT_FALSE(function->isDeclaration()) << function->getName().str();
	}

	/* Edge doubles, then a seeded sample of bit patterns with a share near
	 * the denormals and around 2^52. */
	static std::vector<double> Inputs(size_t random)
	{
		// 29 edge values come first, so the result has 29 + random elements. The neighbours of 1
		// and 2^52 sit on both sides of where rounding behaviour changes: from 2^52 upwards a
		// double has no fraction bits.
		std::vector<double> values = {0.0,
		                              -0.0,
		                              0.5,
		                              -0.5,
		                              1.5,
		                              -1.5,
		                              2.5,
		                              -2.5,
		                              -0.7,
		                              -2.7,
		                              1.0,
		                              -1.0,
		                              std::nextafter(1.0, 2.0),
		                              std::nextafter(1.0, 0.0),
		                              4503599627370496.0, /* 2^52 */
		                              std::nextafter(4503599627370496.0, 0.0),
		                              std::nextafter(4503599627370496.0, 1e300),
		                              -std::nextafter(4503599627370496.0, 0.0),
		                              9007199254740992.0, /* 2^53 */
		                              INFINITY,
		                              -INFINITY,
		                              FromBits(1),                     /* smallest denormal */
		                              FromBits(0x000FFFFFFFFFFFFFull), /* largest denormal */
		                              FromBits(0x0010000000000000ull), /* smallest normal */
		                              FromBits(0x7FEFFFFFFFFFFFFFull), /* largest normal */
		                              -FromBits(1),
		                              FromBits(0x7FF8000000000123ull), /* quiet NaN, payload */
		                              FromBits(0xFFF0000000000001ull), /* signalling NaN, sign */
		                              0x1p1023};
		std::mt19937_64 generator(114);
		for (size_t i = 0; i < random; ++i)
		{
			uint64_t bits = generator();
			// Splits the samples into four equal classes. The default class keeps the raw pattern,
			// so it may hold NaNs, infinities and very large values.
			switch (i % 4)
			{
			case 1: /* denormals and small normals */
				// The mask keeps the sign, the mantissa and the lowest exponent bit, so the biased
				// exponent is 0 (denormal) or 1 (smallest normals).
				bits &= 0x801FFFFFFFFFFFFFull;
				break;
			case 2: /* exponents around 2^52 */
				// The exponent field is replaced by 1023 + 44 to 1023 + 59, giving magnitudes from
				// 2^44 to just under 2^60. The choice within that range comes from the low four
				// mantissa bits.
				bits = (bits & 0x800FFFFFFFFFFFFFull) | (uint64_t(1023 + 44 + bits % 16) << 52);
				break;
			case 3: /* moderate values with fractions */
				// Biased exponents 1013 to 1036, so magnitudes run from 2^-10 to just under 2^14
				// and both small fractions and mixed numbers occur.
				bits = (bits & 0x800FFFFFFFFFFFFFull) | (uint64_t(1013 + bits % 24) << 52);
				break;
			default:
				break;
			}
			values.push_back(FromBits(bits));
		}
		return values;
	}
};

TEST_F(DoubleEmulationTest, RoundingBitForBit)
{
	auto *ceilD = Lookup<double(double)>("ceil_d");
	auto *floorD = Lookup<double(double)>("floor_d");
	auto *truncD = Lookup<double(double)>("trunc_d");
	ASSERT_TRUE(ceilD && floorD && truncD);
	// Pairs each compiled function with the library function it must equal, so one loop serves all
	// three.
	struct
	{
		double (*written)(double);
		double (*host)(double);
		const char *name;
	} functions[] = {{ceilD, ::ceil, "ceil"}, {floorD, ::floor, "floor"}, {truncD, ::trunc, "trunc"}};
	for (double x : Inputs(3000))
	{
		for (const auto &f : functions)
		{
			/* NaNs come back bit for bit, signalling ones included. */
			const uint64_t want = std::isnan(x) ? Bits(x) : Bits(f.host(x));
			// Equality of patterns checks signed zeros as well: the ceiling of -0.7 must be -0.0.
			// Denormals must not be flushed either, as the ceiling of the smallest one is 1.
			EXPECT_EQ(Bits(f.written(x)), want) << f.name << "(" << x << ") bits " << std::hex << Bits(x);
		}
	}
}

TEST_F(DoubleEmulationTest, MinMaxBitForBit)
{
	auto *maxD = Lookup<double(double, double)>("maxnum_d");
	auto *minD = Lookup<double(double, double)>("minnum_d");
	ASSERT_TRUE(maxD && minD);
	const double nan = FromBits(0x7FF8000000000123ull);
	const double otherNaN = FromBits(0xFFF8000000000456ull);
	struct
	{
		// Operands and the expected results of both functions. One NaN yields the other operand
		// and two NaNs yield the second. Zeros of opposite sign are ordered, so the maximum is +0
		// and the minimum -0 whichever comes first.
		double lhs, rhs, max, min;
	} cases[] = {
		{nan, 3.0, 3.0, 3.0},   {3.0, nan, 3.0, 3.0},   {nan, otherNaN, otherNaN, otherNaN}, {-2.0, -3.0, -2.0, -3.0},
		{-0.0, 0.0, 0.0, -0.0}, {0.0, -0.0, 0.0, -0.0}, {-INFINITY, 1.0, 1.0, -INFINITY},    {5.0, 5.0, 5.0, 5.0},
	};
	for (const auto &c : cases)
	{
		EXPECT_EQ(Bits(maxD(c.lhs, c.rhs)), Bits(c.max)) << c.lhs << ", " << c.rhs;
		EXPECT_EQ(Bits(minD(c.lhs, c.rhs)), Bits(c.min)) << c.lhs << ", " << c.rhs;
	}
	const std::vector<double> inputs = Inputs(1000);
	// Chooses a partner for each input from the same list, so edge values also meet random ones.
	std::mt19937 pick(7);
	for (size_t i = 0; i < inputs.size(); ++i)
	{
		const double x = inputs[i];
		const double y = inputs[pick() % inputs.size()];
		// The library may return either zero for operands of opposite sign and need not keep a
		// NaN's payload, so it is no bitwise reference for these pairs. The table above fixes
		// those cases instead.
		if (std::isnan(x) || std::isnan(y) || (x == 0.0 && y == 0.0))
		{
			continue;
		}
		EXPECT_EQ(Bits(maxD(x, y)), Bits(std::fmax(x, y))) << x << ", " << y;
		EXPECT_EQ(Bits(minD(x, y)), Bits(std::fmin(x, y))) << x << ", " << y;
	}
}

TEST_F(DoubleEmulationTest, RootsAndReciprocalsWithinTwoUlp)
{
	auto *sqrtD = Lookup<double(double)>("sqrt_d");
	auto *rsqrtD = Lookup<double(double)>("rsqrt_d");
	auto *recipD = Lookup<double(double)>("recip_d");
	auto *sqrtV = Lookup<void(double *)>("sqrt_v2");
	ASSERT_TRUE(sqrtD && rsqrtD && recipD && sqrtV);
	const double smallestDenormal = FromBits(1);
	struct
	{
		double x;
		// Expected patterns. Square roots of negative non-zero values give the NaN
		// 0xFFF8000000000000, while -0.0 keeps its sign. The reciprocal of the smallest denormal
		// would be 2^1074, beyond the range of a double, so infinity is expected.
		uint64_t sqrt, recip;
	} specials[] = {
		{0.0, Bits(0.0), Bits(INFINITY)},
		{-0.0, Bits(-0.0), Bits(-INFINITY)},
		{INFINITY, Bits(INFINITY), Bits(0.0)},
		{-INFINITY, 0xFFF8000000000000ull, Bits(-0.0)},
		{-1.0, 0xFFF8000000000000ull, Bits(-1.0)},
		{0x1p1023, Bits(std::sqrt(0x1p1023)), Bits(0.0)}, /* 1/2^1023 flushes */
		{smallestDenormal, Bits(std::sqrt(smallestDenormal)), Bits(INFINITY)},
		{-smallestDenormal, 0xFFF8000000000000ull, Bits(-INFINITY)},
	};
	for (const auto &c : specials)
	{
		EXPECT_EQ(Bits(sqrtD(c.x)), c.sqrt) << "sqrt(" << c.x << ")";
		EXPECT_EQ(Bits(recipD(c.x)), c.recip) << "recip(" << c.x << ")";
	}
	const double nan = FromBits(0x7FF8000000000123ull);
	// The square root returns the NaN with its payload, whereas the reciprocal below replaces it
	// by the plain quiet NaN.
	EXPECT_EQ(Bits(sqrtD(nan)), Bits(nan));
	EXPECT_EQ(Bits(recipD(nan)), 0x7FF8000000000000ull);

	// The worst errors are gathered for the printed summary only; the limit is enforced at each
	// sample.
	uint64_t worstSqrt = 0, worstRsqrt = 0, worstRecip = 0;
	double worstSqrtAt = 0, worstRecipAt = 0;
	for (double x : Inputs(4000))
	{
		if (std::isnan(x) || std::isinf(x) || x == 0.0)
		{
			continue;
		}
		// Roots take the magnitude, since a negative argument would give a NaN and leave no
		// distance to measure. The reciprocal takes x with its sign.
		const double magnitude = std::fabs(x);
		// Measured before the range check below, so square roots of denormals have to meet the
		// limit too.
		const uint64_t sqrtError = UlpDistance(sqrtD(magnitude), std::sqrt(magnitude));
		if (sqrtError > worstSqrt)
		{
			worstSqrt = sqrtError;
			worstSqrtAt = magnitude;
		}
		EXPECT_LE(sqrtError, 2u) << "sqrt(" << magnitude << ")";
		// Near the ends of the range a reciprocal overflows or becomes denormal, and the handler
		// flushes the latter: 1/2^1023 is expected to be 0 above. An ulp distance to the host's
		// value would mean nothing there.
		if (magnitude >= 0x1p-1020 && magnitude <= 0x1p1020)
		{
			const uint64_t recipError = UlpDistance(recipD(x), 1.0 / x);
			if (recipError > worstRecip)
			{
				worstRecip = recipError;
				worstRecipAt = x;
			}
			EXPECT_LE(recipError, 2u) << "recip(" << x << ")";
			const uint64_t rsqrtError = UlpDistance(rsqrtD(magnitude), 1.0 / std::sqrt(magnitude));
			worstRsqrt = std::max(worstRsqrt, rsqrtError);
			EXPECT_LE(rsqrtError, 2u) << "rsqrt(" << magnitude << ")";
		}
	}
	std::printf("sqrt worst %llu ulp at %a, rsqrt worst %llu ulp, recip worst %llu ulp at %a\n",
	            static_cast<unsigned long long>(worstSqrt), worstSqrtAt, static_cast<unsigned long long>(worstRsqrt),
	            static_cast<unsigned long long>(worstRecip), worstRecipAt);

	// The lanes differ so that a swapped or skipped lane shows. The second one is a denormal whose
	// root, 2^-530, is an exact normal.
	double lanes[2] = {2.0, 0x1p-1060};
	sqrtV(lanes);
	EXPECT_LE(UlpDistance(lanes[0], std::sqrt(2.0)), 2u);
	EXPECT_LE(UlpDistance(lanes[1], 0x1p-530), 2u);
}

/* The integer helpers, written into probe functions. */
class DoubleHelpersTest : public HostTest
{
};

TEST_F(DoubleHelpersTest, ConversionMultiplyAddAndShifts)
{
	// Returns the pattern of the converted double as an integer, so the probe itself needs no
	// double type.
	auto *u32 = Declare("u32_bits", I64(), {I32()});
	Write(u32,
	      [](ProbeWriter &w)
	      {
			  BuiltinVariable x = w.DeclareUint32Variable("x");
			  x = w.Argument(0);
			  w.Return(w.U32ToDoubleBits(x));
		  });
	auto *mulAdd = Declare("mul_add", I64(), {I64(), I64(), I64()});
	Write(mulAdd, [](ProbeWriter &w) { w.Return(w.MulAdd64(w.Argument(0), w.Argument(1), w.Argument(2))); });
	llvm::Type *pointer = llvm::PointerType::get(I64(), 0);
	for (const char *name : {"shift_right", "shift_left"})
	{
		// Index 6 is the first letter after the underscore: r for shift_right, l for shift_left.
		const bool right = name[6] == 'r';
		// Arguments are the high word, the low word, the count and two pointers. The 128-bit
		// result leaves through the pointers as two 64-bit halves.
		Write(Declare(name, Void(), {I64(), I64(), I32(), pointer, pointer}),
		      [right](ProbeWriter &w)
		      {
				  BuiltinVariable hi = w.DeclareUint64Variable("hi");
				  BuiltinVariable lo = w.DeclareUint64Variable("lo");
				  if (right)
				  {
					  w.ShiftRight128Sticky(w.Argument(0), w.Argument(1), w.Argument(2), hi, lo);
				  }
				  else
				  {
					  w.ShiftLeft128(w.Argument(0), w.Argument(1), w.Argument(2), hi, lo);
				  }
				  w.StoreTo(w.Argument(3), hi);
				  w.StoreTo(w.Argument(4), lo);
				  w.ReturnVoid();
			  });
	}
	ASSERT_TRUE(Compile()) << printed;
	auto *u32Bits = Lookup<uint64_t(uint32_t)>("u32_bits");
	auto *mulAdd64 = Lookup<uint64_t(uint64_t, uint64_t, uint64_t)>("mul_add");
	using Shift = void(uint64_t, uint64_t, int32_t, uint64_t *, uint64_t *);
	auto *shiftRight = Lookup<Shift>("shift_right");
	auto *shiftLeft = Lookup<Shift>("shift_left");
	ASSERT_TRUE(u32Bits && mulAdd64 && shiftRight && shiftLeft);

	std::mt19937_64 generator(115);
	std::vector<uint32_t> words = {0, 1, 2, 3, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x00010001u};
	for (int i = 0; i < 500; ++i)
	{
		// The growing shift gives words of all bit lengths, so the leading one is tried in each
		// position.
		words.push_back(uint32_t(generator()) >> (i % 32));
	}
	for (uint32_t word : words)
	{
		// Each 32-bit integer fits into the 53-bit significand of a double, so the conversion is
		// exact and rounding plays no part.
		EXPECT_EQ(u32Bits(word), Bits(double(word))) << word;
	}
	for (int i = 0; i < 500; ++i)
	{
		const uint64_t a = generator(), b = generator() >> (i % 64), c = generator();
		// Unsigned arithmetic wraps, so the helper is held to the low 64 bits of the product plus
		// c.
		EXPECT_EQ(mulAdd64(a, b, c), a * b + c);
	}

	using U128 = unsigned __int128;
	std::vector<std::pair<uint64_t, uint64_t>> operands = {{0, 0}, {0, 5}, {0, 4}, {0, 1}, {~0ull, ~0ull}, {1, 0}};
	for (int i = 0; i < 24; ++i)
	{
		// Every third high word is cut to 24 bits and every fifth low word is zero, which yields
		// operands with long runs of zero bits.
		const uint64_t hi = generator() >> (i % 3 == 0 ? 40 : 0);
		const uint64_t lo = i % 5 == 0 ? 0 : generator();
		operands.push_back({hi, lo});
	}
	for (const auto &operand : operands)
	{
		const U128 value = (U128(operand.first) << 64) | operand.second;
		// Counts go well past 128 to check that the helpers saturate; zero must leave the operand
		// unchanged.
		for (int32_t n = 0; n <= 200; ++n)
		{
			// Shifting a 128-bit integer by 128 or more is undefined in C++, so that case is set
			// apart: everything is lost, leaving 1 if any bit was set and 0 otherwise.
			U128 sticky = n >= 128 ? U128(value != 0) : value >> n;
			// Bits shifted out are folded into bit 0. For the operand 5 and a count of 1, 5 >> 1
			// is 2 and the lost one makes it 3, while 4 gives exactly 2. A count of 0 loses
			// nothing.
			if (n > 0 && n < 128 && (value & ((U128(1) << n) - 1)) != 0)
			{
				sticky |= 1;
			}
			// The left shift drops its high bits without a sticky bit and gives zero from 128
			// onwards.
			const U128 left = n >= 128 ? 0 : value << n;
			uint64_t hi = 0, lo = 0;
			shiftRight(operand.first, operand.second, n, &hi, &lo);
			EXPECT_EQ(hi, uint64_t(sticky >> 64))
				<< "sticky >> " << n << " of " << operand.first << ":" << operand.second;
			EXPECT_EQ(lo, uint64_t(sticky)) << "sticky >> " << n << " of " << operand.first << ":" << operand.second;
			shiftLeft(operand.first, operand.second, n, &hi, &lo);
			EXPECT_EQ(hi, uint64_t(left >> 64)) << "<< " << n << " of " << operand.first << ":" << operand.second;
			EXPECT_EQ(lo, uint64_t(left)) << "<< " << n << " of " << operand.first << ":" << operand.second;
		}
	}
}

} // namespace
