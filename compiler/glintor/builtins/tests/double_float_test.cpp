/*
 * The double-float helpers executed on the host after LLVM's instruction
 * combiner has seen them under the pipeline's fast-math flags: the
 * products and sums they promise exact are exact, an output may be an
 * input, and the loop conditions test what their loops need.
 */
#include <cmath>
#include <random>

#include "builtins/double_float.h"
#include "builtins/tests/host_jit_support.h"

namespace
{

// Fixture that writes each helper into a small probe function. The flags set here make the test
// strict: under reassociation (a + b) - a may be folded to b, which would turn the rounding error
// a helper computes into zero.
class DoubleFloatTest : public HostTest
{
  protected:
	void SetUp() override
	{
		HostTest::SetUp();
		/* What the pipelines always allow, and contraction. */
		callContext.fastMathFlags =
			kFastMathReassociate | kFastMathNoSignedZeros | kFastMathReciprocal | kFastMathContract;
	}

	using Helper = void (*)(BuiltinVariable &, BuiltinVariable &, const BuiltinValue &, const BuiltinValue &);
	using Helper4 = void (*)(BuiltinVariable &, BuiltinVariable &, const BuiltinValue &, const BuiltinValue &,
	                         const BuiltinValue &, const BuiltinValue &);

	/* void name(float..., float *out): out[0] = hi, out[1] = lo. */
	static void StoreResult(ProbeWriter &w, BuiltinVariable &hi, BuiltinVariable &lo, unsigned outIndex)
	{
		// The output pointer is the last argument, so outIndex equals the number of float
		// operands: 2 or 4.
		llvm::Value *out = w.function->getArg(outIndex);
		w.StoreTo(BuiltinExpr(&w, false, out), hi);
		w.StoreTo(BuiltinExpr(&w, false, w.builder.CreateConstGEP1_32(w.builder.getFloatTy(), out, 1)), lo);
		w.ReturnVoid();
	}

	// With inPlace set, the same two variables serve as operands and results. A helper that stores
	// hi before it has finished reading its operands would then compute lo from the wrong value.
	void WriteBinary(const char *name, Helper helper, bool inPlace)
	{
		llvm::Type *pointer = llvm::PointerType::get(F32(), 0);
		Write(Declare(name, Void(), {F32(), F32(), pointer}),
		      [helper, inPlace](ProbeWriter &w)
		      {
				  BuiltinVariable hi = w.DeclareFloatVariable("hi");
				  BuiltinVariable lo = w.DeclareFloatVariable("lo");
				  if (inPlace)
				  {
					  hi = w.Argument(0);
					  lo = w.Argument(1);
					  helper(hi, lo, hi, lo);
				  }
				  else
				  {
					  helper(hi, lo, w.Argument(0), w.Argument(1));
				  }
				  StoreResult(w, hi, lo, 2);
			  });
	}

	// With constantSecond set, the second operand is the literal pair (-1, 0) and the third and
	// fourth arguments are ignored. The literal gives the instruction combiner something to fold,
	// which variable operands would not.
	void WriteQuaternary(const char *name, Helper4 helper, bool constantSecond)
	{
		llvm::Type *pointer = llvm::PointerType::get(F32(), 0);
		Write(Declare(name, Void(), {F32(), F32(), F32(), F32(), pointer}),
		      [helper, constantSecond](ProbeWriter &w)
		      {
				  BuiltinVariable hi = w.DeclareFloatVariable("hi");
				  BuiltinVariable lo = w.DeclareFloatVariable("lo");
				  if (constantSecond)
				  {
					  /* z = m - 1 as the logarithm forms it. */
					  helper(hi, lo, w.Argument(0), w.Argument(1), -1.0, int32_t(0));
				  }
				  else
				  {
					  helper(hi, lo, w.Argument(0), w.Argument(1), w.Argument(2), w.Argument(3));
				  }
				  StoreResult(w, hi, lo, 4);
			  });
	}
};

// Returns a value of random sign with a magnitude from 2^minExponent to 2^(maxExponent + 1). Both
// exponent bounds are inclusive, so (0, 0) yields a magnitude between 1 and 2.
float RandomFloat(std::mt19937 &random, int minExponent, int maxExponent)
{
	std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
	std::uniform_int_distribution<int> exponent(minExponent, maxExponent);
	const float value = std::ldexp(mantissa(random), exponent(random));
	return (random() & 1) != 0 ? -value : value;
}

TEST_F(DoubleFloatTest, ErrorTermsSurviveTheInstructionCombiner)
{
	WriteBinary("two_product", TwoProduct, false);
	WriteBinary("two_product_in_place", TwoProduct, true);
	WriteBinary("fast_two_sum", FastTwoSum, false);
	WriteQuaternary("mul", DoubleFloatMul, false);
	WriteQuaternary("add", DoubleFloatAddQuick, false);
	WriteQuaternary("minus_one", DoubleFloatAddQuick, true);
	// Has to run after all probes are written and before compilation, or the code under test would
	// not be what the combiner leaves behind.
	RunPasses("instcombine");
	ASSERT_TRUE(Compile());
	using Binary = void(float, float, float *);
	using Quaternary = void(float, float, float, float, float *);
	auto *twoProduct = Lookup<Binary>("two_product");
	auto *inPlace = Lookup<Binary>("two_product_in_place");
	auto *fastTwoSum = Lookup<Binary>("fast_two_sum");
	auto *mul = Lookup<Quaternary>("mul");
	auto *add = Lookup<Quaternary>("add");
	auto *minusOne = Lookup<Quaternary>("minus_one");
	ASSERT_TRUE(twoProduct && inPlace && fastTwoSum && mul && add && minusOne);

	std::mt19937 random(105);
	float out[2];
	for (int i = 0; i < 2000; ++i)
	{
		/* A float product is exact in double, and so is a sum of floats
		 * whose exponents differ by less than 29. */
		const float a = RandomFloat(random, -30, 30);
		// Exponents within 30 of zero keep products far from overflow. The lowest bit of an exact
		// product is no smaller than 2^-106, so the error term cannot become a float denormal.
		const float b = RandomFloat(random, -30, 30);
		twoProduct(a, b, out);
		ASSERT_EQ(double(out[0]) + double(out[1]), double(a) * double(b)) << a << " * " << b;
		// The exact sum alone would accept any split of the product; this also requires hi to be
		// the rounded product.
		ASSERT_EQ(out[0], a * b);
		inPlace(a, b, out);
		ASSERT_EQ(double(out[0]) + double(out[1]), double(a) * double(b)) << a << " * " << b << " in place";
		// The fast sum needs its first operand to be at least as large as the second. A b larger
		// than a is therefore multiplied by zero, and a smaller one is scaled down by up to 2^23
		// to vary the gap.
		const float small = std::ldexp(b, -int(random() % 24)) * (std::fabs(b) <= std::fabs(a) ? 1.0f : 0.0f);
		fastTwoSum(a, small, out);
		ASSERT_EQ(double(out[0]) + double(out[1]), double(a) + double(small)) << a << " + " << small;

		/* Normalised double-floats: |lo| well below half an ulp of hi. */
		const float ah = RandomFloat(random, -10, 10);
		// The low part is about 2^-26 to 2^-25 of the high part and has a random sign, so ah + al
		// rounds back to ah.
		const float al = ah * std::ldexp(RandomFloat(random, 0, 0), -26);
		const float bh = RandomFloat(random, -10, 10);
		const float bl = bh * std::ldexp(RandomFloat(random, 0, 0), -26);
		const long double x = (long double)ah + al;
		const long double y = (long double)bh + bl;
		mul(ah, al, bh, bl, out);
		const long double product = x * y;
		// The bound is relative to the product. At 2^-44 it is far below the 2^-24 of a single
		// float, so a lost low part would fail.
		EXPECT_LE(std::fabs(((long double)out[0] + out[1]) - product), std::fabs(product) * std::ldexp(1.0L, -44))
			<< ah << "+" << al << " * " << bh << "+" << bl;
		// The quick addition expects the operand of larger magnitude first. High and low parts are
		// swapped together so that each pair stays intact.
		const bool ordered = std::fabs(ah) >= std::fabs(bh);
		const float big = ordered ? ah : bh;
		const float bigLo = ordered ? al : bl;
		const float other = ordered ? bh : ah;
		const float otherLo = ordered ? bl : al;
		add(big, bigLo, other, otherLo, out);
		const long double sum = x + y;
		// The bound is relative to the larger operand, not to the sum: operands of opposite sign
		// may cancel, leaving a sum much smaller than the error the helper is allowed.
		EXPECT_LE(std::fabs(((long double)out[0] + out[1]) - sum), std::fabs(big) * std::ldexp(1.0L, -44))
			<< big << "+" << bigLo << " + " << other << "+" << otherLo;
		// A normalised pair has a low part too small to change hi when the two are added in float.
		EXPECT_EQ(out[0], out[0] + out[1]) << "not normalised";
	}
	/* m - 1 for a mantissa near 1 keeps the low part of m. */
	const float m = 1.0f + std::ldexp(1.0f, -20);
	const float mLo = std::ldexp(1.0f, -40);
	// The exact result is 2^-20 + 2^-40. Adding mLo to m in float first would lose it, as floats
	// just above 1 are 2^-23 apart. The two zeros fill the ignored arguments.
	minusOne(m, mLo, 0, 0, out);
	EXPECT_EQ((long double)out[0] + out[1], (long double)m + mLo - 1.0L);
}

TEST_F(DoubleFloatTest, LoopConditions)
{
	struct Row
	{
		const char *name;
		BuiltinCondition (*condition)(const BuiltinExprBase &);
		llvm::Type *type;
		// Selects the signed or the unsigned compare for the same condition, as the two "positive"
		// rows show.
		bool isSigned;
		// Exact text expected in the body. It contains value numbers such as %3, so adding or
		// removing an instruction ahead of the compare in the probe changes it.
		const char *compare;
	};
	const Row rows[] = {
		{"bits", BitsAtLeastBit24Condition, F32(), true, "icmp uge i32 %4, 16777216"},
		{"positive", PositiveCondition, I32(), true, "icmp sgt i32 %3, 0"},
		{"positive_unsigned", PositiveCondition, I32(), false, "icmp ugt i32 %3, 0"},
		{"two", AtLeastTwoCondition, I32(), true, "icmp sge i32 %3, 2"},
		{"positive_i32", PositiveInt32Condition, I32(), true, "icmp sgt i32 %3, 0"},
	};
	for (const Row &row : rows)
	{
		/* Counts the iterations of: while (condition(n)) n -= 1. */
		llvm::Function *function =
			Write(Declare(row.name, I32(), {row.type}),
		          [&row](ProbeWriter &w)
		          {
					  const BuiltinExpr start(&w, row.isSigned, w.function->getArg(0));
					  BuiltinVariable n(w, "n", start.Type(), row.isSigned);
					  n = start;
					  BuiltinVariable count = w.DeclareInt32Variable("count");
					  count = int32_t(0);
					  // The condition is passed as a function so that it is emitted inside the
					  // loop and reads the current n on each round, not its starting value.
					  w.While([&] { return row.condition(n); }, "Loop");
					  // A float counter is lowered through its integer bits, one pattern per
					  // round. Subtracting 1.0f would jump past the patterns the condition
					  // distinguishes.
					  n = n.IsFloatingPoint() ? BuiltinValue(n.BitcastToInt(false) - 1u) : BuiltinValue(n - int32_t(1));
					  count += int32_t(1);
					  w.EndLoop();
					  w.Return(count);
				  });
		EXPECT_NE(BodyText(function).find(row.compare), std::string::npos) << row.name;
	}
	ASSERT_TRUE(Compile());
	auto *positive = Lookup<int32_t(int32_t)>("positive");
	auto *positiveUnsigned = Lookup<int32_t(uint32_t)>("positive_unsigned");
	auto *two = Lookup<int32_t(int32_t)>("two");
	auto *positiveI32 = Lookup<int32_t(int32_t)>("positive_i32");
	auto *bits = Lookup<int32_t(float)>("bits");
	ASSERT_TRUE(positive && positiveUnsigned && two && positiveI32 && bits);
	EXPECT_EQ(positive(0), 0);
	// A negative start must not enter the loop, which the signed compare ensures.
	EXPECT_EQ(positive(-3), 0);
	EXPECT_EQ(positive(5), 5);
	EXPECT_EQ(positiveUnsigned(0), 0);
	EXPECT_EQ(positiveUnsigned(3), 3);
	EXPECT_EQ(two(1), 0);
	EXPECT_EQ(two(2), 1);
	// The rounds run for n = 5, 4, 3 and 2, and 1 ends the loop.
	EXPECT_EQ(two(5), 4);
	EXPECT_EQ(positiveI32(0), 0);
	EXPECT_EQ(positiveI32(4), 4);
	/* Bits counted down to 0x00FFFFFF. */
	EXPECT_EQ(bits(BitsOf<float>(0x01000002u)), 3);
	// 0x00FFFFFF is 16777215, one below the limit of 16777216, so the loop is not entered.
	EXPECT_EQ(bits(BitsOf<float>(0x00FFFFFFu)), 0);
}

} // namespace
