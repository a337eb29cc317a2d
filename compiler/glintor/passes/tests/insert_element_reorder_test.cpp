/*
 * LoopReorderInsertElementsPass: which insertion pairs in a loop swap, and
 * that the loop stores the same vectors before and after (and after LICM
 * has hoisted the invariant insertion).
 */
#include "passes/insert_element_reorder.h"

#include <llvm/IR/Instructions.h>
#include <llvm/Transforms/Scalar/LoopPassManager.h>

#include "passes/tests/host_jit.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Fixture that runs the pass over function f of the module Parse left, and reads the loop's
// insertions back as text.
class InsertElementReorderTest : public PassTest
{
  protected:
	// The adaptor is needed because the pass works on loops while the manager runs over a
	// function. What the pass reports as preserved is dropped here, so the cached analyses are
	// cleared whole before another pass may use them.
	void Run()
	{
		llvm::FunctionPassManager passes;
		passes.addPass(llvm::createFunctionToLoopPassAdaptor(LoopReorderInsertElementsPass()));
		passes.run(*module->getFunction("f"), analyses.functions);
		ExpectValid();
		analyses.Clear();
	}
	/* "value@lane" of each insertion in the loop block, in order. */
	std::string Insertions()
	{
		// Only the block named "loop" is read, so a hoisted insertion vanishes from the text and
		// %outside in entry never shows. The lane must be a constant, or the cast fails.
		std::string text;
		for (llvm::BasicBlock &block : *module->getFunction("f"))
			if (block.getName() == "loop")
				for (llvm::Instruction &instruction : block)
					if (auto *insert = llvm::dyn_cast<llvm::InsertElementInst>(&instruction))
						text += (text.empty() ? "" : " ") + insert->getOperand(1)->getName().str() + "@" +
						        std::to_string(llvm::cast<llvm::ConstantInt>(insert->getOperand(2))->getZExtValue());
		return text;
	}
};

/* Stores n vectors to %out; the two insertions are the case's. */
std::string LoopFunction(const char *insertions)
{
	// The insertions must define %v2, which the loop stores. %k and %m are invariant, %x and %y
	// change each round. The test sits at the bottom, so the body runs once even for n <= 0.
	return std::string("define void @f(<2 x float>* %out, float %k, float %m, i32 %n) {\n"
	                   "entry:\n  %outside = insertelement <2 x float> undef, float %m, i32 0\n  br label %loop\n"
	                   "loop:\n  %i = phi i32 [ 0, %entry ], [ %i1, %loop ]\n  %x = sitofp i32 %i to float\n"
	                   "  %y = fadd float %x, 1.0\n") +
	       insertions +
	       "  %slot = getelementptr <2 x float>, <2 x float>* %out, i32 %i\n"
	       "  store <2 x float> %v2, <2 x float>* %slot\n  %i1 = add i32 %i, 1\n"
	       "  %more = icmp slt i32 %i1, %n\n  br i1 %more, label %loop, label %exit\nexit:\n  ret void\n}\n";
}

TEST_F(InsertElementReorderTest, InvariantInsertionsComeFirst)
{
	struct Case
	{
		const char *name;
		const char *insertions;
		// Expected Insertions() text after the pass. With x@0 then k@1 the lanes differ, so k may
		// go first; with both in lane 1 a swap would leave x where k belongs, whether the index is
		// i32 or i64.
		const char *after;
	} cases[] = {
		{"variant then invariant",
	     "  %v1 = insertelement <2 x float> undef, float %x, i32 0\n"
	     "  %v2 = insertelement <2 x float> %v1, float %k, i32 1\n",
	     "k@1 x@0"},
		{"both invariant",
	     "  %v1 = insertelement <2 x float> undef, float %m, i32 0\n"
	     "  %v2 = insertelement <2 x float> %v1, float %k, i32 1\n",
	     "m@0 k@1"},
		{"both variant",
	     "  %v1 = insertelement <2 x float> undef, float %x, i32 0\n"
	     "  %v2 = insertelement <2 x float> %v1, float %y, i32 1\n",
	     "x@0 y@1"},
		{"the same lane twice",
	     "  %v1 = insertelement <2 x float> undef, float %x, i32 1\n"
	     "  %v2 = insertelement <2 x float> %v1, float %k, i32 1\n",
	     "x@1 k@1"},
		{"the same lane in two index types",
	     "  %v1 = insertelement <2 x float> undef, float %x, i64 1\n"
	     "  %v2 = insertelement <2 x float> %v1, float %k, i32 1\n",
	     "x@1 k@1"},
		{"the first insertion outside the loop", "  %v2 = insertelement <2 x float> %outside, float %k, i32 1\n",
	     "k@1"},
	};
	for (const Case &test : cases)
	{
		SCOPED_TRACE(test.name);
		const std::string text = LoopFunction(test.insertions);
		Parse(text.c_str());
		// Must come before Run, which changes the module in place.
		std::unique_ptr<llvm::orc::LLJIT> before = CompileOnHost(*module);
		Run();
		EXPECT_EQ(Insertions(), test.after);
		std::unique_ptr<llvm::orc::LLJIT> after = CompileOnHost(*module);
		ASSERT_TRUE(before && after);
		using Loop = void (*)(float *, float, float, int32_t);
		// Eight vectors of two lanes fill the 16 floats. In the first case vector 3 is {3, 2.5}.
		float expected[16] = {}, got[16] = {};
		LookupOnHost<Loop>(*before, "f")(expected, 2.5f, -3.0f, 8);
		LookupOnHost<Loop>(*after, "f")(got, 2.5f, -3.0f, 8);
		for (int i = 0; i < 16; ++i)
			EXPECT_EQ(expected[i], got[i]) << i;
	}
}

TEST_F(InsertElementReorderTest, LICMThenHoistsTheInvariantInsertion)
{
	Parse(LoopFunction("  %v1 = insertelement <2 x float> undef, float %x, i32 0\n"
	                   "  %v2 = insertelement <2 x float> %v1, float %k, i32 1\n")
	          .c_str());
	RunPasses("function(loop-mssa(licm))");
	// LICM alone can move neither: %v2 is built on %v1, which holds the varying %x. Once the pass
	// puts k first, that insertion depends on nothing in the loop and leaves it.
	EXPECT_EQ(Insertions(), "x@0 k@1");
	Run();
	RunPasses("function(loop-mssa(licm))");
	EXPECT_EQ(Insertions(), "x@0");
}

} // namespace
