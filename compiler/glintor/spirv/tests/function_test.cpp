/*
 * Checks the editable module graph: nodes record who uses them, blocks keep their instructions in
 * a doubly linked list, and functions and entry points hold nodes of their own. Each test builds a
 * small graph with the fixture's helpers, edits it, then compares both sides of every link it
 * touched. Operand edits are checked through use counts, placement edits by walking the blocks.
 * Types and constants are compared by pointer, so equal requests must give the same node.
 */
#include "spirv_fixture.h"

namespace
{

// Walks forward while checking the back links and owning block, so a half-updated link fails even
// when the forward order is right. An empty block must have a null lastInstruction too.
std::vector<BILInstruction *> InstructionsOf(const BILBlock *block)
{
	std::vector<BILInstruction *> list;
	const BILInstruction *previous = nullptr;
	for (BILInstruction *i = block->firstInstruction; i != nullptr; i = i->next)
	{
		EXPECT_EQ(i->prev, previous);
		EXPECT_EQ(i->block, block);
		previous = i;
		list.push_back(i);
	}
	EXPECT_EQ(block->lastInstruction, previous);
	return list;
}

} // namespace

TEST_F(SpirvModuleTest, SettingOperandsMovesTheirRecords)
{
	BILConstant *x = Int()->GetIntConstant(1);
	BILConstant *y = Int()->GetIntConstant(2);
	BILInstruction *add = new BILInstruction(BILOpIAdd, Int(), nullptr, 0, 0, 3);
	m.AddNode(add, 0);
	add->SetOperands({N(x), N(x)});
	EXPECT_EQ(x->UseCount(), 2u);
	// Index 2 is one past the two operands just set, so this write extends the list to three.
	add->SetOperand(2, L(9));
	EXPECT_EQ(add->operandCount, 3u);
	add->SetOperand(0, N(y));
	EXPECT_EQ(x->UseCount(), 1u);
	EXPECT_EQ(UsesOf(y), (std::vector<std::tuple<const BILNode *, uint32_t, int32_t>>{{add, BILUseOperand, 0}}));
	// A shorter list drops the records of the operands it replaces: x goes from 1 use to 0, and y
	// keeps one.
	add->SetOperands({N(y)});
	EXPECT_EQ(x->UseCount(), 0u);
	add->SetResultType(Uint());
	// The result type counts as a use as well, recorded at operand index -1 to tell it from real
	// operands.
	EXPECT_EQ(UsesOf(Uint()).back(), std::make_tuple(static_cast<const BILNode *>(add), uint32_t(BILUseOperand), -1));
	std::unique_ptr<BILNode> clone(add->Clone());
	EXPECT_EQ(clone->kind, BILKindInstruction);
	EXPECT_EQ(y->UseCount(), 2u);
	clone.reset();
	EXPECT_EQ(y->UseCount(), 1u);
}

TEST_F(SpirvModuleTest, PlacementKeepsBlocksLinked)
{
	BILFunction *f = Function();
	BILBlock *b1 = Block(f);
	BILBlock *b2 = Block(f);
	BILConstant *one = Int()->GetIntConstant(1);
	BILInstruction *i1 = Emit(b1, BILOpCopyObject, Int(), {N(one)});
	BILInstruction *i2 = Emit(b1, BILOpCopyObject, Int(), {N(i1)});
	BILInstruction *i0 = m.CreateInstruction(BILOpCopyObject, Int(), {N(one)});
	// The argument is what moves; the receiver stays put and marks the place.
	i1->InsertBefore(i0);
	EXPECT_EQ(b1->firstInstruction, i0);
	BILInstruction *i3 = i2->InsertNewAfter(BILOpCopyObject, Int(), N(i2));
	EXPECT_EQ(b1->lastInstruction, i3);
	EXPECT_EQ(InstructionsOf(b1), (std::vector<BILInstruction *>{i0, i1, i2, i3}));

	// i3 is still linked in b1, so appending it elsewhere must unlink it there first.
	b2->AppendInstruction(i3);
	b2->PrependInstruction(i0);
	EXPECT_EQ(InstructionsOf(b1), (std::vector<BILInstruction *>{i1, i2}));
	EXPECT_EQ(InstructionsOf(b2), (std::vector<BILInstruction *>{i0, i3}));
	// A null start takes the range from the beginning of i2's block, through i2 itself, to the end
	// of b2.
	BILBlock::MoveInstructions(nullptr, i2, b2);
	EXPECT_EQ(InstructionsOf(b1), std::vector<BILInstruction *>{});
	EXPECT_EQ(InstructionsOf(b2), (std::vector<BILInstruction *>{i0, i3, i1, i2}));
	i0->InsertAfter(i2);
	EXPECT_EQ(InstructionsOf(b2), (std::vector<BILInstruction *>{i0, i2, i3, i1}));
}

TEST_F(SpirvModuleTest, SplittingRetargetsPhis)
{
	BILFunction *f = Function();
	BILBlock *entry = Block(f);
	BILBlock *merge = Block(f);
	BILConstant *one = Int()->GetIntConstant(1);
	BILInstruction *first = Emit(entry, BILOpCopyObject, Int(), {N(one)});
	Emit(entry, BILOpBranch, nullptr, {N(merge)});
	BILInstruction *phi = Emit(merge, BILOpPhi, Int(), {N(first), N(entry)});
	Emit(merge, BILOpReturn, nullptr, {});

	BILBlock *tail = BILBlock::SplitAt(first);
	EXPECT_EQ(entry->firstInstruction, nullptr);
	EXPECT_EQ(InstructionsOf(tail).size(), 2u);
	// The branch to merge now sits in tail, so the phi must name tail as its predecessor instead
	// of entry.
	EXPECT_EQ(phi->OperandNode(1), tail);
	EXPECT_EQ(f->blocks, (std::vector<BILBlock *>{entry, tail, merge}));
	EXPECT_EQ(tail->name, "L-" + std::to_string(tail->resultId));
}

TEST_F(SpirvModuleTest, SuccessorsByTerminator)
{
	BILFunction *f = Function();
	BILBlock *b = Block(f);
	BILBlock *t1 = Block(f);
	BILBlock *t2 = Block(f);
	BILBlock *t3 = Block(f);
	Emit(b, BILOpSwitch, nullptr, {N(Int()->GetIntConstant(0)), N(t3), L(1), N(t1), L(2), N(t2)});
	std::vector<BILBlock *> successors;
	EXPECT_TRUE(b->Successors(successors));
	// The default target comes first, then the case targets in operand order.
	EXPECT_EQ(successors, (std::vector<BILBlock *>{t3, t1, t2}));
	Emit(t1, BILOpBranchConditional, nullptr, {N(Bool()->GetBoolConstant(true)), N(t2), N(t2)});
	successors.clear();
	EXPECT_TRUE(t1->Successors(successors));
	// Both arms reach t2, and it is listed twice: duplicates are kept.
	EXPECT_EQ(successors, (std::vector<BILBlock *>{t2, t2}));
	Emit(t2, BILOpKill, nullptr, {});
	successors.clear();
	// True with an empty list means a valid exit; false is kept for a block without a terminator.
	EXPECT_TRUE(t2->Successors(successors));
	EXPECT_TRUE(successors.empty());

	/* A block the application ended with a non-terminator: an error, not an exit. */
	Emit(t3, BILOpIAdd, Int(), {});
	EXPECT_FALSE(t3->Successors(successors));
	EXPECT_EQ(m.errors.size(), 1u);
	EXPECT_FALSE(t3->RetargetPhis(t1, t2));
}

TEST_F(SpirvModuleTest, FunctionsAreFoundOrCreated)
{
	BILType *fnType = Float()->GetFunctionType({Int(), Bool()});
	BILFunction *f = m.GetOrCreateFunction("helper", fnType, 0, 1);
	EXPECT_EQ(m.GetOrCreateFunction("helper", fnType, 0, 1), f);
	ASSERT_EQ(f->parameters.size(), 2u);
	EXPECT_EQ(f->parameters[1]->type, Bool());
	EXPECT_EQ(f->parameters[0]->name, "Arg-" + std::to_string(f->parameters[0]->resultId));
	// Same name and type, but a different third argument gives a separate function.
	BILFunction *g = m.GetOrCreateFunction("helper", fnType, 1, 1);
	EXPECT_NE(g, f);
	EXPECT_EQ(m.functions.size(), 2u);

	f->SetReturnType(Int());
	EXPECT_EQ(f->functionType, Int()->GetFunctionType({Int(), Bool()}));
	f->SetParameterType(1, Uint());
	EXPECT_EQ(f->functionType, Int()->GetFunctionType({Int(), Uint()}));
	EXPECT_EQ(f->parameters[1]->type, Uint());
}

TEST_F(SpirvModuleTest, ExecutionModesKeepOneRecordPerOperand)
{
	BILEntryPoint *entry = EntryPoint(BILModelGLCompute);
	BILConstant *size = Uint()->GetConstant(8);
	entry->SetExecutionMode(38, {N(size), N(size), N(size)});
	// Setting the mode again replaces its operands, so the uses of size fall from three to one.
	entry->SetExecutionMode(38, {N(size), L(1), L(1)});
	EXPECT_EQ(size->UseCount(), 1u);
	EXPECT_EQ(size->firstUse->mode, 38u);
	entry->AddExecutionModeOperands(38, {N(size)});
	EXPECT_EQ(entry->FindExecutionMode(38)->size(), 4u);
	BILConstant *other = Uint()->GetConstant(4);
	// Operands 0 and 3 both move to the new constant, hence its two uses.
	size->ReplaceAllUsesWith(other);
	EXPECT_EQ((*entry->FindExecutionMode(38))[3].GetNode(), other);
	EXPECT_EQ(other->UseCount(), 2u);

	BILVariable *in = Variable(Float(), BILStorageInput);
	entry->AppendInterface(in);
	BILVariable *in2 = Variable(Float(), BILStorageInput);
	in->ReplaceAllUsesWith(in2);
	EXPECT_EQ(entry->interface[0], in2);
}

TEST_F(SpirvModuleTest, AccessChainResultType)
{
	BILType *s = m.CreateStructType({Int(), Vec(4, Float())}, {}, {}, {});
	BILVariable *v = Variable(s, BILStorageUniform);
	BILInstruction *chain =
		m.CreateInstruction(BILOpAccessChain, nullptr, {N(v), N(Uint()->GetConstant(1)), N(Uint()->GetConstant(2))});
	// Index 1 picks the vector member and index 2 one of its floats; the result is the type
	// reached, not a pointer to it.
	EXPECT_EQ(BILInstruction::AccessChainResultType(chain->operands.get(), chain->operandCount), Float());
	EXPECT_EQ(BILInstruction::AccessChainResultType(chain->operands.get(), 2), Vec(4, Float()));
}
