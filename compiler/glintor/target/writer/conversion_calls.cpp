/*
 * OpenCL's explicit conversions, convert_<type>[_sat][_<rounding>], with the
 * rounding and saturation read from the name, and the two moves between a
 * half's float form and its packed form. 64-bit integers live in word
 * pairs, low word first.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Instructions.h>

#include "target/writer/builtin_calls.h"

namespace
{

// Emits the records for OpenCL conversions and half packing. TranslateConversionCall decodes the
// name into a Conversion, puts the signedness on the registers and hands them to a
// ConversionWriter, which has one path for 64-bit integer results, one for 64-bit integer sources
// and one for the rest. The 64-bit test on the destination comes first, so long to ulong takes the
// first path. Narrow treats directed rounding of 32-bit integers to float separately, building the
// float bit by bit. TranslateHalfStorageCall stands apart and shares none of this state.
constexpr size_t CONVERT_PREFIX_LENGTH = sizeof("convert_") - 1;
constexpr uint32_t ALL_ONES_WORD = 0xFFFFFFFF;
constexpr uint32_t INT32_MAX_WORD = 0x7FFFFFFF;
constexpr uint32_t SIGN_WORD = 0x80000000;
/* The smallest magnitude a float cannot hold exactly, 2^24 + 1. */
constexpr uint32_t FIRST_INEXACT_MAGNITUDE = 0x1000001;
// The FLOAT constants are bit patterns of the floats they name, to be used as F32 immediates in
// the exponent arithmetic of DirectedIntToFloat.
constexpr uint32_t FLOAT_143 = 0x430F0000;
constexpr uint32_t FLOAT_16 = 0x41800000;
constexpr uint32_t FLOAT_23 = 0x41B80000;
constexpr uint32_t FLOAT_32 = 0x42000000;

struct Conversion
{
	bool destSigned;
	bool sourceSigned;
	bool saturate;
	uint32_t rounding;
};

// Holds the writer by reference and the conversion by value, so it must not outlive the writer.
// Its methods append records to the writer's current list; none converts a value itself.
class ConversionWriter
{
  public:
	ConversionWriter(GlintorWriter &writer, const Conversion &conversion) : w(writer), c(conversion) {}

	void Int64Element(const UniflexRegisterDesc *s, const UniflexRegisterDesc *d, uint32_t i, llvm::Type *sourceType);
	void NarrowFrom64(const UniflexRegisterDesc *s, const UniflexRegisterDesc *d, llvm::Type *destType);
	void Narrow(const UniflexRegisterDesc *s, const UniflexRegisterDesc *d);

  private:
	const UniflexRegisterDesc *Imm(uint32_t bits, uint32_t format = UF_REGFORMAT_U32)
	{
		return w.GetImmediateRegister(bits, format);
	}
	const UniflexRegisterDesc *Part(const UniflexRegisterDesc *r, uint32_t i) { return w.GetScalarComponent(r, i); }
	void Move(const UniflexRegisterDesc *from, const UniflexRegisterDesc *to) { w.AddMov(from)->dest = to; }
	// Both positions count 32-bit components, not elements: element i of a 64-bit vector starts at
	// 2 * i.
	void MovePair(const UniflexRegisterDesc *from, uint32_t fromAt, const UniflexRegisterDesc *to, uint32_t toAt)
	{
		Move(Part(from, fromAt), Part(to, toAt));
		Move(Part(from, fromAt + 1), Part(to, toAt + 1));
	}
	void Else() { w.CurrentList().AddWithoutOperands(UFOP_ELSE); }
	void EndIf() { w.CurrentList().AddWithoutOperands(UFOP_ENDIF); }
	const UniflexRegisterDesc *ZeroPair()
	{
		const UniflexRegisterDesc *zero = w.NewTempRegister(UF_REGFORMAT_I32, 2, nullptr);
		Move(Imm(0, UF_REGFORMAT_I32), Part(zero, 0));
		Move(Imm(0, UF_REGFORMAT_I32), Part(zero, 1));
		return zero;
	}
	// Widens a 32-bit word by adding it to a 64-bit zero, with dest taking the low word and dest2
	// the high one. The word's format carries its signedness: the bits 0xFFFFFFFF should widen to
	// -1 from I32 and to 4294967295 from U32.
	void Extend(const UniflexRegisterDesc *zero, const UniflexRegisterDesc *word, const UniflexRegisterDesc *pair)
	{
		UniflexInstructionRecord *sum = w.AppendInstruction(UFOP_ADD6432, {Part(zero, 0), Part(zero, 1), word});
		sum->dest = w.GetRegisterWithFormat(Part(pair, 0), word->format);
		sum->dest2 = w.GetRegisterWithFormat(Part(pair, 1), word->format);
	}
	void DirectedIntToFloat(const UniflexRegisterDesc *s, const UniflexRegisterDesc *d);

	GlintorWriter &w;
	Conversion c;
};

// Produces element i of a 64-bit integer result in components 2 * i and 2 * i + 1 of d, from a
// source that is a 64-bit integer, a float or a narrower integer.
void ConversionWriter::Int64Element(const UniflexRegisterDesc *s, const UniflexRegisterDesc *d, uint32_t i,
                                    llvm::Type *sourceType)
{
	if (IsInt64Scalar(sourceType))
	{
		// Without a change of sign, or without saturation, the 64 bits pass unchanged: a long of
		// -1 becomes the ulong 2^64 - 1.
		if (c.sourceSigned == c.destSigned || !c.saturate)
		{
			MovePair(s, 2 * i, d, 2 * i);
			return;
		}
		/* Clamped at the top of the signed range, or at zero. */
		const UniflexRegisterDesc *bound = w.NewTempRegister(UF_REGFORMAT_U32, 2, nullptr);
		// The bound is 0x7FFFFFFFFFFFFFFF for a signed result and 0 for an unsigned one, low word
		// first.
		Move(Imm(c.destSigned ? ALL_ONES_WORD : 0), Part(bound, 0));
		Move(Imm(c.destSigned ? INT32_MAX_WORD : 0), Part(bound, 1));
		const UniflexRegisterDesc *pair = w.NewTempRegister(s->format, 2, nullptr);
		MovePair(s, 2 * i, pair, 0);
		const UniflexRegisterDesc *test =
			w.NewTempRegister(c.destSigned ? UF_REGFORMAT_U32 : UF_REGFORMAT_I32, 1, nullptr);
		// From ulong to long, values at or above the bound take it, so 2^63 becomes 2^63 - 1. From
		// long to ulong, values below zero take zero, so -5 becomes 0.
		w.AppendInstruction(c.destSigned ? UFOP_SETBGE64 : UFOP_SETBLT64,
		                    {Part(pair, 0), Part(pair, 1), Part(bound, 0), Part(bound, 1)})
			->dest = test;
		w.AddIfNZBit(test);
		MovePair(bound, 0, d, 2 * i);
		Else();
		MovePair(s, 2 * i, d, 2 * i);
		EndIf();
		return;
	}
	const UniflexRegisterDesc *pair = w.NewTempRegister(c.destSigned ? UF_REGFORMAT_I32 : UF_REGFORMAT_U32, 2, nullptr);
	if (sourceType->getScalarType()->isFloatingPointTy())
	{
		w.EmitFloatToInt64(Part(s, i), pair, c.destSigned, c.saturate, c.rounding);
	}
	else if (!c.destSigned)
	{
		if (!c.sourceSigned)
		{
			Move(Part(s, i), Part(pair, 0));
			Move(Imm(0), Part(pair, 1));
		}
		else
		{
			const UniflexRegisterDesc *zero = ZeroPair();
			if (!c.saturate)
			{
				// Without saturation a negative value is sign-extended and its bits are then read
				// as unsigned, so an int of -1 becomes 2^64 - 1. The I32 temporary first brings
				// narrower sources to a full word.
				const UniflexRegisterDesc *word = w.NewTempRegister(UF_REGFORMAT_I32, 1, nullptr);
				Move(Part(s, i), word);
				Extend(zero, word, pair);
			}
			else
			{
				/* Negative values saturate to zero. */
				const UniflexRegisterDesc *negative = w.NewTempRegister(UF_REGFORMAT_I32, 1, nullptr);
				const UniflexRegisterDesc *word = w.NewTempRegister(UF_REGFORMAT_I32, 1, nullptr);
				Move(Part(s, i), word);
				w.AppendInstruction(UFOP_SETBLT, {word, Imm(0, UF_REGFORMAT_I32)})->dest = negative;
				w.AddIfNZBit(negative);
				MovePair(zero, 0, pair, 0);
				Else();
				Move(Part(s, i), Part(pair, 0));
				// This arm sees only values of zero or more, so a zero high word completes the
				// pair.
				Move(Imm(0), Part(pair, 1));
				EndIf();
			}
		}
	}
	else
	{
		// Integers of 32 bits or fewer all fit a signed 64-bit result, so saturation needs no
		// test; only the source's signedness matters, and it picks the word's format.
		const UniflexRegisterDesc *zero = ZeroPair();
		const UniflexRegisterDesc *word =
			w.NewTempRegister(c.sourceSigned ? UF_REGFORMAT_I32 : UF_REGFORMAT_U32, 1, nullptr);
		Move(Part(s, i), word);
		Extend(zero, word, pair);
	}
	MovePair(pair, 0, d, 2 * i);
}

void ConversionWriter::NarrowFrom64(const UniflexRegisterDesc *s, const UniflexRegisterDesc *d, llvm::Type *destType)
{
	// Two source components make one element, so four components give two results. The second
	// bound keeps the writes inside d.
	for (uint32_t i = 0; i < s->componentCount / 2 && i < d->componentCount; ++i)
	{
		const UniflexRegisterDesc *pair = w.NewTempRegister(s->format, 2, nullptr);
		MovePair(s, 2 * i, pair, 0);
		w.EmitInt64Convert(pair, destType, c.sourceSigned, c.destSigned, c.saturate, c.rounding, false)->dest =
			Part(d, i);
	}
}

/* Rounding toward an infinity of an integer beyond 2^24: the float is
 * built from the magnitude's bits, and any dropped bit rounds it away from
 * zero for the chosen sign. */
void ConversionWriter::DirectedIntToFloat(const UniflexRegisterDesc *s, const UniflexRegisterDesc *d)
{
	// The steps can be followed with 16777217, or 2^24 + 1, rounded up: the exponent field gives
	// 0x4B800000, the one dropped bit is set, and adding 1 gives 0x4B800001, which is 16777218.
	auto temp = [this](uint32_t format) { return w.NewTempRegister(format, 1, nullptr); };
	const UniflexRegisterDesc *sign = temp(UF_REGFORMAT_U32);
	const UniflexRegisterDesc *magnitude = temp(UF_REGFORMAT_U32);
	const UniflexRegisterDesc *highHalf = temp(UF_REGFORMAT_F32);
	const UniflexRegisterDesc *highBits = temp(UF_REGFORMAT_U16);
	const UniflexRegisterDesc *exponent = temp(UF_REGFORMAT_F32);
	const UniflexRegisterDesc *exponentInt = temp(UF_REGFORMAT_U16);
	const UniflexRegisterDesc *biased = temp(UF_REGFORMAT_F32);
	const UniflexRegisterDesc *excess = temp(UF_REGFORMAT_F32);
	const UniflexRegisterDesc *shift = temp(UF_REGFORMAT_U16);
	const UniflexRegisterDesc *leading = temp(UF_REGFORMAT_U32);
	const UniflexRegisterDesc *dropped = temp(UF_REGFORMAT_U32);
	auto f32 = [this](uint32_t bits) { return Imm(bits, UF_REGFORMAT_F32); };
	for (uint32_t k = 0; k < d->componentCount; ++k)
	{
		const UniflexRegisterDesc *value = Part(s, k);
		const UniflexRegisterDesc *out = Part(d, k);
		if (!c.sourceSigned)
		{
			Move(value, magnitude);
		}
		else
		{
			w.AddAbs(value)->dest = magnitude;
			// The sign bit is kept aside and put back at the end, so that everything between works
			// on the magnitude.
			w.AddAnd(value, f32(SIGN_WORD))->dest = sign;
		}
		const UniflexRegisterDesc *exact = temp(UF_REGFORMAT_U32);
		// Magnitudes up to 2^24 convert exactly and take the plain move. Larger ones take the long
		// way even if exact; for 2^24 + 2 the dropped bits are simply zero.
		w.AppendInstruction(UFOP_SETBLT, {magnitude, Imm(FIRST_INEXACT_MAGNITUDE)})->dest = exact;
		w.AddIfNZBit(exact);
		w.EmitMove(value, 1, 0)->dest = out;
		Else();
		// Sixteen bits fit a float exactly, whereas converting the full magnitude could round it
		// up to the next power of two and spoil the exponent. The high half is at least 0x100
		// here, so its logarithm is defined.
		w.AddShr(magnitude, Imm(16, UF_REGFORMAT_I32))->dest = highBits;
		Move(highBits, highHalf);
		w.AppendInstruction(UFOP_LOG, {highHalf})->dest = exponent;
		w.AppendInstruction(UFOP_FLR, {exponent})->dest = exponent;
		// 143 is the float exponent bias of 127 plus the 16 bits shifted out above. A high half of
		// 0x100 has logarithm 8, giving 151, and 151 << 23 is 0x4B800000, or 2^24.
		w.AddAdd(f32(FLOAT_143), exponent)->dest = biased;
		Move(biased, exponentInt);
		w.AddShl(exponentInt, Imm(23, UF_REGFORMAT_I32))->dest = out;
		// Adding the 16 back gives the leading one's position in the full magnitude, 24 in the
		// example.
		w.AddAdd(exponent, f32(FLOAT_16))->dest = exponent;
		Move(exponent, shift);
		w.AddShl(Imm(1, UF_REGFORMAT_I32), shift)->dest = leading;
		// The inverted bit clears the leading one, which a float implies and does not store; left
		// in, it would spill into the exponent field.
		w.AppendInstruction(UFOP_NOT, {leading})->dest = leading;
		w.AddAnd(leading, magnitude)->dest = magnitude;
		// A float stores 23 bits below the leading one, so the excess is how many low bits do not
		// fit: 24 - 23 = 1.
		w.AddSub(exponent, f32(FLOAT_23))->dest = excess;
		w.AddSub(f32(FLOAT_32), excess)->dest = biased;
		Move(biased, exponentInt);
		// Shifting all ones right by 32 minus the excess leaves a mask of just the bits that do
		// not fit; an excess of 1 gives a shift of 31 and the mask 1. It must be applied before
		// the magnitude itself is shifted below.
		w.AddShr(Imm(ALL_ONES_WORD), exponentInt)->dest = dropped;
		w.AddAnd(dropped, magnitude)->dest = dropped;
		Move(excess, exponentInt);
		w.AddShr(magnitude, exponentInt)->dest = magnitude;
		w.AddOr(out, magnitude)->dest = out;
		w.AddIfNZBit(dropped);
		// The same register seen as an integer: adding 1 to the bits steps to the next larger
		// magnitude. A full mantissa carries into the exponent correctly, as 0xFFFFFFFF goes from
		// 0x4F7FFFFF to 0x4F800000, or 2^32.
		const UniflexRegisterDesc *bits = w.GetRegisterWithFormat(out, UF_REGFORMAT_U32);
		// Narrow sends unsigned sources here only for rounding toward positive, so a dropped bit
		// always means a step up. Two ifs are open at this point, against three on the signed
		// path.
		if (!c.sourceSigned)
		{
			w.AddAdd(bits, Imm(1))->dest = bits;
			EndIf();
			EndIf();
			continue;
		}
		w.AddIfNZBit(sign);
		// Rounding down steps the magnitude of negative values, in the if arm; rounding up leaves
		// that arm empty and steps the others in the else. So -16777217 rounds down to -16777218
		// but up to -16777216.
		if (c.rounding == ROUND_TOWARD_POSITIVE)
		{
			Else();
		}
		w.AddAdd(bits, Imm(1))->dest = bits;
		EndIf();
		EndIf();
		EndIf();
		// Runs after both the exact and the built path. For an exact negative value the sign bit
		// is already set, so the OR changes nothing.
		w.AddOr(bits, sign)->dest = bits;
	}
}

// Handles conversions with no 64-bit integer on either side. The early returns matter: the general
// code at the end relies on equal formats, float to half and the directed integer cases being
// gone.
void ConversionWriter::Narrow(const UniflexRegisterDesc *s, const UniflexRegisterDesc *d)
{
	if (s->format == d->format)
	{
		Move(s, d);
		return;
	}
	if (s->format == UF_REGFORMAT_F32 && d->format == UF_REGFORMAT_F16)
	{
		w.EmitPackHalfPerComponent(s, d, c.rounding == ROUND_TO_NEAREST_EVEN ? 0 : 1);
		return;
	}
	bool integerSource = s->format == UF_REGFORMAT_I32 || s->format == UF_REGFORMAT_U32;
	// An unsigned source rounded toward negative is left out, because for values of zero or more
	// that is plain truncation, which the general move below provides.
	if (d->format == UF_REGFORMAT_F32 && integerSource &&
	    (c.rounding == ROUND_TOWARD_POSITIVE || (c.rounding == ROUND_TOWARD_NEGATIVE && c.sourceSigned)))
	{
		DirectedIntToFloat(s, d);
		return;
	}
	uint32_t rounding = c.rounding;
	if ((s->format == UF_REGFORMAT_F32 && d->format != UF_REGFORMAT_F32) ||
	    (s->format == UF_REGFORMAT_F16 && d->format != UF_REGFORMAT_F16))
	{
		if (rounding == ROUND_TOWARD_POSITIVE || rounding == ROUND_TOWARD_NEGATIVE)
		{
			const UniflexRegisterDesc *rounded = w.NewTempRegister(s->format, s->componentCount, nullptr);
			// With an integer destination, rounding to a whole number first makes the later
			// truncation harmless: 2.3 rounded up becomes 3.0 and then 3, and -2.3 rounded down
			// becomes -3.
			w.AppendInstruction(rounding == ROUND_TOWARD_POSITIVE ? UFOP_CEIL : UFOP_FLR, {s})->dest = rounded;
			s = rounded;
			rounding = ROUND_TOWARD_ZERO;
		}
		else if (s->format == UF_REGFORMAT_F16)
		{
			const UniflexRegisterDesc *widened = w.NewTempRegister(UF_REGFORMAT_F16, s->componentCount, nullptr);
			w.AddPackHalf2(s, false)->dest = widened;
			w.AddUnpackHalf2(widened)->dest = widened;
			s = widened;
			rounding = ROUND_TOWARD_ZERO;
		}
		Move(Imm(0, d->format), d);
	}
	else if (rounding == ROUND_TOWARD_POSITIVE || rounding == ROUND_TOWARD_NEGATIVE)
	{
		rounding = ROUND_TOWARD_ZERO;
	}
	bool floatDest = d->format == UF_REGFORMAT_F16 || d->format == UF_REGFORMAT_F32;
	// Saturation is asked for only with an integer destination; for half and float results the
	// last argument stays 0.
	w.EmitMove(s, rounding == ROUND_TO_NEAREST_EVEN ? 1 : 0, c.saturate && !floatDest ? 3 : 0)->dest = d;
	if (d->format == UF_REGFORMAT_F16)
	{
		const UniflexRegisterDesc *packed = w.NewTempRegister(UF_REGFORMAT_F16, 1, nullptr);
		for (uint32_t k = 0; k < d->componentCount; ++k)
		{
			w.AddPackHalf2(Part(d, k), false)->dest = packed;
			Move(packed, Part(d, k));
		}
	}
}

} // namespace

void TranslateConversionCall(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base)
{
	// The name must start with "convert_", which is cut off unchecked: "convert_uint4_sat_rte"
	// leaves "uint4_sat_rte".
	llvm::StringRef rest = base.drop_front(CONVERT_PREFIX_LENGTH);
	Conversion conversion;
	// The unsigned destination types are the ones spelled with a leading u; float and half
	// therefore count as signed.
	conversion.destSigned = !rest.startswith("u");
	conversion.saturate = rest.contains("_sat");
	if (rest.contains("_rtz"))
	{
		conversion.rounding = ROUND_TOWARD_ZERO;
	}
	else if (rest.contains("_rte"))
	{
		conversion.rounding = ROUND_TO_NEAREST_EVEN;
	}
	else if (rest.contains("_rtp"))
	{
		conversion.rounding = ROUND_TOWARD_POSITIVE;
	}
	else if (rest.contains("_rtn"))
	{
		conversion.rounding = ROUND_TOWARD_NEGATIVE;
	}
	else
	{
		// Without a rounding suffix the result type decides: a float of 2.7 converted to int gives
		// 2, while results in floating point round to nearest even.
		conversion.rounding =
			call.getType()->getScalarType()->isIntegerTy() ? ROUND_TOWARD_ZERO : ROUND_TO_NEAREST_EVEN;
	}
	conversion.sourceSigned = !EndsInUnsignedTypeCode(base);
	const UniflexRegisterDesc *source = GetArgumentRegister(writer, call, 0);
	if (source == nullptr)
	{
		return;
	}
	// LLVM integer types carry no sign, so the signedness read from the name has to be put on the
	// registers before any record uses them.
	source = writer.GetRegisterWithSignedness(source, conversion.sourceSigned);
	const UniflexRegisterDesc *dest =
		writer.GetRegisterWithSignedness(writer.GetValueRegister(&call), conversion.destSigned);
	llvm::Type *sourceType = call.getArgOperand(0)->getType();
	ConversionWriter conversions(writer, conversion);
	if (IsInt64Scalar(call.getType()))
	{
		for (uint32_t i = 0; i < dest->componentCount / 2; ++i)
		{
			conversions.Int64Element(source, dest, i, sourceType);
		}
	}
	else if (IsInt64Scalar(sourceType))
	{
		conversions.NarrowFrom64(source, dest, call.getType());
	}
	else
	{
		conversions.Narrow(source, dest);
	}
}

// Names starting with "__GetTrueHalf" pack each component; other names reaching this function
// unpack instead.
void TranslateHalfStorageCall(GlintorWriter &writer, llvm::CallInst &call, llvm::StringRef base)
{
	const UniflexRegisterDesc *argument = GetArgumentRegister(writer, call, 0);
	if (argument == nullptr)
	{
		return;
	}
	const UniflexRegisterDesc *result = writer.GetValueRegister(&call);
	if (base.startswith("__GetTrueHalf"))
	{
		writer.EmitPackHalfPerComponent(argument, result, 0);
		return;
	}
	if (auto *truncation = llvm::dyn_cast<llvm::FPTruncInst>(call.getArgOperand(0)))
	{
		/* The float the half came from is the value already. */
		writer.AddMov(writer.GetValueRegister(truncation->getOperand(0), result->format))->dest = result;
		return;
	}
	const UniflexRegisterDesc *packed = writer.NewTempRegister(argument->format, 1, nullptr);
	const UniflexRegisterDesc *unpacked = writer.NewTempRegister(result->format, 1, nullptr);
	writer.AddMov(writer.GetImmediateRegister(0, result->format))->dest = result;
	writer.AddMov(writer.GetImmediateRegister(0, packed->format))->dest = packed;
	writer.AddMov(writer.GetImmediateRegister(0, unpacked->format))->dest = unpacked;
	// The loop follows the result's components and reads the same index from the argument, so the
	// argument must have at least as many. The two single-component temporaries are reused on each
	// pass.
	for (uint32_t k = 0; k < result->componentCount; ++k)
	{
		writer.AddMov(writer.GetScalarComponent(argument, k))->dest = packed;
		writer.AddUnpackHalf2(packed)->dest = unpacked;
		writer.AddMov(unpacked)->dest = writer.GetScalarComponent(result, k);
	}
}
