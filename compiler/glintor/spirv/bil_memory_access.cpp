/*
 * Memory operands and resource tracing. The memory operands of a load, store
 * or copy are read into a record so that passes can change one field (add a
 * MakePointerAvailable scope, say) and rebuild the instruction; the rebuild
 * writes back exactly what the record holds.
 *
 * Resource tracing walks from an image, sampler or sampled-image value back
 * to the UniformConstant variables it is loaded from. The values come from
 * the application's SPIR-V, so the walk keeps its own work list (no
 * recursion depth to exhaust on a long chain), visits each node once (a phi
 * of a loop, or a store of a variable's own load, ends instead of cycling)
 * and refuses, with an error in the module, an instruction that cannot
 * carry a resource instead of ending the process.
 */
#include "bil_memory_access.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "bil_function.h"
#include "bil_module.h"
#include "bil_types.h"
#include "bil_variable.h"

uint32_t BILAccessRecord::Mask() const
{
	return (isVolatile ? BILMemoryVolatile : 0u) | (alignment != 0 ? BILMemoryAligned : 0u) |
	       (nontemporal ? BILMemoryNontemporal : 0u) |
	       (availableScope != nullptr ? BILMemoryMakePointerAvailable : 0u) |
	       (visibleScope != nullptr ? BILMemoryMakePointerVisible : 0u) |
	       (nonPrivate ? BILMemoryNonPrivatePointer : 0u);
}

uint32_t BILMemoryOperandsPosition(uint32_t opcode)
{
	switch (opcode)
	{
	case BILOpLoad:
		return 1;
	case BILOpStore:
	case BILOpCopyMemory:
		return 2;
	case BILOpCopyMemorySized:
		return 3;
	default:
		return 0;
	}
}

uint32_t BILMemoryAccess::ParseOperands(const BILInstruction *instruction, uint32_t position, BILAccessRecord &record)
{
	uint32_t count = instruction->operandCount;
	if (position >= count)
	{
		return position;
	}
	uint32_t mask = instruction->Operand(position++).LiteralValue();
	record.isVolatile = (mask & BILMemoryVolatile) != 0;
	if ((mask & BILMemoryAligned) != 0 && position < count)
	{
		record.alignment = instruction->Operand(position++).LiteralValue();
	}
	record.nontemporal = (mask & BILMemoryNontemporal) != 0;
	if ((mask & BILMemoryMakePointerAvailable) != 0 && position < count)
	{
		record.availableScope = instruction->OperandNode(position++);
	}
	if ((mask & BILMemoryMakePointerVisible) != 0 && position < count)
	{
		record.visibleScope = instruction->OperandNode(position++);
	}
	record.nonPrivate = (mask & BILMemoryNonPrivatePointer) != 0;
	return position;
}

BILMemoryAccess::BILMemoryAccess(const BILInstruction *instruction)
{
	uint32_t opcode = instruction->opcode;
	hasTarget = opcode == BILOpStore || opcode == BILOpCopyMemory || opcode == BILOpCopyMemorySized;
	hasSource = opcode == BILOpLoad || opcode == BILOpCopyMemory || opcode == BILOpCopyMemorySized;
	uint32_t k = BILMemoryOperandsPosition(opcode);
	if (k == 0 || k >= instruction->operandCount)
	{
		return;
	}
	uint32_t next = ParseOperands(instruction, k, hasTarget ? target : source);
	if (hasTarget && hasSource)
	{
		/* One set on a copy applies to both sides. */
		if (next < instruction->operandCount)
		{
			ParseOperands(instruction, next, source);
		}
		else
		{
			source = target;
		}
	}
}

void BILOperandList::AppendMemoryOperands(const BILAccessRecord &record, bool dropWhenEmpty)
{
	uint32_t mask = record.Mask();
	if (mask == 0 && dropWhenEmpty)
	{
		return;
	}
	push_back(BILOperand::Literal(mask));
	if (record.alignment != 0)
	{
		push_back(BILOperand::Literal(record.alignment));
	}
	if (record.availableScope != nullptr)
	{
		push_back(BILOperand::Node(record.availableScope));
	}
	if (record.visibleScope != nullptr)
	{
		push_back(BILOperand::Node(record.visibleScope));
	}
}

void BILMemoryAccess::AppendOperands(uint32_t opcode, BILOperandList &list) const
{
	switch (opcode)
	{
	case BILOpLoad:
		list.AppendMemoryOperands(source, true);
		break;
	case BILOpStore:
		list.AppendMemoryOperands(target, true);
		break;
	case BILOpCopyMemory:
	case BILOpCopyMemorySized:
		list.AppendMemoryOperands(target, false);
		list.AppendMemoryOperands(source, true);
		break;
	default:
		break;
	}
}

BILInstruction *BILMemoryAccess::RebuildInstruction(const BILInstruction *instruction) const
{
	uint32_t k = std::min(BILMemoryOperandsPosition(instruction->opcode), instruction->operandCount);
	BILOperandList operands;
	for (uint32_t i = 0; i < k; i++)
	{
		operands.push_back(instruction->Operand(i));
	}
	AppendOperands(instruction->opcode, operands);
	BILInstruction *rebuilt =
		instruction->module->CreateInstruction(instruction->opcode, instruction->resultType, operands);
	rebuilt->CopyDecorationsFrom(instruction->decorations);
	return rebuilt;
}

/* ---- resource tracing ------------------------------------------------------ */

namespace
{

bool IsResourceStorageClass(uint32_t storageClass)
{
	return storageClass == BILStorageUniformConstant || storageClass == BILStorageTileImageEXT;
}

/* The operands the trace continues with from an instruction; false for an
 * instruction that cannot carry a resource. */
bool TraceOperands(const BILInstruction *instruction, std::vector<BILNode *> &next)
{
	auto take = [&](uint32_t i)
	{
		if (i < instruction->operandCount && instruction->OperandNode(i) != nullptr)
		{
			next.push_back(instruction->OperandNode(i));
		}
	};
	switch (instruction->opcode)
	{
	case BILOpImageTexelPointer:
	case BILOpLoad:
	case BILOpAccessChain:
	case BILOpInBoundsAccessChain:
	case BILOpCompositeExtract:
	case BILOpImage:
	case BILOpCopyObject:
		take(0);
		return true;
	case BILOpSampledImage:
		take(0);
		take(1);
		return true;
	case BILOpSelect:
		take(1);
		take(2);
		return true;
	case BILOpPhi:
		/* (value, parent block) pairs */
		for (uint32_t i = 0; i < instruction->operandCount; i += 2)
		{
			take(i);
		}
		return true;
	default:
		return false;
	}
}

} // namespace

bool BILValue::CollectResourceVariables(std::vector<BILVariable *> &variables)
{
	std::vector<BILNode *> work{this};
	std::unordered_set<BILNode *> seen;
	while (!work.empty())
	{
		BILNode *node = work.back();
		work.pop_back();
		if (!seen.insert(node).second)
		{
			continue;
		}
		switch (node->kind)
		{
		case BILKindVariable:
		{
			BILVariable *variable = static_cast<BILVariable *>(node);
			if (IsResourceStorageClass(variable->storageClass))
			{
				if (std::find(variables.begin(), variables.end(), variable) == variables.end())
				{
					variables.push_back(variable);
				}
				break;
			}
			for (BILUse *use = variable->firstUse; use != nullptr; use = use->next)
			{
				if (use->kind != BILUseOperand || use->index != 0 || use->owner == nullptr ||
				    use->owner->kind != BILKindInstruction)
				{
					continue;
				}
				BILInstruction *store = static_cast<BILInstruction *>(use->owner);
				if (store->opcode == BILOpStore && store->operandCount > 1 && store->OperandNode(1) != nullptr)
				{
					work.push_back(store->OperandNode(1));
				}
			}
			break;
		}
		case BILKindParameter:
		{
			BILParameter *parameter = static_cast<BILParameter *>(node);
			if (parameter->function == nullptr)
			{
				break;
			}
			for (BILUse *use = parameter->function->firstUse; use != nullptr; use = use->next)
			{
				if (use->kind != BILUseOperand || use->owner == nullptr || use->owner->kind != BILKindInstruction)
				{
					continue;
				}
				BILInstruction *call = static_cast<BILInstruction *>(use->owner);
				uint32_t argument = parameter->position + 1;
				if (call->opcode == BILOpFunctionCall && argument < call->operandCount &&
				    call->OperandNode(argument) != nullptr)
				{
					work.push_back(call->OperandNode(argument));
				}
			}
			break;
		}
		case BILKindInstruction:
		{
			BILInstruction *instruction = static_cast<BILInstruction *>(node);
			if (!TraceOperands(instruction, work))
			{
				if (module != nullptr)
				{
					module->ReportError("a resource value comes from an instruction of opcode " +
					                    std::to_string(instruction->opcode) +
					                    ", which cannot carry an image or sampler");
				}
				return false;
			}
			break;
		}
		default:
			/* Constants (a null or undefined resource) come from no variable. */
			break;
		}
	}
	return true;
}

bool BILValue::ReachesRowMajorMatrix() const
{
	if (kind != BILKindInstruction)
	{
		return false;
	}
	const BILInstruction *chain = static_cast<const BILInstruction *>(this);
	if (chain->opcode != BILOpAccessChain && chain->opcode != BILOpInBoundsAccessChain)
	{
		return false;
	}
	BILType *reached = BILInstruction::AccessChainResultType(chain->operands.get(), chain->operandCount);
	return reached != nullptr && reached->kind == BILKindMatrixType && reached->IsRowMajor();
}

bool BILValue::IsPointerToMatrix() const
{
	BILType *type = BILNodeHasType(this) ? GetType() : nullptr;
	return type != nullptr && type->kind == BILKindPointerType &&
	       static_cast<BILPointerType *>(type)->Pointee() != nullptr &&
	       static_cast<BILPointerType *>(type)->Pointee()->kind == BILKindMatrixType;
}
