/*
 * Storage classes and offsets settled before any layout work. Buffers
 * declared as Uniform BufferBlock and as StorageBuffer end up alike, so
 * later passes and the translator know one storage class for buffer
 * memory. Outputs captured by transform feedback keep their byte offsets
 * under decoration 10000, out of reach of the passes that read Offset as
 * memory layout. Workgroup blocks declared as aliases share one piece of
 * memory, the largest, so that a write through one is seen through all.
 */
#include "spirv/passes/bil_memory_classes.h"

#include <set>
#include <string>
#include <vector>

#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"

namespace
{

bool IsPointerOfClass(const BILType *type, uint32_t storageClass)
{
	return type != nullptr && type->kind == BILKindPointerType &&
	       static_cast<const BILPointerType *>(type)->storageClass == storageClass;
}

/* The StorageBuffer pointer to the pointer's pointee; null when it is a
 * StorageBuffer pointer already, or no pointer. */
BILType *AsBufferPointer(BILType *pointer)
{
	if (pointer == nullptr || pointer->kind != BILKindPointerType || IsPointerOfClass(pointer, BILStorageStorageBuffer))
	{
		return nullptr;
	}
	return pointer->SubType(0)->GetPointerType(BILStorageStorageBuffer);
}

/* Offset of a member decoration map moved to the transform-feedback
 * offset; false when it had none. */
bool MoveOffsetToXfb(BILDecorationMap &map)
{
	auto offset = map.entries.find(BILDecorationOffset);
	if (offset == map.entries.end())
	{
		return false;
	}
	BILOperandList operands = offset->second;
	map.entries.erase(offset);
	map.Set(BILDecorationOwnXfbOffset, operands);
	return true;
}

} // namespace

/* The type with every struct member's Offset, at any depth, moved to the
 * transform-feedback offset; the same node when none has one. */
static BILType *BILTypeWithXfbOffsets(BILType *type)
{
	BILModule *module = type->module;
	bool changed = false;
	std::vector<BILType *> elements;
	bool hasElements = type->kind == BILKindVectorType || type->kind == BILKindMatrixType ||
	                   type->kind == BILKindArrayType || type->kind == BILKindStructType;
	if (hasElements)
	{
		for (uint32_t i = 0; i < type->SubTypeCount(); i++)
		{
			BILType *element = BILTypeWithXfbOffsets(type->SubType(i));
			changed |= element != type->SubType(i);
			elements.push_back(element);
		}
	}
	if (type->kind == BILKindStructType)
	{
		BILStructType *structure = static_cast<BILStructType *>(type);
		std::vector<BILDecorationMap> members = structure->memberDecorations;
		members.resize(elements.size());
		for (BILDecorationMap &member : members)
		{
			changed |= MoveOffsetToXfb(member);
		}
		if (!changed)
		{
			return type;
		}
		return module->CreateStructType(elements, structure->memberNames, members, structure->decorations);
	}
	if (!changed)
	{
		return type;
	}
	switch (type->kind)
	{
	case BILKindArrayType:
		return module->CreateArrayType(static_cast<BILArrayType *>(type)->length, elements[0], type->decorations);
	case BILKindMatrixType:
		return module->GetMatrixType(type->SubTypeCount(), elements[0], type->decorations);
	default:
		return module->GetVectorType(type->SubTypeCount(), elements[0]);
	}
}

bool changeSSBOStorageClass(BILModule *module)
{
	std::set<BILNode *, BILNodeBySerial> pointers;
	module->CollectBufferPointers(pointers);
	if (module->HasErrors())
	{
		return false;
	}
	bool changed = false;
	for (BILNode *node : pointers)
	{
		if (node->kind == BILKindVariable)
		{
			BILVariable *variable = static_cast<BILVariable *>(node);
			if (variable->IsStorageBuffer())
			{
				if (variable->storageClass != BILStorageStorageBuffer)
				{
					variable->storageClass = BILStorageStorageBuffer;
					variable->SetType(variable->PointeeType()->GetPointerType(BILStorageStorageBuffer));
					changed = true;
				}
				continue;
			}
			/* A variable holding a buffer pointer stays where it is. */
			BILType *inner = AsBufferPointer(variable->PointeeType());
			if (inner != nullptr)
			{
				variable->SetType(inner->GetPointerType(variable->storageClass));
				changed = true;
			}
		}
		else if (node->kind == BILKindParameter)
		{
			BILParameter *parameter = static_cast<BILParameter *>(node);
			BILType *retyped = AsBufferPointer(parameter->type);
			if (retyped != nullptr)
			{
				parameter->function->SetParameterType(parameter->position, retyped);
				changed = true;
			}
		}
		else if (node->kind == BILKindInstruction)
		{
			BILInstruction *instruction = static_cast<BILInstruction *>(node);
			BILType *retyped = AsBufferPointer(instruction->resultType);
			if (retyped != nullptr)
			{
				instruction->SetResultType(retyped);
				changed = true;
			}
		}
	}
	return changed;
}

bool rewriteXfbOffsets(BILModule *module)
{
	if (module->EntryPointExecutionMode(BILModeXfb) == nullptr)
	{
		return false;
	}
	bool changed = false;
	for (BILVariable *variable : module->globalVariables)
	{
		if (variable->excluded || variable->storageClass != BILStorageOutput)
		{
			continue;
		}
		auto offset = variable->decorations.entries.find(BILDecorationOffset);
		if (offset != variable->decorations.entries.end())
		{
			BILOperandList operands = offset->second;
			variable->SetDecoration(BILDecorationOwnXfbOffset, operands);
			variable->RemoveDecoration(BILDecorationOffset);
		}
		BILType *pointee = variable->PointeeType();
		BILType *rewritten = BILTypeWithXfbOffsets(pointee);
		if (rewritten != pointee)
		{
			variable->SetType(rewritten->GetPointerType(BILStorageOutput));
			variable->PropagatePointerStorageClass();
			changed = true;
		}
	}
	return changed;
}

bool rewriteAliasedWorkgroupStorage(BILModule *module)
{
	std::vector<BILVariable *> candidates;
	BILVariable *largest = nullptr;
	uint64_t largestSize = 0;
	for (BILVariable *variable : module->globalVariables)
	{
		BILType *pointee = variable->PointeeType();
		if (variable->storageClass != BILStorageWorkgroup || pointee == nullptr || pointee->kind != BILKindStructType ||
		    !pointee->decorations.Find(BILDecorationBlock))
		{
			continue;
		}
		candidates.push_back(variable);
		uint64_t size = pointee->ByteSize();
		if (largest == nullptr || size > largestSize)
		{
			largest = variable;
			largestSize = size;
		}
	}
	if (candidates.size() < 2)
	{
		return false;
	}
	for (BILVariable *variable : candidates)
	{
		if (variable == largest)
		{
			continue;
		}
		for (BILUse *use : variable->OperandUses())
		{
			if (use->owner == nullptr || use->owner->kind != BILKindInstruction)
			{
				module->ReportError("rewriteAliasedWorkgroupStorage(): the Workgroup block " + variable->name +
				                    " is used outside an instruction");
				return false;
			}
			BILInstruction *user = static_cast<BILInstruction *>(use->owner);
			BILNode *replacement = largest;
			if (variable->type != largest->type)
			{
				replacement = user->CreateBefore(BILOpBitcast, variable->type, BILOperand::Node(largest));
			}
			user->SetOperandValue(static_cast<uint32_t>(use->index), replacement);
		}
		variable->excluded = 1;
	}
	return true;
}
