/*
 * Services around memory and integer operations that several translations
 * share: the memory-order and memory-scope kinds of an access and the flag
 * bits they become, the memory-load builders, the ordered loads (atomic
 * loads and loads of the coherent global space), the word-pair operations
 * of 64-bit integers, and integer division and remainder.
 *
 * An address word the register does not hold is never read: a one-word
 * address (an immediate, or a pointer of a one-word space) has high word 0.
 */
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Metadata.h>

#include "passes/api_info.h"
#include "passes/ir_rewrite.h"
#include "passes/pointer_info.h"
#include "target/writer/glintor_writer.h"

namespace
{

/* The names of the scopes the front ends give atomics. */
const char *const WORK_GROUP_SCOPE_NAME = "work_group";
const char *const ALL_SVM_DEVICES_SCOPE_NAME = "all_svm_devices";
// ApplyGpuCacheConfig reads this metadata node; its first operand is an integer whose bits go into
// the record's flags as they are.
const char *const GPU_CACHE_CONFIG_METADATA = "gpuCacheCfg";

// An unordered access falls to the default together with a plain one, so its kind is
// MEMORY_ORDER_NOT_ATOMIC even though GetSyncScope still counts it as atomic.
uint32_t OrderKindOf(llvm::AtomicOrdering ordering)
{
	switch (ordering)
	{
	case llvm::AtomicOrdering::Monotonic:
		return MEMORY_ORDER_MONOTONIC;
	case llvm::AtomicOrdering::Acquire:
		return MEMORY_ORDER_ACQUIRE;
	case llvm::AtomicOrdering::Release:
		return MEMORY_ORDER_RELEASE;
	case llvm::AtomicOrdering::AcquireRelease:
		return MEMORY_ORDER_ACQUIRE_RELEASE;
	case llvm::AtomicOrdering::SequentiallyConsistent:
		return MEMORY_ORDER_SEQUENTIALLY_CONSISTENT;
	default:
		return MEMORY_ORDER_NOT_ATOMIC;
	}
}

// Returns whether the instruction is atomic and fills in its scope. The scope is written on every
// path, also when the result is false, because GetMemoryScopeKind ignores the result and reads the
// scope regardless. Read-modify-write, compare-exchange and fence are atomic by nature, while a
// load or store has to be asked.
bool GetSyncScope(const llvm::Instruction &instruction, llvm::SyncScope::ID &scope)
{
	if (const auto *load = llvm::dyn_cast<llvm::LoadInst>(&instruction))
	{
		scope = load->getSyncScopeID();
		return load->isAtomic();
	}
	if (const auto *store = llvm::dyn_cast<llvm::StoreInst>(&instruction))
	{
		scope = store->getSyncScopeID();
		return store->isAtomic();
	}
	if (const auto *rmw = llvm::dyn_cast<llvm::AtomicRMWInst>(&instruction))
	{
		scope = rmw->getSyncScopeID();
		return true;
	}
	if (const auto *exchange = llvm::dyn_cast<llvm::AtomicCmpXchgInst>(&instruction))
	{
		scope = exchange->getSyncScopeID();
		return true;
	}
	if (const auto *fence = llvm::dyn_cast<llvm::FenceInst>(&instruction))
	{
		scope = fence->getSyncScopeID();
		return true;
	}
	scope = llvm::SyncScope::System;
	return false;
}

} // namespace

// Each instruction class keeps its ordering behind its own accessor, hence the chain of casts. A
// compare-exchange carries two orderings, and the one for success decides the kind.
uint32_t GetMemoryOrderKind(const llvm::Instruction &instruction)
{
	if (const auto *load = llvm::dyn_cast<llvm::LoadInst>(&instruction))
	{
		return OrderKindOf(load->getOrdering());
	}
	if (const auto *store = llvm::dyn_cast<llvm::StoreInst>(&instruction))
	{
		return OrderKindOf(store->getOrdering());
	}
	if (const auto *rmw = llvm::dyn_cast<llvm::AtomicRMWInst>(&instruction))
	{
		return OrderKindOf(rmw->getOrdering());
	}
	if (const auto *exchange = llvm::dyn_cast<llvm::AtomicCmpXchgInst>(&instruction))
	{
		return OrderKindOf(exchange->getSuccessOrdering());
	}
	return MEMORY_ORDER_NOT_ATOMIC;
}

// Maps the LLVM scope to the writer's scope kind. The two scopes built into LLVM are compared
// first because their IDs are fixed; named scopes follow. A plain load normally carries the System
// scope and so comes out as MEMORY_SCOPE_DEVICE, which means the kind alone does not tell whether
// an access is atomic. A scope name not tested here becomes the widest kind.
uint32_t GetMemoryScopeKind(const llvm::Instruction &instruction)
{
	llvm::SyncScope::ID scope;
	GetSyncScope(instruction, scope);
	if (scope == llvm::SyncScope::SingleThread)
	{
		return MEMORY_SCOPE_INVOCATION;
	}
	if (scope == llvm::SyncScope::System)
	{
		return MEMORY_SCOPE_DEVICE;
	}
	/* This LLVM keeps named scopes as strings in the context. */
	llvm::LLVMContext &context = instruction.getContext();
	// The ID of a named scope is assigned by each context, so it has to be looked up by name and
	// cannot be a case label. The lookup also registers the name if the context did not have it
	// yet.
	if (scope == context.getOrInsertSyncScopeID(WORK_GROUP_SCOPE_NAME))
	{
		return MEMORY_SCOPE_WORK_GROUP;
	}
	if (scope == context.getOrInsertSyncScopeID(ALL_SVM_DEVICES_SCOPE_NAME))
	{
		return MEMORY_SCOPE_ALL_SVM_DEVICES;
	}
	return MEMORY_SCOPE_ALL_DEVICES;
}

// Tells whether an atomic reaches beyond its work-group, which TranslateLoad passes on as the
// coherent argument. It holds for SPIR-V input only: an atomic load of System scope gives true,
// the same load with work_group scope gives false, and a plain load gives false whatever its
// scope.
bool IsDeviceScopeAtomic(uint32_t apiKind, const llvm::Instruction &instruction)
{
	llvm::SyncScope::ID scope;
	if (apiKind != API_KIND_SPIRV || !GetSyncScope(instruction, scope))
	{
		return false;
	}
	uint32_t kind = GetMemoryScopeKind(instruction);
	return kind == MEMORY_SCOPE_DEVICE || kind == MEMORY_SCOPE_ALL_SVM_DEVICES || kind == MEMORY_SCOPE_ALL_DEVICES;
}

// Adds the cache bits of the metadata to those already in the record; nothing is cleared. The
// record stays as it was for other APIs, for an instruction without the node, for an empty node,
// and for a first operand that is not an integer constant. Of a wider constant only the low 32
// bits are used.
void ApplyGpuCacheConfig(UniflexInstructionRecord *record, uint32_t apiKind, const llvm::Instruction &instruction)
{
	llvm::MDNode *node = instruction.getMetadata(GPU_CACHE_CONFIG_METADATA);
	if (apiKind != API_KIND_OPENCL || node == nullptr || node->getNumOperands() == 0)
	{
		return;
	}
	if (auto *value = llvm::mdconst::dyn_extract_or_null<llvm::ConstantInt>(node->getOperand(0)))
	{
		record->flags |= (uint32_t)value->getZExtValue();
	}
}

// The code that AppendMemoryLoad places as the fourth source. Global, generic and wide pointers
// share one code, so the instruction cannot tell them apart by it; a space without a case gets 0.
uint32_t GetUniflexAddressSpaceCode(unsigned addressSpace)
{
	switch (addressSpace)
	{
	case QLU_AS_GLOBAL:
	case QLU_AS_GENERIC:
	case QLU_AS_WIDE_POINTER:
		return 3;
	case QLU_AS_CONSTANT:
		return 1;
	case QLU_AS_LOCAL:
		return UNIFLEX_ADDRESS_SPACE_LOCAL;
	default:
		return 0;
	}
}

// Packs the channels set in the mask to the front and repeats the last one to fill four places.
// Mask 0b1010 collects channels 1 and 3 and gives the swizzle 1, 3, 3, 3. Bits above the fourth
// are ignored.
uint16_t GetMaskSwizzle(uint32_t mask)
{
	uint32_t channels[4];
	uint32_t count = 0;
	for (uint32_t channel = 0; channel < 4; ++channel)
	{
		if ((mask >> channel) & 1)
		{
			channels[count++] = channel;
		}
	}
	// An empty mask must leave here, since the fill below reads channels[count - 1] and would
	// index before the array.
	if (count == 0)
	{
		return SWIZZLE_XXXX;
	}
	for (uint32_t i = count; i < 4; ++i)
	{
		channels[i] = channels[count - 1];
	}
	return UF_SWIZZLE(channels[0], channels[1], channels[2], channels[3]);
}

// Finds a scalar inside an array, vector or structure whose size is not a whole number of 32-bit
// words. The nested flag separates such a member from a scalar standing alone: with nested false,
// i8 gives false, while <4 x i8> and {i32, i16} give true. An i64 member passes as 64 % 32 is 0,
// and pointers never count.
bool HasSubDwordScalar(llvm::Type *type, bool nested)
{
	if (type->isPointerTy())
	{
		return false;
	}
	if (type->isArrayTy())
	{
		return HasSubDwordScalar(type->getArrayElementType(), true);
	}
	if (auto *vector = llvm::dyn_cast<llvm::VectorType>(type))
	{
		return HasSubDwordScalar(vector->getElementType(), true);
	}
	if (auto *structure = llvm::dyn_cast<llvm::StructType>(type))
	{
		for (llvm::Type *member : structure->elements())
		{
			if (HasSubDwordScalar(member, true))
			{
				return true;
			}
		}
		return false;
	}
	return nested && type->isSized() && type->getPrimitiveSizeInBits().getFixedSize() % 32 != 0;
}

const UniflexRegisterDesc *GlintorWriter::AddressLowWord(const UniflexRegisterDesc *address)
{
	return GetScalarComponent(address, 0);
}

// The component count is checked before component 1 is requested, because a one-word register has
// no such component.
const UniflexRegisterDesc *GlintorWriter::AddressHighWord(const UniflexRegisterDesc *address)
{
	if (address->regType == UFREG_TYPE_IMMEDIATE || address->componentCount < 2)
	{
		return GetImmediateRegister(0, UF_REGFORMAT_U32);
	}
	return GetRegisterComponent(address, 1);
}

// Appends a plain load with eight sources in a fixed order: high word, low word, offset, space
// code, word count and three extras. An extra that is null becomes an immediate 0, so the
// positions never shift. The record comes back without a destination, which the caller has to set.
UniflexInstructionRecord *GlintorWriter::AppendMemoryLoad(const UniflexRegisterDesc *address, uint32_t offsetWords,
                                                          uint32_t countWords, unsigned addressSpace,
                                                          const UniflexRegisterDesc *extra1,
                                                          const UniflexRegisterDesc *extra2, uint32_t extra3)
{
	auto imm = [this](uint32_t bits) { return GetImmediateRegister(bits, UF_REGFORMAT_U32); };
	/* Only an OpenCL pointer into the wide space keeps its high word under
	 * 32-bit addressing. */
	bool keepHigh = settings.apiKind == API_KIND_OPENCL && addressSpace == QLU_AS_WIDE_POINTER;
	// With 32-bit addressing a global pointer gets high word 0 even if its register holds two
	// words, while an OpenCL wide pointer keeps its own. Without 32-bit addressing the high word
	// is always taken from the address.
	const UniflexRegisterDesc *high = settings.addressing32Bit && !keepHigh ? imm(0) : AddressHighWord(address);
	const UniflexRegisterDesc *sources[] = {
		high,
		AddressLowWord(address),
		imm(offsetWords),
		imm(GetUniflexAddressSpaceCode(addressSpace)),
		imm(countWords),
		extra1 != nullptr ? extra1 : imm(0),
		extra2 != nullptr ? extra2 : imm(0),
		imm(extra3),
	};
	usedMemoryAccessSequence = true;
	// Order and scope are fixed here, so this builder suits only loads that need no ordering;
	// those that do go through EmitMemoryLoad.
	return currentList->Add(UFOP_MEMLD, sources, 8, false, MEMORY_ORDER_NOT_ATOMIC, MEMORY_SCOPE_DEVICE);
}

UniflexInstructionRecord *GlintorWriter::EmitMemoryLoad(const UniflexRegisterDesc *address, unsigned addressSpace,
                                                        uint32_t memoryOrderKind, uint32_t memoryScopeKind,
                                                        bool coherent, const UniflexRegisterDesc *localBuffer,
                                                        const UniflexRegisterDesc *extra1,
                                                        const UniflexRegisterDesc *extra2, uint32_t extra3)
{
	return EmitMemoryAccessSequence(address, addressSpace, memoryOrderKind, memoryScopeKind, coherent, localBuffer,
	                                extra1, extra2, extra3);
}

// Translates an ordered load. Order, scope and coherence are worked out once, the address space of
// the pointer picks the form of the instruction, and the destination is set at one place after the
// switch. Each case therefore has to leave a record or return null itself, as a local pointer
// without a buffer register does.
UniflexInstructionRecord *GlintorWriter::TranslateLoad(llvm::LoadInst &load)
{
	const UniflexRegisterDesc *result = PromoteHalfFloatFormat(GetValueRegister(&load), &load);
	llvm::Value *pointerValue = load.getPointerOperand();
	const UniflexRegisterDesc *pointer = GetValueRegister(pointerValue);
	unsigned space = pointerValue->getType()->getScalarType()->getPointerAddressSpace();
	uint32_t order = GetMemoryOrderKind(load);
	uint32_t scope = GetMemoryScopeKind(load);
	bool device = IsDeviceScopeAtomic(settings.apiKind, load);
	UniflexInstructionRecord *record = nullptr;
	switch (space)
	{
	case QLU_AS_GENERIC:
	{
		/* A flat address is always two words. */
		const UniflexRegisterDesc *sources[] = {AddressHighWord(pointer), AddressLowWord(pointer),
		                                        GetImmediateRegister(1, UF_REGFORMAT_U32)};
		record = currentList->Add(UFOP_FLAT_MEMLD, sources, 3, false, order, scope);
		if (load.isVolatile())
		{
			record->flags |= UF_MEMORY_FLAG_VOLATILE;
		}
		// This case adds its instruction directly, so it has to raise the flag itself, as
		// AppendMemoryLoad does.
		usedMemoryAccessSequence = true;
		break;
	}
	case QLU_AS_GLOBAL:
		record = EmitMemoryLoad(pointer, QLU_AS_GLOBAL, order, scope, device, nullptr);
		break;
	case QLU_AS_WIDE_POINTER:
		/* Global memory through a full address: the device-side enqueue
		 * reads the driver's buffer offsets atomically this way. */
		record = EmitMemoryLoad(pointer, QLU_AS_WIDE_POINTER, order, scope, device, nullptr);
		break;
	case QLU_AS_LOCAL:
	{
		const UniflexRegisterDesc *buffer = GetLocalObjectRegister(pointerValue);
		if (buffer == nullptr)
		{
			return nullptr;
		}
		record = EmitMemoryLoad(pointer, QLU_AS_LOCAL, order, scope, device, buffer);
		break;
	}
	case WRITER_AS_ORDERED_GLOBAL:
		// Coherence is forced on here, whatever the API and even for a load that is not atomic.
		record = EmitMemoryLoad(pointer, WRITER_AS_ORDERED_GLOBAL, order, scope, true, nullptr);
		break;
	case WRITER_AS_BUFFER:
	{
		// The buffer pointer's register is taken apart: the address starts at component 0, the
		// first extra at component 2, and the second extra is component 4. The access number goes
		// along as the third extra, and the access itself is made as one to global memory.
		uint32_t number = NextBufferAccessNumber();
		record = EmitMemoryLoad(ReshapeRegister(GetScalarComponent(pointer, 0), 2, 0), QLU_AS_GLOBAL, order, scope,
		                        device, nullptr, ReshapeRegister(GetScalarComponent(pointer, 2), 2, 0),
		                        GetScalarComponent(pointer, 4), number);
		break;
	}
	default:
		/* The pointer passes leave no other space to an ordered load. */
		ClearEmitFlag();
		return nullptr;
	}
	record->dest = result;
	return record;
}

// Emits one instruction per 64-bit element, with sources in the order low and high word of a, low
// and high word of b. False means that nothing was appended and the caller must emit the 32-bit
// form. The width is read from the value behind the destination, so a register without a value is
// declined too.
bool GlintorWriter::EmitWordPairOp(uint32_t opcode, const UniflexRegisterDesc *dest, const UniflexRegisterDesc *a,
                                   const UniflexRegisterDesc *b)
{
	if (dest->value == nullptr || dest->value->getType()->getScalarSizeInBits() != 64)
	{
		return false;
	}
	auto word = [this](const UniflexRegisterDesc *operand, uint32_t index) -> const UniflexRegisterDesc *
	{
		/* An immediate or a one-word operand stands for both words. */
		if (operand->regType == UFREG_TYPE_IMMEDIATE || operand->componentCount == 1)
		{
			return operand;
		}
		return GetRegisterComponent(operand, index);
	};
	// Each step covers one element: a <2 x i64> destination has four components, so k = 0 writes
	// words 0 and 1 and k = 1 writes words 2 and 3.
	for (uint32_t k = 0; 2 * k + 1 < dest->componentCount; ++k)
	{
		UniflexInstructionRecord *record =
			AppendInstruction(opcode, {word(a, 2 * k), word(a, 2 * k + 1), word(b, 2 * k), word(b, 2 * k + 1)});
		record->dest = GetRegisterComponent(dest, 2 * k);
		record->dest2 = GetRegisterComponent(dest, 2 * k + 1);
	}
	return true;
}

/* The registers of a division's result and operands, in its signedness;
 * false, with the emit flag cleared, for a type without a form. */
bool GlintorWriter::GetDivisionOperands(llvm::Instruction &instruction, bool isSigned, DivisionOperands &operands)
{
	llvm::Type *type = instruction.getType();
	unsigned width = type->getScalarSizeInBits();
	// Widths up to 32 and exactly 64 pass, scalar or vector; i48, for example, is turned down.
	if (!type->isIntOrIntVectorTy() || (width > 32 && width != 64))
	{
		/* Wider integers than word pairs are legalised before the writer. */
		ClearEmitFlag();
		return false;
	}
	// Signed and unsigned division use the same opcodes, so these registers are the only place
	// where the signedness enters. All three must be fetched with the same flag.
	operands.result = GetValueRegisterForSignedness(&instruction, isSigned);
	operands.a = GetValueRegisterForSignedness(instruction.getOperand(0), isSigned);
	operands.b = GetValueRegisterForSignedness(instruction.getOperand(1), isSigned);
	return true;
}

void GlintorWriter::EmitDivision(llvm::Instruction &instruction, bool isSigned)
{
	DivisionOperands operands;
	if (!GetDivisionOperands(instruction, isSigned, operands))
	{
		return;
	}
	const UniflexRegisterDesc *result = operands.result, *a = operands.a, *b = operands.b;
	// The word-pair form is tried first; when it declines, a single instruction handles the whole
	// register, all vector components included.
	if (!EmitWordPairOp(UFOP_DIV64, result, a, b))
	{
		AppendInstruction(UFOP_DIV, {a, b})->dest = result;
	}
}

void GlintorWriter::EmitRemainder(llvm::Instruction &instruction, bool isSigned)
{
	DivisionOperands operands;
	if (!GetDivisionOperands(instruction, isSigned, operands))
	{
		return;
	}
	const UniflexRegisterDesc *result = operands.result, *a = operands.a, *b = operands.b;
	// The 64-bit form writes the remainder pair straight to the result and needs no scratch
	// register.
	if (EmitWordPairOp(UFOP_REM64, result, a, b))
	{
		return;
	}
	/* The quotient goes to a scratch register, the remainder to the result. */
	const UniflexRegisterDesc *quotient = NewTempRegister(result->format, result->componentCount, nullptr);
	UniflexInstructionRecord *record = AppendInstruction(UFOP_DIV2, {a, b});
	record->dest = quotient;
	record->dest2 = result;
}
