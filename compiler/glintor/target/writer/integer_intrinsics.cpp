/*
 * Integer and bit-manipulation intrinsics: bit counts, bit reversal and
 * byte swaps, funnel shifts and rotation, bit fields, the high and low
 * halves of sums and products, saturating and overflow-reporting
 * arithmetic, and integer minimum, maximum and absolute value.
 *
 * 64-bit integers are two words, low first; each 64-bit element is lowered
 * on its own. A width or format the earlier passes legalise away clears
 * the emit flag.
 *
 * Where the result of an LLVM intrinsic is defined for every input, the
 * lowering gives it for every input: counts of a zero input are the width,
 * and the signed overflow flags test for overflow, not for a high word.
 */
#include <llvm/ADT/bit.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Intrinsics.h>

#include "target/qlu_intrinsics.h"
#include "target/writer/glintor_writer.h"

namespace
{

using Desc = const UniflexRegisterDesc *;

/* The signed or unsigned format of an integer width of a word or less. */
uint32_t TwinFormat(unsigned width, bool isSigned)
{
	// Widths other than 8 and 16 fall to the 32-bit formats. Halves passes the operand width for
	// sums and twice that for products, so an 8-bit product asks for 16 and a 16-bit product for
	// 32.
	switch (width)
	{
	case 8:
		return isSigned ? UF_REGFORMAT_I8_UN : UF_REGFORMAT_U8_UN;
	case 16:
		return isSigned ? UF_REGFORMAT_I16 : UF_REGFORMAT_U16;
	default:
		return isSigned ? UF_REGFORMAT_I32 : UF_REGFORMAT_U32;
	}
}

bool IsLoweredWidth(unsigned width)
{
	// Odd widths such as i1 or i24 fail this test, and the callers then refuse the call.
	return width == 8 || width == 16 || width == 32 || width == 64;
}

// Lowers one call: it is built on the stack for that call and keeps references to the writer and
// the instruction. The lowering methods that return bool give true once they have dealt with the
// call, including when they refuse it, so the dispatcher can return their result directly.
class IntegerLowering
{
  public:
	IntegerLowering(GlintorWriter &writer, llvm::CallInst &call) : w(writer), call(call) {}

	Desc Imm(uint32_t bits, uint32_t format = UF_REGFORMAT_U32) { return w.GetImmediateRegister(bits, format); }
	// Leaves the register's format to the writer and asks only for a signedness. Lowerings whose
	// result depends on the sign must pass one, since the default keeps whatever the value already
	// has.
	Desc Operand(unsigned index, uint32_t signedness = SIGNEDNESS_AS_IS)
	{
		return w.GetValueRegister(call.getArgOperand(index), UF_REGFORMAT_UNTYPED, signedness);
	}
	Desc Result(uint32_t signedness = SIGNEDNESS_AS_IS)
	{
		return w.GetValueRegister(&call, UF_REGFORMAT_UNTYPED, signedness);
	}
	/* Word i of a register; an immediate or one-word operand is every word. */
	Desc Word(Desc desc, uint32_t index)
	{
		return desc->regType == UFREG_TYPE_IMMEDIATE || desc->componentCount == 1 ? desc
		                                                                          : w.GetRegisterComponent(desc, index);
	}
	Desc Temp(uint32_t format, uint32_t count = 1) { return w.NewTempRegister(format, count, nullptr); }
	// Sets both destinations, so a single-result opcode gets a null dest2. For the two-result
	// opcodes used here, dest is the low part and dest2 the high part or carry.
	UniflexInstructionRecord *Emit(uint32_t opcode, std::initializer_list<Desc> sources, Desc dest,
	                               Desc dest2 = nullptr)
	{
		UniflexInstructionRecord *record = w.AppendInstruction(opcode, sources);
		record->dest = dest;
		record->dest2 = dest2;
		return record;
	}
	unsigned OperandWidth(unsigned index = 0) { return call.getArgOperand(index)->getType()->getScalarSizeInBits(); }
	unsigned ResultWidth() { return call.getType()->getScalarSizeInBits(); }
	uint32_t Elements64(Desc desc) { return desc->componentCount / 2; }
	// Returns true on purpose: the call has been recognised but cannot be lowered, so the emit
	// flag is cleared and no other lowering should try it.
	bool Refuse()
	{
		w.ClearEmitFlag();
		return true;
	}
	/* Whether operand `index` is the constant true. */
	bool IsTrue(unsigned index)
	{
		// An index past the last argument, or an operand that is not a constant, counts as not
		// true. For the zero-is-poison operand of ctlz and cttz this errs towards guarding the
		// zero case.
		auto *flag = index < call.arg_size() ? llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(index)) : nullptr;
		return flag != nullptr && flag->isOne();
	}

	/* A bit search whose zero input counts `zeroCount` unless the caller
	 * lets zero be poison. */
	void CountWithZero(uint32_t opcode, Desc source, Desc dest, uint32_t zeroCount, bool guard)
	{
		// With no guard the search writes straight to dest, and a zero input gives whatever the
		// opcode yields.
		if (!guard)
		{
			Emit(opcode, {source}, dest);
			return;
		}
		// The raw count goes to a temporary because dest may only receive it after the zero test
		// has chosen between it and zeroCount.
		Desc count = Temp(UF_REGFORMAT_U32, dest->componentCount);
		Desc nonZero = Temp(UF_REGFORMAT_U32, dest->componentCount);
		Emit(opcode, {source}, count);
		// The source is viewed as unsigned words, so the test against zero looks at plain bits
		// whatever format the value had.
		Emit(UFOP_SETBNE, {w.GetRegisterWithFormat(source, UF_REGFORMAT_U32), Imm(0)}, nonZero);
		Emit(UFOP_MOVCBIT, {nonZero, count, Imm(zeroCount)}, dest);
	}

	bool LeadingZeros();
	bool TrailingZeros(bool guard);
	bool PopulationCount(uint32_t finalOpcode);
	bool FindTopBit();
	bool BitReverse();
	bool ByteSwap();
	void ByteSwap32(Desc source, Desc dest);
	bool FunnelShift(bool left);
	bool FunnelShift64(bool left, Desc a, Desc b, Desc amount, bool constantAmount, uint32_t constantValue);
	bool Rotate();
	bool BitField(uint32_t opcode, unsigned operands);
	bool Halves(QluIntrinsic intrinsic);
	bool MultiplyAddHigh64(Desc result, Desc a, Desc b, Desc c, bool isSigned);
	bool MultiplyAddSaturate();
	bool SaturatingAddSub(bool isAdd, bool isSigned);
	bool WithOverflow(unsigned id);
	bool MinMax(bool isMax, bool isSigned);
	bool Absolute();

	GlintorWriter &w;
	llvm::CallInst &call;
};

// Operand 1 of ctlz is true when a zero input may be poison, so the guard is needed unless it is
// the constant true.
bool IntegerLowering::LeadingZeros()
{
	unsigned width = OperandWidth();
	if (!IsLoweredWidth(width))
	{
		return Refuse();
	}
	bool guard = !IsTrue(1);
	Desc a = Operand(0);
	Desc result = Result();
	if (width != 64)
	{
		CountWithZero(UFOP_LASTSETBIT_D3D, a, result, width, guard);
		return true;
	}
	// Each element is a low and a high word. If the high word has a set bit its count is the
	// answer; otherwise the answer is 32 plus the low word's count. For the value 1 the high word
	// is zero and the low word counts 31, giving 63. A guarded zero counts 32 in the low word and
	// so reaches 64.
	for (uint32_t i = 0; i + 1 < result->componentCount; i += 2)
	{
		Desc low = Word(a, i), high = Word(a, i + 1), count = w.GetRegisterComponent(result, i);
		// The count is at most 64, so the high word of the 64-bit result is zero on both branches.
		w.AddMov(Imm(0))->dest = w.GetRegisterComponent(result, i + 1);
		w.AddIfNZBit(high);
		Emit(UFOP_LASTSETBIT_D3D, {high}, count);
		w.CurrentList().AddWithoutOperands(UFOP_ELSE);
		CountWithZero(UFOP_LASTSETBIT_D3D, low, count, 32, guard);
		w.AddAdd(count, Imm(32))->dest = count;
		w.CurrentList().AddWithoutOperands(UFOP_ENDIF);
	}
	return true;
}

// cttz sets guard from its second operand, while flsb passes false and leaves a zero input
// unguarded at widths 32 and 64.
bool IntegerLowering::TrailingZeros(bool guard)
{
	unsigned width = OperandWidth();
	Desc a = Operand(0);
	Desc result = Result();
	switch (width)
	{
	case 32:
		CountWithZero(UFOP_FIRSTSETBIT, a, result, 32, guard);
		return true;
	case 16:
	case 8:
	{
		/* A set bit above the value stops the search at the width. */
		Desc padded = Temp(UF_REGFORMAT_U32, a->componentCount);
		// For a 16-bit zero the search finds bit 16, the first padding bit, and for an 8-bit zero
		// bit 8. The width thus comes out without a compare and select, whatever guard says.
		w.AddOr(a, Imm(width == 16 ? 0xFFFF0000u : 0xFFFFFF00u))->dest = padded;
		Emit(UFOP_FIRSTSETBIT, {padded}, result);
		return true;
	}
	case 64:
		// The mirror of LeadingZeros: the low word decides if it has a set bit, otherwise the high
		// word's count plus 32. For 1 << 40 the low word is zero and the high word is 0x100, which
		// counts 8, giving 40.
		for (uint32_t i = 0; i + 1 < result->componentCount; i += 2)
		{
			Desc low = Word(a, i), high = Word(a, i + 1), count = w.GetRegisterComponent(result, i);
			w.AddMov(Imm(0))->dest = w.GetRegisterComponent(result, i + 1);
			w.AddIfNZBit(low);
			Emit(UFOP_FIRSTSETBIT, {low}, count);
			w.CurrentList().AddWithoutOperands(UFOP_ELSE);
			CountWithZero(UFOP_FIRSTSETBIT, high, count, 32, guard);
			w.AddAdd(count, Imm(32))->dest = count;
			w.CurrentList().AddWithoutOperands(UFOP_ENDIF);
		}
		return true;
	default:
		return Refuse();
	}
}

// Serves both ctpop, with UFOP_COUNTBITS, and ftb, with UFOP_LASTSETBIT. The widths up to 32
// differ only in the opcode applied at the end; the 64-bit forms need separate handling.
bool IntegerLowering::PopulationCount(uint32_t finalOpcode)
{
	unsigned width = OperandWidth();
	Desc a = Operand(0);
	Desc result = Result();
	switch (width)
	{
	case 64:
		for (uint32_t i = 0; i + 1 < result->componentCount; i += 2)
		{
			// The top-bit search must consider both words together, so it has its own opcode. A
			// bit count can be taken per word and added; the sum is at most 64 and fits the low
			// word.
			if (finalOpcode == UFOP_LASTSETBIT)
			{
				Emit(UFOP_FTB64, {Word(a, i), Word(a, i + 1)}, w.GetRegisterComponent(result, i));
			}
			else
			{
				Desc low = Temp(UF_REGFORMAT_U32), high = Temp(UF_REGFORMAT_U32);
				Emit(UFOP_COUNTBITS, {Word(a, i)}, low);
				Emit(UFOP_COUNTBITS, {Word(a, i + 1)}, high);
				w.AddAdd(low, high)->dest = w.GetRegisterComponent(result, i);
			}
			w.AddMov(Imm(0))->dest = w.GetRegisterComponent(result, i + 1);
		}
		return true;
	case 16:
		// The register may hold bits above the narrow value. An 8-bit -1 kept as 0xFFFFFFFF would
		// count 32 bits instead of 8 without the mask.
		w.AddAnd(a, Imm(0xFFFF, UF_REGFORMAT_I32))->dest = result;
		break;
	case 8:
		w.AddAnd(a, Imm(0xFF, UF_REGFORMAT_I32))->dest = result;
		break;
	case 32:
		w.AddMov(a)->dest = result;
		break;
	default:
		return Refuse();
	}
	// Works in place: the branches above have already put the masked or copied operand in result.
	Emit(finalOpcode, {result}, result);
	return true;
}

bool IntegerLowering::BitReverse()
{
	// Both the constant and the instruction path below reverse a single word, so 64-bit values are
	// refused.
	if (OperandWidth() > 32)
	{
		return Refuse();
	}
	Desc a = Operand(0);
	if (a->regType == UFREG_TYPE_IMMEDIATE)
	{
		// An immediate's register number field holds its bits, so the reversal is computed here
		// and emitted as a move. Bit 0 goes to bit 31, so 1 becomes 0x80000000.
		uint32_t value = a->regNumber, reversed = 0;
		for (uint32_t bit = 0; bit < 32; ++bit)
		{
			reversed |= ((value >> bit) & 1u) << (31 - bit);
		}
		w.AddMov(Imm(reversed, a->format))->dest = Result();
		return true;
	}
	Emit(UFOP_BITREV, {a}, Result());
	return true;
}

// Isolates the four bytes, moves each to its mirrored place and joins them. For 0x11223344 the
// parts are 0x11, 0x2200, 0x330000 and 0x44000000, which join to 0x44332211. dest is written only
// by the last instruction, after the final read of source.
void IntegerLowering::ByteSwap32(Desc source, Desc dest)
{
	uint32_t count = dest->componentCount;
	Desc t0 = Temp(UF_REGFORMAT_U32, count), t1 = Temp(UF_REGFORMAT_U32, count), t2 = Temp(UF_REGFORMAT_U32, count);
	Desc t3 = Temp(UF_REGFORMAT_U32, count), t4 = Temp(UF_REGFORMAT_U32, count), t5 = Temp(UF_REGFORMAT_U32, count);
	w.AddShr(source, Imm(24))->dest = t0;
	w.AddAnd(source, Imm(0xFF0000))->dest = t1;
	w.AddShr(t1, Imm(8))->dest = t1;
	w.AddAnd(source, Imm(0xFF00))->dest = t2;
	w.AddShl(t2, Imm(8))->dest = t2;
	w.AddShl(source, Imm(24))->dest = t3;
	w.AddOr(t1, t0)->dest = t4;
	w.AddOr(t3, t2)->dest = t5;
	w.AddOr(t4, t5)->dest = dest;
}

bool IntegerLowering::ByteSwap()
{
	Desc a = Operand(0);
	Desc result = Result();
	switch (ResultWidth())
	{
	case 32:
		ByteSwap32(a, result);
		return true;
	case 64:
		for (uint32_t i = 0; i + 1 < result->componentCount; i += 2)
		{
			// Reversing eight bytes also exchanges the words, so the swapped low word becomes the
			// high one: 0x1122334455667788 turns into 0x8877665544332211.
			ByteSwap32(Word(a, i), w.GetRegisterComponent(result, i + 1));
			ByteSwap32(Word(a, i + 1), w.GetRegisterComponent(result, i));
		}
		return true;
	case 16:
	{
		Desc high = Temp(result->format, result->componentCount);
		// 0x1234 becomes 0x123400 here and 0x12 in high; their OR is 0x123412 and the final mask
		// leaves 0x3412. result is written before a is read the second time, so the two must not
		// share a register.
		w.AddShl(a, Imm(8))->dest = result;
		w.AddShr(a, Imm(8))->dest = high;
		w.AddOr(result, high)->dest = result;
		w.AddAnd(result, Imm(0xFFFF))->dest = result;
		return true;
	}
	default:
		return Refuse();
	}
}

// Shifts the double-width value with a on top and b below; a left shift keeps the upper half and a
// right shift the lower. There are separate forms for 64 bits, 32 bits and the narrow widths.
bool IntegerLowering::FunnelShift(bool left)
{
	unsigned width = ResultWidth();
	if (!IsLoweredWidth(width))
	{
		return Refuse();
	}
	Desc a = Operand(0), b = Operand(1);
	Desc result = Result();
	auto *constant = llvm::dyn_cast<llvm::ConstantInt>(call.getArgOperand(2));
	// A constant of vector type takes the path for variable amounts, where the amount is masked by
	// an emitted instruction.
	if (constant != nullptr && constant->getType()->isVectorTy())
	{
		constant = nullptr;
	}
	// The amount counts modulo the width. The accepted widths are powers of two, so an AND with
	// width - 1 does it: 35 on 32 bits becomes 3.
	uint32_t constantAmount = constant != nullptr ? (uint32_t)(constant->getZExtValue() & (width - 1)) : 0;
	Desc amount = nullptr;
	if (constant != nullptr)
	{
		amount = Imm(constantAmount, result->format);
	}
	else
	{
		amount = Temp(result->format, result->componentCount);
		w.AddAnd(Operand(2), Imm(width - 1, result->format))->dest = amount;
	}
	if (width == 64)
	{
		return FunnelShift64(left, a, b, amount, constant != nullptr, constantAmount);
	}
	if (width == 32)
	{
		// One word from each operand forms a 64-bit value, b low and a high. For a = 0x12345678, b
		// = 0x9ABCDEF0 and an amount of 8, the left shift's high word is 0x3456789A and the right
		// shift's low word is 0x789ABCDE. An amount of 0 returns a or b unchanged, with no
		// complementary shift needed.
		for (uint32_t i = 0; i < result->componentCount; ++i)
		{
			/* The word pair's two results must share a format; the spare
			 * word's is never read. */
			Desc r = w.GetScalarComponent(result, i);
			Desc spare = Temp(r->format);
			if (left)
			{
				Emit(UFOP_SHL64, {Word(b, i), Word(a, i), Word(amount, i), Imm(0)}, spare, r);
			}
			else
			{
				Emit(UFOP_SHR64, {Word(b, i), Word(a, i), Word(amount, i), Imm(0)}, r, spare);
			}
		}
		return true;
	}
	// The amount is below the width here, so the complement lies between 1 and the width, which is
	// at most 16. No shift by 32 or more arises, even for an amount of 0.
	Desc complement = nullptr;
	if (constant != nullptr)
	{
		complement = Imm(width - constantAmount, result->format);
	}
	else
	{
		complement = Temp(result->format, result->componentCount);
		w.AddSub(Imm(width, result->format), amount)->dest = complement;
	}
	// Bits of b above its width would otherwise be shifted down into the result. For 8 bits, a
	// left shift of a = 0x12 and b = 0xF0 by 4 joins 0x120 and 0x0F, whose low 8 bits are 0x2F.
	Desc mask = Imm((1u << width) - 1, b->format);
	Desc high = Temp(a->format, a->componentCount), low = Temp(b->format, b->componentCount);
	w.AddShl(a, left ? amount : complement)->dest = high;
	w.AddAnd(b, mask)->dest = low;
	w.AddShr(low, left ? complement : amount)->dest = low;
	w.AddOr(high, low)->dest = result;
	return true;
}

/* A 64-bit funnel shift from the two word-pair shifts; the shift that
 * moves the other operand in is by 64 - s, which must give nothing for
 * s = 0 (the pair shifts take their amount modulo 64). */
bool IntegerLowering::FunnelShift64(bool left, Desc a, Desc b, Desc amount, bool constantAmount, uint32_t constantValue)
{
	Desc result = Result();
	// With a constant zero the complement would be 64, which the pair shifts treat as 0, so the
	// kept operand is copied instead. The constant path below therefore has complements from 1 to
	// 63.
	if (constantAmount && constantValue == 0)
	{
		for (uint32_t k = 0; k < result->componentCount; ++k)
		{
			w.AddMov(Word(left ? a : b, k))->dest = w.GetRegisterComponent(result, k);
		}
		return true;
	}
	for (uint32_t i = 0; i + 1 < result->componentCount; i += 2)
	{
		// The amount is itself a 64-bit value per element, but after masking it is below 64, so
		// its low word is enough.
		Desc shift = constantAmount ? amount : Word(amount, i);
		Desc complement = constantAmount ? Imm(64 - constantValue) : Temp(UF_REGFORMAT_U32);
		if (!constantAmount)
		{
			w.AddSub(Imm(64), shift)->dest = complement;
			// An amount of 0 gives 64, which this turns into 0. The moved operand is then not
			// shifted at all, and the select below has to remove it.
			w.AddAnd(complement, Imm(63))->dest = complement;
		}
		Desc kept[2] = {Temp(UF_REGFORMAT_U32), Temp(UF_REGFORMAT_U32)};
		Desc moved[2] = {Temp(UF_REGFORMAT_U32), Temp(UF_REGFORMAT_U32)};
		// kept is the operand that stays for an amount of 0, and moved supplies the bits that come
		// in from the other side. A left shift by 8 is a << 8 joined with b >> 56.
		Desc keep = left ? a : b, move = left ? b : a;
		Emit(left ? UFOP_SHL64 : UFOP_SHR64, {Word(keep, i), Word(keep, i + 1), shift, Imm(0)}, kept[0], kept[1]);
		Emit(left ? UFOP_SHR64 : UFOP_SHL64, {Word(move, i), Word(move, i + 1), complement, Imm(0)}, moved[0],
		     moved[1]);
		if (!constantAmount)
		{
			Desc shifted = Temp(UF_REGFORMAT_U32);
			// Tests the amount rather than the complement, so both moved words become zero exactly
			// when nothing should be shifted in. Without it, an amount of 0 would OR all of b into
			// a.
			Emit(UFOP_SETBNE, {shift, Imm(0)}, shifted);
			for (Desc word : moved)
			{
				Emit(UFOP_MOVCBIT, {shifted, word, Imm(0)}, word);
			}
		}
		for (uint32_t k = 0; k < 2; ++k)
		{
			w.AddOr(kept[k], moved[k])->dest = w.GetRegisterComponent(result, i + k);
		}
	}
	return true;
}

// Views the result in the operand's format, so that the rotate's source and destination agree.
bool IntegerLowering::Rotate()
{
	unsigned width = OperandWidth();
	if (!IsLoweredWidth(width))
	{
		return Refuse();
	}
	Desc a = Operand(0);
	Desc result = w.GetRegisterWithFormat(Result(), a->format);
	Desc amount = Operand(1);
	if (width == 64)
	{
		w.EmitWordPairOp(UFOP_ROL64, result, a, amount);
		return true;
	}
	if (width == 32)
	{
		// result holds the amount until the rotate reads it. Since it is overwritten before a is
		// used, result must not share a register with a.
		w.AddMov(amount)->dest = result;
	}
	else
	{
		w.AddAnd(amount, Imm(width - 1, UF_REGFORMAT_I32))->dest = result;
	}
	Emit(UFOP_ROL, {a, result}, result);
	if (width != 32)
	{
		w.AddAnd(result, Imm((1u << width) - 1))->dest = result;
	}
	return true;
}

// Shared by the insert and extract forms, which differ in the opcode and in having four or three
// operands. Only 32-bit values are accepted, and a call with too few arguments is refused.
bool IntegerLowering::BitField(uint32_t opcode, unsigned operands)
{
	if (OperandWidth() != 32 || call.arg_size() < operands)
	{
		return Refuse();
	}
	RegisterDescList sources;
	// The opcode wants the operands in the opposite order to the call, so they are gathered from
	// last to first: operands 2, 1, 0 for an extract. The count is tested before the decrement,
	// which lets the unsigned index stop cleanly after 0.
	for (unsigned i = operands; i-- > 0;)
	{
		sources.push_back(Operand(i));
	}
	UniflexInstructionRecord *record =
		w.CurrentList().Add(opcode, sources.data(), operands, false, MEMORY_ORDER_NOT_ATOMIC, MEMORY_SCOPE_DEVICE);
	record->dest = Result();
	return true;
}

// Computes the high 64 bits of a * b + c. The carry out of the low half matters, so the whole
// 128-bit sum is formed in four words, low first, and the upper two are kept. For unsigned a of
// all ones with b = 1 and c = 1, the product's low words are all ones; adding 1 carries through
// both, and the result is 1.
bool IntegerLowering::MultiplyAddHigh64(Desc result, Desc a, Desc b, Desc c, bool isSigned)
{
	for (uint32_t i = 0; i + 1 < result->componentCount; i += 2)
	{
		Desc product[4], addend[4];
		for (uint32_t k = 0; k < 4; ++k)
		{
			product[k] = Temp(UF_REGFORMAT_U32);
			addend[k] = Temp(UF_REGFORMAT_U32);
		}
		std::initializer_list<Desc> sources = {Word(a, i), Word(a, i + 1), Word(b, i), Word(b, i + 1)};
		Emit(UFOP_MUL64, sources, product[0], product[1]);
		Emit(UFOP_MUL64HI, sources, product[2], product[3]);
		w.AddMov(Word(c, i))->dest = addend[0];
		w.AddMov(Word(c, i + 1))->dest = addend[1];
		// The addend is widened to 128 bits to match the product. A negative signed one needs all
		// ones in its upper words, otherwise it would be added as a large positive number.
		if (isSigned)
		{
			Desc sign = Temp(UF_REGFORMAT_U32);
			w.AddAnd(addend[1], Imm(0x80000000u))->dest = sign;
			Emit(UFOP_MOVCBIT, {sign, Imm(0xFFFFFFFFu), Imm(0)}, addend[2]);
			Emit(UFOP_MOVCBIT, {sign, Imm(0xFFFFFFFFu), Imm(0)}, addend[3]);
		}
		else
		{
			w.AddMov(Imm(0))->dest = addend[2];
			w.AddMov(Imm(0))->dest = addend[3];
		}
		Desc carry = Temp(UF_REGFORMAT_U32);
		w.AddMov(Imm(0))->dest = carry;
		// Adds one word at a time, low to high; the order matters because each step uses the carry
		// of the one before.
		for (uint32_t k = 0; k < 4; ++k)
		{
			Desc sum = Temp(UF_REGFORMAT_U32), carry1 = Temp(UF_REGFORMAT_U32), carry2 = Temp(UF_REGFORMAT_U32);
			Emit(UFOP_ADD2, {product[k], addend[k]}, sum, carry1);
			Emit(UFOP_ADD2, {sum, carry}, sum, carry2);
			// At most one of the two carries is set. If the first addition wraps, its sum is at
			// most 0xFFFFFFFE, and adding a carry of 1 to that cannot wrap again.
			w.AddAdd(carry1, carry2)->dest = carry;
			if (k >= 2)
			{
				w.AddMov(sum)->dest = w.GetRegisterComponent(result, i + k - 2);
			}
		}
	}
	return true;
}

/* The high and low halves of sums, differences, products and fused
 * multiply-adds, by the operands' width. */
enum HalfOperation : uint32_t
{
	HALF_ADD,
	HALF_SUB,
	HALF_MUL,
	HALF_MAD,
};

// One row per intrinsic, telling the operation, which half of the double-width result is wanted
// and how the operands are read. An intrinsic that the dispatcher sends to Halves but that has no
// row is refused.
struct HalfRow
{
	QluIntrinsic intrinsic;
	HalfOperation operation;
	bool high;
	bool isSigned;
};

// clang-format off
const HalfRow HALF_ROWS[] = {
	{QluIntrinsic::addl,  HALF_ADD, false, true},  {QluIntrinsic::uaddl, HALF_ADD, false, false},
	{QluIntrinsic::addh,  HALF_ADD, true,  true},  {QluIntrinsic::uaddh, HALF_ADD, true,  false},
	{QluIntrinsic::subl,  HALF_SUB, false, true},  {QluIntrinsic::usubl, HALF_SUB, false, false},
	{QluIntrinsic::subh,  HALF_SUB, true,  true},  {QluIntrinsic::usubh, HALF_SUB, true,  false},
	{QluIntrinsic::mull,  HALF_MUL, false, true},  {QluIntrinsic::umull, HALF_MUL, false, false},
	{QluIntrinsic::mulh,  HALF_MUL, true,  true},  {QluIntrinsic::umulh, HALF_MUL, true,  false},
	{QluIntrinsic::madl,  HALF_MAD, false, true},  {QluIntrinsic::umadl, HALF_MAD, false, false},
	{QluIntrinsic::madh,  HALF_MAD, true,  true},  {QluIntrinsic::umadh, HALF_MAD, true,  false},
};
// clang-format on

bool IntegerLowering::Halves(QluIntrinsic intrinsic)
{
	const HalfRow *row = nullptr;
	// The scan does not stop at a match, so a duplicate row later in the table would win over an
	// earlier one.
	for (const HalfRow &candidate : HALF_ROWS)
	{
		row = candidate.intrinsic == intrinsic ? &candidate : row;
	}
	unsigned width = ResultWidth();
	// Only the multiply-adds read a third operand. The null test on row has to come before its
	// operation is read.
	unsigned operandCount = row != nullptr && row->operation == HALF_MAD ? 3 : 2;
	if (row == nullptr || !IsLoweredWidth(width) || call.arg_size() < operandCount)
	{
		return Refuse();
	}
	uint32_t signedness = row->isSigned ? SIGNEDNESS_SIGNED : SIGNEDNESS_UNSIGNED;
	Desc result = Result(signedness);
	Desc a = Operand(0, signedness), b = Operand(1, signedness);
	Desc c = operandCount == 3 ? Operand(2, signedness) : nullptr;
	uint32_t count = result->componentCount;

	if (width == 64)
	{
		// Each case returns, so 64-bit operands do not reach the code for words and narrower
		// values.
		switch (row->operation)
		{
		case HALF_ADD:
			w.EmitWordPairOp(row->high ? UFOP_ADD64HI : UFOP_ADD64, result, a, b);
			return true;
		case HALF_SUB:
			if (!row->high)
			{
				w.EmitWordPairOp(UFOP_SUB64, result, a, b);
				return true;
			}
			for (uint32_t i = 0; i + 1 < count; i += 2)
			{
				// The high half of a difference is taken from a sum: b is negated into two
				// temporaries and the pair is added to a.
				Desc negated[2] = {Temp(result->format), Temp(result->format)};
				Emit(UFOP_SUB64, {Imm(0), Imm(0), Word(b, i), Word(b, i + 1)}, negated[0], negated[1]);
				Emit(UFOP_ADD64HI, {Word(a, i), Word(a, i + 1), negated[0], negated[1]},
				     w.GetRegisterComponent(result, i), w.GetRegisterComponent(result, i + 1));
			}
			return true;
		case HALF_MUL:
			w.EmitWordPairOp(row->high ? UFOP_MUL64HI : UFOP_MUL64, result, a, b);
			return true;
		case HALF_MAD:
			if (row->high)
			{
				return MultiplyAddHigh64(result, a, b, c, row->isSigned);
			}
			// The low half needs no 128-bit sum, since carries out of bit 63 do not affect it. A
			// 64-bit product followed by a 64-bit addition is enough.
			for (uint32_t i = 0; i + 1 < count; i += 2)
			{
				Desc product[2] = {Temp(UF_REGFORMAT_U32), Temp(UF_REGFORMAT_U32)};
				Emit(UFOP_MUL64, {Word(a, i), Word(a, i + 1), Word(b, i), Word(b, i + 1)}, product[0], product[1]);
				Emit(UFOP_ADD64, {product[0], product[1], Word(c, i), Word(c, i + 1)},
				     w.GetRegisterComponent(result, i), w.GetRegisterComponent(result, i + 1));
			}
			return true;
		}
	}

	if (width == 32)
	{
		// The two-result opcodes write both halves, so the unwanted one goes to this register. For
		// the high half, spare and result trade places in the destination list.
		Desc spare = Temp(result->format, count);
		switch (row->operation)
		{
		case HALF_ADD:
		case HALF_SUB:
		{
			Desc addend = b;
			if (row->operation == HALF_SUB)
			{
				// b may be used elsewhere, so its negation goes to a new register.
				addend = Temp(b->format, b->componentCount);
				w.AppendNegatedMove(b)->dest = addend;
			}
			Emit(UFOP_ADD2, {a, addend}, row->high ? spare : result, row->high ? result : spare);
			return true;
		}
		case HALF_MUL:
			if (row->high)
			{
				Emit(UFOP_MUL2, {a, b}, spare, result);
			}
			else
			{
				// The low word of a product is the same for signed and unsigned operands, so a
				// plain multiply will do.
				w.AddMul(a, b)->dest = result;
			}
			return true;
		case HALF_MAD:
			if (row->high)
			{
				Emit(UFOP_MAD2, {a, b, c}, spare, result);
			}
			else
			{
				w.AddMad(a, b, c)->dest = result;
			}
			return true;
		}
	}

	/* Narrow operands: sums in their own width, products in the next
	 * wider one, and the high half shifted down. */
	bool product = row->operation == HALF_MUL || row->operation == HALF_MAD;
	// An 8-bit product needs up to 16 bits and a 16-bit one up to 32, so doubling the width holds
	// it whole. With unsigned 8-bit 0x12 and 0x34 the product is 0x3A8, and shifting it down by 8
	// gives the high half, 3.
	unsigned twinWidth = product ? width * 2 : width;
	uint32_t format = TwinFormat(twinWidth, row->isSigned);
	auto copy = [&](Desc source)
	{
		// The move converts the operand to the working format in a register of its own, so later
		// steps may overwrite the copy.
		Desc twin = Temp(format, source->componentCount);
		w.EmitMove(source, 0, 0)->dest = twin;
		return twin;
	};
	Desc ta = copy(a), tb = copy(b);
	Desc target = row->high ? Temp(format, count) : result;
	switch (row->operation)
	{
	case HALF_ADD:
		w.AddAdd(ta, tb)->dest = target;
		break;
	case HALF_SUB:
		// Negates in place, which is allowed because tb is the private copy; the operand b keeps
		// its value.
		w.AppendNegatedMove(tb)->dest = tb;
		w.AddAdd(ta, tb)->dest = target;
		break;
	case HALF_MUL:
		w.AddMul(ta, tb)->dest = target;
		break;
	case HALF_MAD:
		w.AddMad(ta, tb, copy(c))->dest = target;
		break;
	}
	if (row->high)
	{
		uint32_t shiftFormat = product && width == 16 ? UF_REGFORMAT_U32 : UF_REGFORMAT_I32;
		w.AddShr(target, Imm(width, shiftFormat))->dest = result;
	}
	return true;
}

bool IntegerLowering::MultiplyAddSaturate()
{
	Desc a = Operand(0);
	UniflexInstructionRecord *record = Emit(UFOP_MAD, {a, Operand(1), Operand(2)}, Result());
	// Integers get modifier 3, the same saturating one that EmitSaturatingAddSub puts on narrow
	// results; an F32 operand gets 1 instead.
	record->destModifier = a->format == UF_REGFORMAT_F32 ? 1 : 3;
	return true;
}

bool IntegerLowering::SaturatingAddSub(bool isAdd, bool isSigned)
{
	unsigned width = ResultWidth();
	if (!IsLoweredWidth(width))
	{
		return Refuse();
	}
	// Result and operands are fetched with the same signedness, because the limits to clamp to
	// depend on it.
	uint32_t signedness = isSigned ? SIGNEDNESS_SIGNED : SIGNEDNESS_UNSIGNED;
	w.EmitSaturatingAddSub(Result(signedness), Operand(0, signedness), Operand(1, signedness), isAdd, isSigned, width);
	return true;
}

/* {value, overflow} in two words. The signed forms test the signs, so a
 * negative result that did not overflow reports none. */
bool IntegerLowering::WithOverflow(unsigned id)
{
	auto *pair = llvm::dyn_cast<llvm::StructType>(call.getType());
	// Only a two-member struct result with 32-bit operands is lowered, since the value and the
	// flag are written as one word each.
	if (pair == nullptr || pair->getNumElements() != 2 || OperandWidth() != 32)
	{
		return Refuse();
	}
	bool isSigned = id == llvm::Intrinsic::sadd_with_overflow || id == llvm::Intrinsic::ssub_with_overflow ||
	                id == llvm::Intrinsic::smul_with_overflow;
	uint32_t signedness = isSigned ? SIGNEDNESS_SIGNED : SIGNEDNESS_UNSIGNED;
	uint32_t format = isSigned ? UF_REGFORMAT_I32 : UF_REGFORMAT_U32;
	// Component 0 is the value and component 1 the flag. Each case may leave any nonzero word in
	// the flag; the select at the end turns it into 1.
	Desc result = w.GetValueRegister(&call, format);
	Desc value = w.GetRegisterComponent(result, 0), flag = w.GetRegisterComponent(result, 1);
	Desc a = Operand(0, signedness), b = Operand(1, signedness);
	Desc one = Imm(1, format), zero = Imm(0, format);
	switch (id)
	{
	case llvm::Intrinsic::uadd_with_overflow:
		// The second result is the carry, so 0xFFFFFFFF + 2 gives the value 1 and a set flag.
		Emit(UFOP_ADD2, {a, b}, value, flag);
		break;
	case llvm::Intrinsic::umul_with_overflow:
		// The high word of the product serves as the flag. 0x10000 * 0x30000 gives a low word of 0
		// and a high word of 3, which the final select reduces to 1.
		Emit(UFOP_MUL2, {a, b}, value, flag);
		break;
	case llvm::Intrinsic::usub_with_overflow:
		w.AddSub(a, b)->dest = value;
		// An unsigned difference wraps exactly when a is below b, so the operands are compared and
		// the difference is not needed.
		Emit(UFOP_SETBLT, {a, b}, flag);
		break;
	case llvm::Intrinsic::smul_with_overflow:
	{
		/* Overflow: the high word is not the sign of the low one. */
		Desc high = Temp(UF_REGFORMAT_I32), sign = Temp(UF_REGFORMAT_I32);
		Emit(UFOP_MUL2, {a, b}, value, high);
		// The arithmetic shift spreads the low word's sign over a whole word. For -2 * 3 both high
		// and sign are all ones, so no overflow; for 0x40000000 * 2 high is 0 but sign is all
		// ones, so the flag is set.
		Emit(UFOP_ASR, {value, Imm(31)}, sign);
		Emit(UFOP_SETBNE, {high, sign}, flag);
		break;
	}
	default:
	{
		/* Overflow: the result's sign differs from the sign both
		 * operands of the sum share. */
		bool isAdd = id == llvm::Intrinsic::sadd_with_overflow;
		Desc t1 = Temp(UF_REGFORMAT_I32), t2 = Temp(UF_REGFORMAT_I32);
		if (isAdd)
		{
			w.AddAdd(a, b)->dest = value;
		}
		else
		{
			w.AddSub(a, b)->dest = value;
		}
		// The top bit of t1 says that a and the value differ in sign. For a sum, t2 says the same
		// of b; for a difference, it says that a and b differ. Both set means overflow: 0x7FFFFFFF
		// + 1 gives 0xFFFFFFFF and 0x80000001, whose AND is negative.
		w.AppendInstruction(UFOP_XOR, {a, value})->dest = t1;
		w.AppendInstruction(UFOP_XOR, {isAdd ? b : a, isAdd ? value : b})->dest = t2;
		w.AddAnd(t1, t2)->dest = t1;
		Emit(UFOP_SETBLT, {t1, Imm(0, UF_REGFORMAT_I32)}, flag);
		break;
	}
	}
	// Consumers expect 0 or 1, while the flag may hold a high word or the comparison's own form of
	// true.
	Emit(UFOP_MOVCBIT, {flag, one, zero}, flag);
	return true;
}

// Both operands are viewed in the result's format, so signedness is settled in one place and the
// comparison follows it.
bool IntegerLowering::MinMax(bool isMax, bool isSigned)
{
	unsigned width = ResultWidth();
	if (!IsLoweredWidth(width) || call.arg_size() < 2)
	{
		return Refuse();
	}
	Desc result = Result(isSigned ? SIGNEDNESS_SIGNED : SIGNEDNESS_UNSIGNED);
	Desc a = w.GetRegisterWithFormat(Operand(0), result->format);
	Desc b = w.GetRegisterWithFormat(Operand(1), result->format);
	if (width != 64)
	{
		w.EmitIntegerMinMax(result, a, b, isMax, width);
		return true;
	}
	for (uint32_t i = 0; i + 1 < result->componentCount; i += 2)
	{
		// EmitIntegerMinMax handles a single 64-bit element, so vectors are cut into two-word
		// views. The same offset i is used for the result and both operands, which keeps the
		// elements matched.
		Desc element = w.ReshapeRegister(w.GetRegisterComponent(result, i), 2, 0);
		auto view = [&](Desc operand)
		{
			return operand->regType == UFREG_TYPE_IMMEDIATE || operand->componentCount == 1
			           ? operand
			           : w.ReshapeRegister(w.GetRegisterComponent(operand, i), 2, 0);
		};
		w.EmitIntegerMinMax(element, view(a), view(b), isMax, width);
	}
	return true;
}

// Reads the operand as signed whatever its own format is. The second operand of llvm.abs is not
// consulted.
bool IntegerLowering::Absolute()
{
	unsigned width = ResultWidth();
	if (!IsLoweredWidth(width))
	{
		return Refuse();
	}
	Desc a = Operand(0, SIGNEDNESS_SIGNED);
	Desc result = Result(SIGNEDNESS_SIGNED);
	if (width != 64)
	{
		Emit(UFOP_ABS, {a}, result);
		return true;
	}
	for (uint32_t i = 0; i + 1 < result->componentCount; i += 2)
	{
		Emit(UFOP_ABS64, {Word(a, i), Word(a, i + 1)}, w.GetRegisterComponent(result, i),
		     w.GetRegisterComponent(result, i + 1));
	}
	return true;
}

} // namespace

const UniflexRegisterDesc *GlintorWriter::GetPackFormatImmediate(uint32_t width, bool isSigned)
{
	/* 8-bit unsigned 0, signed 1; 16-bit 2, 3; 32-bit 4, 5. */
	uint32_t code = width == 32 ? 4 : width == 16 ? 2 : 0;
	/* The back end reads the code as a number in the immediate's word, as
	 * every other pack the writer emits gives it, not as float bits. */
	return GetImmediateRegister(code + (isSigned ? 1 : 0), UF_REGFORMAT_F32);
}

// The append path creates records without negation, so the flag is set afterwards. The caller
// still has to set the destination.
UniflexInstructionRecord *GlintorWriter::AppendNegatedMove(const UniflexRegisterDesc *source)
{
	UniflexInstructionRecord *record = AddMov(source);
	record->negateSource0 = 1;
	return record;
}

// Up to 32 bits a single MIN or MAX does the work. A 64-bit value is compared once as a word pair,
// and the same flag then selects both words, so that the result cannot mix words of a and b. The
// 64-bit form covers one element; callers must split vectors first.
void GlintorWriter::EmitIntegerMinMax(const UniflexRegisterDesc *result, const UniflexRegisterDesc *a,
                                      const UniflexRegisterDesc *b, bool isMax, unsigned width)
{
	if (width != 64)
	{
		AppendInstruction(isMax ? UFOP_MAX : UFOP_MIN, {a, b})->dest = result;
		return;
	}
	auto word = [this](const UniflexRegisterDesc *desc, uint32_t index)
	{
		return desc->regType == UFREG_TYPE_IMMEDIATE || desc->componentCount == 1 ? desc
		                                                                          : GetRegisterComponent(desc, index);
	};
	const UniflexRegisterDesc *less = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	AppendInstruction(UFOP_SETBLT64, {word(a, 0), word(a, 1), word(b, 0), word(b, 1)})->dest = less;
	for (uint32_t k = 0; k < 2; ++k)
	{
		// less means a < b. A minimum then takes a and a maximum takes b; if the two are equal,
		// the other operand is chosen, which has the same value.
		const UniflexRegisterDesc *first = isMax ? word(b, k) : word(a, k);
		const UniflexRegisterDesc *second = isMax ? word(a, k) : word(b, k);
		AddMovCBit(less, first, second)->dest = GetRegisterComponent(result, k);
	}
}

// Narrow widths rely on the saturating destination modifier. A 64-bit operation is computed with
// wrap-around in a temporary, tested for overflow, and replaced by the limit where needed. Widths
// above 32 other than 64 clear the emit flag.
void GlintorWriter::EmitSaturatingAddSub(const UniflexRegisterDesc *result, const UniflexRegisterDesc *a,
                                         const UniflexRegisterDesc *b, bool isAdd, bool isSigned, unsigned width)
{
	if (width <= 32)
	{
		UniflexInstructionRecord *record = AppendInstruction(isAdd ? UFOP_ADD : UFOP_SUB, {a, b});
		record->dest = result;
		record->destModifier = 3; /* saturating */
		return;
	}
	uint32_t words = (width + 31) / 32;
	if (width != 64)
	{
		ClearEmitFlag();
		return;
	}
	// A vector is handled by calling this method again on two-word views, one per element; element
	// 1 starts at component 2. Each view of the result has exactly two components, so the nested
	// call skips this branch.
	if (result->componentCount > words)
	{
		for (uint32_t e = 0; e * words < result->componentCount; ++e)
		{
			auto view = [&](const UniflexRegisterDesc *desc)
			{
				return desc->regType == UFREG_TYPE_IMMEDIATE || desc->componentCount == 1
				           ? desc
				           : ReshapeRegister(GetRegisterComponent(desc, e * words), words, 0);
			};
			EmitSaturatingAddSub(view(result), view(a), view(b), isAdd, isSigned, width);
		}
		return;
	}
	auto word = [this](const UniflexRegisterDesc *desc, uint32_t index)
	{
		return desc->regType == UFREG_TYPE_IMMEDIATE || desc->componentCount == 1 ? desc
		                                                                          : GetRegisterComponent(desc, index);
	};
	auto asFormat = [this](const UniflexRegisterDesc *desc, uint32_t format)
	{ return GetRegisterWithFormat(desc, format); };
	// The wrapped sum stays apart from result, because the overflow tests and the final select
	// still need it together with the operands.
	const UniflexRegisterDesc *sum = NewTempRegister(UF_REGFORMAT_U32, 2, nullptr);
	UniflexInstructionRecord *wide =
		AppendInstruction(isAdd ? UFOP_ADD64 : UFOP_SUB64, {word(a, 0), word(a, 1), word(b, 0), word(b, 1)});
	wide->dest = GetRegisterComponent(sum, 0);
	wide->dest2 = GetRegisterComponent(sum, 1);
	if (isSigned)
	{
		// Only the sign matters for signed overflow, so the tests look at the high words alone.
		auto top = [&](const UniflexRegisterDesc *desc) { return asFormat(word(desc, 1), UF_REGFORMAT_I32); };
		const UniflexRegisterDesc *t1 = NewTempRegister(UF_REGFORMAT_I32, 1, nullptr);
		const UniflexRegisterDesc *t2 = NewTempRegister(UF_REGFORMAT_I32, 1, nullptr);
		const UniflexRegisterDesc *overflow = NewTempRegister(UF_REGFORMAT_I32, 1, nullptr);
		const UniflexRegisterDesc *negative = NewTempRegister(UF_REGFORMAT_I32, 1, nullptr);
		// Same sign test as WithOverflow: a sum overflows if both operands differ in sign from it,
		// a difference if a differs in sign from both b and the result.
		AppendInstruction(UFOP_XOR, {top(a), isAdd ? top(sum) : top(b)})->dest = t1;
		AppendInstruction(UFOP_XOR, {isAdd ? top(b) : top(a), top(sum)})->dest = t2;
		AddAnd(t1, t2)->dest = t1;
		AppendInstruction(UFOP_SETBLT, {t1, GetImmediateRegister(0, UF_REGFORMAT_I32)})->dest = overflow;
		// The direction of the overflow follows from one operand. A sum overflows downward if a is
		// negative; a difference overflows upward if b is negative, because subtracting it adds.
		AppendInstruction(UFOP_SETBLT, {isAdd ? top(a) : top(b), GetImmediateRegister(0, UF_REGFORMAT_I32)})->dest =
			negative;
		const UniflexRegisterDesc *limit = NewTempRegister(UF_REGFORMAT_I32, 2, nullptr);
		// Builds the limit word by word: the minimum is 0 and 0x80000000, the maximum 0xFFFFFFFF
		// and 0x7FFFFFFF, low word first. For a sum, a negative a selects the minimum; for a
		// difference, a negative b selects the maximum. The largest value plus 1 therefore stays
		// at the maximum.
		for (uint32_t k = 0; k < 2; ++k)
		{
			uint32_t toward = k == 1 ? 0x80000000u : 0;         /* the minimum's word */
			uint32_t away = k == 1 ? 0x7FFFFFFFu : 0xFFFFFFFFu; /* the maximum's word */
			const UniflexRegisterDesc *p = GetImmediateRegister(isAdd ? toward : away, UF_REGFORMAT_I32);
			const UniflexRegisterDesc *q = GetImmediateRegister(isAdd ? away : toward, UF_REGFORMAT_I32);
			AddMovCBit(negative, p, q)->dest = GetRegisterComponent(limit, k);
		}
		for (uint32_t k = 0; k < 2; ++k)
		{
			AddMovCBit(overflow, GetRegisterComponent(limit, k), GetRegisterComponent(sum, k))->dest =
				GetRegisterComponent(result, k);
		}
		return;
	}
	const UniflexRegisterDesc *wrapped = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	// Forces unsigned views, so that the 64-bit comparisons below treat a set top bit as a large
	// value and not as a sign.
	auto u32 = [&](const UniflexRegisterDesc *desc, uint32_t k) { return asFormat(word(desc, k), UF_REGFORMAT_U32); };
	if (isAdd)
	{
		// A wrapped sum is smaller than either operand: all ones plus 2 gives 1, which is below a.
		// A difference is tested before wrapping, by a < b.
		AppendInstruction(UFOP_SETBLT64, {u32(sum, 0), u32(sum, 1), u32(a, 0), u32(a, 1)})->dest = wrapped;
	}
	else
	{
		AppendInstruction(UFOP_SETBLT64, {u32(a, 0), u32(a, 1), u32(b, 0), u32(b, 1)})->dest = wrapped;
	}
	// Both words of an unsigned limit are alike, all ones for a sum and zero for a difference, so
	// one immediate serves both.
	const UniflexRegisterDesc *limit = GetImmediateRegister(isAdd ? 0xFFFFFFFFu : 0, UF_REGFORMAT_U32);
	for (uint32_t k = 0; k < 2; ++k)
	{
		AddMovCBit(wrapped, limit, GetRegisterComponent(sum, k))->dest = GetRegisterComponent(result, k);
	}
}

// Returns true if the call was one of the intrinsics handled here, even if it was refused and the
// emit flag cleared, and false if some other lowering should have it. The callee is dereferenced
// without a test, so the call must be a direct one.
bool GlintorWriter::LowerIntegerIntrinsic(llvm::CallInst &call)
{
	llvm::Function *callee = call.getCalledFunction();
	IntegerLowering lowering(*this, call);
	if (llvm::Optional<QluIntrinsic> qlu = LookupQluIntrinsic(*callee))
	{
		// A recognised QluIntrinsic is settled in this switch; even its default returns, so the
		// LLVM intrinsic IDs are consulted only for other callees.
		switch (*qlu)
		{
		case QluIntrinsic::flsb:
			return lowering.TrailingZeros(false);
		case QluIntrinsic::ctlzs:
			lowering.Emit(UFOP_LASTSETBIT_S_D3D, {lowering.Operand(0)}, lowering.Result());
			return true;
		case QluIntrinsic::ftb:
			return lowering.PopulationCount(UFOP_LASTSETBIT);
		case QluIntrinsic::bitrev:
			return lowering.BitReverse();
		case QluIntrinsic::rotate:
			return lowering.Rotate();
		case QluIntrinsic::bfi:
			return lowering.BitField(UFOP_BFI, 4);
		case QluIntrinsic::bfi_glcommon:
			return lowering.BitField(UFOP_BFI_GLSL, 4);
		case QluIntrinsic::ibfe:
			return lowering.BitField(UFOP_IBFE, 3);
		case QluIntrinsic::ibfe_glcommon:
			return lowering.BitField(UFOP_IBFE_GLSL, 3);
		case QluIntrinsic::ubfe:
			return lowering.BitField(UFOP_UBFE, 3);
		case QluIntrinsic::ubfe_glcommon:
			return lowering.BitField(UFOP_UBFE_GLSL, 3);
		case QluIntrinsic::addl:
		case QluIntrinsic::addh:
		case QluIntrinsic::uaddl:
		case QluIntrinsic::uaddh:
		case QluIntrinsic::subl:
		case QluIntrinsic::subh:
		case QluIntrinsic::usubl:
		case QluIntrinsic::usubh:
		case QluIntrinsic::mull:
		case QluIntrinsic::mulh:
		case QluIntrinsic::umull:
		case QluIntrinsic::umulh:
		case QluIntrinsic::madl:
		case QluIntrinsic::madh:
		case QluIntrinsic::umadl:
		case QluIntrinsic::umadh:
			return lowering.Halves(*qlu);
		case QluIntrinsic::madsat:
		case QluIntrinsic::umadsat:
			return lowering.MultiplyAddSaturate();
		case QluIntrinsic::min:
			return lowering.MinMax(false, true);
		case QluIntrinsic::max:
			return lowering.MinMax(true, true);
		case QluIntrinsic::umin:
			return lowering.MinMax(false, false);
		case QluIntrinsic::umax:
			return lowering.MinMax(true, false);
		default:
			return false;
		}
	}
	switch (callee->getIntrinsicID())
	{
	case llvm::Intrinsic::ctlz:
		return lowering.LeadingZeros();
	case llvm::Intrinsic::cttz:
		// Operand 1 is true when zero may be poison, so the guard is its negation. Anything but
		// the constant true keeps the guard.
		return lowering.TrailingZeros(!lowering.IsTrue(1));
	case llvm::Intrinsic::ctpop:
		return lowering.PopulationCount(UFOP_COUNTBITS);
	case llvm::Intrinsic::bswap:
		return lowering.ByteSwap();
	case llvm::Intrinsic::fshl:
		return lowering.FunnelShift(true);
	case llvm::Intrinsic::fshr:
		return lowering.FunnelShift(false);
	case llvm::Intrinsic::sadd_sat:
		return lowering.SaturatingAddSub(true, true);
	case llvm::Intrinsic::uadd_sat:
		return lowering.SaturatingAddSub(true, false);
	case llvm::Intrinsic::ssub_sat:
		return lowering.SaturatingAddSub(false, true);
	case llvm::Intrinsic::usub_sat:
		return lowering.SaturatingAddSub(false, false);
	case llvm::Intrinsic::sadd_with_overflow:
	case llvm::Intrinsic::uadd_with_overflow:
	case llvm::Intrinsic::ssub_with_overflow:
	case llvm::Intrinsic::usub_with_overflow:
	case llvm::Intrinsic::smul_with_overflow:
	case llvm::Intrinsic::umul_with_overflow:
		return lowering.WithOverflow(callee->getIntrinsicID());
	case llvm::Intrinsic::smin:
		return lowering.MinMax(false, true);
	case llvm::Intrinsic::smax:
		return lowering.MinMax(true, true);
	case llvm::Intrinsic::umin:
		return lowering.MinMax(false, false);
	case llvm::Intrinsic::umax:
		return lowering.MinMax(true, false);
	case llvm::Intrinsic::abs:
		return lowering.Absolute();
	default:
		return false;
	}
}
