/*
 * Translation of alloca, load, store and getelementptr. Where an access
 * goes is decided by the pointer's address space and by the address class
 * of its register: byte addresses go through the load and store emission,
 * word indexes address registers or private storage word by word, and the
 * control-point, vertex-input and hit-attribute spaces are not memory at
 * all but have operations of their own. A getelementptr is address
 * arithmetic in bytes or in words, by the address class.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/GetElementPtrTypeIterator.h>
#include <llvm/IR/Instructions.h>

#include "passes/api_info.h"
#include "passes/compile_failure.h"
#include "passes/ir_rewrite.h"
#include "passes/pointer_info.h"
#include "target/writer/glintor_writer.h"
#include "target/writer/predefined_registers.h"

namespace
{

const char *const DYNAMIC_ALLOCATION = "Dynamic allocations are not supported.";

// Asking the scalar type lets a vector of pointers answer with the address space of its element
// pointer.
unsigned PointerSpaceOf(const llvm::Value *pointer)
{
	return pointer->getType()->getScalarType()->getPointerAddressSpace();
}

bool IsGraphicsApi(uint32_t apiKind)
{
	return apiKind == API_KIND_GLSL || apiKind == API_KIND_SPIRV;
}

bool IsPrimitiveStage(uint32_t stage)
{
	return stage == SHADER_STAGE_GEOMETRY || stage == SHADER_STAGE_TESS_CONTROL ||
	       stage == SHADER_STAGE_TESS_EVALUATION;
}

/* The operand a shuffle that only lengthens one operand stands for. */
llvm::Value *LengthenedOperand(llvm::Value *value)
{
	// Lets a store write only the operand's own elements. The mask has to be longer than the
	// operand, repeat one operand in order, and be undefined from there on. With two-element
	// operands, the mask 2, 3, undef, undef fails for operand 0 and matches operand 1, since 1 * 2
	// + 0 = 2 and 1 * 2 + 1 = 3. A defined element in the tail gives null, because dropping it
	// would lose data.
	auto *shuffle = llvm::dyn_cast<llvm::ShuffleVectorInst>(value);
	if (shuffle == nullptr)
	{
		return nullptr;
	}
	auto *operandType = llvm::dyn_cast<llvm::FixedVectorType>(shuffle->getOperand(0)->getType());
	if (operandType == nullptr)
	{
		return nullptr;
	}
	unsigned length = operandType->getNumElements();
	llvm::ArrayRef<int> mask = shuffle->getShuffleMask();
	if (mask.size() <= length)
	{
		return nullptr;
	}
	for (unsigned operand = 0; operand < 2; ++operand)
	{
		bool inOrder = true;
		for (unsigned i = 0; i < mask.size() && inOrder; ++i)
		{
			inOrder = i < length ? mask[i] == (int)(operand * length + i) : mask[i] == llvm::UndefMaskElem;
		}
		if (inOrder)
		{
			return shuffle->getOperand(operand);
		}
	}
	return nullptr;
}

/* An index value with a 32-bit zero or sign extension looked through. */
llvm::Value *StripIndexExtension(llvm::Value *index)
{
	// Other casts, and extensions from a width other than 32 bits, come back unchanged, so the
	// result is never null for a non-null index.
	if (auto *cast = llvm::dyn_cast<llvm::CastInst>(index))
	{
		if ((cast->getOpcode() == llvm::Instruction::ZExt || cast->getOpcode() == llvm::Instruction::SExt) &&
		    cast->getOperand(0)->getType()->isIntegerTy(32))
		{
			return cast->getOperand(0);
		}
	}
	return index;
}

} // namespace

// Loads are translated here, while stores and getelementptr go to their own methods. The alloca
// case alone leaves the switch and continues below it. An opcode outside these four clears the
// emit flag.
void GlintorWriter::TranslateMemoryInstruction(llvm::Instruction &instruction)
{
	switch (instruction.getOpcode())
	{
	case llvm::Instruction::Alloca:
		break;
	case llvm::Instruction::Store:
		TranslateStore(llvm::cast<llvm::StoreInst>(instruction));
		return;
	case llvm::Instruction::GetElementPtr:
		TranslateGetElementPointer(llvm::cast<llvm::GetElementPtrInst>(instruction));
		return;
	case llvm::Instruction::Load:
	{
		auto &load = llvm::cast<llvm::LoadInst>(instruction);
		llvm::Value *pointerValue = load.getPointerOperand();
		unsigned space = PointerSpaceOf(pointerValue);
		uint32_t apiKind = settings.apiKind;
		// A GLSL pointer load through a word index emits no instruction unless the loaded pointer
		// is itself global. The space tested here is that of the loaded pointer, not of the
		// pointer it is loaded through.
		if (apiKind == API_KIND_GLSL && load.getType()->isPointerTy())
		{
			const UniflexRegisterDesc *pointer = GetValueRegister(pointerValue);
			if (pointer->addressClass == ADDRESS_CLASS_DWORD_INDEX && PointerSpaceOf(&load) != QLU_AS_GLOBAL)
			{
				/* The loaded pointer is the register it was loaded through. */
				BindValueToRegister(&load, pointer);
				return;
			}
		}
		// Output control points are read this way at any SPIR-V stage, but the range from input
		// control point to vertex input counts only at geometry and tessellation stages. The range
		// test depends on the numeric order of the address space constants.
		if ((apiKind == API_KIND_SPIRV && space == WRITER_AS_OUTPUT_CONTROL_POINT) ||
		    (IsPrimitiveStage(settings.stage) && apiKind == API_KIND_SPIRV && space >= WRITER_AS_INPUT_CONTROL_POINT &&
		     space <= WRITER_AS_VERTEX_INPUT_POINT))
		{
			TranslateControlPointOrVertexAccess(load);
			return;
		}
		if (space == WRITER_AS_CONTROL_POINT_B || (IsPrimitiveStage(settings.stage) && space == QLU_AS_WIDE_POINTER))
		{
			TranslateControlPointAccess(load);
			return;
		}
		if (space == WRITER_AS_HIT_ATTRIBUTE)
		{
			TranslateHitAttributeAccess(load);
			return;
		}
		// Ordered loads leave before the address class is looked at, so the word-index path below
		// sees plain loads only.
		if (load.isAtomic() || space == WRITER_AS_ORDERED_GLOBAL)
		{
			TranslateLoad(load);
			return;
		}
		const UniflexRegisterDesc *dest = GetValueRegister(&load);
		// A varying keeps the format its register already has; for other spaces the destination
		// may take a promoted half-float format.
		if (space != WRITER_AS_VARYING)
		{
			dest = PromoteHalfFloatFormat(dest, &load);
		}
		const UniflexRegisterDesc *pointer = GetValueRegister(pointerValue);
		if (pointer->addressClass == ADDRESS_CLASS_DWORD_INDEX)
		{
			EmitLoadThroughPointer(dest, pointer, load);
			return;
		}
		llvm::Type *type = load.getType();
		uint32_t alignment = (uint32_t)load.getAlign().value();
		uint32_t bytes = GetAccessSizeInBytes(type, alignment);
		const UniflexRegisterDesc *target = dest;
		// Scalars narrower than a word are loaded as packed bits into a temporary and spread over
		// the destination afterwards. Without the temporary, several values would land in one
		// component.
		bool packed = TypeHasSubDwordScalars(type);
		if (packed)
		{
			uint32_t destSize = GetUFRegFormatSize((UF_REGFORMAT)dest->format);
			uint32_t format = bytes == 1 ? UF_REGFORMAT_U8_UN : bytes == 2 ? UF_REGFORMAT_U16 : UF_REGFORMAT_U32;
			// When the sizes agree, the destination's own format is used, so the temporary holds
			// the bits in the type the program expects.
			if (destSize == GetUFRegFormatSize((UF_REGFORMAT)format))
			{
				format = dest->format;
			}
			uint32_t size = GetUFRegFormatSize((UF_REGFORMAT)format);
			// The component count rounds up: 6 bytes in a 4-byte format need (6 + 3) / 4 = 2
			// components.
			target = NewTempRegister(format, std::max((bytes + size - 1) / size, 1u), nullptr);
		}
		uint32_t size = GetUFRegFormatSize((UF_REGFORMAT)target->format);
		// The size divides the byte count below, so a format without a size has to stop here.
		if (size == 0)
		{
			ClearEmitFlag();
			return;
		}
		// Only alignments of 1 to 3 below the element size take the piecewise path: a 4-byte
		// element aligned to 2 does, an 8-byte element aligned to 4 does not. Global and local
		// loads go through EmitLoad whatever their alignment.
		if (alignment <= 3 && alignment < size && space != QLU_AS_GLOBAL && space != QLU_AS_LOCAL)
		{
			EmitUnalignedLoad(target, pointer, load);
		}
		else
		{
			EmitLoad(target, pointer, 0, std::max((bytes + size - 1) / size, 1u), load);
		}
		// The unpacking reads the temporary, so it has to follow the load that fills it.
		if (packed)
		{
			UnpackAggregate(target, dest, type);
		}
		return;
	}
	default:
		ClearEmitFlag();
		return;
	}

	auto &allocation = llvm::cast<llvm::AllocaInst>(instruction);
	auto *count = llvm::dyn_cast<llvm::ConstantInt>(allocation.getArraySize());
	if (count == nullptr)
	{
		/* Private memory is laid out before the program runs. */
		ReportCompileFailure(DYNAMIC_ALLOCATION);
		ClearEmitFlag();
		return;
	}
	// A private address fits one component, so only the first component of the result is written.
	const UniflexRegisterDesc *result = GetScalarComponent(GetValueRegister(&allocation), 0);
	bool wordIndex = IsDwordAlignedPointer(&allocation);
	if (pointers.IsAddressOnlyObject(&allocation))
	{
		/* A read-only object keeps its data in storage of its own. */
		uint8_t number = 0;
		if (!NumberReadOnlyObject(&allocation, number))
		{
			return;
		}
		// The object starts at offset zero of its own storage, so the function's private base is
		// neither read nor advanced.
		AddMov(GetImmediateRegister(0, UF_REGFORMAT_I32))->dest = result;
		return;
	}
	// The private base is a running register counted in words. Each alloca takes its present value
	// as the object's address and then moves it past the object, so the order of the allocas fixes
	// the layout.
	const UniflexRegisterDesc *base = currentList->privateBase;
	// A count wider than 32 bits saturates, which the limit test below then rejects. With both
	// factors held to 32 bits their product cannot overflow 64 bits. Three elements of 6 bytes
	// make 18 bytes, and (18 + 3) / 4 reserves 5 words.
	uint64_t elements = count->getValue().getActiveBits() <= 32 ? count->getZExtValue() : UINT64_MAX;
	uint64_t bytes = spaceInfo.GetTypeAllocSize(allocation.getAllocatedType());
	/* Every element is reserved, so later objects do not overlap it. */
	uint64_t words = elements > UINT32_MAX || bytes > UINT32_MAX ? UINT64_MAX : (bytes * elements + 3) / 4;
	if (base == nullptr || words > UINT32_MAX)
	{
		/* No private memory was reserved for the function, or the object
		 * could never fit. */
		ClearEmitFlag();
		return;
	}
	// A word-index pointer takes the base as it is; a byte address needs it times four, so word 5
	// becomes byte 20.
	if (wordIndex)
	{
		AddMov(base)->dest = result;
	}
	else
	{
		AddShl(base, GetImmediateRegister(2, UF_REGFORMAT_U32))->dest = result;
	}
	// The base moves only after the address was taken from it. Moved earlier, the object would
	// begin past the words reserved for it.
	AddAdd(base, GetImmediateRegister((uint32_t)words, UF_REGFORMAT_I32))->dest = base;
}

// The spaces that are not memory are sorted out first, then ordered stores, which carry an order
// and a scope. What remains is split by address class: word indexes are written word by word in a
// way chosen by space, and byte addresses are packed and handed to the store emission.
void GlintorWriter::TranslateStore(llvm::StoreInst &store)
{
	llvm::Value *pointerValue = store.getPointerOperand();
	unsigned space = PointerSpaceOf(pointerValue);
	uint32_t apiKind = settings.apiKind;
	if (apiKind == API_KIND_SPIRV && space == WRITER_AS_OUTPUT_CONTROL_POINT)
	{
		TranslateControlPointOrVertexAccess(store);
		return;
	}
	// At other stages, or for other APIs, a store to this space falls through to the ordinary
	// paths below.
	if (IsGraphicsApi(apiKind) && space == QLU_AS_WIDE_POINTER && settings.stage == SHADER_STAGE_TESS_CONTROL)
	{
		TranslateControlPointAccess(store);
		return;
	}
	if (space == WRITER_AS_HIT_ATTRIBUTE)
	{
		TranslateHitAttributeAccess(store);
		return;
	}
	llvm::Value *stored = store.getValueOperand();
	const UniflexRegisterDesc *pointer = GetValueRegister(pointerValue);
	if (store.isAtomic() || space == WRITER_AS_ORDERED_GLOBAL)
	{
		const UniflexRegisterDesc *value = GetValueRegister(stored);
		uint32_t order = GetMemoryOrderKind(store);
		uint32_t scope = GetMemoryScopeKind(store);
		uint32_t words = spaceInfo.GetTypeSizeInDwords(stored->getType());
		bool device = IsDeviceScopeAtomic(apiKind, store);
		switch (space)
		{
		// This space passes true where the others pass the result of IsDeviceScopeAtomic.
		case WRITER_AS_ORDERED_GLOBAL:
			EmitMemStoreWithKinds(pointer, value, words, order, scope, true);
			return;
		case QLU_AS_GLOBAL:
			EmitMemStoreWithKinds(pointer, value, words, order, scope, device);
			return;
		// A buffer pointer has five components: the address in 0 and 1, and the descriptor words
		// in 2, 3 and 4. They are passed apart, and TranslateGetElementPointer keeps the same
		// split.
		case WRITER_AS_BUFFER:
			EmitMemStoreWithKinds(ReshapeRegister(GetScalarComponent(pointer, 0), 2, 0), value, words, order, scope,
			                      device, ReshapeRegister(GetScalarComponent(pointer, 2), 2, 0),
			                      GetScalarComponent(pointer, 4), NextBufferAccessNumber());
			return;
		case QLU_AS_LOCAL:
		{
			const UniflexRegisterDesc *object = nullptr;
			if (!GetLocalStoreOperands(pointerValue, value, object))
			{
				return;
			}
			// The memory object is the destination and the pointer is only a source, in the
			// operand order that SetUpLocalMemoryObjects uses for initialisers: data, offset,
			// count. The count is in words.
			const UniflexRegisterDesc *sources[] = {value, pointer, GetImmediateRegister(words, UF_REGFORMAT_U32)};
			currentList->Add(UFOP_LOCALCOPY, sources, 3, false, order, scope)->dest = object;
			return;
		}
		case QLU_AS_GENERIC:
		{
			// The high address word comes before the low one here, the reverse of their order in
			// the register. The record is appended directly, so the volatile flag and writesMemory
			// are set by hand.
			const UniflexRegisterDesc *sources[] = {AddressHighWord(pointer), AddressLowWord(pointer),
			                                        GetImmediateRegister(words, UF_REGFORMAT_U32), value};
			UniflexInstructionRecord *record = currentList->Add(UFOP_FLAT_MEMST, sources, 4, false, order, scope);
			if (store.isVolatile())
			{
				record->flags |= UF_MEMORY_FLAG_VOLATILE;
			}
			writesMemory = true;
			return;
		}
		default:
			/* Ordered stores reach no other space. */
			ClearEmitFlag();
			return;
		}
	}

	// The elements a lengthening shuffle adds are undefined, so only the shorter operand is stored
	// and the memory behind it stays untouched. Both the type and the value register below have to
	// come from that operand.
	if (llvm::Value *operand = LengthenedOperand(stored))
	{
		stored = operand;
	}
	llvm::Type *type = stored->getType();
	const UniflexRegisterDesc *value = GetValueRegister(stored);
	if (pointer->addressClass == ADDRESS_CLASS_DWORD_INDEX)
	{
		uint32_t words = spaceInfo.GetTypeSizeInDwords(type);
		auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
		if (vector != nullptr && vector->getNumElements() == 3 && !spaceInfo.vec3IsDwordAligned)
		{
			/* The padding word of a three-element vector is not written. */
			words = words * 3 / 4;
		}
		// The count is held to the components the value register has, so no component past its end
		// is read; a register reporting zero components still stores one word.
		words = std::min(words, std::max(value->componentCount, 1u));
		if (space == QLU_AS_LOCAL)
		{
			for (uint32_t i = 0; i < words; ++i)
			{
				AddMov(GetScalarComponent(value, i))->dest = MakeLocalMemoryRegister(pointer, i, value->format, 1);
			}
			return;
		}
		if (space == QLU_AS_GENERIC)
		{
			AccessGenericWords(pointer, value, words, true);
			return;
		}
		if (space != QLU_AS_PRIVATE)
		{
			// In the remaining spaces the words live in the registers of a global object, found
			// from the pointer's base. If the pointer was itself loaded from a variable, that one
			// load is looked through. Without a register for the object there is nothing to write
			// to.
			llvm::Value *base = pointers.GetPointerBaseObject(pointerValue);
			if (auto *load = llvm::dyn_cast_or_null<llvm::LoadInst>(base))
			{
				base = pointers.GetPointerBaseObject(load->getPointerOperand());
			}
			auto *global = llvm::dyn_cast_or_null<llvm::GlobalVariable>(base);
			const UniflexRegisterDesc *object = global != nullptr ? globalDataRegisters.lookup(global) : nullptr;
			if (object == nullptr)
			{
				ClearEmitFlag();
				return;
			}
			for (uint32_t i = 0; i < words; ++i)
			{
				AddMov(GetScalarComponent(value, i))->dest =
					MakeOffsetRegister(object, pointer, i, value->format, 1, 1);
			}
			return;
		}
		// Private stores count bytes rather than words, because the last word may be written only
		// in part.
		uint32_t bytes = (uint32_t)GetPackedVectorAllocSize(type, spaceInfo);
		if (HasSubDwordScalar(type, false))
		{
			const UniflexRegisterDesc *packed =
				NewTempRegister(UF_REGFORMAT_I32, std::max((bytes + 3) / 4, 1u), nullptr);
			ConvertToMemoryLayout(value, packed, type);
			value = packed;
		}
		auto imm = [this](uint32_t bits) { return GetImmediateRegister(bits, UF_REGFORMAT_U32); };
		// Whole words are moved, and a tail of 1 to 3 bytes is merged into its word. For 6 bytes,
		// word 0 is moved and 2 bytes remain; the mask for word 1 is 0xFFFFFFFF >> 16 = 0xFFFF.
		for (uint32_t w = 0; bytes > 0; ++w)
		{
			const UniflexRegisterDesc *word = GetPrivateElementRegister(pointer, UF_REGFORMAT_U32, 4 * w);
			const UniflexRegisterDesc *bits = GetRegisterWithFormat(GetScalarComponent(value, w), UF_REGFORMAT_U32);
			if (bytes >= 4)
			{
				AddMov(bits)->dest = word;
				bytes -= 4;
				continue;
			}
			uint32_t mask = 0xFFFFFFFFu >> (32 - 8 * bytes);
			const UniflexRegisterDesc *kept = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
			const UniflexRegisterDesc *part = NewTempRegister(UF_REGFORMAT_U32, 1, nullptr);
			// The bytes outside the mask are read back and joined with the new ones, so
			// neighbouring data in the same word survives the store.
			AddAnd(word, imm(~mask))->dest = kept;
			AddAnd(bits, imm(mask))->dest = part;
			AddOr(kept, part)->dest = word;
			bytes = 0;
		}
		return;
	}

	value = PromoteHalfFloatFormat(value, stored);
	uint32_t bytes = (uint32_t)GetPackedVectorAllocSize(type, spaceInfo);
	// Only sizes below 3 bytes or in whole words are packed. Others keep the value's own format: 6
	// bytes in a 2-byte format are stored as (6 + 1) / 2 = 3 elements.
	if (HasSubDwordScalar(type, false) && (bytes % 4 == 0 || bytes < 3))
	{
		uint32_t format = bytes == 1 ? UF_REGFORMAT_I8_UN : bytes == 2 ? UF_REGFORMAT_I16 : UF_REGFORMAT_I32;
		if (GetUFRegFormatSize((UF_REGFORMAT)value->format) == GetUFRegFormatSize((UF_REGFORMAT)format))
		{
			format = value->format;
		}
		uint32_t size = GetUFRegFormatSize((UF_REGFORMAT)format);
		const UniflexRegisterDesc *packed = NewTempRegister(format, std::max((bytes + size - 1) / size, 1u), nullptr);
		ConvertToMemoryLayout(value, packed, type);
		value = packed;
	}
	uint32_t size = GetUFRegFormatSize((UF_REGFORMAT)value->format);
	if (size == 0)
	{
		ClearEmitFlag();
		return;
	}
	uint32_t alignment = (uint32_t)store.getAlign().value();
	uint32_t elements = std::max((bytes + size - 1) / size, 1u);
	// This is the opposite of the unaligned test for loads: an alignment that covers the element,
	// an alignment of 4 or more, or global or local space goes to the plain store.
	if (alignment >= size || alignment > 3 || space == QLU_AS_GLOBAL || space == QLU_AS_LOCAL)
	{
		EmitStore(value, pointer, elements, store, 0);
		return;
	}
	/* Pieces of the alignment's size, each from the word that holds it. */
	UnpackDwordsIntoSmallElements(value, pointer, store);
}

// Expects a load or a store, since the pointer operand is null for other instructions. For loads
// the space picks the opcode, and any space other than the two control-point ones reads a vertex
// input, so callers have to filter the spaces first.
void GlintorWriter::TranslateControlPointOrVertexAccess(llvm::Instruction &access)
{
	llvm::Value *pointerValue = llvm::getLoadStorePointerOperand(&access);
	const UniflexRegisterDesc *pointer = GetValueRegister(pointerValue);
	const UniflexRegisterDesc *low = GetScalarComponent(pointer, 0);
	const UniflexRegisterDesc *high = AddressHighWord(pointer);
	unsigned space = PointerSpaceOf(pointerValue);
	if (auto *store = llvm::dyn_cast<llvm::StoreInst>(&access))
	{
		if (space != WRITER_AS_OUTPUT_CONTROL_POINT)
		{
			/* Only output control points are written. */
			ClearEmitFlag();
			return;
		}
		llvm::Value *stored = store->getValueOperand();
		uint32_t words = std::max(spaceInfo.GetTypeSizeInDwords(stored->getType()), 1u);
		/* The destination is control-point data whose mask names the
		 * words written; no register of the program is written. */
		AppendInstruction(UFOP_SETOCP2, {low, high, GetValueRegister(stored)})->dest =
			ReshapeRegister(GetControlPointStoreRegister(), words, 0);
		return;
	}
	uint32_t opcode = space == WRITER_AS_INPUT_CONTROL_POINT    ? UFOP_GETICP2
	                  : space == WRITER_AS_OUTPUT_CONTROL_POINT ? UFOP_GETOCP2
	                                                            : UFOP_LOADVI;
	AppendInstruction(opcode, {low, high})->dest = GetValueRegister(&access);
}

// A load fetches the whole value with one instruction, but a store needs one per word: 12 bytes
// become three, at offsets 0, 4 and 8.
void GlintorWriter::TranslateHitAttributeAccess(llvm::Instruction &access)
{
	llvm::Value *pointerValue = llvm::getLoadStorePointerOperand(&access);
	const UniflexRegisterDesc *pointer = GetValueRegister(pointerValue);
	auto *store = llvm::dyn_cast<llvm::StoreInst>(&access);
	if (store == nullptr)
	{
		AppendInstruction(UFOP_RAY_GET_HITATTRIBUTE, {GetScalarComponent(pointer, 0), AddressHighWord(pointer)})->dest =
			GetValueRegister(&access);
		return;
	}
	const UniflexRegisterDesc *value = GetValueRegister(store->getValueOperand());
	/* The padding word of a three-element vector is not written. */
	uint32_t words =
		std::max((uint32_t)(GetPackedVectorAllocSize(store->getValueOperand()->getType(), spaceInfo) + 3) / 4, 1u);
	// The first word uses the pointer as it stands, so a value of one word needs no address
	// arithmetic.
	AppendInstruction(UFOP_RAY_SET_HITATTRIBUTE,
	                  {GetScalarComponent(pointer, 0), AddressHighWord(pointer), GetScalarComponent(value, 0)});
	for (uint32_t i = 1; i < words; ++i)
	{
		// Each address is computed from the original pointer, not from the previous one, which is
		// why the offset is 4 * i.
		const UniflexRegisterDesc *address = AdvanceAddress(pointer, 4 * i);
		AppendInstruction(UFOP_RAY_SET_HITATTRIBUTE,
		                  {GetScalarComponent(address, 0), AddressHighWord(address), GetScalarComponent(value, i)});
	}
}

// Walks the indices with a running address that starts at the base. A step that is not a zero
// constant writes the sum to the destination and continues from there, so the last such step
// leaves the finished address in it. The destination's address class decides whether steps count
// bytes or words.
void GlintorWriter::TranslateGetElementPointer(llvm::GetElementPtrInst &element)
{
	llvm::Value *baseValue = element.getPointerOperand();
	if (element.getType()->isVectorTy())
	{
		/* Vectors of addresses are split before the writer. */
		ClearEmitFlag();
		return;
	}
	const UniflexRegisterDesc *base = GetValueRegister(baseValue);
	// With nothing to add, the element shares the base's register and no instruction is emitted.
	// Word indexes are kept out and get a copy in the loop instead.
	if (element.hasAllZeroIndices() && base->addressClass != ADDRESS_CLASS_DWORD_INDEX)
	{
		BindValueToRegister(&element, base);
		return;
	}
	const UniflexRegisterDesc *dest = GetValueRegister(&element);
	uint32_t addressClass = dest->addressClass;
	unsigned space = PointerSpaceOf(baseValue);
	const llvm::DataLayout &layout = *spaceInfo.dataLayout;
	if (space == WRITER_AS_BUFFER)
	{
		/* The descriptor words travel with the address. */
		AddMov(ReshapeRegister(GetScalarComponent(base, 2), 2, 0))->dest =
			ReshapeRegister(GetScalarComponent(dest, 2), 2, 0);
		AddMov(GetScalarComponent(base, 4))->dest = GetScalarComponent(dest, 4);
		// From here on the arithmetic sees only the two address components, so the descriptor
		// words just copied are not changed by it.
		base = ReshapeRegister(GetScalarComponent(base, 0), 2, 0);
		dest = ReshapeRegister(GetScalarComponent(dest, 0), 2, 0);
	}
	bool wordIndex = addressClass == ADDRESS_CLASS_DWORD_INDEX;
	if (wordIndex)
	{
		base = GetScalarComponent(base, 0);
		dest = GetScalarComponent(dest, 0);
	}
	// The format is not compared: the same register and swizzle under another format holds the
	// same bits and needs no move.
	auto differs = [](const UniflexRegisterDesc *a, const UniflexRegisterDesc *b)
	{ return a->regType != b->regType || a->regNumber != b->regNumber || a->swizzle != b->swizzle; };
	const UniflexRegisterDesc *current = base;
	bool allZero = element.hasAllZeroIndices();
	unsigned last = element.getNumIndices();
	unsigned position = 0;
	for (auto step = llvm::gep_type_begin(element); step != llvm::gep_type_end(element); ++step)
	{
		++position;
		llvm::Value *index = StripIndexExtension(step.getOperand());
		auto *constant = llvm::dyn_cast<llvm::ConstantInt>(index);
		if (constant != nullptr && constant->isZero())
		{
			// Zero indices are skipped, so when all of them are zero no step would write the
			// destination. The last index then makes the copy; for indices 0, 0 that happens at
			// position 2.
			if (wordIndex && position == last && allZero && differs(dest, base))
			{
				AddMov(base)->dest = dest;
				current = dest;
			}
			continue;
		}
		if (llvm::StructType *structure = step.getStructTypeOrNull())
		{
			// A member's offset comes from the structure's layout, so the index has to be known at
			// compile time.
			if (constant == nullptr)
			{
				ClearEmitFlag();
				return;
			}
			uint32_t member = (uint32_t)constant->getZExtValue();
			if (!wordIndex)
			{
				uint32_t offset = (uint32_t)layout.getStructLayout(structure)->getElementOffset(member);
				SetDestinationsFromRegister(
					EmitAddMulAdd(current, GetImmediateRegister(offset, UF_REGFORMAT_U32), nullptr), dest);
			}
			else
			{
				// Private storage follows the data layout, so a member at byte 8 is at word 2. The
				// other spaces use the word layout of spaceInfo, which has to match the way their
				// objects are indexed.
				uint32_t offset = space == QLU_AS_PRIVATE
				                      ? (uint32_t)layout.getStructLayout(structure)->getElementOffset(member) / 4
				                      : spaceInfo.GetElementOffsetInDwords(structure, member);
				// A later member can still be at word 0, for example after an empty one. The
				// destination has to receive the address even then, because the next step
				// continues from it.
				if (offset == 0)
				{
					if (differs(dest, current))
					{
						AddMov(current)->dest = dest;
					}
				}
				else
				{
					AddAdd(current, GetImmediateRegister(offset, UF_REGFORMAT_U32))->dest = dest;
				}
			}
			current = dest;
			continue;
		}
		llvm::Type *stepped = step.getIndexedType();
		if (!wordIndex)
		{
			uint64_t size = spaceInfo.GetTypeAllocSize(stepped);
			// Graphics APIs step over vectors by their bits alone: three 32-bit floats give (96 +
			// 7) / 8 = 12 bytes, with no padding to a fourth element.
			if (stepped->isVectorTy() && IsGraphicsApi(settings.apiKind))
			{
				size = (stepped->getPrimitiveSizeInBits().getFixedSize() + 7) / 8;
			}
			if (constant != nullptr)
			{
				/* A constant step folds into one signed byte offset. */
				int64_t offset = constant->getSExtValue() * (int64_t)size;
				// A negative step survives the cast to 32 bits as two's complement: index -1 over
				// 12 bytes gives 0xFFFFFFF4, which the signed format reads as -12.
				SetDestinationsFromRegister(
					EmitAddMulAdd(current, GetImmediateRegister((uint32_t)offset, UF_REGFORMAT_I32), nullptr), dest);
			}
			else
			{
				// An index that is not constant is multiplied by the element size and added to the
				// running address. Only its first component is used.
				const UniflexRegisterDesc *indexRegister = GetScalarComponent(GetValueRegister(index), 0);
				SetDestinationsFromRegister(
					EmitAddMulAdd(current, indexRegister, GetImmediateRegister((uint32_t)size, UF_REGFORMAT_U32)),
					dest);
			}
			current = dest;
			continue;
		}
		// The size is kept in bytes in both cases so that the divisions by 4 below give words.
		uint64_t size = space == QLU_AS_PRIVATE ? spaceInfo.GetTypeAllocSize(stepped)
		                                        : 4 * (uint64_t)spaceInfo.GetTypeSizeInDwords(stepped);
		if (constant != nullptr)
		{
			// The product is formed before the division: index 3 over 12 bytes gives 36 / 4 = 9
			// words.
			int32_t words = (int32_t)((int64_t)size * constant->getSExtValue() / 4);
			if (words == 0)
			{
				if (differs(dest, current))
				{
					AddMov(current)->dest = dest;
				}
			}
			else
			{
				AddAdd(GetImmediateRegister((uint32_t)words, UF_REGFORMAT_I32), current)->dest = dest;
			}
		}
		else
		{
			const UniflexRegisterDesc *indexRegister = GetScalarComponent(GetValueRegister(index), 0);
			uint32_t scale = (uint32_t)(size / 4);
			// One-word elements need no multiplication. For 16-byte elements the scale is 4 and
			// the step becomes index * 4 + current.
			if (scale == 1)
			{
				AddAdd(indexRegister, current)->dest = dest;
			}
			else
			{
				AddMad(GetImmediateRegister(scale, UF_REGFORMAT_I32), indexRegister, current)->dest = dest;
			}
		}
		// The next index adds to the sum so far; starting again from the base would drop the steps
		// already taken.
		current = dest;
	}
}
