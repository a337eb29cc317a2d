/*
 * Emission helpers: the fixed Uniflex sequences that several translations
 * share (64-bit conversions with rounding and saturation, address
 * arithmetic, unpacking of byte-laid-out aggregates, scaled division, half
 * packing, 64-bit minimum and maximum), and the small analyses that decide
 * how a value is represented (mask-form booleans, word-aligned pointers,
 * access sizes). Every sequence appends to the current list and takes its
 * temporaries fresh; none reports an error except by the emit flag.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GetElementPtrTypeIterator.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Operator.h>
#include <llvm/Support/Alignment.h>
#include <llvm/Support/ErrorHandling.h>

#include "passes/address_space_info.h"
#include "target/writer/glintor_writer.h"
#include "target/writer/predefined_registers.h"

namespace
{

// Builds short runs of records from register descriptors: an emitter takes scratch registers,
// appends a record, then sets dest and, for a word pair, dest2. A C++ if chooses what is
// generated, while the IfNZBit, ELSE and ENDIF records choose what runs later. 64-bit values
// travel as a low and a high word component. The unpackers recurse over a type with two cursors,
// bytes in the packed register and words in the element register. The use and pointer analyses
// read LLVM IR and emit nothing; the pointer one keeps its verdicts in dwordAlignedMemo.
// Unsupported input clears the emit flag and still yields a usable return value.
constexpr uint32_t ALL_ONES = 0xFFFFFFFFu;
constexpr uint32_t SIGN_BIT = 0x80000000u;
constexpr uint32_t INT32_MAX_BITS = 0x7FFFFFFFu;

/* IEEE single precision. */
constexpr uint32_t FLOAT_MANTISSA_MASK = 0x7FFFFFu;
// The leading one of a normal number, which the encoding leaves out. It has to be put back before
// the mantissa can be shifted as an integer.
constexpr uint32_t FLOAT_HIDDEN_BIT = 0x800000u;
constexpr uint32_t FLOAT_EXPONENT_MASK = 0x7F800000u;
constexpr uint32_t FLOAT_MANTISSA_BITS = 23;
constexpr uint32_t FLOAT_EXPONENT_BIAS = 127;
/* Exponent bias plus mantissa bits: the shift that makes the mantissa an integer. */
constexpr uint32_t FLOAT_INTEGER_BIAS = FLOAT_EXPONENT_BIAS + FLOAT_MANTISSA_BITS;
constexpr uint32_t FLOAT_ONE = 0x3F800000u;
constexpr uint32_t FLOAT_QUARTER = 0x3E800000u;
constexpr uint32_t FLOAT_2_POW_126 = 0x7E800000u;
constexpr uint32_t FLOAT_2_POW_MINUS_125 = 0x01000000u;

/* IEEE half precision. */
constexpr uint32_t HALF_MANTISSA_BITS = 10;
constexpr uint32_t HALF_EXPONENT_BIAS = 15;
constexpr uint32_t HALF_SIGN_BIT = 0x8000u;
constexpr uint32_t HALF_INFINITY = 0x7C00u;
// One below the infinity pattern, so adding one to it in a round-up gives infinity without special
// handling.
constexpr uint32_t HALF_LARGEST_FINITE = 0x7BFFu;

/* A 64-bit integer converted from a float: the mantissa shifted by at
 * least this many bits no longer fits. */
constexpr uint32_t UNSIGNED_OVERFLOW_SHIFT = 41;
// One less than the unsigned limit. The mantissa's leading one is bit 23, so a shift of 40 puts it
// at bit 63, which is the sign bit of a signed result; the unsigned result still has room for it
// there and overflows from 41.
constexpr uint32_t SIGNED_OVERFLOW_SHIFT = 40;

/* The pack format of two halves in one word. */
constexpr uint32_t HALF_PACK_FORMAT = UF_PCK_FORMAT_F16F16;

} // namespace

// Computes base + offset * scale, where a null scale means one. The record comes back without a
// destination: the caller sets dest, and also dest2 when the base is a word pair, since the result
// is then a pair too.
UniflexInstructionRecord *GlintorWriter::EmitAddMulAdd(const UniflexRegisterDesc *base,
                                                       const UniflexRegisterDesc *offset,
                                                       const UniflexRegisterDesc *scale)
{
	// A scale of one is dropped so that the plain additions below are used instead of a
	// multiply-add.
	if (scale != nullptr && scale->regType == UFREG_TYPE_IMMEDIATE && scale->regNumber == 1)
	{
		scale = nullptr;
	}
	// More than one component marks a 64-bit base held as low and high words. Offset and scale
	// stay single words; the wide opcodes extend the product or offset into the pair.
	if (base->componentCount > 1)
	{
		const UniflexRegisterDesc *low = GetScalarComponent(base, 0);
		const UniflexRegisterDesc *high = GetScalarComponent(base, 1);
		if (scale != nullptr)
		{
			return AppendInstruction(UFOP_MAD64, {offset, scale, low, high});
		}
		return AppendInstruction(UFOP_ADD6432, {low, high, offset});
	}
	if (scale != nullptr)
	{
		return AddMad(offset, scale, base);
	}
	return AddAdd(base, offset);
}

// Writes magnitude << shift to the dest pair and negates it when sign is nonzero. The pair is
// written before sign is tested, so sign must not share a register with dest. With magnitude
// 0x800000, shift 8 and sign 1 the pair first holds 2^31 and then -2^31. The returned ENDIF closes
// the sequence and has no result of its own.
UniflexInstructionRecord *GlintorWriter::EmitShiftLeftAndNegate64(const UniflexRegisterDesc *magnitude,
                                                                  const UniflexRegisterDesc *shift,
                                                                  const UniflexRegisterDesc *sign,
                                                                  const UniflexRegisterDesc *dest)
{
	const UniflexRegisterDesc *zero = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	AddMov(GetImmediateRegister(0, UF_REGFORMAT_U32))->dest = zero;
	const UniflexRegisterDesc *low = GetRegisterComponent(dest, 0);
	const UniflexRegisterDesc *high = GetRegisterComponent(dest, 1);
	// The 32-bit magnitude and the shift count are each given as a pair with a zero high word.
	UniflexInstructionRecord *shifted = AppendInstruction(UFOP_SHL64, {magnitude, zero, shift, zero});
	shifted->dest = low;
	shifted->dest2 = high;
	AddIfNZBit(sign);
	// Negation is zero minus the pair, which lets the borrow run from the low word into the high
	// one.
	UniflexInstructionRecord *negated = AppendInstruction(UFOP_SUB64, {zero, zero, low, high});
	negated->dest = low;
	negated->dest2 = high;
	currentList->AddWithoutOperands(UFOP_ELSE);
	// The other arm moves the pair onto itself, so both arms write dest and the value stays as
	// shifted.
	AddMov(low)->dest = low;
	AddMov(high)->dest = high;
	return currentList->AddWithoutOperands(UFOP_ENDIF);
}

// Converts a single-precision value to a word pair in two ways, chosen when the program runs. A
// value that fits 32 bits is converted to one word and widened; otherwise the integer is rebuilt
// from the float's exponent and mantissa bits. The bit masks are those of single precision, so a
// half must be widened before it comes here. The result is written straight to dest and nothing is
// returned.
void GlintorWriter::EmitFloatToInt64(const UniflexRegisterDesc *source, const UniflexRegisterDesc *dest, bool isSigned,
                                     bool saturate, uint32_t roundingMode)
{
	auto imm = [this](uint32_t bits) { return GetImmediateRegister(bits, UF_REGFORMAT_U32); };
	if (roundingMode == ROUND_TOWARD_POSITIVE || roundingMode == ROUND_TOWARD_NEGATIVE)
	{
		/* Rounded into a copy: the source is a value register that other
		 * instructions still read. */
		const UniflexRegisterDesc *rounded = NewTempRegister(source->format, 1, nullptr);
		AppendInstruction(roundingMode == ROUND_TOWARD_POSITIVE ? UFOP_CEIL : UFOP_FLR, {source})->dest = rounded;
		// From here on the rounded copy is the source, so both the 32-bit conversion and the bit
		// fields below see an integral value and truncation changes nothing more.
		source = rounded;
		roundingMode = ROUND_TOWARD_ZERO;
	}
	const UniflexRegisterDesc *narrow = NewTempRegister(isSigned ? UF_REGFORMAT_I32 : UF_REGFORMAT_U32, 1, nullptr);
	/* The saturating 32-bit conversion decides whether the value fits. */
	EmitMove(source, roundingMode == ROUND_TO_NEAREST_EVEN ? 1 : 0, 3)->dest = narrow;

	const UniflexRegisterDesc *minimum = NewTempRegister(narrow->format, 1, nullptr);
	const UniflexRegisterDesc *maximum = NewTempRegister(narrow->format, 1, nullptr);
	AddMov(GetImmediateRegister(isSigned ? SIGN_BIT : 0, narrow->format))->dest = minimum;
	AddMov(GetImmediateRegister(isSigned ? INT32_MAX_BITS : ALL_ONES, narrow->format))->dest = maximum;

	// The same register viewed as raw bits; no conversion takes place.
	const UniflexRegisterDesc *bits = GetRegisterWithFormat(source, UF_REGFORMAT_U32);
	const UniflexRegisterDesc *mantissa = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	AddAnd(bits, imm(FLOAT_MANTISSA_MASK))->dest = mantissa;
	AddOr(mantissa, imm(FLOAT_HIDDEN_BIT))->dest = mantissa;
	const UniflexRegisterDesc *shift = NewTempRegister(UF_REGFORMAT_I32, 1, nullptr);
	AddAnd(bits, imm(FLOAT_EXPONENT_MASK))->dest = shift;
	AddShr(shift, imm(FLOAT_MANTISSA_BITS))->dest = shift;
	// The shift that turns the 24-bit mantissa into the integer. For 2^32 the exponent field is
	// 159, so the shift is 9 and 0x800000 << 9 gives 2^32. The format is signed because small
	// values give a negative shift; those take the 32-bit arm and do not use it.
	AddSub(shift, GetImmediateRegister(FLOAT_INTEGER_BIAS, UF_REGFORMAT_I32))->dest = shift;
	const UniflexRegisterDesc *sign = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	AddShr(bits, imm(31))->dest = sign;

	const UniflexRegisterDesc *low = GetRegisterComponent(dest, 0);
	const UniflexRegisterDesc *high = GetRegisterComponent(dest, 1);
	auto setPair = [&](uint32_t lowBits, uint32_t highBits)
	{
		AddMov(imm(lowBits))->dest = low;
		AddMov(imm(highBits))->dest = high;
	};
	auto shiftMantissa = [&]()
	{
		UniflexInstructionRecord *record = AppendInstruction(UFOP_SHL64, {mantissa, imm(0), shift, imm(0)});
		record->dest = low;
		record->dest2 = high;
	};
	auto ifShiftAtLeast = [&](uint32_t limit)
	{
		const UniflexRegisterDesc *test = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		AppendInstruction(UFOP_SETBGE, {shift, GetImmediateRegister(limit, UF_REGFORMAT_I32)})->dest = test;
		AddIfNZBit(test);
	};

	const UniflexRegisterDesc *outside = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	// A saturated result equal to a bound means the value may lie outside 32 bits. A value exactly
	// on the bound goes the same way without harm: -2^31 has shift 8, and 0x800000 << 8 negated is
	// -2^31 again. Whatever exceeds the range has a shift of at least 8, so no fraction bits
	// remain to be rounded on the wide path.
	AppendInstruction(UFOP_SETBEQ, {narrow, maximum})->dest = outside;
	if (isSigned)
	{
		const UniflexRegisterDesc *atMinimum = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		AppendInstruction(UFOP_SETBEQ, {narrow, minimum})->dest = atMinimum;
		AddOr(outside, atMinimum)->dest = outside;
	}
	AddIfNZBit(outside);
	if (!isSigned)
	{
		if (saturate)
		{
			AddIfNZBit(sign);
			setPair(0, 0);
			currentList->AddWithoutOperands(UFOP_ELSE);
			// A shift of 41 would move the leading one to bit 64, so from there on the result is
			// the largest unsigned value. This ELSE arm is still inside the sign test, which is
			// why two ENDIFs follow.
			ifShiftAtLeast(UNSIGNED_OVERFLOW_SHIFT);
			setPair(ALL_ONES, ALL_ONES);
			currentList->AddWithoutOperands(UFOP_ELSE);
			shiftMantissa();
			currentList->AddWithoutOperands(UFOP_ENDIF);
			currentList->AddWithoutOperands(UFOP_ENDIF);
		}
		else
		{
			shiftMantissa();
		}
		currentList->AddWithoutOperands(UFOP_ELSE);
		// The value fits one word, so zero is the right high word for an unsigned result.
		AddMov(narrow)->dest = low;
		AddMov(imm(0))->dest = high;
	}
	else
	{
		if (saturate)
		{
			// Magnitudes of 2^63 and above take the bound on their own side. -2^63 itself also
			// lands here, and the negative bound is exactly its value.
			ifShiftAtLeast(SIGNED_OVERFLOW_SHIFT);
			AddIfNZBit(sign);
			setPair(0, SIGN_BIT);
			currentList->AddWithoutOperands(UFOP_ELSE);
			setPair(ALL_ONES, INT32_MAX_BITS);
			currentList->AddWithoutOperands(UFOP_ENDIF);
			currentList->AddWithoutOperands(UFOP_ELSE);
			EmitShiftLeftAndNegate64(mantissa, shift, sign, dest);
			currentList->AddWithoutOperands(UFOP_ENDIF);
		}
		else
		{
			EmitShiftLeftAndNegate64(mantissa, shift, sign, dest);
		}
		currentList->AddWithoutOperands(UFOP_ELSE);
		// Adding the word to a zero pair widens it with its sign. Writing zero to the high word,
		// as the unsigned case does, would turn -5 into 4294967291.
		UniflexInstructionRecord *extended =
			AppendInstruction(UFOP_ADD6432, {GetImmediateRegister(0, UF_REGFORMAT_I32),
		                                     GetImmediateRegister(0, UF_REGFORMAT_I32), narrow});
		extended->dest = low;
		extended->dest2 = high;
	}
	currentList->AddWithoutOperands(UFOP_ENDIF);
}

// Converts a word pair to an integer narrower than 64 bits or to float bits built by integer
// arithmetic. With halfAsFloat set, a half destination gets the single-precision encoding. The
// last record is a move of the result without a destination, which the caller must set; it follows
// every emitted ENDIF, so it runs whichever arm was taken.
UniflexInstructionRecord *GlintorWriter::EmitInt64Convert(const UniflexRegisterDesc *source, llvm::Type *destType,
                                                          bool sourceSigned, bool destSigned, bool saturate,
                                                          uint32_t roundingMode, bool halfAsFloat)
{
	auto imm = [this](uint32_t bits) { return GetImmediateRegister(bits, UF_REGFORMAT_U32); };
	// The format given to the comparisons follows the source's signedness, not the destination's,
	// because it is the source value that is clamped.
	uint32_t compareFormat = sourceSigned ? UF_REGFORMAT_I32 : UF_REGFORMAT_U32;
	const UniflexRegisterDesc *low = GetRegisterWithFormat(GetRegisterComponent(source, 0), compareFormat);
	const UniflexRegisterDesc *high = GetRegisterWithFormat(GetRegisterComponent(source, 1), compareFormat);
	llvm::Type *scalar = destType->getScalarType();

	if (scalar->isIntegerTy())
	{
		uint32_t bits = scalar->getIntegerBitWidth();
		if (bits >= 64 || bits == 0)
		{
			/* Nothing narrower to convert to: callers move word pairs themselves. */
			ClearEmitFlag();
			return AddMov(low);
		}
		// The 32-bit case is separate because shifting a 32-bit one by 32 is undefined in C++. For
		// 8 bits the mask is 0xFF.
		uint32_t mask = bits >= 32 ? ALL_ONES : (1u << bits) - 1;
		const UniflexRegisterDesc *result =
			NewTempRegister(destSigned ? UF_REGFORMAT_I32 : UF_REGFORMAT_U32, 1, nullptr);
		if (!saturate)
		{
			// Without saturation the high word and the bits above the destination's width are
			// dropped, so 0x1234 to 8 bits gives 0x34.
			AddAnd(GetRegisterWithFormat(low, UF_REGFORMAT_U32), imm(mask))->dest = result;
			return AddMov(result);
		}
		/* Clamped in a copy, so the caller's pair keeps its value. */
		const UniflexRegisterDesc *clamped = NewTempRegister(compareFormat, 2, nullptr);
		const UniflexRegisterDesc *clampedLow = GetRegisterComponent(clamped, 0);
		const UniflexRegisterDesc *clampedHigh = GetRegisterComponent(clamped, 1);
		AddMov(low)->dest = clampedLow;
		AddMov(high)->dest = clampedHigh;
		// Replaces the clamped pair by the bound when the opcode's comparison of pair against
		// bound holds. It works on the copy in place, so a second call sees the outcome of the
		// first.
		auto clampAgainst = [&](uint32_t opcode, uint32_t boundLow, uint32_t boundHigh)
		{
			const UniflexRegisterDesc *bound = NewTempRegister(compareFormat, 2, nullptr);
			AddMov(GetImmediateRegister(boundLow, compareFormat))->dest = GetRegisterComponent(bound, 0);
			AddMov(GetImmediateRegister(boundHigh, compareFormat))->dest = GetRegisterComponent(bound, 1);
			const UniflexRegisterDesc *test = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
			AppendInstruction(opcode,
			                  {clampedLow, clampedHigh, GetRegisterComponent(bound, 0), GetRegisterComponent(bound, 1)})
				->dest = test;
			AddIfNZBit(test);
			AddMov(GetRegisterComponent(bound, 0))->dest = clampedLow;
			AddMov(GetRegisterComponent(bound, 1))->dest = clampedHigh;
			currentList->AddWithoutOperands(UFOP_ENDIF);
		};
		uint32_t upper = destSigned ? mask >> 1 : mask;
		/* The upper bound is hit by any value at or above it; a signed
		 * source below zero never is, in either signedness. */
		clampAgainst(UFOP_SETBGE64, upper, 0);
		if (sourceSigned)
		{
			// For a signed 8-bit destination mask >> 1 is 127, so the lower bound is -127 - 1 =
			// -128: low word 0xFFFFFF80, high word all ones. A source of -200 passes the upper
			// test unchanged and becomes -128 here. An unsigned destination has the bound zero.
			// The 64-bit arithmetic keeps the 32-bit case from overflowing.
			uint32_t lowerLow = destSigned ? (uint32_t)(-(int64_t)(mask >> 1) - 1) : 0;
			uint32_t lowerHigh = destSigned ? ALL_ONES : 0;
			clampAgainst(UFOP_SETBLT64, lowerLow, lowerHigh);
		}
		AddMov(GetRegisterWithFormat(clampedLow, result->format))->dest = result;
		return AddMov(result);
	}

	bool half = scalar->isHalfTy() && !halfAsFloat;
	uint32_t mantissaBits = half ? HALF_MANTISSA_BITS : FLOAT_MANTISSA_BITS;
	/* Bits dropped from the normalised 64-bit magnitude: its top word holds
	 * the leading bit at 31 and the kept mantissa below it. */
	uint32_t droppedInHigh = 31 - mantissaBits;
	const UniflexRegisterDesc *result = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	// Zero has no leading one to normalise on, so its result is set beforehand and the whole float
	// computation is skipped by the test below.
	AddMov(imm(0))->dest = result;
	const UniflexRegisterDesc *nonZero = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	AddOr(low, high)->dest = nonZero;
	AddIfNZBit(nonZero);

	const UniflexRegisterDesc *sign = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	const UniflexRegisterDesc *magnitude = NewTempRegister(UF_REGFORMAT_U32, 2, nullptr);
	const UniflexRegisterDesc *magLow = GetRegisterComponent(magnitude, 0);
	const UniflexRegisterDesc *magHigh = GetRegisterComponent(magnitude, 1);
	if (sourceSigned)
	{
		if (half)
		{
			AddShr(high, imm(16))->dest = sign;
			// The source's sign bit moves from bit 31 to bit 15; the mask removes whatever else
			// the shift brought down.
			AddAnd(sign, imm(HALF_SIGN_BIT))->dest = sign;
		}
		else
		{
			AddAnd(high, imm(SIGN_BIT))->dest = sign;
		}
		UniflexInstructionRecord *absolute = AppendInstruction(UFOP_ABS64, {low, high});
		absolute->dest = magLow;
		absolute->dest2 = magHigh;
	}
	else
	{
		AddMov(imm(0))->dest = sign;
		AddMov(low)->dest = magLow;
		AddMov(high)->dest = magHigh;
	}
	const UniflexRegisterDesc *top = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	// Gives the position of the highest set bit, with 63 for the top of the pair. Shifting left by
	// 63 minus it brings that bit to bit 31 of the high word.
	AppendInstruction(UFOP_FTB64, {magLow, magHigh})->dest = top;
	const UniflexRegisterDesc *normalise = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	AddSub(imm(63), top)->dest = normalise;
	UniflexInstructionRecord *shifted = AppendInstruction(UFOP_SHL64, {magLow, magHigh, normalise, imm(0)});
	shifted->dest = magLow;
	shifted->dest2 = magHigh;

	/* Magnitude = (bias - 1 + t) << mantissa bits, plus the kept bits with
	 * their leading one, which carries the exponent up to bias + t. A
	 * round-up carries on into the exponent the same way. */
	const UniflexRegisterDesc *kept = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	AddShr(magHigh, imm(droppedInHigh))->dest = kept;
	const UniflexRegisterDesc *value = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	// The exponent starts one too low because the kept bits still include their leading one. For 5
	// in single precision, top is 2, so 128 << 23 is 0x40000000; kept is 0xA00000, and the sum
	// 0x40A00000 is 5.0.
	AddAdd(top, imm((half ? HALF_EXPONENT_BIAS : FLOAT_EXPONENT_BIAS) - 1))->dest = value;
	AddShl(value, imm(mantissaBits))->dest = value;
	AddAdd(value, kept)->dest = value;

	if (roundingMode != ROUND_TOWARD_ZERO)
	{
		/* The first dropped bit, and whether any below it is set. */
		const UniflexRegisterDesc *roundBit = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		AddShr(magHigh, imm(droppedInHigh - 1))->dest = roundBit;
		AddAnd(roundBit, imm(1))->dest = roundBit;
		const UniflexRegisterDesc *sticky = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		// Gathers the dropped bits below the round bit, from the top word here and from the whole
		// low word next. Leaving out the low word would make values just above a halfway point
		// look like exact ties.
		AddAnd(magHigh, imm((1u << (droppedInHigh - 1)) - 1))->dest = sticky;
		AddOr(sticky, magLow)->dest = sticky;
		const UniflexRegisterDesc *stickySet = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		AppendInstruction(UFOP_SETBNE, {sticky, imm(0)})->dest = stickySet;
		// The test result is turned into exactly 1 or 0, because it is combined with single bits
		// and finally added to the value.
		AddMovCBit(stickySet, imm(1), imm(0))->dest = stickySet;
		const UniflexRegisterDesc *increment = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		if (roundingMode == ROUND_TO_NEAREST_EVEN)
		{
			/* Up when the first dropped bit is set and either a later one
			 * is or the kept value is odd. */
			AddAnd(kept, imm(1))->dest = increment;
			AddOr(increment, stickySet)->dest = increment;
			AddAnd(increment, roundBit)->dest = increment;
		}
		else
		{
			/* Away from zero on the side the mode rounds to. */
			AddOr(roundBit, stickySet)->dest = increment;
			const UniflexRegisterDesc *negative = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
			AppendInstruction(UFOP_SETBNE, {sign, imm(0)})->dest = negative;
			if (roundingMode == ROUND_TOWARD_NEGATIVE)
			{
				AddMovCBit(negative, increment, imm(0))->dest = increment;
			}
			else
			{
				AddMovCBit(negative, imm(0), increment)->dest = increment;
			}
		}
		// Incrementing the joined exponent and mantissa is enough: a mantissa of all ones becomes
		// zero and the exponent grows by one.
		AddAdd(value, increment)->dest = value;
	}

	if (half)
	{
		/* Past the largest finite half the mode chooses between that and
		 * infinity: infinity when it rounds away from zero. */
		const UniflexRegisterDesc *overflow = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		// Tested after rounding, since rounding can cause the overflow: 65520 gives 0x7BFF, is a
		// tie with an odd kept value, and becomes 0x7C00. It must also come before the sign is
		// added, because large sources run past bit 15; a leading bit at 63 gives 77 << 10, or
		// 0x13400.
		AppendInstruction(UFOP_SETBGE, {value, imm(HALF_INFINITY)})->dest = overflow;
		AddIfNZBit(overflow);
		switch (roundingMode)
		{
		case ROUND_TO_NEAREST_EVEN:
			AddMov(imm(HALF_INFINITY))->dest = value;
			break;
		case ROUND_TOWARD_NEGATIVE:
		case ROUND_TOWARD_POSITIVE:
		{
			const UniflexRegisterDesc *negative = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
			AppendInstruction(UFOP_SETBNE, {sign, imm(0)})->dest = negative;
			// Rounding down sends negative overflow to infinity and positive overflow to the
			// largest finite value; rounding up does the reverse. The value is still a magnitude
			// at this point.
			bool infinityWhenNegative = roundingMode == ROUND_TOWARD_NEGATIVE;
			AddMovCBit(negative, imm(infinityWhenNegative ? HALF_INFINITY : HALF_LARGEST_FINITE),
			           imm(infinityWhenNegative ? HALF_LARGEST_FINITE : HALF_INFINITY))
				->dest = value;
			break;
		}
		default:
			AddMov(imm(HALF_LARGEST_FINITE))->dest = value;
			break;
		}
		currentList->AddWithoutOperands(UFOP_ENDIF);
	}
	AddOr(sign, value)->dest = result;
	currentList->AddWithoutOperands(UFOP_ENDIF);
	// The bits are relabelled as a float and not converted. A half result lies in the low 16 bits
	// of the word.
	return AddMov(GetRegisterWithFormat(result, UF_REGFORMAT_F32));
}

// Copies from the packed register to the element register. For sizes of four and up, count is a
// number of words, not of elements. For smaller sizes count is not used and one element is widened
// to a word with zeros above it; it must lie within a single word. The last record is returned, or
// null when a word copy has a count of zero.
UniflexInstructionRecord *GlintorWriter::ExtractPackedElement(const UniflexRegisterDesc *packed,
                                                              const UniflexRegisterDesc *elements, uint32_t byteOffset,
                                                              uint32_t index, uint32_t size, uint32_t count)
{
	UniflexInstructionRecord *last = nullptr;
	if (size >= 4)
	{
		for (uint32_t i = 0; i < count; ++i)
		{
			last = AddMov(GetScalarComponent(packed, (byteOffset + 4 * i) / 4));
			last->dest = GetScalarComponent(elements, index + i);
		}
		return last;
	}
	// Bytes are numbered from the low end of the word. A 2-byte element at offset 6 comes from
	// word 1, shifted right by 16.
	uint32_t shift = 8 * (byteOffset % 4);
	const UniflexRegisterDesc *element = GetScalarComponent(elements, index);
	last = AddShr(GetScalarComponent(packed, byteOffset / 4), GetImmediateRegister(shift, UF_REGFORMAT_U32));
	last->dest = element;
	// An element that reaches the top of its word needs no mask, as the shift has already brought
	// zeros in above it. In the middle of a word its neighbours must be cleared.
	if (shift + 8 * size != 32)
	{
		last = AddAnd(element, GetImmediateRegister(size == 1 ? 0xFFu : 0xFFFFu, UF_REGFORMAT_U32));
		last->dest = element;
	}
	return last;
}

// Spreads an array or vector found at byteOffset over element words starting at index, and returns
// the bytes it went through so that the caller can move its own byte cursor. The caller moves
// index itself, by the type's size in words.
uint32_t GlintorWriter::UnpackArray(const UniflexRegisterDesc *packed, const UniflexRegisterDesc *elements,
                                    llvm::Type *type, uint32_t byteOffset, uint32_t index)
{
	llvm::Type *elementType = nullptr;
	uint64_t count = 0;
	if (auto *array = llvm::dyn_cast<llvm::ArrayType>(type))
	{
		elementType = array->getElementType();
		count = array->getNumElements();
	}
	else if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
	{
		elementType = vector->getElementType();
		count = vector->getNumElements();
	}
	else
	{
		ClearEmitFlag();
		return 0;
	}
	uint32_t start = byteOffset;
	if (!elementType->isIntegerTy() && !elementType->isFloatingPointTy())
	{
		for (uint64_t i = 0; i < count; ++i)
		{
			// The two cursors advance separately: the byte cursor by what the nested call
			// consumed, the index by the element's size in words.
			uint32_t consumed = elementType->isStructTy()
			                        ? UnpackStruct(packed, elements, elementType, byteOffset, index)
			                        : UnpackArray(packed, elements, elementType, byteOffset, index);
			byteOffset += consumed;
			index += spaceInfo.GetTypeSizeInDwords(elementType);
		}
		return byteOffset - start;
	}
	uint32_t elementBytes = elementType->getPrimitiveSizeInBits() / 8;
	uint32_t words = (uint32_t)((spaceInfo.GetTypeAllocSize(type) + 3) / 4);
	if (elementBytes >= 4)
	{
		// Elements of whole words have the same layout on both sides, so they are copied as one
		// run of words. The count comes from the allocation size and includes padding at the end.
		ExtractPackedElement(packed, elements, byteOffset, index, 4, words);
		return 4 * words;
	}
	// An element narrower than a byte, such as i1, has no byte offset of its own and cannot be
	// unpacked here.
	if (elementBytes == 0)
	{
		ClearEmitFlag();
		return 0;
	}
	for (uint64_t i = 0; i < count; ++i)
	{
		ExtractPackedElement(packed, elements, byteOffset, index, elementBytes, 1);
		byteOffset += elementBytes;
		++index;
	}
	return byteOffset - start;
}

// Walks the members with the data layout's alignment. For { i8, i32 } the first member is byte 0
// and goes to element word 0; the offset then rises from 1 to 4, so the second is packed word 1
// and goes to element word 1.
uint32_t GlintorWriter::UnpackStruct(const UniflexRegisterDesc *packed, const UniflexRegisterDesc *elements,
                                     llvm::Type *type, uint32_t byteOffset, uint32_t index)
{
	auto *structType = llvm::cast<llvm::StructType>(type);
	const llvm::DataLayout &layout = module.getDataLayout();
	uint32_t start = byteOffset;
	for (llvm::Type *member : structType->elements())
	{
		if (!structType->isPacked())
		{
			// The offset counts from the start of the outermost aggregate. A packed struct skips
			// this step because its members follow each other without gaps.
			byteOffset = (uint32_t)llvm::alignTo(byteOffset, layout.getABITypeAlign(member));
		}
		if (member->isStructTy())
		{
			byteOffset += UnpackStruct(packed, elements, member, byteOffset, index);
		}
		else if (member->isArrayTy() || member->isVectorTy())
		{
			byteOffset += UnpackArray(packed, elements, member, byteOffset, index);
		}
		else
		{
			uint32_t size = (uint32_t)(member->getPrimitiveSizeInBits() / 8);
			if (size == 0)
			{
				/* Pointers and other sizeless scalars: their allocation. */
				size = (uint32_t)spaceInfo.GetTypeAllocSize(member);
			}
			// The count is in words: a double has size 8 and copies two. Sizes below four divide
			// to zero and are raised to one.
			ExtractPackedElement(packed, elements, byteOffset, index, size, std::max(size / 4, 1u));
			byteOffset += size;
		}
		index += spaceInfo.GetTypeSizeInDwords(member);
	}
	return byteOffset - start;
}

// Entry point of the unpackers: both cursors start at zero. The return value is the number of
// packed bytes consumed, or the allocation size for a plain scalar.
uint32_t GlintorWriter::UnpackAggregate(const UniflexRegisterDesc *packed, const UniflexRegisterDesc *elements,
                                        llvm::Type *type)
{
	if (type->isArrayTy() || type->isVectorTy())
	{
		return UnpackArray(packed, elements, type, 0, 0);
	}
	if (type->isStructTy())
	{
		return UnpackStruct(packed, GetRegisterWithFormat(elements, packed->format), type, 0, 0);
	}
	uint32_t size = (uint32_t)spaceInfo.GetTypeAllocSize(type);
	ExtractPackedElement(packed, elements, 0, 0, size, 1);
	return size;
}

// Divides each component as (x * s) * (1 / (y * s)), where s cancels out. With x and y both 2^127,
// 1 / y would be 2^-127, which is denormal and lost; scaled by a quarter the product is 2^125 *
// 2^-125 = 1. Both operands of a component are read before its quotient is written, so dividing in
// place works.
void GlintorWriter::EmitScaledFloatDivide(const UniflexRegisterDesc *quotient, const UniflexRegisterDesc *dividend,
                                          const UniflexRegisterDesc *divisor)
{
	auto f32 = [this](uint32_t bits) { return GetImmediateRegister(bits, UF_REGFORMAT_F32); };
	quotient = GetRegisterWithFormat(quotient, UF_REGFORMAT_F32);
	for (uint32_t i = 0; i < quotient->componentCount; ++i)
	{
		const UniflexRegisterDesc *x = GetScalarComponent(dividend, i);
		const UniflexRegisterDesc *y = GetScalarComponent(divisor, i);
		const UniflexRegisterDesc *absX = NewTempRegister(UF_REGFORMAT_F32, 1, nullptr);
		const UniflexRegisterDesc *absY = NewTempRegister(UF_REGFORMAT_F32, 1, nullptr);
		AddAbs(x)->dest = absX;
		AddAbs(y)->dest = absY;
		/* A divisor above 2^126 has a reciprocal that flushes to zero:
		 * scale both by a quarter, unless that would flush the dividend. */
		const UniflexRegisterDesc *big = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		const UniflexRegisterDesc *notTiny = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		AppendInstruction(UFOP_SETBLT, {f32(FLOAT_2_POW_126), absY})->dest = big;
		AppendInstruction(UFOP_SETBLT, {f32(FLOAT_2_POW_MINUS_125), absX})->dest = notTiny;
		// When the divisor is big and the dividend tiny the scale stays one. The true quotient is
		// then below 2^-250, far under the smallest single, so zero is the right result.
		AddAnd(big, notTiny)->dest = big;
		const UniflexRegisterDesc *scale = NewTempRegister(UF_REGFORMAT_F32, 1, nullptr);
		AddMovCBit(big, f32(FLOAT_QUARTER), f32(FLOAT_ONE))->dest = scale;
		const UniflexRegisterDesc *scaledX = NewTempRegister(UF_REGFORMAT_F32, 1, nullptr);
		const UniflexRegisterDesc *scaledY = NewTempRegister(UF_REGFORMAT_F32, 1, nullptr);
		AddMul(x, scale)->dest = scaledX;
		AddMul(y, scale)->dest = scaledY;
		AddRecip(scaledY)->dest = scaledY;
		AddMul(scaledX, scaledY)->dest = GetScalarComponent(quotient, i);
	}
}

// Handles minimum and maximum, and takes every other operation value as a 64-bit addition. For the
// first two, the low word of dest is written before the high words are read, so destLow must not
// be the register of aHigh or bHigh.
UniflexInstructionRecord *GlintorWriter::EmitInt64MinMaxOrAdd(uint32_t operation, const UniflexRegisterDesc *destLow,
                                                              const UniflexRegisterDesc *destHigh,
                                                              const UniflexRegisterDesc *aLow,
                                                              const UniflexRegisterDesc *aHigh,
                                                              const UniflexRegisterDesc *bLow,
                                                              const UniflexRegisterDesc *bHigh)
{
	if (operation != UFOP_MIN && operation != UFOP_MAX)
	{
		UniflexInstructionRecord *sum = AppendInstruction(UFOP_ADD64, {aLow, aHigh, bLow, bHigh});
		sum->dest = destLow;
		sum->dest2 = destHigh;
		return sum;
	}
	const UniflexRegisterDesc *less = NewTempRegister(aLow->format, 1, nullptr);
	// One comparison of the whole pairs drives both selections. Choosing each word by its own
	// comparison could mix the low word of one operand with the high word of the other.
	AppendInstruction(UFOP_SETBLT64, {aLow, aHigh, bLow, bHigh})->dest = less;
	bool minimum = operation == UFOP_MIN;
	// When a is less, the minimum takes a and the maximum takes b. Equal operands fall to the
	// other choice, which has the same value.
	AddMovCBit(less, minimum ? aLow : bLow, minimum ? bLow : aLow)->dest = destLow;
	UniflexInstructionRecord *last = AddMovCBit(less, minimum ? aHigh : bHigh, minimum ? bHigh : aHigh);
	last->dest = destHigh;
	return last;
}

// The helper takes raw bits, so the format code reaches the instruction as that bit pattern and
// not as a converted float. The record has no destination yet.
UniflexInstructionRecord *GlintorWriter::AddUnpackHalf2(const UniflexRegisterDesc *packed)
{
	auto f32 = [this](uint32_t bits) { return GetImmediateRegister(bits, UF_REGFORMAT_F32); };
	return AppendInstruction(UFOP_UNPACKF32, {packed, f32(HALF_PACK_FORMAT), f32(0), f32(0)});
}

// Packs each component into a word of its own, not two to a word. The source needs at least as
// many components as dest, whose component count controls the loop.
void GlintorWriter::EmitPackHalfPerComponent(const UniflexRegisterDesc *source, const UniflexRegisterDesc *dest,
                                             uint32_t roundingFlag)
{
	auto f32 = [this](uint32_t bits) { return GetImmediateRegister(bits, UF_REGFORMAT_F32); };
	for (uint32_t i = 0; i < dest->componentCount; ++i)
	{
		const UniflexRegisterDesc *single = NewTempRegister(source->format, 1, nullptr);
		AddMov(GetScalarComponent(source, i))->dest = single;
		const UniflexRegisterDesc *packed = NewTempRegister(dest->format, 1, nullptr);
		// Gives the temporary a definition without contents before the pack, which supplies a
		// single value for a format of two halves.
		currentList->AddWithoutOperands(UFOP_UNINIT)->dest = packed;
		AppendInstruction(UFOP_PACKF32, {single, f32(HALF_PACK_FORMAT), f32(0), f32(roundingFlag)})->dest = packed;
		AddMov(packed)->dest = GetScalarComponent(dest, i);
	}
}

const UniflexRegisterDesc *GlintorWriter::GetValueRegisterForSignedness(llvm::Value *value, bool isSigned)
{
	return GetValueRegister(value, UF_REGFORMAT_UNTYPED, isSigned ? SIGNEDNESS_SIGNED : SIGNEDNESS_UNSIGNED);
}

// Answers whether all uses of a boolean accept it as a mask. Branches, sign extensions and select
// conditions do; phis and arithmetic pass the question on to their own users. A compare used by a
// branch and a sext qualifies, but adding a zext rules it out, since that needs 1 and not all
// ones. A value without users qualifies.
bool GlintorWriter::CanUseMaskForBoolean(llvm::Value *value, bool skipVectors,
                                         llvm::SmallPtrSetImpl<llvm::Value *> &visited)
{
	for (llvm::User *user : value->users())
	{
		if (skipVectors && user->getType()->isVectorTy() && user->getType()->getScalarSizeInBits() != 64)
		{
			continue;
		}
		auto *instruction = llvm::dyn_cast<llvm::Instruction>(user);
		if (instruction == nullptr)
		{
			return false;
		}
		if (auto *select = llvm::dyn_cast<llvm::SelectInst>(instruction))
		{
			if (select->getCondition() == value && select->getTrueValue() != value && select->getFalseValue() != value)
			{
				continue;
			}
			/* A chosen value keeps its form in the select's users: walk them
			 * for the visited set, but the answer is no. */
			CanUseMaskForBoolean(select, skipVectors, visited);
			return false;
		}
		if (llvm::isa<llvm::PHINode>(instruction))
		{
			// A phi already in the set is not walked again, which ends the recursion on loops. Its
			// answer comes from the call that inserted it, so a set filled by an earlier query
			// hides those phis from a new one.
			if (!visited.insert(instruction).second)
			{
				continue;
			}
			if (!CanUseMaskForBoolean(instruction, skipVectors, visited))
			{
				return false;
			}
			continue;
		}
		if (llvm::isa<llvm::BinaryOperator>(instruction) && instruction->getOpcode() >= llvm::Instruction::Add &&
		    instruction->getOpcode() <= llvm::Instruction::Xor)
		{
			// An exclusive-or on i1 is refused outright, without looking at its users.
			if (instruction->getOpcode() == llvm::Instruction::Xor && instruction->getType()->isIntegerTy(1))
			{
				return false;
			}
			if (!CanUseMaskForBoolean(instruction, skipVectors, visited))
			{
				return false;
			}
			continue;
		}
		if (llvm::isa<llvm::SExtInst>(instruction) || llvm::isa<llvm::BranchInst>(instruction))
		{
			continue;
		}
		return false;
	}
	return true;
}

namespace
{

/* Whether every step of the GEP moves by whole words. */
bool StepsAreWordMultiples(const llvm::DataLayout &layout, llvm::GEPOperator &element)
{
	// Each step is judged alone, so two steps of two bytes are refused even though their sum is a
	// word.
	for (llvm::gep_type_iterator step = llvm::gep_type_begin(element), end = llvm::gep_type_end(element); step != end;
	     ++step)
	{
		uint64_t bytes = 0;
		auto *index = llvm::dyn_cast<llvm::ConstantInt>(step.getOperand());
		if (llvm::StructType *structType = step.getStructTypeOrNull())
		{
			bytes = layout.getStructLayout(structType)->getElementOffset((unsigned)index->getZExtValue());
		}
		else
		{
			uint64_t size = layout.getTypeAllocSize(step.getIndexedType()).getFixedSize();
			// A constant index uses its actual distance, so index 8 into bytes passes. With a
			// variable index the element size itself must be a multiple of four, as the index may
			// be one. Reading a negative index as unsigned does no harm, because the wrap at 2^32
			// or 2^64 leaves the remainder by four unchanged.
			bytes = index != nullptr ? size * index->getZExtValue() : size;
		}
		if (bytes % 4 != 0)
		{
			return false;
		}
	}
	return true;
}

} // namespace

// Decides for a whole web of connected pointers at once. Starting at one pointer, it follows both
// the sources and the uses, through casts, phis, selects, compares and calls, until the work list
// is empty or one member fails. All pointers seen then share the verdict, so the two ends of a
// call or phi agree on the representation. The cached verdicts hold only while the IR stays
// unchanged.
bool GlintorWriter::IsDwordAlignedPointer(llvm::Value *pointer)
{
	const llvm::DataLayout &layout = module.getDataLayout();
	llvm::SmallVector<llvm::Value *, 16> work{pointer};
	llvm::SmallPtrSet<llvm::Value *, 16> seen{pointer};
	auto add = [&](llvm::Value *value)
	{
		if (seen.insert(value).second)
		{
			work.push_back(value);
		}
	};
	bool aligned = true;
	while (aligned && !work.empty())
	{
		llvm::Value *value = work.pop_back_val();
		auto memo = dwordAlignedMemo.find(value);
		if (memo != dwordAlignedMemo.end())
		{
			// The memo holds 2 for aligned and 1 for not. A known pointer is not expanded again,
			// since its web was examined when the entry was made.
			aligned = memo->second == 2;
			continue;
		}
		/* Where the value comes from. */
		if (llvm::isa<llvm::GlobalVariable>(value) || llvm::isa<llvm::AllocaInst>(value))
		{
		}
		else if (auto *expression = llvm::dyn_cast<llvm::ConstantExpr>(value))
		{
			if (expression->getOpcode() != llvm::Instruction::GetElementPtr &&
			    expression->getOpcode() != llvm::Instruction::BitCast)
			{
				aligned = false;
			}
			/* Constants have no users worth following. */
			continue;
		}
		else if (auto *element = llvm::dyn_cast<llvm::GetElementPtrInst>(value))
		{
			aligned = StepsAreWordMultiples(layout, *llvm::cast<llvm::GEPOperator>(element));
			add(element->getPointerOperand());
		}
		else if (auto *cast = llvm::dyn_cast<llvm::BitCastInst>(value))
		{
			add(cast->getOperand(0));
		}
		else if (auto *argument = llvm::dyn_cast<llvm::Argument>(value))
		{
			// A parameter is as good as what its callers pass, so the matching argument of each
			// direct call joins the web.
			for (llvm::User *user : argument->getParent()->users())
			{
				auto *call = llvm::dyn_cast<llvm::CallInst>(user);
				if (call != nullptr && call->getCalledOperand() == argument->getParent())
				{
					add(call->getArgOperand(argument->getArgNo()));
				}
			}
		}
		else if (auto *phi = llvm::dyn_cast<llvm::PHINode>(value))
		{
			for (llvm::Value *incoming : phi->incoming_values())
			{
				// A null constant is left out because it has no recognised source and would fail
				// the whole web. The select case does the same.
				if (!llvm::isa<llvm::ConstantPointerNull>(incoming))
				{
					add(incoming);
				}
			}
		}
		else if (auto *select = llvm::dyn_cast<llvm::SelectInst>(value))
		{
			for (llvm::Value *chosen : {select->getTrueValue(), select->getFalseValue()})
			{
				if (!llvm::isa<llvm::ConstantPointerNull>(chosen))
				{
					add(chosen);
				}
			}
		}
		else
		{
			aligned = false;
		}
		/* Where the value goes. */
		for (llvm::User *user : value->users())
		{
			// This check makes a failure stick. The cases below assign to aligned instead of
			// combining with it, so without the break a later harmless user would overwrite an
			// earlier refusal, including one from the source step above.
			if (!aligned)
			{
				break;
			}
			if (auto *load = llvm::dyn_cast<llvm::LoadInst>(user))
			{
				aligned = load->getPointerOperand() == value;
			}
			else if (auto *store = llvm::dyn_cast<llvm::StoreInst>(user))
			{
				// Storing through the pointer is fine, but storing the pointer itself puts it
				// where its later uses cannot be followed. The atomic cases apply the same rule.
				aligned = store->getPointerOperand() == value && store->getValueOperand() != value;
			}
			else if (auto *exchange = llvm::dyn_cast<llvm::AtomicCmpXchgInst>(user))
			{
				aligned = exchange->getPointerOperand() == value && exchange->getCompareOperand() != value &&
				          exchange->getNewValOperand() != value;
			}
			else if (auto *atomic = llvm::dyn_cast<llvm::AtomicRMWInst>(user))
			{
				aligned = atomic->getPointerOperand() == value && atomic->getValOperand() != value;
			}
			else if (llvm::isa<llvm::GetElementPtrInst>(user) || llvm::isa<llvm::BitCastInst>(user) ||
			         llvm::isa<llvm::PHINode>(user) || llvm::isa<llvm::SelectInst>(user))
			{
				add(user);
			}
			else if (auto *compare = llvm::dyn_cast<llvm::ICmpInst>(user))
			{
				// Both sides of a comparison must have the same representation, so the other
				// operand joins the web.
				add(compare->getOperand(0) == value ? compare->getOperand(1) : compare->getOperand(0));
			}
			else if (auto *call = llvm::dyn_cast<llvm::CallInst>(user))
			{
				llvm::Function *callee = call->getCalledFunction();
				// Only a direct call to a function with a body can be followed into its
				// parameters; anything else may use the pointer in ways not visible here.
				if (callee == nullptr || callee->isDeclaration() || call->getCalledOperand() == value)
				{
					aligned = false;
					break;
				}
				for (unsigned i = 0; i < call->arg_size(); ++i)
				{
					// The same pointer can be passed in several positions, and each matching
					// parameter has to be checked.
					if (call->getArgOperand(i) == value)
					{
						add(callee->getArg(i));
					}
				}
			}
			else
			{
				aligned = false;
			}
		}
	}
	for (llvm::Value *value : seen)
	{
		// After a failure this also marks pointers that were still waiting in the work list. They
		// are connected to the one that failed, so they get the same verdict.
		dwordAlignedMemo[value] = aligned ? 2 : 1;
	}
	return aligned;
}

// Gives the bytes an access really touches, rounded up to the alignment but to no more than a
// word. A three-element vector stored in the space of four counts as three: <3 x i32> goes from 16
// to 12 bytes. <3 x i8> goes from 4 to 3, which stays 3 at alignment 1 and returns to 4 at
// alignment 4.
uint32_t GlintorWriter::GetAccessSizeInBytes(llvm::Type *type, uint32_t alignment) const
{
	uint64_t size = spaceInfo.GetTypeAllocSize(type);
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
	{
		uint64_t element = spaceInfo.GetTypeAllocSize(vector->getElementType());
		if (vector->getNumElements() == 3 && size == 4 * element)
		{
			size = 3 * element;
		}
	}
	// One and two byte accesses keep their exact size, whatever the alignment.
	if (size < 3)
	{
		return (uint32_t)size;
	}
	// An alignment of zero counts as one, because rounding up to a multiple of zero is not
	// defined.
	uint32_t step = std::max(std::min(alignment, 4u), 1u);
	return (uint32_t)llvm::alignTo(size, step);
}

// Builds an operand from a constant offset plus an index. The constant part ends up in regNumber
// and a variable index in indexRegister; a constant index is folded into the first, so offset 4
// with index 3 gives 7 and no index register.
const UniflexRegisterDesc *GlintorWriter::MakeIndexedOffsetOperand(llvm::Value *offset, llvm::Value *index)
{
	auto *constant = llvm::dyn_cast_or_null<llvm::ConstantInt>(offset);
	if (constant == nullptr || index == nullptr)
	{
		/* The offset is a constant argument of the call; anything else is
		 * input earlier passes should not let through. */
		ClearEmitFlag();
		// The immediate gives the caller a valid operand to go on with, while the cleared flag
		// records the failure.
		return GetImmediateRegister(0, UF_REGFORMAT_U32);
	}
	/* An offset wider than 64 bits stands for all ones. */
	uint32_t words = constant->getValue().getActiveBits() > 64 ? ALL_ONES : (uint32_t)constant->getZExtValue();
	const UniflexRegisterDesc *indexRegister = GetValueRegister(index, UF_REGFORMAT_UNTYPED, SIGNEDNESS_AS_IS);
	if (indexRegister->regType == UFREG_TYPE_IMMEDIATE)
	{
		// An immediate descriptor carries its value in regNumber. The sum is 32-bit unsigned and
		// wraps.
		words += indexRegister->regNumber;
		indexRegister = nullptr;
	}
	UniflexRegisterDesc operand;
	operand.regType = WRITER_REGTYPE_INDEXED_OFFSET;
	operand.format = UF_REGFORMAT_U32;
	operand.componentCount = 1;
	if (words == 0 && indexRegister == nullptr)
	{
		/* Word 0 of ray data is one register every module shares. */
		return GetPredefinedRegister(PREDEFINED_RAY_DATA);
	}
	operand.regNumber = words;
	operand.addressClass = indexRegister != nullptr ? ADDRESS_CLASS_DWORD_INDEX : ADDRESS_CLASS_NONE;
	operand.swizzle = SWIZZLE_XYZW;
	operand.indexRegister = indexRegister;
	return NewDescriptor(operand);
}

// Both names are ignored; the cleared emit flag is the only trace of the unknown call.
void GlintorWriter::ReportUnknownBuiltin(llvm::StringRef, llvm::StringRef)
{
	ClearEmitFlag();
}

bool ShuffleSelectsFirstOperand(const llvm::ShuffleVectorInst &shuffle)
{
	int first = (int)llvm::cast<llvm::FixedVectorType>(shuffle.getOperand(0)->getType())->getNumElements();
	for (int element : shuffle.getShuffleMask())
	{
		// Mask values from first upward refer to the second operand, and negative ones are
		// undefined elements. With four-element operands, <4, 5, -1, 7> does not use the first
		// operand and <4, 1, 6, 7> does.
		if (element >= 0 && element < first)
		{
			return true;
		}
	}
	return false;
}

// Searches a type down to its scalars for a width that is not a whole number of 32-bit words, such
// as i8, i16, half or i1. A pointer counts as whole words whatever it points to, and an empty
// struct has nothing to find.
bool TypeHasSubDwordScalars(llvm::Type *type)
{
	if (type->isPointerTy())
	{
		return false;
	}
	if (auto *structType = llvm::dyn_cast<llvm::StructType>(type))
	{
		for (llvm::Type *member : structType->elements())
		{
			if (TypeHasSubDwordScalars(member))
			{
				return true;
			}
		}
		return false;
	}
	if (type->isArrayTy())
	{
		return TypeHasSubDwordScalars(type->getArrayElementType());
	}
	if (auto *vector = llvm::dyn_cast<llvm::VectorType>(type))
	{
		return TypeHasSubDwordScalars(vector->getElementType());
	}
	return type->getPrimitiveSizeInBits() % 32 != 0;
}

// Looks at the argument types themselves; a pointer inside a struct or vector argument does not
// count.
bool FunctionHasPointerArgumentInAddressSpace(llvm::Function &function, unsigned addressSpace)
{
	/* Iterating the arguments materialises lazily created ones. */
	for (llvm::Argument &argument : function.args())
	{
		auto *pointer = llvm::dyn_cast<llvm::PointerType>(argument.getType());
		if (pointer != nullptr && pointer->getAddressSpace() == addressSpace)
		{
			return true;
		}
	}
	return false;
}

uint64_t *CallocWordsOrDie(size_t count)
{
	// A request for no words still allocates one. calloc may return null for a size of zero, which
	// would be mistaken for running out of memory. The words start as zero, and the caller
	// releases them with free.
	void *words = std::calloc(count == 0 ? 1 : count, sizeof(uint64_t));
	if (words == nullptr)
	{
		llvm::report_fatal_error("Out of memory!");
	}
	return static_cast<uint64_t *>(words);
}

// Enlarges the buffer by more than count bytes and returns the start of the added part, which
// begins at the old capacity. The block may move, so pointers into the buffer from before the call
// must not be used again.
uint8_t *ZeroFilledBuffer::Grow(size_t count)
{
	size_t block = blockSize == 0 ? 1 : blockSize;
	// Always adds one block beyond the whole blocks in count. With blocks of 16, a count of 5 adds
	// 16 and a count of 16 adds 32. A block size of zero is treated as one to keep the division
	// valid.
	size_t added = block * (count / block) + block;
	void *grown = std::realloc(*data, capacity + added);
	if (grown == nullptr)
	{
		WriterOutOfMemory();
	}
	*data = static_cast<uint8_t *>(grown);
	uint8_t *fresh = *data + capacity;
	// realloc keeps the old contents but leaves the added bytes undefined, so they are cleared
	// here. The capacity is raised afterwards because the start of the new part is computed from
	// its old value.
	std::memset(fresh, 0, added);
	capacity += added;
	return fresh;
}
