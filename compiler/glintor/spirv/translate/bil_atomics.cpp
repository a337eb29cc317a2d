/*
 * Atomics on memory, atomic flags and barriers. A memory atomic becomes one
 * LLVM atomic instruction in the sync scope of its Scope operand; when its
 * semantics also order memory of another storage class than the one it
 * touches, that visibility is made explicit with "ZUL::SPVBarrier" calls
 * around it, since the hardware orders only the memory an atomic reaches.
 */
#include <string>

#include <llvm/IR/Module.h>

#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_memory_access.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/translate/bil_translator.h"

namespace
{

const uint32_t s_semanticsAcquire = 0x2;
const uint32_t s_semanticsRelease = 0x4;
const uint32_t s_semanticsAcquireRelease = 0x8;
const uint32_t s_semanticsSequentiallyConsistent = 0x10;
/* UniformMemory to OutputMemory: the storage classes a semantics orders. */
const uint32_t s_semanticsMemoryBits = 0x1FC0;
const uint32_t s_scopeInvocation = 4;

uint32_t ConstantOperand(const BILInstruction &instruction, uint32_t operand, const char *what)
{
	const BILNode *node = operand < instruction.operandCount ? instruction.OperandNode(operand) : nullptr;
	if (node == nullptr || node->kind != BILKindIntConstant)
	{
		std::string text = std::string("an atomic or barrier whose ") + what + " is not a constant integer";
		BILAbort(text.c_str());
	}
	return static_cast<uint32_t>(static_cast<const BILIntConstant *>(node)->bits);
}

const BILPointerType *PointerTypeOf(const BILNode *pointer)
{
	if (pointer == nullptr || !BILNodeHasType(pointer) || pointer->GetType()->kind != BILKindPointerType)
	{
		BILAbort("an atomic whose pointer operand is not a pointer");
	}
	return static_cast<const BILPointerType *>(pointer->GetType());
}

uint32_t MemoryBitOf(uint32_t storageClass)
{
	switch (storageClass)
	{
	case BILStorageUniformConstant:
	case BILStorageUniform:
	case BILStorageStorageBuffer:
	case BILStoragePhysicalStorageBuffer:
		return 0x40;
	case BILStorageOutput:
		return 0x1000;
	case BILStorageWorkgroup:
		return 0x100;
	case BILStorageCrossWorkgroup:
		return 0x200;
	case BILStorageAtomicCounter:
		return 0x400;
	case BILStorageImage:
		return 0x800;
	default:
	{
		std::string text = "an atomic on storage class " + std::to_string(storageClass) + " is outside what is handled";
		BILAbort(text.c_str());
	}
	}
}

llvm::AtomicOrdering OrderingOf(uint32_t semantics)
{
	if ((semantics & s_semanticsSequentiallyConsistent) != 0)
	{
		return llvm::AtomicOrdering::SequentiallyConsistent;
	}
	if ((semantics & s_semanticsAcquireRelease) != 0)
	{
		return llvm::AtomicOrdering::AcquireRelease;
	}
	if ((semantics & s_semanticsRelease) != 0)
	{
		return llvm::AtomicOrdering::Release;
	}
	if ((semantics & s_semanticsAcquire) != 0)
	{
		return llvm::AtomicOrdering::Acquire;
	}
	return llvm::AtomicOrdering::Monotonic;
}

/* A load may not release and a store may not acquire: LLVM's verifier
 * refuses both, so they keep the half of the ordering that applies. */
llvm::AtomicOrdering LoadOrdering(llvm::AtomicOrdering ordering)
{
	return ordering == llvm::AtomicOrdering::Release          ? llvm::AtomicOrdering::Monotonic
	       : ordering == llvm::AtomicOrdering::AcquireRelease ? llvm::AtomicOrdering::Acquire
	                                                          : ordering;
}

llvm::AtomicOrdering StoreOrdering(llvm::AtomicOrdering ordering)
{
	return ordering == llvm::AtomicOrdering::Acquire          ? llvm::AtomicOrdering::Monotonic
	       : ordering == llvm::AtomicOrdering::AcquireRelease ? llvm::AtomicOrdering::Release
	                                                          : ordering;
}

/* A compare-exchange's failure ordering may neither release nor be
 * stronger than its success ordering. */
llvm::AtomicOrdering FailureOrdering(llvm::AtomicOrdering failure, llvm::AtomicOrdering success)
{
	failure = LoadOrdering(failure);
	if (llvm::isStrongerThan(failure, success))
	{
		failure = LoadOrdering(success);
	}
	return failure;
}

llvm::AtomicRMWInst::BinOp RMWOperationOf(uint32_t opcode)
{
	switch (opcode)
	{
	case BILOpAtomicExchange:
		return llvm::AtomicRMWInst::Xchg;
	case BILOpAtomicIIncrement:
	case BILOpAtomicIAdd:
		return llvm::AtomicRMWInst::Add;
	case BILOpAtomicIDecrement:
	case BILOpAtomicISub:
		return llvm::AtomicRMWInst::Sub;
	case BILOpAtomicSMin:
		return llvm::AtomicRMWInst::Min;
	case BILOpAtomicUMin:
		return llvm::AtomicRMWInst::UMin;
	case BILOpAtomicSMax:
		return llvm::AtomicRMWInst::Max;
	case BILOpAtomicUMax:
		return llvm::AtomicRMWInst::UMax;
	case BILOpAtomicAnd:
		return llvm::AtomicRMWInst::And;
	case BILOpAtomicOr:
		return llvm::AtomicRMWInst::Or;
	case BILOpAtomicXor:
		return llvm::AtomicRMWInst::Xor;
	default:
		BILAbort("an opcode routed to the atomics that they do not handle");
	}
}

} // namespace

llvm::CallInst *BILToLLVMTranslator::EmitSPVBarrier(uint32_t semantics, uint32_t memoryScope, uint32_t executionScope)
{
	barrierUsed = true;
	BILType *word = Uint32Type();
	return CallBuiltin("ZUL::SPVBarrier",
	                   {builder.getInt32(executionScope), builder.getInt32(memoryScope), builder.getInt32(semantics)},
	                   {word, word, word}, builder.getVoidTy(), BILAttrsNoDuplicateConvergent, true, false);
}

llvm::Value *BILToLLVMTranslator::TranslateAtomic(BILInstruction &instruction)
{
	const uint32_t opcode = instruction.opcode;
	const BILNode *pointerNode = instruction.operandCount > 0 ? instruction.OperandNode(0) : nullptr;
	const BILPointerType *pointerType = PointerTypeOf(pointerNode);
	const uint32_t scope = ConstantOperand(instruction, 1, "scope");
	const uint32_t semantics = ConstantOperand(instruction, 2, "semantics");
	const uint32_t ownBit = MemoryBitOf(pointerType->storageClass);
	const uint32_t foreign = semantics & s_semanticsMemoryBits & ~ownBit;
	if (pointerType->storageClass == BILStorageImage)
	{
		BILAbort("an atomic on an image texel is not translated yet");
	}
	if (opcode != BILOpAtomicLoad && foreign != 0 &&
	    (semantics & (s_semanticsRelease | s_semanticsAcquireRelease | s_semanticsSequentiallyConsistent)) != 0)
	{
		EmitSPVBarrier(semantics | ownBit, scope, s_scopeInvocation);
	}

	llvm::Value *pointer = UncheckedPointer(OperandValue(instruction, 0));
	llvm::Type *pointee = pointer->getType()->getPointerElementType();
	if (!pointee->isIntegerTy() && !pointee->isFloatingPointTy())
	{
		BILAbort("an atomic on something that is not a scalar integer or float");
	}
	const llvm::Align alignment(AbiAlignment(pointee));
	const llvm::SyncScope::ID syncScope = BILSyncScopeOf(*context, scope);
	const llvm::AtomicOrdering ordering = OrderingOf(semantics);
	llvm::Value *result = nullptr;
	llvm::Instruction *atomic = nullptr;
	switch (opcode)
	{
	case BILOpAtomicLoad:
	{
		llvm::LoadInst *load = EmitLoad(pointer, BILAccessRecord(), pointerNode);
		load->setAtomic(LoadOrdering(ordering), syncScope);
		load->setAlignment(alignment);
		result = load;
		break;
	}
	case BILOpAtomicStore:
	{
		llvm::Value *value = OperandValue(instruction, 3);
		if (value->getType() != pointee)
		{
			BILAbort("an atomic store whose value does not match its pointer");
		}
		llvm::StoreInst *store = EmitStore(pointer, value, BILAccessRecord(), pointerNode);
		store->setAtomic(StoreOrdering(ordering), syncScope);
		store->setAlignment(alignment);
		return nullptr;
	}
	case BILOpAtomicCompareExchange:
	case BILOpAtomicCompareExchangeWeak:
	{
		const uint32_t unequal = ConstantOperand(instruction, 3, "unequal semantics");
		llvm::Value *value = OperandValue(instruction, 4);
		llvm::Value *comparator = OperandValue(instruction, 5);
		if (!pointee->isIntegerTy() || value->getType() != pointee || comparator->getType() != pointee)
		{
			BILAbort("a compare-exchange whose operands are not integers of its pointer's type");
		}
		llvm::AtomicCmpXchgInst *exchange =
			builder.CreateAtomicCmpXchg(pointer, comparator, value, alignment, ordering,
		                                FailureOrdering(OrderingOf(unequal), ordering), llvm::SyncScope::System);
		exchange->setSyncScopeID(syncScope);
		atomic = exchange;
		result = builder.CreateExtractValue(exchange, {0});
		break;
	}
	default:
	{
		llvm::AtomicRMWInst::BinOp operation = RMWOperationOf(opcode);
		llvm::Value *value = opcode == BILOpAtomicIIncrement || opcode == BILOpAtomicIDecrement
		                         ? llvm::ConstantInt::get(pointee, 1)
		                         : OperandValue(instruction, 3);
		if (value->getType() != pointee || (operation != llvm::AtomicRMWInst::Xchg && !pointee->isIntegerTy()))
		{
			BILAbort("an atomic whose value does not fit its operation and pointer");
		}
		llvm::AtomicRMWInst *rmw = builder.CreateAtomicRMW(operation, pointer, value, alignment, ordering, syncScope);
		atomic = rmw;
		result = rmw;
		break;
	}
	}
	if (atomic != nullptr)
	{
		ApplyAliasScopes(atomic, pointerNode);
	}
	if (foreign != 0 &&
	    (semantics & (s_semanticsAcquire | s_semanticsAcquireRelease | s_semanticsSequentiallyConsistent)) != 0)
	{
		EmitSPVBarrier(semantics | ownBit, scope, s_scopeInvocation);
	}
	return result;
}

llvm::Value *BILToLLVMTranslator::TranslateAtomicFlag(BILInstruction &instruction)
{
	const BILNode *pointerNode = instruction.operandCount > 0 ? instruction.OperandNode(0) : nullptr;
	PointerTypeOf(pointerNode);
	const uint32_t scope = ConstantOperand(instruction, 1, "scope");
	const uint32_t semantics = ConstantOperand(instruction, 2, "semantics");
	uint32_t scopeWord = 0;
	switch (scope)
	{
	case BILScopeCrossDevice:
		scopeWord = 4;
		break;
	case BILScopeDevice:
		scopeWord = 3;
		break;
	case BILScopeWorkgroup:
		scopeWord = 2;
		break;
	case BILScopeSubgroup:
		scopeWord = 1;
		break;
	case BILScopeInvocation:
		scopeWord = 0;
		break;
	default:
	{
		std::string text = "an atomic flag with scope " + std::to_string(scope) + " is outside what is handled";
		BILAbort(text.c_str());
	}
	}
	const uint32_t order = (semantics & s_semanticsAcquire) != 0                  ? 1
	                       : (semantics & s_semanticsRelease) != 0                ? 2
	                       : (semantics & s_semanticsAcquireRelease) != 0         ? 3
	                       : (semantics & s_semanticsSequentiallyConsistent) != 0 ? 4
	                                                                              : 5;
	BILType *word = Uint32Type();
	llvm::Value *arguments[] = {OperandValue(instruction, 0), builder.getInt32(order), builder.getInt32(scopeWord)};
	BILType *types[] = {pointerNode->GetType(), word, word};
	if (instruction.opcode == BILOpAtomicFlagTestAndSet)
	{
		return CallBuiltin("atomic_flag_test_and_set_explicit", arguments, types, builder.getInt1Ty(), BILAttrsNoUnwind,
		                   true, false);
	}
	CallBuiltin("atomic_flag_clear_explicit", arguments, types, builder.getVoidTy(), BILAttrsNoUnwind, true, false);
	return nullptr;
}

llvm::Value *BILToLLVMTranslator::TranslateBarrier(BILInstruction &instruction)
{
	if (instruction.opcode == BILOpMemoryBarrier)
	{
		EmitSPVBarrier(ConstantOperand(instruction, 1, "semantics"), ConstantOperand(instruction, 0, "memory scope"),
		               s_scopeInvocation);
		return nullptr;
	}
	if (module->ExecutionModel() == BILModelTessellationControl)
	{
		CallBuiltin("ZUL::TessBarrier", {}, {}, builder.getVoidTy(), BILAttrsConvergent, false, false);
		return nullptr;
	}
	EmitSPVBarrier(ConstantOperand(instruction, 2, "semantics"), ConstantOperand(instruction, 1, "memory scope"),
	               ConstantOperand(instruction, 0, "execution scope"));
	return nullptr;
}
