/*
 * ForceNoContractPass over whole modules, with the medium-precision mark as
 * metadata and carried in the flags as it is inside a pipeline run.
 */
#include "passes/no_contract.h"

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/tests/pass_test_support.h"
#include "target/medium_precision.h"

namespace
{

class NoContractTest : public PassTest
{
};

// Names one instruction of the fixture by function and result name, and says whether the pass must
// have reached it.
struct Expectation
{
	const char *function;
	const char *name;
	bool forced; /* no contract, no reassoc, no mark */
};

// The entries with true feed the marked global, also through calls, a compare, a phi and a stack
// slot, so the pass has to follow values across all of these. Entries with false must keep their
// flags, or the pass would be forcing more than it needs to.
const Expectation EXPECTED[] = {
	{"glsl_main", "m", true},
	{"glsl_main", "sum", true},
	{"glsl_main", "viaCall", true},
	{"helper", "h", true},
	{"glsl_main", "cmp.lhs", true},
	{"glsl_main", "cmp", true},
	{"glsl_main", "t", true},
	{"glsl_main", "phi", true},
	{"glsl_main", "slot.v", true},
	{"glsl_main", "joined", true},
	{"write_result", "w", true},
	/* Feeds only the other variable, also through the shared helper. */
	{"glsl_main", "other.in", false},
	{"glsl_main", "other", false},
	{"glsl_main", "keep.m", false},
	{"glsl_main", "keep.sum", false},
};

TEST_F(NoContractTest, ComputationStoredToTheMarkedGlobalLosesContractionAndMediumPrecision)
{
	// The same expectations hold in both forms of the mark. The fixture is parsed again for each
	// round because the pass changes the module.
	for (bool inRun : {false, true})
	{
		SCOPED_TRACE(inRun ? "inside a pipeline run" : "outside a run");
		ParseFixture("no_contract.ll");
		if (inRun)
			CarryMediumPrecisionInFlags(*module);
		llvm::PreservedAnalyses preserved = RunWithTargetAnalyses(ForceNoContractPass());
		EXPECT_FALSE(preserved.areAllPreserved());
		for (const Expectation &expected : EXPECTED)
		{
			SCOPED_TRACE(expected.name);
			llvm::Instruction *instruction = Named(expected.function, expected.name);
			ASSERT_NE(instruction, nullptr);
			// Reads the fast-math flags and the precision mark as separate facts. Inside a run the
			// mark sits in the flags, so the raw flags alone could not be compared the same way in
			// both rounds.
			FPMathAndPrecision state = GetFPMathAndPrecision(instruction);
			EXPECT_EQ(state.fastMath.allowContract(), !expected.forced);
			EXPECT_EQ(state.fastMath.allowReassoc(), !expected.forced);
			/* The other flags stay. */
			EXPECT_TRUE(state.fastMath.noNaNs());
			EXPECT_TRUE(state.fastMath.noInfs());
			EXPECT_TRUE(state.fastMath.allowReciprocal());
		}
		EXPECT_FALSE(GetFPMathAndPrecision(Named("helper", "h")).mediumPrecision);
		EXPECT_FALSE(GetFPMathAndPrecision(Named("glsl_main", "sum")).mediumPrecision);
		EXPECT_TRUE(GetFPMathAndPrecision(Named("glsl_main", "keep.m")).mediumPrecision);
		if (inRun)
		{
			// Turning the flags back into metadata shows that the result outlasts the run: m must
			// not get its mark back, and keep.m must not lose it.
			RestoreMediumPrecisionMarks(*module);
			EXPECT_EQ(Named("glsl_main", "m")->getMetadata(MEDIUM_PRECISION_KIND_NAME), nullptr);
			EXPECT_NE(Named("glsl_main", "keep.m")->getMetadata(MEDIUM_PRECISION_KIND_NAME), nullptr);
		}
	}
}

TEST_F(NoContractTest, AParameterContinuesAtEveryCallWithTheMatchingArgument)
{
	// Only the second parameter of store_it reaches the global. Both calls pass a different value
	// there, so first and second must be forced, while notStored is passed only as the unused
	// first parameter and keeps its flags.
	Parse(R"(
@_I1rA = global float 0.0
define void @store_it(float %unused, float %v) {
  store float %v, float* @_I1rA
  ret void
}
define void @glsl_main(float %a, float %b) {
  %first = fmul fast float %a, %b
  %second = fadd fast float %a, %b
  %notStored = fsub fast float %a, %b
  call void @store_it(float %notStored, float %first)
  call void @store_it(float %notStored, float %second)
  ret void
}
!r = !{!0}
!0 = !{!"1", !"0", !1}
!1 = !{!2}
!2 = !{!"59", !"0"}
)");
	RunWithTargetAnalyses(ForceNoContractPass());
	EXPECT_FALSE(Named("glsl_main", "first")->hasAllowContract());
	EXPECT_FALSE(Named("glsl_main", "second")->hasAllowContract());
	EXPECT_TRUE(Named("glsl_main", "notStored")->hasAllowContract());
}

TEST_F(NoContractTest, AModuleWithoutTheMarkedGlobalIsUnchanged)
{
	ParseFixture("no_contract.ll");
	// The global itself stays in the module; only the named metadata goes. The text is taken after
	// this step, so the comparison covers the pass alone.
	module->getNamedMetadata("result")->eraseFromParent();
	const std::string before = PrintIR(*module);
	EXPECT_TRUE(RunWithTargetAnalyses(ForceNoContractPass()).areAllPreserved());
	EXPECT_EQ(PrintIR(*module), before);
}

} // namespace
