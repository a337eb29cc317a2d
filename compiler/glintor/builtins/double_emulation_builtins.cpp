/*
 * Double-precision handlers that work on the bit pattern of the double:
 * ceil, floor, trunc, maxnum, minnum, sqrt, rsqrt and recip, and the
 * integer helpers the double-support pass's other expansions share (exact
 * 32-bit to double conversion, a 64-bit multiply-add, 128-bit shifts over
 * 32-bit limbs, the double reciprocal and a NaN test on the bits).
 *
 * The square root and the reciprocal still contain double multiplies and
 * fused multiply-adds; the double-support pass expands those on its next
 * scan. The square root takes -0.0 to itself, every other negative input
 * (-infinity included) to a NaN, and scales denormal inputs into the normal
 * range first, since its first guess reads the exponent field.
 */
#include <initializer_list>

#include "builtins/builtin_registry.h"
#include "builtins/builtin_writer.h"
#include "builtins/componentwise_builtin.h"

namespace
{

/* Fields of the binary64 pattern. */
constexpr uint64_t kSign = 0x8000000000000000ull;
constexpr uint64_t kFraction = 0x000FFFFFFFFFFFFFull;
constexpr uint64_t kExponent = 0x7FF0000000000000ull; /* also +infinity */
constexpr uint64_t kMagnitude = 0x7FFFFFFFFFFFFFFFull;
constexpr uint64_t kOne = 0x3FF0000000000000ull;
constexpr uint64_t kHidden = 0x0010000000000000ull;
constexpr uint64_t kQuietNaN = 0x7FF8000000000000ull;
constexpr uint64_t kNegativeQuietNaN = 0xFFF8000000000000ull;
constexpr uint32_t kFloatTwo = 0x40000000u;
constexpr uint32_t kFloatOne = 0x3F800000u;
constexpr uint32_t kFractionBits = 52;
constexpr uint32_t kFloatFractionBits = 23;
constexpr uint32_t kBias = 1023;
/* Denormal square-root inputs are scaled by 2^54 and the root by 2^-27. */
constexpr double kDenormalScale = 18014398509481984.0;          /* 2^54 */
constexpr double kDenormalRootScale = 7.450580596923828125e-09; /* 2^-27 */

enum class Rounding
{
	Ceil,
	Floor,
	Trunc,
};

template <Rounding Kind>
class DoubleRoundBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr x = NamedArgument(0, "src");
		BuiltinVariable src = DeclareUint64Variable("bit64Src");
		BuiltinVariable dest = DeclareUint64Variable("bit64Dest");
		BuiltinVariable sign = DeclareUint32Variable("srcSign");
		BuiltinVariable exponent = DeclareInt32Variable("int64IRValue");
		src = x.BitcastToInt(false);
		exponent = ((src & BuiltinValue(kExponent)) >> kFractionBits) - BuiltinValue(kBias);
		sign = (src & BuiltinValue(kSign)) >> 63u;
		If(exponent < int32_t(kFractionBits));
		If(exponent < int32_t(0));
		switch (Kind)
		{
		case Rounding::Ceil:
			If(sign != 0u);
			src &= BuiltinValue(kSign);
			Else();
			If(src != BuiltinValue(uint64_t(0)));
			src = BuiltinValue(kOne);
			EndIf();
			EndIf();
			break;
		case Rounding::Floor:
			If(sign == 0u);
			src = BuiltinValue(uint64_t(0));
			Else();
			If(src != BuiltinValue(kSign));
			src = BuiltinValue(kOne ^ kSign);
			EndIf();
			EndIf();
			break;
		case Rounding::Trunc:
			src &= BuiltinValue(kSign);
			break;
		}
		Else();
		{
			BuiltinVariable below = DeclareUint64Variable("i");
			below = Uint64Constant(kFraction) >> exponent;
			If((src & below) == BuiltinValue(uint64_t(0)));
			dest = src;
			Return(dest.BitcastToFloat());
			EndIf();
			/* The carry of the addition moves into the exponent when the
			 * integral part runs out of bits: the next power of two. */
			if (Kind == Rounding::Ceil)
			{
				If(sign == 0u);
				src += Uint64Constant(kHidden) >> exponent;
				EndIf();
			}
			else if (Kind == Rounding::Floor)
			{
				If(sign != 0u);
				src += Uint64Constant(kHidden) >> exponent;
				EndIf();
			}
			src &= below ^ BuiltinValue(~uint64_t(0));
		}
		EndIf();
		Else();
		dest = src;
		Return(dest.BitcastToFloat());
		EndIf();
		dest = src;
		Return(dest.BitcastToFloat());
	}
};

template <bool Maximum>
class DoubleMinMaxBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr lhs = NamedArgument(0, "lhs");
		const BuiltinExpr rhs = NamedArgument(1, "rhs");
		BuiltinVariable lhsBits = DeclareUint64Variable("bit64Lhs ");
		BuiltinVariable rhsBits = DeclareUint64Variable("bit64Rhs ");
		BuiltinVariable dest = DeclareUint64Variable("bit64Dest");
		BuiltinVariable lhsAbs = DeclareUint64Variable("lhsAbs");
		BuiltinVariable rhsAbs = DeclareUint64Variable("rhsAbs");
		BuiltinVariable lhsSign = DeclareUint32Variable("lhsSign");
		BuiltinVariable rhsSign = DeclareUint32Variable("rhsSign");
		lhsBits = lhs.BitcastToInt(false);
		lhsSign = (lhsBits & BuiltinValue(kSign)) >> 63u;
		lhsAbs = lhsBits & BuiltinValue(kMagnitude);
		rhsBits = rhs.BitcastToInt(false);
		rhsSign = (rhsBits & BuiltinValue(kSign)) >> 63u;
		rhsAbs = rhsBits & BuiltinValue(kMagnitude);
		/* A NaN operand gives the other one; two NaNs give rhs. */
		If(DoubleIsNaN(lhs));
		Return(rhs);
		EndIf();
		If(DoubleIsNaN(rhs));
		Return(lhs);
		EndIf();
		If((lhsSign ^ rhsSign) != 0u);
		If(lhsSign != 0u);
		Return(Maximum ? rhs : lhs);
		Else();
		Return(Maximum ? lhs : rhs);
		EndIf();
		EndIf();
		If(lhsAbs < rhsAbs);
		dest = Maximum ? rhsBits : lhsBits;
		Else();
		dest = Maximum ? lhsBits : rhsBits;
		EndIf();
		/* Both negative: the larger magnitude is the smaller value. */
		If(lhsSign != 0u);
		If(dest == lhsBits);
		dest = rhsBits;
		Else();
		dest = lhsBits;
		EndIf();
		EndIf();
		Return(dest.BitcastToFloat());
	}
};

class DoubleRsqrtBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr x = NamedArgument(0, "src");
		BuiltinVariable dest(*this, "dest", x.Type(), true);
		BuiltinVariable recipSrc(*this, "recipSrc", x.Type(), true);
		recipSrc = Recip(x);
		const BuiltinValue operands[] = {recipSrc};
		dest = CallIntrinsic(llvm::Intrinsic::sqrt, operands, 1);
		Return(dest);
	}
};

class DoubleRecipBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr x = NamedArgument(0, "src");
		BuiltinVariable dest(*this, "doubleDest", x.Type(), true);
		dest = DoubleRecip(x);
		Return(dest);
	}
};

class DoubleSqrtBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr input = NamedArgument(0, "src");
		llvm::Type *type = input.Type();
		If(IsNaN(input));
		Return(input);
		EndIf();
		BuiltinVariable src = DeclareUint64Variable("int64Src");
		BuiltinVariable dest(*this, "doubleDest", type, true);
		BuiltinVariable destBits = DeclareUint64Variable("int64Dest");
		src = input.BitcastToInt(false);
		/* -0.0 is its own root; every other negative input has none. */
		If(src == BuiltinValue(kSign));
		Return(input);
		EndIf();
		If(SignBit(input) != BuiltinValue(uint64_t(0)));
		Return(Uint64Constant(kNegativeQuietNaN).BitcastToFloat());
		EndIf();
		/* +0.0 and +infinity are their own roots. */
		destBits = (src & BuiltinValue(~kFraction)) ^ BuiltinValue(kExponent);
		dest = destBits.BitcastToFloat();
		If(src == BuiltinValue(uint64_t(0)) || dest == BuiltinValue(0.0));
		Return(input);
		EndIf();
		/* The first guess reads the exponent field: a denormal input is
		 * scaled into the normal range, and its root scaled back below. */
		BuiltinVariable scaled(*this, "scaledSrc", type, true);
		scaled = input;
		If(ExponentIsZero(input));
		scaled = input * DoubleConstant(kDenormalScale);
		src = scaled.BitcastToInt(false);
		EndIf();
		/* A power of two near 2/sqrt of x's power of two, times the single
		 * reciprocal root of the top fraction bits: 1/sqrt(x) to single
		 * precision. */
		destBits = (((src & BuiltinValue(~kFraction)) ^ BuiltinValue(kExponent)) + BuiltinValue(kSign >> 1)) >> 1u;
		destBits &= BuiltinValue(kExponent);
		BuiltinVariable top = DeclareUint32Variable("int32Tmp");
		top = ((src >> (kFractionBits - kFloatFractionBits)) & BuiltinValue(uint64_t(0x7FFFFFu | (1u << 23)))) |
		      BuiltinValue(uint64_t(kFloatTwo));
		BuiltinVariable single = DeclareFloatVariable("floatDest");
		const BuiltinValue root[] = {top.BitcastToFloat()};
		single = CallIntrinsic(llvm::Intrinsic::sqrt, root, 1);
		single = Recip(single);
		BuiltinVariable temp = DeclareUint64Variable("bit64Temp");
		temp = single.BitcastToInt(false);
		temp = (temp - BuiltinValue(uint64_t(kFloatOne))) << (kFractionBits - kFloatFractionBits);
		destBits = destBits + temp;
		dest = destBits.BitcastToFloat();
		/* One step of the series of (1 - t)^(-1/2) with t = 1 - x*y*y. */
		BuiltinVariable t(*this, "doubleTemp", type, true);
		t = Fma(dest * dest, -scaled, BuiltinValue(1.0));
		t = Fma(t * DoubleConstant(0.75), t, t);
		dest = Fma(t * DoubleConstant(0.5), dest, dest);
		dest = scaled * dest;
		If(ExponentIsZero(input));
		dest = dest * DoubleConstant(kDenormalRootScale);
		EndIf();
		Return(dest);
	}
};

} // namespace

BuiltinExpr BuiltinWriter::DoubleIsNaN(const BuiltinExpr &x)
{
	auto scalarTest = [this](const BuiltinExprBase &value)
	{
		BuiltinVariable bits = DeclareUint64Variable("bit64Lhs");
		BuiltinVariable fraction = DeclareUint64Variable("lhsMnt");
		BuiltinVariable exponent = DeclareUint32Variable("lhsExp");
		bits = value.BitcastToInt(false);
		exponent = (bits & BuiltinValue(kExponent)) >> kFractionBits;
		fraction = bits & BuiltinValue(kFraction);
		const BuiltinCondition nan = (exponent == 2047u) && (fraction != BuiltinValue(uint64_t(0)));
		return BuiltinExpr(this, true, nan.Value());
	};
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(x.Type());
	if (vector == nullptr)
	{
		return scalarTest(x);
	}
	BuiltinVariable result(*this, "returnVar", function->getReturnType(), true);
	for (uint32_t lane = 0; lane < vector->getNumElements(); ++lane)
	{
		const BuiltinExpr element(this, x.isSigned, x[Uint32Constant(lane)].Load());
		/* A true lane stores 1. */
		const BuiltinExpr nan(this, false, scalarTest(element).Value());
		result[Uint32Constant(lane)].Store(nan);
	}
	return BuiltinExpr(this, true, result.Load());
}

BuiltinExpr BuiltinWriter::DoubleRecip(const BuiltinExpr &x)
{
	BuiltinVariable src(*this, "doubleSrc", x.Type(), true);
	BuiltinVariable dest(*this, "doubleDest", x.Type(), true);
	BuiltinVariable srcBits = DeclareUint64Variable("int64Src");
	BuiltinVariable destBits = DeclareUint64Variable("int64Dest");
	BuiltinVariable estimate = DeclareUint64Variable("int64Y32");
	BuiltinVariable top = DeclareUint32Variable("x2");
	srcBits = x.BitcastToInt(false);
	If(srcBits == BuiltinValue(uint64_t(0)));
	Return(Uint64Constant(kExponent).BitcastToFloat());
	EndIf();
	If((srcBits & BuiltinValue(~kSign)) > BuiltinValue(kExponent));
	Return(Uint64Constant(kQuietNaN).BitcastToFloat());
	EndIf();
	/* x's sign with the exponent field complemented: a power of two near
	 * 1/x. Exponents 2046 and 2047 leave 0 or 1: the result flushes. */
	destBits = (x.BitcastToInt(false) & BuiltinValue(~kFraction)) ^ BuiltinValue(kExponent);
	If(((destBits & BuiltinValue(kExponent)) >> (kFractionBits + 1)) == BuiltinValue(uint64_t(0)));
	destBits &= BuiltinValue(kSign);
	EndIf();
	If((destBits & BuiltinValue(kExponent)) == BuiltinValue(uint64_t(0)) &&
	   (destBits & BuiltinValue(kFraction)) == BuiltinValue(uint64_t(0)));
	Return(destBits.BitcastToFloat());
	EndIf();
	/* -0.0 and denormals: an infinity of x's sign. */
	If((destBits ^ BuiltinValue(kExponent)) == BuiltinValue(uint64_t(0)) ||
	   (destBits ^ BuiltinValue(kExponent)) == BuiltinValue(kSign));
	Return(destBits.BitcastToFloat());
	EndIf();
	/* The single reciprocal of x's top fraction bits under the exponent of
	 * 2.0, its exponent offset and fraction moved to double positions. */
	top = ((x.BitcastToInt(false) >> (kFractionBits - kFloatFractionBits)) & BuiltinValue(uint64_t(0x7FFFFFu))) |
	      BuiltinValue(uint64_t(kFloatTwo));
	estimate = Recip(top.BitcastToFloat()).BitcastToInt(false);
	estimate = (estimate - BuiltinValue(uint64_t(kFloatOne))) << (kFractionBits - kFloatFractionBits);
	destBits = destBits + estimate;
	If(ExponentIsZero(destBits.BitcastToFloat()));
	destBits &= BuiltinValue(kSign);
	EndIf();
	dest = destBits.BitcastToFloat();
	/* y * (1 + t + t*t) with t = 1 - x*y. */
	src = Fma(dest, -x, BuiltinValue(1.0));
	src = Fma(src, src, src);
	dest = Fma(src, dest, dest);
	destBits = dest.BitcastToInt(false);
	If(ExponentIsZero(dest));
	destBits &= BuiltinValue(kSign);
	dest = destBits.BitcastToFloat();
	EndIf();
	return BuiltinExpr(this, dest.isSigned, dest.Load());
}

BuiltinExpr BuiltinWriter::U32ToDoubleBits(BuiltinVariable &x)
{
	BuiltinVariable position = DeclareInt32Variable("pos");
	position = CountLeadingZeros32(x);
	BuiltinVariable exponent = DeclareUint64Variable("destExp");
	exponent = SubtractFromConstant(int32_t(31), position);
	exponent = (exponent + BuiltinValue(uint64_t(kBias))) << 20u;
	BuiltinVariable fraction = DeclareUint64Variable("destM");
	/* The top set bit leaves the word; the bits below it are the fraction,
	 * left-aligned. */
	If(position + int32_t(1) == int32_t(32));
	x = uint32_t(0);
	Else();
	x <<= position + int32_t(1);
	EndIf();
	fraction = x;
	fraction = fraction << 20u;
	If(position == int32_t(-1));
	exponent = BuiltinValue(uint64_t(0));
	fraction = BuiltinValue(uint64_t(0));
	EndIf();
	return (exponent << 32u) | fraction;
}

BuiltinExpr BuiltinWriter::MulAdd64(const BuiltinExprBase &a, const BuiltinValue &b, const BuiltinValue &c)
{
	BuiltinVariable left = DeclareUint64Variable("tmpA64");
	BuiltinVariable right = DeclareUint64Variable("tmpB64");
	left = a;
	right = b;
	return left * right + c;
}

namespace
{

/* The four 32-bit limbs of a 128-bit operand and the locals of the shifts. */
struct Limbs128
{
	explicit Limbs128(BuiltinWriter &writer)
		: high(writer.DeclareUint64Variable("xHigh")), low(writer.DeclareUint64Variable("xLow")),
		  resultHigh(writer.DeclareUint64Variable("resultHigh")), resultLow(writer.DeclareUint64Variable("resultLow")),
		  reg(writer.DeclareUint64Variable("reg")), pow2n(writer.DeclareUint32Variable("pow2n")),
		  zero(writer.DeclareUint32Variable("xZero")), one(writer.DeclareUint32Variable("xOne")),
		  two(writer.DeclareUint32Variable("xTwo")), three(writer.DeclareUint32Variable("xThree")), writer(writer)
	{
	}

	void Split(const BuiltinValue &hi, const BuiltinValue &lo)
	{
		high = hi;
		low = lo;
		zero = low & BuiltinValue(uint64_t(0xFFFFFFFFu));
		one = low >> 32u;
		two = high & BuiltinValue(uint64_t(0xFFFFFFFFu));
		three = high >> 32u;
		reg = BuiltinValue(uint64_t(0));
		/* A count no case takes (a negative one) leaves the operand. */
		resultHigh = high;
		resultLow = low;
	}

	/* Each limb in turn times pow2n plus the carry out of the one
	 * before (0 for the first), keeping the low word. */
	void Chain(std::initializer_list<BuiltinVariable *> limbs)
	{
		bool first = true;
		for (BuiltinVariable *limb : limbs)
		{
			if (first)
			{
				Step(*limb, uint64_t(0));
			}
			else
			{
				Step(*limb, High());
			}
			first = false;
			*limb = Low();
		}
	}

	/* reg = limb * pow2n + carry. */
	void Step(const BuiltinVariable &limb, const BuiltinValue &carry) { reg = writer.MulAdd64(limb, pow2n, carry); }
	BuiltinExpr Low() { return reg & BuiltinValue(uint64_t(0xFFFFFFFFu)); }
	BuiltinExpr High() { return reg >> 32u; }

	void Join()
	{
		BuiltinVariable wideThree = writer.DeclareUint64Variable("");
		BuiltinVariable wideOne = writer.DeclareUint64Variable("");
		wideThree = three;
		wideOne = one;
		resultHigh = (wideThree << 32u) | BuiltinValue(two);
		resultLow = (wideOne << 32u) | BuiltinValue(zero);
	}

	BuiltinVariable high;
	BuiltinVariable low;
	BuiltinVariable resultHigh;
	BuiltinVariable resultLow;
	BuiltinVariable reg;
	BuiltinVariable pow2n;
	BuiltinVariable zero;
	BuiltinVariable one;
	BuiltinVariable two;
	BuiltinVariable three;
	BuiltinWriter &writer;
};

/* 1 when the operand is non-zero, else 0, as a 32-bit value. */
BuiltinExpr NonZeroBit(BuiltinWriter &writer, const BuiltinCondition &condition)
{
	return BuildSelect(writer, condition, writer.Uint32Constant(1), writer.Uint32Constant(0));
}

} // namespace

void BuiltinWriter::ShiftRight128Sticky(const BuiltinValue &hi, const BuiltinValue &lo, const BuiltinValue &n,
                                        BuiltinVariable &resultHi, BuiltinVariable &resultLo)
{
	Limbs128 x(*this);
	x.Split(hi, lo);
	const BuiltinExpr count = n.ToExprLike(Int32Constant(0));
	If(count == int32_t(0));
	x.resultHigh = x.high;
	x.resultLow = x.low;
	EndIf();
	If(count > int32_t(0) && count <= int32_t(32));
	x.pow2n = Uint32Constant(1) << SubtractFromConstant(int32_t(32), count);
	x.Step(x.zero, uint64_t(0));
	x.zero = NonZeroBit(*this, x.Low() > BuiltinValue(uint64_t(0)));
	x.Step(x.one, x.High());
	x.zero |= x.Low();
	x.Step(x.two, x.High());
	x.one = x.Low();
	x.Step(x.three, x.High());
	x.two = x.Low();
	x.three = x.High();
	x.Join();
	EndIf();
	/* Whole limbs shifted out fold into the lowest bit of the next limb
	 * before it is multiplied, so the sticky test sees them. */
	If(count > int32_t(32) && count <= int32_t(64));
	x.pow2n = Uint32Constant(1) << SubtractFromConstant(int32_t(64), count);
	If(x.zero > uint32_t(0));
	x.one |= uint32_t(1);
	EndIf();
	x.Step(x.one, uint64_t(0));
	x.zero = NonZeroBit(*this, x.Low() > BuiltinValue(uint64_t(0)));
	x.Step(x.two, x.High());
	x.zero |= x.Low();
	x.Step(x.three, x.High());
	x.one = x.Low();
	x.two = x.High();
	x.three = uint32_t(0);
	x.Join();
	EndIf();
	If(count > int32_t(64) && count <= int32_t(96));
	x.pow2n = Uint32Constant(1) << SubtractFromConstant(int32_t(96), count);
	If(x.low > BuiltinValue(uint64_t(0)));
	x.two |= uint32_t(1);
	EndIf();
	x.Step(x.two, uint64_t(0));
	x.zero = NonZeroBit(*this, x.Low() > BuiltinValue(uint64_t(0)));
	x.Step(x.three, x.High());
	x.zero |= x.Low();
	x.one = x.High();
	x.resultHigh = BuiltinValue(uint64_t(0));
	{
		BuiltinVariable wideOne = DeclareUint64Variable("");
		wideOne = x.one;
		x.resultLow = (wideOne << 32u) | BuiltinValue(x.zero);
	}
	EndIf();
	If(count > int32_t(96) && count <= int32_t(128));
	x.pow2n = Uint32Constant(1) << SubtractFromConstant(int32_t(128), count);
	If(x.low > BuiltinValue(uint64_t(0)) || x.two > uint32_t(0));
	x.three |= uint32_t(1);
	EndIf();
	x.Step(x.three, uint64_t(0));
	x.zero = NonZeroBit(*this, x.Low() > BuiltinValue(uint64_t(0))) | x.High();
	x.one = uint32_t(0);
	x.resultHigh = BuiltinValue(uint64_t(0));
	x.resultLow = x.zero;
	EndIf();
	If(count > int32_t(128));
	x.zero = NonZeroBit(*this, x.low > BuiltinValue(uint64_t(0)) || x.high > BuiltinValue(uint64_t(0)));
	x.one = uint32_t(0);
	x.resultHigh = BuiltinValue(uint64_t(0));
	x.resultLow = x.zero;
	EndIf();
	resultHi = x.resultHigh;
	resultLo = x.resultLow;
}

void BuiltinWriter::ShiftLeft128(const BuiltinValue &hi, const BuiltinValue &lo, const BuiltinValue &n,
                                 BuiltinVariable &resultHi, BuiltinVariable &resultLo)
{
	Limbs128 x(*this);
	x.Split(hi, lo);
	const BuiltinExpr count = n.ToExprLike(Int32Constant(0));
	If(count >= int32_t(0) && count < int32_t(32));
	x.pow2n = Uint32Constant(1) << count;
	x.Chain({&x.zero, &x.one, &x.two, &x.three});
	x.Join();
	EndIf();
	If(count >= int32_t(32) && count < int32_t(64));
	x.pow2n = Uint32Constant(1) << (count - int32_t(32));
	x.three = x.two;
	x.two = x.one;
	x.one = x.zero;
	x.zero = uint32_t(0);
	x.Chain({&x.one, &x.two, &x.three});
	x.Join();
	EndIf();
	If(count >= int32_t(64) && count < int32_t(96));
	x.pow2n = Uint32Constant(1) << (count - int32_t(64));
	x.three = x.one;
	x.two = x.zero;
	x.one = uint32_t(0);
	x.zero = uint32_t(0);
	x.Chain({&x.two, &x.three});
	x.Join();
	EndIf();
	If(count >= int32_t(96) && count < int32_t(128));
	x.three = x.zero << (count - int32_t(96));
	{
		BuiltinVariable wideThree = DeclareUint64Variable("");
		wideThree = x.three;
		x.resultHigh = wideThree << 32u;
	}
	x.resultLow = BuiltinValue(uint64_t(0));
	EndIf();
	If(count >= int32_t(128));
	x.resultHigh = BuiltinValue(uint64_t(0));
	x.resultLow = BuiltinValue(uint64_t(0));
	EndIf();
	resultHi = x.resultHigh;
	resultLo = x.resultLow;
}

void DoubleCeilFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleRoundBuiltin<Rounding::Ceil>>(context);
}

void DoubleFloorFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleRoundBuiltin<Rounding::Floor>>(context);
}

void DoubleTruncFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleRoundBuiltin<Rounding::Trunc>>(context);
}

void DoubleMaxNumFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleMinMaxBuiltin<true>>(context);
}

void DoubleMinNumFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleMinMaxBuiltin<false>>(context);
}

void DoubleRsqrtFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleRsqrtBuiltin>(context);
}

void DoubleSqrtFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleSqrtBuiltin>(context);
}

void DoubleRecipFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleRecipBuiltin>(context);
}
