/* The node importer: what an import brings along, and that each source node
 * is copied once, with a fresh id, into the target. */
#include "bil_importer.h"
#include "reader_fixture.h"

namespace
{

const char *const s_callAndLoop = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionModeId %main LocalSizeId %c8 %c1 %c1
OpName %helper "helper"
OpName %p0 "p0"
OpName %p1 "p1"
OpName %later "later"
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%int = OpTypeInt 32 1
%bool = OpTypeBool
%c0 = OpConstant %int 0
%c1 = OpConstant %int 1
%c8 = OpConstant %int 8
%fnhelper = OpTypeFunction %int %int %int
%unusedType = OpTypeFloat 32
%main = OpFunction %void None %fnvoid
%entry = OpLabel
OpBranch %loop
%loop = OpLabel
%i = OpPhi %int %c0 %entry %later %continue
%cond = OpSLessThan %bool %i %c8
OpLoopMerge %exit %continue None
OpBranchConditional %cond %body %exit
%body = OpLabel
OpBranch %continue
%continue = OpLabel
%later = OpFunctionCall %int %helper %i %c1
OpBranch %loop
%exit = OpLabel
OpReturn
OpFunctionEnd
%helper = OpFunction %int None %fnhelper
%p0 = OpFunctionParameter %int
%p1 = OpFunctionParameter %int
%hb = OpLabel
%sum = OpIAdd %int %p0 %p1
OpReturnValue %sum
OpFunctionEnd
)";

TEST_F(SpirvReaderTest, ImportingAnEntryPointBringsWhatItReachesOnce)
{
	std::vector<uint32_t> words = Assembly(s_callAndLoop, false);
	ASSERT_TRUE(Read(words)) << DumpModule(m);
	BILModule target;
	target.client = &client;
	BILNodeImporter importer(&m, &target);
	ASSERT_EQ(m.entryPoints.size(), 1u);
	BILFunction *copy = importer.ImportFunction(m.entryPoints[0]);

	/* Both functions, the called one with its parameters in order. */
	ASSERT_EQ(target.functions.size(), 2u);
	ASSERT_EQ(target.entryPoints.size(), 1u);
	BILFunction *helper = target.functions[0] == copy ? target.functions[1] : target.functions[0];
	EXPECT_EQ(helper->name, "helper");
	ASSERT_EQ(helper->parameters.size(), 2u);
	EXPECT_EQ(helper->parameters[0]->name, "p0");
	EXPECT_EQ(helper->parameters[1]->name, "p1");
	ASSERT_EQ(copy->blocks.size(), 5u);
	/* The phi names a later instruction: it is imported once and placed in
	 * its own block. */
	BILInstruction *phi = copy->blocks[1]->firstInstruction;
	ASSERT_EQ(phi->opcode, BILOpPhi);
	BILNode *later = phi->OperandNode(2);
	ASSERT_NE(later, nullptr);
	EXPECT_EQ(later->name, "later");
	EXPECT_EQ(static_cast<BILInstruction *>(later)->block, copy->blocks[3]);
	EXPECT_EQ(phi->OperandNode(3), copy->blocks[3]);
	EXPECT_EQ(target.InstructionsWithOpcode(BILOpFunctionCall).size(), 1u);
	/* Nothing unreached: the float type stays behind. */
	for (BILType *type : target.types)
	{
		EXPECT_NE(type->kind, BILKindFloatType);
	}
	/* Every node of the target belongs to it and has a fresh id below the
	 * next free one. */
	for (BILNode *node : target.nodeSet)
	{
		EXPECT_EQ(node->module, &target);
		EXPECT_LT(node->resultId, target.nextResultId);
		EXPECT_EQ(importer.Find(node), nullptr);
	}
	/* The execution mode's id operands refer to the target's constants,
	 * which list the entry point among their uses. */
	const BILOperandList *localSize = target.entryPoints[0]->FindExecutionMode(BILModeLocalSizeId);
	ASSERT_NE(localSize, nullptr);
	BILNode *eight = (*localSize)[0].GetNode();
	ASSERT_NE(eight, nullptr);
	EXPECT_EQ(eight->module, &target);
	bool listed = false;
	for (BILUse *use = eight->firstUse; use != nullptr; use = use->next)
	{
		listed |= use->owner == target.entryPoints[0];
	}
	EXPECT_TRUE(listed);
	/* A second import returns the same copy. */
	EXPECT_EQ(importer.ImportFunction(m.entryPoints[0]), copy);
}

TEST_F(SpirvReaderTest, TwoSourceModulesGiveTwoCopiesOfAnEqualType)
{
	std::vector<uint32_t> words = Glsl("frag", R"(#version 450
layout(location = 0) out vec4 result;
void main() { result = vec4(0.5); })");
	TestClient otherClient;
	BILModule first;
	BILModule second;
	first.client = &client;
	second.client = &otherClient;
	ASSERT_TRUE(BILReadStream(&first, words.data(), static_cast<uint32_t>(words.size())));
	ASSERT_TRUE(BILReadStream(&second, words.data(), static_cast<uint32_t>(words.size())));
	BILModule target;
	target.client = &client;
	BILNodeImporter importer(&first, &target);
	importer.ImportFunction(first.entryPoints[0]);
	importer.copies.clear();
	importer.sourceModule = &second;
	importer.ImportFunction(second.entryPoints[0]);
	size_t floats = 0;
	for (BILType *type : target.types)
	{
		floats += type->kind == BILKindFloatType;
	}
	EXPECT_EQ(floats, 2u);
	EXPECT_EQ(target.entryPoints.size(), 2u);
}

TEST_F(SpirvReaderTest, ExtractionKeepsWorkgroupSizeAndLeavesTheSourceAlone)
{
	std::vector<uint32_t> words = Glsl("comp", R"(#version 450
layout(local_size_x_id = 3, local_size_y = 2) in;
layout(set = 0, binding = 0) buffer Data { uint v[]; } data;
void main() { data.v[0] = 1u; })");
	ASSERT_TRUE(Read(words));
	size_t before = m.nodeSet.size();
	std::unique_ptr<BILModule> extracted(m.ExtractEntryPoint(m.entryPoints[0]));
	EXPECT_EQ(m.nodeSet.size(), before);
	bool found = false;
	for (BILConstant *constant : extracted->constants)
	{
		uint32_t builtIn = 0;
		found |= constant->decorations.FindLiteral(BILDecorationBuiltIn, &builtIn) && builtIn == 25;
	}
	EXPECT_TRUE(found) << DumpModule(*extracted);
	EXPECT_EQ(extracted->client, m.client);
	EXPECT_EQ(extracted->capabilities, m.capabilities);
}

/* A decoration of an interface variable's type may name the entry function
 * itself (an id operand the reader accepts): the import must reach the copy
 * under way, not make a second function with the same blocks. */
TEST_F(SpirvReaderTest, DecorationNamingTheEntryFunctionImportsItOnce)
{
	std::vector<uint32_t> words = Assembly(R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Vertex %main "main" %out
OpMemberDecorate %block 0 AlignmentId %main
%void = OpTypeVoid
%fnvoid = OpTypeFunction %void
%float = OpTypeFloat 32
%block = OpTypeStruct %float
%ptr = OpTypePointer Output %block
%out = OpVariable %ptr Output
%main = OpFunction %void None %fnvoid
%entry = OpLabel
OpReturn
OpFunctionEnd
)",
	                                       false);
	ASSERT_TRUE(Read(words)) << DumpModule(m);
	std::unique_ptr<BILModule> extracted(m.ExtractEntryPoint(m.entryPoints[0]));
	EXPECT_EQ(extracted->entryPoints.size(), 1u) << DumpModule(*extracted);
	EXPECT_EQ(extracted->functions.size(), 1u) << DumpModule(*extracted);
}

} // namespace
