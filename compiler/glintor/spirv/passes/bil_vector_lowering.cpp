/*
 * Vector components, memory copies and two-result extended instructions.
 *
 * A load of one component through an access chain becomes a load of the
 * whole vector and a dynamic extract. A store of one component becomes a
 * read-modify-write of the whole vector only where no other invocation can
 * see the vector: in memory that invocations share, two invocations writing
 * different components of one vector would each write back the other's
 * stale component, so there the component store stays as it is.
 */
#include "spirv/passes/bil_vector_lowering.h"

#include <vector>

#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_memory_access.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"

namespace
{

uint32_t PointerStorageClass(const BILType *pointer)
{
	return pointer != nullptr && pointer->kind == BILKindPointerType
	           ? static_cast<const BILPointerType *>(pointer)->storageClass
	           : BILStorageFunction;
}

/* Memory a single invocation owns (or reads only), where writing back a
 * whole vector cannot undo another invocation's store. */
bool ComponentStoreMayBeWidened(uint32_t storageClass)
{
	switch (storageClass)
	{
	case BILStorageWorkgroup:
	case BILStorageStorageBuffer:
	case BILStoragePhysicalStorageBuffer:
	case BILStorageCrossWorkgroup:
	case BILStorageGeneric:
	case BILStorageUniform:
		return false;
	default:
		return true;
	}
}

/* Private memory whose component stores the translator takes directly. */
bool IsPrivateInterface(uint32_t storageClass)
{
	return storageClass == BILStorageInput || storageClass == BILStorageOutput || storageClass == BILStoragePrivate ||
	       storageClass == BILStorageFunction;
}

/* The vector whose component the chain's last index selects; null when the
 * chain is not such an access or the vector is a column of a row-major
 * matrix, which the matrix passes lower. */
BILType *SelectedVector(BILInstruction *chain)
{
	if (chain->operandCount < 2)
	{
		return nullptr;
	}
	BILType *vector = BILInstruction::AccessChainResultType(chain->operands.get(), chain->operandCount - 1);
	if (vector == nullptr || vector->kind != BILKindVectorType)
	{
		return nullptr;
	}
	if (chain->operandCount > 2)
	{
		BILType *outer = BILInstruction::AccessChainResultType(chain->operands.get(), chain->operandCount - 2);
		if (outer != nullptr && outer->kind == BILKindMatrixType && outer->IsRowMajor())
		{
			return nullptr;
		}
	}
	return vector;
}

/* The memory operands of a load or store, after its pointer and object. */
void AppendMemoryOperandsOf(const BILInstruction *access, BILOperandList &list)
{
	BILMemoryAccess(access).AppendOperands(access->opcode, list);
}

const uint32_t s_narrowCapabilities[] = {
	BILCapabilityFloat16,
	BILCapabilityInt16,
	BILCapabilityInt8,
	BILCapabilityStorageBuffer16BitAccess,
	BILCapabilityUniformAndStorageBuffer16BitAccess,
	BILCapabilityStoragePushConstant16,
	BILCapabilityStorageInputOutput16,
	BILCapabilityStorageBuffer8BitAccess,
	BILCapabilityUniformAndStorageBuffer8BitAccess,
	BILCapabilityStoragePushConstant8,
};

bool IsBufferOrSharedClass(uint32_t storageClass)
{
	return storageClass == BILStorageStorageBuffer || storageClass == BILStoragePushConstant ||
	       storageClass == BILStorageUniform || storageClass == BILStorageWorkgroup ||
	       storageClass == BILStoragePhysicalStorageBuffer;
}

/* A vector in buffer or workgroup memory whose components are narrower
 * than a word, or whose size is not a whole number of words. */
bool IsUnalignedVectorAccess(const BILInstruction *access)
{
	/* A malformed access without its pointer (or a store without its
	 * value) is left for the translation to refuse. */
	if (access->operandCount < (access->opcode == BILOpStore ? 2u : 1u))
	{
		return false;
	}
	const BILNode *address = access->OperandNode(0);
	const BILType *pointer = address != nullptr && BILNodeHasType(address) ? address->GetType() : nullptr;
	if (pointer == nullptr || pointer->kind != BILKindPointerType ||
	    !IsBufferOrSharedClass(PointerStorageClass(pointer)))
	{
		return false;
	}
	const BILType *vector = pointer->SubType(0);
	return vector->kind == BILKindVectorType && (vector->SubType(0)->ByteSize() < 4 || vector->ByteSize() % 4 != 0);
}

/* The access's memory operands for one component: the alignment of the
 * whole vector does not hold for the components after the first. */
BILAccessRecord ComponentRecord(const BILInstruction *access)
{
	BILMemoryAccess record(access);
	BILAccessRecord side = access->opcode == BILOpLoad ? record.source : record.target;
	side.alignment = 0;
	return side;
}

} // namespace

bool rewriteUnalignedVectorLoadAndStore(BILModule *module)
{
	if (module->ExecutionModel() == BILModelKernel)
	{
		return false;
	}
	bool declared = false;
	for (uint32_t capability : s_narrowCapabilities)
	{
		declared = declared || module->HasCapability(capability);
	}
	if (!declared)
	{
		return false;
	}
	std::vector<BILInstruction *> selected;
	for (BILInstruction *access : module->InstructionsWithOpcodes({BILOpLoad, BILOpStore}))
	{
		if (IsUnalignedVectorAccess(access))
		{
			selected.push_back(access);
		}
	}
	for (BILInstruction *access : selected)
	{
		BILNode *pointer = access->OperandNode(0);
		uint32_t storageClass = PointerStorageClass(pointer->GetType());
		BILType *vector = pointer->GetType()->SubType(0);
		BILType *component = vector->SubType(0);
		BILType *componentPointer = component->GetPointerType(storageClass);
		BILAccessRecord record = ComponentRecord(access);
		BILInstruction *base = access->CreateBefore(BILOpBitcast, componentPointer, BILOperand::Node(pointer));
		BILOperandList parts;
		for (uint32_t i = 0; i < vector->ElementCount(); i++)
		{
			BILInstruction *element = access->CreateBefore(BILOpPtrAccessChain, componentPointer,
			                                               BILOperand::Node(base), module->GetUint32Constant(i));
			if (access->opcode == BILOpLoad)
			{
				BILOperandList operands{BILOperand::Node(element)};
				operands.AppendMemoryOperands(record, true);
				parts.push_back(
					BILOperand::Node(access->InsertBefore(module->CreateInstruction(BILOpLoad, component, operands))));
			}
			else
			{
				BILInstruction *value = access->CreateCompositeExtractBefore(component, access->Operand(1), i);
				BILOperandList operands{BILOperand::Node(element), BILOperand::Node(value)};
				operands.AppendMemoryOperands(record, true);
				access->InsertBefore(module->CreateInstruction(BILOpStore, nullptr, operands));
			}
		}
		if (access->opcode == BILOpLoad)
		{
			BILInstruction *whole =
				access->InsertBefore(module->CreateInstruction(BILOpCompositeConstruct, access->resultType, parts));
			access->ReplaceOperandUsesWith(whole);
		}
	}
	BILInstruction::EraseAll(selected);
	return !selected.empty();
}

bool rewriteVectorElementLoadsAndStores(BILModule *module)
{
	std::vector<BILInstruction *> chains;
	for (BILInstruction *chain : module->InstructionsWithOpcodes({BILOpAccessChain, BILOpInBoundsAccessChain}))
	{
		if (SelectedVector(chain) != nullptr)
		{
			chains.push_back(chain);
		}
	}
	bool boundsChecked = module->UsesFatBufferPointers();
	for (BILInstruction *chain : chains)
	{
		BILType *vector = SelectedVector(chain);
		uint32_t storageClass = PointerStorageClass(chain->resultType);
		if (storageClass == BILStorageStorageBuffer && boundsChecked)
		{
			continue;
		}
		BILOperandList wholeOperands;
		for (uint32_t i = 0; i + 1 < chain->operandCount; i++)
		{
			wholeOperands.push_back(chain->Operand(i));
		}
		BILInstruction *whole = chain->InsertBefore(
			module->CreateInstruction(chain->opcode, vector->GetPointerType(storageClass), wholeOperands));
		BILNode *index = chain->OperandNode(chain->operandCount - 1);
		std::vector<BILInstruction *> rewritten;
		for (BILUse *use : chain->OperandUses())
		{
			if (use->owner == nullptr || use->owner->kind != BILKindInstruction || use->index != 0)
			{
				continue;
			}
			BILInstruction *user = static_cast<BILInstruction *>(use->owner);
			if (user->opcode == BILOpLoad)
			{
				BILOperandList loadOperands{BILOperand::Node(whole)};
				AppendMemoryOperandsOf(user, loadOperands);
				BILInstruction *load = user->InsertBefore(module->CreateInstruction(BILOpLoad, vector, loadOperands));
				BILInstruction *extract =
					user->CreateBefore(BILOpVectorExtractDynamic, user->resultType, BILOperand::Node(load), index);
				user->ReplaceAllUsesWith(extract);
				rewritten.push_back(user);
			}
			else if (user->opcode == BILOpStore && !IsPrivateInterface(storageClass) &&
			         ComponentStoreMayBeWidened(storageClass) && user->operandCount >= 2)
			{
				BILInstruction *load = user->CreateBefore(BILOpLoad, vector, BILOperand::Node(whole));
				BILInstruction *insert = user->CreateBefore(BILOpVectorInsertDynamic, vector, BILOperand::Node(load),
				                                            user->OperandNode(1), index);
				BILOperandList storeOperands{BILOperand::Node(whole), BILOperand::Node(insert)};
				AppendMemoryOperandsOf(user, storeOperands);
				user->InsertBefore(module->CreateInstruction(BILOpStore, nullptr, storeOperands));
				rewritten.push_back(user);
			}
		}
		if (!whole->HasOperandUse())
		{
			whole->Erase();
		}
		BILInstruction::EraseAll(rewritten);
		if (!chain->HasOperandUse())
		{
			chain->Erase();
		}
	}
	return !chains.empty();
}

bool rewriteCopyMemoryAsLoadStore(BILModule *module)
{
	std::vector<BILInstruction *> copies;
	for (BILInstruction *copy : module->InstructionsWithOpcode(BILOpCopyMemory))
	{
		/* A malformed copy without two pointers is left for the translation
		 * to refuse. */
		bool pointers = copy->operandCount >= 2;
		for (uint32_t i = 0; pointers && i < 2; i++)
		{
			const BILNode *side = copy->OperandNode(i);
			const BILType *type = side != nullptr && BILNodeHasType(side) ? side->GetType() : nullptr;
			pointers = type != nullptr && type->kind == BILKindPointerType && type->SubType(0) != nullptr;
		}
		if (pointers)
		{
			copies.push_back(copy);
		}
	}
	for (BILInstruction *copy : copies)
	{
		BILNode *target = copy->OperandNode(0);
		BILNode *source = copy->OperandNode(1);
		BILType *targetPointer = target->GetType();
		BILType *sourcePointer = source->GetType();
		BILType *pointee = targetPointer->SubType(0);
		if (sourcePointer->SubType(0) != pointee)
		{
			BILType *cast = pointee->GetPointerType(PointerStorageClass(sourcePointer));
			source = copy->CreateBefore(BILOpBitcast, cast, BILOperand::Node(source));
		}
		BILMemoryAccess access(copy);
		BILOperandList loadOperands{BILOperand::Node(source)};
		loadOperands.AppendMemoryOperands(access.source, true);
		BILInstruction *load = copy->InsertBefore(module->CreateInstruction(BILOpLoad, pointee, loadOperands));
		BILOperandList storeOperands{BILOperand::Node(target), BILOperand::Node(load)};
		storeOperands.AppendMemoryOperands(access.target, true);
		copy->InsertBefore(module->CreateInstruction(BILOpStore, nullptr, storeOperands));
	}
	BILInstruction::EraseAll(copies);
	return !copies.empty();
}

bool rewriteStructIntrinsics(BILModule *module)
{
	std::vector<BILInstruction *> rewritten;
	for (BILInstruction *call : module->InstructionsWithOpcode(BILOpExtInst))
	{
		const BILNode *set = call->operandCount > 3 ? call->OperandNode(0) : nullptr;
		if (set == nullptr || set->kind != BILKindExtInstSet ||
		    static_cast<const BILExtInstSet *>(set)->set != BILExtInstSetGLSLStd450)
		{
			continue;
		}
		uint32_t number = call->Operand(1).Word();
		if (number != BILGLSLStd450Modf && number != BILGLSLStd450Frexp)
		{
			continue;
		}
		/* A malformed call whose second result has no pointer to go to is
		 * left for the translation to refuse. */
		const BILNode *pointer = call->OperandNode(3);
		const BILType *pointerType = pointer != nullptr && BILNodeHasType(pointer) ? pointer->GetType() : nullptr;
		if (pointerType == nullptr || pointerType->kind != BILKindPointerType || call->resultType == nullptr)
		{
			continue;
		}
		rewritten.push_back(call);
	}
	for (BILInstruction *call : rewritten)
	{
		BILType *result = call->resultType;
		BILNode *pointer = call->OperandNode(3);
		BILType *second = pointer->GetType()->SubType(0);
		BILType *pair = module->CreateStructType({result, second}, {".res", ".res2"},
		                                         {BILDecorationMap(), BILDecorationMap()}, BILDecorationMap());
		uint32_t structForm =
			call->Operand(1).Word() == BILGLSLStd450Modf ? BILGLSLStd450ModfStruct : BILGLSLStd450FrexpStruct;
		BILOperandList operands{call->Operand(0), BILOperand::Literal(structForm), call->Operand(2)};
		BILInstruction *both = call->InsertBefore(module->CreateInstruction(BILOpExtInst, pair, operands));
		both->CopyDecorationsFrom(call->decorations);
		BILInstruction *value = call->CreateCompositeExtractBefore(result, BILOperand::Node(both), 0);
		BILInstruction *other = call->CreateCompositeExtractBefore(second, BILOperand::Node(both), 1);
		call->CreateStoreBefore(BILOperand::Node(pointer), other);
		call->ReplaceAllUsesWith(value);
	}
	BILInstruction::EraseAll(rewritten);
	return !rewritten.empty();
}
