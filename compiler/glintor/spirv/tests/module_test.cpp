/*
 * These tests drive a module through small hand-built node graphs, then check its queries, its
 * lists and a few passes over it. Queries are repeated after a change to the module or to
 * `client`, because the answers must follow the current state instead of a cached one. Deleting a
 * node is part of the behaviour under test: it has to leave the lists the module searches and the
 * use lists of the nodes it names. The last tests cover whole-module teardown and the arena that
 * instructions come from, where ownership and the source of the memory decide how a node may be
 * released.
 */
#include <cstring>

#include "bil_arena.h"
#include "spirv_fixture.h"

TEST_F(SpirvModuleTest, ExecutionModelAndStages)
{
	// With no entry point yet the module answers as a kernel, which does not count as a graphics
	// stage.
	EXPECT_EQ(m.ExecutionModel(), static_cast<uint32_t>(BILModelKernel));
	EXPECT_FALSE(m.IsGraphicsStage());
	EntryPoint(BILModelGeometry)->SetExecutionMode(BILModeTriangles, {});
	EXPECT_EQ(m.ExecutionModel(), static_cast<uint32_t>(BILModelGeometry));
	EXPECT_TRUE(m.IsGraphicsStage());
	EXPECT_EQ(m.GeometryInputVertexCount(), 3u);
	// The old mode has to go first, so that the vertex count can come only from the new one: 3 for
	// triangles, 6 once each triangle brings its adjacent vertices.
	m.entryPoints[0]->executionModes.clear();
	m.entryPoints[0]->SetExecutionMode(BILModeInputTrianglesAdjacency, {});
	EXPECT_EQ(m.GeometryInputVertexCount(), 6u);

	// Bits of the mask are numbered by execution model. 0x11 has bits 0 (vertex) and 4 (fragment),
	// so with no tessellation or geometry between them fragment follows vertex directly.
	client.stageMask = 0x11;
	EXPECT_EQ(m.NextPipelineStage(BILModelVertex), static_cast<uint32_t>(BILModelFragment));
	client.stageMask = 0x01;
	EXPECT_EQ(m.NextPipelineStage(BILModelVertex), static_cast<uint32_t>(BILModelNone));
	// With bits 0 to 5 all set, fragment still has no successor, while tessellation control leads
	// to tessellation evaluation and not to a later stage that is also present.
	client.stageMask = 0x3f;
	EXPECT_EQ(m.NextPipelineStage(BILModelFragment), static_cast<uint32_t>(BILModelNone));
	EXPECT_EQ(m.NextPipelineStage(BILModelTessellationControl), static_cast<uint32_t>(BILModelTessellationEvaluation));
}

TEST_F(SpirvModuleTest, BuiltInsAreRegisteredUnderTheirIds)
{
	// Input and output Position are kept under separate ids, so a shader with both can look up
	// either. The plain built-in number is not a key and finds nothing.
	BILVariable *posOut = Variable(Vec(4, Float()), BILStorageOutput, BILBuiltInPosition);
	BILVariable *posIn = Variable(Vec(4, Float()), BILStorageInput, BILBuiltInPosition);
	EXPECT_EQ(m.FindBuiltInVariable(BILOwnPositionOut), posOut);
	EXPECT_EQ(m.FindBuiltInVariable(BILOwnPositionIn), posIn);
	EXPECT_EQ(m.FindBuiltInVariable(BILBuiltInPosition), nullptr);

	// Built-ins can also sit on struct members. Member 1 is left undecorated, to show that the
	// members are handled one by one.
	std::vector<BILDecorationMap> members(3);
	members[0].Set(BILDecorationBuiltIn, {L(BILBuiltInPosition)});
	members[2].Set(BILDecorationBuiltIn, {L(BILBuiltInPointSize)});
	BILType *block = m.CreateStructType({Vec(4, Float()), Int(), Float()}, {}, members, {});
	// The block is wrapped in an array of 3, and the lookup still sees through to the members.
	// What it returns is the whole variable, not the member that carries the built-in.
	BILVariable *perVertex = Variable(m.CreateArrayType(Uint()->GetConstant(3), block), BILStorageOutput);
	EXPECT_EQ(m.FindBuiltInVariable(BILOwnPointSizeOut), perVertex);
	/* The earliest registered Position output stays the answer. */
	EXPECT_EQ(m.FindBuiltInVariable(BILOwnPositionOut), posOut);
	// The block's Position was recorded although `posOut` hid it, so deleting `posOut` uncovers
	// `perVertex` and does not leave the id empty.
	delete posOut;
	EXPECT_EQ(m.FindBuiltInVariable(BILOwnPositionOut), perVertex);
	EXPECT_EQ(m.FindVariableByStorageClass(BILStorageInput), posIn);
}

TEST_F(SpirvModuleTest, RemovalExchangesWithTheLastOfTheList)
{
	BILVariable *a = Variable(Int(), BILStoragePrivate);
	BILVariable *b = Variable(Int(), BILStoragePrivate);
	BILVariable *c = Variable(Int(), BILStoragePrivate);
	// The list goes from {a, b, c} to {c, b}: c fills slot 0 and nothing is shifted. Code that
	// deletes variables while walking this list by index must look at the same slot again.
	delete a;
	EXPECT_EQ(m.globalVariables, (std::vector<BILVariable *>{c, b}));
	EXPECT_EQ(m.nodeSet.count(a), 0u);
	BILInstruction *x = m.CreateInstruction(BILOpNop, nullptr, {});
	BILInstruction *y = m.CreateInstruction(BILOpNop, nullptr, {});
	// An instruction without a result type takes no id, so its result id stays 0.
	EXPECT_EQ(x->resultId, 0u);
	EXPECT_EQ(m.InstructionsWithOpcode(BILOpNop).size(), 2u);
	delete x;
	EXPECT_EQ(m.InstructionsWithOpcode(BILOpNop), std::vector<BILInstruction *>{y});
	// An opcode that no instruction has used gives an empty list.
	EXPECT_TRUE(m.InstructionsWithOpcode(BILOpKill).empty());
	m.capabilities.push_back(BILCapabilityShader);
	EXPECT_TRUE(m.HasCapability(BILCapabilityShader));
	EXPECT_FALSE(m.HasCapability(BILCapabilityFloat64));
}

/* The node list moves its last node into a removed one's place: the moved
 * node must still be found when it goes in turn, and a node added twice is
 * held once, or the module's teardown would reach a node twice. */
TEST_F(SpirvModuleTest, NodeListFindsMovedNodesAndHoldsEachOnce)
{
	BILVariable *a = Variable(Int(), BILStoragePrivate);
	BILVariable *b = Variable(Int(), BILStoragePrivate);
	BILVariable *c = Variable(Int(), BILStoragePrivate);
	/* The variables' types are nodes of the list too. */
	std::vector<BILNode *> others;
	std::copy_if(m.nodeSet.begin(), m.nodeSet.end(), std::back_inserter(others),
	             [&](BILNode *node) { return node != a && node != b && node != c; });
	// Compares the entire list and not just membership. Both sides are sorted because removal
	// changes the order, and a node held twice would make the lengths differ.
	auto held = [this, &others](std::vector<BILNode *> variables)
	{
		std::vector<BILNode *> nodes(m.nodeSet.begin(), m.nodeSet.end());
		variables.insert(variables.end(), others.begin(), others.end());
		std::sort(nodes.begin(), nodes.end());
		std::sort(variables.begin(), variables.end());
		return nodes == variables;
	};
	// b is already in the list, under this same id.
	m.AddNode(b, b->resultId);
	EXPECT_TRUE(held({a, b, c}));
	// c was added last, so it is the node that moves into a's place. Deleting c next works only if
	// its recorded position was updated by that move.
	delete a;
	EXPECT_TRUE(held({b, c}));
	delete c;
	EXPECT_TRUE(held({b}));
	EXPECT_EQ(m.nodeSet.count(c), 0u);
}

TEST_F(SpirvModuleTest, SpecialisationTakesClientValuesAndClearsTheFlag)
{
	BILIntConstant *known = ReaderConstant(Int(64), 5, 1);
	known->SetDecoration(BILDecorationSpecId, {L(1)});
	BILIntConstant *oneWord = ReaderConstant(Int(64), 5, 1);
	oneWord->SetDecoration(BILDecorationSpecId, {L(2)});
	BILIntConstant *unknown = ReaderConstant(Int(), 9, 1);
	unknown->SetDecoration(BILDecorationSpecId, {L(3)});
	BILBoolConstant *flag = new BILBoolConstant(Bool(), 0, 1);
	flag->SetDecoration(BILDecorationSpecId, {L(4)});
	m.AddNode(flag, 0);
	// Client values are 32-bit words, low word first: {0x1, 0x2} becomes 0x200000001.
	client.specValues[1] = {0x1, 0x2};
	// One word for a 64-bit constant fills the low half and leaves the high half zero. The value
	// is not sign-extended, so the result is 0xffffffff and not -1.
	client.specValues[2] = {0xffffffff};
	// A boolean takes any nonzero word as true, so 7 is stored as 1.
	client.specValues[4] = {7};
	EXPECT_TRUE(specialiseConsts(&m));
	EXPECT_EQ(known->bits, 0x200000001ull);
	EXPECT_EQ(oneWord->bits, 0xffffffffull);
	// The client gives nothing for id 3, so the default 9 stays. The constant still stops being a
	// specialisation constant, as the sum below shows.
	EXPECT_EQ(unknown->bits, 9u);
	EXPECT_EQ(flag->value, 1u);
	EXPECT_EQ(known->isSpec + unknown->isSpec + flag->isSpec, 0);
	/* Now plain constants: the getters find them under their new values. */
	BILIntConstant plain(Int(), 9, 0);
	// The probe repeats the type, value and decoration of `unknown`, and the getter must hand back
	// that very node.
	plain.SetDecoration(BILDecorationSpecId, {L(3)});
	EXPECT_EQ(m.GetUniqueConstant(plain), unknown);
	// The first run cleared the flags, so a second one finds nothing to change and reports that.
	EXPECT_FALSE(specialiseConsts(&m));
}

TEST_F(SpirvModuleTest, PositionBecomesInvariantInVertexShadersOnly)
{
	BILVariable *pos = Variable(Vec(4, Float()), BILStorageOutput, BILBuiltInPosition);
	EntryPoint(BILModelFragment);
	EXPECT_FALSE(markPositionAsInvariant(&m));
	// The same module is switched to a vertex shader in place, so the stage alone accounts for the
	// different result.
	m.entryPoints[0]->executionModel = BILModelVertex;
	EXPECT_TRUE(markPositionAsInvariant(&m));
	EXPECT_TRUE(pos->decorations.Find(BILDecorationInvariant));
}

TEST_F(SpirvModuleTest, SampleRateShading)
{
	EntryPoint(BILModelFragment);
	BILVariable *sampleId = Variable(Int(), BILStorageInput, BILBuiltInSampleId);
	// With a single sample there is nothing to run per sample, even though the shader has a
	// SampleId input.
	client.sampleCount = 1;
	EXPECT_FALSE(m.NeedsSampleRateShading());
	client.sampleCount = 4;
	EXPECT_TRUE(m.NeedsSampleRateShading());
	// Deleting the input withdraws the reason for sample-rate shading, so the answer falls back to
	// false.
	delete sampleId;
	EXPECT_FALSE(m.NeedsSampleRateShading());
	BILVariable *in = Variable(Float(), BILStorageInput);
	// The Sample decoration is not enough by itself; the answer changes once the module also lists
	// the capability.
	in->SetDecoration(BILDecorationSample, {});
	EXPECT_FALSE(m.NeedsSampleRateShading());
	m.capabilities.push_back(BILCapabilitySampleRateShading);
	EXPECT_TRUE(m.NeedsSampleRateShading());
	client.sampleCount = 1;
	// The client can demand sample rate by itself, even with a sample count of 1.
	client.forceSampleRate = 1;
	EXPECT_TRUE(m.SampleRateShadingRequired());
	EXPECT_TRUE(m.UsesFatBufferPointers());
	EXPECT_FALSE(m.UsesBoundsChecks());
	EXPECT_FALSE(m.UsesMultiview());
	client.multiview = 1;
	EXPECT_TRUE(m.UsesMultiview());
}

TEST_F(SpirvModuleTest, ReturnBlocksOfEntryPoints)
{
	BILEntryPoint *entry = EntryPoint(BILModelVertex);
	BILBlock *b1 = new BILBlock();
	BILBlock *b2 = new BILBlock();
	BILBlock *b3 = new BILBlock();
	for (BILBlock *b : {b1, b2, b3})
	{
		m.AddNode(b, 0);
		entry->AppendBlock(b);
	}
	Emit(b1, BILOpReturn, nullptr, {});
	// b2 ends in a branch, so the iterator must step over it to get from b1 to b3. Returns with
	// and without a value both count.
	Emit(b2, BILOpBranch, nullptr, {N(b3)});
	Emit(b3, BILOpReturnValue, nullptr, {N(Int()->GetConstant(0))});
	std::vector<BILBlock *> found;
	for (auto it = BILReturnBlockIterator::begin(&m); it != BILReturnBlockIterator::end(&m); ++it)
	{
		found.push_back(*it);
	}
	EXPECT_EQ(found, (std::vector<BILBlock *>{b1, b3}));
}

/* Builds a module with every kind of node and cross references, including
 * instructions left outside any block, then lets the module go: the
 * sanitizer build reports anything left allocated. */
TEST(BILModuleTeardown, ReleasesEveryNode)
{
	// The module is on the heap, outside the fixture, so that the test itself decides when it is
	// torn down.
	BILModule *m = new BILModule();
	BILType *f32 = m->GetFloatType(32);
	BILType *v4 = m->GetVectorType(4, f32);
	BILEntryPoint *entry = new BILEntryPoint(m->GetVoidType()->GetFunctionType({v4}), 0, BILModelVertex);
	m->AddNode(entry, 0);
	BILParameter *p = new BILParameter(entry, 0, v4);
	m->AddNode(p, 0);
	BILBlock *block = new BILBlock();
	m->AddNode(block, 0);
	entry->AppendBlock(block);
	BILVariable *out =
		new BILVariable(v4->GetPointerType(BILStorageOutput), BILStorageOutput, nullptr, v4->GetNullConstant());
	out->SetDecoration(BILDecorationBuiltIn, {BILOperand::Literal(BILBuiltInPosition)});
	m->AddNode(out, 0);
	entry->AppendInterface(out);
	BILInstruction *store = m->CreateInstruction(BILOpStore, nullptr, {BILOperand::Node(out), BILOperand::Node(p)});
	block->AppendInstruction(store);
	// This store belongs to no block, so only the module's own node list can lead to it. Its
	// string operand also holds a text of its own that must be released.
	m->CreateInstruction(BILOpStore, nullptr, {BILOperand::Node(out), BILOperand::String("loose")});
	m->CreateInstruction(BILOpCopyObject, v4, {BILOperand::Node(p)});
	// The block is never appended to a function, yet it holds an instruction: teardown cannot rely
	// on walking functions to reach their contents.
	BILBlock *orphan = new BILBlock();
	m->AddNode(orphan, 0);
	orphan->AppendInstruction(m->CreateInstruction(BILOpCopyObject, v4, {BILOperand::Node(p)}));
	// The decoration names a constant node, so a use record hangs on a decoration here and not on
	// an instruction operand.
	m->CreateStructType({v4, f32}, {"a"}, {}, {})
		->SetDecoration(BILDecorationAlignmentId, {BILOperand::Node(m->GetUint32Constant(16))});
	BILString *file = new BILString("a.frag");
	m->AddNode(file, 0);
	m->AddNode(new BILExtInstSet("GLSL.std.450"), 0);
	m->AddNode(
		new BILSpecConstantOp(f32, BILOpFAdd, {BILOperand::Node(f32->GetConstant(1)), BILOperand::Wide(1, 2, 64)}), 0);
	EXPECT_GT(m->nodeSet.size(), 15u);
	delete m;
}

/* Sizes across the arena's steps: small runs, one larger than the open
 * block has room for (which gets a block of its own) and runs that fill
 * several blocks. Each allocation must keep its own bytes. */
TEST(BILNodeArenaTest, AllocationsStayApartAcrossBlocks)
{
	BILNodeArena arena;
	std::vector<std::pair<unsigned char *, size_t>> taken;
	// Rounded up to multiples of 8, the nine sizes other than 70000 take 5,688 bytes a round, or
	// 341,280 over the 60 rounds.
	const size_t sizes[] = {1, 8, 13, 24, 5000, 3, 70000, 16, 7, 600};
	for (int round = 0; round < 60; round++)
	{
		for (size_t size : sizes)
		{
			auto *memory = static_cast<unsigned char *>(arena.Allocate(size));
			ASSERT_EQ(reinterpret_cast<uintptr_t>(memory) % 8, 0u);
			// The fill byte is the allocation's index modulo 256, so the check at the end can work
			// it out again: allocation 300 holds 44. Neighbours get different bytes, which makes
			// an overlap show.
			std::memset(memory, static_cast<int>(taken.size() & 0xff), size);
			taken.emplace_back(memory, size);
		}
		if (round == 0)
		{
			/* The 70,000 bytes, past what the open block has left, went to
			 * a block of their own: the ones after them still share the
			 * first. */
			EXPECT_EQ(arena.BlockCount(), 2u);
		}
	}
	// Taken before the bytes are read back, so that damage done by a very large request would show
	// as well.
	auto *large = static_cast<unsigned char *>(arena.Allocate(3 * 1024 * 1024));
	std::memset(large, 0xee, 3 * 1024 * 1024);
	for (size_t i = 0; i < taken.size(); i++)
	{
		for (size_t b = 0; b < taken[i].second; b++)
		{
			ASSERT_EQ(taken[i].first[b], static_cast<unsigned char>(i & 0xff)) << "allocation " << i;
		}
	}
}

/* One delete for both sources: an arena node's memory must not go to the
 * C allocator (which ends the process), a heap node's must, and either's
 * operand records must leave the lists of the nodes they name. */
TEST_F(SpirvModuleTest, ArenaAndHeapInstructionsAreDeletedAlike)
{
	BILVariable *variable = Variable(Int(), BILStoragePrivate);
	BILInstruction *fromArena = m.CreateInstruction(BILOpLoad, Int(), {BILOperand::Node(variable)});
	// The operand slots are taken from the arena together with the instruction, hence the sum.
	EXPECT_GE(m.arena.BytesTaken(), sizeof(BILInstruction) + sizeof(BILOperandSlot));
	BILInstruction *fromHeap = new BILInstruction(BILOpCopyObject, Int(), nullptr, 0, 0, 1);
	fromHeap->SetOperand(0, BILOperand::Node(fromArena));
	m.AddNode(fromHeap, 0);
	BILInstruction *clone = static_cast<BILInstruction *>(fromArena->Clone());
	// The load and its clone each hold a record on the variable; the clone does not share the
	// original's.
	EXPECT_EQ(variable->UseCount(), 2u);
	// The copy names `fromArena`, so it goes first, and the use list must then be empty.
	delete fromHeap;
	EXPECT_EQ(fromArena->firstUse, nullptr);
	delete fromArena;
	// The clone was never added to the module, so the test has to delete it.
	delete clone;
	EXPECT_EQ(variable->firstUse, nullptr);
	EXPECT_EQ(m.nodeSet.count(fromArena), 0u);
}
