/*
 * The emulated double operations the double-support pass maps instructions
 * and intrinsics to: sign operations, packing, conversions, the fused
 * multiply-add, the arithmetic built on it, rounding to nearest, the
 * fractional part and the compares. A double travels as its 64-bit pattern;
 * the arithmetic goes through the fused multiply-add, which the pass writes
 * in 64-bit integer limbs, so every result is rounded once to nearest even
 * with denormals kept.
 */
#include <string>

#include <llvm/ADT/StringExtras.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Metadata.h>

#include "builtins/builtin_writer.h"
#include "builtins/componentwise_builtin.h"
#include "builtins/double_support.h"
#include "passes/compile_failure.h"

namespace
{

constexpr uint64_t kSign = 0x8000000000000000ull;
constexpr uint64_t kFraction = 0x000FFFFFFFFFFFFFull;
constexpr uint64_t kExponent = 0x7FF0000000000000ull;
constexpr uint64_t kMagnitude = 0x7FFFFFFFFFFFFFFFull;
constexpr uint64_t kHidden = 0x0010000000000000ull;
constexpr uint64_t kOne = 0x3FF0000000000000ull;
constexpr uint64_t kHalf = 0x3FE0000000000000ull;
// The two NaNs differ in sign: the fused multiply-add returns this negative one, division and a
// failed conversion the positive one below.
constexpr uint64_t kFmaNaN = 0xFFF8000000000000ull;
constexpr uint64_t kQuietNaN = 0x7FF8000000000000ull;
constexpr uint32_t kBias = 1023;

BuiltinValue U64(uint64_t value)
{
	return BuiltinValue(value);
}

BuiltinVariable DeclareUint8(BuiltinWriter &writer, llvm::StringRef name)
{
	return BuiltinVariable(writer, name, writer.builder.getInt8Ty(), false);
}

BuiltinVariable DeclareDouble(BuiltinWriter &writer, llvm::StringRef name)
{
	return BuiltinVariable(writer, name, writer.builder.getDoubleTy(), true);
}

BuiltinExpr DoubleOfBits(BuiltinWriter &writer, uint64_t bits)
{
	return writer.Uint64Constant(bits).BitcastToFloat();
}

/* The base name the writer read from the function's name. */
bool BaseNameStarts(const BuiltinWriter &writer, llvm::StringRef prefix)
{
	return writer.nameRecord.baseName.startswith(prefix);
}

class DoubleNegateBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		BuiltinVariable bits = DeclareUint64Variable("bit64Src");
		BuiltinVariable sign = DeclareUint64Variable("srcSign");
		bits = src.BitcastToInt(false);
		// The XOR flips the isolated sign: a set bit gives 0, a clear one gives kSign. Working on
		// the bits also negates zeros and NaNs, where 0 - x would leave +0.0 as it is.
		sign = (bits & U64(kSign)) ^ U64(kSign);
		bits = (bits & U64(kMagnitude)) | sign;
		Return(bits.BitcastToFloat());
	}
};

class DoubleAbsBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		BuiltinVariable bits = DeclareUint64Variable("bit64Src");
		BuiltinVariable dest = DeclareDouble(*this, "dest");
		bits = src.BitcastToInt(false) & U64(kMagnitude);
		dest = bits.BitcastToFloat();
		Return(dest);
	}
};

/* The sign bit of the second operand, as llvm.copysign means it: a sign
 * source of -0.0 or of a negative NaN makes the result negative. */
class DoubleCopySignBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr magnitude = NamedArgument(0, "src0");
		const BuiltinExpr sign = NamedArgument(1, "src1");
		BuiltinVariable dest = DeclareUint64Variable("dest");
		dest = (magnitude.BitcastToInt(false) & U64(kMagnitude)) | (sign.BitcastToInt(false) & U64(kSign));
		Return(dest.BitcastToFloat());
	}
};

class DoubleUnpackBuiltin : public BuiltinWriter
{
  public:
	explicit DoubleUnpackBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		BuiltinVariable bits = DeclareUint64Variable("bit64Src");
		BuiltinVariable words(*this, "vecSrc", llvm::FixedVectorType::get(builder.getInt32Ty(), 2), false);
		bits = src.BitcastToInt(false);
		// Component 0 takes the low word and component 1 the high one, the order the packing
		// expects: 1.0 gives (0, 0x3FF00000).
		words[Uint32Constant(0)].Store(bits & U64(0xFFFFFFFFu));
		words[Uint32Constant(1)].Store((bits >> 32u) & U64(0xFFFFFFFFu));
		Return(words);
	}
};

class DoublePackBuiltin : public BuiltinWriter
{
  public:
	explicit DoublePackBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		BuiltinVariable bits = DeclareUint64Variable("bit64Src");
		BuiltinVariable dest = DeclareDouble(*this, "doubleSrc");
		/* Little-endian: component 0 is the low word. */
		bits = BuiltinExpr(this, false, builder.CreateBitCast(src.Value(), builder.getInt64Ty()));
		dest = bits.BitcastToFloat();
		Return(dest);
	}
};

/* The pattern of the double nearest to the unsigned 64-bit local x, ties
 * to even; x is changed. */
BuiltinExpr Uint64ToDoubleBits(BuiltinWriter &writer, BuiltinVariable &x)
{
	BuiltinVariable result = writer.DeclareUint64Variable("result");
	BuiltinVariable top = writer.DeclareInt32Variable("topBit");
	BuiltinVariable shift = writer.DeclareInt32Variable("shiftNum");
	BuiltinVariable rest = writer.DeclareUint64Variable("restBits");
	BuiltinVariable half = writer.DeclareUint64Variable("halfBit");
	result = U64(0);
	writer.If(x != U64(0));
	// For x = 1, top is 0 and x becomes 2^52; the final sum is (1022 << 52) + 2^52 =
	// 0x3FF0000000000000, which is 1.0.
	top = SubtractFromConstant(int32_t(63), writer.CountLeadingZeros64(x));
	writer.If(top <= int32_t(52));
	// Up to 53 significant bits fit, so this path is exact.
	x = x << SubtractFromConstant(int32_t(52), top);
	writer.Else();
	shift = top - int32_t(52);
	// rest holds the bits about to be shifted out and half the value of a tie, so rest must be
	// taken before x is shifted.
	rest = x & ((U64(1).ToExprLike(x) << shift) - U64(1));
	half = U64(1).ToExprLike(x) << (shift - int32_t(1));
	x = x >> shift;
	// A tie rounds up just when the last kept bit is odd: 2^53 + 1 stays 2^53, and 2^53 + 3 goes
	// to 2^53 + 4.
	writer.If(rest > half || (rest == half && (x & U64(1)) != U64(0)));
	x = x + U64(1);
	writer.EndIf();
	writer.EndIf();
	/* Adding the mantissa with its leading one to the exponent one below
	 * lets a rounding carry move into the exponent. */
	result = ((top + int32_t(kBias - 1)).ConvertTo(writer.builder.getInt64Ty(), false) << 52u) + x;
	writer.EndIf();
	return BuiltinExpr(&writer, false, result.Load());
}

uint32_t ScalarBits(llvm::Type *type)
{
	return type->getScalarSizeInBits();
}

// Splits the integer into sign and magnitude, converts the magnitude and sets the sign bit
// afterwards, so a value and its negative round alike. Above 32 bits the magnitude may need
// rounding; up to 32 bits it fits the 53-bit significand and is exact.
template <bool Signed>
class DoubleFromIntegerBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr argument = NamedArgument(0, "src");
		// LLVM integers carry no sign, so the operand is wrapped again with the template's
		// signedness, for the widening below to extend it the right way.
		const BuiltinExpr src(this, Signed, argument.Value());
		const uint32_t width = ScalarBits(src.Type());
		if (width > 64)
		{
			ReportCompileFailure("conversion of a " + std::to_string(width) +
			                     "-bit integer to double is not supported");
			Return(DoubleOfBits(*this, kQuietNaN));
			return;
		}
		BuiltinVariable result = DeclareUint64Variable("result");
		result = U64(0);
		if (width > 32)
		{
			BuiltinVariable magnitude = DeclareUint64Variable("bit64src");
			magnitude = src;
			if (Signed)
			{
				If((magnitude & U64(kSign)) != U64(0));
				// Two's complement negation. For -2^63 it gives the same bits back, which read as
				// unsigned are the right magnitude, 2^63.
				magnitude = (~BuiltinExpr(this, false, magnitude.Load())) + U64(1);
				result = Uint64ToDoubleBits(*this, magnitude) | U64(kSign);
				Return(result.BitcastToFloat());
				EndIf();
			}
			result = Uint64ToDoubleBits(*this, magnitude);
			Return(result.BitcastToFloat());
			return;
		}
		BuiltinVariable word = DeclareUint32Variable("bit32src");
		word = src;
		if (Signed)
		{
			If(word == 0u);
			Return(result.BitcastToFloat());
			EndIf();
			If((word & 0x80000000u) == 0u);
			result = U32ToDoubleBits(word);
			Else();
			word = (~BuiltinExpr(this, false, word.Load())) + 1u;
			result = U32ToDoubleBits(word);
			result = result | U64(kSign);
			EndIf();
		}
		else
		{
			result = U32ToDoubleBits(word);
		}
		Return(result.BitcastToFloat());
	}
};

/* Truncation toward zero to the integer type of the result, signed or
 * unsigned by the base name. Out of range (the magnitude needs more bits
 * than the type's range), infinities and NaNs give the pattern with only
 * the top bit set, at every width. */
class DoubleToIntBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		llvm::Type *resultType = function->getReturnType();
		const uint32_t width = ScalarBits(resultType);
		// The integer type does not say whether it is signed, so the function's name decides.
		const bool isUnsigned = BaseNameStarts(*this, "expandFPToUI");
		if (width > 64 || width == 0)
		{
			ReportCompileFailure("conversion of a double to a " + std::to_string(width) +
			                     "-bit integer is not supported");
			Return(Uint32Constant(0));
			return;
		}
		// The exponent limit: a signed 32-bit result takes magnitudes below 2^31. For one bit the
		// width itself is used, because width - 1 = 0 would put even 1.0 out of range.
		const uint32_t rangeBits = isUnsigned || width == 1 ? width : width - 1;
		BuiltinVariable bits = DeclareUint64Variable("bit64src");
		BuiltinVariable exponent = DeclareInt32Variable("srcExp");
		BuiltinVariable realExp = DeclareInt32Variable("realExp");
		BuiltinVariable mantissa = DeclareUint64Variable("srcM");
		bits = src.BitcastToInt(false);
		exponent = (bits >> 52u) & U64(2047);
		// Magnitudes below 1, both zeros and denormals included, truncate to 0.
		If(exponent < int32_t(kBias));
		Return(Uint32Constant(0));
		EndIf();
		// Infinities and NaNs have field 2047, above the largest limit 1023 + 64, and end here.
		// -2^31 to a signed 32-bit result ends here too, and the pattern 0x80000000 is its exact
		// value.
		If(exponent >= int32_t(kBias + rangeBits));
		Return(Uint64Constant(uint64_t(1) << (width - 1)));
		EndIf();
		realExp = exponent - int32_t(kBias);
		mantissa = (bits & U64(kFraction)) | U64(kHidden);
		If(realExp <= int32_t(52));
		// 5.5 has realExp 2: its significand shifted right by 50 leaves 5. The bits shifted out
		// are dropped before the sign is applied, which truncates toward zero.
		mantissa = mantissa >> SubtractFromConstant(int32_t(52), realExp);
		Else();
		mantissa = mantissa << (realExp - int32_t(52));
		EndIf();
		If((bits & U64(kSign)) != U64(0));
		mantissa = SubtractFromConstant(U64(0).ToExprLike(mantissa), mantissa);
		EndIf();
		Return(mantissa);
	}
};

/* Double to float (or half, through float), the fraction truncated. */
class DoubleToFloatBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		BuiltinVariable result = DeclareUint32Variable("result");
		BuiltinVariable bits = DeclareUint64Variable("bit64src");
		BuiltinVariable sign = DeclareUint32Variable("sign");
		BuiltinVariable exponent = DeclareInt32Variable("exp");
		BuiltinVariable mantissa = DeclareUint64Variable("manti");
		BuiltinVariable realExp = DeclareInt32Variable("realExp");
		BuiltinVariable resMant = DeclareUint32Variable("resMant");
		BuiltinVariable shift = DeclareInt32Variable("mantiRShift");
		bits = src.BitcastToInt(false);
		sign = bits >> 63u;
		exponent = (bits >> 52u) & U64(2047);
		mantissa = bits & U64(kFraction);
		realExp = exponent - int32_t(kBias);
		result = sign << 31u;
		If(realExp > int32_t(127));
		If(exponent == int32_t(2047) && mantissa > U64(0));
		// A NaN keeps its sign but its payload is replaced by 1, because a truncated payload could
		// become 0 and read as infinity.
		result = result | (255u << 23) | 1u;
		Else();
		result = result | (255u << 23);
		EndIf();
		Return(result.BitcastToFloat());
		EndIf();
		If(realExp < int32_t(-126));
		// Below 2^-126 the float is a denormal: the leading one is made explicit and shifted down.
		// 2^-127 has shift 1, and 0x800000 >> 1 = 0x400000 is that value.
		shift = SubtractFromConstant(int32_t(0), realExp) - int32_t(126);
		resMant = 0u;
		// A 32-bit shift by 32 or more has no defined result in LLVM, so those values, double
		// zeros among them, keep resMant at 0 and leave a signed zero.
		If(shift < int32_t(32));
		resMant = mantissa >> 29u;
		resMant = (resMant | 0x800000u) >> shift;
		EndIf();
		result = result | resMant;
		Return(result.BitcastToFloat());
		EndIf();
		resMant = mantissa >> 29u;
		result = result | ((realExp + int32_t(127)) << 23u) | resMant;
		Return(result.BitcastToFloat());
	}
};

/* Float or half to double, exact. */
class DoubleFromFloatBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		const bool half = src.Type()->isHalfTy();
		const uint32_t fractionBits = half ? 10 : 23;
		const uint32_t bias = half ? 15 : 127;
		const uint32_t allOnes = half ? 31 : 255;
		const uint32_t signShift = half ? 15 : 31;
		BuiltinVariable result = DeclareUint64Variable("result");
		BuiltinVariable bits = DeclareUint32Variable("bit64src");
		BuiltinVariable fraction = DeclareUint64Variable("srcM");
		BuiltinVariable exponent = DeclareUint32Variable("srcExp");
		BuiltinVariable sign = DeclareUint64Variable("srcS");
		BuiltinVariable destExp = DeclareUint64Variable("destExp");
		BuiltinVariable shift = DeclareInt32Variable("shiftNum");
		bits = src.BitcastToInt(false);
		fraction = bits & ((1u << fractionBits) - 1);
		exponent = (bits >> fractionBits) & allOnes;
		sign = (bits >> signShift) & 1u;
		sign = sign << 63u;
		If(exponent == 0u && fraction == U64(0));
		Return(sign.BitcastToFloat());
		EndIf();
		If(exponent == allOnes);
		/* The NaN's fraction stays in the lowest bits. */
		result = sign | U64(kExponent) | fraction;
		Return(result.BitcastToFloat());
		EndIf();
		If(exponent == 0u);
		// A denormal has the exponent of field 1, not 0. Doubling the fraction makes up for that,
		// so the rebias below can use the field as it is.
		fraction = fraction << 1u;
		EndIf();
		destExp = exponent;
		// Rebiasing adds 896 for float and 1008 for half: half 1.0 has field 15, and 15 + 1008 =
		// 1023.
		destExp = destExp + U64(kBias - bias);
		fraction = fraction << (52 - fractionBits);
		If(exponent == 0u);
		// Moves the leading one to bit 52, where the mask removes it. The float 2^-149 has
		// fraction 2^30 here, so shift is 33 - 11 = 22 and the field 896 - 22 = 874, which is -149
		// unbiased.
		shift = CountLeadingZeros64(fraction) - int32_t(11);
		destExp = destExp - shift;
		fraction = (fraction << shift) & U64(kFraction);
		EndIf();
		result = sign | (destExp << 52u) | fraction;
		Return(result.BitcastToFloat());
	}
};

/* src0 * src1 + src2, exact and rounded once to nearest even. A magnitude
 * is a 128-bit mantissa in two 64-bit locals with a biased exponent; a
 * normal one has its leading one at bit 115, and bits shifted out to the
 * right stick in bit 0. Any NaN operand gives 0xFFF8000000000000. */
class DoubleFmaBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	// The steps are: unpack the factors and the addend, return the special cases, form the exact
	// product, align the smaller operand to the larger, add or subtract, renormalise, and round
	// once while packing. NaNs and infinities must have left before the alignment, since from
	// there on the fields are taken for finite values.
	void GenerateScalar() override
	{
		const BuiltinExpr src0 = NamedArgument(0, "src0");
		const BuiltinExpr src1 = NamedArgument(1, "src1");
		const BuiltinExpr src2 = NamedArgument(2, "src2");
		const BuiltinExpr nan = DoubleOfBits(*this, kFmaNaN);
		BuiltinVariable dest = DeclareUint64Variable("int64Dest");
		BuiltinVariable bits0 = DeclareUint64Variable("bit64Src0");
		BuiltinVariable bits1 = DeclareUint64Variable("bit64Src1");
		BuiltinVariable bits2 = DeclareUint64Variable("bit64Src2");
		BuiltinVariable mulSign = DeclareUint32Variable("mulSign");
		BuiltinVariable addSign = DeclareUint32Variable("addSign");
		bits0 = src0.BitcastToInt(false);
		bits1 = src1.BitcastToInt(false);
		bits2 = src2.BitcastToInt(false);
		// Signs are kept at bit 31, ready for the high result word. addSign is relative to the
		// product: non-zero means the two have opposite signs and the magnitudes are subtracted.
		mulSign = ((bits0 ^ bits1) >> 32u) & U64(0x80000000u);
		addSign = ((bits2 >> 32u) & U64(0x80000000u)) ^ mulSign;

		/* Factor 0 is the one of larger magnitude, so a NaN or infinity in
		 * either factor shows in it. */
		BuiltinVariable mnt0 = DeclareUint64Variable("mulMntSrc0");
		BuiltinVariable mnt1 = DeclareUint64Variable("mulMntSrc1");
		BuiltinVariable swap = DeclareUint64Variable("swapTmp");
		mnt0 = bits0 & U64(kMagnitude);
		mnt1 = bits1 & U64(kMagnitude);
		If(mnt1 > mnt0);
		swap = mnt0;
		mnt0 = mnt1;
		mnt1 = swap;
		EndIf();
		BuiltinVariable exp0 = DeclareInt32Variable("mulExpSrc0");
		BuiltinVariable exp1 = DeclareInt32Variable("mulExpSrc1");
		exp0 = mnt0 >> 52u;
		exp1 = mnt1 >> 52u;
		BuiltinVariable mulInf = DeclareUint8(*this, "mulInf");
		BuiltinVariable mulSubnormal = DeclareUint8(*this, "mulSubnormal");
		BuiltinVariable mulZero = DeclareUint8(*this, "mulZero");
		mulInf = 0u;
		mulSubnormal = 0u;
		mulZero = 0u;
		If(exp0 == int32_t(2047));
		If(mnt0 > U64(kExponent));
		Return(nan);
		EndIf();
		mulInf = 1u;
		EndIf();
		If(exp1 == int32_t(0));
		mulSubnormal = 1u;
		If(mnt1 == U64(0));
		mulZero = 1u;
		EndIf();
		EndIf();
		// With two subnormal factors the bit set here in factor 0 is not really part of it, but
		// the product then lies far below the smallest denormal and counts as no more than a
		// sticky bit.
		mnt0 = (mnt0 & U64(kFraction)) | U64(kHidden);
		mnt1 = (mnt1 & U64(kFraction)) | U64(kHidden);

		/* The addend, its leading one at bit 115 (subnormal: the fraction
		 * in place, one bit higher, with exponent 0). */
		BuiltinVariable expLow = DeclareInt32Variable("expLow");
		// From here a number is its high word, with the low word as fraction, times 2^(exponent -
		// 1074). That holds for exponent 0 as well, so operands align by the plain difference of
		// exponents. For 1.0 the high word is 2^51, and 51 + 1023 - 1074 = 0.
		BuiltinVariable expHigh = DeclareInt32Variable("expHigh");
		BuiltinVariable zeroHigh = DeclareUint64Variable("mntZeroHigh");
		BuiltinVariable zeroLow = DeclareUint64Variable("mntZeroLow");
		BuiltinVariable oneHigh = DeclareUint64Variable("mntOneHigh");
		BuiltinVariable oneLow = DeclareUint64Variable("mntOneLow");
		BuiltinVariable addInf = DeclareUint8(*this, "addInf");
		BuiltinVariable addSubnormal = DeclareUint8(*this, "addSubnormal");
		BuiltinVariable addZero = DeclareUint8(*this, "addZero");
		oneHigh = bits2 & U64(kMagnitude);
		oneLow = U64(0);
		expHigh = oneHigh >> 52u;
		expLow = int32_t(0);
		zeroHigh = U64(0);
		zeroLow = U64(0);
		addInf = 0u;
		addSubnormal = 0u;
		addZero = 0u;
		If(expHigh == int32_t(2047));
		If(oneHigh > U64(kExponent));
		Return(nan);
		EndIf();
		addInf = 1u;
		EndIf();
		If(expHigh == int32_t(0));
		addSubnormal = 1u;
		If(oneHigh == U64(0));
		addZero = 1u;
		EndIf();
		EndIf();
		If(addSubnormal != 0u);
		oneHigh = oneHigh & U64(kFraction);
		Else();
		oneHigh = (oneHigh & U64(kFraction)) | U64(kHidden);
		// Moves the leading one from bit 116 to 115, leaving headroom so that a sum's carry lands
		// in bit 116.
		ShiftRight128Sticky(oneHigh, oneLow, int32_t(1), oneHigh, oneLow);
		EndIf();

		If(mulInf != 0u);
		If(mulZero != 0u || (addInf != 0u && addSign != 0u));
		Return(nan);
		EndIf();
		dest = mulSign | 0x7FF00000u;
		dest = dest << 32u;
		Return(dest.BitcastToFloat());
		EndIf();

		If(mulSubnormal != 0u);
		If(mulZero != 0u);
		// Zeros of opposite sign add to +0.0. Otherwise the zero product changes nothing and the
		// addend, be it an infinity, is returned bit for bit.
		If(addZero != 0u && addSign != 0u);
		Return(DoubleOfBits(*this, 0));
		EndIf();
		Return(src2);
		EndIf();
		/* A subnormal smaller factor is normalised; its exponent 1 - n goes
		 * into the other, as only the sum is used. */
		BuiltinVariable n = DeclareInt32Variable("n");
		mnt1 = mnt1 & U64(kFraction);
		n = CountLeadingZeros64(mnt1) - int32_t(11);
		mnt1 = mnt1 << n;
		exp0 = exp0 - n + int32_t(1);
		EndIf();

		/* The exact product of two 53-bit mantissas from 32-bit limbs. */
		BuiltinVariable xZero = DeclareUint32Variable("xZero");
		BuiltinVariable xOne = DeclareUint32Variable("xOne");
		BuiltinVariable yZero = DeclareUint32Variable("yZero");
		BuiltinVariable yOne = DeclareUint32Variable("yOne");
		BuiltinVariable zLow = DeclareUint64Variable("zLow");
		BuiltinVariable zHigh = DeclareUint64Variable("zHigh");
		BuiltinVariable carry = DeclareUint64Variable("c");
		xZero = mnt0;
		xOne = mnt0 >> 32u;
		yZero = mnt1;
		yOne = mnt1 >> 32u;
		// Schoolbook order: low limbs, the two cross products, high limbs. The high limbs have at
		// most 21 bits, so a cross product stays below 2^53 and the sums gathered in carry cannot
		// overflow 64 bits.
		zLow = MulAdd64(xZero, yZero, U64(0));
		carry = MulAdd64(yOne, xZero, zLow >> 32u);
		carry = MulAdd64(xOne, yZero, carry);
		zHigh = MulAdd64(xOne, yOne, carry >> 32u);
		zLow = (zLow & U64(0xFFFFFFFFu)) | (carry << 32u);
		zeroHigh = zHigh;
		zeroLow = zLow;

		BuiltinVariable increment = DeclareInt32Variable("mulExpIncrement");
		expLow = exp0 + exp1;
		increment = int32_t(0);
		// Two significands in [2^52, 2^53) multiply to [2^104, 2^106), so the leading one is at
		// bit 104 or 105. Bit 41 of the high word tells which.
		If((zeroHigh >> 41u) != U64(0));
		increment = int32_t(1);
		EndIf();
		// Shifting by 11 or 10 puts the leading one at bit 115: 1.5 * 1.5 = 2.25 has it at bit
		// 105, so increment is 1 and the exponent becomes 1024.
		ShiftLeft128(zeroHigh, zeroLow, SubtractFromConstant(int32_t(11), increment), zeroHigh, zeroLow);
		expLow = expLow + increment - int32_t(kBias);
		If(expLow <= int32_t(0));
		// The product is below the normal range and is brought to exponent 0; the sticky bit
		// remembers that something was lost, for the rounding.
		ShiftRight128Sticky(zeroHigh, zeroLow, SubtractFromConstant(int32_t(0), expLow), zeroHigh, zeroLow);
		expLow = int32_t(0);
		EndIf();

		/* A finite product, however large, leaves an infinite addend as it
		 * is. */
		If(addInf != 0u);
		dest = mulSign ^ addSign;
		dest = (dest | U64(0x7FF00000u)) << 32u;
		Return(dest.BitcastToFloat());
		EndIf();

		/* (expLow, mntZero) becomes the larger operand, its sign the
		 * result's. */
		BuiltinVariable expSwap = DeclareInt32Variable("expSwap");
		BuiltinVariable highSwap = DeclareUint64Variable("mntOneHighSwap");
		BuiltinVariable lowSwap = DeclareUint64Variable("mntOneLowSwap");
		// Comparing exponents first and then the 128-bit significands orders the magnitudes, so
		// the subtraction below cannot go negative.
		If(expHigh > expLow ||
		   (expHigh == expLow && (oneHigh > zeroHigh || (oneHigh == zeroHigh && oneLow > zeroLow))));
		mulSign = mulSign ^ addSign;
		expSwap = expLow;
		expLow = expHigh;
		expHigh = expSwap;
		highSwap = oneHigh;
		lowSwap = oneLow;
		oneHigh = zeroHigh;
		oneLow = zeroLow;
		zeroHigh = highSwap;
		zeroLow = lowSwap;
		EndIf();
		expHigh = expLow - expHigh;
		ShiftRight128Sticky(oneHigh, oneLow, expHigh, oneHigh, oneLow);

		If(addSign != 0u);
		{
			zLow = zeroLow - oneLow;
			zHigh = zeroHigh - oneHigh;
			If(oneLow > zeroLow);
			zHigh = zHigh - U64(1);
			EndIf();
			zeroHigh = zHigh;
			zeroLow = zLow;
			// Exact cancellation gives +0.0 whichever operand was negative.
			If(zeroHigh == U64(0) && zeroLow == U64(0));
			Return(DoubleOfBits(*this, 0));
			EndIf();
			BuiltinVariable count = DeclareInt32Variable("n");
			BuiltinVariable shift = DeclareInt32Variable("n");
			count = CountLeadingZeros64(zeroHigh);
			// A negative count is taken as an empty high word, and the low word is counted
			// instead.
			If(count < int32_t(0));
			count = CountLeadingZeros64(zeroLow) + int32_t(64);
			EndIf();
			// A leading one at bit 115 has 12 zeros above it, so shift is how far the difference
			// has fallen below that place.
			shift = count - int32_t(12);
			If(expLow <= shift);
			// There is not enough exponent left to normalise: the shift stops at exponent 0 and
			// the result is a denormal.
			ShiftLeft128(zeroHigh, zeroLow, expLow, zeroHigh, zeroLow);
			expLow = int32_t(0);
			Else();
			expLow = expLow - shift;
			// One place more than the working position, to bit 116, where the packing masks the
			// leading one off.
			ShiftLeft128(zeroHigh, zeroLow, shift + int32_t(1), zeroHigh, zeroLow);
			EndIf();
		}
		Else();
		{
			zLow = zeroLow + oneLow;
			zHigh = zeroHigh + oneHigh;
			If(zLow < zeroLow);
			zHigh = zHigh + U64(1);
			EndIf();
			zeroHigh = zHigh;
			zeroLow = zLow;
			// A carry puts the leading one at bit 116, where the packing wants it, and raises the
			// exponent by 1. Without it the significand moves up one place, except at exponent 0,
			// whose fraction is already in place.
			If((zeroHigh >> 52u) != U64(0));
			expLow = expLow + int32_t(1);
			Else();
			If(expLow > int32_t(0));
			ShiftLeft128(zeroHigh, zeroLow, int32_t(1), zeroHigh, zeroLow);
			EndIf();
			EndIf();
		}
		EndIf();

		/* Pack; the low word is the part below the last place. */
		BuiltinVariable resultZero = DeclareUint32Variable("resultZero");
		BuiltinVariable resultOne = DeclareUint32Variable("resultOne");
		BuiltinVariable fieldBits = DeclareUint32Variable("resultExp");
		BuiltinVariable topBits = DeclareUint32Variable("resultTop");
		resultZero = zeroHigh;
		fieldBits = expLow << 20u;
		topBits = (zeroHigh >> 32u) & U64(0xFFFFFu);
		resultOne = (mulSign | fieldBits) | topBits;
		dest = resultOne;
		dest = (dest << 32u) | resultZero;
		// The low word is compared with half a unit. ORing in the last kept bit makes a tie exceed
		// the half just when that bit is odd; with an even one the tie stays down.
		If((zeroLow | (zeroHigh & U64(1))) > U64(0x8000000000000000ull));
		// A carry out of the fraction runs into the exponent field, which gives the next power of
		// two, or infinity from the largest finite value.
		dest = dest + U64(1);
		EndIf();
		If(expLow >= int32_t(2047));
		dest = mulSign;
		dest = (dest << 32u) | U64(kExponent);
		EndIf();
		Return(dest.BitcastToFloat());
	}
};

/* The whole-function arithmetic: one fused multiply-add each, scalar or
 * vector (the vector fused multiply-add splits per lane when written). */
enum class FmaForm
{
	Add,
	Subtract,
	Multiply,
};

template <FmaForm Form>
class DoubleFmaFormBuiltin : public BuiltinWriter
{
  public:
	explicit DoubleFmaFormBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr lhs = NamedArgument(0, "lhs");
		const BuiltinExpr rhs = NamedArgument(1, "rhs");
		switch (Form)
		{
		case FmaForm::Add:
			Return(Fma(lhs, DoubleLike(lhs, 1.0), rhs));
			break;
		case FmaForm::Subtract:
			// rhs is negated inside the product, which is exact, so the rounding is that of the
			// difference.
			Return(Fma(rhs, DoubleLike(rhs, -1.0), lhs));
			break;
		case FmaForm::Multiply:
			/* A negative zero addend leaves every product's sign, zeros
			 * included. */
			Return(Fma(lhs, rhs, DoubleLike(lhs, -0.0)));
			break;
		}
	}

  private:
	/* The double constant in the operand's shape. */
	BuiltinExpr DoubleLike(const BuiltinExpr &like, double value)
	{
		llvm::Constant *constant = llvm::ConstantFP::get(like.Type(), value);
		return BuiltinExpr(this, true, constant);
	}
};

/* 1/rhs refined by residuals; zero dividends and infinite divisors give
 * the zero of the quotient's sign, and divisors that the reciprocal flushes
 * (denormals, magnitudes from 2^1022) are scaled first. */
class DoubleDivideBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr lhsArgument = NamedArgument(0, "lhs");
		const BuiltinExpr rhsArgument = NamedArgument(1, "rhs");
		BuiltinVariable lhs = DeclareDouble(*this, "lhsScaled");
		BuiltinVariable rhs = DeclareDouble(*this, "rhsScaled");
		BuiltinVariable lhsBits = DeclareUint64Variable("lhsBits");
		BuiltinVariable rhsBits = DeclareUint64Variable("rhsBits");
		BuiltinVariable sign = DeclareUint64Variable("quotientSign");
		lhs = lhsArgument;
		rhs = rhsArgument;
		// Above kExponent is a NaN, equal to it an infinity, below it a finite value, so integer
		// compares on these patterns sort the special cases.
		lhsBits = lhsArgument.BitcastToInt(false) & U64(kMagnitude);
		rhsBits = rhsArgument.BitcastToInt(false) & U64(kMagnitude);
		sign = (lhsArgument.BitcastToInt(false) ^ rhsArgument.BitcastToInt(false)) & U64(kSign);
		// NaN operands, 0/0 and infinity/infinity. The tests that follow rely on these having
		// left: there, a zero divisor has a non-zero dividend.
		If(lhsBits > U64(kExponent) || rhsBits > U64(kExponent) || (lhsBits == U64(0) && rhsBits == U64(0)) ||
		   (lhsBits == U64(kExponent) && rhsBits == U64(kExponent)));
		Return(DoubleOfBits(*this, kQuietNaN));
		EndIf();
		If(lhsBits == U64(kExponent) || rhsBits == U64(0));
		Return((sign | U64(kExponent)).BitcastToFloat());
		EndIf();
		If(lhsBits == U64(0) || rhsBits == U64(kExponent));
		Return(sign.BitcastToFloat());
		EndIf();
		/* Both scaled by the same power of two: the quotient is the same,
		 * and where the dividend leaves the range so does the quotient. */
		If(rhsBits < U64(kHidden));
		// 2^54 lifts the smallest denormal, 2^-1074, to 2^-1020, whose reciprocal is an ordinary
		// number.
		lhs = lhs * DoubleConstant(0x1p54);
		rhs = rhs * DoubleConstant(0x1p54);
		EndIf();
		// 2045 << 52 is the pattern of 2^1022. Scaled by 2^-54, that divisor has the reciprocal
		// 2^-968, well inside the normal range.
		If(rhsBits >= U64(uint64_t(2045) << 52));
		lhs = lhs * DoubleConstant(0x1p-54);
		rhs = rhs * DoubleConstant(0x1p-54);
		EndIf();

		BuiltinVariable quotient = DeclareDouble(*this, "lhsDivRhs");
		BuiltinVariable reciprocal = DeclareDouble(*this, "rhsRecip");
		BuiltinVariable error = DeclareUint64Variable("lhsErr");
		BuiltinVariable counter = DeclareUint64Variable("n");
		BuiltinVariable residual = DeclareDouble(*this, "tmpLhsErr");
		BuiltinVariable lhsAbs = DeclareUint64Variable("lhsAbs");
		BuiltinVariable errorAbs = DeclareUint64Variable("tmpErrAbs");
		reciprocal = Recip(rhs);
		quotient = Fma(lhs, reciprocal, DoubleOfBits(*this, 0));
		// An infinite quotient would make the residual infinite or a NaN, so it is returned before
		// the loop.
		If(IsInf(quotient));
		Return(quotient);
		EndIf();
		error = U64(0);
		counter = U64(0);
		ForLoop(counter, U64(2), U64(1), "Correction");
		// lhs - quotient * rhs with a single rounding; as a separate product and difference, the
		// small error would be lost in the product's rounding.
		residual = Fma(quotient, -rhs, lhs);
		lhsAbs = lhs.BitcastToInt(false) & U64(kMagnitude);
		errorAbs = residual.BitcastToInt(false) & U64(kMagnitude);
		// Adding 54 to the exponent field multiplies the residual by 2^54: for lhs = 1.0 the
		// quotient is accepted once the residual is below 2^-54.
		If(errorAbs + U64(uint64_t(52 + 2) << 52) < lhsAbs);
		Return(quotient);
		EndIf();
		error = residual.BitcastToInt(false);
		quotient = Fma(error.BitcastToFloat(), reciprocal, quotient);
		EndLoop();
		Return(quotient);
	}
};

class DoubleLrpBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr x = NamedArgument(0, "x");
		const BuiltinExpr y = NamedArgument(1, "y");
		const BuiltinExpr a = NamedArgument(2, "a");
		// With a finite difference, a = 0 gives y. The difference is rounded by itself; the
		// product and the sum are rounded together.
		Return(Fma(x - y, a, y));
	}
};

class DoubleDotBuiltin : public BuiltinWriter
{
  public:
	explicit DoubleDotBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr lhs = NamedArgument(0, "lhs");
		const BuiltinExpr rhs = NamedArgument(1, "rhs");
		BuiltinVariable result = DeclareDouble(*this, "reslut");
		result = DoubleOfBits(*this, 0);
		auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(lhs.Type());
		if (vector == nullptr)
		{
			result = Fma(lhs, rhs, result);
		}
		else
		{
			// Lanes are added from 0 upwards with one rounding per lane, so the order is part of
			// the result.
			for (uint32_t i = 0; i < vector->getNumElements(); ++i)
			{
				const BuiltinExpr left(this, true, lhs[Uint32Constant(i)].Load());
				const BuiltinExpr right(this, true, rhs[Uint32Constant(i)].Load());
				result = Fma(left, right, result);
			}
		}
		Return(result);
	}
};

/* Rounding to the nearest integer on the bits: halfway cases to the even
 * neighbour, or away from zero. The sign is kept, also of a zero. */
template <bool TiesToEven>
class DoubleNearestBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		BuiltinVariable bits = DeclareUint64Variable("bit64Src");
		BuiltinVariable exponent = DeclareInt32Variable("int64IRValue");
		BuiltinVariable dest = DeclareDouble(*this, "dest");
		BuiltinVariable intPos = DeclareUint32Variable("int_pos");
		BuiltinVariable halfPos = DeclareUint32Variable("half_pos");
		BuiltinVariable halfBit = DeclareUint64Variable("half_bit");
		BuiltinVariable intBit = DeclareUint64Variable("int_bit");
		bits = src.BitcastToInt(false);
		exponent = ((bits & U64(kExponent)) >> 52u) - U64(kBias);
		// From 2^52 up a double has no fraction bits. Infinities and NaNs, with exponent 1024,
		// return unchanged here too.
		If(exponent >= int32_t(52));
		Return(src);
		EndIf();
		If(exponent >= int32_t(0));
		// intPos is the bit worth 1. For a value in [1, 2) it is bit 52, the lowest exponent bit,
		// which is set because 1023 is odd and so stands for the implicit one.
		intPos = SubtractFromConstant(int32_t(52), exponent);
		halfPos = intPos - 1u;
		halfBit = U64(1).ToExprLike(halfBit) << halfPos;
		intBit = U64(1).ToExprLike(intBit) << intPos;
		if (TiesToEven)
		{
			/* The carry reaches the integer part when the rest is above
			 * one half, or exactly one half with an odd last place. */
			If((bits & (intBit | (halfBit - U64(1)))) != U64(0));
			// 2.5 has an even last place and nothing below the half, so it is left to be cut to 2;
			// 3.5 gets the half and carries to 4. With less than one half below, the addition does
			// not carry and the mask removes it.
			bits = bits + halfBit;
			EndIf();
		}
		else
		{
			bits = bits + halfBit;
		}
		bits = bits & ~BuiltinExpr(this, false, (intBit - U64(1)).Value());
		Else();
		// Magnitudes below 1 become 0 or 1. Exactly 0.5 goes to 0, the even neighbour, with the
		// strict compare and to 1 with the other.
		const BuiltinCondition toOne =
			TiesToEven ? (bits & U64(kMagnitude)) > U64(kHalf) : (bits & U64(kMagnitude)) >= U64(kHalf);
		If(exponent == int32_t(-1) && toOne);
		bits = (bits & U64(kSign)) | U64(kOne);
		Else();
		bits = bits & U64(kSign);
		EndIf();
		EndIf();
		dest = bits.BitcastToFloat();
		Return(dest);
	}
};

/* src - floor(src), the floor on the bits and the difference rounded once. */
class DoubleFracBuiltin : public ComponentwiseBuiltin
{
  public:
	using ComponentwiseBuiltin::ComponentwiseBuiltin;
	void GenerateScalar() override
	{
		const BuiltinExpr src = NamedArgument(0, "src");
		BuiltinVariable bits = DeclareUint64Variable("bit64Src");
		BuiltinVariable destBits = DeclareUint64Variable("bit64Dest");
		BuiltinVariable dest = DeclareDouble(*this, "dest");
		BuiltinVariable sign = DeclareUint32Variable("srcSign");
		BuiltinVariable exponent = DeclareInt32Variable("srcRealExp");
		BuiltinVariable mask = DeclareUint64Variable("f64fractionMask");
		bits = src.BitcastToInt(false);
		exponent = ((bits & U64(kExponent)) >> 52u) - U64(kBias);
		sign = (bits & U64(kSign)) >> 63u;
		If(exponent < int32_t(52));
		If(exponent < int32_t(0));
		If(sign == 0u);
		bits = U64(0);
		Else();
		// A negative value above -1 has floor -1; -0.0 is its own floor and must not be taken for
		// one.
		If(bits != U64(kSign));
		bits = U64(kOne ^ kSign);
		EndIf();
		EndIf();
		Else();
		mask = U64(kFraction).ToExprLike(mask) >> exponent;
		If((bits & mask) != U64(0));
		If(sign != 0u);
		// Adding one unit to the magnitude before cutting rounds a negative value down: -2.5
		// becomes -3.5 and then -3. A carry into the exponent works out too: -3.5 reaches -5 and
		// is cut to -4.
		bits = bits + (U64(kHidden).ToExprLike(mask) >> exponent);
		EndIf();
		bits = bits & ~BuiltinExpr(this, false, mask.Load());
		EndIf();
		EndIf();
		EndIf();
		destBits = bits;
		// Multiplying by -1 is exact, so -0.25 with floor -1 gives 0.75 with one rounding.
		dest = Fma(destBits.BitcastToFloat(), DoubleOfBits(*this, kOne ^ kSign), src);
		Return(dest);
	}
};

/* The compare of the predicate in the function's "FP64.Predicate" (or, on
 * a function without it, the number after "expandDCmp_"), on the bits and
 * the double minimum: equal patterns are equal values once NaNs and the two
 * zeros are set apart. */
class DoubleCompareBuiltin : public BuiltinWriter
{
  public:
	explicit DoubleCompareBuiltin(const BuiltinCallContext &context) : BuiltinWriter(context, nullptr) {}
	void Run() override
	{
		const BuiltinExpr lhs = NamedArgument(0, "lhs");
		const BuiltinExpr rhs = NamedArgument(1, "rhs");
		const unsigned predicate = Predicate();
		BuiltinVariable dest(*this, "dest", function->getReturnType(), false);
		auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(lhs.Type());
		if (vector == nullptr)
		{
			dest = Compare(predicate, lhs, rhs);
		}
		else
		{
			for (uint32_t i = 0; i < vector->getNumElements(); ++i)
			{
				const BuiltinExpr left(this, true, lhs[Uint32Constant(i)].Load());
				const BuiltinExpr right(this, true, rhs[Uint32Constant(i)].Load());
				BuiltinVariable lane = DeclareUint8(*this, "dest");
				lane = BuildSelect(*this, Compare(predicate, left, right), Uint32Constant(1), Uint32Constant(0));
				dest[Uint32Constant(i)].Store(BuiltinCondition(lane));
			}
		}
		Return(dest);
	}

  private:
	unsigned Predicate()
	{
		llvm::StringRef text;
		// Metadata wins over the name. If the node is there but its first operand is no string,
		// text stays empty and the parse below fails.
		if (llvm::MDNode *node = function->getMetadata("FP64.Predicate"))
		{
			if (node->getNumOperands() > 0)
			{
				if (auto *string = llvm::dyn_cast<llvm::MDString>(node->getOperand(0)))
				{
					text = string->getString();
				}
			}
		}
		else
		{
			text = nameRecord.baseName;
			text.consume_front("expandDCmp_");
		}
		unsigned predicate = 0;
		// getAsInteger returns true on failure. The numbers are those of LLVM's fcmp predicates, 0
		// to 15.
		if (text.getAsInteger(10, predicate) || predicate > 15)
		{
			ReportCompileFailure("double compare " + function->getName().str() + " has no known predicate");
			return 0;
		}
		return predicate;
	}

	BuiltinCondition Compare(unsigned predicate, const BuiltinExpr &l, const BuiltinExpr &r)
	{
		if (predicate == 0 || predicate == 15)
		{
			return BuiltinCondition(BuiltinExpr(this, false, builder.getInt1(predicate == 15)));
		}
		const BuiltinCondition nan = BuiltinCondition(DoubleIsNaN(l)) || DoubleIsNaN(r);
		// 7 is ordered and 8 unordered, which depend on nothing but the NaN test.
		if (predicate == 7 || predicate == 8)
		{
			return predicate == 8 ? nan : !nan;
		}
		BuiltinVariable left = DeclareUint64Variable("lhsBits");
		BuiltinVariable right = DeclareUint64Variable("rhsBits");
		BuiltinVariable minimum = DeclareUint64Variable("minBits");
		left = l.BitcastToInt(false);
		right = r.BitcastToInt(false);
		// The order is read from which operand the minimum equals, so the patterns need no signed
		// ordering of their own.
		minimum = Min(l, r).BitcastToInt(false);
		const BuiltinCondition bothZero = (left & U64(kMagnitude)) == U64(0) && (right & U64(kMagnitude)) == U64(0);
		// 9 to 14 are the unordered twins of 1 to 6; they share the test and differ in how a NaN
		// decides at the end.
		const unsigned ordered = predicate > 8 ? predicate - 8 : predicate;
		BuiltinCondition test = left == right;
		// whenZero is the answer for two zeros: +0.0 and -0.0 have different patterns but are
		// equal, so 1, 3 and 5 hold and 2, 4 and 6 do not.
		bool whenZero = true;
		switch (ordered)
		{
		case 1:
			test = left == right;
			whenZero = true;
			break;
		case 6:
			test = left != right;
			whenZero = false;
			break;
		case 2:
			test = minimum != left;
			whenZero = false;
			break;
		case 3:
			test = minimum == right;
			whenZero = true;
			break;
		case 4:
			test = minimum != right;
			whenZero = false;
			break;
		default:
			// The number left is 5, less or equal: the minimum is lhs also when both are equal.
			test = minimum == left;
			whenZero = true;
			break;
		}
		const BuiltinCondition value = whenZero ? (bothZero || test) : (!bothZero && test);
		// A NaN makes the ordered forms false and the unordered ones true, whatever the test came
		// out as.
		return predicate > 8 ? (nan || value) : (!nan && value);
	}
};

} // namespace

void DoubleNegateFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleNegateBuiltin>(context);
}

void DoubleAbsFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleAbsBuiltin>(context);
}

void DoubleCopySignFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleCopySignBuiltin>(context);
}

void DoublePackFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<DoublePackBuiltin>(context);
}

void DoubleUnpackFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<DoubleUnpackBuiltin>(context);
}

// The signedness is fixed by the factory, unlike in the double-to-integer direction, which reads
// it from the name.
void DoubleFromIntFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleFromIntegerBuiltin<true>>(context);
}

void DoubleFromUintFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleFromIntegerBuiltin<false>>(context);
}

void DoubleToIntFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleToIntBuiltin>(context);
}

void DoubleToFloatFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleToFloatBuiltin>(context);
}

void DoubleFromFloatFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleFromFloatBuiltin>(context);
}

void DoubleFmaFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleFmaBuiltin>(context);
}

void DoubleAddFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<DoubleFmaFormBuiltin<FmaForm::Add>>(context);
}

void DoubleSubtractFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<DoubleFmaFormBuiltin<FmaForm::Subtract>>(context);
}

void DoubleMultiplyFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<DoubleFmaFormBuiltin<FmaForm::Multiply>>(context);
}

void DoubleDivideFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleDivideBuiltin>(context);
}

void DoubleLrpFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleLrpBuiltin>(context);
}

void DoubleDotFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<DoubleDotBuiltin>(context);
}

void DoubleRoundEvenFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleNearestBuiltin<true>>(context);
}

// The same template with the other tie rule: 0.5 gives 1 here and 0 in the factory above.
void DoubleRoundHalfAwayFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleNearestBuiltin<false>>(context);
}

void DoubleFracFactory(const BuiltinCallContext *context)
{
	ComponentwiseFactory<DoubleFracBuiltin>(context);
}

void DoubleCompareFactory(const BuiltinCallContext *context)
{
	WholeFunctionFactory<DoubleCompareBuiltin>(context);
}
