/*
 * Zero-initialisation of private variables on the module's request.
 */
#include "passes/api_info.h"
#include "passes/compile_failure.h"
#include "passes/init_private_vars.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Runs the function pass on one named function and verifies the module after each run. A test
// chooses whether to add the request metadata to LOCALS, then looks at the instruction that
// follows each slot.
class InitPrivateVarsTest : public NamedIRTest
{
  protected:
	llvm::PreservedAnalyses Run(const char *function = "f")
	{
		llvm::PreservedAnalyses preserved =
			InitPrivateVarsPass().run(*module->getFunction(function), analyses.functions);
		ExpectValid();
		return preserved;
	}
	TargetAnalysisManagers analyses;
};

// Three kinds of slot: a scalar, a struct, and an aligned vector in a block that runs only on a
// condition. The function none has no slot at all.
const char *const LOCALS = "define float @f(i1 %c) {\n"
						   "entry:\n"
						   "  %x = alloca float\n"
						   "  %s = alloca { i32, [3 x float] }\n"
						   "  %v = load float, float* %x\n"
						   "  br i1 %c, label %more, label %done\n"
						   "more:\n"
						   "  %late = alloca <3 x i32>, align 16\n"
						   "  br label %done\n"
						   "done:\n"
						   "  ret float %v\n"
						   "}\n"
						   "define void @none() {\n  ret void\n}\n";

TEST_F(InitPrivateVarsTest, WithoutTheRequestNothingChanges)
{
	Parse(LOCALS);
	EXPECT_TRUE(Run().areAllPreserved());
	// x is still directly followed by s, so no store came between them.
	EXPECT_EQ(Named("f", "x")->getNextNode(), Named("f", "s"));
}

TEST_F(InitPrivateVarsTest, EachSlotIsZeroedRightAfterItselfInOneStore)
{
	// The named metadata has no operands; its presence alone is the request.
	Parse((std::string(LOCALS) + "!__gpu.init_private_vars = !{}\n").c_str());
	llvm::PreservedAnalyses preserved = Run();
	EXPECT_FALSE(preserved.areAllPreserved());
	EXPECT_TRUE(preserved.getChecker<APIInfoAnalysis>().preserved());
	// Stores add no block and no branch, so control-flow results stay valid.
	EXPECT_TRUE(preserved.allAnalysesInSetPreserved<llvm::CFGAnalyses>());

	struct Expected
	{
		const char *slot;
		const char *store;
	} expected[] = {
		{"x", "store float 0.000000e+00, float* %x, align 4"},
		{"s", "store { i32, [3 x float] } zeroinitializer, { i32, [3 x float] }* %s, align 4"},
		{"late", "store <3 x i32> zeroinitializer, <3 x i32>* %late, align 16"},
	};
	for (const Expected &row : expected)
	{
		// The store for late must follow its alloca inside the block more and keep that slot's
		// alignment of 16.
		llvm::Instruction *store = Named("f", row.slot)->getNextNode();
		EXPECT_EQ(PrintIR(store), std::string("  ") + row.store) << row.slot;
	}
	/* A function without slots keeps everything. */
	EXPECT_TRUE(Run("none").areAllPreserved());
}

} // namespace
