/*
 * Atomics on memory, atomic flags and barriers. A memory atomic becomes one
 * LLVM atomic instruction in the sync scope of its Scope operand; when its
 * semantics also order memory of another storage class than the one it
 * touches, that visibility is made explicit with "ZUL::SPVBarrier" calls
 * around it, since the hardware orders only the memory an atomic reaches.
 */
#include <set>
#include <string>

#include <llvm/IR/Module.h>

#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_memory_access.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/passes/bil_attachment_reads.h"
#include "spirv/translate/bil_translator.h"

namespace
{

// The four ordering bits of a semantics operand, as SPIR-V numbers them. SPIR-V lets at most one
// of them be set; none set means a relaxed atomic. The storage-class bits share the same word, so
// the code tests these with masks and does not compare the whole value.
const uint32_t s_semanticsAcquire = 0x2;
const uint32_t s_semanticsRelease = 0x4;
const uint32_t s_semanticsAcquireRelease = 0x8;
const uint32_t s_semanticsSequentiallyConsistent = 0x10;
/* UniformMemory to OutputMemory: the storage classes a semantics orders. */
const uint32_t s_semanticsMemoryBits = 0x1FC0;
// Passed as the execution scope of the barriers that only order memory: with the invocation as its
// own scope, nothing waits for other invocations.
const uint32_t s_scopeInvocation = 4;

// Reads an operand that has to be known at translation time, because it selects an LLVM ordering,
// a sync scope or a barrier argument. A missing operand and a non-constant one take the same
// abort, and the dereference after the check relies on BILAbort not returning. The constant's bits
// are cut to 32.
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

// Gives the pointer's BIL type, which carries the storage class that the LLVM value alone does not
// tell reliably. TranslateAtomicFlag calls it for the check and drops the result.
const BILPointerType *PointerTypeOf(const BILNode *pointer)
{
	if (pointer == nullptr || !BILNodeHasType(pointer) || pointer->GetType()->kind != BILKindPointerType)
	{
		BILAbort("an atomic whose pointer operand is not a pointer");
	}
	return static_cast<const BILPointerType *>(pointer->GetType());
}

// Maps the class an atomic touches to its bit in the semantics word, so the caller can subtract it
// and see what else is to be ordered. The buffer-like classes share 0x40: an atomic on a storage
// buffer with semantics 0x48 has no foreign memory and needs no extra barrier. No class maps to
// 0x80, so that bit counts as foreign whenever it is set. A class without a bit here aborts.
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

// Looks at the ordering bits alone and ignores the storage-class bits: 0x48 gives AcquireRelease,
// and 0x40 gives Monotonic, LLVM's name for a relaxed atomic. The result may be illegal on a load,
// a store or a failed compare-exchange, so those pass it through the helpers below first.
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
	// Release has no half that a load can keep and falls to Monotonic; AcquireRelease keeps
	// Acquire. The remaining orderings, SequentiallyConsistent among them, are legal on a load and
	// pass unchanged.
	return ordering == llvm::AtomicOrdering::Release          ? llvm::AtomicOrdering::Monotonic
	       : ordering == llvm::AtomicOrdering::AcquireRelease ? llvm::AtomicOrdering::Acquire
	                                                          : ordering;
}

llvm::AtomicOrdering StoreOrdering(llvm::AtomicOrdering ordering)
{
	// The mirror of LoadOrdering: Acquire falls to Monotonic and AcquireRelease keeps Release.
	return ordering == llvm::AtomicOrdering::Acquire          ? llvm::AtomicOrdering::Monotonic
	       : ordering == llvm::AtomicOrdering::AcquireRelease ? llvm::AtomicOrdering::Release
	                                                          : ordering;
}

/* A compare-exchange's failure ordering may neither release nor be
 * stronger than its success ordering. */
llvm::AtomicOrdering FailureOrdering(llvm::AtomicOrdering failure, llvm::AtomicOrdering success)
{
	// A failed compare-exchange writes nothing and so acts as a load; the release half goes first,
	// so that the comparison below sees an ordering a load may have.
	failure = LoadOrdering(failure);
	if (llvm::isStrongerThan(failure, success))
	{
		// Falls back to the load half of the success ordering. Failure SequentiallyConsistent with
		// success AcquireRelease becomes Acquire; failure Acquire with success Monotonic becomes
		// Monotonic.
		failure = LoadOrdering(success);
	}
	return failure;
}

// Chooses the operation for the read-modify-write opcodes; loads, stores and compare-exchanges
// have their own cases in TranslateAtomic and abort if they get here. LLVM integers carry no sign,
// so the signed and unsigned minimum and maximum need different operations.
llvm::AtomicRMWInst::BinOp RMWOperationOf(uint32_t opcode)
{
	switch (opcode)
	{
	case BILOpAtomicExchange:
		return llvm::AtomicRMWInst::Xchg;
	// Increment and decrement share the operation of add and subtract; the caller supplies the
	// constant 1 that their instructions do not carry.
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

/* The operation of a texel built-in, and whether the value operand
 * follows the pointer. */
const char *TexelOperationOf(uint32_t opcode)
{
	switch (opcode)
	{
	// A load is done as an OR with zero, which returns the old texel and leaves it unchanged;
	// EmitTexelAtomic supplies that zero.
	case BILOpAtomicLoad:
	case BILOpAtomicOr:
		return "AtomicOr";
	case BILOpAtomicStore:
		return "Store";
	case BILOpAtomicExchange:
		return "AtomicExchange";
	case BILOpAtomicCompareExchange:
	case BILOpAtomicCompareExchangeWeak:
		return "AtomicCompSwap";
	case BILOpAtomicIIncrement:
	case BILOpAtomicIAdd:
		return "AtomicAdd";
	case BILOpAtomicIDecrement:
	case BILOpAtomicISub:
		return "AtomicSub";
	// Signed and unsigned share one name here, unlike in RMWOperationOf. The BIL types that
	// EmitTexelAtomic passes beside the arguments are what still tells them apart.
	case BILOpAtomicSMin:
	case BILOpAtomicUMin:
		return "AtomicMin";
	case BILOpAtomicSMax:
	case BILOpAtomicUMax:
		return "AtomicMax";
	case BILOpAtomicAnd:
		return "AtomicAnd";
	case BILOpAtomicXor:
		return "AtomicXor";
	default:
		BILAbort("an opcode routed to the atomics that they do not handle");
	}
}

} // namespace

// Emits the one barrier call that both the explicit barriers and the atomics use. Beware of the
// order: this method takes semantics, memory scope, execution scope, while the built-in takes them
// the other way round, as OpControlBarrier does. The call is convergent and must not be
// duplicated, since invocations have to meet at the same one.
llvm::CallInst *BILToLLVMTranslator::EmitSPVBarrier(uint32_t semantics, uint32_t memoryScope, uint32_t executionScope)
{
	// Records on the translator that a barrier was emitted; the tessellation-control path in
	// TranslateBarrier does not come through here and leaves it alone.
	barrierUsed = true;
	BILType *word = Uint32Type();
	return CallBuiltin("ZUL::SPVBarrier",
	                   {builder.getInt32(executionScope), builder.getInt32(memoryScope), builder.getInt32(semantics)},
	                   {word, word, word}, builder.getVoidTy(), BILAttrsNoDuplicateConvergent, true, false);
}

// Operands are the pointer, the scope, the semantics and then the values. The order of emission
// carries the meaning: a release barrier, the atomic, an acquire barrier. Stores return null
// because they have no result; the other opcodes return the value memory held before.
llvm::Value *BILToLLVMTranslator::TranslateAtomic(BILInstruction &instruction)
{
	const uint32_t opcode = instruction.opcode;
	const BILNode *pointerNode = instruction.operandCount > 0 ? instruction.OperandNode(0) : nullptr;
	const BILPointerType *pointerType = PointerTypeOf(pointerNode);
	const uint32_t scope = ConstantOperand(instruction, 1, "scope");
	const uint32_t semantics = ConstantOperand(instruction, 2, "semantics");
	const uint32_t ownBit = MemoryBitOf(pointerType->storageClass);
	// The memory the semantics order beyond what the atomic touches. For a storage buffer atomic
	// with semantics 0x148, the own bit is 0x40 and foreign is 0x100, workgroup memory; since 0x8
	// is acquire and release, a barrier goes on both sides.
	const uint32_t foreign = semantics & s_semanticsMemoryBits & ~ownBit;
	// The release half has to come before the atomic, so that earlier writes to the foreign memory
	// are visible once another invocation sees the atomic's result. A load cannot release and is
	// left out.
	if (opcode != BILOpAtomicLoad && foreign != 0 &&
	    (semantics & (s_semanticsRelease | s_semanticsAcquireRelease | s_semanticsSequentiallyConsistent)) != 0)
	{
		// The own bit is added because the barrier has to order the foreign accesses against the
		// atomic itself, even when the semantics did not name the atomic's own class.
		EmitSPVBarrier(semantics | ownBit, scope, s_scopeInvocation);
	}

	// Texels are reached through built-in calls and not through LLVM atomics on a pointer, so this
	// path leaves early and has to repeat the acquire barrier itself. A store cannot acquire and
	// gets none.
	if (pointerType->storageClass == BILStorageImage)
	{
		llvm::Value *texel = EmitTexelAtomic(instruction, pointerType);
		if (opcode != BILOpAtomicStore && foreign != 0 &&
		    (semantics & (s_semanticsAcquire | s_semanticsAcquireRelease | s_semanticsSequentiallyConsistent)) != 0)
		{
			EmitSPVBarrier(semantics | ownBit, scope, s_scopeInvocation);
		}
		return texel;
	}

	llvm::Value *pointer = UncheckedPointer(OperandValue(instruction, 0));
	llvm::Type *pointee = pointer->getType()->getPointerElementType();
	if (!pointee->isIntegerTy() && !pointee->isFloatingPointTy())
	{
		BILAbort("an atomic on something that is not a scalar integer or float");
	}
	// LLVM atomics need an explicit alignment; the loads and stores below get it set again after
	// they are made, so that it is the one the atomic form uses.
	const llvm::Align alignment(AbiAlignment(pointee));
	const llvm::SyncScope::ID syncScope = BILSyncScopeOf(*context, scope);
	const llvm::AtomicOrdering ordering = OrderingOf(semantics);
	llvm::Value *result = nullptr;
	llvm::Instruction *atomic = nullptr;
	switch (opcode)
	{
	case BILOpAtomicLoad:
	{
		// Loads and stores are made as ordinary ones and then turned atomic. They hand pointerNode
		// to the emitter and leave the variable "atomic" null, so the alias-scope step after the
		// switch does not touch them.
		llvm::LoadInst *load = EmitLoad(pointer, BILAccessRecord(), pointerNode);
		load->setAtomic(LoadOrdering(ordering), syncScope);
		load->setAlignment(alignment);
		result = load;
		break;
	}
	case BILOpAtomicStore:
	{
		llvm::Value *value = OperandValue(instruction, 3);
		// LLVM requires the stored value to have the pointee's type; a mismatch stops here with a
		// message and not later in the verifier.
		if (value->getType() != pointee)
		{
			BILAbort("an atomic store whose value does not match its pointer");
		}
		llvm::StoreInst *store = EmitStore(pointer, value, BILAccessRecord(), pointerNode);
		store->setAtomic(StoreOrdering(ordering), syncScope);
		store->setAlignment(alignment);
		// Leaving here skips the acquire barrier below, which a store has no use for; its release
		// barrier was already emitted above.
		return nullptr;
	}
	case BILOpAtomicCompareExchange:
	case BILOpAtomicCompareExchangeWeak:
	{
		// Operand 2 holds the semantics for a successful exchange and operand 3 those for a failed
		// one. SPIR-V lists the new value before the comparator, LLVM takes the comparator first.
		// The weak opcode is translated as the strong form, which satisfies it.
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
		// The instruction is created with the System scope, and this replaces it with the scope of
		// the operand.
		exchange->setSyncScopeID(syncScope);
		atomic = exchange;
		// LLVM returns the old value together with a success flag; SPIR-V wants the old value
		// alone, which is member 0.
		result = builder.CreateExtractValue(exchange, {0});
		break;
	}
	default:
	{
		llvm::AtomicRMWInst::BinOp operation = RMWOperationOf(opcode);
		llvm::Value *value = opcode == BILOpAtomicIIncrement || opcode == BILOpAtomicIDecrement
		                         ? llvm::ConstantInt::get(pointee, 1)
		                         : OperandValue(instruction, 3);
		// Exchange is the one operation here that moves bits without computing on them, so it
		// alone may take a float; the others need an integer of the pointee's type.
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
	// The acquire half comes after the atomic, so that later reads of the foreign memory cannot be
	// served from before it. Loads do reach this point, since a load may acquire.
	if (foreign != 0 &&
	    (semantics & (s_semanticsAcquire | s_semanticsAcquireRelease | s_semanticsSequentiallyConsistent)) != 0)
	{
		EmitSPVBarrier(semantics | ownBit, scope, s_scopeInvocation);
	}
	return result;
}

// Flags go to the OpenCL-style library functions, which take the memory order and scope as small
// numbers, so the SPIR-V operands are recoded here. No extra barriers are added for foreign
// memory, unlike in TranslateAtomic.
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
	// Recodes the ordering bit: semantics 0x8 gives 3, and a word with none of the four bits gives
	// 5. The storage-class bits do not take part.
	const uint32_t order = (semantics & s_semanticsAcquire) != 0                  ? 1
	                       : (semantics & s_semanticsRelease) != 0                ? 2
	                       : (semantics & s_semanticsAcquireRelease) != 0         ? 3
	                       : (semantics & s_semanticsSequentiallyConsistent) != 0 ? 4
	                                                                              : 5;
	BILType *word = Uint32Type();
	llvm::Value *arguments[] = {OperandValue(instruction, 0), builder.getInt32(order), builder.getInt32(scopeWord)};
	BILType *types[] = {pointerNode->GetType(), word, word};
	// Test-and-set yields an i1, the flag's state before the call; clear yields nothing and
	// returns null.
	if (instruction.opcode == BILOpAtomicFlagTestAndSet)
	{
		return CallBuiltin("atomic_flag_test_and_set_explicit", arguments, types, builder.getInt1Ty(), BILAttrsNoUnwind,
		                   true, false);
	}
	CallBuiltin("atomic_flag_clear_explicit", arguments, types, builder.getVoidTy(), BILAttrsNoUnwind, true, false);
	return nullptr;
}

// The two barrier opcodes number their operands differently: a memory barrier starts with the
// memory scope, a control barrier with the execution scope, which moves the other two up by one.
llvm::Value *BILToLLVMTranslator::TranslateBarrier(BILInstruction &instruction)
{
	if (instruction.opcode == BILOpMemoryBarrier)
	{
		EmitSPVBarrier(ConstantOperand(instruction, 1, "semantics"), ConstantOperand(instruction, 0, "memory scope"),
		               s_scopeInvocation);
		return nullptr;
	}
	// In this stage a control barrier becomes a call without arguments, so its scope and semantics
	// operands are not read, nor checked for being constant.
	if (module->ExecutionModel() == BILModelTessellationControl)
	{
		CallBuiltin("ZUL::TessBarrier", {}, {}, builder.getVoidTy(), BILAttrsConvergent, false, false);
		return nullptr;
	}
	EmitSPVBarrier(ConstantOperand(instruction, 2, "semantics"), ConstantOperand(instruction, 1, "memory scope"),
	               ConstantOperand(instruction, 0, "execution scope"));
	return nullptr;
}

// Builds the name and argument list of a texel built-in: the pointer, then the data, then scope
// and semantics. TranslateAtomic has already checked the pointer, scope and semantics and places
// the barriers around this call.
llvm::Value *BILToLLVMTranslator::EmitTexelAtomic(BILInstruction &instruction, const BILPointerType *pointerType)
{
	const uint32_t opcode = instruction.opcode;
	BILType *texelType = pointerType->Pointee();
	llvm::Type *texel = GetLLVMType(texelType);
	if (!texel->isIntegerTy() && !texel->isFloatingPointTy())
	{
		BILAbort("an image atomic on a texel that is not a scalar integer or float");
	}
	std::set<BILVariable *, BILNodeBySerial> images;
	// The pointer may come from more than one image variable. One coherent or volatile variable
	// among them is enough to give the whole access that property.
	BILHandleSourceVariables(instruction.OperandNode(0), images);
	bool coherent = false;
	bool isVolatile = false;
	for (BILVariable *image : images)
	{
		coherent = coherent || image->decorations.Find(BILDecorationCoherent);
		isVolatile = isVolatile || image->decorations.Find(BILDecorationVolatile);
	}
	// The suffixes have a fixed order: an add on an image with both decorations calls
	// "ZUL::TexelAtomicAddCoherentVolatile".
	std::string name = std::string("ZUL::Texel") + TexelOperationOf(opcode);
	name += coherent ? "Coherent" : "";
	name += isVolatile ? "Volatile" : "";

	std::vector<llvm::Value *> arguments{OperandValue(instruction, 0)};
	std::vector<BILType *> types{instruction.OperandNode(0)->GetType()};
	// Appends an operand's value and BIL type together, which keeps the two lists in step.
	// Operands 1 and 2 are scope and semantics and so need not have the texel's type; those from 3
	// on are data and must.
	auto operand = [&](uint32_t index)
	{
		BILNode *node = index < instruction.operandCount ? instruction.OperandNode(index) : nullptr;
		if (node == nullptr || !BILNodeHasType(node))
		{
			BILAbort("an image atomic lacks an operand");
		}
		llvm::Value *value = OperandValue(instruction, index);
		if (index > 2 && value->getType() != texel)
		{
			BILAbort("an image atomic whose value does not fit its texel");
		}
		arguments.push_back(value);
		types.push_back(node->GetType());
	};
	switch (opcode)
	{
	case BILOpAtomicLoad:
		arguments.push_back(llvm::Constant::getNullValue(texel));
		types.push_back(texelType);
		break;
	case BILOpAtomicIIncrement:
	case BILOpAtomicIDecrement:
		if (!texel->isIntegerTy())
		{
			BILAbort("an image atomic increment of a texel that is not an integer");
		}
		arguments.push_back(llvm::ConstantInt::get(texel, 1));
		types.push_back(texelType);
		break;
	case BILOpAtomicCompareExchange:
	case BILOpAtomicCompareExchangeWeak:
		// The built-in takes the comparator before the new value, the reverse of the SPIR-V
		// operand order.
		operand(5); /* Comparator */
		operand(4); /* Value */
		break;
	default:
		operand(3);
		break;
	}
	operand(1); /* Scope */
	operand(2); /* Semantics */
	llvm::Type *result = opcode == BILOpAtomicStore ? builder.getVoidTy() : texel;
	llvm::CallInst *call = CallBuiltin(name, arguments, types, result, BILAttrsNoUnwind, true, false);
	return opcode == BILOpAtomicStore ? nullptr : call;
}

// Turns an image, a coordinate and a sample into the texel address that EmitTexelAtomic later
// works on.
llvm::Value *BILToLLVMTranslator::TranslateImageTexelPointer(BILInstruction &instruction)
{
	// With a wrong operand count the image node is null, which makes the other two null as well,
	// so the single test below covers that case.
	BILNode *imageNode = instruction.operandCount == 3 ? instruction.OperandNode(0) : nullptr;
	BILNode *coordinateNode = imageNode != nullptr ? instruction.OperandNode(1) : nullptr;
	BILNode *sampleNode = imageNode != nullptr ? instruction.OperandNode(2) : nullptr;
	if (coordinateNode == nullptr || sampleNode == nullptr || instruction.resultType == nullptr ||
	    !BILNodeHasType(coordinateNode) || !BILNodeHasType(sampleNode))
	{
		BILAbort("OpImageTexelPointer lacks its image, coordinate or sample");
	}
	BILType *imageType = BILNodeHasType(imageNode) ? imageNode->GetType() : nullptr;
	// The image operand is normally a pointer to the image; peeling the pointers off gives the
	// image type whichever way it was passed.
	while (imageType != nullptr && imageType->kind == BILKindPointerType)
	{
		imageType = static_cast<BILPointerType *>(imageType)->Pointee();
	}
	if (imageType == nullptr || imageType->kind != BILKindImageType)
	{
		BILAbort("OpImageTexelPointer of something that is not an image");
	}
	llvm::Value *handle = OperandValue(instruction, 0);
	// A global or a local slot holds the handle and has to be loaded; another value is taken as
	// the handle itself.
	if (llvm::isa<llvm::GlobalVariable>(handle) || llvm::isa<llvm::AllocaInst>(handle))
	{
		handle = LoadHandle(handle);
	}
	BILImageType *image = imageType->ImageType();
	// Such an image is addressed as the 3D image behind it: its type is rebuilt with the other
	// properties kept, and the handle is cast to match. This has to come before the local image is
	// made and before the switch on the dimension, which both use the replaced type.
	if (Is2DViewOf3DImage(image))
	{
		imageType = image->SampledType()->GetImageType(BILDim3D, image->depth, image->arrayed, image->ms,
		                                               image->sampled, image->format, image->access);
		image = imageType->ImageType();
		handle = builder.CreateBitCast(handle, GetLLVMType(imageType));
	}
	llvm::Value *local = MakeLocalImage(imageType, handle);
	llvm::Value *coordinate = OperandValue(instruction, 1);
	BILType *coordinateType = coordinateNode->GetType();
	switch (image->dim)
	{
	case BILDimBuffer:
		if ((BILInitSetting() & 0xFF) != 0)
		{
			coordinate = TexelBufferCoordinate2D(coordinate);
			// The coordinate is now a pair, so its BIL type has to change with it or the argument
			// and type lists would disagree.
			coordinateType = module->GetVectorType(2, coordinateType);
		}
		break;
	case BILDim1D:
	case BILDim2D:
	case BILDim3D:
	case BILDimCube:
	case BILDimRect:
		break;
	default:
	{
		std::string text = "a texel pointer into an image of Dim " + std::to_string(image->dim) + " is not handled";
		BILAbort(text.c_str());
	}
	}
	const bool checked = client != nullptr && (client->BufferRangeChecks() || client->ImageBoundsChecks());
	BILType *sampleType = sampleNode->GetType();
	llvm::Value *arguments[] = {local, coordinate, OperandValue(instruction, 2), builder.getInt32(checked ? 1 : 0)};
	// The check flag borrows the sample's type for its entry. The flag is an i32, which is one
	// reason the sample has to be a 32-bit integer.
	BILType *types[] = {imageType, coordinateType, sampleType, sampleType};
	if (!arguments[2]->getType()->isIntegerTy(32))
	{
		BILAbort("OpImageTexelPointer whose sample is not a 32-bit integer");
	}
	return CallBuiltin("ZUL::GetImageTexelAddress", arguments, types, GetLLVMType(instruction.resultType),
	                   BILAttrsReadOnly, true, false);
}
