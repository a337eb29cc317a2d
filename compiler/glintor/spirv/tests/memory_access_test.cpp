/* Memory operands of loads, stores and copies, and the tracing of resource
 * values back to their variables. */
#include "bil_memory_access.h"
#include "reader_fixture.h"

namespace
{

// Checks how memory operands are unpacked from an instruction and written back, and how image and
// sampler values are followed to the variables they were loaded from. SetUp gives each test one
// function with one block and two private floats, which the operand tests use as pointers. Operand
// lists are flattened to plain numbers for comparison. The tracing test replaces hand-built nodes
// with an assembled module, because it needs calls and stores that feed each other.
class MemoryAccessTest : public SpirvReaderTest
{
  protected:
	BILFunction *function = nullptr;
	BILBlock *block = nullptr;
	BILVariable *a = nullptr;
	BILVariable *b = nullptr;

	void SetUp() override
	{
		function = Function();
		block = Block(function);
		a = Variable(Float(), BILStoragePrivate);
		b = Variable(Float(), BILStoragePrivate);
	}
	/* The words of an operand list: node operands as -1. */
	static std::vector<int64_t> Words(const BILOperandList &list)
	{
		std::vector<int64_t> words;
		for (const BILOperand &operand : list)
		{
			// A literal is a 32-bit word widened to 64 bits, so it cannot be mistaken for the -1
			// that marks a node.
			words.push_back(operand.IsNode() ? int64_t{-1} : int64_t{operand.Word()});
		}
		return words;
	}
	static std::vector<int64_t> Words(const BILInstruction *instruction)
	{
		BILOperandList list;
		for (uint32_t i = 0; i < instruction->operandCount; i++)
		{
			list.push_back(instruction->Operand(i));
		}
		return Words(list);
	}
};

TEST_F(MemoryAccessTest, OperandsReadAndRebuilt)
{
	// SPIR-V passes a scope by id, so it shows up as -1 in the expected words, while an alignment
	// is a literal and keeps its value.
	BILNode *scope = Uint()->GetIntConstant(1);
	const struct
	{
		uint32_t opcode;
		BILOperandList operands;
		// The complete operand list expected after the round trip, pointers included. A copy with
		// two masks keeps them apart: 1 for the target, then 4 for the source.
		std::vector<int64_t> rebuilt;
	} rows[] = {
		/* No memory operands: nothing for a load, a 0 mask for the target of
		 * a copy. */
		{BILOpLoad, Ops({N(a)}), {-1}},
		{BILOpCopyMemory, Ops({N(a), N(b)}), {-1, -1, 0}},
		/* One set on a copy applies to both sides. */
		{BILOpCopyMemory, Ops({N(a), N(b), L(BILMemoryAligned), L(4)}), {-1, -1, 2, 4, 2, 4}},
		{BILOpCopyMemorySized,
	     Ops({N(a), N(b), N(scope), L(BILMemoryVolatile), L(BILMemoryNontemporal)}),
	     {-1, -1, -1, 1, 4}},
		{BILOpStore,
	     Ops({N(a), N(b), L(BILMemoryMakePointerAvailable | BILMemoryNonPrivatePointer | BILMemoryAligned), L(16),
	          N(scope)}),
	     {-1, -1, 0x2a, 16, -1}},
		/* A mask asking for operands the instruction lacks keeps the bits it
		 * can fill. */
		{BILOpLoad, Ops({N(a), L(BILMemoryAligned | BILMemoryMakePointerVisible)}), {-1}},
	};
	// In the store row the mask 0x2a is Aligned 0x2, MakePointerAvailable 0x8 and
	// NonPrivatePointer 0x20. Its operands follow in ascending bit order, so the alignment 16
	// comes before the scope.
	for (const auto &row : rows)
	{
		BILInstruction *instruction =
			Emit(block, row.opcode, row.opcode == BILOpLoad ? Float() : nullptr, row.operands);
		BILMemoryAccess access(instruction);
		// The access record holds just the memory operands; the original instruction is passed in
		// again to supply the rest, such as the pointers.
		BILInstruction *rebuilt = access.RebuildInstruction(instruction);
		EXPECT_EQ(Words(rebuilt), row.rebuilt) << "opcode " << row.opcode << " of " << row.operands.size();
		EXPECT_EQ(rebuilt->opcode, row.opcode);
		// The rebuilt instruction belongs to no block yet, so whoever asks for it has to insert
		// it.
		EXPECT_EQ(rebuilt->block, nullptr);
	}
	BILInstruction *store =
		Emit(block, BILOpStore, nullptr,
	         Ops({N(a), N(b), L(BILMemoryMakePointerAvailable | BILMemoryAligned), L(16), N(scope)}));
	BILMemoryAccess access(store);
	// A store writes through its pointer, so its operands describe the target side and there is no
	// source side to fill in.
	EXPECT_TRUE(access.hasTarget);
	EXPECT_FALSE(access.hasSource);
	EXPECT_EQ(access.target.alignment, 16u);
	EXPECT_EQ(access.target.availableScope, scope);
	// The mask has no MakePointerVisible bit, so that scope stays null.
	EXPECT_EQ(access.target.visibleScope, nullptr);
	/* An opcode without memory operands appends nothing. */
	BILOperandList list;
	access.AppendOperands(BILOpIAdd, list);
	EXPECT_TRUE(list.empty());
	// A default record adds no mask word here, unlike the 0 that the plain copy above gets for its
	// target.
	list.AppendMemoryOperands(BILAccessRecord(), true);
	EXPECT_TRUE(list.empty());
}

// The image sampled in the callee can come from three variables. A local receives imageA and then
// imageB, a selection adds imageC, and the result travels through a call argument, a parameter and
// a copy into the sampled image. OpName is given to the nodes that the test looks up or expects in
// the result.
const char *const s_resources = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main" %out
OpExecutionMode %main OriginUpperLeft
OpName %imageA "imageA"
OpName %imageB "imageB"
OpName %imageC "imageC"
OpName %sampler "sampler"
OpName %si "si"
OpName %fromLocal "fromLocal"
OpName %texel "texel"
OpDecorate %out Location 0
OpDecorate %imageA DescriptorSet 0
OpDecorate %imageA Binding 0
OpDecorate %imageB DescriptorSet 0
OpDecorate %imageB Binding 1
OpDecorate %imageC DescriptorSet 0
OpDecorate %imageC Binding 2
OpDecorate %sampler DescriptorSet 0
OpDecorate %sampler Binding 3
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%bool = OpTypeBool
%true = OpConstantTrue %bool
%float = OpTypeFloat 32
%v2 = OpTypeVector %float 2
%v4 = OpTypeVector %float 4
%zero = OpConstant %float 0
%coord = OpConstantComposite %v2 %zero %zero
%image = OpTypeImage %float 2D 0 0 0 1 Unknown
%pimage = OpTypePointer UniformConstant %image
%samplerType = OpTypeSampler
%psampler = OpTypePointer UniformConstant %samplerType
%sampled = OpTypeSampledImage %image
%pfimage = OpTypePointer Function %image
%fnsample = OpTypeFunction %v4 %image
%imageA = OpVariable %pimage UniformConstant
%imageB = OpVariable %pimage UniformConstant
%imageC = OpVariable %pimage UniformConstant
%sampler = OpVariable %psampler UniformConstant
%pout = OpTypePointer Output %v4
%out = OpVariable %pout Output
%main = OpFunction %void None %fnvoid
%entry = OpLabel
%local = OpVariable %pfimage Function
%la = OpLoad %image %imageA
OpStore %local %la
%lb = OpLoad %image %imageB
OpStore %local %lb
%fromLocal = OpLoad %image %local
%lc = OpLoad %image %imageC
%chosen = OpSelect %image %true %fromLocal %lc
%r = OpFunctionCall %v4 %sample %chosen
OpStore %out %r
OpReturn
OpFunctionEnd
%sample = OpFunction %v4 None %fnsample
%param = OpFunctionParameter %image
%body = OpLabel
%copy = OpCopyObject %image %param
%s = OpLoad %samplerType %sampler
%si = OpSampledImage %sampled %copy %s
%texel = OpImageSampleImplicitLod %v4 %si %coord
OpReturnValue %texel
OpFunctionEnd
)";

TEST_F(MemoryAccessTest, ResourcesTracedThroughStoresCallsAndSelections)
{
	std::vector<uint32_t> words = Assembly(s_resources, false);
	ASSERT_TRUE(Read(words)) << DumpModule(m);
	// Names need not be unique in a module; this returns the first match in the node set, or null.
	auto named = [this](const std::string &name) -> BILNode *
	{
		for (BILNode *node : m.nodeSet)
		{
			if (node->name == name)
			{
				return node;
			}
		}
		return nullptr;
	};
	auto names = [](const std::vector<BILVariable *> &variables)
	{
		std::vector<std::string> list;
		for (BILVariable *variable : variables)
		{
			list.push_back(variable->name);
		}
		// Sorted so that the comparison does not depend on the order in which the trace meets the
		// variables.
		std::sort(list.begin(), list.end());
		return list;
	};
	BILNode *si = named("si");
	ASSERT_NE(si, nullptr);
	std::vector<BILVariable *> variables;
	EXPECT_TRUE(static_cast<BILValue *>(si)->CollectResourceVariables(variables));
	// The trace does not weigh execution order or conditions: imageA counts although the store of
	// imageB follows it, and imageC counts although the selection's condition is constant true.
	EXPECT_EQ(names(variables), (std::vector<std::string>{"imageA", "imageB", "imageC", "sampler"}));
	/* Asking again adds nothing twice. */
	EXPECT_TRUE(static_cast<BILValue *>(named("fromLocal"))->CollectResourceVariables(variables));
	EXPECT_EQ(variables.size(), 4u);

	/* An instruction that cannot carry a resource fails the trace with a
	 * message, not the process. */
	BILInstruction *texel = static_cast<BILInstruction *>(named("texel"));
	ASSERT_NE(texel, nullptr);
	// Emptied so that the failing trace does not start with the four variables found above.
	variables.clear();
	EXPECT_FALSE(texel->CollectResourceVariables(variables));
	ASSERT_FALSE(m.errors.empty());
	// Opcode 87 is OpImageSampleImplicitLod, whose result is a colour and not a resource.
	EXPECT_NE(m.errors.back().find("opcode 87"), std::string::npos);
}

TEST_F(MemoryAccessTest, RowMajorAndMatrixPointerQueries)
{
	BILType *matrix = m.GetMatrixType(4, Vec(4, Float()), With(BILDecorationRowMajor));
	BILType *plain = m.GetMatrixType(3, Vec(3, Float()));
	BILStructType *structType = static_cast<BILStructType *>(
		m.CreateStructType({matrix, plain}, {"m", "p"}, {BILDecorationMap(), BILDecorationMap()}, BILDecorationMap()));
	BILVariable *variable = Variable(structType, BILStorageUniform);
	// The chain stops at the matrix member itself, with no column index after it.
	BILInstruction *toRowMajor =
		Emit(block, BILOpAccessChain, Ptr(matrix, BILStorageUniform), Ops({N(variable), N(Int()->GetIntConstant(0))}));
	BILInstruction *toPlain =
		Emit(block, BILOpAccessChain, Ptr(plain, BILStorageUniform), Ops({N(variable), N(Int()->GetIntConstant(1))}));
	EXPECT_TRUE(toRowMajor->ReachesRowMajorMatrix());
	EXPECT_FALSE(toPlain->ReachesRowMajorMatrix());
	// The variable points to the struct. That a member inside is row-major does not count until a
	// chain has stepped to it.
	EXPECT_FALSE(variable->ReachesRowMajorMatrix());
	/* Another node kind answers false instead of ending the process. */
	EXPECT_FALSE(static_cast<BILValue *>(Int()->GetIntConstant(3))->ReachesRowMajorMatrix());
	EXPECT_TRUE(toPlain->IsPointerToMatrix());
	EXPECT_FALSE(variable->IsPointerToMatrix());
}

} // namespace
