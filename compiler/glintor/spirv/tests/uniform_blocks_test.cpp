/*
 * Passes rewriteSpilledUniformBlocks, rewriteVariableCountUniformBlockArrays
 * and splitUniformBlockArrays on shaders compiled at test time, and a split
 * array through the translator.
 */
#include "bil_pass_list.h"
#include "spirv/passes/bil_buffer_blocks.h"
#include "spirv/passes/bil_uniform_blocks.h"
#include "translator_fixture.h"

namespace
{

// Reads an array of three blocks in both ways the split must handle: l[1] by a constant and l[i]
// by an index known only at run time.
const char *const s_blockArray = "#version 450\nlayout(local_size_x = 8) in;\n"
								 "layout(set = 0, binding = 0) buffer Out { vec4 o; float f; } res;\n"
								 "layout(set = 0, binding = 3) uniform L { vec4 a; vec4 b; } l[3];\n"
								 "void main() { uint i = uint(res.o.x) % 3u;\n"
								 "  res.f = l[1].a.y; res.o = l[i].b; }\n";

class UniformBlocksTest : public SpirvTranslateTest
{
  protected:
	// The cast is unchecked, so the argument must be a pointer type.
	static uint32_t ClassOf(const BILType *pointer)
	{
		return static_cast<const BILPointerType *>(pointer)->storageClass;
	}
	// Gives one entry per use, so an instruction that takes the node twice is listed twice. Owners
	// are cast before their opcode is read, so the node's users must be instructions.
	std::vector<BILInstruction *> UsersOf(const BILNode *node, uint32_t opcode) const
	{
		std::vector<BILInstruction *> users;
		for (BILUse *use : node->OperandUses())
		{
			BILInstruction *user = static_cast<BILInstruction *>(use->owner);
			if (user->opcode == opcode)
			{
				users.push_back(user);
			}
		}
		return users;
	}
};

TEST_F(UniformBlocksTest, SpilledAndVariableCountBlocksBecomeStorageBuffers)
{
	ReadGlsl("frag", "#version 450\n#extension GL_EXT_nonuniform_qualifier : enable\n"
	                 "layout(location = 0) flat in int k;\nlayout(location = 0) out vec4 c;\n"
	                 "layout(set = 0, binding = 2) uniform S { vec4 s; } spilled;\n"
	                 "layout(set = 0, binding = 4) uniform K { vec4 k; } kept;\n"
	                 "layout(set = 0, binding = 5) uniform N { vec4 v; } bare;\n"
	                 "layout(set = 1, binding = 0) uniform R { vec4 r; } many[];\n"
	                 "void main() { c = spilled.s + kept.k + bare.v + many[nonuniformEXT(k)].r; }\n");
	client.bindingCount = 1;
	// The pairs are set and binding: {0, 2} names spilled and {0, 5} names bare. The latter loses
	// its binding below, so its entry must have no effect.
	client.spilledBuffers = {{0, 2}, {0, 5}};
	/* A block without a binding is never read from memory. */
	Var("bare")->RemoveDecoration(BILDecorationBinding);
	EXPECT_TRUE(rewriteSpilledUniformBlocks(&m));
	EXPECT_EQ(Var("spilled")->storageClass, static_cast<uint32_t>(BILStorageStorageBuffer));
	EXPECT_EQ(ClassOf(Var("spilled")->type), static_cast<uint32_t>(BILStorageStorageBuffer));
	// SPIR-V wants an access chain's result pointer in the storage class of its base, so changing
	// the variable alone would leave an invalid module.
	for (BILInstruction *chain : UsersOf(Var("spilled"), BILOpAccessChain))
	{
		EXPECT_EQ(ClassOf(chain->resultType), static_cast<uint32_t>(BILStorageStorageBuffer));
	}
	EXPECT_EQ(Var("kept")->storageClass, static_cast<uint32_t>(BILStorageUniform));
	EXPECT_EQ(Var("bare")->storageClass, static_cast<uint32_t>(BILStorageUniform));
	EXPECT_EQ(Var("many")->storageClass, static_cast<uint32_t>(BILStorageUniform));
	// A second run finds nothing left to rewrite and must report no change.
	EXPECT_FALSE(rewriteSpilledUniformBlocks(&m));

	/* Now every binding has a variable count; a dynamic uniform buffer has
	 * none whatever its count. */
	struct Counting : TestClient
	{
		// A count of 0 stands for a variable count. Set 1 alone reports it, so many is rewritten
		// while kept, in set 0, stays a uniform block.
		uint32_t BindingCount(uint32_t set, uint32_t) override { return set == 1 ? 0 : 1; }
		// The answer 0 for set 1, binding 0 lets many through to the rewrite; with 1 it would be
		// left alone despite its count of 0.
		uint8_t IsDescriptorType8(uint32_t set, uint32_t binding) override { return set == 1 && binding == 0 ? 0 : 1; }
	} counting;
	m.client = &counting;
	EXPECT_TRUE(rewriteVariableCountUniformBlockArrays(&m));
	EXPECT_TRUE(splitUniformBlockArrays(&m) == false) << "a storage buffer is never split";
	// counting is local to this test and m outlives it, so the fixture's client goes back in.
	m.client = &client;
	EXPECT_EQ(Var("many")->storageClass, static_cast<uint32_t>(BILStorageStorageBuffer));
	EXPECT_EQ(Var("kept")->storageClass, static_cast<uint32_t>(BILStorageUniform));
	EXPECT_EQ(Var("many")->excluded, 0);
}

TEST_F(UniformBlocksTest, ArraysOfBlocksSplitIntoElementVariables)
{
	ReadGlsl("comp", s_blockArray);
	// Matches the declared length of l[3].
	client.bindingCount = 3;
	BILVariable *array = Var("l");
	ASSERT_NE(array, nullptr);
	EXPECT_TRUE(splitUniformBlockArrays(&m));
	// The message is evaluated only when the assertion fails, which is when errors[0] exists.
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	EXPECT_EQ(array->excluded, 1);
	EXPECT_FALSE(array->HasOperandUse()) << "its access chains are erased";
	// The pointee is the array, and its subtype 0 is the block that each element variable must
	// point to.
	const BILType *block = array->PointeeType()->SubType(0);
	// All three elements get a variable, including element 2, which no constant index names. They
	// share binding 3 and are told apart by elementIndex.
	for (uint32_t j = 0; j < 3; j++)
	{
		BILVariable *element = Var("l.element" + std::to_string(j));
		ASSERT_NE(element, nullptr) << j;
		EXPECT_EQ(element->elementIndex, j);
		EXPECT_EQ(element->arrayLength, 3u);
		EXPECT_EQ(element->PointeeType(), block);
		EXPECT_EQ(element->storageClass, static_cast<uint32_t>(BILStorageUniform));
		uint32_t binding = 0;
		EXPECT_TRUE(element->decorations.FindLiteral(BILDecorationBinding, &binding));
		EXPECT_EQ(binding, 3u);
	}

	/* l[1].a.y: a chain of element 1 with the member and component. */
	std::vector<BILInstruction *> chains = UsersOf(Var("l.element1"), BILOpAccessChain);
	ASSERT_EQ(chains.size(), 1u);
	// The operands are the base, member 0 and component 1. The array index 1 is gone because the
	// choice of variable now expresses it.
	ASSERT_EQ(chains[0]->operandCount, 3u);
	EXPECT_EQ(FindConstantThroughCopies(chains[0]->OperandNode(1))->kind, BILKindIntConstant);
	EXPECT_EQ(UsersOf(chains[0], BILOpLoad).size(), 1u);
	EXPECT_TRUE(UsersOf(Var("l.element2"), BILOpAccessChain).empty());

	/* l[i].b: four scalar reads through element 0, put together. */
	std::vector<BILInstruction *> calls = CallsOf("ZUL::ConstantBufferIndex");
	// One call per component of the vec4. Its operands are the callee, element 0, a chain to the
	// scalar within element 0, and the run-time index that selects the real block.
	ASSERT_EQ(calls.size(), 4u);
	for (uint32_t k = 0; k < 4; k++)
	{
		BILInstruction *call = calls[k];
		ASSERT_EQ(call->operandCount, 4u);
		EXPECT_EQ(call->OperandNode(1), Var("l.element0"));
		BILInstruction *scalar = static_cast<BILInstruction *>(call->OperandNode(2));
		ASSERT_EQ(scalar->opcode, BILOpAccessChain);
		EXPECT_EQ(scalar->OperandNode(0), Var("l.element0"));
		// Base, member b and component k: the chain goes down to a single float, so the call
		// returns a float.
		ASSERT_EQ(scalar->operandCount, 3u);
		EXPECT_EQ(static_cast<BILIntConstant *>(scalar->OperandNode(2))->bits, k);
		EXPECT_EQ(call->resultType->kind, BILKindFloatType);
		EXPECT_EQ(static_cast<BILFunction *>(call->OperandNode(0))->control, static_cast<uint32_t>(BILFunctionPure));
		EXPECT_EQ(call->OperandNode(3), calls[0]->OperandNode(3)) << "one index for every read";
	}
	// The vector starts undefined and is filled by four inserts, so only the last of them holds
	// all the components.
	EXPECT_EQ(m.InstructionsWithOpcode(BILOpUndef).size(), 1u);
	std::vector<BILInstruction *> inserts;
	for (BILInstruction *insert : m.InstructionsWithOpcode(BILOpCompositeInsert))
	{
		inserts.push_back(insert);
	}
	ASSERT_EQ(inserts.size(), 4u);
	BILInstruction *last = inserts.back();
	EXPECT_EQ(UsersOf(last, BILOpStore).size(), 1u) << "the load's use takes the last insert";
}

TEST_F(UniformBlocksTest, SplitArraysTranslate)
{
	// The table is indexed by binding number, so reaching binding 3 takes four entries. Entries 1
	// and 2 stay zero because the shader does not use them.
	BILBindingEntry bindings[4] = {};
	bindings[0].descriptorType = 7;
	bindings[0].count = 1;
	bindings[3].descriptorType = 6;
	bindings[3].count = 3;
	BILPipelineSet sets[1] = {};
	sets[0].layout = {4, bindings, nullptr};
	BILPipelineLayout layout{};
	layout.setCount = 1;
	layout.sets = sets;
	args.pipelineLayout = &layout;
	client.bindingCount = 3;
	// Must be set before Translate. The split needs the count of 3 from the fixture's client, so
	// that client is swapped in for this pass alone and the module's own is back before the buffer
	// blocks are moved.
	prepare = [this](BILModule *module)
	{
		BILClient *own = module->client;
		module->client = &client;
		EXPECT_TRUE(splitUniformBlockArrays(module));
		module->client = own;
		moveBufferBlocksToMemory(module);
	};
	ASSERT_TRUE(Translate(Glsl("comp", s_blockArray))) << error;
	size_t calls = 0;
	for (const llvm::Function &function : *out)
	{
		if (!function.getName().contains("ZUL::ConstantBufferIndex"))
		{
			continue;
		}
		// The call's four operands less the callee: element, scalar pointer and index.
		EXPECT_EQ(function.arg_size(), 3u);
		for (const llvm::User *user : function.users())
		{
			calls += llvm::isa<llvm::CallInst>(user) ? 1 : 0;
		}
	}
	EXPECT_EQ(calls, 4u);
	/* The elements read become globals of their own (element 2 is never
	 * read); the array is none. */
	size_t elements = 0;
	for (const llvm::GlobalVariable &global : out->globals())
	{
		elements += global.getName().contains("l.element") ? 1 : 0;
		EXPECT_FALSE(global.getValueType()->isArrayTy() && global.getName().contains("L")) << global.getName().str();
	}
	// Element 1 is read through l[1], and element 0 is the base of the reads through l[i].
	EXPECT_EQ(elements, 2u);
}

/* Two uniform blocks, a dynamic index in a private variable; the body
 * goes in main. */
std::string BlockArrayModule(const std::string &body)
{
	return R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpName %l "l"
OpDecorate %L Block
OpMemberDecorate %L 0 Offset 0
OpDecorate %l DescriptorSet 0
OpDecorate %l Binding 3
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%float = OpTypeFloat 32
%v4 = OpTypeVector %float 4
%uint = OpTypeInt 32 0
%int = OpTypeInt 32 1
%c0 = OpConstant %int 0
%c1 = OpConstant %int 1
%c5 = OpConstant %int 5
%u2 = OpConstant %uint 2
%L = OpTypeStruct %v4
%arr = OpTypeArray %L %u2
%parr = OpTypePointer Uniform %arr
%pL = OpTypePointer Uniform %L
%pv4 = OpTypePointer Uniform %v4
%pint = OpTypePointer Private %int
%l = OpVariable %parr Uniform
%iv = OpVariable %pint Private
%main = OpFunction %void None %fnvoid
%entry = OpLabel
)" + body + "OpReturn\nOpFunctionEnd\n";
}

TEST_F(UniformBlocksTest, ACopiedConstantIndexIsConstant)
{
	// The index %k is a copy instruction, not a constant node, so the split must look through the
	// copy to find 1. Otherwise it would take the dynamic path and emit calls.
	ASSERT_TRUE(Read(Assembly(BlockArrayModule("%k = OpCopyObject %int %c1\n%p = OpAccessChain %pv4 %l %k %c0\n"
	                                           "%v = OpLoad %v4 %p\n"))));
	client.bindingCount = 2;
	EXPECT_TRUE(splitUniformBlockArrays(&m));
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	std::vector<BILInstruction *> chains = UsersOf(Var("l.element1"), BILOpAccessChain);
	ASSERT_EQ(chains.size(), 1u);
	EXPECT_EQ(UsersOf(chains[0], BILOpLoad).size(), 1u);
	EXPECT_TRUE(CallsOf("ZUL::ConstantBufferIndex").empty());
}

TEST_F(UniformBlocksTest, IndexesTheSplitCannotServeAreRefused)
{
	struct NoDescriptors : TestClient
	{
		uint32_t BindingCount(uint32_t, uint32_t) override { return 0; }
		// The answer 1 keeps a count of 0 from meaning a variable count, so the array stays a
		// uniform block and reaches the split with no elements.
		uint8_t IsDescriptorType8(uint32_t, uint32_t) override { return 1; }
	};
	// The first row uses index 5 on two elements. The second passes the dynamically indexed block
	// pointer through a copy, so no load hangs directly on that chain. The third has a length of
	// 0.
	const struct
	{
		const char *name;
		std::string module;
		bool noDescriptors;
	} cases[] = {
		{"a constant index past the end", BlockArrayModule("%p = OpAccessChain %pv4 %l %c5 %c0\n%v = OpLoad %v4 %p\n"),
	     false},
		{"a dynamic index read by no load",
	     BlockArrayModule("%i = OpLoad %int %iv\n%p = OpAccessChain %pL %l %i\n%q = OpCopyObject %pL %p\n"
	                      "%r = OpAccessChain %pv4 %q %c0\n%v = OpLoad %v4 %r\n"),
	     false},
		{"an array of no elements", BlockArrayModule("%p = OpAccessChain %pv4 %l %c0 %c0\n%v = OpLoad %v4 %p\n"), true},
	};
	for (const auto &row : cases)
	{
		SCOPED_TRACE(row.name);
		// Errors stay in a module, so a shared one would let the first row's error satisfy the
		// later rows.
		BILModule fresh;
		TestClient counted;
		counted.bindingCount = 2;
		NoDescriptors none;
		fresh.client = row.noDescriptors ? static_cast<BILClient *>(&none) : &counted;
		std::string text = row.module;
		// The replaced 25 characters are exactly the sized array declaration; a change to that
		// line in BlockArrayModule must be followed here.
		if (row.noDescriptors)
		{
			/* A runtime array takes its length from the descriptor count. */
			text.replace(text.find("%arr = OpTypeArray %L %u2"), 25, "%arr = OpTypeRuntimeArray %L");
		}
		std::vector<uint32_t> words = Assembly(text, false);
		// Reading has to succeed first, so that the error expected below tells about the split.
		ASSERT_TRUE(BILReadStream(&fresh, words.data(), static_cast<uint32_t>(words.size())));
		splitUniformBlockArrays(&fresh);
		EXPECT_TRUE(fresh.HasErrors());
	}
}

} // namespace

namespace
{

/* The pass list relies on its order: specialisation before folding, buffer
 * blocks moved to StorageBuffer and uniform blocks of a variable count made
 * storage buffers before the buffer pass, transform-feedback offsets moved
 * before the interface passes. One vertex shader needs all of them. */
TEST_F(UniformBlocksTest, ThePassListRunsTheMemoryPassesInTheOrderTheyNeed)
{
	// The default n = 2 would give v three elements; the client's value 4 gives it five, with v[4]
	// as the last one read. Folding before specialisation would settle on the default.
	ReadGlsl("vert", "#version 450\n"
	                 "layout(constant_id = 1) const int n = 2;\nconst int size = n + 1;\n"
	                 "layout(set = 0, binding = 0) buffer B { vec4 v[size]; } b;\n"
	                 "layout(set = 0, binding = 1) uniform U { vec4 k; } u[2];\n"
	                 "layout(location = 0, xfb_buffer = 0, xfb_offset = 0) out vec4 o;\n"
	                 "void main() { o = b.v[n] + u[1].k; gl_Position = o; }\n");
	client.specValues[1] = {4};
	/* Every binding has a variable descriptor count. */
	client.bindingCount = 0;
	ASSERT_TRUE(BILRunPassList(&m)) << (m.errors.empty() ? "" : m.errors[0]);
	// size = n + 1 is a specialisation constant operation until folding, so none may be left.
	EXPECT_TRUE(std::none_of(m.constants.begin(), m.constants.end(),
	                         [](BILConstant *c) { return c->kind == BILKindSpecConstantOp; }));
	// Excluded means that the reads no longer go through the variable: b and u are both reached by
	// address instead.
	EXPECT_EQ(Var("b")->excluded, 1);
	EXPECT_EQ(Var("u")->excluded, 1);
	EXPECT_EQ(Var("u")->storageClass, static_cast<uint32_t>(BILStorageStorageBuffer));
	size_t addresses = 0;
	for (BILInstruction *call : m.InstructionsWithOpcode(BILOpFunctionCall))
	{
		// rfind from position 0 is a prefix test, so callee names with a suffix count as well.
		addresses += call->OperandNode(0)->name.rfind("ZUL::GetSSBOBaseAddress", 0) == 0 ? 1 : 0;
	}
	// At least one address each for b and u.
	EXPECT_GE(addresses, 2u);
	bool xfbOffset = false;
	for (BILVariable *variable : m.globalVariables)
	{
		xfbOffset |= variable->decorations.Find(BILDecorationOwnXfbOffset);
	}
	EXPECT_TRUE(xfbOffset);
}

} // namespace
