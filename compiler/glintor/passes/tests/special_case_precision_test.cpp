/*
 * SpecialCasePrecisionPass over a fragment module: which normalisations
 * keep their medium-precision marks, inside a pipeline run and outside
 * one, and that the result does not depend on the run.
 */
#include "passes/medium_precision_passes.h"

#include "passes/tests/pass_test_support.h"
#include "target/medium_precision.h"

namespace
{

class SpecialCasePrecisionTest : public PassTest
{
};

TEST_F(SpecialCasePrecisionTest, NormalisationsKeepTheirMarksOnlyWhenTheyFeedCrossProducts)
{
	struct Case
	{
		const char *function;
		bool kept;
	} cases[] = {
		{"only_cross", true},
		{"only_stored", false},
		{"through_phi", true},
		/* The PHI node reaches a cross product through a copy, and an fadd. */
		{"through_phi_and_fadd", false},
		/* Not from input memory: not a normalisation this pass knows. */
		{"computed", true},
		/* Too small a block to be examined, and the same shape examined. */
		{"small_block", true},
		{"padded_block", false},
	};
	for (bool inRun : {false, true})
	{
		SCOPED_TRACE(inRun ? "inside a pipeline run" : "outside a run");
		ParseFixture("normalisations.ll");
		if (inRun)
			CarryMediumPrecisionInFlags(*module);
		for (const Case &test : cases)
		{
			SCOPED_TRACE(test.function);
			llvm::PreservedAnalyses preserved =
				RunOnFunctionWithTargetAnalyses(SpecialCasePrecisionPass(), test.function);
			EXPECT_EQ(preserved.areAllPreserved(), test.kept);
			for (const char *name : {"n", "dot", "rsqrt"})
				EXPECT_EQ(HasMediumPrecision(*Named(test.function, name)), test.kept) << name;
			/* The element products keep theirs either way. */
			EXPECT_TRUE(HasMediumPrecision(*Named(test.function, "n0")));
		}
	}
}

TEST_F(SpecialCasePrecisionTest, EveryRunGivesTheSameModule)
{
	std::string printed[2];
	ParseFixture("normalisations.ll");
	for (std::string &text : printed)
	{
		llvm::LLVMContext fresh;
		llvm::SMDiagnostic error;
		std::unique_ptr<llvm::Module> copy = llvm::parseAssemblyString(fixtureText, error, fresh);
		ASSERT_TRUE(copy);
		TargetAnalysisManagers managers;
		for (llvm::Function &function : *copy)
			if (!function.isDeclaration())
				SpecialCasePrecisionPass().run(function, managers.functions);
		text = PrintIR(*copy);
	}
	EXPECT_EQ(printed[0], printed[1]);
}

} // namespace
