/*
 * A shader names a top-level acceleration structure through a descriptor
 * variable, or an array of them, and loads it to trace rays against it.
 * The hardware needs the structure's 64-bit base address instead, which
 * "ZUL::LoadAccelerationStructureBaseAddress" fetches from the descriptor.
 * Every acceleration-structure variable and parameter is replaced by a
 * three-word descriptor reference (the set, with bit 31 for a binding read
 * from the descriptor table; the binding's offset word; the array element)
 * and every load of one by the fetch, widened, shifted into place and
 * converted back to an acceleration structure. A parameter takes the
 * reference by value, and its function is marked for inlining.
 *
 * What the reference cannot name is refused with a message rather than
 * fetched from the wrong descriptor: a variable without a descriptor set
 * and binding (a function-local one), and a chain that indexes an array
 * of arrays, whose further indices the reference has no word for.
 */
#include "spirv/passes/bil_acceleration_structures.h"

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

constexpr uint32_t descriptorTableBit = 0x80000000u;
constexpr uint32_t addressShift = 8;

bool IsAccelerationStructureValue(const BILType *type)
{
	if (type == nullptr || type->kind != BILKindPointerType)
	{
		return false;
	}
	int32_t length = 0;
	const BILType *innermost = type->SubType(0)->TotalArrayLength(&length);
	return innermost != nullptr && innermost->kind == BILKindAccelerationStructureType;
}

class AccelerationStructureRewrite
{
  public:
	explicit AccelerationStructureRewrite(BILModule *module)
		: module(module), uint32Type(module->GetIntType(32, 0)), uint64Type(module->GetIntType(64, 0))
	{
	}

	bool RewriteAccelerationStructureValue(BILNode *value);

  private:
	BILModule *module;
	BILType *uint32Type;
	BILType *uint64Type;
	std::vector<BILInstruction *> erase;

	BILType *DescriptorReferenceType()
	{
		return module->CreateStructType({uint32Type, uint32Type, uint32Type}, {".bufferNum", ".bufferOffset", ".idx"},
		                                std::vector<BILDecorationMap>(3), BILDecorationMap());
	}
	bool Refuse(const BILNode *value, const std::string &text)
	{
		module->ReportError("the acceleration structure " + value->name + " " + text);
		return false;
	}
	bool RewriteAccelerationStructureUse(const BILNode *value, BILInstruction *user, uint32_t operand,
	                                     BILNode *replacement, bool indexed);
};

bool AccelerationStructureRewrite::RewriteAccelerationStructureUse(const BILNode *value, BILInstruction *user,
                                                                   uint32_t operand, BILNode *replacement, bool indexed)
{
	if (user->opcode == BILOpLoad)
	{
		BILNode *words[3];
		for (uint32_t i = 0; i < 3; i++)
		{
			words[i] = user->CreateCompositeExtractBefore(uint32Type, BILOperand::Node(replacement), i);
		}
		BILInstruction *address = user->InsertBefore(module->CreateFunctionCall(
			"ZUL::LoadAccelerationStructureBaseAddress", uint32Type, {words[0], words[1], words[2]}, BILFunctionConst));
		BILInstruction *wide = user->CreateBefore(BILOpUConvert, uint64Type, BILOperand::Node(address));
		BILInstruction *shifted = user->CreateBefore(BILOpShiftLeftLogical, uint64Type, BILOperand::Node(wide),
		                                             module->GetUint32Constant(addressShift));
		BILInstruction *handle =
			user->CreateBefore(BILOpConvertUToAccelerationStructureKHR, user->resultType, BILOperand::Node(shifted));
		user->ReplaceOperandUsesWith(handle);
		erase.push_back(user);
		return true;
	}
	if (user->opcode == BILOpAccessChain || user->opcode == BILOpInBoundsAccessChain)
	{
		BILNode *reference = replacement;
		if (user->operandCount > 2 || (user->operandCount > 1 && indexed))
		{
			return Refuse(value, "is indexed as an array of arrays, which one element word cannot name");
		}
		if (user->operandCount > 1)
		{
			BILNode *index = BILNode::InsertConvertToInt(uint32Type, user->OperandNode(1));
			if (index->kind == BILKindInstruction && static_cast<BILInstruction *>(index)->block == nullptr)
			{
				user->InsertBefore(static_cast<BILInstruction *>(index));
			}
			reference =
				user->CreateCompositeInsertBefore(replacement->GetType(), BILOperand::Node(index), replacement, 2);
		}
		for (BILUse *use : user->OperandUses())
		{
			if (!RewriteAccelerationStructureUse(value, static_cast<BILInstruction *>(use->owner),
			                                     static_cast<uint32_t>(use->index), reference,
			                                     indexed || user->operandCount > 1))
			{
				return false;
			}
		}
		erase.push_back(user);
		return true;
	}
	user->SetOperandValue(operand, replacement);
	return true;
}

bool AccelerationStructureRewrite::RewriteAccelerationStructureValue(BILNode *value)
{
	BILType *reference = DescriptorReferenceType();
	BILNode *replacement = nullptr;
	if (value->kind == BILKindVariable)
	{
		BILVariable *variable = static_cast<BILVariable *>(value);
		if (variable->HasOperandUse())
		{
			uint32_t set = 0;
			uint32_t binding = 0;
			if (!variable->decorations.FindLiteral(BILDecorationDescriptorSet, &set) ||
			    !variable->decorations.FindLiteral(BILDecorationBinding, &binding))
			{
				return Refuse(value, "has no descriptor set and binding to be fetched from");
			}
			uint32_t offset = module->client != nullptr ? module->client->BindingOffset(set, binding) : 0;
			uint32_t bufferNumber = variable->HasVariableDescriptorCount() ? set | descriptorTableBit : set;
			replacement =
				reference->GetConstantComposite({module->GetUint32Constant(bufferNumber),
			                                     module->GetUint32Constant(offset), module->GetUint32Constant(0)});
		}
	}
	else
	{
		BILParameter *parameter = static_cast<BILParameter *>(value);
		parameter->function->SetParameterType(parameter->position, reference);
		replacement = parameter;
	}
	if (replacement != nullptr)
	{
		for (BILUse *use : value->OperandUses())
		{
			if (!RewriteAccelerationStructureUse(value, static_cast<BILInstruction *>(use->owner),
			                                     static_cast<uint32_t>(use->index), replacement, false))
			{
				return false;
			}
		}
	}
	BILInstruction::EraseAll(erase);
	erase.clear();
	if (value->kind == BILKindVariable)
	{
		static_cast<BILVariable *>(value)->excluded = 1;
	}
	else
	{
		BILFunction *function = static_cast<BILParameter *>(value)->function;
		function->control = (function->control | BILFunctionInline) & ~static_cast<uint32_t>(BILFunctionDontInline);
	}
	return true;
}

} // namespace

bool rewriteAccelerationStructureVars(BILModule *module)
{
	std::vector<BILNode *> values;
	for (BILVariable *variable : module->globalVariables)
	{
		if (variable->excluded == 0 && IsAccelerationStructureValue(variable->type))
		{
			values.push_back(variable);
		}
	}
	for (BILFunction *function : module->functions)
	{
		for (BILParameter *parameter : function->parameters)
		{
			if (IsAccelerationStructureValue(parameter->type))
			{
				values.push_back(parameter);
			}
		}
		for (BILVariable *variable : function->localVariables)
		{
			if (variable->excluded == 0 && IsAccelerationStructureValue(variable->type))
			{
				values.push_back(variable);
			}
		}
	}
	AccelerationStructureRewrite rewrite(module);
	for (BILNode *value : values)
	{
		if (!rewrite.RewriteAccelerationStructureValue(value))
		{
			return true;
		}
	}
	return !values.empty();
}
