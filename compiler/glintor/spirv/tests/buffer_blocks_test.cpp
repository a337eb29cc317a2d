/*
 * Pass moveBufferBlocksToMemory on modules compiled from GLSL and
 * assembled at test time: what the address calls look like, the arithmetic
 * of OpArrayLength and the table of base addresses.
 */
#include "reader_fixture.h"
#include "spirv/passes/bil_buffer_blocks.h"

namespace
{

// The tests read a compute shader into a BIL module, run the pass on it and follow the rewritten
// instructions from operand to operand. They expect storage buffer variables to have given way to
// calls that return addresses and ranges. The client's settings choose the form of those calls, so
// they are set before the pass runs. Variables to be checked later are looked up beforehand, as
// their result ids are part of the generated function names. CallsNamed, Value and AsInstruction
// do the searching and checking, and CallsNamed looks in the fixture's own module alone.
class BufferBlocksTest : public SpirvReaderTest
{
  protected:
	// Modules a test reads besides m. They are kept here so that they still exist in TearDown and
	// can be printed when the test has failed.
	std::vector<std::unique_ptr<BILModule>> others;

	// A count of 1 is the fixed case most tests want. Zero stands for a variable count and sends
	// the pass to the table functions instead.
	void SetUp() override { client.bindingCount = 1; }
	void TearDown() override
	{
		for (const auto &module : others)
		{
			if (HasFailure())
			{
				std::cerr << "further module at failure:\n" << DumpModule(*module);
			}
		}
		SpirvReaderTest::TearDown();
	}

	std::vector<BILInstruction *> CallsNamed(const std::string &prefix) const
	{
		std::vector<BILInstruction *> calls;
		for (BILInstruction *call : m.InstructionsWithOpcode(BILOpFunctionCall))
		{
			// This asks whether the name starts with the prefix. Names ending in a result id can
			// share a beginning, 1 with 12 for instance, so tests that need one certain function
			// compare the full name as well.
			if (call->OperandNode(0)->name.rfind(prefix, 0) == 0)
			{
				calls.push_back(call);
			}
		}
		return calls;
	}
	static uint32_t Value(const BILNode *node)
	{
		// A missing node or one that is no integer constant gives a number no test expects, so the
		// comparison fails in the ordinary way instead of reading a node of the wrong kind.
		return node != nullptr && node->kind == BILKindIntConstant
		           ? static_cast<uint32_t>(static_cast<const BILIntConstant *>(node)->bits)
		           : 0xDEADu;
	}
	// Checks kind and opcode before the cast. On a mismatch it records a failure and returns null,
	// so callers assert on the result before they follow its operands.
	static const BILInstruction *AsInstruction(const BILNode *node, uint32_t opcode)
	{
		EXPECT_NE(node, nullptr);
		if (node == nullptr || node->kind != BILKindInstruction ||
		    static_cast<const BILInstruction *>(node)->opcode != opcode)
		{
			ADD_FAILURE() << "not an instruction of opcode " << opcode;
			return nullptr;
		}
		return static_cast<const BILInstruction *>(node);
	}
};

// The two buffers differ in set and binding, so their location arguments can be told apart. `src`
// is used both by an access chain and by a length query, which are rewritten in different ways.
const char *s_twoBuffers = "#version 450\nlayout(local_size_x = 1) in;\n"
						   "layout(set = 1, binding = 2) buffer In { uint a; uint b[]; } src;\n"
						   "layout(set = 0, binding = 3) buffer Out { uint r; } dst;\n"
						   "void main() { dst.r = src.a + src.b.length(); }\n";

} // namespace

TEST_F(BufferBlocksTest, AModuleWithoutStorageBuffersIsLeftAlone)
{
	ReadGlsl("comp", "#version 450\nlayout(local_size_x = 1) in;\nshared uint s;\nvoid main() { s = 1u; }\n");
	// The count is taken before the pass to show that no address function was declared for a
	// module that needs none.
	size_t functions = m.functions.size();
	EXPECT_FALSE(moveBufferBlocksToMemory(&m));
	EXPECT_EQ(m.functions.size(), functions);
}

TEST_F(BufferBlocksTest, BuffersAreReachedThroughTheirAddressFunctions)
{
	ReadGlsl("comp", s_twoBuffers);
	BILVariable *src = Var("src");
	BILVariable *dst = Var("dst");
	ASSERT_TRUE(src != nullptr && dst != nullptr);
	ASSERT_TRUE(moveBufferBlocksToMemory(&m));
	// The variables stay in the module but are marked as excluded, and no instruction may refer to
	// them any longer.
	EXPECT_TRUE(src->excluded && dst->excluded);
	EXPECT_FALSE(src->HasOperandUse());
	EXPECT_FALSE(dst->HasOperandUse());

	const std::string srcBase = "ZUL::GetSSBOBaseAddress" + std::to_string(src->resultId);
	std::vector<BILInstruction *> calls = CallsNamed(srcBase);
	ASSERT_FALSE(calls.empty());
	for (BILInstruction *call : calls)
	{
		BILFunction *callee = static_cast<BILFunction *>(call->OperandNode(0));
		EXPECT_EQ(callee->name, srcBase);
		// A const function's result depends on nothing but its arguments, which allows equal calls
		// to be merged. It has no blocks because it is a declaration whose body is supplied
		// elsewhere.
		EXPECT_EQ(callee->control, static_cast<uint32_t>(BILFunctionConst));
		EXPECT_TRUE(callee->blocks.empty());
		// The call has the same pointer type as the variable it replaces, so the access chain
		// behind it needs no change but its base.
		EXPECT_EQ(call->resultType, src->GetType());
		ASSERT_EQ(call->operandCount, 4u);
		/* (descriptor location, offset of the location, null index). */
		EXPECT_EQ(Value(call->OperandNode(1)), 1u);
		// The binding of `src` is 2, and it arrives added to 16.
		EXPECT_EQ(Value(call->OperandNode(2)), 16u + 2u);
		EXPECT_EQ(call->OperandNode(3)->kind, BILKindNullConstant);
		/* The call stands before the access chain it feeds. */
		ASSERT_EQ(call->next->opcode, BILOpAccessChain);
		EXPECT_EQ(call->next->OperandNode(0), call);
	}
	EXPECT_FALSE(CallsNamed("ZUL::GetSSBOBaseAddress" + std::to_string(dst->resultId)).empty());
	EXPECT_FALSE(moveBufferBlocksToMemory(&m)) << "the removed buffers are not met again";
}

/* The runtime array of `In` starts at byte 4 with a stride of 4: its
 * length is (range - 4) / 4. */
TEST_F(BufferBlocksTest, ArrayLengthIsTheRangeLessTheArraysOffsetOverItsStride)
{
	ReadGlsl("comp", s_twoBuffers);
	BILVariable *src = Var("src");
	ASSERT_TRUE(moveBufferBlocksToMemory(&m));
	EXPECT_TRUE(m.InstructionsWithOpcode(BILOpArrayLength).empty());
	std::vector<BILInstruction *> ranges = CallsNamed("ZUL::GetSSBORange");
	// The shader asks for the length once, so one range call is expected.
	ASSERT_EQ(ranges.size(), 1u);
	EXPECT_EQ(ranges[0]->OperandNode(0)->name, "ZUL::GetSSBORange" + std::to_string(src->resultId));
	EXPECT_EQ(ranges[0]->resultType, Uint());
	// The subtraction and the division follow the range call directly. A range of 24 bytes gives
	// (24 - 4) / 4 = 5 elements.
	const BILInstruction *bytes = AsInstruction(ranges[0]->next, BILOpISub);
	ASSERT_NE(bytes, nullptr);
	EXPECT_EQ(bytes->OperandNode(0), ranges[0]);
	EXPECT_EQ(Value(bytes->OperandNode(1)), 4u);
	const BILInstruction *count = AsInstruction(bytes->next, BILOpUDiv);
	ASSERT_NE(count, nullptr);
	EXPECT_EQ(Value(count->OperandNode(1)), 4u);
	// The quotient takes over the uses of the removed length instruction, here the addition in the
	// shader.
	EXPECT_TRUE(count->HasOperandUse());
}

/* A runtime array at byte 16 with a stride of 8; the length is asked for
 * as a signed integer (which validation would refuse), so it divides
 * signed. */
TEST_F(BufferBlocksTest, ALengthAskedForSignedDividesSigned)
{
	std::vector<uint32_t> words = Assembly(R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %rt ArrayStride 8
OpMemberDecorate %Block 0 Offset 0
OpMemberDecorate %Block 1 Offset 16
OpDecorate %Block Block
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%int = OpTypeInt 32 1
%v2 = OpTypeVector %uint 2
%rt = OpTypeRuntimeArray %v2
%Block = OpTypeStruct %uint %rt
%pb = OpTypePointer StorageBuffer %Block
%buf = OpVariable %pb StorageBuffer
%pu = OpTypePointer StorageBuffer %uint
%zero = OpConstant %uint 0
%main = OpFunction %void None %fn
%l = OpLabel
%n = OpArrayLength %int %buf 1
%u = OpBitcast %uint %n
%p = OpAccessChain %pu %buf %zero
OpStore %p %u
OpReturn
OpFunctionEnd
)",
	                                       false);
	ASSERT_TRUE(Read(words));
	ASSERT_TRUE(moveBufferBlocksToMemory(&m));
	std::vector<BILInstruction *> ranges = CallsNamed("ZUL::GetSSBORange");
	ASSERT_EQ(ranges.size(), 1u);
	const BILInstruction *bytes = AsInstruction(ranges[0]->next, BILOpISub);
	ASSERT_NE(bytes, nullptr);
	EXPECT_EQ(Value(bytes->OperandNode(1)), 16u);
	// The result type of the length query decides the division, and %int makes it signed. A range
	// of 48 bytes would give (48 - 16) / 8 = 4 elements.
	const BILInstruction *count = AsInstruction(bytes->next, BILOpSDiv);
	ASSERT_NE(count, nullptr);
	EXPECT_EQ(Value(count->OperandNode(1)), 8u);
}

TEST_F(BufferBlocksTest, AnArrayOfBuffersIndexedByChainsPassesTheIndexTimesFour)
{
	const char *text = "#version 450\nlayout(local_size_x = 1) in;\n"
					   "layout(set = 0, binding = 1) buffer B { uint v; } bufs[4];\n"
					   "layout(push_constant) uniform P { uint i; } pc;\n"
					   "void main() { bufs[pc.i].v = 7u; }\n";
	for (bool checked : {false, true})
	{
		SCOPED_TRACE(checked ? "bounds-checked" : "unchecked");
		// The module is owned by the list before anything is read into it, so a failure at any
		// later step still has it printed.
		others.emplace_back(new BILModule());
		BILModule &module = *others.back();
		module.client = &client;
		// The one setting that differs between the two rounds. The module points to this client,
		// so it has to be set before the pass runs.
		client.rangeChecks = checked;
		std::vector<uint32_t> words = Glsl("comp", text);
		ASSERT_TRUE(BILReadStream(&module, words.data(), static_cast<uint32_t>(words.size())));
		ASSERT_TRUE(moveBufferBlocksToMemory(&module));
		// The array is used through access chains alone, so its addresses can be asked for on the
		// spot and no table of them is built.
		for (BILVariable *variable : module.globalVariables)
		{
			EXPECT_EQ(variable->name.find("ZUL::SSBObases"), std::string::npos);
		}
		std::vector<BILInstruction *> calls = module.InstructionsWithOpcode(BILOpFunctionCall);
		ASSERT_EQ(calls.size(), 1u);
		BILInstruction *call = calls[0];
		/* The call gives the block's address and the chain goes on from it
		 * without the array index. */
		BILType *block = call->resultType;
		ASSERT_EQ(block->kind, BILKindPointerType);
		// The call yields a pointer to a single block, not to the array of blocks.
		EXPECT_EQ(static_cast<BILPointerType *>(block)->Pointee()->kind, BILKindStructType);
		BILInstruction *chain = call->next;
		ASSERT_EQ(chain->opcode, BILOpAccessChain);
		EXPECT_EQ(chain->OperandNode(0), call);
		// Base and member index remain. The chain in the shader had the array index between them,
		// and that has moved into the call.
		EXPECT_EQ(chain->operandCount, 2u);
		// The array index is scaled by 4, so element 2 is passed as 8.
		const BILInstruction *scaled = AsInstruction(call->OperandNode(3), BILOpIMul);
		ASSERT_NE(scaled, nullptr);
		EXPECT_EQ(Value(scaled->OperandNode(1)), 4u);
		const BILNode *index = scaled->OperandNode(0);
		if (checked)
		{
			// With checks on, an index outside the array falls back to 0: for four buffers, 3
			// stays 3 and 5 becomes 0. The comparison is unsigned, so a negative value counts as
			// too large.
			const BILInstruction *select = AsInstruction(index, BILOpSelect);
			ASSERT_NE(select, nullptr);
			const BILInstruction *inside = AsInstruction(select->OperandNode(0), BILOpULessThan);
			ASSERT_NE(inside, nullptr);
			EXPECT_EQ(Value(inside->OperandNode(1)), 4u);
			// The value tested must be the value selected, or the check would guard something
			// else.
			EXPECT_EQ(inside->OperandNode(0), select->OperandNode(1));
			EXPECT_EQ(Value(select->OperandNode(2)), 0u);
		}
		else
		{
			// Without checks the index loaded from the push constant goes into the multiplication
			// as it is.
			EXPECT_EQ(static_cast<const BILInstruction *>(index)->opcode, BILOpLoad);
		}
	}
}

TEST_F(BufferBlocksTest, ABindingWithAVariableCountIsReadFromTheTable)
{
	// Replaces the count from SetUp before the pass runs.
	client.bindingCount = 0;
	ReadGlsl("comp", s_twoBuffers);
	BILVariable *dst = Var("dst");
	ASSERT_TRUE(moveBufferBlocksToMemory(&m));
	std::vector<BILInstruction *> calls =
		CallsNamed("ZUL::GetSSBOBaseAddressFromTable" + std::to_string(dst->resultId));
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(Value(calls[0]->OperandNode(3)), 0u);
	// The table function takes an integer constant 0 as its index, where the plain address
	// function was given a null constant.
	EXPECT_EQ(calls[0]->OperandNode(3)->kind, BILKindIntConstant);
}

/* An array of buffers handed to a function whole: the function reads the
 * block addresses from a Private table that every function fills first. */
TEST_F(BufferBlocksTest, AnArrayOfBuffersPassedWholeGoesThroughATableOfBaseAddresses)
{
	std::vector<uint32_t> words = Assembly(R"(
OpCapability Shader
OpCapability VariablePointers
OpExtension "SPV_KHR_variable_pointers"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpName %bufs "bufs"
OpName %store "store"
OpMemberDecorate %Block 0 Offset 0
OpDecorate %Block Block
OpDecorate %bufs DescriptorSet 0
OpDecorate %bufs Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%four = OpConstant %uint 4
%two = OpConstant %uint 2
%zero = OpConstant %uint 0
%Block = OpTypeStruct %uint
%arr = OpTypeArray %Block %four
%parr = OpTypePointer StorageBuffer %arr
%pu = OpTypePointer StorageBuffer %uint
%fnp = OpTypeFunction %void %parr
%bufs = OpVariable %parr StorageBuffer
%store = OpFunction %void None %fnp
%p = OpFunctionParameter %parr
%ls = OpLabel
%e = OpAccessChain %pu %p %two %zero
OpStore %e %two
OpReturn
OpFunctionEnd
%main = OpFunction %void None %fn
%l = OpLabel
%c = OpFunctionCall %void %store %bufs
OpReturn
OpFunctionEnd
)",
	                                       false);
	ASSERT_TRUE(Read(words));
	ASSERT_TRUE(moveBufferBlocksToMemory(&m));
	// The table's name ends in the name of the array it stands for, "bufs".
	BILVariable *table = Var("ZUL::SSBObasesbufs");
	ASSERT_NE(table, nullptr);
	EXPECT_EQ(table->storageClass, BILStoragePrivate);
	BILType *tableType = table->PointeeType();
	ASSERT_EQ(tableType->kind, BILKindArrayType);
	EXPECT_EQ(Value(static_cast<BILArrayType *>(tableType)->length), 4u);
	/* Four calls, with indices 0 to 3 times 4, at the start of both
	 * functions. */
	std::vector<BILInstruction *> calls = CallsNamed("ZUL::GetSSBOBaseAddress");
	// Four elements in each of two functions, main and store.
	EXPECT_EQ(calls.size(), 8u);
	for (BILFunction *function : m.functions)
	{
		// The address functions are declarations without blocks and have no start to check.
		if (function->blocks.empty())
		{
			continue;
		}
		const BILInstruction *first = function->blocks[0]->firstInstruction;
		ASSERT_EQ(first->opcode, BILOpIMul) << function->name;
		// The first instruction scales index 0, which shows that the filling of the table precedes
		// whatever the function did before.
		EXPECT_EQ(Value(first->OperandNode(0)), 0u);
	}
	BILFunction *store = static_cast<BILFunction *>(Named("store", BILKindFunction));
	ASSERT_NE(store, nullptr);
	// The parameter now has the table's type; the call in main passes the table where it passed
	// the array.
	EXPECT_EQ(store->parameters[0]->GetType(), table->GetType());
	/* The chain on the parameter reads entry 2 and goes on from its block
	 * pointer. */
	const BILInstruction *chain = nullptr;
	for (BILInstruction *i = store->blocks[0]->firstInstruction; i != nullptr; i = i->next)
	{
		// The chain in the source had the parameter and two indices. After the rewrite it has a
		// base and the member index, and this count tells it from its former shape.
		if (i->opcode == BILOpAccessChain && i->operandCount == 2 &&
		    i->resultType == Ptr(Uint(), BILStorageStorageBuffer))
		{
			chain = i;
		}
	}
	ASSERT_NE(chain, nullptr);
	// From here the path is followed backwards: the block pointer is extracted from a table entry,
	// the entry is loaded, and its slot comes from the parameter at index 2.
	const BILInstruction *member = AsInstruction(chain->OperandNode(0), BILOpCompositeExtract);
	ASSERT_NE(member, nullptr);
	const BILInstruction *entry = AsInstruction(member->OperandNode(0), BILOpLoad);
	ASSERT_NE(entry, nullptr);
	const BILInstruction *slot = AsInstruction(entry->OperandNode(0), BILOpAccessChain);
	ASSERT_NE(slot, nullptr);
	EXPECT_EQ(slot->OperandNode(0), store->parameters[0]);
	EXPECT_EQ(Value(slot->OperandNode(1)), 2u);
}

TEST_F(BufferBlocksTest, APointerUseThePassCannotFollowRejectsTheCompile)
{
	std::vector<uint32_t> words = Assembly(R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpMemberDecorate %Block 0 Offset 0
OpDecorate %Block Block
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%Block = OpTypeStruct %uint
%pb = OpTypePointer StorageBuffer %Block
%buf = OpVariable %pb StorageBuffer
%pf = OpTypePointer Function %Block
%main = OpFunction %void None %fn
%l = OpLabel
%local = OpVariable %pf Function
OpCopyMemorySized %local %buf %uint
OpReturn
OpFunctionEnd
)",
	                                       false);
	// Reading has to succeed first, so that the exception below can come from the pass alone.
	ASSERT_TRUE(Read(words));
	// The buffer is the source of a memory copy, a use with no chain to rebase. The pass gives up
	// with an exception instead of returning false, which elsewhere means that nothing had to be
	// changed.
	EXPECT_THROW(moveBufferBlocksToMemory(&m), BILInternalError);
}
