/*
 * By-value parameters. A parameter qualifies only when passing a copy
 * cannot be told apart from passing the pointer: the callee never writes
 * through it or lets it escape, and each caller's variable is written once,
 * in the call's block, and read by nothing but the call. Small plain
 * values only: matrices, arrays and handles keep their pointers.
 */
#include "spirv/passes/bil_byval_parameters.h"

#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"

namespace
{

const uint32_t s_byVal = 2;

BILInstruction *InstructionUser(const BILUse *use)
{
	return use->owner != nullptr && use->owner->kind == BILKindInstruction ? static_cast<BILInstruction *>(use->owner)
	                                                                       : nullptr;
}

/* A use that only reads through the pointer: as the address of a load,
 * or the base of a chain whose every use only reads. A pointer in any
 * other place (a malformed chain among its own indices) is not read. */
bool IsReadOnlyPointerUse(const BILUse *pointerUse)
{
	const BILInstruction *instruction = InstructionUser(pointerUse);
	if (instruction == nullptr || pointerUse->index != 0)
	{
		return false;
	}
	if (instruction->opcode == BILOpLoad)
	{
		return true;
	}
	if (instruction->opcode != BILOpAccessChain && instruction->opcode != BILOpInBoundsAccessChain)
	{
		return false;
	}
	for (BILUse *use : instruction->OperandUses())
	{
		if (!IsReadOnlyPointerUse(use))
		{
			return false;
		}
	}
	return true;
}

bool HasByValType(const BILParameter *parameter)
{
	const BILType *pointer = parameter->type;
	if (pointer == nullptr || pointer->kind != BILKindPointerType ||
	    static_cast<const BILPointerType *>(pointer)->storageClass != BILStorageFunction)
	{
		return false;
	}
	const BILType *pointee = pointer->SubType(0);
	return pointee != nullptr && pointee->kind != BILKindMatrixType && pointee->kind != BILKindArrayType &&
	       !pointee->ContainsMatrixOrArray() && BILType::FindImageOrSamplerType(parameter) == nullptr &&
	       pointee->LocationCount() <= 4;
}

/* The caller's argument is a variable stored once in the call's block and
 * used by nothing else. */
bool IsFilledForTheCall(const BILInstruction *call, const BILNode *argument)
{
	if (argument == nullptr || argument->kind != BILKindVariable)
	{
		return false;
	}
	const BILInstruction *store = nullptr;
	for (BILUse *use : argument->OperandUses())
	{
		BILInstruction *user = InstructionUser(use);
		if (user == call)
		{
			continue;
		}
		if (user == nullptr || store != nullptr || user->opcode != BILOpStore || use->index != 0)
		{
			return false;
		}
		store = user;
	}
	return store != nullptr && store->block == call->block;
}

bool EveryCallerFillsItsArgument(const BILFunction *function, uint32_t position)
{
	for (BILUse *use : function->OperandUses())
	{
		BILInstruction *call = InstructionUser(use);
		if (call == nullptr || call->opcode != BILOpFunctionCall || use->index != 0 ||
		    position + 1 >= call->operandCount || !IsFilledForTheCall(call, call->OperandNode(position + 1)))
		{
			return false;
		}
	}
	return true;
}

} // namespace

bool markByValParameters(BILModule *module)
{
	if (module->ExecutionModel() == BILModelKernel)
	{
		return false;
	}
	bool marked = false;
	for (BILFunction *function : module->functions)
	{
		if (function->kind == BILKindEntryPoint)
		{
			continue;
		}
		for (BILParameter *parameter : function->parameters)
		{
			if (!HasByValType(parameter))
			{
				continue;
			}
			bool readOnly = true;
			for (BILUse *use : parameter->OperandUses())
			{
				readOnly = readOnly && IsReadOnlyPointerUse(use);
			}
			if (!readOnly || !EveryCallerFillsItsArgument(function, parameter->position))
			{
				continue;
			}
			parameter->SetDecoration(BILDecorationFuncParamAttr, {BILOperand::Literal(s_byVal)});
			marked = true;
		}
	}
	return marked;
}
