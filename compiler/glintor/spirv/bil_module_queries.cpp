/*
 * Questions about a whole module that the compile driver, the translation
 * and several passes ask, and the call builder they share.
 */
#include "bil_client.h"
#include "bil_constants.h"
#include "bil_function.h"
#include "bil_module.h"
#include "bil_types.h"
#include "bil_variable.h"

namespace
{

// Looked up one by one in UsesSubgroupOperations, since a shader can read these built-ins without
// containing a single subgroup instruction.
const int32_t s_subgroupBuiltIns[] = {
	BILBuiltInSubgroupSize,   BILBuiltInNumSubgroups,   BILBuiltInSubgroupId,     BILBuiltInSubgroupLocalInvocationId,
	BILBuiltInSubgroupEqMask, BILBuiltInSubgroupGeMask, BILBuiltInSubgroupGtMask, BILBuiltInSubgroupLeMask,
	BILBuiltInSubgroupLtMask,
};

std::vector<uint32_t> SubgroupOpcodes()
{
	std::vector<uint32_t> opcodes;
	// The loop takes in both ends and relies on the non-uniform group opcodes having consecutive
	// values. The three KHR vote opcodes lie outside that range, so they are appended by hand.
	for (uint32_t opcode = BILOpGroupNonUniformElect; opcode <= BILOpGroupNonUniformQuadSwap; opcode++)
	{
		opcodes.push_back(opcode);
	}
	opcodes.push_back(BILOpSubgroupAllKHR);
	opcodes.push_back(BILOpSubgroupAnyKHR);
	opcodes.push_back(BILOpSubgroupAllEqualKHR);
	return opcodes;
}

/* Storage classes whose stores no other invocation sees. */
bool IsPrivateStorage(uint32_t storageClass)
{
	return storageClass == BILStorageInput || storageClass == BILStorageOutput || storageClass == BILStoragePrivate ||
	       storageClass == BILStorageFunction;
}

// Only the low four bits count, one for each component of a location: 0x1B is cut to 0xB and gives
// 3.
uint32_t CountBits(uint32_t mask)
{
	return static_cast<uint32_t>(__builtin_popcount(mask & 0xf));
}

} // namespace

bool BILModule::HasInstructionWithOpcodes(const std::vector<uint32_t> &opcodes) const
{
	// The empty list is ruled out first because InstructionsWithOpcodes must not be given one.
	return !opcodes.empty() && !InstructionsWithOpcodes(opcodes).empty();
}

bool BILModule::UsesSubgroupOperations() const
{
	// Built on the first call and then shared by all modules, as the list depends on none of them.
	static const std::vector<uint32_t> opcodes = SubgroupOpcodes();
	if (HasInstructionWithOpcodes(opcodes))
	{
		return true;
	}
	for (int32_t builtIn : s_subgroupBuiltIns)
	{
		if (FindBuiltInVariable(builtIn) != nullptr)
		{
			return true;
		}
	}
	return false;
}

bool BILModule::StoresToNonPrivateMemory() const
{
	// The iterators hold their own copy of the opcode list, so the temporary list may die before
	// the loop body runs. Operand 0 is the pointer written through for both opcodes.
	for (BILInstruction *instruction : InstructionsWithOpcodes({BILOpCopyMemory, BILOpStore}))
	{
		const BILNode *target = instruction->operandCount > 0 ? instruction->OperandNode(0) : nullptr;
		const BILType *type = target != nullptr && BILNodeHasType(target) ? target->GetType() : nullptr;
		if (type != nullptr && type->kind == BILKindPointerType &&
		    !IsPrivateStorage(static_cast<const BILPointerType *>(type)->storageClass))
		{
			return true;
		}
	}
	return false;
}

std::array<uint32_t, 3> BILModule::WorkgroupSize() const
{
	// Asks for a node and not a variable because WorkgroupSize decorates a constant.
	const BILNode *node = FindBuiltInNode(BILBuiltInWorkgroupSize);
	if (node != nullptr && node->kind == BILKindCompositeConstant)
	{
		const BILCompositeConstant *constant = static_cast<const BILCompositeConstant *>(node);
		const BILType *type = constant->type;
		if (type != nullptr && type->kind == BILKindVectorType && constant->constituents.size() == 3 &&
		    static_cast<const BILVectorType *>(type)->ComponentType()->kind == BILKindIntType)
		{
			std::array<uint32_t, 3> size;
			for (size_t i = 0; i < 3; i++)
			{
				size[i] = BILOperand::Node(constant->constituents[i]).IntegerValue();
			}
			// All ones in x marks a size that is not usable here, and the search goes on to the
			// execution modes.
			if (size[0] != 0xFFFFFFFFu)
			{
				return size;
			}
		}
	}
	const BILOperandList *mode = EntryPointExecutionMode(BILModeLocalSize);
	// LocalSizeId is consulted only when LocalSize is absent; a LocalSize that is rejected below
	// leads straight to (1, 1, 1).
	if (mode == nullptr)
	{
		mode = EntryPointExecutionMode(BILModeLocalSizeId);
	}
	if (mode != nullptr && mode->size() >= 3)
	{
		std::array<uint32_t, 3> size = {(*mode)[0].IntegerValue(), (*mode)[1].IntegerValue(),
		                                (*mode)[2].IntegerValue()};
		if (size[0] != 0xFFFFFFFFu)
		{
			return size;
		}
	}
	return {1, 1, 1};
}

// A literal operand gives its word, a constant the low 32 bits of what it stores; float bits are
// not converted to a number. A null node or another kind gives 0, which callers cannot tell from a
// real zero.
uint32_t BILOperand::IntegerValue() const
{
	if (kind != BILOperandNode)
	{
		return Word();
	}
	const BILNode *node = GetNode();
	if (node == nullptr)
	{
		return 0;
	}
	switch (node->kind)
	{
	case BILKindIntConstant:
		return static_cast<uint32_t>(static_cast<const BILIntConstant *>(node)->bits);
	case BILKindFloatConstant:
		return static_cast<uint32_t>(static_cast<const BILFloatConstant *>(node)->bits);
	case BILKindBoolConstant:
		return static_cast<const BILBoolConstant *>(node)->value;
	default:
		return 0;
	}
}

uint32_t BILModule::PackedComponentIndex(uint32_t stage, int32_t location, uint32_t component) const
{
	/* A location no slot has (an output without Location is -1) would count
	 * over every slot there is: no index answers it. */
	if (client == nullptr || location < 0 || static_cast<uint32_t>(location) >= client->InterfaceSlotCount())
	{
		return BILNoComponentIndex;
	}
	// Example: with masks 0xF, 0x3 and 0xE at locations 0 to 2, component 2 of location 2 gets 4 +
	// 2 + 1 = 7, the 1 being component 1. Whether the component asked for is itself read is not
	// checked.
	uint32_t count = 0;
	for (uint32_t k = 0; k < static_cast<uint32_t>(location); k++)
	{
		count += CountBits(client->InputComponentMask(stage, k, 0));
	}
	// A component of 4 or more counts the whole location, which also keeps the shift within the
	// width of the word.
	uint32_t below = component >= 4 ? 0xfu : (1u << component) - 1;
	return count + CountBits(client->InputComponentMask(stage, static_cast<uint32_t>(location), 0) & below);
}

// Sums the same masks as PackedComponentIndex, so the index of a component that is read stays
// below this count. Without a client it is 0.
uint32_t BILModule::PackedComponentCount(uint32_t stage) const
{
	uint32_t count = 0;
	uint32_t locations = client != nullptr ? client->InterfaceSlotCount() : 0;
	for (uint32_t k = 0; k < locations; k++)
	{
		count += CountBits(client->InputComponentMask(stage, k, 0));
	}
	return count;
}

BILInstruction *BILInstruction::InsertFunctionCallBefore(const std::string &functionName, BILType *returnType,
                                                         const std::vector<BILNode *> &arguments, uint32_t control)
{
	// The module is needed to build the call, which belongs to no block until InsertBefore places
	// it.
	if (module == nullptr)
	{
		BILAbort("a call inserted before an instruction in no module");
	}
	return InsertBefore(module->CreateFunctionCall(functionName, returnType, arguments, control));
}
