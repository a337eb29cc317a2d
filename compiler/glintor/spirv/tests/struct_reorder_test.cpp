/*
 * Pass reorderBlocksByOffset on assembled modules: member order, and every
 * member number that refers to a reordered struct.
 */
#include "reader_fixture.h"
#include "spirv/passes/bil_struct_reorder.h"

namespace
{

// Reads a module into m, runs reorderBlocksByOffset on it and inspects the same nodes afterwards.
// The pass edits types and instructions in place, so pointers taken before the call stay usable
// after it.
class StructReorderTest : public SpirvReaderTest
{
  protected:
	// Looks up instructions only. This one-argument form hides the base's Named, which is why the
	// tests that want a struct type spell out SpirvReaderTest::Named.
	BILInstruction *Named(const char *name) const
	{
		return static_cast<BILInstruction *>(SpirvReaderTest::Named(name, BILKindInstruction));
	}
	// Reads an access chain index, which is a node and not a literal. The cast is unchecked, so
	// the operand must be an integer constant. Operand 0 is the base pointer and the indices start
	// at 1.
	static uint64_t IndexValue(const BILInstruction *chain, uint32_t operand)
	{
		return static_cast<const BILIntConstant *>(chain->OperandNode(operand))->bits;
	}
};

/* S = {float x at 16, vec4 y at 0} inside a buffer block B = {S s at 0,
 * float n at 32, float rt[] at 36}: S is out of order, B is not. */
const char *const s_outOfOrder = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpName %S "S"
OpMemberName %S 0 "x"
OpMemberName %S 1 "y"
OpName %cx "cx"
OpName %cy "cy"
OpName %cyz "cyz"
OpName %pxy "pxy"
OpName %ex "ex"
OpName %ins "ins"
OpName %made "made"
OpName %len "len"
OpName %Over "Over"
OpMemberDecorate %S 0 Offset 16
OpMemberDecorate %S 1 Offset 0
OpDecorate %B Block
OpMemberDecorate %B 0 Offset 0
OpMemberDecorate %B 1 Offset 32
OpMemberDecorate %B 2 Offset 36
OpDecorate %rta ArrayStride 4
OpDecorate %buf DescriptorSet 0
OpDecorate %buf Binding 0
OpMemberDecorate %Over 0 Offset 0
OpMemberDecorate %Over 1 Offset 8
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%float = OpTypeFloat 32
%v4 = OpTypeVector %float 4
%S = OpTypeStruct %float %v4
%rta = OpTypeRuntimeArray %float
%B = OpTypeStruct %S %float %rta
%Over = OpTypeStruct %v4 %float
%u0 = OpConstant %uint 0
%u1 = OpConstant %uint 1
%u2 = OpConstant %uint 2
%f1 = OpConstant %float 1
%f0 = OpConstant %float 0
%vz = OpConstantComposite %v4 %f0 %f0 %f0 %f0
%sconst = OpConstantComposite %S %f1 %vz
%pB = OpTypePointer StorageBuffer %B
%pS = OpTypePointer StorageBuffer %S
%pf = OpTypePointer StorageBuffer %float
%pv4 = OpTypePointer StorageBuffer %v4
%buf = OpVariable %pB StorageBuffer
%main = OpFunction %void None %fn
%entry = OpLabel
%cx = OpAccessChain %pf %buf %u0 %u0
%cy = OpAccessChain %pv4 %buf %u0 %u1
%cyz = OpAccessChain %pf %buf %u0 %u1 %u2
%ps = OpAccessChain %pS %buf %u0
%pxy = OpPtrAccessChain %pv4 %ps %u0 %u1
%s = OpLoad %S %ps
%ex = OpCompositeExtract %float %s 0
%ins = OpCompositeInsert %S %f1 %s 0
%y = OpCompositeExtract %v4 %s 1
%made = OpCompositeConstruct %S %ex %y
OpStore %ps %made
OpStore %ps %sconst
%len = OpArrayLength %uint %buf 2
OpReturn
OpFunctionEnd
)";

TEST_F(StructReorderTest, MembersFollowTheirOffsetsAndEveryMemberNumberFollowsThem)
{
	ASSERT_TRUE(Read(Assembly(s_outOfOrder, false)));
	BILStructType *s = static_cast<BILStructType *>(SpirvReaderTest::Named("S", BILKindStructType));
	ASSERT_NE(s, nullptr);
	// Taken before the pass runs, because member 1 is the vec4 only in the old order.
	BILType *vector = s->SubType(1);
	EXPECT_TRUE(reorderBlocksByOffset(&m));
	EXPECT_EQ(s->SubType(0), vector);
	EXPECT_EQ(s->SubType(1), Float());
	EXPECT_EQ(s->memberNames, (std::vector<std::string>{"y", "x"}));
	// Starts at 1, a value neither member has, so a decoration that is not found fails the checks
	// below instead of passing as offset 0.
	uint32_t offsets[2] = {1, 1};
	s->memberDecorations[0].FindLiteral(BILDecorationOffset, &offsets[0]);
	s->memberDecorations[1].FindLiteral(BILDecorationOffset, &offsets[1]);
	EXPECT_EQ(offsets[0], 0u);
	EXPECT_EQ(offsets[1], 16u);

	// The float x moves from member 0 to member 1, so the chain buf, 0, 0 becomes buf, 0, 1.
	// Operand 1 picks S within B and operand 2 the member of S.
	EXPECT_EQ(IndexValue(Named("cx"), 2), 1u);
	EXPECT_EQ(IndexValue(Named("cy"), 2), 0u);
	EXPECT_EQ(IndexValue(Named("cyz"), 1), 0u) << "the block's own index stays";
	EXPECT_EQ(IndexValue(Named("cyz"), 3), 2u) << "the vector component stays";
	EXPECT_EQ(IndexValue(Named("pxy"), 1), 0u) << "the element index of the pointer form stays";
	EXPECT_EQ(IndexValue(Named("pxy"), 2), 0u);
	// Extract, insert and array length hold their member numbers as literal words, so these are
	// read with Word and not through a constant node.
	EXPECT_EQ(Named("ex")->Operand(1).Word(), 1u);
	EXPECT_EQ(Named("ins")->Operand(2).Word(), 1u);
	EXPECT_EQ(Named("len")->Operand(1).Word(), 2u) << "B keeps its order";
	BILInstruction *made = Named("made");
	// The constituents of a construct must swap along with the members: the vec4 now comes first
	// and the extracted float second.
	EXPECT_EQ(made->OperandNode(0)->GetType(), vector);
	EXPECT_EQ(made->OperandNode(1), Named("ex"));
	// Keeps the loop from passing without having checked a constant of type S.
	bool constantFound = false;
	for (BILConstant *constant : m.constants)
	{
		if (constant->type == s && constant->kind == BILKindCompositeConstant)
		{
			constantFound = true;
			const auto &constituents = static_cast<BILCompositeConstant *>(constant)->constituents;
			EXPECT_EQ(constituents[0]->GetType(), vector);
			EXPECT_EQ(constituents[1]->GetType(), Float());
		}
	}
	EXPECT_TRUE(constantFound);

	// In Over the vec4 at 0 covers bytes 0 to 15 and the float at 8 lies inside it. The offsets
	// already ascend, so the members stay in place and only their Offset decorations go.
	BILStructType *over = static_cast<BILStructType *>(SpirvReaderTest::Named("Over", BILKindStructType));
	ASSERT_NE(over, nullptr);
	EXPECT_FALSE(over->memberDecorations[0].Find(BILDecorationOffset)) << "overlapping members lose Offset";
	EXPECT_FALSE(over->memberDecorations[1].Find(BILDecorationOffset));
	EXPECT_EQ(over->SubType(1), Float());
	// The result tells whether the pass changed something, so a second run over its own output
	// must return false.
	EXPECT_FALSE(reorderBlocksByOffset(&m)) << "nothing is out of order now";
}

TEST_F(StructReorderTest, StructsInOffsetOrderAreLeftAlone)
{
	// Here a is at 0 and b at 16, already ascending; the gap between them is no reason to reorder.
	ReadGlsl("comp", "#version 450\nlayout(local_size_x = 1) in;\n"
	                 "layout(std430, binding = 0) buffer B { float a; layout(offset = 16) vec4 b; } b;\n"
	                 "void main() { b.a = b.b.x; }\n");
	EXPECT_FALSE(reorderBlocksByOffset(&m));
}

} // namespace
