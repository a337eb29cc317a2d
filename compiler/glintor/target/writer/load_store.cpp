/*
 * Load and store emission. Private memory is a register array: each 32-bit
 * word is an element of an indexed register, addressed from the pointer's
 * register. A pointer known to address whole words everywhere holds a word
 * index; any other private pointer holds a byte address, so its word is
 * found by shifting and its byte within the word is the address's low bits.
 *
 * Only element stores into private memory are built here so far; the
 * general loads and stores of every address space come with the memory
 * instruction translation.
 */
#include <llvm/IR/Instructions.h>

#include "passes/address_space_info.h"
#include "passes/ir_rewrite.h"
#include "passes/pointer_info.h"
#include "target/writer/glintor_writer.h"

namespace
{

constexpr uint32_t BYTES_PER_WORD = 4;
constexpr uint32_t BITS_PER_BYTE = 8;
/* Words of one four-component register of the array. */
constexpr uint32_t WORDS_PER_REGISTER = 4;
/* The byte-within-word bits of a byte address, and the shift to words. */
constexpr uint32_t BYTE_IN_WORD_MASK = 3;
constexpr uint32_t BYTE_TO_WORD_SHIFT = 2;
constexpr uint32_t BYTE_TO_BIT_SHIFT = 3;

/* Whether a private pointer register holds a word index rather than a
 * byte address: the binding gives word indexes to pointers that address
 * whole words everywhere. */
bool HoldsWordIndex(GlintorWriter &writer, const UniflexRegisterDesc *pointer)
{
	return pointer->value != nullptr ? writer.IsDwordAlignedPointer(pointer->value)
	                                 : pointer->addressClass == ADDRESS_CLASS_DWORD_INDEX;
}

} // namespace

const UniflexRegisterDesc *GlintorWriter::GetPrivateElementRegister(const UniflexRegisterDesc *pointer, uint32_t format,
                                                                    uint32_t byteOffset)
{
	bool wordIndex = HoldsWordIndex(*this, pointer);
	uint8_t tag = 0;
	if (pointer->value != nullptr)
	{
		auto found = memoryObjectTags.find(pointers.GetRootMemoryObject(pointer->value));
		tag = found != memoryObjectTags.end() ? found->second : 0;
	}
	const UniflexRegisterDesc *index = pointer;
	if (wordIndex)
	{
		if (pointer->regType != UFREG_TYPE_TEMP)
		{
			index = NewTempRegister(pointer->format, 1, nullptr);
			AddMov(pointer)->dest = index;
		}
	}
	else
	{
		/* The whole words of the offset go into the register number; only
		 * its bytes within a word can carry into the index. */
		index = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		const UniflexRegisterDesc *byteAddress = pointer;
		if (byteOffset % BYTES_PER_WORD != 0)
		{
			AddAdd(pointer, GetImmediateRegister(byteOffset % BYTES_PER_WORD, UF_REGFORMAT_U32))->dest = index;
			byteAddress = index;
		}
		AddShr(byteAddress, GetImmediateRegister(BYTE_TO_WORD_SHIFT, UF_REGFORMAT_U32))->dest = index;
	}
	UniflexRegisterDesc element;
	element.regType = UFREG_TYPE_INDEXABLETEMP;
	element.format = format;
	element.componentCount = 1;
	element.regNumber = byteOffset / (BYTES_PER_WORD * WORDS_PER_REGISTER);
	element.swizzle = ReplicateSwizzle((byteOffset / BYTES_PER_WORD) % WORDS_PER_REGISTER);
	element.arrayTag = tag;
	element.indexRegister = index;
	return NewDescriptor(element);
}

void GlintorWriter::StoreRegisterElement(const UniflexRegisterDesc *value, const UniflexRegisterDesc *pointer,
                                         uint32_t element, uint32_t count, llvm::Instruction &access)
{
	llvm::Value *address = llvm::getLoadStorePointerOperand(&access);
	if (address == nullptr || address->getType()->getPointerAddressSpace() != QLU_AS_PRIVATE)
	{
		/* Stores into the other spaces are the memory translation's. */
		MarkPending("EmitStore");
		return;
	}
	if (count == 0)
	{
		return;
	}
	auto imm = [this](uint32_t bits) { return GetImmediateRegister(bits, UF_REGFORMAT_U32); };
	uint32_t size = GetUFRegFormatSize((UF_REGFORMAT)value->format);
	if (size == 0)
	{
		/* A format without an element size has already failed the compile. */
		return;
	}
	uint32_t alignment = (uint32_t)llvm::getLoadStoreAlignment(&access).value();
	uint32_t offset = element * size;
	uint32_t bytes = size * count;
	if (count >= 2 && size != BYTES_PER_WORD)
	{
		for (uint32_t i = 0; i < count; ++i)
		{
			StoreRegisterElement(GetScalarComponent(value, i), pointer, element + i, 1, access);
		}
		return;
	}
	if (bytes > BYTES_PER_WORD || (bytes == BYTES_PER_WORD && alignment >= 4 && offset % BYTES_PER_WORD == 0))
	{
		for (uint32_t i = 0; i * BYTES_PER_WORD < bytes; ++i)
		{
			AddMov(GetScalarComponent(value, i))->dest =
				GetPrivateElementRegister(pointer, value->format, offset + BYTES_PER_WORD * i);
		}
		return;
	}

	/* Part of a word: read it, clear the element's bytes, merge the value. */
	bool wordIndex = HoldsWordIndex(*this, pointer);
	if (!wordIndex && alignment < size)
	{
		/* An element that may straddle two words goes a byte at a time. */
		const UniflexRegisterDesc *byte = NewTempRegister(UF_REGFORMAT_U8_UN, 1, nullptr);
		for (uint32_t i = 0; i < size; ++i)
		{
			AddShr(value, imm(BITS_PER_BYTE * i))->dest = byte;
			StoreRegisterElement(byte, pointer, offset + i, 1, access);
		}
		return;
	}
	uint32_t mask = LowBytesMask(bytes);
	const UniflexRegisterDesc *word = GetPrivateElementRegister(pointer, UF_REGFORMAT_U32, offset);
	const UniflexRegisterDesc *bits = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	(bytes == BYTES_PER_WORD ? AddMov(value) : AddAnd(value, imm(mask)))->dest = bits;
	const UniflexRegisterDesc *kept = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	if (wordIndex)
	{
		/* A word-index pointer starts a word, so the byte is the offset's. */
		uint32_t shift = BITS_PER_BYTE * (offset % BYTES_PER_WORD);
		AddAnd(word, imm(~(mask << shift)))->dest = kept;
		if (shift != 0)
		{
			AddShl(bits, imm(shift))->dest = bits;
		}
	}
	else
	{
		const UniflexRegisterDesc *shift = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		const UniflexRegisterDesc *byteAddress = pointer;
		if (offset != 0)
		{
			AddAdd(pointer, imm(offset))->dest = shift;
			byteAddress = shift;
		}
		AddAnd(byteAddress, imm(BYTE_IN_WORD_MASK))->dest = shift;
		AddShl(shift, imm(BYTE_TO_BIT_SHIFT))->dest = shift;
		const UniflexRegisterDesc *clear = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		AddShl(imm(mask), shift)->dest = clear;
		AppendInstruction(UFOP_NOT, {clear})->dest = clear;
		AddAnd(word, clear)->dest = kept;
		AddShl(bits, shift)->dest = bits;
	}
	AddOr(kept, bits)->dest = word;
}
