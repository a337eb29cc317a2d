/*
 * Pass standaloneAnyHitTransform on any-hit shaders compiled at test time.
 */
#include "reader_fixture.h"
#include "spirv/passes/bil_any_hit.h"

namespace
{

// The pass leaves its traces as calls just before a block's terminator, so the tests go through
// the blocks and compare what stands there with the name of a traversal function.
class AnyHitTest : public SpirvReaderTest
{
  protected:
	/* The instruction before the block's last one, by opcode, and the
	 * callee's name when it is a call. */
	static std::string BeforeLast(const BILBlock *block)
	{
		// A block that is empty or holds a single instruction gives an empty string, which matches
		// no callee name.
		const BILInstruction *before = block->lastInstruction != nullptr ? block->lastInstruction->prev : nullptr;
		if (before == nullptr)
		{
			return "";
		}
		// Other instructions come back as their opcode in decimal, so they cannot be mistaken for
		// a callee's name but still say something in a failure message.
		return before->opcode == BILOpFunctionCall ? before->OperandNode(0)->name : std::to_string(before->opcode);
	}
};

const char *const s_anyHit = "#version 460\n#extension GL_EXT_ray_tracing : require\n"
							 "hitAttributeEXT vec2 attribs;\n"
							 "float drop(float x) { if (x > 0.5) ignoreIntersectionEXT; return x * 2.0; }\n"
							 "void main() { float y = drop(attribs.x); if (y > 0.75) terminateRayEXT; }\n";

TEST_F(AnyHitTest, IgnoreTerminateAndAcceptBecomeTraversalCalls)
{
	ASSERT_TRUE(Read(Glsl("rahit", s_anyHit, "--target-env spirv1.4")));
	EXPECT_TRUE(standaloneAnyHitTransform(&m));
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	EXPECT_TRUE(m.InstructionsWithOpcode(BILOpIgnoreIntersectionKHR).empty());
	EXPECT_TRUE(m.InstructionsWithOpcode(BILOpTerminateRayKHR).empty());
	BILVariable *flag = Var("ZUL::hitIgnored");
	ASSERT_NE(flag, nullptr);
	EXPECT_EQ(flag->storageClass, static_cast<uint32_t>(BILStoragePrivate));
	ASSERT_NE(flag->initializer, nullptr);
	// The flag has to start false, or main would take its early return after a call that ignored
	// nothing.
	EXPECT_EQ(static_cast<const BILBoolConstant *>(flag->initializer)->value, 0);
	EXPECT_EQ(CallsOf("ZUL::IgnoreIntersection").size(), 1u);
	EXPECT_EQ(CallsOf("ZUL::TerminateRayTriangle").size(), 1u);

	BILFunction *drop = nullptr;
	BILEntryPoint *main = m.entryPoints[0];
	for (BILFunction *function : m.functions)
	{
		// Searching backwards from position 0 is a test for the prefix, since the compiled name
		// may go on with the parameter types.
		drop = function->name.rfind("drop", 0) == 0 ? function : drop;
	}
	ASSERT_NE(drop, nullptr);
	size_t ignoring = 0;
	for (BILBlock *block : drop->blocks)
	{
		if (BeforeLast(block) == "ZUL::IgnoreIntersection")
		{
			ignoring++;
			// The KHR ignore ended its block. An ordinary call does not, so the block needs a new
			// terminator, and control is not meant to pass the call.
			EXPECT_EQ(block->lastInstruction->opcode, BILOpUnreachable);
			// The expected tail is store, call, Unreachable, so the store is two steps before the
			// last instruction. The flag is set ahead of the call because nothing after the call
			// counts as reached.
			const BILInstruction *store = block->lastInstruction->prev->prev;
			ASSERT_NE(store, nullptr);
			EXPECT_EQ(store->opcode, BILOpStore);
			EXPECT_EQ(store->OperandNode(0), flag);
		}
	}
	EXPECT_EQ(ignoring, 1u);

	/* main tests the flag after calling drop and returns at once; every
	 * return of main accepts the hit first. */
	size_t tests = 0;
	size_t returns = 0;
	size_t terminations = 0;
	for (BILBlock *block : main->blocks)
	{
		const BILInstruction *last = block->lastInstruction;
		// Recognises the inserted test by its shape: a load of the flag directly followed by the
		// conditional branch. The shader's own branch on y compares a float and does not match.
		if (last->opcode == BILOpBranchConditional && last->prev != nullptr && last->prev->opcode == BILOpLoad &&
		    last->prev->OperandNode(0) == flag)
		{
			tests++;
			EXPECT_EQ(last->prev->prev->opcode, BILOpFunctionCall);
			// The operands of the branch are condition, true label and false label, so operand 1
			// is where main goes when the flag is set.
			const BILBlock *early = static_cast<const BILBlock *>(last->OperandNode(1));
			EXPECT_EQ(early->lastInstruction->opcode, BILOpReturn);
		}
		if (last->opcode == BILOpReturn)
		{
			returns++;
			EXPECT_EQ(BeforeLast(block), "ZUL::EndTraverseShaderTriangleCommittedHit");
		}
		if (BeforeLast(block) == "ZUL::TerminateRayTriangle")
		{
			terminations++;
			EXPECT_EQ(last->opcode, BILOpUnreachable);
		}
	}
	// One test, because main calls drop once.
	EXPECT_EQ(tests, 1u);
	EXPECT_GE(returns, 2u) << "the shader's own return and the early one";
	EXPECT_EQ(terminations, 1u);
	// Every accept call in the module is accounted for by a return of main, so drop's own return
	// has none.
	EXPECT_EQ(CallsOf("ZUL::EndTraverseShaderTriangleCommittedHit").size(), returns);
}

TEST_F(AnyHitTest, TheNvFormsLeaveTheRestOfTheirBlock)
{
	ASSERT_TRUE(Read(Glsl("rahit", "#version 460\n#extension GL_NV_ray_tracing : require\n"
	                               "hitAttributeNV vec2 attribs;\n"
	                               "void main() { if (attribs.x > 0.5) ignoreIntersectionNV();"
	                               " if (attribs.y > 0.5) terminateRayNV(); }\n")));
	// Makes sure the compiler really emitted the NV opcode; without it the checks for its absence
	// below would prove nothing.
	ASSERT_FALSE(m.InstructionsWithOpcode(BILOpIgnoreIntersectionNV).empty());
	EXPECT_TRUE(standaloneAnyHitTransform(&m));
	ASSERT_FALSE(m.HasErrors()) << m.errors[0];
	EXPECT_TRUE(m.InstructionsWithOpcode(BILOpIgnoreIntersectionNV).empty());
	EXPECT_TRUE(m.InstructionsWithOpcode(BILOpTerminateRayNV).empty());
	EXPECT_EQ(CallsOf("ZUL::IgnoreIntersection").size(), 1u);
	EXPECT_EQ(CallsOf("ZUL::TerminateRayTriangle").size(), 1u);
	for (BILBlock *block : m.entryPoints[0]->blocks)
	{
		if (BeforeLast(block) == "ZUL::TerminateRayTriangle")
		{
			// The NV forms are plain instructions in the middle of a block, so the terminator that
			// was already there has to survive the rewrite.
			EXPECT_NE(block->lastInstruction->opcode, BILOpUnreachable) << "an NV terminate does not end its block";
		}
	}
}

TEST_F(AnyHitTest, OtherStagesAreLeftAlone)
{
	ASSERT_TRUE(Read(Glsl("rchit",
	                      "#version 460\n#extension GL_EXT_ray_tracing : require\n"
	                      "layout(location = 0) rayPayloadInEXT vec4 payload;\nvoid main() { payload = vec4(1.0); }\n",
	                      "--target-env spirv1.4")));
	EXPECT_FALSE(standaloneAnyHitTransform(&m));
	// Not even the flag variable may be added to a shader of another stage.
	EXPECT_EQ(Var("ZUL::hitIgnored"), nullptr);
}

TEST_F(AnyHitTest, AnAnyHitShaderWithNothingToLowerStillAcceptsAtItsReturns)
{
	ASSERT_TRUE(Read(Glsl("rahit", "#version 460\n#extension GL_EXT_ray_tracing : require\nvoid main() { }\n",
	                      "--target-env spirv1.4")));
	// True although the shader ignores and terminates nothing: the plain return still needs its
	// accept call, and the flag is made regardless.
	EXPECT_TRUE(standaloneAnyHitTransform(&m));
	EXPECT_NE(Var("ZUL::hitIgnored"), nullptr);
	EXPECT_EQ(CallsOf("ZUL::EndTraverseShaderTriangleCommittedHit").size(), 1u);
}

} // namespace
