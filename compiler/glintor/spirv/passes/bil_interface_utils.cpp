/*
 * Helpers of the interface-variable passes: where a stage's outputs are
 * final, stores at the start of the entry points, checked location slots
 * and the scalar leaves of an interface type.
 */
#include "spirv/passes/bil_interface_utils.h"

#include <string>

#include "spirv/bil_client.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"
#include "spirv/bil_variable.h"

// Turns a module's entry points and interface types into the lists and slot numbers that interface
// passes work from. Exits come back as a separate list, so code can be inserted in front of them
// without disturbing a walk over the blocks. Slots count components, four to a location, both for
// a whole variable and in the leaf walk, which carries a running slot down through nested types.
std::vector<BILInstruction *> BILReturnTerminators(const BILModule *module)
{
	std::vector<BILInstruction *> exits;
	for (auto it = BILReturnBlockIterator::begin(module); it != BILReturnBlockIterator::end(module); ++it)
	{
		exits.push_back((*it)->lastInstruction);
	}
	return exits;
}

std::vector<BILInstruction *> BILStageExits(const BILModule *module)
{
	if (module->ExecutionModel() != BILModelGeometry)
	{
		return BILReturnTerminators(module);
	}
	std::vector<BILInstruction *> exits;
	for (uint32_t opcode : {BILOpEmitVertex, BILOpEmitStreamVertex})
	{
		const std::vector<BILInstruction *> &emits = module->InstructionsWithOpcode(opcode);
		exits.insert(exits.end(), emits.begin(), emits.end());
	}
	return exits;
}

BILInstruction *BILFirstInstruction(const BILFunction *function)
{
	return function->blocks.empty() ? nullptr : function->blocks[0]->firstInstruction;
}

void BILEntryStore(BILModule *module, BILNode *pointer, BILNode *value)
{
	for (BILEntryPoint *entryPoint : module->entryPoints)
	{
		BILInstruction *first = BILFirstInstruction(entryPoint);
		if (first == nullptr)
		{
			module->ReportError("an entry point without a first instruction gets no initial stores");
			return;
		}
		first->CreateStoreBefore(BILOperand::Node(pointer), value);
	}
}

bool BILCheckedLocationSlot(BILModule *module, const BILVariable *variable, const char *pass, uint32_t *slot)
{
	uint32_t location;
	uint32_t component = 0;
	// Without a client the limit is 0, so any Location is refused.
	uint32_t limit = module->client != nullptr ? module->client->InterfaceSlotCount() : 0;
	if (!variable->decorations.FindLiteral(BILDecorationLocation, &location))
	{
		module->ReportError(std::string(pass) + ": interface variable " + variable->name + " has no Location");
		return false;
	}
	variable->decorations.FindLiteral(BILDecorationComponent, &component);
	// Past this check the component is 0 to 3, so slots of different locations cannot overlap:
	// Location 2 with Component 3 gives 2 * 4 + 3 = 11.
	if (location >= limit || component > 3)
	{
		module->ReportError(std::string(pass) + ": Location " + std::to_string(location) + " of " + variable->name +
		                    " is past the " + std::to_string(limit) + " interface locations");
		return false;
	}
	*slot = location * 4 + component;
	return true;
}

void BILCollectLeaves(BILType *type, int64_t slot, std::vector<BILInterfaceLeaf> &leaves)
{
	if (!type->HasElements())
	{
		leaves.push_back(BILInterfaceLeaf{type, slot, {}});
		return;
	}
	const BILStructType *structType =
		type->kind == BILKindStructType ? static_cast<const BILStructType *>(type) : nullptr;
	for (uint32_t i = 0; i < type->ElementCount(); i++)
	{
		BILType *element = type->Element(i);
		if (structType != nullptr && i < structType->memberDecorations.size())
		{
			uint32_t value;
			if (structType->memberDecorations[i].FindLiteral(BILDecorationLocation, &value))
			{
				// An explicit member Location replaces the running slot, and later members without
				// one count on from here.
				slot = static_cast<int64_t>(value) * 4;
			}
			if (structType->memberDecorations[i].FindLiteral(BILDecorationComponent, &value))
			{
				// Component replaces only the position within the location: slot 9 with Component
				// 3 becomes 8 + 3 = 11.
				slot = (slot & ~static_cast<int64_t>(3)) + value;
			}
		}
		size_t first = leaves.size();
		BILCollectLeaves(element, slot, leaves);
		// Only the leaves this element added get its index. Each level prepends its own, so the
		// finished list runs from the outermost index to the innermost.
		for (size_t k = first; k < leaves.size(); k++)
		{
			leaves[k].indices.insert(leaves[k].indices.begin(), i);
		}
		// Vector components advance by 32-bit words, rounded up: a 16-bit component takes one
		// slot, a 64-bit one two. Elements of other types start on whole locations, so one that
		// spans two locations advances by 8.
		slot += type->kind == BILKindVectorType ? (element->ByteSize() + 3) / 4 : 4 * element->LocationCount();
	}
}
