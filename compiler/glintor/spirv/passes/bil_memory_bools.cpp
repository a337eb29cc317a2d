/*
 * Bools in memory. A bool has no size, but memory shared with the host or
 * between invocations needs one: there each bool is a 32-bit unsigned
 * integer, 1 or 0. Values stay bools; a load converts the integer form
 * back right after it, and a store converts before it, through scalars,
 * vectors, matrices, arrays and structs alike. A pointer handed to anything
 * but loads, stores and access chains is refused, since its user would see
 * the wrong form. The loads and stores of a module convert at most
 * s_maxConvertedParts elements of composites between them: that is every
 * word of 64 KiB, more than the shared memory or a uniform block of any
 * program holds, and whole values past it would only make more
 * instructions than a program can run.
 */
#include "spirv/passes/bil_memory_bools.h"

#include <cstdint>
#include <string>
#include <vector>

#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"

namespace
{

const char *const s_pass = "rewriteUniformAndWorkgroupBools()";
const uint32_t s_maxConvertedParts = 1u << 14;

bool IsComposite(const BILType *type)
{
	return type->kind == BILKindVectorType || type->kind == BILKindMatrixType || type->kind == BILKindArrayType ||
	       type->kind == BILKindStructType;
}

BILType *ElementOf(BILType *type, uint32_t i)
{
	return type->kind == BILKindStructType ? type->SubType(i) : type->SubType(0);
}

/* The type with each bool a 32-bit unsigned integer; the same node when it
 * holds none. */
BILType *WithBoolsAsUint(BILType *type)
{
	BILModule *module = type->module;
	if (type->kind == BILKindBoolType)
	{
		return module->GetIntType(32, 0);
	}
	if (!IsComposite(type))
	{
		return type;
	}
	bool changed = false;
	std::vector<BILType *> elements;
	for (uint32_t i = 0; i < type->SubTypeCount(); i++)
	{
		elements.push_back(WithBoolsAsUint(type->SubType(i)));
		changed |= elements.back() != type->SubType(i);
	}
	if (!changed)
	{
		return type;
	}
	switch (type->kind)
	{
	case BILKindVectorType:
		return module->GetVectorType(type->ElementCount(), elements[0]);
	case BILKindMatrixType:
		return module->GetMatrixType(type->ElementCount(), elements[0], type->decorations);
	case BILKindArrayType:
		return module->CreateArrayType(static_cast<BILArrayType *>(type)->length, elements[0], type->decorations);
	default:
	{
		BILStructType *structure = static_cast<BILStructType *>(type);
		return module->CreateStructType(elements, structure->memberNames, structure->memberDecorations,
		                                structure->decorations);
	}
	}
}

bool IsBoolOrBoolVector(const BILType *type)
{
	return type->kind == BILKindBoolType ||
	       (type->kind == BILKindVectorType && type->SubType(0)->kind == BILKindBoolType);
}

/* The value in the other form, computed by instructions placed after
 * `after`, each after the previous; *last is the last one placed. Each
 * element taken out of a composite takes one of *budget. */
BILNode *Convert(BILType *target, BILNode *value, BILInstruction **last, uint32_t *budget)
{
	BILType *source = value->GetType();
	if (source == target)
	{
		return value;
	}
	BILModule *module = target->module;
	if (IsBoolOrBoolVector(target))
	{
		*last = (*last)->CreateINotEqualAfter(target, BILOperand::Node(value), source->GetNullValue());
		return *last;
	}
	if (IsBoolOrBoolVector(source))
	{
		*last =
			(*last)->CreateSelectAfter(target, BILOperand::Node(value), target->GetConstant(1), target->GetNullValue());
		return *last;
	}
	if (target->kind == BILKindArrayType && !target->HasElements())
	{
		module->ReportError(std::string(s_pass) + ": a bool array without a constant length is loaded or stored whole");
		return nullptr;
	}
	BILOperandList parts;
	for (uint32_t i = 0; i < target->ElementCount(); i++)
	{
		if (*budget == 0)
		{
			module->ReportError(std::string(s_pass) + ": the loads and stores convert more than " +
			                    std::to_string(s_maxConvertedParts) + " elements holding bools");
			return nullptr;
		}
		--*budget;
		BILOperandList extractOperands{BILOperand::Node(value), BILOperand::Literal(i)};
		*last = (*last)->InsertAfter(
			module->CreateInstruction(BILOpCompositeExtract, ElementOf(source, i), extractOperands));
		BILNode *converted = Convert(ElementOf(target, i), *last, last, budget);
		if (converted == nullptr)
		{
			return nullptr;
		}
		parts.push_back(BILOperand::Node(converted));
	}
	*last = (*last)->InsertAfter(module->CreateInstruction(BILOpCompositeConstruct, target, parts));
	return *last;
}

bool RewriteBoolPointerUses(BILModule *module, BILNode *pointer, uint32_t *budget)
{
	BILType *pointee = pointer->GetType()->SubType(0);
	for (BILUse *use : pointer->OperandUses())
	{
		BILInstruction *user =
			use->owner->kind == BILKindInstruction ? static_cast<BILInstruction *>(use->owner) : nullptr;
		uint32_t opcode = user != nullptr ? user->opcode : 0;
		if (opcode == BILOpLoad)
		{
			BILType *boolForm = user->resultType;
			if (boolForm == pointee)
			{
				continue;
			}
			user->SetResultType(pointee);
			BILInstruction *copy = user->CreateAfter(BILOpCopyObject, pointee, BILOperand::Node(user));
			BILInstruction *last = copy;
			BILNode *value = Convert(boolForm, copy, &last, budget);
			if (value == nullptr)
			{
				return false;
			}
			user->ReplaceOperandUsesWith(value);
			copy->SetOperandValue(0, user);
		}
		else if (opcode == BILOpStore && use->index == 0)
		{
			BILNode *object = user->operandCount > 1 ? user->OperandNode(1) : nullptr;
			if (object == nullptr || object->GetType() == nullptr)
			{
				module->ReportError(std::string(s_pass) + ": a store without a value");
				return false;
			}
			if (object->GetType() == pointee)
			{
				continue;
			}
			BILInstruction *copy = user->CreateBefore(BILOpCopyObject, object->GetType(), BILOperand::Node(object));
			BILInstruction *last = copy;
			BILNode *value = Convert(pointee, copy, &last, budget);
			if (value == nullptr)
			{
				return false;
			}
			user->SetOperandValue(1, value);
		}
		else if ((opcode == BILOpAccessChain || opcode == BILOpInBoundsAccessChain) && use->index == 0)
		{
			BILType *reached = BILType::GetIndexedType(user->operands.get(), user->operandCount);
			uint32_t storageClass = static_cast<BILPointerType *>(user->resultType)->storageClass;
			if (reached != nullptr && reached != user->resultType->SubType(0))
			{
				user->SetResultType(reached->GetPointerType(storageClass));
				if (!RewriteBoolPointerUses(module, user, budget))
				{
					return false;
				}
			}
		}
		else if (opcode != BILOpArrayLength)
		{
			module->ReportError(std::string(s_pass) + ": a pointer to memory holding bools is used by opcode " +
			                    std::to_string(opcode) + ", which cannot take their integer form");
			return false;
		}
	}
	return true;
}

} // namespace

bool rewriteUniformAndWorkgroupBools(BILModule *module)
{
	bool changed = false;
	uint32_t budget = s_maxConvertedParts;
	for (BILVariable *variable : module->globalVariables)
	{
		uint32_t storageClass = variable->storageClass;
		if (storageClass != BILStorageUniformConstant && storageClass != BILStorageUniform &&
		    storageClass != BILStorageWorkgroup && storageClass != BILStorageStorageBuffer)
		{
			continue;
		}
		BILType *pointee = variable->PointeeType();
		BILType *integerForm = WithBoolsAsUint(pointee);
		if (integerForm == pointee)
		{
			continue;
		}
		variable->SetType(integerForm->GetPointerType(storageClass));
		if (variable->initializer != nullptr && variable->initializer->kind == BILKindNullConstant)
		{
			variable->SetInitializer(integerForm->GetNullConstant());
		}
		changed = true;
		if (!RewriteBoolPointerUses(module, variable, &budget))
		{
			return true;
		}
	}
	return changed;
}
