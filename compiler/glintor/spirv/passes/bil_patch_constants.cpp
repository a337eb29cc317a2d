/*
 * Patch constants. The hardware keeps a patch's data in one record, so
 * when a tessellation stage uses two or more patch variables they become
 * the members of one struct variable "ZUL::TessConstIn", in the order of
 * their interface keys (built-ins first, then locations) at word-aligned
 * offsets, and every use goes through a chain to its member. The record's
 * size is recorded in the module. Ties between equal keys keep the order
 * of declaration, so the packing, and the record the next stage reads, do
 * not depend on the sort.
 */
#include "spirv/passes/bil_patch_constants.h"

#include <algorithm>
#include <string>
#include <vector>

#include "spirv/bil_client.h"
#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"
#include "spirv/passes/bil_interface_utils.h"

static const char *const s_pass = "rewritePatchConstantAccesses()";

/* An evaluation stage tells the client the patch components it reads. A
 * user variable without Location, or one past the client's slots, would
 * name a slot no mask has: refused. Built-ins have no slots to tell. */
static bool MarkPatchInputs(BILModule *module, const std::vector<BILVariable *> &list)
{
	uint32_t limit = module->client != nullptr ? module->client->InterfaceSlotCount() : 0;
	for (BILVariable *variable : list)
	{
		if (variable->decorations.Find(BILDecorationBuiltIn))
		{
			continue;
		}
		uint32_t location;
		if (!variable->decorations.FindLiteral(BILDecorationLocation, &location))
		{
			module->ReportError(std::string(s_pass) + ": patch variable " + variable->name + " has no Location");
			return false;
		}
		for (BILLocationWalker walk(variable); !walk.AtEnd(); walk.Next())
		{
			int32_t slot = walk.Position();
			if (slot < 0 || static_cast<uint32_t>(slot) / 4 >= limit)
			{
				module->ReportError(std::string(s_pass) + ": Location " + std::to_string(location) + " of " +
				                    variable->name + " is past the " + std::to_string(limit) + " interface locations");
				return false;
			}
		}
	}
	for (BILVariable *variable : list)
	{
		for (BILLocationWalker walk(variable); !walk.AtEnd(); walk.Next())
		{
			uint32_t slot = static_cast<uint32_t>(walk.Position());
			module->client->MarkInputComponentUsed(slot / 4, slot % 4, 1);
		}
	}
	return true;
}

bool rewritePatchConstantAccesses(BILModule *module)
{
	uint32_t model = module->ExecutionModel();
	if (model != BILModelTessellationControl && model != BILModelTessellationEvaluation)
	{
		return false;
	}
	bool control = model == BILModelTessellationControl;
	uint32_t storageClass = control ? BILStorageOutput : BILStorageInput;
	std::vector<BILVariable *> list;
	for (BILVariable *variable : module->globalVariables)
	{
		if (variable->excluded || !variable->IsPatch())
		{
			continue;
		}
		if (control ? variable->NeedsOutputAllocation() : variable->IsLive())
		{
			list.push_back(variable);
		}
		else
		{
			variable->MakePrivate();
		}
	}
	if (list.size() < 2)
	{
		return false;
	}
	std::stable_sort(list.begin(), list.end(),
	                 [](const BILVariable *a, const BILVariable *b) { return a->InterfaceKey() < b->InterfaceKey(); });
	if (!control && !MarkPatchInputs(module, list))
	{
		return false;
	}
	std::vector<BILType *> members;
	std::vector<std::string> names;
	std::vector<BILDecorationMap> memberDecorations;
	uint32_t offset = 0;
	for (BILVariable *variable : list)
	{
		BILType *type = variable->PointeeType();
		members.push_back(type);
		names.push_back(variable->name);
		BILDecorationMap decorations;
		decorations.Set(BILDecorationOffset, {BILOperand::Literal(offset)});
		memberDecorations.push_back(decorations);
		offset = (offset + type->ByteSize() + 3) & ~3u;
	}
	module->patchConstantBytes = (offset + 15) & ~15u;
	BILType *record = module->CreateStructType(members, names, memberDecorations, BILDecorationMap());
	BILDecorationMap patch;
	patch.Set(BILDecorationPatch, {});
	BILVariable *constants = module->CreateVariable("ZUL::TessConstIn", storageClass, record, nullptr, nullptr, patch);
	for (uint32_t i = 0; i < list.size(); i++)
	{
		BILVariable *variable = list[i];
		for (BILUse *use : variable->OperandUses())
		{
			BILInstruction *user = static_cast<BILInstruction *>(use->owner);
			BILInstruction *member = user->CreateBefore(BILOpAccessChain, variable->GetType(),
			                                            BILOperand::Node(constants), module->GetUint32Constant(i));
			user->SetOperandValue(static_cast<uint32_t>(use->index), member);
		}
		module->RegisterBuiltInVariable(variable, 0);
		module->keptInterfaceVariables.erase(variable);
		variable->excluded = 1;
	}
	return true;
}

bool initTessLevels(BILModule *module)
{
	if (module->ExecutionModel() != BILModelTessellationControl)
	{
		return false;
	}
	const struct
	{
		int32_t builtIn;
		uint32_t first;
	} levels[] = {{BILBuiltInTessLevelInner, 0}, {BILBuiltInTessLevelOuter, 2}};
	for (BILEntryPoint *entryPoint : module->entryPoints)
	{
		BILInstruction *first = BILFirstInstruction(entryPoint);
		if (first == nullptr)
		{
			continue;
		}
		for (const auto &level : levels)
		{
			BILVariable *variable = module->FindBuiltInVariable(level.builtIn);
			BILType *pointee = variable != nullptr ? variable->PointeeType() : nullptr;
			if (pointee == nullptr || pointee->kind != BILKindArrayType)
			{
				continue;
			}
			BILType *element = pointee->SubType(0);
			BILType *pointer = element->GetPointerType(variable->storageClass);
			for (uint32_t index : {level.first, level.first + 1})
			{
				BILInstruction *chain = first->CreateBefore(
					BILOpInBoundsAccessChain, pointer, BILOperand::Node(variable), module->GetUint32Constant(index));
				first->CreateStoreBefore(BILOperand::Node(chain), element->GetNullValue());
			}
		}
	}
	return false;
}
