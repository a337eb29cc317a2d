/*
 * The floating classification helpers: what they emit under each fast-math
 * setting, and their answers, executed on the host, for the values where
 * formats go wrong (signed zeros, denormals, the largest finite values,
 * infinities, NaNs).
 */
#include <cmath>
#include <limits>

#include "builtins/tests/host_jit_support.h"

namespace
{

// Writes small probe functions with ProbeWriter and judges the helpers in two ways: by compiling
// the probes and comparing their answers with the host's own classification and scaling, or by
// reading the text of the values the helpers return. For the first way, every probe must be
// written before Compile, and Lookup comes after it. Classification results travel as one packed
// word, built on the device side by WriteClassify and on the host side by Expected, so both must
// keep the same bit layout.
constexpr uint32_t kNoNaNs = 0x2;
constexpr uint32_t kNoInfs = 0x4;

class ClassificationTest : public HostTest
{
  protected:
	/* A function of one float or double returning the helper's i32 bits:
	 * bit 0 IsNaN, 1 IsFinite, 2 IsInf, 3 ExponentIsZero, 8.. the biased
	 * exponent. */
	void WriteClassify(const char *name, llvm::Type *type)
	{
		Write(Declare(name, I32(), {type}),
		      [](ProbeWriter &w)
		      {
				  const BuiltinExpr x = w.Argument(0);
				  BuiltinVariable bits = w.DeclareUint32Variable("bits");
				  // The shift leaves the low byte free for the test bits. For 1.0f the field is
				  // 127 and only IsFinite holds, so the word is 0x7F02.
				  bits = w.BiasedExponent(x) << 8u;
				  const BuiltinCondition tests[] = {w.IsNaN(x), w.IsFinite(x), w.IsInf(x), w.ExponentIsZero(x)};
				  for (uint32_t i = 0; i < 4; ++i)
				  {
					  // Separate Ifs rather than a chain, because several tests can hold at once:
					  // 0.0f is finite and has a zero exponent field, which gives 0x0A.
					  w.If(tests[i]);
					  bits |= 1u << i;
					  w.EndIf();
				  }
				  w.Return(bits);
			  });
	}
};

template <typename T>
uint32_t Expected(T x)
{
	// max_exponent is one above the largest exponent, 128 for float and 1024 for double, so the
	// bias comes out as 127 and 1023.
	const int bias = std::numeric_limits<T>::max_exponent - 1;
	// Denormals need this case of their own, since ilogb reports their true exponent: -149 for the
	// smallest float would give -22 instead of the stored field 0.
	const bool zeroField = x == 0 || std::fpclassify(x) == FP_SUBNORMAL;
	uint32_t biased = 0;
	if (std::isnan(x) || std::isinf(x))
	{
		// The all-ones field shared by infinities and NaNs: 255 for float, 2047 for double. The
		// flag bits tell the two apart, 0xFF04 against 0xFF01.
		biased = 2 * bias + 1;
	}
	else if (!zeroField)
	{
		biased = static_cast<uint32_t>(std::ilogb(x) + bias);
	}
	return (biased << 8) | (std::isnan(x) ? 1u : 0u) | (std::isfinite(x) ? 2u : 0u) | (std::isinf(x) ? 4u : 0u) |
	       (zeroField ? 8u : 0u);
}

TEST_F(ClassificationTest, ClassifiesSpecialValuesLikeTheHost)
{
	WriteClassify("classify_f", F32());
	WriteClassify("classify_d", F64());
	ASSERT_TRUE(Compile());
	auto *classifyF = Lookup<uint32_t(float)>("classify_f");
	auto *classifyD = Lookup<uint32_t(double)>("classify_d");
	ASSERT_NE(classifyF, nullptr);
	ASSERT_NE(classifyD, nullptr);
	using FL = std::numeric_limits<float>;
	using DL = std::numeric_limits<double>;
	// FL::min() and FL::denorm_min() stand on either side of the field's step from 1 to 0. The
	// negative entries show that the sign bit doesn't leak into the exponent.
	const float floats[] = {0.0f,
	                        -0.0f,
	                        1.0f,
	                        -2.5f,
	                        FL::max(),
	                        -FL::max(),
	                        FL::min(),
	                        FL::denorm_min(),
	                        -FL::denorm_min(),
	                        FL::infinity(),
	                        -FL::infinity(),
	                        FL::quiet_NaN(),
	                        -FL::quiet_NaN()};
	for (float x : floats)
	{
		EXPECT_EQ(classifyF(x), Expected(x)) << std::hex << BitsOf<uint32_t>(x);
	}
	const double doubles[] = {
		0.0, -0.0, 1.0, DL::max(), DL::min(), DL::denorm_min(), DL::infinity(), -DL::infinity(), DL::quiet_NaN()};
	for (double x : doubles)
	{
		EXPECT_EQ(classifyD(x), Expected(x)) << std::hex << BitsOf<uint64_t>(x);
	}
}

TEST_F(ClassificationTest, FastMathFlagsTurnTestsIntoConstants)
{
	struct Row
	{
		uint32_t flags;
		const char *nan;    /* the IsNaN value as an operand, or its instruction */
		const char *finite; /* the same for IsFinite */
		const char *inf;
	};
	// IsFinite becomes constant only with both flags, because an infinity still makes it false
	// when NaNs alone are excluded.
	const Row rows[] = {
		{0, "uno <4 x float> %0, %0", "icmp ne <4 x i32>", "ogt <4 x float>"},
		{kNoNaNs, "i1 false", "icmp ne <4 x i32>", "ogt <4 x float>"},
		{kNoNaNs | kNoInfs, "i1 false", "i1 true", "i1 false"},
	};
	for (const Row &row : rows)
	{
		// Each row declares its own "f", so the fixture is set up again first. The flags follow
		// SetUp and precede Write, as the tests are emitted while Write runs.
		SetUp();
		callContext.fastMathFlags = row.flags;
		llvm::Type *vector = llvm::FixedVectorType::get(F32(), 4);
		std::string nan, finite, inf;
		Write(Declare("f", Void(), {vector}),
		      [&](ProbeWriter &w)
		      {
				  nan = ValueText(w.IsNaN(w.Argument(0)).Value());
				  finite = ValueText(w.IsFinite(w.Argument(0)).Value());
				  inf = ValueText(w.IsInf(w.Argument(0)).Value());
				  w.ReturnVoid();
			  });
		EXPECT_NE(nan.find(row.nan), std::string::npos) << row.flags << ": " << nan;
		EXPECT_NE(finite.find(row.finite), std::string::npos) << row.flags << ": " << finite;
		EXPECT_NE(inf.find(row.inf), std::string::npos) << row.flags << ": " << inf;
	}
}

TEST_F(ClassificationTest, ExtremeValuesAbsAndConditionOperators)
{
	llvm::Type *i8 = llvm::Type::getInt8Ty(context);
	llvm::Type *half = llvm::Type::getHalfTy(context);
	llvm::Type *float2 = llvm::FixedVectorType::get(F32(), 2);
	llvm::Type *int2 = llvm::FixedVectorType::get(I32(), 2);
	struct Row
	{
		llvm::Type *type;
		bool isSigned;
		const char *max;
		const char *smallest;
	};
	// Integers have 0 as their smallest value, and an unsigned maximum prints as -1, all bits set.
	// The float vector yields a scalar constant while the integer vector yields a vector one. LLVM
	// prints float constants as double bit patterns, hence the 16 digits for FLT_MAX and 2^-126.
	const Row rows[] = {
		{i8, true, "i8 127", "i8 0"},
		{i8, false, "i8 -1", "i8 0"},
		{int2, true, "<2 x i32> <i32 2147483647, i32 2147483647>", "<2 x i32> zeroinitializer"},
		{float2, true, "float 0x47EFFFFFE0000000", "float 0x3810000000000000"},
		{F64(), true, "double 0x7FEFFFFFFFFFFFFF", "double 0x10000000000000"},
		{half, true, "half 0xH7BFF", "half 0xH0400"},
	};
	std::string absSigned, absUnsigned, notTrue, either;
	Write(Declare("f", Void(), {I32()}),
	      [&](ProbeWriter &w)
	      {
			  for (const Row &row : rows)
			  {
				  EXPECT_EQ(ValueText(w.MaxValueOf(row.type, row.isSigned).Value()), row.max);
				  EXPECT_EQ(ValueText(w.SmallestNormalOf(row.type).Value()), row.smallest);
			  }
			  const BuiltinExpr x = w.Argument(0);
			  // The same i32 is wrapped once as signed and once as unsigned: LLVM integers carry
			  // no sign, so only the wrapper's flag can decide whether Abs needs a call.
			  absSigned = ValueText(w.Abs(BuiltinExpr(&w, true, x.Value())).Value());
			  absUnsigned = ValueText(w.Abs(BuiltinExpr(&w, false, x.Value())).Value());
			  const BuiltinExpr isTrue(&w, false, w.builder.getTrue());
			  notTrue = ValueText((!isTrue).Value());
			  // An overloaded || doesn't short-circuit, so both comparisons are emitted and joined
			  // by a plain or.
			  either = ValueText((x == 1 || x == 2).Value());
			  w.ReturnVoid();
		  });
	EXPECT_NE(absSigned.find("call i32 @\"_Z9::ZUL:absi\"(i32 %0)"), std::string::npos) << absSigned;
	EXPECT_TRUE(module->getFunction("_Z9::ZUL:absi")->doesNotAccessMemory());
	EXPECT_EQ(absUnsigned, "i32 %0") << "an unsigned magnitude emits nothing";
	EXPECT_EQ(notTrue, "i1 false");
	EXPECT_NE(either.find("= or i1 "), std::string::npos) << either;
	ExpectVerifies(module->getFunction("f"));
}

float HostScale(float v, int32_t e)
{
	return std::ldexp(v, e);
}

TEST_F(ClassificationTest, ScalingAndRescalingFollowTheExponentField)
{
	Write(Declare("scale", F32(), {F32(), I32()}),
	      [](ProbeWriter &w) { w.Return(w.ScaleByExponent(w.Argument(0), w.Argument(1))); });
	/* Returns hi * 2^exponent after rescaling, and the exponent moved. */
	Write(Declare("rescale", I32(), {F32(), llvm::PointerType::get(F32(), 0)}),
	      [](ProbeWriter &w)
	      {
			  BuiltinVariable hi = w.DeclareFloatVariable("hi");
			  BuiltinVariable lo = w.DeclareFloatVariable("lo");
			  BuiltinVariable exponent = w.DeclareInt32Variable("exponent");
			  hi = w.Argument(0);
			  // lo only needs some defined value here; the test checks hi and the exponent, not
			  // the tail.
			  lo = w.Argument(0);
			  exponent = 0;
			  w.RescaleDoubleFloat(hi, lo, exponent);
			  w.StoreTo(w.Argument(1), hi);
			  w.Return(exponent);
		  });
	ASSERT_TRUE(Compile());
	auto *scale = Lookup<float(float, int32_t)>("scale");
	auto *rescale = Lookup<int32_t(float, float *)>("rescale");
	ASSERT_NE(scale, nullptr);
	ASSERT_NE(rescale, nullptr);
	// Every result here stays in the normal range, where adding to the exponent field agrees with
	// ldexp. 1.0f with 127 reaches field 254, the last finite one.
	const std::pair<float, int32_t> scaled[] = {{1.5f, 3}, {-1.5f, 3}, {3.0f, -2}, {1.0f, 127}, {-0.75f, 0}};
	for (const auto &row : scaled)
	{
		EXPECT_EQ(BitsOf<uint32_t>(scale(row.first, row.second)), BitsOf<uint32_t>(HostScale(row.first, row.second)))
			<< row.first << " " << row.second;
	}
	// Kept out of the table because ldexp would give infinity for both inputs, while the helper
	// leaves the fraction bits in place under a full exponent field.
	EXPECT_TRUE(std::isinf(scale(1.0f, 200))) << "a field past 255 with a zero fraction";
	EXPECT_TRUE(std::isnan(scale(1.5f, 200))) << "a field past 255 with a fraction";
	struct Rescale
	{
		float hi;
		int32_t exponent;
	};
	// The pairs bracket both thresholds: 2^63 stays and 2^64 moves, 2^-39 stays and 2^-40 moves.
	// For 2^70 hi becomes 2^6 with exponent 64; for 2^-40 it becomes 2^24 with exponent -64.
	const Rescale rescales[] = {{0x1p64f, 64}, {0x1p70f, 64}, {0x1p63f, 0}, {0x1p-39f, 0}, {0x1p-40f, -64}, {1.0f, 0}};
	for (const Rescale &row : rescales)
	{
		float hi = 0;
		EXPECT_EQ(rescale(row.hi, &hi), row.exponent) << row.hi;
		EXPECT_EQ(std::ldexp(hi, row.exponent), row.hi);
	}
}

} // namespace
