/*
 * Uniform buffers are read from constant registers unless the client reads
 * them from memory: those it reports as spilled and those of a binding
 * with a variable descriptor count become storage buffers here, which the
 * buffer pass later turns into memory accesses. Every other array of
 * uniform blocks is split into one block variable per element, each a
 * constant buffer of its own. An access with a constant element index
 * then addresses its element's variable; a read with a dynamic index is
 * taken apart into scalars, each read through "ZUL::ConstantBufferIndex":
 * the scalar that a chain addresses in element 0, taken from the element
 * the index selects. The later lowering and the writer know the call by
 * that name, as they know the one the GLSL path makes.
 *
 * What the split cannot rewrite without reading the wrong buffer is
 * refused with a message: a constant index past the array, a dynamic
 * index that is not read by a load, and a use of the whole array.
 */
#include "spirv/passes/bil_uniform_blocks.h"

#include <algorithm>
#include <string>
#include <vector>

#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"

namespace
{

/* More blocks than any binding holds: refused rather than a variable made
 * for each. */
constexpr uint32_t maximumSplitElements = 65536;

bool IsCandidate(const BILVariable *variable)
{
	return variable->excluded == 0 && variable->HasOperandUse() && variable->storageClass == BILStorageUniform;
}

bool MakeStorageBuffer(BILVariable *variable)
{
	variable->storageClass = BILStorageStorageBuffer;
	variable->SetType(variable->PointeeType()->GetPointerType(BILStorageStorageBuffer));
	variable->PropagatePointerStorageClass();
	return true;
}

bool IsAccessChain(const BILInstruction *instruction)
{
	return instruction->opcode == BILOpAccessChain || instruction->opcode == BILOpInBoundsAccessChain;
}

/* The type the indices reach from the pointee; none when one does not fit. */
BILType *TypeReached(BILType *pointee, const std::vector<BILNode *> &indices)
{
	BILType *type = pointee;
	for (BILNode *index : indices)
	{
		if (type == nullptr)
		{
			break;
		}
		type = type->ElementAtIndex(index);
	}
	return type;
}

class BlockArraySplit
{
  public:
	BlockArraySplit(BILModule *module, BILVariable *array, const std::vector<BILVariable *> &elements)
		: module(module), array(array), elements(elements)
	{
	}

	bool RewriteBlockArrayUse(BILInstruction *user, BILNode *through, std::vector<BILNode *> &path);
	std::vector<BILInstruction *> removals;

  private:
	BILModule *module;
	BILVariable *array;
	const std::vector<BILVariable *> &elements;

	bool Refuse(const std::string &text)
	{
		module->ReportError("the uniform-block array " + array->name + " " + text);
		return false;
	}
	BILInstruction *ChainBefore(BILInstruction *anchor, BILType *pointee, const std::vector<BILNode *> &operands);
	BILNode *ReadConstantBufferElement(BILInstruction *anchor, BILType *type, BILNode *index,
	                                   const std::vector<BILNode *> &operands);
};

BILInstruction *BlockArraySplit::ChainBefore(BILInstruction *anchor, BILType *pointee,
                                             const std::vector<BILNode *> &operands)
{
	BILOperandList list;
	for (BILNode *operand : operands)
	{
		list.push_back(BILOperand::Node(operand));
	}
	BILInstruction *chain =
		module->CreateInstruction(BILOpAccessChain, pointee->GetPointerType(array->storageClass), list);
	return anchor->InsertBefore(chain);
}

BILNode *BlockArraySplit::ReadConstantBufferElement(BILInstruction *anchor, BILType *type, BILNode *index,
                                                    const std::vector<BILNode *> &operands)
{
	bool composite = type->kind == BILKindVectorType || type->kind == BILKindMatrixType ||
	                 type->kind == BILKindArrayType || type->kind == BILKindStructType;
	if (!composite)
	{
		BILInstruction *scalar = ChainBefore(anchor, type, operands);
		BILInstruction *call =
			module->CreateFunctionCall("ZUL::ConstantBufferIndex", type, {operands[0], scalar, index}, BILFunctionPure);
		return anchor->InsertBefore(call);
	}
	if (!type->HasElements())
	{
		Refuse("is read dynamically into a value of no fixed size");
		return nullptr;
	}
	BILNode *accumulated = anchor->InsertBefore(module->CreateInstruction(BILOpUndef, type, {}));
	for (uint32_t b = 0; b < type->ElementCount(); b++)
	{
		std::vector<BILNode *> inner = operands;
		inner.push_back(module->GetUint32Constant(b));
		BILNode *element = ReadConstantBufferElement(anchor, type->Element(b), index, inner);
		if (element == nullptr)
		{
			return nullptr;
		}
		accumulated = anchor->CreateCompositeInsertBefore(type, BILOperand::Node(element), accumulated, b);
	}
	return accumulated;
}

bool BlockArraySplit::RewriteBlockArrayUse(BILInstruction *user, BILNode *through, std::vector<BILNode *> &path)
{
	if (IsAccessChain(user) && user->OperandNode(0) == through)
	{
		size_t before = path.size();
		for (uint32_t i = 1; i < user->operandCount; i++)
		{
			path.push_back(user->OperandNode(i));
		}
		for (BILUse *use : user->OperandUses())
		{
			if (!RewriteBlockArrayUse(static_cast<BILInstruction *>(use->owner), user, path))
			{
				return false;
			}
		}
		path.resize(before);
		removals.push_back(user);
		return true;
	}
	if (path.empty() || path[0] == nullptr)
	{
		return Refuse("is used as a whole, which a split array cannot be");
	}
	BILNode *index = path[0];
	std::vector<BILNode *> rest(path.begin() + 1, path.end());
	BILConstant *constant = FindConstantThroughCopies(index);
	if (constant != nullptr && constant->kind == BILKindIntConstant)
	{
		/* A negative index of a signed type is a huge word here, past the
		 * end like any other. */
		uint64_t value = static_cast<BILIntConstant *>(constant)->bits;
		if (value >= elements.size())
		{
			return Refuse("is indexed past its " + std::to_string(elements.size()) + " elements");
		}
		BILVariable *element = elements[static_cast<size_t>(value)];
		BILNode *pointer = element;
		if (!rest.empty())
		{
			BILType *reached = TypeReached(element->PointeeType(), rest);
			if (reached == nullptr)
			{
				return Refuse("is reached through indices that do not fit its block");
			}
			std::vector<BILNode *> operands{element};
			operands.insert(operands.end(), rest.begin(), rest.end());
			pointer = ChainBefore(user, reached, operands);
		}
		for (uint32_t i = 0; i < user->operandCount; i++)
		{
			if (user->OperandNode(i) == through)
			{
				user->SetOperandValue(i, pointer);
			}
		}
		return true;
	}
	if (user->opcode != BILOpLoad)
	{
		return Refuse("is indexed dynamically by an instruction that is not a load");
	}
	if (elements.empty())
	{
		return Refuse("has no elements to read");
	}
	std::vector<BILNode *> operands{elements[0]};
	operands.insert(operands.end(), rest.begin(), rest.end());
	if (TypeReached(elements[0]->PointeeType(), rest) != user->resultType)
	{
		return Refuse("is loaded through indices that do not reach the loaded type");
	}
	BILNode *value = ReadConstantBufferElement(user, user->resultType, index, operands);
	if (value == nullptr)
	{
		return false;
	}
	user->ReplaceOperandUsesWith(value);
	removals.push_back(user);
	return true;
}

} // namespace

bool rewriteSpilledUniformBlocks(BILModule *module)
{
	bool changed = false;
	for (BILVariable *variable : std::vector<BILVariable *>(module->globalVariables))
	{
		if (IsCandidate(variable) && variable->IsSpilledUniformBlock())
		{
			changed |= MakeStorageBuffer(variable);
		}
	}
	return changed;
}

bool rewriteVariableCountUniformBlockArrays(BILModule *module)
{
	bool changed = false;
	for (BILVariable *variable : std::vector<BILVariable *>(module->globalVariables))
	{
		if (IsCandidate(variable) && variable->HasVariableDescriptorCount())
		{
			changed |= MakeStorageBuffer(variable);
		}
	}
	return changed;
}

bool splitUniformBlockArrays(BILModule *module)
{
	bool changed = false;
	for (BILVariable *variable : std::vector<BILVariable *>(module->globalVariables))
	{
		if (!IsCandidate(variable) || variable->HasVariableDescriptorCount() || variable->IsSpilledUniformBlock())
		{
			continue;
		}
		BILType *pointee = variable->PointeeType();
		if (pointee == nullptr || pointee->kind != BILKindArrayType)
		{
			continue;
		}
		BILType *block = pointee->SubType(0);
		if (block == nullptr || block->kind != BILKindStructType || !block->decorations.Find(BILDecorationBlock))
		{
			continue;
		}
		uint64_t count = 0;
		const BILNode *length = static_cast<BILArrayType *>(pointee)->length;
		if (length == nullptr)
		{
			uint32_t set = UINT32_MAX;
			uint32_t binding = UINT32_MAX;
			variable->decorations.FindLiteral(BILDecorationDescriptorSet, &set);
			variable->decorations.FindLiteral(BILDecorationBinding, &binding);
			count = module->client != nullptr ? module->client->BindingCount(set, binding) : 0;
		}
		else if (length->kind == BILKindIntConstant)
		{
			count = static_cast<const BILIntConstant *>(length)->bits;
		}
		else
		{
			module->ReportError("the uniform-block array " + variable->name + " has a length that is no constant");
			return false;
		}
		if (count > maximumSplitElements)
		{
			module->ReportError("the uniform-block array " + variable->name +
			                    " has more elements than a binding holds");
			return false;
		}
		std::vector<BILVariable *> elements;
		for (uint32_t j = 0; j < count; j++)
		{
			BILVariable *element =
				module->CreateVariable(variable->name + ".element" + std::to_string(j), variable->storageClass, block,
			                           nullptr, nullptr, variable->decorations);
			element->elementIndex = j;
			element->arrayLength = static_cast<uint32_t>(count);
			elements.push_back(element);
		}
		BlockArraySplit split(module, variable, elements);
		for (BILUse *use : variable->OperandUses())
		{
			std::vector<BILNode *> path;
			if (!split.RewriteBlockArrayUse(static_cast<BILInstruction *>(use->owner), variable, path))
			{
				return changed;
			}
		}
		BILInstruction::EraseAll(split.removals);
		variable->excluded = 1;
		changed = true;
	}
	return changed;
}
