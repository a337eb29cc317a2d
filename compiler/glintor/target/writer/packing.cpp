/*
 * Packing of sub-dword vector elements into whole words and their unpacking
 * into memory, and the size rule that goes with it: a three-element vector
 * of word-sized elements occupies three words, not the four of its
 * allocation.
 */
#include <algorithm>

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Instructions.h>

#include "passes/address_space_info.h"
#include "target/writer/glintor_writer.h"

// Drops the fourth, padding element from a three-element vector's allocation size when the element
// size is a multiple of four bytes. A vector of three floats has element 4 and size 16, so 12
// comes back; three 16-bit integers have element 2 and keep their size of 8. Types that are not
// fixed vectors get their plain allocation size.
uint64_t GetPackedVectorAllocSize(llvm::Type *type, const AddressSpaceInfo &info)
{
	uint64_t size = info.GetTypeAllocSize(type);
	if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
	{
		uint64_t element = info.GetTypeAllocSize(vector->getElementType());
		if (vector->getNumElements() == 3 && element % 4 == 0 && size == 4 * element)
		{
			return 3 * element;
		}
	}
	return size;
}

// Builds each destination word from the low bytes of consecutive source elements, lowest element
// in the lowest bits. The element index j runs on across words while k restarts in each. Eight
// 8-bit elements fill two words, with elements 0 to 3 in the first and 4 to 7 in the second.
void GlintorWriter::PackSmallVectorIntoDwords(const UniflexRegisterDesc *dest, const UniflexRegisterDesc *source,
                                              llvm::Type *type)
{
	auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
	// Elements narrower than a byte, such as i1, divide down to 0 and are refused below, which
	// also keeps the later division by elementBytes valid.
	uint32_t elementBytes = type->getScalarSizeInBits() / 8;
	if (vector == nullptr || elementBytes == 0 || elementBytes > 4)
	{
		/* Only vectors of elements of at most a word are packed. */
		ClearEmitFlag();
		return;
	}
	uint32_t elements = vector->getNumElements();
	uint32_t dwords = (uint32_t)((spaceInfo.GetTypeAllocSize(type) + 3) / 4);
	// A vector that fits one word puts all its elements there. Otherwise a word takes 4 /
	// elementBytes of them: three 16-bit elements allocate 8 bytes, so the first word takes two
	// and the second takes the one left over, where the test on j ends the loop.
	uint32_t perDword = dwords == 1 ? elements : 4 / elementBytes;
	const UniflexRegisterDesc *mask = GetImmediateRegister(LowBytesMask(elementBytes), UF_REGFORMAT_U32);
	const UniflexRegisterDesc *part = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
	for (uint32_t i = 0, j = 0; i < dwords && j < elements; ++i)
	{
		const UniflexRegisterDesc *word = dest->componentCount == 1 ? dest : GetRegisterComponent(dest, i);
		for (uint32_t k = 0; k < perDword && j < elements; ++k, ++j)
		{
			const UniflexRegisterDesc *element = GetScalarComponent(source, j);
			// The first element overwrites the word, clearing whatever it held, so it must come
			// before the ORs that add the others.
			if (k == 0)
			{
				(elementBytes == 4 ? AddMov(element) : AddAnd(element, mask))->dest = word;
				continue;
			}
			// Without the mask, bits above the element's width would spill into its neighbours
			// once shifted. For 8-bit elements the shifts for k = 1, 2 and 3 are 8, 16 and 24.
			AddAnd(element, mask)->dest = part;
			AddShl(part, GetImmediateRegister(8 * elementBytes * k, UF_REGFORMAT_I32))->dest = part;
			AddOr(word, part)->dest = word;
		}
	}
}

// Emits a single record, either a local copy or a MEMLD with eight operands, chosen by kind. The
// local copy reads first and ignores second, third and count; the MEMLD does the reverse.
UniflexInstructionRecord *GlintorWriter::EmitMemoryAccessSequence(const UniflexRegisterDesc *address, uint32_t kind,
                                                                  uint32_t memoryOrderKind, uint32_t memoryScopeKind,
                                                                  bool mark, const UniflexRegisterDesc *first,
                                                                  const UniflexRegisterDesc *second,
                                                                  const UniflexRegisterDesc *third, uint32_t count)
{
	auto imm = [this](uint32_t bits) { return GetImmediateRegister(bits, UF_REGFORMAT_U32); };
	UniflexInstructionRecord *record;
	if (kind == MEMORY_SEQUENCE_LOCAL_COPY)
	{
		if (first == nullptr)
		{
			ClearEmitFlag();
			// The caller still gets a record to work with after the refusal, here a no-op that
			// never receives the sequence mark.
			return currentList->AddWithoutOperands(UFOP_NOP);
		}
		const UniflexRegisterDesc *sources[] = {first, address, imm(1)};
		record = currentList->Add(UFOP_LOCALCOPY, sources, 3, false, memoryOrderKind, memoryScopeKind);
	}
	else
	{
		usedMemoryAccessSequence = true;
		// Both operands must be given. If either is null, both of them and the count become zero
		// and the explicit-operands flag stays clear.
		bool explicitOperands = second != nullptr && third != nullptr;
		const UniflexRegisterDesc *sources[] = {
			settings.addressing32Bit ? imm(0) : AddressHighWord(address),
			AddressLowWord(address),
			imm(0),
			imm(GetUniflexAddressSpaceCode(kind)),
			imm(1),
			explicitOperands ? second : imm(0),
			explicitOperands ? third : imm(0),
			explicitOperands ? imm(count) : imm(0),
		};
		record = currentList->Add(UFOP_MEMLD, sources, 8, false, memoryOrderKind, memoryScopeKind);
		if (explicitOperands)
		{
			record->flags |= UF_INST_FLAG_EXPLICIT_OPERANDS;
		}
	}
	if (mark)
	{
		record->flags |= UF_INST_FLAG_SEQUENCE_MARK;
	}
	return record;
}

// Writes the source words to the pointer in pieces no wider than the access's alignment allows.
// The access may be a load as well as a store, because it supplies the type and alignment here
// while the data goes to the pointer.
void GlintorWriter::UnpackDwordsIntoSmallElements(const UniflexRegisterDesc *source, const UniflexRegisterDesc *pointer,
                                                  llvm::Instruction &access)
{
	if (!llvm::isa<llvm::LoadInst>(access) && !llvm::isa<llvm::StoreInst>(access))
	{
		ClearEmitFlag();
		return;
	}
	llvm::Type *type = llvm::getLoadStoreType(&access);
	uint32_t alignment = (uint32_t)llvm::getLoadStoreAlignment(&access).value();
	/* Elements are as wide as the access is aligned, a word at most; a
	 * narrow element is shifted down out of its word, and the element store
	 * masks it and merges it into the word it lands in. */
	uint32_t elementBytes = std::min(alignment, 4u);
	uint32_t format = elementBytes == 2 ? UF_REGFORMAT_U16 : UF_REGFORMAT_U8_UN;
	uint32_t size = GetAccessSizeInBytes(type, alignment);
	// An immediate is exempt from the width check; a component count of zero is taken as one.
	if (source->regType != UFREG_TYPE_IMMEDIATE && (size + 3) / 4 > std::max(source->componentCount, 1u))
	{
		/* The access is wider than the words the source holds. */
		ClearEmitFlag();
		return;
	}
	// c counts bytes, so c / 4 picks the source word and c / elementBytes the destination element.
	// An 8-byte access aligned to 2 steps through c = 0, 2, 4, 6, reads words 0, 0, 1, 1 with
	// shifts 0, 16, 0, 16, and stores elements 0 to 3.
	for (uint32_t c = 0; c < size; c += elementBytes)
	{
		const UniflexRegisterDesc *word = GetScalarComponent(source, c / 4);
		if (elementBytes == 4)
		{
			StoreRegisterElement(word, pointer, c / 4, 1, access);
			continue;
		}
		const UniflexRegisterDesc *element = word;
		if (c % 4 != 0)
		{
			element = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
			AddShr(word, GetImmediateRegister(8 * (c % 4), UF_REGFORMAT_U32))->dest = element;
		}
		StoreRegisterElement(GetRegisterWithFormat(element, format), pointer, c / elementBytes, 1, access);
	}
}
