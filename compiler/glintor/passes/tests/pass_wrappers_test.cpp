/*
 * What the run operations of the wrapped passes decide by themselves: which
 * bodies they call and what they report preserved.
 */
#include "passes/compile_failure.h"
#include "passes/glsl_hwbrn_workaround.h"
#include "passes/pass_wrappers.h"
#include "passes/tests/pass_test_support.h"

namespace
{

// Runs wrapped passes over two small modules and judges them by the preserved analyses they
// report: the first gives them nothing to do, the second has an entry point and a sample call.
// Runs go through the PassTest helpers, which verify the module and drop cached results, so
// several passes can follow one another on one module.
class PassWrappersTest : public PassTest
{
  protected:
	bool PreservesAll(const llvm::PreservedAnalyses &preserved) { return preserved.areAllPreserved(); }
};

// The shader type is set, but the one function is a plain helper, so the metadata alone must not
// start a body.
const char *const NO_ENTRY_POINTS = "define void @helper(float* %p) {\n  store float 1.0, float* %p\n  ret void\n}\n"
									"!glsl.shader_type = !{!0}\n!0 = !{!\"TessellationControl\"}\n";

TEST_F(PassWrappersTest, WithoutWorkNoBodyRunsAndAllIsPreserved)
{
	Parse(NO_ENTRY_POINTS);
	EXPECT_TRUE(PreservesAll(RunWithTargetAnalyses(TessControlLoopPass())));
	EXPECT_TRUE(PreservesAll(RunWithTargetAnalyses(FilterEmulationForVulkanPass())));
	EXPECT_TRUE(PreservesAll(RunOnFunctionWithTargetAnalyses(GLSLHWBRNWorkAroundPass(), "helper")));
	EXPECT_TRUE(PreservesAll(RunOnFunctionWithTargetAnalyses(EnforceOCLAlignmentPass(), "helper")));
	EXPECT_TRUE(GetPendingPasses(*module).empty());
}

TEST_F(PassWrappersTest, BodiesRunForEntryPointsAndSampleCalls)
{
	Parse("declare <4 x float> @\"ZUL::Sample.2D\"(i32)\n"
	      "define void @glsl_main() {\n  %t = call <4 x float> @\"ZUL::Sample.2D\"(i32 0)\n  ret void\n}\n"
	      "!glsl.shader_type = !{!0}\n!0 = !{!\"TessellationControl\"}\n"
	      "!SPV.API.output_patch_size = !{!1}\n!1 = !{!\"3\"}\n");
	EXPECT_FALSE(PreservesAll(RunWithTargetAnalyses(TessControlLoopPass())));
	bool looped = false;
	// The parsed function has a single unnamed block, so a block of this name can come from the
	// pass alone.
	for (llvm::BasicBlock &block : *module->getFunction("glsl_main"))
		looped |= block.getName() == "BarrierPartitionHeader";
	EXPECT_TRUE(looped);
	/* A sample call whose operands are constants needs no choice. */
	EXPECT_TRUE(PreservesAll(RunWithTargetAnalyses(FilterEmulationForVulkanPass())));
	EXPECT_TRUE(GetPendingPasses(*module).empty());
}

} // namespace
