/*
 * Module queries, the pass utilities and the node classes' virtual
 * operations, each on a small module built by hand.
 */
#include "bil_function.h"
#include "spirv_fixture.h"

namespace
{

// Builds small modules node by node and checks the answers of module queries, the placement and
// bookkeeping of created or erased instructions, and the uniqueness of types and constants. Most
// tests work on the fixture's module m and feed it through its client, which supplies the stage
// mask and the input masks of other stages. Words packs literals for decorations and execution
// modes. Where results are cached, the order of setup and query is part of what is tested.
BILOperandList Words(std::initializer_list<uint32_t> words)
{
	BILOperandList list;
	for (uint32_t word : words)
	{
		list.push_back(L(word));
	}
	return list;
}

TEST_F(SpirvModuleTest, SubgroupOperationsByOpcodeOrBuiltIn)
{
	m.CreateInstruction(BILOpSubgroupBallotKHR, Vec(4, Uint()), Ops({}));
	// The older KHR ballot opcode is not counted as a subgroup operation, while the
	// GroupNonUniform opcode below is.
	EXPECT_FALSE(m.UsesSubgroupOperations());
	m.CreateInstruction(BILOpGroupNonUniformBallot, Vec(4, Uint()), Ops({}));
	EXPECT_TRUE(m.UsesSubgroupOperations());
	EXPECT_TRUE(m.HasInstructionWithOpcodes({BILOpStore, BILOpGroupNonUniformBallot}));
	EXPECT_FALSE(m.HasInstructionWithOpcodes({BILOpStore}));
	// An empty opcode list matches nothing, even in a module that has instructions.
	EXPECT_FALSE(m.HasInstructionWithOpcodes({}));

	// A separate module is needed because m already answers true through its ballot instruction.
	// This one has no instructions, just an input variable decorated as SubgroupSize.
	BILModule other;
	TestClient otherClient;
	other.client = &otherClient;
	BILVariable *size =
		new BILVariable(other.GetIntType(32, 0)->GetPointerType(BILStorageInput), BILStorageInput, nullptr, nullptr);
	size->SetDecoration(BILDecorationBuiltIn, Words({BILBuiltInSubgroupSize}));
	other.AddNode(size, 0);
	EXPECT_TRUE(other.UsesSubgroupOperations());
}

TEST_F(SpirvModuleTest, OnlyStoresThroughSharedMemoryCount)
{
	// Memory of these classes belongs to one invocation, so storing to it is not seen by others.
	for (uint32_t storage : {BILStorageFunction, BILStoragePrivate, BILStorageOutput})
	{
		BILVariable *v = Variable(Int(), storage);
		m.CreateInstruction(BILOpStore, nullptr, Ops({N(v), N(Int()->GetIntConstant(1))}));
	}
	EXPECT_FALSE(m.StoresToNonPrivateMemory());
	BILVariable *shared = Variable(Int(), BILStorageWorkgroup);
	m.CreateInstruction(BILOpStore, nullptr, Ops({N(shared), N(Int()->GetIntConstant(1))}));
	EXPECT_TRUE(m.StoresToNonPrivateMemory());
}

TEST_F(SpirvModuleTest, WorkgroupSizeFromTheConstantThenTheModes)
{
	// With neither a constant nor a mode the size is one invocation.
	EXPECT_EQ(m.WorkgroupSize(), (std::array<uint32_t, 3>{1, 1, 1}));
	BILEntryPoint *entry = EntryPoint(BILModelGLCompute);
	entry->SetExecutionMode(BILModeLocalSize, Words({8, 4, 1}));
	EXPECT_EQ(m.WorkgroupSize(), (std::array<uint32_t, 3>{8, 4, 1}));
	entry->SetExecutionMode(BILModeLocalSize, Words({0xFFFFFFFFu, 4, 1}));
	// One dimension that is out of range resets the whole size; the valid 4 is not kept.
	EXPECT_EQ(m.WorkgroupSize(), (std::array<uint32_t, 3>{1, 1, 1}));
	BILConstant *sixteen = Uint()->GetIntConstant(16);
	BILConstant *one = Uint()->GetIntConstant(1);
	BILConstant *size = Vec(3, Uint())->GetConstantComposite({sixteen, one, one});
	size->SetDecoration(BILDecorationBuiltIn, Words({BILBuiltInWorkgroupSize}));
	m.RegisterBuiltInVariable(size, 1);
	// The decorated constant wins over the LocalSize mode, which still holds the rejected values
	// at this point.
	EXPECT_EQ(m.WorkgroupSize(), (std::array<uint32_t, 3>{16, 1, 1}));

	EXPECT_EQ(L(7).IntegerValue(), 7u);
	EXPECT_EQ(N(sixteen).IntegerValue(), 16u);
	// A float constant answers with its bit pattern, 0x3f800000 for 1.0, and not with a converted
	// number.
	EXPECT_EQ(N(Float()->GetFloatConstant(1.0)).IntegerValue(), 0x3f800000u);
	EXPECT_EQ(N(Bool()->GetBoolConstant(true)).IntegerValue(), 1u);
}

TEST_F(SpirvModuleTest, PackedComponentIndexCountsReadComponentsAndRefusesNoLocation)
{
	// The keys are stage 4, the fragment stage, then the location. The masks have 2, 4 and 2
	// components set.
	client.inputMasks[std::make_tuple(4u, 0u, uint8_t(0))] = 0b0011;
	client.inputMasks[std::make_tuple(4u, 1u, uint8_t(0))] = 0b1111;
	client.inputMasks[std::make_tuple(4u, 2u, uint8_t(0))] = 0b0110;
	// Locations 0 and 1 contribute 2 + 4 = 6, and location 2 has nothing set below component 1.
	EXPECT_EQ(m.PackedComponentIndex(4, 2, 1), 6u);
	// Components 1 and 2 of location 2 lie below component 3, so the index is 6 + 2 = 8.
	EXPECT_EQ(m.PackedComponentIndex(4, 2, 3), 8u);
	EXPECT_EQ(m.PackedComponentIndex(4, 0, 0), 0u);
	EXPECT_EQ(m.PackedComponentIndex(4, -1, 0), BILNoComponentIndex);
	// 277 is the last location accepted and counts the 8 components before it; 278 gives the same
	// marker as a negative location.
	EXPECT_EQ(m.PackedComponentIndex(4, 278, 0), BILNoComponentIndex);
	EXPECT_EQ(m.PackedComponentIndex(4, 277, 0), 8u);
}

TEST_F(SpirvModuleTest, CallsDeclareTheirFunctionOnceAndGoBeforeTheAnchor)
{
	BILFunction *f = Function();
	BILBlock *block = Block(f);
	BILInstruction *ret = Emit(block, BILOpReturn, nullptr, {});
	BILNode *argument = Int()->GetIntConstant(5);
	// Each call goes directly before the anchor, so the second lands between the first and the
	// return.
	BILInstruction *first = ret->InsertFunctionCallBefore("ZUL::Thing", Int(), {argument}, 0);
	BILInstruction *second = ret->InsertFunctionCallBefore("ZUL::Thing", Int(), {argument}, 0);
	EXPECT_EQ(block->firstInstruction, first);
	EXPECT_EQ(first->next, second);
	EXPECT_EQ(second->next, ret);
	ASSERT_EQ(first->operandCount, 2u);
	// Operand 0 is the callee. Both calls share one function node, which shows that the second
	// request found the declaration made by the first.
	EXPECT_EQ(first->OperandNode(0), second->OperandNode(0));
	BILFunction *callee = static_cast<BILFunction *>(first->OperandNode(0));
	EXPECT_EQ(callee->name, "ZUL::Thing");
	EXPECT_EQ(callee->isInternal, 1);
	EXPECT_EQ(callee->parameters.size(), 1u);
	EXPECT_EQ(first->OperandNode(1), argument);
	/* The bool constant is unique. */
	EXPECT_EQ(Bool()->GetBoolConstant(true), Bool()->GetBoolConstant(true));
}

TEST_F(SpirvModuleTest, OpcodeWalksVisitEachOpcodeInTurnAndSurviveErasure)
{
	BILFunction *f = Function();
	BILBlock *block = Block(f);
	BILVariable *v = Variable(Int(), BILStorageFunction);
	BILInstruction *load1 = Emit(block, BILOpLoad, Int(), {N(v)});
	BILInstruction *store = Emit(block, BILOpStore, nullptr, {N(v), N(load1)});
	BILInstruction *load2 = Emit(block, BILOpLoad, Int(), {N(v)});
	EXPECT_TRUE(m.InstructionsWithOpcodes({BILOpIAdd, BILOpISub}).empty());
	std::vector<BILInstruction *> seen;
	// Opcodes without instructions are placed at the start and end of the list, so the walk has to
	// step over empty groups on both sides of the loads.
	for (BILInstruction *instruction : m.InstructionsWithOpcodes({BILOpIAdd, BILOpLoad, BILOpISub}))
	{
		seen.push_back(instruction);
	}
	EXPECT_EQ(seen, (std::vector<BILInstruction *>{load1, load2}));
	seen.clear();
	for (BILInstruction *instruction : m.InstructionsWithOpcodes({BILOpStore, BILOpLoad}))
	{
		seen.push_back(instruction);
	}
	// The order follows the opcode list before the block: the store comes first although load1
	// precedes it in the block.
	EXPECT_EQ(seen, (std::vector<BILInstruction *>{store, load1, load2}));

	/* Erasing: out of the block, the index and the used nodes' lists. */
	EXPECT_EQ(v->OperandUses().size(), 3u);
	// The store goes before load1 because it uses load1 as its value. Removing it also drops one
	// of the three uses of v.
	store->Erase();
	EXPECT_EQ(load1->next, load2);
	EXPECT_EQ(v->OperandUses().size(), 2u);
	EXPECT_TRUE(m.InstructionsWithOpcode(BILOpStore).empty());
	BILInstruction::EraseAll({load1, load2});
	EXPECT_EQ(block->firstInstruction, nullptr);
	EXPECT_FALSE(v->HasOperandUse());
}

TEST_F(SpirvModuleTest, CreatedInstructionsTakeIdsOnlyWithAResult)
{
	BILFunction *f = Function();
	BILBlock *block = Block(f);
	BILVariable *v = Variable(Vec(2, Int()), BILStorageFunction);
	BILInstruction *ret = Emit(block, BILOpReturn, nullptr, {});
	BILConstant *zero = Vec(2, Int())->GetNullValue();
	// Read after the setup, so that any id taken from here on is due to the calls under test.
	uint32_t next = m.nextResultId;
	BILInstruction *store = ret->CreateStoreBefore(N(v), zero);
	EXPECT_EQ(store->resultId, 0u);
	// A store has no result, so it keeps id 0 and leaves the counter where it was; the load
	// created next takes that number.
	EXPECT_EQ(m.nextResultId, next);
	BILInstruction *load = store->CreateBefore(BILOpLoad, Vec(2, Int()), N(v));
	EXPECT_EQ(load->resultId, next);
	EXPECT_FALSE(load->name.empty());
	// Only placement is under test from here: the Before calls put an instruction ahead of the one
	// they are called on, the After calls directly behind it.
	BILInstruction *x = load->CreateCompositeExtractBefore(Int(), N(load), 1);
	BILInstruction *inserted = load->CreateCompositeInsertAfter(Vec(2, Int()), N(x), load, 0);
	BILInstruction *test = inserted->CreateINotEqualAfter(Bool(), N(x), Int()->GetIntConstant(0));
	BILInstruction *select = test->CreateSelectAfter(Int(), N(test), x, Int()->GetIntConstant(3));
	std::vector<uint32_t> order;
	for (BILInstruction *i = block->firstInstruction; i != nullptr; i = i->next)
	{
		order.push_back(i->opcode);
	}
	EXPECT_EQ(order, (std::vector<uint32_t>{BILOpCompositeExtract, BILOpLoad, BILOpCompositeInsert, BILOpINotEqual,
	                                        BILOpSelect, BILOpStore, BILOpReturn}));
	ASSERT_EQ(inserted->operandCount, 3u);
	// The operands are the inserted object, the composite and then the index as a literal word.
	EXPECT_EQ(inserted->Operand(2).Word(), 0u);
	EXPECT_EQ(select->OperandNode(1), x);

	BILBlock *yes = Block(f);
	BILBlock *no = Block(f);
	BILInstruction *branch = yes->CreateBranchConditionalAtEnd(N(test), yes, no);
	EXPECT_EQ(yes->lastInstruction, branch);
	// The operands are the condition, the true target and the false target.
	EXPECT_EQ(branch->OperandNode(2), no);
	EXPECT_EQ(no->CreateAtEnd(BILOpReturnValue, nullptr, N(select))->block, no);
}

TEST_F(SpirvModuleTest, MakingAnOutputPrivateRetypesItsChainsDownTheLastOne)
{
	// Two nested structs let the second chain start from the first, so the retyping has to follow
	// users of users.
	BILType *inner = m.CreateStructType({Vec(4, Float())}, {}, {}, {});
	BILType *outer = m.CreateStructType({inner}, {}, {}, {});
	BILVariable *out = Variable(outer, BILStorageOutput, BILBuiltInPosition);
	m.keptInterfaceVariables.insert(out);
	BILConstant *zero = Int()->GetIntConstant(0);
	BILInstruction *a = m.CreateInstruction(BILOpAccessChain, Ptr(inner, BILStorageOutput), Ops({N(out), N(zero)}));
	BILInstruction *b =
		m.CreateInstruction(BILOpAccessChain, Ptr(Vec(4, Float()), BILStorageOutput), Ops({N(a), N(zero)}));
	BILInstruction *load = m.CreateInstruction(BILOpLoad, Vec(4, Float()), Ops({N(b)}));
	out->MakePrivate();
	EXPECT_EQ(out->storageClass, BILStoragePrivate);
	EXPECT_EQ(out->GetType(), Ptr(outer, BILStoragePrivate));
	EXPECT_EQ(a->resultType, Ptr(inner, BILStoragePrivate));
	EXPECT_EQ(b->resultType, Ptr(Vec(4, Float()), BILStoragePrivate));
	// The load yields a value and not a pointer, so the change of storage class ends here.
	EXPECT_EQ(load->resultType, Vec(4, Float()));
	EXPECT_FALSE(out->decorations.Find(BILDecorationBuiltIn));
	// The decoration, the built-in lookup and the kept interface set must all forget the variable,
	// or it would still be taken for a stage output.
	EXPECT_EQ(m.FindBuiltInNode(BILOwnPositionOut), nullptr);
	EXPECT_EQ(m.keptInterfaceVariables.count(out), 0u);
}

TEST_F(SpirvModuleTest, StagesLocationsAndBuiltInVariables)
{
	client.stageMask = 1u << BILModelVertex | 1u << BILModelTessellationControl | 1u << BILModelFragment;
	// Vertex is 0, tessellation control 1 and fragment 4; the last stage ahead of rasterisation
	// among them is 1.
	EXPECT_EQ(m.LastPreRasterStage(), 1u);
	client.stageMask = 0;
	EXPECT_EQ(m.LastPreRasterStage(), static_cast<uint32_t>(BILModelNone));

	client.stageMask = 1u << BILModelFragment;
	EntryPoint(BILModelVertex);
	client.inputMasks[std::make_tuple(4u, 1u, uint8_t(0))] = 0b0100;
	// The entry point is a vertex shader and the stage mask names the fragment stage, so the
	// answer comes from what the fragment stage reads at location 1.
	EXPECT_EQ(m.ComponentsInUse(1, 0), 0b0100u);
	// Here the arguments are a first component and a count over all locations. Component 2 of
	// location 1 is number 1 * 4 + 2 = 6: the range 4 to 6 includes it, 0 to 5 does not.
	EXPECT_TRUE(m.AnyComponentInUse(4, 3, 0));
	EXPECT_FALSE(m.AnyComponentInUse(0, 6, 0));
	EXPECT_EQ(m.ComponentsInUse(1, 1), 0u);
	// A location far out of range answers 0 instead of reading past the masks.
	EXPECT_EQ(m.ComponentsInUse(100000, 0), 0u);
	/* The masks are cached until a module variable is added. */
	client.inputMasks[std::make_tuple(4u, 2u, uint8_t(0))] = 0b0001;
	EXPECT_EQ(m.ComponentsInUse(2, 0), 0u);
	BILVariable *made = m.CreateBuiltInVariable(BILOwnPointSizeOut, "gl_PointSize", BILStorageOutput, Float(), nullptr,
	                                            BILDecorationMap());
	// Creating the variable dropped the cached masks, so the value set for location 2 shows up
	// now.
	EXPECT_EQ(m.ComponentsInUse(2, 0), 1u);
	EXPECT_EQ(made->name, "gl_PointSize");
	EXPECT_EQ(m.FindBuiltInVariable(BILOwnPointSizeOut), made);
	EXPECT_EQ(m.keptInterfaceVariables.count(made), 1u);
}

TEST_F(SpirvModuleTest, ConstantsArraysAndIndexedTypes)
{
	EXPECT_EQ(Uint()->GetScalarConstant(9), Uint()->GetIntConstant(9));
	BILType *four = Float()->GetArrayTypeOfLength(4);
	EXPECT_EQ(four, Float()->GetArrayTypeOfLength(4));
	EXPECT_EQ(four->ElementCount(), 4u);

	BILType *s = m.CreateStructType({Int(), Vec(3, Float())}, {}, {}, {});
	BILVariable *v = Variable(s, BILStoragePrivate);
	BILInstruction *chain = m.CreateInstruction(BILOpAccessChain, Ptr(Float(), BILStoragePrivate),
	                                            Ops({N(v), N(Int()->GetIntConstant(1)), N(Int()->GetIntConstant(2))}));
	// The count includes the base: two operands reach the vector member, three reach its
	// component.
	EXPECT_EQ(BILType::GetIndexedType(chain->operands.get(), 2), Vec(3, Float()));
	EXPECT_EQ(BILType::GetIndexedType(chain->operands.get(), 3), Float());

	/* A composite of composites moved to an equal-shaped type of unsigned
	 * elements. */
	BILConstant *pair = Vec(2, Int())->GetConstantComposite({Int()->GetIntConstant(1), Int()->GetIntConstant(2)});
	BILType *twoPairs = m.CreateArrayType(Uint()->GetIntConstant(2), Vec(2, Int()));
	BILConstant *nested = twoPairs->GetConstantComposite({pair, pair});
	BILType *unsignedPairs = m.CreateArrayType(Uint()->GetIntConstant(2), Vec(2, Uint()));
	BILConstant *moved = nested->WithType(unsignedPairs);
	ASSERT_NE(moved, nullptr);
	EXPECT_EQ(moved->type, unsignedPairs);
	// Converted constants are unique as well, so asking twice yields the same node.
	EXPECT_EQ(moved, nested->WithType(unsignedPairs));
	// Two pairs cannot fill a vector of three ints. The result is null and the module records an
	// error, so callers have to expect both.
	EXPECT_EQ(nested->WithType(Vec(3, Int())), nullptr);
	EXPECT_TRUE(m.HasErrors());
}

TEST_F(SpirvModuleTest, TypeClassesCompareAndAnswerForComponents)
{
	BILIntType signedInt(32, 1);
	BILIntType unsignedInt(32, 0);
	EXPECT_FALSE(signedInt.StructurallyEquals(unsignedInt, false));
	BILFloatType a(32);
	BILFloatType b(32);
	b.decorations.Set(BILDecorationOffset, Words({4}));
	// The second argument tells whether decorations are ignored; the Offset on b matters only when
	// it is false.
	EXPECT_TRUE(a.StructurallyEquals(b, true));
	EXPECT_FALSE(a.StructurallyEquals(b, false));
	BILType *function = Int()->GetFunctionType({Float()});
	// A function type lists its return type first, and the parameters follow from index 1.
	EXPECT_EQ(function->SubType(0), Int());
	EXPECT_EQ(function->SubType(1), Float());
	/* A simple type has no elements: asking rejects the compile. */
	EXPECT_THROW(Int()->ElementCount(), BILInternalError);
	EXPECT_THROW(Int()->GetType(), BILInternalError);
}

TEST_F(SpirvModuleTest, UsageTreesOfHugeTypesStayWithinTheirBudget)
{
	/* 8 x 8 x 8 x 8 x 8 elements: too many nodes one per element, so the
	 * arrays share their child. */
	BILType *type = Float();
	for (int level = 0; level < 5; level++)
	{
		type = type->GetArrayTypeOfLength(8);
	}
	// 8 to the fifth power is 32768 elements. With one shared child per array level, a use of one
	// element stands for all its siblings.
	BILUsageTree *shared = type->BuildUsageTree();
	EXPECT_EQ(shared->children.size(), 1u);
	// The caller owns the tree and has to free it.
	BILUsageTree::Free(shared);
	/* A struct of 200 structs of 200 members has no array to share: one
	 * node, marked whole by any use. */
	std::vector<BILType *> members(200, Float());
	// 200 * 200 makes 40000 members.
	BILType *wide = m.CreateStructType(members, {}, {}, {});
	BILType *wider = m.CreateStructType(std::vector<BILType *>(200, wide), {}, {}, {});
	BILUsageTree *single = wider->BuildUsageTree();
	EXPECT_TRUE(single->children.empty());
	// The path names member 3, but with no children to descend into the mark stays on the root and
	// covers the whole type.
	single->MarkPath({Int()->GetIntConstant(3)});
	EXPECT_TRUE(single->used);
	BILUsageTree::Free(single);
	/* A small type keeps one node per element. */
	BILUsageTree *small = Float()->GetArrayTypeOfLength(4)->BuildUsageTree();
	EXPECT_EQ(small->children.size(), 4u);
	BILUsageTree::Free(small);
}

} // namespace
