/*
 * Load and store emission. Private memory is a register array: each 32-bit
 * word is an element of an indexed register, addressed from the pointer's
 * register. A pointer known to address whole words everywhere holds a word
 * index; any other private pointer holds a byte address, so its word is
 * found by shifting and its byte within the word is the address's low bits.
 *
 * Local memory is copied with LOCALCOPY from the object's local register,
 * generic pointers take the flat instructions, and every other space goes
 * through MEMLD and MEMST.
 */
#include <algorithm>
#include <functional>
#include <numeric>

#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Instructions.h>

#include "passes/address_space_info.h"
#include "passes/api_info.h"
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
// Turns a byte number within a word into a bit shift: byte 3 becomes 24.
constexpr uint32_t BYTE_TO_BIT_SHIFT = 3;

/* Whether a private pointer register holds a word index rather than a
 * byte address: the binding gives word indexes to pointers that address
 * whole words everywhere. */
bool HoldsWordIndex(GlintorWriter &writer, const UniflexRegisterDesc *pointer)
{
	// A descriptor tied to an IR pointer is judged by that pointer; one made without a value falls
	// back on the address class stored in it.
	return pointer->value != nullptr ? writer.IsDwordAlignedPointer(pointer->value)
	                                 : pointer->addressClass == ADDRESS_CLASS_DWORD_INDEX;
}

} // namespace

// Pointers into the same object must give the same root, since the array tags and the local
// registers are looked up by it. The answer is cached under the base object, so many pointers into
// one object share an entry. Null means that no base object was found.
llvm::Value *GlintorWriter::RootMemoryObject(llvm::Value *pointer)
{
	/* The root depends only on the pointer's base object. */
	llvm::Value *base = pointers.GetPointerBaseObject(pointer);
	if (base == nullptr)
	{
		return nullptr;
	}
	auto found = rootObjects.find(base);
	if (found != rootObjects.end())
	{
		return found->second;
	}
	/* An object whose address escapes has no root of its own; it is still
	 * the object its pointers address. */
	llvm::Value *root = pointers.GetRootMemoryObject(base);
	root = root != nullptr ? root : base;
	rootObjects.insert({base, root});
	return root;
}

// Builds a descriptor for one word of the register array. The constant offset is split between
// register number, channel and index. Offset 22 gives register 22 / 16 = 1 and channel 5 % 4 = 1,
// and its last 2 bytes join the address: address 6 becomes (6 + 2) >> 2 = 2, so the word is 2 + 5
// = 7, as for byte 28. For a word index the odd bytes are dropped and the caller must shift by
// them.
const UniflexRegisterDesc *GlintorWriter::GetPrivateElementRegister(const UniflexRegisterDesc *pointer, uint32_t format,
                                                                    uint32_t byteOffset)
{
	bool wordIndex = HoldsWordIndex(*this, pointer);
	uint8_t tag = 0;
	if (pointer->value != nullptr)
	{
		auto found = memoryObjectTags.find(RootMemoryObject(pointer->value));
		// Tag 0 stands in when the pointer has no value or its object has no tag of its own.
		tag = found != memoryObjectTags.end() ? found->second : 0;
	}
	const UniflexRegisterDesc *index = pointer;
	if (wordIndex)
	{
		// The index operand is read from a temporary, so a pointer in another kind of register is
		// moved into one first.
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
			// The shift must start from the sum when one was made, or a carry into the next word
			// would be lost. The pointer's own register is left unchanged, as later accesses may
			// still use it.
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

// Stores count components starting at the given element, choosing whole-word moves, a byte at a
// time, or a read, clear and merge of one word. The alignment is that of the whole access. It
// calls itself for narrower pieces, each time with a smaller count or size.
void GlintorWriter::StoreRegisterElement(const UniflexRegisterDesc *value, const UniflexRegisterDesc *pointer,
                                         uint32_t element, uint32_t count, llvm::Instruction &access)
{
	llvm::Value *address = llvm::getLoadStorePointerOperand(&access);
	if (address == nullptr)
	{
		ClearEmitFlag();
		return;
	}
	// EmitStore hands private stores back to this function. The two cannot call each other without
	// end, because both decide by the address space of the same instruction's pointer.
	if (address->getType()->getScalarType()->getPointerAddressSpace() != QLU_AS_PRIVATE)
	{
		EmitStore(value, pointer, count, access, element);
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
	// Narrow components may share a word, so each one is merged separately. Each sees the result
	// of the one before, because the word is read again for every component.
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
		// Three floats from element 2 have offset 8 and 12 bytes, so they go to the words at
		// offsets 8, 12 and 16. No old contents need to be kept, hence plain moves.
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
		// The lowest byte goes first. Each call passes a one-byte format, so its element number is
		// a byte offset and its size cannot exceed the alignment, which ends the recursion. A
		// 16-bit value at offset 6 is stored as bits 0 to 7 at byte 6 and bits 8 to 15 at byte 7.
		for (uint32_t i = 0; i < size; ++i)
		{
			AddShr(value, imm(BITS_PER_BYTE * i))->dest = byte;
			StoreRegisterElement(byte, pointer, offset + i, 1, access);
		}
		return;
	}
	uint32_t mask = LowBytesMask(bytes);
	// This descriptor is both read and written below. Its index register must stay unchanged until
	// the final OR has stored the merged word.
	const UniflexRegisterDesc *word = GetPrivateElementRegister(pointer, UF_REGFORMAT_U32, offset);
	const UniflexRegisterDesc *bits = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	(bytes == BYTES_PER_WORD ? AddMov(value) : AddAnd(value, imm(mask)))->dest = bits;
	const UniflexRegisterDesc *kept = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	if (wordIndex)
	{
		/* A word-index pointer starts a word, so the byte is the offset's. */
		uint32_t shift = BITS_PER_BYTE * (offset % BYTES_PER_WORD);
		// Two bytes at offset 2 give a shift of 16, so the word is masked with 0x0000FFFF and its
		// lower half is kept. The value is already limited to the element's bytes, so shifting it
		// up cannot touch that half.
		AddAnd(word, imm(~(mask << shift)))->dest = kept;
		if (shift != 0)
		{
			AddShl(bits, imm(shift))->dest = bits;
		}
	}
	else
	{
		// With a byte address the place in the word is known only at run time, so shift and mask
		// are computed by instructions. Address 5 with offset 2 gives byte 7 & 3 = 3 and shift 24;
		// a one-byte mask becomes 0xFF000000, and inverted it keeps the other three bytes.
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
	// Writing to the indexed element is the actual store; the steps before it worked in
	// temporaries. The OR is enough because the element's bytes are zero in one operand and the
	// remaining bytes are zero in the other.
	AddOr(kept, bits)->dest = word;
}

namespace
{

uint32_t FormatSize(uint32_t format)
{
	return GetUFRegFormatSize((UF_REGFORMAT)format);
}

unsigned PointerSpaceOf(const llvm::Value *pointer)
{
	return pointer->getType()->getScalarType()->getPointerAddressSpace();
}

/* The format of a piece of memory of one or two bytes. */
uint32_t NarrowFormat(uint32_t bytes)
{
	// Any size other than one gives the 16-bit format, so callers must pass only 1 or 2.
	return bytes == 1 ? UF_REGFORMAT_U8_UN : UF_REGFORMAT_U16;
}

// Instructions other than plain loads and stores answer false, even if they have a volatile form
// of their own.
bool IsVolatileAccess(const llvm::Instruction &access)
{
	if (const auto *load = llvm::dyn_cast<llvm::LoadInst>(&access))
	{
		return load->isVolatile();
	}
	if (const auto *store = llvm::dyn_cast<llvm::StoreInst>(&access))
	{
		return store->isVolatile();
	}
	return false;
}

/* Whether a register class of the constant data and resources reads its
 * words from the object that holds them. */
bool IsObjectDataSpace(unsigned space)
{
	return space == QLU_AS_CONSTANT || space == WRITER_AS_RESOURCE || (space >= 12 && space <= 15) ||
	       (space >= 17 && space <= 23) || space == WRITER_AS_SAMPLER || space == WRITER_AS_PACKED_CONSTANT;
}

} // namespace

// A null pointer and an object without a register end the same way: the compile is marked as
// failed and null is returned, which callers must test before using the result.
const UniflexRegisterDesc *GlintorWriter::GetLocalObjectRegister(llvm::Value *pointer)
{
	llvm::Value *object = pointer != nullptr ? RootMemoryObject(pointer) : nullptr;
	auto found = object != nullptr ? memoryObjectRegisters.find(object) : memoryObjectRegisters.end();
	if (found == memoryObjectRegisters.end())
	{
		/* Local memory the function conversion did not lay out. */
		ClearEmitFlag();
		return nullptr;
	}
	return found->second;
}

// The value is passed by reference because it may be replaced by a temporary. The move is emitted
// only when the object was found, so a failed lookup adds no instructions.
bool GlintorWriter::GetLocalStoreOperands(llvm::Value *pointer, const UniflexRegisterDesc *&value,
                                          const UniflexRegisterDesc *&object)
{
	object = GetLocalObjectRegister(pointer);
	if (object != nullptr && value->regType == UFREG_TYPE_LOCAL)
	{
		/* A copy reads its value from registers, not from local memory. */
		const UniflexRegisterDesc *moved = NewTempRegister(value->format, value->componentCount, nullptr);
		AddMov(value)->dest = moved;
		value = moved;
	}
	return object != nullptr;
}

// The given address register is not modified: a new temporary holds the sum, and a zero offset
// returns the address itself. The new descriptor keeps the pointer's value, so code that later
// goes by that value still finds the source pointer.
const UniflexRegisterDesc *GlintorWriter::AdvanceAddress(const UniflexRegisterDesc *address, uint32_t bytes)
{
	if (bytes == 0)
	{
		return address;
	}
	const UniflexRegisterDesc *offset = GetImmediateRegister(bytes, UF_REGFORMAT_U32);
	if (address->regType == UFREG_TYPE_IMMEDIATE || address->componentCount < 2)
	{
		/* A one-word address has no high word to carry into. */
		const UniflexRegisterDesc *moved = NewTempRegister(address->format, 1, address->value);
		AddAdd(address, offset)->dest = moved;
		return moved;
	}
	const UniflexRegisterDesc *moved = NewTempRegister(address->format, address->componentCount, address->value);
	if (address->componentCount > 2)
	{
		/* The words after the address travel with it. */
		AddMov(address)->dest = moved;
	}
	// The sum goes to two destinations, low word and high word, so a carry is not lost: low word
	// 0xFFFFFFFC plus 8 gives 4 and raises the high word by one.
	UniflexInstructionRecord *record = EmitAddMulAdd(address, offset, nullptr);
	record->dest = GetRegisterComponent(moved, 0);
	record->dest2 = GetRegisterComponent(moved, 1);
	return moved;
}

// Builds the load direction, with the object as first source. The record comes back without a
// destination, which the caller has to set; a store uses the same opcode with the object as
// destination.
UniflexInstructionRecord *GlintorWriter::EmitLocalCopy(const UniflexRegisterDesc *object,
                                                       const UniflexRegisterDesc *address, uint32_t byteOffset,
                                                       uint32_t count, uint32_t memoryOrderKind,
                                                       uint32_t memoryScopeKind)
{
	const UniflexRegisterDesc *sources[] = {object, AdvanceAddress(address, byteOffset),
	                                        GetImmediateRegister(count, UF_REGFORMAT_U32)};
	return currentList->Add(UFOP_LOCALCOPY, sources, 3, false, memoryOrderKind, memoryScopeKind);
}

// Returns the last record emitted, with its destination set except on failure. A failed load still
// returns a record, an empty NOP, so callers can use the result without a null test; the cleared
// emit flag carries the failure.
UniflexInstructionRecord *GlintorWriter::EmitLoad(const UniflexRegisterDesc *dest, const UniflexRegisterDesc *pointer,
                                                  uint32_t elementOffset, uint32_t count, llvm::LoadInst &load)
{
	auto imm = [this](uint32_t bits) { return GetImmediateRegister(bits, UF_REGFORMAT_U32); };
	uint32_t size = FormatSize(dest->format);
	if (size == 0 || count == 0)
	{
		ClearEmitFlag();
		return currentList->AddWithoutOperands(UFOP_NOP);
	}
	uint32_t alignment = (uint32_t)load.getAlign().value();
	unsigned space = PointerSpaceOf(load.getPointerOperand());
	uint32_t order = GetMemoryOrderKind(load);
	uint32_t scope = GetMemoryScopeKind(load);
	uint32_t offset = elementOffset * size;
	UniflexInstructionRecord *record = nullptr;
	switch (space)
	{
	case QLU_AS_LOCAL:
	{
		const UniflexRegisterDesc *object = GetLocalObjectRegister(load.getPointerOperand());
		if (object == nullptr)
		{
			return currentList->AddWithoutOperands(UFOP_NOP);
		}
		if (alignment < 4 && alignment < size)
		{
			/* The copy goes in pieces of the alignment. */
			uint32_t bytes = GetAccessSizeInBytes(load.getType(), alignment);
			dest = GetRegisterWithFormat(ReshapeRegister(dest, (bytes + 3) / 4, 0), NarrowFormat(alignment));
			// Eight bytes at alignment 2 become two words seen as 16-bit pieces, with a count of
			// 4. The byte offset was computed from the original element size before this change
			// and stays valid.
			count = (bytes + alignment - 1) / alignment;
		}
		record = EmitLocalCopy(object, pointer, offset, count, MEMORY_ORDER_NOT_ATOMIC, MEMORY_SCOPE_INVOCATION);
		break;
	}
	case QLU_AS_PRIVATE:
	{
		uint32_t bytes = count * size;
		// Only elements that fill more than one word are split. Four single bytes make exactly one
		// word, so at a word offset they are fetched by the whole-word move below.
		if (bytes > BYTES_PER_WORD && size < BYTES_PER_WORD)
		{
			/* Narrow elements that share words are read one by one. */
			for (uint32_t i = 0; i < count; ++i)
			{
				record = EmitLoad(GetScalarComponent(dest, i), pointer, elementOffset + i, 1, load);
			}
			return record;
		}
		// One move per word, with the channel of the destination following the word number. Two
		// floats from element 1 are read at offsets 4 and 8.
		if (bytes >= BYTES_PER_WORD && offset % BYTES_PER_WORD == 0)
		{
			for (uint32_t i = 0; i * BYTES_PER_WORD < bytes; ++i)
			{
				record = AddMov(GetPrivateElementRegister(pointer, dest->format, offset + BYTES_PER_WORD * i));
				record->dest = GetScalarComponent(dest, i);
			}
			return record;
		}
		/* Part of a word: shift the element's bytes down and mask them. */
		uint32_t mask = LowBytesMask(bytes);
		// The word is copied to a temporary because the shifts below work in place; on the indexed
		// register itself they would change the stored memory.
		const UniflexRegisterDesc *word = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		AddMov(GetPrivateElementRegister(pointer, UF_REGFORMAT_U32, offset))->dest = word;
		// The byte's place must be computed at run time only for a byte address without word
		// alignment. Otherwise the pointer starts a word and the constant offset alone decides the
		// shift.
		if (alignment < BYTES_PER_WORD && !HoldsWordIndex(*this, pointer))
		{
			const UniflexRegisterDesc *shift = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
			const UniflexRegisterDesc *byteAddress = GetScalarComponent(pointer, 0);
			if (offset != 0)
			{
				AddAdd(byteAddress, imm(offset))->dest = shift;
				byteAddress = shift;
			}
			// The low two bits select the byte: address 9 with offset 1 gives 10 & 3 = 2, so the
			// word is shifted down by 16.
			AddAnd(byteAddress, imm(BYTE_IN_WORD_MASK))->dest = shift;
			AddShl(shift, imm(BYTE_TO_BIT_SHIFT))->dest = shift;
			AddShr(word, shift)->dest = word;
			record = AddAnd(word, imm(mask));
		}
		else
		{
			uint32_t shift = BITS_PER_BYTE * (offset % BYTES_PER_WORD);
			if (shift != 0)
			{
				AddShr(word, imm(shift))->dest = word;
			}
			// When the element reaches the top of the word, the shift has already filled the upper
			// bits with zeros and a move is enough. Two bytes at offset 2 give 16 + 16 = 32, so a
			// move; one byte at offset 1 gives 8 + 8 = 16, so the neighbours above it are masked
			// off.
			record = 8 * bytes + shift >= 32 ? AddMov(word) : AddAnd(word, imm(mask));
		}
		record->dest = dest;
		return record;
	}
	case QLU_AS_GENERIC:
	{
		// The flat load has no separate offset operand here, so the byte offset is added to the
		// address first.
		const UniflexRegisterDesc *address = AdvanceAddress(pointer, offset);
		const UniflexRegisterDesc *sources[] = {AddressHighWord(address), AddressLowWord(address), imm(count)};
		record = currentList->Add(UFOP_FLAT_MEMLD, sources, 3, false, order, scope);
		usedMemoryAccessSequence = true;
		break;
	}
	default:
	{
		/* Whole words go into the offset operand; anything else moves the
		 * address. */
		uint32_t offsetWords = offset / BYTES_PER_WORD;
		const UniflexRegisterDesc *address = pointer;
		// Offset 12 leaves the address alone and passes 3 words. Offset 6 is not a whole number of
		// words, so the address moves by 6 bytes and the word offset is reset; otherwise part of
		// it would be applied twice.
		if (offset % BYTES_PER_WORD != 0)
		{
			address = AdvanceAddress(pointer, offset);
			offsetWords = 0;
		}
		// A buffer pointer carries more than an address: components 0 and 1 are the address, 2 and
		// 3 form a pair and 4 stands alone. The last three become explicit operands, which the
		// flag announces. AdvanceAddress copies them along when it moves the address.
		if (space == WRITER_AS_BUFFER)
		{
			uint32_t number = NextBufferAccessNumber();
			record = AppendMemoryLoad(ReshapeRegister(GetScalarComponent(address, 0), 2, 0), offsetWords, count,
			                          QLU_AS_GLOBAL, ReshapeRegister(GetScalarComponent(address, 2), 2, 0),
			                          GetScalarComponent(address, 4), number);
			record->flags |= UF_INST_FLAG_EXPLICIT_OPERANDS;
		}
		else
		{
			record = AppendMemoryLoad(address, offsetWords, count, space);
			ApplyGpuCacheConfig(record, settings.apiKind, load);
		}
		record->flags |= MemoryKindFlags(order, scope);
		break;
	}
	}
	// Private loads have returned before this point, so the flag reaches only the memory and copy
	// instructions.
	if (load.isVolatile())
	{
		record->flags |= UF_MEMORY_FLAG_VOLATILE;
	}
	record->dest = dest;
	return record;
}

// Used where a generic pointer is accessed word by word through registers. The pointer's third
// word says at run time which space it addresses, so a switch is emitted with one arm for each
// space the pointer analysis found possible.
void GlintorWriter::AccessGenericWords(const UniflexRegisterDesc *pointer, const UniflexRegisterDesc *data,
                                       uint32_t words, bool store)
{
	uint32_t spaces = pointer->value != nullptr ? pointers.ClassifyPointerAddressSpaces(pointer->value) : 0;
	if (pointer->value == nullptr || (spaces & POINTER_CLASS_GLOBAL) != 0 || pointer->componentCount < 3)
	{
		/* Global memory has no word index, and without the tag word there
		 * is no telling the spaces apart. */
		ClearEmitFlag();
		return;
	}
	AppendInstruction(UFOP_SWITCH, {GetRegisterComponent(pointer, 2)});
	auto arm = [&](uint32_t tag, bool local)
	{
		AppendInstruction(UFOP_CASE, {GetImmediateRegister(tag, UF_REGFORMAT_U32)});
		for (uint32_t i = 0; i < words; ++i)
		{
			// The two forms count differently: a local register takes the word number, a private
			// element takes a byte offset. Word 2 is therefore 2 in one arm and 8 in the other.
			const UniflexRegisterDesc *element = local ? MakeLocalMemoryRegister(pointer, i, data->format, 1)
			                                           : GetPrivateElementRegister(pointer, data->format, 4 * i);
			const UniflexRegisterDesc *word = GetScalarComponent(data, i);
			if (store)
			{
				AddMov(word)->dest = element;
			}
			else
			{
				AddMov(element)->dest = word;
			}
		}
		currentList->AddWithoutOperands(UFOP_BREAK);
	};
	// An arm for a space the analysis ruled out is left out, so a pointer known to be private gets
	// a single case.
	if ((spaces & POINTER_CLASS_LOCAL) != 0)
	{
		arm(GetUniflexAddressSpaceCode(QLU_AS_LOCAL), true);
	}
	if ((spaces & POINTER_CLASS_PRIVATE) != 0)
	{
		arm(GetUniflexAddressSpaceCode(QLU_AS_PRIVATE), false);
	}
	/* A tag no arm names reaches no memory. */
	currentList->AddWithoutOperands(UFOP_DEFAULT);
	currentList->AddWithoutOperands(UFOP_BREAK);
	currentList->AddWithoutOperands(UFOP_ENDSWITCH);
}

// Local, private, generic and object data are read as register words with one move each; other
// spaces go on to EmitLoad with offset zero. Words are numbered from the pointer, so the
// destination's components must match the words of the loaded type unless it is unpacked below.
void GlintorWriter::EmitLoadThroughPointer(const UniflexRegisterDesc *dest, const UniflexRegisterDesc *pointer,
                                           llvm::LoadInst &load)
{
	unsigned space = PointerSpaceOf(load.getPointerOperand());
	uint32_t format = dest->format;
	if (space == QLU_AS_LOCAL)
	{
		for (uint32_t i = 0; i < dest->componentCount; ++i)
		{
			AddMov(MakeLocalMemoryRegister(pointer, i, format, 1))->dest = GetScalarComponent(dest, i);
		}
		return;
	}
	if (space == QLU_AS_PRIVATE)
	{
		llvm::Type *type = load.getType();
		uint32_t size = FormatSize(format);
		// Components narrower than a word do not line up with memory words. The words are read as
		// they lie in memory and UnpackAggregate then distributes them over the destination.
		if (TypeHasSubDwordScalars(type))
		{
			uint32_t bytes = GetAccessSizeInBytes(type, (uint32_t)load.getAlign().value());
			// Access sizes of one or two bytes use a narrow format and need one element. Larger
			// ones are read as words: six bytes give (6 + 3) / 4 = 2 elements. The loop's step of
			// four bytes is right in both cases, since the narrow form has only the element at
			// offset 0.
			uint32_t wordFormat = bytes <= 2               ? NarrowFormat(bytes)
			                      : size == BYTES_PER_WORD ? format
			                                               : (uint32_t)UF_REGFORMAT_U32;
			uint32_t wordSize = FormatSize(wordFormat);
			const UniflexRegisterDesc *words =
				NewTempRegister(wordFormat, std::max((bytes + wordSize - 1) / wordSize, 1u), nullptr);
			for (uint32_t i = 0; i < words->componentCount; ++i)
			{
				AddMov(GetPrivateElementRegister(pointer, wordFormat, BYTES_PER_WORD * i))->dest =
					GetScalarComponent(words, i);
			}
			UnpackAggregate(words, dest, type);
			return;
		}
		for (uint32_t i = 0; i < dest->componentCount; ++i)
		{
			AddMov(GetPrivateElementRegister(pointer, format, BYTES_PER_WORD * i))->dest = GetScalarComponent(dest, i);
		}
		return;
	}
	if (space == QLU_AS_GENERIC)
	{
		AccessGenericWords(pointer, dest, dest->componentCount, false);
		return;
	}
	if (IsObjectDataSpace(space))
	{
		// The data is reached through the register of the global that holds it. A pointer whose
		// base is not a global, or a global without a register, cannot be read this way and fails
		// the compile.
		auto *global =
			llvm::dyn_cast_or_null<llvm::GlobalVariable>(pointers.GetPointerBaseObject(load.getPointerOperand()));
		const UniflexRegisterDesc *object = global != nullptr ? globalDataRegisters.lookup(global) : nullptr;
		if (object == nullptr)
		{
			ClearEmitFlag();
			return;
		}
		for (uint32_t i = 0; i < dest->componentCount; ++i)
		{
			AddMov(MakeOffsetRegister(object, pointer, i, format, 1, 1))->dest = GetScalarComponent(dest, i);
		}
		return;
	}
	EmitLoad(dest, pointer, 0, dest->componentCount, load);
}

// The common end of the global stores. It fills the same eight operands each time, with zeros for
// extras that are not given. The first extra decides: without it the other two are ignored.
// Setting writesMemory here is what later marks the kernel record as writing memory.
UniflexInstructionRecord *GlintorWriter::AppendMemStore(const UniflexRegisterDesc *high,
                                                        const UniflexRegisterDesc *address,
                                                        const UniflexRegisterDesc *value, uint32_t count,
                                                        uint32_t memoryOrderKind, uint32_t memoryScopeKind,
                                                        const UniflexRegisterDesc *extra1,
                                                        const UniflexRegisterDesc *extra2, uint32_t extra3)
{
	auto imm = [this](uint32_t bits) { return GetImmediateRegister(bits, UF_REGFORMAT_U32); };
	// An immediate wider than one four-component register is first spread over real registers. For
	// a count of 8 the move has an eight-component destination, which ExpansionCount turns into
	// two instructions.
	if (value->regType == UFREG_TYPE_IMMEDIATE && count > 4)
	{
		const UniflexRegisterDesc *spread = NewTempRegister(value->format, count, nullptr);
		AddMov(value)->dest = spread;
		value = spread;
	}
	bool explicitOperands = extra1 != nullptr;
	const UniflexRegisterDesc *sources[] = {
		high,
		AddressLowWord(address),
		imm(count),
		imm(GetUniflexAddressSpaceCode(QLU_AS_GLOBAL)),
		value,
		explicitOperands ? extra1 : imm(0),
		explicitOperands && extra2 != nullptr ? extra2 : imm(0),
		imm(explicitOperands ? extra3 : 0),
	};
	UniflexInstructionRecord *record =
		currentList->Add(UFOP_MEMST, sources, 8, false, memoryOrderKind, memoryScopeKind);
	if (explicitOperands)
	{
		record->flags |= UF_INST_FLAG_EXPLICIT_OPERANDS;
	}
	writesMemory = true;
	return record;
}

// Stores with non-atomic order and device scope. EmitStore adds the flags of the instruction's
// real order and scope to the returned record where they matter.
UniflexInstructionRecord *GlintorWriter::EmitMemStore(const UniflexRegisterDesc *address,
                                                      const UniflexRegisterDesc *value, uint32_t count, bool isVolatile,
                                                      const UniflexRegisterDesc *extra1,
                                                      const UniflexRegisterDesc *extra2, uint32_t extra3)
{
	UniflexInstructionRecord *record =
		AppendMemStore(AddressHighWord(address), address, value, count, MEMORY_ORDER_NOT_ATOMIC, MEMORY_SCOPE_DEVICE,
	                   extra1, extra2, extra3);
	if (isVolatile)
	{
		record->flags |= UF_MEMORY_FLAG_VOLATILE;
	}
	return record;
}

UniflexInstructionRecord *GlintorWriter::EmitMemStoreWithKinds(const UniflexRegisterDesc *address,
                                                               const UniflexRegisterDesc *value, uint32_t count,
                                                               uint32_t memoryOrderKind, uint32_t memoryScopeKind,
                                                               bool coherent, const UniflexRegisterDesc *extra1,
                                                               const UniflexRegisterDesc *extra2, uint32_t extra3)
{
	// With 32-bit addressing the address has no meaningful high word, so zero is passed. This is
	// why AppendMemStore takes the high word separately instead of deriving it from the address.
	const UniflexRegisterDesc *high =
		settings.addressing32Bit ? GetImmediateRegister(0, UF_REGFORMAT_U32) : AddressHighWord(address);
	UniflexInstructionRecord *record =
		AppendMemStore(high, address, value, count, memoryOrderKind, memoryScopeKind, extra1, extra2, extra3);
	if (coherent)
	{
		record->flags |= UF_MEMORY_FLAG_COHERENT;
	}
	return record;
}

// Emits a store to any space, private ones through StoreRegisterElement. Outside private memory a
// count of zero or a format without a size fails the compile, so callers must not use it for empty
// values.
void GlintorWriter::EmitStore(const UniflexRegisterDesc *value, const UniflexRegisterDesc *pointer, uint32_t count,
                              llvm::Instruction &store, uint32_t elementOffset)
{
	llvm::Value *pointerValue = llvm::getLoadStorePointerOperand(&store);
	if (pointerValue == nullptr)
	{
		ClearEmitFlag();
		return;
	}
	unsigned space = PointerSpaceOf(pointerValue);
	if (space == QLU_AS_PRIVATE)
	{
		StoreRegisterElement(value, pointer, elementOffset, count, store);
		return;
	}
	uint32_t size = FormatSize(value->format);
	if (size == 0 || count == 0)
	{
		ClearEmitFlag();
		return;
	}
	// Components that are not one word in size are stored one at a time. The element number rises
	// with the component, so each call computes its own offset and alignment.
	if (count >= 2 && size != BYTES_PER_WORD)
	{
		for (uint32_t i = 0; i < count; ++i)
		{
			EmitStore(GetScalarComponent(value, i), pointer, 1, store, elementOffset + i);
		}
		return;
	}
	uint32_t alignment = (uint32_t)llvm::getLoadStoreAlignment(&store).value();
	uint32_t offset = elementOffset * size;
	// The alignment that still holds after the offset is the greatest common divisor of the two:
	// alignment 4 at offset 6 leaves 2, and alignment 8 at offset 4 leaves 4. This must be worked
	// out before the pointer is advanced.
	uint32_t effective = offset == 0 ? alignment : std::gcd(alignment, offset);
	bool isVolatile = IsVolatileAccess(store);
	uint32_t order = GetMemoryOrderKind(store);
	uint32_t scope = GetMemoryScopeKind(store);
	pointer = AdvanceAddress(pointer, offset);
	switch (space)
	{
	case QLU_AS_GENERIC:
	{
		const UniflexRegisterDesc *sources[] = {AddressHighWord(pointer), AddressLowWord(pointer),
		                                        GetImmediateRegister(count, UF_REGFORMAT_U32), value};
		UniflexInstructionRecord *record = currentList->Add(UFOP_FLAT_MEMST, sources, 4, false, order, scope);
		if (isVolatile)
		{
			record->flags |= UF_MEMORY_FLAG_VOLATILE;
		}
		writesMemory = true;
		return;
	}
	case QLU_AS_LOCAL:
	{
		const UniflexRegisterDesc *object = nullptr;
		if (!GetLocalStoreOperands(pointerValue, value, object))
		{
			return;
		}
		// A word stored at alignment 1 is copied as four single bytes. Three words at alignment 2
		// stay three registers but are counted as 12 / 2 = 6 pieces.
		if (effective < 4 && effective < size)
		{
			value = GetRegisterWithFormat(ReshapeRegister(value, (count * size + 3) / 4, 0), NarrowFormat(effective));
			count = count * size / effective;
		}
		const UniflexRegisterDesc *sources[] = {value, pointer, GetImmediateRegister(count, UF_REGFORMAT_U32)};
		// The object as destination is what makes this copy a store; the value comes first among
		// the sources, where a load has the object.
		currentList->Add(UFOP_LOCALCOPY, sources, 3, false, order, scope)->dest = object;
		return;
	}
	case WRITER_AS_BUFFER:
		// The pointer is taken apart as in EmitLoad: address, pair and single word. The access
		// number is drawn once per emitted store, so a value split into components uses several.
		EmitMemStore(ReshapeRegister(GetScalarComponent(pointer, 0), 2, 0), value, count, isVolatile,
		             ReshapeRegister(GetScalarComponent(pointer, 2), 2, 0), GetScalarComponent(pointer, 4),
		             NextBufferAccessNumber());
		return;
	default:
	{
		UniflexInstructionRecord *record = EmitMemStore(pointer, value, count, isVolatile);
		record->flags |= MemoryKindFlags(order, scope);
		ApplyGpuCacheConfig(record, settings.apiKind, store);
		return;
	}
	}
}

// Assembles the value from pieces of one or two bytes. Each piece is loaded by EmitLoad in a
// format of its own size, so the element number k / piece times that size is again byte k.
void GlintorWriter::EmitUnalignedLoad(const UniflexRegisterDesc *target, const UniflexRegisterDesc *pointer,
                                      llvm::LoadInst &load)
{
	uint32_t piece = std::min<uint32_t>((uint32_t)load.getAlign().value(), 2);
	uint32_t bytes = GetAccessSizeInBytes(load.getType(), piece);
	const UniflexRegisterDesc *mask = GetImmediateRegister(LowBytesMask(piece), UF_REGFORMAT_U32);
	for (uint32_t k = 0; k < bytes; k += piece)
	{
		const UniflexRegisterDesc *part = NewTempRegister(NarrowFormat(piece), 1, nullptr);
		EmitLoad(part, pointer, k / piece, 1, load);
		const UniflexRegisterDesc *word =
			GetRegisterWithFormat(GetScalarComponent(target, k / BYTES_PER_WORD), UF_REGFORMAT_U32);
		// The first piece of a word overwrites it and the later ones are merged in, so the pieces
		// must come in ascending order. With alignment 1, byte 0 sets the word and bytes 1, 2 and
		// 3 are added at shifts 8, 16 and 24.
		if (k % BYTES_PER_WORD == 0)
		{
			AddAnd(part, mask)->dest = word;
			continue;
		}
		const UniflexRegisterDesc *shifted = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		// Bits above the piece would spill into its neighbours when the parts are combined, so
		// they are masked off before the shift.
		AddAnd(part, mask)->dest = shifted;
		AddShl(shifted, GetImmediateRegister(BITS_PER_BYTE * (k % BYTES_PER_WORD), UF_REGFORMAT_U32))->dest = shifted;
		AddOr(word, shifted)->dest = word;
	}
}

// Packs a value held one scalar per component into words as they lie in memory. For a struct of an
// 8-bit, a 16-bit and a 32-bit integer at offsets 0, 2 and 4, component 0 goes to bits 0 to 7 of
// word 0, component 1 to bits 16 to 31 of word 0, and component 2 to word 1.
void GlintorWriter::ConvertToMemoryLayout(const UniflexRegisterDesc *value, const UniflexRegisterDesc *dest,
                                          llvm::Type *type)
{
	const llvm::DataLayout &layout = *spaceInfo.dataLayout;
	// Narrow scalars are merged with OR, so the words must start at zero. This also leaves padding
	// bytes zero.
	for (uint32_t w = 0; w < dest->componentCount; ++w)
	{
		AddMov(GetImmediateRegister(0, UF_REGFORMAT_U32))->dest =
			GetRegisterWithFormat(GetScalarComponent(dest, w), UF_REGFORMAT_U32);
	}
	uint32_t component = 0;
	/* Each scalar of the value is one component (two for 64 bits), in
	 * order; in memory it sits at its data-layout offset. */
	std::function<void(llvm::Type *, uint64_t)> place = [&](llvm::Type *part, uint64_t offset)
	{
		if (auto *structure = llvm::dyn_cast<llvm::StructType>(part))
		{
			const llvm::StructLayout *members = layout.getStructLayout(structure);
			for (unsigned i = 0; i < structure->getNumElements(); ++i)
			{
				place(structure->getElementType(i), offset + members->getElementOffset(i));
			}
			return;
		}
		if (auto *array = llvm::dyn_cast<llvm::ArrayType>(part))
		{
			// Array elements are spaced by their allocation size, which includes tail padding,
			// while vector elements below are spaced by their store size. Three 16-bit vector
			// elements lie at offsets 0, 2 and 4.
			uint64_t stride = layout.getTypeAllocSize(array->getElementType());
			for (uint64_t i = 0; i < array->getNumElements(); ++i)
			{
				place(array->getElementType(), offset + i * stride);
			}
			return;
		}
		if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(part))
		{
			uint64_t stride = layout.getTypeStoreSize(vector->getElementType());
			for (unsigned i = 0; i < vector->getNumElements(); ++i)
			{
				place(vector->getElementType(), offset + i * stride);
			}
			return;
		}
		uint32_t bytes = (uint32_t)layout.getTypeStoreSize(part);
		uint32_t word = (uint32_t)(offset / BYTES_PER_WORD);
		if (bytes >= BYTES_PER_WORD)
		{
			// A 64-bit scalar takes two components and two words in the same order. The bound on
			// the word keeps a type larger than the destination from writing outside it.
			for (uint32_t j = 0; j < bytes / BYTES_PER_WORD && word + j < dest->componentCount; ++j)
			{
				AddMov(GetRegisterWithFormat(GetScalarComponent(value, component++), UF_REGFORMAT_U32))->dest =
					GetRegisterWithFormat(GetScalarComponent(dest, word + j), UF_REGFORMAT_U32);
			}
			return;
		}
		// The component is consumed before the range test, so a narrow scalar that does not fit
		// still counts and the ones after it read their own components.
		const UniflexRegisterDesc *source =
			GetRegisterWithFormat(GetScalarComponent(value, component++), UF_REGFORMAT_U32);
		if (word >= dest->componentCount)
		{
			return;
		}
		const UniflexRegisterDesc *target = GetRegisterWithFormat(GetScalarComponent(dest, word), UF_REGFORMAT_U32);
		const UniflexRegisterDesc *bits = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
		AddAnd(source, GetImmediateRegister(LowBytesMask(bytes), UF_REGFORMAT_U32))->dest = bits;
		if (offset % BYTES_PER_WORD != 0)
		{
			AddShl(bits, GetImmediateRegister(BITS_PER_BYTE * (offset % BYTES_PER_WORD), UF_REGFORMAT_U32))->dest =
				bits;
		}
		// Scalars in one word occupy different bytes, so OR joins them without disturbing those
		// already placed.
		AddOr(target, bits)->dest = target;
	};
	place(type, 0);
}
