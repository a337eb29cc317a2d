/*
 * Ray queries live in Private module variables: a function-local one is
 * moved out of its function. A called function cannot know which of the
 * caller's ray queries a pointer parameter names, so every ray query that
 * reaches a call becomes an element of one array, "ZUL::AliasedRayQuery",
 * and such parameters become the 32-bit index of the element. Traces,
 * callables and ray queries then get their numbers as Location
 * decorations, which the translator and the payload pass read.
 *
 * Parameters are all given their index type, and their own accesses
 * rewritten, before any call is: a function that passes its ray-query
 * parameter on then passes the index it received, whatever the order of
 * the functions in the module.
 * Every part of an index is made a 32-bit unsigned integer, the type of
 * the parameters it is passed to.
 */
#include "spirv/passes/bil_ray_queries.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"

namespace
{

/* The number of ray queries a pointer type reaches: 0 when its pointee is
 * no ray query or array of them, -1 for a runtime array. */
int64_t RayQueryCount(const BILType *pointer)
{
	if (pointer == nullptr || pointer->kind != BILKindPointerType)
	{
		return 0;
	}
	int32_t length = 0;
	const BILType *innermost = pointer->SubType(0)->TotalArrayLength(&length);
	if (innermost == nullptr || innermost->kind != BILKindRayQueryType)
	{
		return 0;
	}
	return length == 0 ? 1 : length;
}

bool ReachesFunctionCall(const BILNode *node)
{
	for (BILUse *use : node->OperandUses())
	{
		const BILInstruction *user = static_cast<const BILInstruction *>(use->owner);
		/* Only a chain built on the pointer leads on; one among its own
		 * indices would lead back to itself. */
		if (user->opcode == BILOpFunctionCall ||
		    ((user->opcode == BILOpAccessChain || user->opcode == BILOpInBoundsAccessChain) && use->index == 0 &&
		     ReachesFunctionCall(user)))
		{
			return true;
		}
	}
	return false;
}

/* Where a pointer points inside the shared array: a dynamic part (none or
 * a 32-bit unsigned node) and a constant part, in ray queries. */
struct RayQueryIndex
{
	BILNode *dynamic = nullptr;
	uint64_t constant = 0;
};

class RayQueryMerge
{
  public:
	RayQueryMerge(BILModule *module)
		: module(module), rayQuery(module->GetRayQueryType()), uint32Type(module->GetIntType(32, 0))
	{
	}
	bool Run();

  private:
	BILModule *module;
	BILType *rayQuery;
	BILType *uint32Type;
	BILVariable *aliased = nullptr;
	/* Converted parameters and the pointer types they had. */
	std::map<const BILNode *, BILType *> parameterTypes;

	bool RayQueryIndexOf(BILNode *value, RayQueryIndex &index);
	BILNode *AddDynamic(BILInstruction *anchor, BILNode *sum, BILNode *term)
	{
		return sum == nullptr ? term : anchor->CreateBefore(BILOpIAdd, uint32Type, BILOperand::Node(sum), term);
	}
};

bool RayQueryMerge::RayQueryIndexOf(BILNode *value, RayQueryIndex &index)
{
	if (value->kind == BILKindParameter)
	{
		index.dynamic = value;
		index.constant = 0;
		return true;
	}
	if (value->kind != BILKindInstruction)
	{
		index = RayQueryIndex();
		return true;
	}
	BILInstruction *instruction = static_cast<BILInstruction *>(value);
	if (instruction->opcode != BILOpAccessChain && instruction->opcode != BILOpInBoundsAccessChain)
	{
		if (instruction->operandCount == 0 || instruction->OperandNode(0) == nullptr)
		{
			module->ReportError("a ray query reached through an instruction without a pointer operand");
			return false;
		}
		return RayQueryIndexOf(instruction->OperandNode(0), index);
	}
	BILNode *base = instruction->OperandNode(0);
	if (base == nullptr || !RayQueryIndexOf(base, index))
	{
		return false;
	}
	auto known = parameterTypes.find(base);
	const BILType *pointer = known != parameterTypes.end() ? known->second : base->GetType();
	const BILType *type = pointer != nullptr && pointer->kind == BILKindPointerType ? pointer->SubType(0) : nullptr;
	const uint32_t size = rayQuery->ByteSize();
	for (uint32_t i = 1; i < instruction->operandCount; i++)
	{
		BILNode *step = instruction->OperandNode(i);
		if (type == nullptr || step == nullptr)
		{
			module->ReportError("a ray query reached through a type an access chain cannot index");
			return false;
		}
		BILConstant *constant = FindConstantThroughCopies(step);
		uint64_t factor = 0;
		const BILType *next = nullptr;
		switch (type->kind)
		{
		case BILKindArrayType:
		case BILKindMatrixType:
			factor = type->ArrayStride() / size;
			next = type->SubType(0);
			break;
		case BILKindVectorType:
			factor = type->SubType(0)->ByteSize() / size;
			break;
		case BILKindStructType:
			if (constant == nullptr || constant->kind != BILKindIntConstant ||
			    static_cast<BILIntConstant *>(constant)->bits >= type->SubTypeCount())
			{
				module->ReportError("a ray query reached through a struct by an index that is no member");
				return false;
			}
			{
				uint32_t member = static_cast<uint32_t>(static_cast<BILIntConstant *>(constant)->bits);
				index.constant += type->MemberOffset(member) / size;
				type = type->SubType(member);
			}
			continue;
		default:
			module->ReportError("a ray query reached through a type an access chain cannot index");
			return false;
		}
		if (constant != nullptr && constant->kind == BILKindIntConstant)
		{
			index.constant += factor * static_cast<BILIntConstant *>(constant)->bits;
		}
		else
		{
			BILNode *wide = BILNode::InsertConvertToInt(uint32Type, step);
			if (wide->kind == BILKindInstruction && static_cast<BILInstruction *>(wide)->block == nullptr)
			{
				instruction->InsertBefore(static_cast<BILInstruction *>(wide));
			}
			BILNode *term = instruction->CreateBefore(BILOpIMul, uint32Type, BILOperand::Node(wide),
			                                          module->GetUint32Constant(static_cast<uint32_t>(factor)));
			index.dynamic = AddDynamic(instruction, index.dynamic, term);
		}
		type = next;
	}
	return true;
}

bool RayQueryMerge::Run()
{
	std::vector<std::pair<BILVariable *, uint32_t>> merged;
	uint64_t count = 0;
	for (BILVariable *variable : module->globalVariables)
	{
		int64_t queries = variable->excluded == 0 ? RayQueryCount(variable->type) : 0;
		if (queries == 0 || !ReachesFunctionCall(variable))
		{
			continue;
		}
		if (queries < 0 || count + static_cast<uint64_t>(queries) > UINT32_MAX)
		{
			module->ReportError("the ray-query variable " + variable->name + " has no fixed number of ray queries");
			return false;
		}
		merged.emplace_back(variable, static_cast<uint32_t>(count));
		count += static_cast<uint64_t>(queries);
	}
	if (count == 0)
	{
		return false;
	}
	aliased = module->CreateVariable("ZUL::AliasedRayQuery", BILStoragePrivate,
	                                 rayQuery->GetArrayTypeOfLength(static_cast<uint32_t>(count)), nullptr, nullptr,
	                                 BILDecorationMap());
	BILType *element = rayQuery->GetPointerType(BILStoragePrivate);
	for (const auto &entry : merged)
	{
		BILVariable *variable = entry.first;
		for (BILUse *use : variable->OperandUses())
		{
			BILInstruction *user = static_cast<BILInstruction *>(use->owner);
			BILInstruction *last = user->CreateBefore(BILOpInBoundsAccessChain, element, BILOperand::Node(aliased),
			                                          module->GetUint32Constant(entry.second));
			if (variable->type != element)
			{
				last = user->CreateBefore(BILOpBitcast, variable->type, BILOperand::Node(last));
			}
			user->SetOperandValue(static_cast<uint32_t>(use->index), last);
		}
		variable->excluded = 1;
	}

	std::vector<BILParameter *> parameters;
	for (BILFunction *function : module->functions)
	{
		for (BILParameter *parameter : function->parameters)
		{
			if (RayQueryCount(parameter->type) != 0)
			{
				parameters.push_back(parameter);
			}
		}
	}
	for (BILParameter *parameter : parameters)
	{
		parameterTypes[parameter] = parameter->type;
		parameter->function->SetParameterType(parameter->position, uint32Type);
	}
	for (BILParameter *parameter : parameters)
	{
		BILType *remembered = parameterTypes[parameter];
		for (BILUse *use : parameter->OperandUses())
		{
			BILInstruction *user = static_cast<BILInstruction *>(use->owner);
			if (user->opcode == BILOpFunctionCall)
			{
				continue;
			}
			BILInstruction *last = user->CreateBefore(BILOpAccessChain, element, BILOperand::Node(aliased), parameter);
			if (remembered != element)
			{
				last = user->CreateBefore(BILOpBitcast, remembered, BILOperand::Node(last));
			}
			user->SetOperandValue(static_cast<uint32_t>(use->index), last);
		}
	}
	for (BILParameter *parameter : parameters)
	{
		for (BILUse *use : parameter->function->OperandUses())
		{
			BILInstruction *call = static_cast<BILInstruction *>(use->owner);
			uint32_t position = parameter->position + 1;
			if (call->opcode != BILOpFunctionCall || use->index != 0 || position >= call->operandCount)
			{
				continue;
			}
			RayQueryIndex index;
			if (!RayQueryIndexOf(call->OperandNode(position), index))
			{
				return true;
			}
			BILNode *argument = module->GetUint32Constant(static_cast<uint32_t>(index.constant));
			if (index.dynamic != nullptr)
			{
				argument = call->CreateBefore(BILOpShiftRightLogical, uint32Type, BILOperand::Node(index.dynamic),
				                              module->GetUint32Constant(0));
				if (index.constant != 0)
				{
					argument = call->CreateBefore(BILOpIAdd, uint32Type, BILOperand::Node(argument),
					                              module->GetUint32Constant(static_cast<uint32_t>(index.constant)));
				}
			}
			call->SetOperandValue(position, argument);
		}
	}
	return true;
}

} // namespace

bool makeAllRayQueriesPrivate(BILModule *module)
{
	bool moved = false;
	for (BILFunction *function : module->functions)
	{
		for (BILVariable *local : std::vector<BILVariable *>(function->localVariables))
		{
			if (local->excluded != 0 || RayQueryCount(local->type) == 0)
			{
				continue;
			}
			BILVariable *global = module->CreateVariable(local->name, BILStoragePrivate, local->PointeeType(), nullptr,
			                                             local->initializer, local->decorations);
			local->ReplaceOperandUsesWith(global);
			global->PropagatePointerStorageClass();
			local->excluded = 1;
			moved = true;
		}
	}
	if (!moved)
	{
		return false;
	}
	for (BILFunction *function : module->functions)
	{
		for (BILParameter *parameter : function->parameters)
		{
			const BILType *type = parameter->type;
			if (RayQueryCount(type) != 0 &&
			    static_cast<const BILPointerType *>(type)->storageClass == BILStorageFunction)
			{
				function->SetParameterType(parameter->position, type->SubType(0)->GetPointerType(BILStoragePrivate));
				parameter->PropagatePointerStorageClass();
			}
		}
	}
	return true;
}

bool mergeAmbiguousRayQueries(BILModule *module)
{
	RayQueryMerge merge(module);
	return merge.Run();
}

bool numberRays(BILModule *module)
{
	uint32_t model = module->ExecutionModel();
	uint32_t number = model >= BILModelIntersectionKHR && model <= BILModelCallableKHR ? 1 : 0;
	for (uint32_t opcode : {static_cast<uint32_t>(BILOpTraceRayKHR), static_cast<uint32_t>(BILOpExecuteCallableKHR)})
	{
		for (BILInstruction *instruction : module->InstructionsWithOpcode(opcode))
		{
			instruction->SetDecoration(BILDecorationLocation, {BILOperand::Literal(number++)});
		}
	}
	for (BILVariable *variable : module->globalVariables)
	{
		int64_t queries = variable->excluded == 0 ? RayQueryCount(variable->type) : 0;
		if (queries > 0)
		{
			variable->SetDecoration(BILDecorationLocation, {BILOperand::Literal(number)});
			number += static_cast<uint32_t>(queries);
		}
	}
	return false;
}
