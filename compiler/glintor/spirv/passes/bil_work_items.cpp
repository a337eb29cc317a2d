/*
 * Work-item built-ins of kernels. Each use gets its own temporary, filled
 * right before it, so the value read is the one the call gives at that
 * point of the function that uses it; the variable itself stays, out of
 * the built-in map, for the interface lists that still name it.
 */
#include "spirv/passes/bil_work_items.h"

#include <vector>

#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"

namespace
{

// Replaces kernel variables decorated as work-item built-ins with calls to the OpenCL C functions
// that give the same values. For each table row, the pass looks up variables of that built-in
// until none is left, and ReplaceWorkItemBuiltIn rewrites their uses one at a time. A use is
// rewritten by storing the call's result in a function-local temporary and copying the using
// instruction with the temporary as its operand. A successful replacement must take the variable
// out of the built-in map, since that is what ends the lookup loop.
struct WorkItemRow
{
	const char *function;
	int32_t builtIn;
};

// Whether a function takes a dimension argument is not recorded here; it follows from the variable
// being a vector or a scalar.
const WorkItemRow s_workItems[] = {
	{"get_work_dim", BILBuiltInWorkDim},
	{"get_global_size", BILBuiltInGlobalSize},
	{"get_global_id", BILBuiltInGlobalInvocationId},
	{"get_global_offset", BILBuiltInGlobalOffset},
	{"get_local_size", BILBuiltInWorkgroupSize},
	{"get_enqueued_local_size", BILBuiltInEnqueuedWorkgroupSize},
	{"get_local_id", BILBuiltInLocalInvocationId},
	{"get_num_groups", BILBuiltInNumWorkgroups},
	{"get_group_id", BILBuiltInWorkgroupId},
	{"get_global_linear_id", BILBuiltInGlobalLinearId},
	{"get_local_linear_id", BILBuiltInLocalInvocationIndex},
	{"get_sub_group_size", BILBuiltInSubgroupSize},
	{"get_max_sub_group_size", BILBuiltInSubgroupMaxSize},
	{"get_num_sub_groups", BILBuiltInNumSubgroups},
	{"get_enqueued_num_sub_groups", BILBuiltInNumEnqueuedSubgroups},
	{"get_sub_group_id", BILBuiltInSubgroupId},
	{"get_sub_group_local_id", BILBuiltInSubgroupLocalInvocationId},
};

} // namespace

// Returns false once it has reported an error. Copies made for earlier uses then remain beside
// their originals, and the variable is still in the map.
bool ReplaceWorkItemBuiltIn(BILVariable *variable, const std::string &functionName)
{
	BILModule *module = variable->module;
	BILType *type = variable->PointeeType();
	bool vector = type->kind == BILKindVectorType;
	std::vector<BILInstruction *> replaced;
	uint32_t number = 0;
	for (BILUse *use : variable->OperandUses())
	{
		BILInstruction *user = use->owner != nullptr && use->owner->kind == BILKindInstruction
		                           ? static_cast<BILInstruction *>(use->owner)
		                           : nullptr;
		// The temporary and the calls need a function to live in, so a use outside one cannot be
		// rewritten.
		if (user == nullptr || user->block == nullptr || user->block->function == nullptr)
		{
			module->ReportError("rewriteWorkItemBuiltins(): the work-item built-in " + variable->name +
			                    " is used outside a function");
			return false;
		}
		// Each copy swaps a single operand, so an instruction naming the variable twice would be
		// copied twice, with each copy still naming the variable once.
		if (!replaced.empty() && replaced.back() == user)
		{
			module->ReportError("rewriteWorkItemBuiltins(): an instruction (opcode " + std::to_string(user->opcode) +
			                    ") names the work-item built-in " + variable->name + " twice");
			return false;
		}
		BILVariable *temporary = module->CreateVariable(variable->name + ".temp" + std::to_string(number++),
		                                                BILStorageFunction, type, user->block->function, nullptr, {});
		BILNode *value;
		if (vector)
		{
			// A three-component vector becomes three calls, with the arguments 0, 1 and 2, joined
			// into one value.
			BILType *component = type->SubType(0);
			BILOperandList parts;
			for (uint32_t i = 0; i < type->ElementCount(); i++)
			{
				parts.push_back(BILOperand::Node(user->InsertFunctionCallBefore(
					functionName, component, {module->GetUint32Constant(i)}, BILFunctionConst)));
			}
			value = user->InsertBefore(module->CreateInstruction(BILOpCompositeConstruct, type, parts));
		}
		else
		{
			value = user->InsertFunctionCallBefore(functionName, type, {}, BILFunctionConst);
		}
		// The user expects a pointer, not a value. Storing to the temporary first lets a load or
		// an access chain keep its form.
		user->CreateStoreBefore(BILOperand::Node(temporary), value);
		BILOperandList operands;
		for (uint32_t i = 0; i < user->operandCount; i++)
		{
			operands.push_back(user->Operand(i));
		}
		operands[static_cast<size_t>(use->index)] = BILOperand::Node(temporary);
		BILInstruction *copy = user->InsertBefore(module->CreateInstruction(user->opcode, user->resultType, operands));
		// The copy takes over the decorations and the result's uses, so the original can be
		// erased.
		copy->CopyDecorationsFrom(user->decorations);
		user->ReplaceAllUsesWith(copy);
		replaced.push_back(user);
	}
	// Erased after the loop, which is still walking the uses these instructions own.
	BILInstruction::EraseAll(replaced);
	// Registering it as built-in 0 takes it out of the map under its old number, so the next
	// lookup finds another variable or none.
	module->RegisterBuiltInVariable(variable, 0);
	return true;
}

bool rewriteWorkItemBuiltins(BILModule *module)
{
	if (module->ExecutionModel() != BILModelKernel)
	{
		return false;
	}
	bool changed = false;
	for (const WorkItemRow &row : s_workItems)
	{
		/* A second variable of one built-in is found once the first has left
		 * the map. */
		while (BILVariable *variable = module->FindBuiltInVariable(row.builtIn))
		{
			changed = true;
			if (!ReplaceWorkItemBuiltIn(variable, row.function))
			{
				// The failed variable is still in the map, so another lookup would find it again
				// without end. True is returned because the module may already have been changed.
				return true;
			}
		}
	}
	return changed;
}
