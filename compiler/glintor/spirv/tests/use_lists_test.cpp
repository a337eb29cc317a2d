/*
 * Checks that the list of uses each IR node keeps stays right while operands, result types and
 * decorations are edited. The first test replaces one constant and one type and looks at the lists
 * directly. The second applies the same random edits to the IR and to a plain model made of maps,
 * then walks the lists after each step and compares the records it finds with those the model
 * predicts. An edit has to reach both sides before the check runs, and the fixed seed makes a
 * failing step repeatable.
 */
#include <random>
#include <set>

#include "spirv_fixture.h"

TEST_F(SpirvModuleTest, ReplaceAllUsesMovesEveryKindInListOrder)
{
	BILConstant *oldValue = Int()->GetIntConstant(1);
	BILConstant *newValue = Int()->GetIntConstant(2);
	BILInstruction *add = m.CreateInstruction(BILOpIAdd, Int(), {N(oldValue), N(oldValue)});
	BILVariable *v = Variable(Int(), BILStoragePrivate);
	v->SetDecoration(BILDecorationAlignmentId, {N(oldValue)});
	auto before = UsesOf(oldValue);
	oldValue->ReplaceAllUsesWith(newValue);
	EXPECT_EQ(oldValue->firstUse, nullptr);
	// The sequence has to match, not just the set: two operand records of add and one decoration
	// record of v move over without being reordered.
	EXPECT_EQ(UsesOf(newValue), before);
	EXPECT_EQ(add->OperandNode(1), newValue);

	/* Only operand uses (result types included) follow ReplaceOperandUsesWith. */
	BILType *other = Uint();
	Int()->ReplaceOperandUsesWith(other);
	EXPECT_EQ(add->resultType, other);
	// A constant's own type is not an operand use, so it stays Int() while the result type of add
	// moves to the other type.
	EXPECT_EQ(newValue->type, Int());
	EXPECT_FALSE(Int()->HasOperandUse());
	EXPECT_TRUE(other->HasOperandUse());
}

namespace
{

using UseKey = std::tuple<const BILNode *, const BILNode *, uint32_t, int32_t, uint32_t>;

/* The plain model: what each instruction refers to, kept beside the IR. */
struct PlainModel
{
	std::map<BILInstruction *, std::vector<BILNode *>> operands;
	std::map<BILInstruction *, BILType *> resultTypes;
	std::map<BILVariable *, BILNode *> decorationNode;

	void Replace(BILNode *from, BILNode *to, bool operandsOnly)
	{
		for (auto &entry : operands)
		{
			std::replace(entry.second.begin(), entry.second.end(), from, to);
		}
		for (auto &entry : resultTypes)
		{
			// Only a type can match here, and the step that replaces a type also passes a type as
			// the replacement, so the cast holds.
			if (entry.second == from)
			{
				entry.second = static_cast<BILType *>(to);
			}
		}
		if (!operandsOnly)
		{
			for (auto &entry : decorationNode)
			{
				if (entry.second == from)
				{
					entry.second = to;
				}
			}
		}
	}

	// Gives one key per reference, so an instruction with the same value in slots 0 and 2 yields
	// two keys that differ only in the index. Null entries stand for literals or absent
	// decorations and yield none.
	std::multiset<UseKey> Expected() const
	{
		std::multiset<UseKey> uses;
		for (const auto &entry : operands)
		{
			for (size_t i = 0; i < entry.second.size(); i++)
			{
				if (entry.second[i] != nullptr)
				{
					uses.emplace(entry.second[i], entry.first, BILUseOperand, static_cast<int32_t>(i), 0);
				}
			}
		}
		for (const auto &entry : resultTypes)
		{
			if (entry.second != nullptr)
			{
				// The result type counts as an operand use with index -1, which keeps it apart
				// from operand 0.
				uses.emplace(entry.second, entry.first, BILUseOperand, -1, 0);
			}
		}
		for (const auto &entry : decorationNode)
		{
			if (entry.second != nullptr)
			{
				uses.emplace(entry.second, entry.first, BILUseDecorationOperand,
				             static_cast<int32_t>(BILDecorationAlignmentId), 0);
			}
		}
		return uses;
	}
};

/* Every list is well linked and each record names the node it sits on; the
 * records owned by the tracked owners equal the model's. */
void CheckUseLists(const std::vector<BILNode *> &nodes, const PlainModel &model)
{
	std::multiset<UseKey> actual;
	std::set<const BILNode *> owners;
	for (const auto &entry : model.operands)
	{
		owners.insert(entry.first);
	}
	for (const auto &entry : model.decorationNode)
	{
		owners.insert(entry.first);
	}
	for (const BILNode *node : nodes)
	{
		const BILUse *previous = nullptr;
		for (const BILUse *use = node->firstUse; use != nullptr; use = use->next)
		{
			ASSERT_EQ(use->prev, previous);
			ASSERT_EQ(use->usee, node);
			previous = use;
			// A node may have users that the model does not follow. Their links are still checked,
			// but their records stay out of the comparison.
			if (owners.count(use->owner) != 0)
			{
				actual.emplace(node, use->owner, use->kind, use->index, use->index2);
			}
		}
		// For an empty list this demands a null lastUse as well.
		ASSERT_EQ(node->lastUse, previous);
	}
	EXPECT_EQ(actual, model.Expected());
}

} // namespace

TEST_F(SpirvModuleTest, UseListsFollowRandomEdits)
{
	std::mt19937 random(1234);
	std::vector<BILNode *> values;
	std::vector<BILType *> types = {Int(), Uint(), Float()};
	for (int i = 0; i < 6; i++)
	{
		values.push_back(Int()->GetIntConstant(i));
	}
	PlainModel model;
	std::vector<BILInstruction *> instructions;
	for (int i = 0; i < 12; i++)
	{
		// Literals refer to no node, so all four slots start as null in the model.
		BILInstruction *instruction = m.CreateInstruction(BILOpIAdd, Int(), {L(0), L(0), L(0), L(0)});
		instructions.push_back(instruction);
		values.push_back(instruction);
		model.operands[instruction] = std::vector<BILNode *>(4, nullptr);
		model.resultTypes[instruction] = Int();
	}
	std::vector<BILVariable *> variables;
	for (int i = 0; i < 3; i++)
	{
		variables.push_back(Variable(Int(), BILStoragePrivate));
		model.decorationNode[variables.back()] = nullptr;
	}
	std::vector<BILNode *> all(values);
	all.insert(all.end(), types.begin(), types.end());

	auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
	for (int step = 0; step < 3000; step++)
	{
		switch (pick(6))
		{
		case 0:
		case 1:
		{
			BILInstruction *instruction = instructions[pick(instructions.size())];
			uint32_t n = static_cast<uint32_t>(pick(4));
			if (pick(4) == 0)
			{
				instruction->SetOperand(n, L(7));
				model.operands[instruction][n] = nullptr;
			}
			else
			{
				BILNode *value = values[pick(values.size())];
				instruction->SetOperandValue(n, value);
				model.operands[instruction][n] = value;
			}
			break;
		}
		case 2:
		{
			BILInstruction *instruction = instructions[pick(instructions.size())];
			BILType *type = types[pick(types.size())];
			instruction->SetResultType(type);
			model.resultTypes[instruction] = type;
			break;
		}
		case 3:
		{
			// Both picks may be the same node, and an instruction can become its own operand; the
			// lists have to stay right in these cases too.
			BILNode *from = values[pick(values.size())];
			BILNode *to = values[pick(values.size())];
			bool operandsOnly = pick(2) == 0;
			if (operandsOnly)
			{
				from->ReplaceOperandUsesWith(to);
			}
			else
			{
				from->ReplaceAllUsesWith(to);
			}
			model.Replace(from, to, operandsOnly);
			break;
		}
		case 4:
		{
			BILVariable *variable = variables[pick(variables.size())];
			if (pick(3) == 0)
			{
				variable->RemoveDecoration(BILDecorationAlignmentId);
				model.decorationNode[variable] = nullptr;
			}
			else
			{
				BILNode *value = values[pick(values.size())];
				variable->SetDecoration(BILDecorationAlignmentId, {N(value)});
				model.decorationNode[variable] = value;
			}
			break;
		}
		case 5:
		{
			BILType *from = types[pick(types.size())];
			BILType *to = types[pick(types.size())];
			from->ReplaceOperandUsesWith(to);
			model.Replace(from, to, true);
			break;
		}
		}
		CheckUseLists(all, model);
		if (HasFatalFailure() || HasFailure())
		{
			FAIL() << "after step " << step;
		}
	}

	/* Removing instructions takes their records with them. */
	for (BILInstruction *instruction : instructions)
	{
		// Instructions may be operands of one another, so all references to them are cleared in a
		// pass of their own before the first one is deleted.
		instruction->ReplaceAllUsesWith(nullptr);
		model.Replace(instruction, nullptr, false);
	}
	for (BILInstruction *instruction : instructions)
	{
		model.operands.erase(instruction);
		model.resultTypes.erase(instruction);
		values.erase(std::find(values.begin(), values.end(), instruction));
		// Leaves the walked nodes before the delete, or the last check would read freed memory.
		all.erase(std::find(all.begin(), all.end(), instruction));
		delete instruction;
	}
	CheckUseLists(all, model);
}
