/*
 * The lowering of an intersection shader compiled at test time: reports
 * become interval tests and commits, returns hand over the committed hit.
 */
#include "bil_compile_driver.h"
#include "reader_fixture.h"

namespace
{

using IntersectionTest = SpirvReaderTest;

// The second report runs only if the first is refused, so the module holds two reports in
// different blocks and both must be lowered.
TEST_F(IntersectionTest, ReportsTestTheIntervalAndCommitAndReturnsHandOverTheHit)
{
	ASSERT_TRUE(Read(Glsl("rint",
	                      "#version 460\n#extension GL_EXT_ray_tracing : require\n"
	                      "hitAttributeEXT vec2 attribs;\n"
	                      "void main() { attribs = vec2(0.5); if (!reportIntersectionEXT(1.0, 0u))"
	                      " reportIntersectionEXT(2.0, 1u); }\n",
	                      "--target-env spirv1.4")));
	EXPECT_TRUE(LowerIntersectionShader(&m));
	// The message is evaluated only when the assertion fails, and then errors has a first element.
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	EXPECT_TRUE(m.InstructionsWithOpcode(BILOpReportIntersectionKHR).empty());
	for (const char *name : {"ZUL::hitIgnored", "ZUL::privateHitT", "ZUL::privateHitKind", "ZUL::hitCommitted",
	                         "ZUL::committedHitT", "ZUL::committedHitKind", "ZUL::committedHitAttr"})
	{
		BILVariable *variable = Var(name);
		ASSERT_NE(variable, nullptr) << name;
		EXPECT_EQ(variable->storageClass, static_cast<uint32_t>(BILStoragePrivate)) << name;
	}
	// Declared as a hit attribute in the source, it has to become private like the variables that
	// the lowering adds.
	EXPECT_EQ(Var("attribs")->storageClass, static_cast<uint32_t>(BILStoragePrivate));
	// The shader names neither built-in; the interval test needs both bounds of the ray, so the
	// lowering has to bring them in.
	EXPECT_NE(m.FindBuiltInVariable(BILBuiltInRayTmaxKHR), nullptr);
	EXPECT_NE(m.FindBuiltInVariable(BILBuiltInRayTminKHR), nullptr);
	EXPECT_EQ(CallsOf("ZUL::RayLoadCandidateIsOpaque").size(), 0u)
		<< "without an any-hit shader every candidate commits";

	/* Each report's value: false from the test, true from the commit. */
	const std::vector<BILInstruction *> &phis = m.InstructionsWithOpcode(BILOpPhi);
	size_t reportPhis = 0;
	for (BILInstruction *phi : phis)
	{
		// Phi operands alternate between a value and the block it comes from. Four operands mean
		// two ways in, which is the shape of a report's result; other phis are passed over.
		if (phi->operandCount != 4)
		{
			continue;
		}
		reportPhis++;
		EXPECT_EQ(static_cast<BILBoolConstant *>(phi->OperandNode(0))->value, 0);
		EXPECT_EQ(static_cast<BILBoolConstant *>(phi->OperandNode(2))->value, 1);
		// The block that supplies false is the one that made the test, so its last instruction
		// must be the branch on the interval. The opcode is checked before the condition is read
		// from operand 0.
		const BILBlock *test = static_cast<const BILBlock *>(phi->OperandNode(1));
		const BILInstruction *branch = test->lastInstruction;
		ASSERT_EQ(branch->opcode, BILOpBranchConditional);
		const BILInstruction *within = static_cast<const BILInstruction *>(branch->OperandNode(0));
		EXPECT_EQ(within->opcode, BILOpLogicalAnd);
		EXPECT_EQ(static_cast<const BILInstruction *>(within->OperandNode(0))->opcode, BILOpFOrdLessThanEqual);
		EXPECT_EQ(static_cast<const BILInstruction *>(within->OperandNode(1))->opcode, BILOpFOrdGreaterThanEqual);
	}
	EXPECT_EQ(reportPhis, 2u);

	size_t returns = 0;
	for (auto block = BILReturnBlockIterator::begin(&m); block != BILReturnBlockIterator::end(&m); ++block)
	{
		returns++;
	}
	// Without this, a lowering that lost the returns and the calls alike would pass the
	// comparisons below as 0 == 0.
	EXPECT_GE(returns, 1u);
	EXPECT_EQ(CallsOf("ZUL::EndTraverseShaderCommittedHit").size(), returns);
	EXPECT_EQ(CallsOf("ZUL::EndTraverseShader").size(), returns);
	EXPECT_EQ(CallsOf("ZUL::GetHitAttrBase").size(), returns) << "the committed attribute goes out with the hit";
}

// Unlike the test above, this shader declares no hit attribute, so the attribute call and its
// private variable must both be missing.
TEST_F(IntersectionTest, TerminatingTheRayHandsOverTheCandidate)
{
	ASSERT_TRUE(Read(Glsl("rint",
	                      "#version 460\n#extension GL_EXT_ray_tracing : require\n"
	                      "void main() { reportIntersectionEXT(1.0, 0u); }\n",
	                      "--target-env spirv1.4")));
	/* An intersection shader cannot terminate the ray itself; its any-hit
	 * shader can, and it is lowered alike wherever it stands. */
	BILInstruction *report = m.InstructionsWithOpcode(BILOpReportIntersectionKHR)[0];
	// Created outside any block, then placed behind the report by hand, since GLSL offers no way
	// to write it in this stage.
	BILInstruction *terminate = m.CreateInstruction(BILOpTerminateRayNV, nullptr, {});
	report->InsertAfter(terminate);
	EXPECT_TRUE(LowerIntersectionShader(&m));
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	EXPECT_TRUE(m.InstructionsWithOpcode(BILOpTerminateRayNV).empty());
	EXPECT_EQ(CallsOf("ZUL::TerminateRay").size(), 1u);
	EXPECT_EQ(CallsOf("ZUL::GetHitAttrBase").size(), 0u) << "no hit attribute, nothing to hand over";
	EXPECT_EQ(Var("ZUL::committedHitAttr"), nullptr);
}

} // namespace
