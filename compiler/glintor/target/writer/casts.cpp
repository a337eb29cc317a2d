/*
 * Conversion and cast instructions. Most conversions are one move between
 * registers whose formats the writer chooses (the move converts into the
 * destination's format); 64-bit values, two words low first, get explicit
 * per-word code, and bit casts that change the element size split or join
 * words with shifts.
 */
#include <algorithm>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>

#include "passes/api_info.h"
#include "passes/ir_rewrite.h"
#include "passes/sampler_image.h"
#include "target/writer/glintor_writer.h"

namespace
{

constexpr uint32_t ALL_ONES = 0xFFFFFFFFu;
constexpr uint32_t SIGN_BIT = 0x80000000u;

/* Address spaces that the generic-address operations tell apart. */
constexpr unsigned ADDRESS_SPACE_PRIVATE = 0;
constexpr unsigned ADDRESS_SPACE_GLOBAL = 1;
constexpr unsigned ADDRESS_SPACE_CONSTANT = 2;
constexpr unsigned ADDRESS_SPACE_GENERIC = 4;
constexpr unsigned ADDRESS_SPACE_ORDERED_GLOBAL = 11;
constexpr unsigned ADDRESS_SPACE_WORD_INDEX_A = 31;
constexpr unsigned ADDRESS_SPACE_WORD_INDEX_B = 32;
constexpr unsigned ADDRESS_SPACE_DESCRIPTOR_BUFFER = 33;

/* Bytes per element of a register format. */
uint32_t FormatByteSize(uint32_t format)
{
	switch (format)
	{
	case UF_REGFORMAT_U8:
	case UF_REGFORMAT_I8_UN:
	case UF_REGFORMAT_U8_UN:
		return 1;
	case UF_REGFORMAT_F16:
	case UF_REGFORMAT_I16:
	case UF_REGFORMAT_U16:
		return 2;
	// Every other format counts as one 4-byte word. The expression 32 - 8 * bytes in
	// TranslateTrunc therefore yields 24, 16 or 0, and not a shift by the full 32 bits.
	default:
		return 4;
	}
}

// Goes through the scalar type so that vectors of pointers work too. The type must be a pointer or
// such a vector, or the cast asserts.
unsigned PointerAddressSpace(llvm::Type *type)
{
	return llvm::cast<llvm::PointerType>(type->getScalarType())->getAddressSpace();
}

} // namespace

void GlintorWriter::TranslateCast(llvm::Instruction &instruction)
{
	switch (instruction.getOpcode())
	{
	case llvm::Instruction::Trunc:
		TranslateTrunc(instruction);
		return;
	case llvm::Instruction::ZExt:
	case llvm::Instruction::SExt:
		TranslateIntExtension(instruction);
		return;
	case llvm::Instruction::FPToUI:
	case llvm::Instruction::FPToSI:
		TranslateFPToInt(instruction);
		return;
	case llvm::Instruction::UIToFP:
	case llvm::Instruction::SIToFP:
		TranslateIntToFP(instruction);
		return;
	case llvm::Instruction::FPTrunc:
	case llvm::Instruction::FPExt:
		TranslateFloatResize(instruction);
		return;
	case llvm::Instruction::BitCast:
		TranslateBitCast(instruction);
		return;
	case llvm::Instruction::IntToPtr:
	{
		// Both sides get the same signedness, so the moves below copy the bits and convert
		// nothing.
		const UniflexRegisterDesc *d = GetRegisterWithSignedness(GetValueRegister(&instruction), true);
		const UniflexRegisterDesc *s = GetRegisterWithSignedness(GetValueRegister(instruction.getOperand(0)), true);
		unsigned space = PointerAddressSpace(instruction.getType());
		// With 64-bit addressing, global and constant pointers take two words, copied one at a
		// time. Other spaces, and every space under 32-bit addressing, take the single move below.
		if ((space == ADDRESS_SPACE_GLOBAL || space == ADDRESS_SPACE_CONSTANT) && !settings.addressing32Bit)
		{
			AddMov(GetScalarComponent(s, 0))->dest = GetScalarComponent(d, 0);
			AddMov(GetScalarComponent(s, 1))->dest = GetScalarComponent(d, 1);
			return;
		}
		AddMov(s)->dest = d;
		return;
	}
	case llvm::Instruction::PtrToInt:
		TranslatePtrToInt(instruction);
		return;
	case llvm::Instruction::AddrSpaceCast:
		TranslateAddrSpaceCast(instruction);
		return;
	default:
		// A cast without a case here cannot be expressed, so the whole function is marked as not
		// emitted.
		ClearEmitFlag();
		return;
	}
}

// Narrows by masking each element to the result's width, or emits nothing when a preceding shift
// has already done the work.
void GlintorWriter::TranslateTrunc(llvm::Instruction &instruction)
{
	llvm::Value *operand = instruction.getOperand(0);
	/* The result's register is not made before it may be bound instead. */
	uint32_t bytes = FormatByteSize(GetRegisterFormatForType(instruction.getType(), 0, false, false));
	if (auto *shift = llvm::dyn_cast<llvm::BinaryOperator>(operand))
	{
		auto *amount = llvm::dyn_cast<llvm::ConstantInt>(shift->getOperand(1));
		// Shifting a 32-bit value right by 24 leaves 8 bits, and by 16 leaves 16 bits, so the mask
		// would change nothing. The amount must match the result's width exactly; any other shift
		// goes on to the mask.
		if (shift->getOpcode() == llvm::Instruction::LShr && amount != nullptr &&
		    amount->getZExtValue() == 32 - 8 * bytes && operand->getType()->getScalarSizeInBits() <= 32)
		{
			/* The shift has cleared every bit above the result. */
			BindValueToRegister(&instruction, GetValueRegister(operand));
			return;
		}
	}
	const UniflexRegisterDesc *d = GetRegisterWithSignedness(GetValueRegister(&instruction), false);
	const UniflexRegisterDesc *s = GetRegisterWithSignedness(GetValueRegister(operand), false);
	// One result byte gives the mask 0xFF, two give 0xFFFF and four give all ones.
	const UniflexRegisterDesc *mask = GetImmediateRegister(ALL_ONES >> (32 - 8 * bytes), UF_REGFORMAT_U32);
	if (operand->getType()->getScalarSizeInBits() == 64)
	{
		/* The low word of each pair: a vector of pairs is not read as its
		 * first words in a row. */
		for (uint32_t i = 0; i < d->componentCount; ++i)
		{
			// Element i starts at word 2 * i, so element 1 of a 64-bit vector is read from word 2;
			// word 1 is the high half of element 0.
			AddAnd(GetScalarComponent(s, 2 * i), mask)->dest = GetScalarComponent(d, i);
		}
		return;
	}
	AddAnd(s, mask)->dest = d;
}

// Splits by source width: one-bit booleans first, then results that fit in a word, then 64-bit
// results, whose high word has to be made separately.
void GlintorWriter::TranslateIntExtension(llvm::Instruction &instruction)
{
	bool isSigned = instruction.getOpcode() == llvm::Instruction::SExt;
	llvm::Value *operand = instruction.getOperand(0);
	const UniflexRegisterDesc *d = GetRegisterWithSignedness(GetValueRegister(&instruction), isSigned);
	const UniflexRegisterDesc *s = GetRegisterWithSignedness(GetValueRegister(operand), isSigned);
	uint32_t sourceWidth = operand->getType()->getScalarSizeInBits();
	uint32_t width = instruction.getType()->getScalarSizeInBits();
	auto imm = [this](uint32_t bits) { return GetImmediateRegister(bits, UF_REGFORMAT_U32); };
	uint32_t elements = s->componentCount;

	if (sourceWidth == 1)
	{
		if (width == 64)
		{
			for (uint32_t i = 0; i < elements; ++i)
			{
				const UniflexRegisterDesc *low = GetScalarComponent(d, 2 * i);
				if (isSigned)
				{
					// The conditional move turns any set boolean into all ones, which is -1 in the
					// low word. The same word is then copied to the high half to make a 64-bit -1.
					AddMovCBit(GetScalarComponent(s, i), imm(ALL_ONES), imm(0))->dest = low;
					AddMov(low)->dest = GetScalarComponent(d, 2 * i + 1);
				}
				else
				{
					// The source is viewed in the destination's format, so its bits are copied
					// without conversion. This relies on the boolean being held as 0 or 1, not as
					// a mask.
					AddMov(GetScalarComponent(GetRegisterWithFormat(s, d->format), i))->dest = low;
					AddMov(imm(0))->dest = GetScalarComponent(d, 2 * i + 1);
				}
			}
			return;
		}
		if (isSigned)
		{
			// True becomes -1 cut to the result's width: 0xFF for 8 bits, 0xFFFF for 16 and all
			// ones from 32 up.
			AddMovCBit(s, imm(width >= 32 ? ALL_ONES : ALL_ONES >> (32 - width)), imm(0))->dest = d;
		}
		else
		{
			AddMov(GetRegisterWithFormat(s, d->format))->dest = d;
		}
		return;
	}
	if (width != 64)
	{
		// The signedness given to both registers above decides whether this converting move
		// extends with zeros or with the sign.
		AddMov(s)->dest = d;
		return;
	}
	/* The high word: zero, or the sign spread over all 32 bits. */
	auto highWordOf = [&](const UniflexRegisterDesc *value, uint32_t count) -> const UniflexRegisterDesc *
	{
		if (!isSigned)
		{
			return imm(0);
		}
		// Bit 31 is isolated first, and the conditional move then spreads it. For 0xFFFFFFFE (-2)
		// the high word is all ones; for 5 it is 0.
		const UniflexRegisterDesc *sign = NewTempRegister(UF_REGFORMAT_U32, count, nullptr);
		const UniflexRegisterDesc *high = NewTempRegister(UF_REGFORMAT_U32, count, nullptr);
		AddAnd(value, imm(SIGN_BIT))->dest = sign;
		AddMovCBit(sign, imm(ALL_ONES), imm(0))->dest = high;
		return high;
	};
	if (sourceWidth == 32)
	{
		// The high words of all elements are computed in one go, then interleaved with the low
		// ones: element 1 fills words 2 and 3.
		const UniflexRegisterDesc *high = highWordOf(s, elements);
		for (uint32_t i = 0; i < elements; ++i)
		{
			AddMov(GetScalarComponent(s, i))->dest = GetScalarComponent(d, 2 * i);
			AddMov(GetScalarComponent(high, i))->dest = GetScalarComponent(d, 2 * i + 1);
		}
		return;
	}
	/* A narrower source is widened by the move into a word first. */
	const UniflexRegisterDesc *extended = NewTempRegister(d->format, 1, nullptr);
	AddMov(s)->dest = extended;
	// The sign must be taken from the widened word, because the test looks at bit 31. A signed
	// byte 0xFE has become 0xFFFFFFFE by now, so its high word is all ones.
	const UniflexRegisterDesc *high = highWordOf(extended, 1);
	AddMov(extended)->dest = GetScalarComponent(d, 0);
	AddMov(high)->dest = GetScalarComponent(d, 1);
}

// Results of up to 32 bits are one converting move. A 64-bit result is converted one element at a
// time through a two-word temporary.
void GlintorWriter::TranslateFPToInt(llvm::Instruction &instruction)
{
	bool isSigned = instruction.getOpcode() == llvm::Instruction::FPToSI;
	const UniflexRegisterDesc *d = GetRegisterWithSignedness(GetValueRegister(&instruction), isSigned);
	const UniflexRegisterDesc *s = GetValueRegister(instruction.getOperand(0));
	if (instruction.getType()->getScalarSizeInBits() != 64)
	{
		EmitMove(s, 0, 0)->dest = d;
		return;
	}
	const UniflexRegisterDesc *pair = NewTempRegister(isSigned ? UF_REGFORMAT_I32 : UF_REGFORMAT_U32, 2, nullptr);
	for (uint32_t i = 0; i < s->componentCount; ++i)
	{
		// Rounding is toward zero, as the LLVM conversions demand: -2.7 becomes -2. The temporary
		// pair is reused for each element, so both of its words are copied out before the next
		// round.
		EmitFloatToInt64(GetScalarComponent(s, i), pair, isSigned, false, ROUND_TOWARD_ZERO);
		AddMov(GetRegisterComponent(pair, 0))->dest = GetScalarComponent(d, 2 * i);
		AddMov(GetRegisterComponent(pair, 1))->dest = GetScalarComponent(d, 2 * i + 1);
	}
}

void GlintorWriter::TranslateIntToFP(llvm::Instruction &instruction)
{
	bool isSigned = instruction.getOpcode() == llvm::Instruction::SIToFP;
	llvm::Value *operand = instruction.getOperand(0);
	const UniflexRegisterDesc *d = GetValueRegister(&instruction);
	// The source's signedness decides the value: the word 0xFFFFFFFF is -1 for a signed conversion
	// and 4294967295 for an unsigned one.
	const UniflexRegisterDesc *s = GetRegisterWithSignedness(GetValueRegister(operand), isSigned);
	if (operand->getType()->getScalarSizeInBits() != 64)
	{
		EmitMove(s, 1, 0)->dest = d;
		return;
	}
	const UniflexRegisterDesc *pair = NewTempRegister(isSigned ? UF_REGFORMAT_I32 : UF_REGFORMAT_U32, 2, nullptr);
	// Counts float results, not source words: result i is made from source words 2 * i and 2 * i +
	// 1, gathered into the pair first.
	for (uint32_t i = 0; i < d->componentCount; ++i)
	{
		AddMov(GetScalarComponent(s, 2 * i))->dest = GetRegisterComponent(pair, 0);
		AddMov(GetScalarComponent(s, 2 * i + 1))->dest = GetRegisterComponent(pair, 1);
		/* The conversion instructions round to nearest, ties to even. */
		EmitInt64Convert(pair, instruction.getType(), isSigned, isSigned, false, ROUND_TO_NEAREST_EVEN, false)->dest =
			GetScalarComponent(d, i);
	}
}

void GlintorWriter::TranslateFloatResize(llvm::Instruction &instruction)
{
	llvm::Type *from = instruction.getOperand(0)->getType()->getScalarType();
	llvm::Type *to = instruction.getType()->getScalarType();
	bool narrowing = instruction.getOpcode() == llvm::Instruction::FPTrunc;
	// Only float to half and half to float pass; any other pair of types is refused before a
	// register is requested.
	if (!(narrowing ? from->isFloatTy() && to->isHalfTy() : from->isHalfTy() && to->isFloatTy()))
	{
		/* Doubles are lowered before the writer. */
		ClearEmitFlag();
		return;
	}
	const UniflexRegisterDesc *d = GetValueRegister(&instruction);
	const UniflexRegisterDesc *s = GetValueRegister(instruction.getOperand(0));
	if (narrowing)
	{
		EmitPackHalfPerComponent(s, d, settings.apiKind == API_KIND_OPENCL ? 0 : 2);
		return;
	}
	// Each half is first moved alone into this one-component register, which is then unpacked into
	// result component i.
	const UniflexRegisterDesc *single = NewTempRegister(s->format, 1, nullptr);
	for (uint32_t i = 0; i < d->componentCount; ++i)
	{
		AddMov(GetScalarComponent(s, i))->dest = single;
		AddUnpackHalf2(single)->dest = GetScalarComponent(d, i);
	}
}

// Reinterprets bits without changing them. Samplers and pointers cost no instruction, equal
// component counts cost one move, and a changed element size is split or joined word by word.
void GlintorWriter::TranslateBitCast(llvm::Instruction &instruction)
{
	llvm::Value *operand = instruction.getOperand(0);
	llvm::Type *type = instruction.getType();
	if (IsSamplerValue(settings.apiKind, operand))
	{
		bool wordIndexPointer = type->isPointerTy() && (PointerAddressSpace(type) == ADDRESS_SPACE_WORD_INDEX_A ||
		                                                PointerAddressSpace(type) == ADDRESS_SPACE_WORD_INDEX_B);
		if (!wordIndexPointer)
		{
			// A sampler value gets neither code nor a register here, unless it is cast to a
			// pointer in one of the two word-index spaces.
			return;
		}
	}
	const UniflexRegisterDesc *s = GetValueRegister(operand);
	if (type->isPtrOrPtrVectorTy())
	{
		// The pointer's bits stay the same, so the result shares the source's register.
		BindValueToRegister(&instruction, s);
		return;
	}
	// The destination is viewed in the source's format to stop the move from converting. A float
	// 1.0 must arrive as 0x3F800000, not as the integer 1.
	const UniflexRegisterDesc *d = GetRegisterWithFormat(GetValueRegister(&instruction), s->format);
	if (d->componentCount == s->componentCount)
	{
		AddMov(s)->dest = d;
		return;
	}
	uint32_t sourceBytes = (uint32_t)spaceInfo.GetTypeAllocSize(GetInnermostElementType(operand->getType()));
	uint32_t resultBytes = (uint32_t)spaceInfo.GetTypeAllocSize(GetInnermostElementType(type));
	if (sourceBytes == 0 || resultBytes == 0)
	{
		ClearEmitFlag();
		return;
	}
	auto imm = [this](uint32_t bits) { return GetImmediateRegister(bits, UF_REGFORMAT_U32); };
	if (sourceBytes > resultBytes)
	{
		// A source element of 8 bytes is held as two words, hence the limit of 4. A 64-bit value
		// cast to four 16-bit elements has two parts in each word.
		uint32_t perWord = std::min(sourceBytes, 4u) / resultBytes;
		const UniflexRegisterDesc *mask = imm(ALL_ONES >> (32 - 8 * resultBytes));
		for (uint32_t k = 0; k < d->componentCount; ++k)
		{
			const UniflexRegisterDesc *dk = GetScalarComponent(d, k);
			// Part k lies in word k / perWord. With 32-bit to four bytes, k = 2 reads word 0,
			// shifts it by 16 and keeps 0xFF.
			AddShr(GetScalarComponent(s, k / perWord), imm(8 * resultBytes * (k % perWord)))->dest = dk;
			AddAnd(dk, mask)->dest = dk;
		}
		return;
	}
	uint32_t wordsPerElement = resultBytes == 8 ? 2 : 1;
	// The number of source elements that make up one result word: four for bytes to 32 bits, two
	// for 16 bits to 64 bits, since the latter fills two words.
	uint32_t perWord = std::max(resultBytes / sourceBytes / wordsPerElement, 1u);
	uint32_t written = d->componentCount;
	// A three-element result may sit in a wider register. Its padding is left unwritten, as the
	// source has no elements for it.
	if (type->isVectorTy() && llvm::cast<llvm::FixedVectorType>(type)->getNumElements() == 3)
	{
		written = std::min(written, 3 * wordsPerElement);
	}
	const UniflexRegisterDesc *part = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	for (uint32_t j = 0; j < written; ++j)
	{
		const UniflexRegisterDesc *dj = GetScalarComponent(d, j);
		// The shift by zero puts the first part in place unchanged. The parts are not masked, so
		// each source component must already be zero above its own width.
		AddShl(GetScalarComponent(s, j * perWord), imm(0))->dest = dj;
		for (uint32_t m = 1; m < perWord; ++m)
		{
			// For four 16-bit elements joined to 64 bits, result word 1 is element 2 combined with
			// element 3 shifted left by 16.
			AddShl(GetScalarComponent(s, j * perWord + m), imm(8 * sourceBytes * m))->dest = part;
			AddOr(dj, part)->dest = dj;
		}
	}
}

// The answer depends on how the pointer is held: a word index, one word under 32-bit addressing,
// or two words otherwise. The tests run in that order because the word index overrides the
// addressing mode.
void GlintorWriter::TranslatePtrToInt(llvm::Instruction &instruction)
{
	llvm::Value *operand = instruction.getOperand(0);
	const UniflexRegisterDesc *d = GetValueRegister(&instruction);
	const UniflexRegisterDesc *s = GetValueRegister(operand);
	bool wide = instruction.getType()->getScalarSizeInBits() == 64;
	const UniflexRegisterDesc *zero = GetImmediateRegister(0, UF_REGFORMAT_U32);
	if (s->addressClass == ADDRESS_CLASS_DWORD_INDEX)
	{
		/* A word index is no address a kernel could give back. */
		AddMov(settings.apiKind == API_KIND_OPENCL ? GetImmediateRegister(0, UF_REGFORMAT_I32) : s)->dest = d;
		return;
	}
	if (settings.addressing32Bit || !wide)
	{
		if (!wide)
		{
			// A narrow result takes the low word; under 32-bit addressing the pointer is that word
			// already.
			AddMov(settings.addressing32Bit ? s : GetScalarComponent(s, 0))->dest = d;
			return;
		}
		// A 32-bit address widened to 64 bits is extended with a zero high word.
		AddMov(s)->dest = GetScalarComponent(d, 0);
		AddMov(zero)->dest = GetScalarComponent(d, 1);
		return;
	}
	if (PointerAddressSpace(operand->getType()) == ADDRESS_SPACE_PRIVATE)
	{
		// With 64-bit addressing, a private pointer read as a 64-bit integer is 0 in both words.
		AddMov(zero)->dest = GetScalarComponent(d, 0);
		AddMov(zero)->dest = GetScalarComponent(d, 1);
		return;
	}
	// The unsigned view makes the two moves plain copies of the address words.
	const UniflexRegisterDesc *words = GetRegisterWithFormat(s, UF_REGFORMAT_U32);
	AddMov(GetScalarComponent(words, 0))->dest = GetScalarComponent(d, 0);
	AddMov(GetScalarComponent(words, 1))->dest = GetScalarComponent(d, 1);
}

// Handles the casts that copy an address first, then those into and out of the generic space.
// Whatever lies between two other specific spaces is refused.
void GlintorWriter::TranslateAddrSpaceCast(llvm::Instruction &instruction)
{
	llvm::Value *operand = instruction.getOperand(0);
	unsigned from = PointerAddressSpace(operand->getType());
	unsigned to = PointerAddressSpace(instruction.getType());
	const UniflexRegisterDesc *d = GetValueRegister(&instruction);
	const UniflexRegisterDesc *s = GetValueRegister(operand);
	auto imm = [this](uint32_t bits) { return GetImmediateRegister(bits, UF_REGFORMAT_U32); };
	if (from == ADDRESS_SPACE_DESCRIPTOR_BUFFER && to == ADDRESS_SPACE_GLOBAL)
	{
		AddMov(ReshapeRegister(GetScalarComponent(s, 0), 2, 0))->dest = d;
		return;
	}
	if ((from == ADDRESS_SPACE_GLOBAL && to == ADDRESS_SPACE_ORDERED_GLOBAL) ||
	    (s->addressClass == ADDRESS_CLASS_BYTE && to == ADDRESS_SPACE_CONSTANT))
	{
		// Both spaces hold the address in the same form, so its words are copied; the second word
		// exists just with 64-bit addressing.
		AddMov(GetScalarComponent(s, 0))->dest = GetScalarComponent(d, 0);
		if (!settings.addressing32Bit)
		{
			AddMov(GetScalarComponent(s, 1))->dest = GetScalarComponent(d, 1);
		}
		return;
	}
	if (from != ADDRESS_SPACE_GENERIC && to != ADDRESS_SPACE_GENERIC)
	{
		/* No road between two specific spaces: the function has no program. */
		ClearEmitFlag();
		return;
	}
	// From here one side is generic. The destination's address class tells the direction: generic
	// means a specific pointer is being made flat.
	if (d->addressClass == ADDRESS_CLASS_GENERIC)
	{
		UniflexInstructionRecord *record;
		if (from == ADDRESS_SPACE_GLOBAL)
		{
			// The instruction takes the high word before the low one. A 32-bit address has no high
			// word, so zero stands in.
			const UniflexRegisterDesc *high = settings.addressing32Bit ? imm(0) : GetScalarComponent(s, 1);
			record = AppendInstruction(UFOP_MKFLAT_ADRS_GLOABL, {high, GetScalarComponent(s, 0)});
		}
		else
		{
			// Other spaces pass their address-space code along with the pointer, with zero as the
			// second operand.
			record = AppendInstruction(UFOP_MKFLAT_ADRS, {imm(GetUniflexAddressSpaceCode(from)), imm(0), s});
		}
		record->dest = GetScalarComponent(d, 0);
		record->dest2 = GetScalarComponent(d, 1);
		return;
	}
	// Casts out of the generic space name the target space and pass the flat address high word
	// first.
	UniflexInstructionRecord *record = AppendInstruction(
		UFOP_CAST_ADRS, {imm(GetUniflexAddressSpaceCode(to)), GetScalarComponent(s, 1), GetScalarComponent(s, 0)});
	record->dest = GetScalarComponent(d, 0);
	// A word index fits in one word, so the second result is left without a destination.
	if (d->addressClass != ADDRESS_CLASS_DWORD_INDEX)
	{
		record->dest2 = GetScalarComponent(d, 1);
	}
}
