/*
 * Struct members in offset order. SPIR-V lets a block's Offsets come in
 * any order; the stages after this pass take member order as memory order.
 * Every place that names a member by number is renumbered before the
 * struct itself changes: constant indexes of all four access-chain forms
 * (past the element index of the pointer forms), the literals of composite
 * extraction and insertion and of OpArrayLength, and the constituents of
 * OpCompositeConstruct and of composite constants. A struct whose members
 * overlap loses its Offsets instead and keeps its order.
 */
#include "spirv/passes/bil_struct_reorder.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "spirv/bil_constants.h"
#include "spirv/bil_function.h"
#include "spirv/bil_module.h"
#include "spirv/bil_types.h"

namespace
{

// The largest word sorts behind the real offsets and also passes the overlap test in Examine: no
// 32-bit end is greater than it, and the end of a member without Offset wraps, as 0xFFFFFFFF + 4
// gives 3.
const uint32_t s_noOffset = 0xFFFFFFFF;

using Permutations = std::map<BILType *, std::vector<uint32_t>>;

/* (member, offset) in offset order; members without Offset last. */
std::vector<std::pair<uint32_t, uint32_t>> SortedOffsets(const BILStructType *structure)
{
	std::vector<std::pair<uint32_t, uint32_t>> pairs;
	for (uint32_t k = 0; k < structure->SubTypeCount(); k++)
	{
		uint32_t offset = s_noOffset;
		if (k < structure->memberDecorations.size())
		{
			structure->memberDecorations[k].FindLiteral(BILDecorationOffset, &offset);
		}
		pairs.emplace_back(k, offset);
	}
	// The stable sort keeps members of equal offset, and those without one, in their declared
	// order.
	std::stable_sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
	return pairs;
}

/* Records the struct when its members are out of offset order; drops its
 * Offsets when two members overlap. */
void Examine(BILStructType *structure, Permutations &permutations)
{
	// The first member stands for the whole struct: without an Offset there, the struct is taken
	// as having no explicit layout and is left alone.
	if (structure->SubTypeCount() == 0 || structure->memberDecorations.empty() ||
	    !structure->memberDecorations[0].Find(BILDecorationOffset))
	{
		return;
	}
	std::vector<std::pair<uint32_t, uint32_t>> sorted = SortedOffsets(structure);
	for (size_t l = 0; l + 1 < sorted.size(); l++)
	{
		uint32_t end = sorted[l].second + structure->SubType(sorted[l].first)->UsedSize();
		// Comparing neighbours is enough once the list is sorted. Members may touch: a member at 0
		// of size 4 allows the next at 4, while one of size 16 overlaps a member at 8.
		if (end > sorted[l + 1].second)
		{
			for (BILDecorationMap &member : structure->memberDecorations)
			{
				member.entries.erase(BILDecorationOffset);
			}
			return;
		}
	}
	std::vector<uint32_t> offsets(structure->SubTypeCount(), s_noOffset);
	for (const auto &pair : sorted)
	{
		offsets[pair.first] = pair.second;
	}
	// A single step down in declared order is enough to record the struct; equal offsets are no
	// reason to move anything.
	for (uint32_t k = 1; k < offsets.size(); k++)
	{
		if (offsets[k] < offsets[k - 1])
		{
			std::vector<uint32_t> permutation(offsets.size());
			for (uint32_t position = 0; position < sorted.size(); position++)
			{
				// Indexed by the old member number and holding the new one: offsets 8, 0, 4 sort
				// as members 1, 2, 0 and give the permutation 2, 0, 1.
				permutation[sorted[position].first] = position;
			}
			permutations[structure] = permutation;
			return;
		}
	}
}

// Null means that the type is null or keeps its order. The result points into the map, which no
// longer changes once the structs have been examined.
const std::vector<uint32_t> *PermutationOf(const Permutations &permutations, BILType *type)
{
	auto found = type != nullptr ? permutations.find(type) : permutations.end();
	return found != permutations.end() ? &found->second : nullptr;
}

/* The type one index selects within the type: a struct's member, the
 * element of anything else. */
BILType *Step(BILType *type, uint32_t member)
{
	if (type->kind == BILKindStructType)
	{
		// A member number past the end gives null, which ends the walk in both callers.
		return member < type->SubTypeCount() ? type->SubType(member) : nullptr;
	}
	return type->SubTypeCount() > 0 ? type->SubType(0) : nullptr;
}

// Follows the indexes from the type the base points to, one level at a time, and replaces those
// that select a member of a reordered struct. A chain built on another chain starts from its own
// base type, so the order in which chains are handled does not matter.
void RenumberChain(BILModule *module, BILInstruction *chain, const Permutations &permutations)
{
	if (chain->operandCount == 0 || chain->OperandNode(0) == nullptr)
	{
		return;
	}
	BILType *pointer = chain->OperandNode(0)->GetType();
	BILType *type = pointer != nullptr && pointer->kind == BILKindPointerType ? pointer->SubType(0) : nullptr;
	bool pointerForm = chain->opcode == BILOpPtrAccessChain || chain->opcode == BILOpInBoundsPtrAccessChain;
	// In the pointer forms operand 1 steps over whole pointees and leaves the type as it is, so
	// the member indexes start at operand 2.
	for (uint32_t i = pointerForm ? 2 : 1; i < chain->operandCount && type != nullptr; i++)
	{
		BILNode *index = chain->OperandNode(i);
		bool constant = index != nullptr && index->kind == BILKindIntConstant;
		// A dynamic index counts as 0, which does no harm in arrays, vectors and matrices: Step
		// ignores the number there.
		uint32_t member = constant ? static_cast<uint32_t>(static_cast<BILIntConstant *>(index)->bits) : 0;
		if (type->kind == BILKindStructType && !constant)
		{
			return;
		}
		// The step is taken with the old number, because the struct still has its members in the
		// old order.
		BILType *next = Step(type, member);
		const std::vector<uint32_t> *permutation = PermutationOf(permutations, type);
		if (permutation != nullptr && member < permutation->size())
		{
			// The operand gets another constant; the old one is not altered, since other
			// instructions may use it.
			chain->SetOperandValue(i, module->GetUint32Constant((*permutation)[member]));
		}
		type = next;
	}
}

// The literal counterpart of RenumberChain, where first is the operand at which the member numbers
// begin. With the permutation 2, 0, 1 on the outer struct and an inner type that did not move, the
// literals 0, 3 become 2, 3.
void RenumberLiterals(BILInstruction *instruction, BILType *type, uint32_t first, const Permutations &permutations)
{
	for (uint32_t i = first; i < instruction->operandCount && type != nullptr; i++)
	{
		uint32_t member = instruction->Operand(i).Word();
		BILType *next = Step(type, member);
		const std::vector<uint32_t> *permutation = PermutationOf(permutations, type);
		if (permutation != nullptr && member < permutation->size())
		{
			instruction->SetOperand(i, BILOperand::Literal((*permutation)[member]));
		}
		type = next;
	}
}

// Entry i moves to position permutation[i]: a, b, c with 2, 0, 1 becomes b, c, a. The list must
// have an entry for each member, or a target position could lie outside the result.
std::vector<BILNode *> Permuted(const std::vector<BILNode *> &list, const std::vector<uint32_t> &permutation)
{
	std::vector<BILNode *> moved(list.size());
	for (size_t i = 0; i < list.size() && i < permutation.size(); i++)
	{
		moved[permutation[i]] = list[i];
	}
	return moved;
}

} // namespace

// Gathers the permutations, renumbers the references and changes the structs last, since the walks
// find nested types through the old member order. Each reference must be renumbered exactly once:
// under 2, 0, 1 a second round would turn member 0 from 2 into 1.
bool reorderBlocksByOffset(BILModule *module)
{
	Permutations permutations;
	for (BILType *type : module->types)
	{
		if (type->kind == BILKindStructType)
		{
			Examine(static_cast<BILStructType *>(type), permutations);
		}
	}
	if (permutations.empty())
	{
		return false;
	}
	for (BILInstruction *chain : module->InstructionsWithOpcodes(
			 {BILOpAccessChain, BILOpInBoundsAccessChain, BILOpPtrAccessChain, BILOpInBoundsPtrAccessChain}))
	{
		RenumberChain(module, chain, permutations);
	}
	for (BILInstruction *insert : module->InstructionsWithOpcode(BILOpCompositeInsert))
	{
		BILNode *composite = insert->operandCount > 1 ? insert->OperandNode(1) : nullptr;
		// Operand 0 is the inserted object and operand 1 the composite, so the literals start at
		// 2; in an extraction they start at 1.
		RenumberLiterals(insert, composite != nullptr ? composite->GetType() : nullptr, 2, permutations);
	}
	for (BILInstruction *extract : module->InstructionsWithOpcode(BILOpCompositeExtract))
	{
		BILNode *composite = extract->operandCount > 0 ? extract->OperandNode(0) : nullptr;
		RenumberLiterals(extract, composite != nullptr ? composite->GetType() : nullptr, 1, permutations);
	}
	for (BILInstruction *length : module->InstructionsWithOpcode(BILOpArrayLength))
	{
		BILNode *pointer = length->operandCount > 1 ? length->OperandNode(0) : nullptr;
		BILType *type = pointer != nullptr ? pointer->GetType() : nullptr;
		if (type != nullptr && type->kind == BILKindPointerType)
		{
			// The operand is a pointer to the struct, so the walk starts from the type it points
			// to.
			RenumberLiterals(length, type->SubType(0), 1, permutations);
		}
	}
	for (BILInstruction *construct : module->InstructionsWithOpcode(BILOpCompositeConstruct))
	{
		const std::vector<uint32_t> *permutation = PermutationOf(permutations, construct->resultType);
		if (permutation == nullptr)
		{
			continue;
		}
		BILOperandList operands;
		std::vector<BILNode *> constituents;
		for (uint32_t i = 0; i < construct->operandCount; i++)
		{
			constituents.push_back(construct->OperandNode(i));
		}
		for (BILNode *node : Permuted(constituents, *permutation))
		{
			operands.push_back(BILOperand::Node(node));
		}
		construct->SetOperands(operands);
	}
	for (BILConstant *constant : module->constants)
	{
		const std::vector<uint32_t> *permutation = PermutationOf(permutations, constant->type);
		if (permutation != nullptr && constant->kind == BILKindCompositeConstant)
		{
			BILCompositeConstant *composite = static_cast<BILCompositeConstant *>(constant);
			composite->SetConstituents(Permuted(composite->constituents, *permutation));
			// Follows the change of the constituents, so that the module indexes the constant by
			// its new contents.
			module->Reindex(composite);
		}
	}
	for (auto &entry : permutations)
	{
		BILStructType *structure = static_cast<BILStructType *>(entry.first);
		const std::vector<uint32_t> &permutation = entry.second;
		uint32_t count = structure->SubTypeCount();
		// The new order is built in separate lists, because writing in place would overwrite
		// members not yet moved. Each member takes its name and decorations along, so its Offset
		// and place in memory stay the same: offsets 8, 0, 4 now read 0, 4, 8.
		std::vector<BILType *> members(count);
		std::vector<std::string> names(count);
		std::vector<BILDecorationMap> decorations(count);
		for (uint32_t k = 0; k < count; k++)
		{
			members[permutation[k]] = structure->SubType(k);
			if (k < structure->memberNames.size())
			{
				names[permutation[k]] = structure->memberNames[k];
			}
			if (k < structure->memberDecorations.size())
			{
				decorations[permutation[k]] = structure->memberDecorations[k];
			}
		}
		structure->memberNames = names;
		structure->memberDecorations = decorations;
		for (uint32_t k = 0; k < count; k++)
		{
			structure->SetSubType(k, members[k]);
		}
		module->Reindex(structure);
	}
	return true;
}
