/*
 * ForceMediumPrecisionPass over a fragment module: which operations of the
 * slices stored to the output space are marked, inside a pipeline run and
 * outside one, and that the result does not depend on the run.
 */
#include "passes/medium_precision_passes.h"

#include "passes/tests/pass_test_support.h"
#include "target/medium_precision.h"

namespace
{

class ForceMediumPrecisionTest : public PassTest
{
};

TEST_F(ForceMediumPrecisionTest, FloatOperationsOfOutputSlicesFromUniformAndInputMemoryAreMarked)
{
	struct Case
	{
		const char *function;
		const char *name;
		bool marked;
	} cases[] = {
		{"marked", "loaded", true},
		{"marked", "scaled", true},
		{"marked", "called", true},
		{"marked", "at", false},
		/* Memory of another space anywhere in the slice: nothing. */
		{"other_space", "loaded", false},
		{"other_space", "scaled", false},
		{"other_space", "sum", false},
		/* A private function in the slice: nothing. */
		{"private_call", "loaded", false},
		{"private_call", "called", false},
		/* A marked operation ends the path; element operations are never
		 * marked, comparisons and selects are. */
		{"stops_at_mark", "inner", false},
		{"stops_at_mark", "outer", true},
		{"stops_at_mark", "last", true},
		{"stops_at_mark", "less", true},
		{"stops_at_mark", "picked", true},
		{"stops_at_mark", "vector", false},
		{"no_output", "doubled", false},
	};
	for (bool inRun : {false, true})
	{
		SCOPED_TRACE(inRun ? "inside a pipeline run" : "outside a run");
		ParseFixture("output_precision.ll");
		if (inRun)
			CarryMediumPrecisionInFlags(*module);
		EXPECT_FALSE(RunWithTargetAnalyses(ForceMediumPrecisionPass()).areAllPreserved());
		for (const Case &test : cases)
		{
			SCOPED_TRACE(std::string(test.function) + " " + test.name);
			llvm::Instruction *instruction = Named(test.function, test.name);
			ASSERT_NE(instruction, nullptr);
			EXPECT_EQ(HasMediumPrecision(*instruction), test.marked);
		}
		if (inRun)
		{
			RestoreMediumPrecisionMarks(*module);
			EXPECT_NE(Named("marked", "scaled")->getMetadata(MEDIUM_PRECISION_KIND_NAME), nullptr);
			EXPECT_FALSE(Named("marked", "scaled")->hasApproxFunc());
		}
	}
}

TEST_F(ForceMediumPrecisionTest, AFunctionWithoutOutputStoresReportsAllPreserved)
{
	ParseFixture("output_precision.ll");
	TargetAnalysisManagers managers;
	EXPECT_TRUE(
		ForceMediumPrecisionPass().run(*module->getFunction("no_output"), managers.functions).areAllPreserved());
	EXPECT_FALSE(ForceMediumPrecisionPass().run(*module->getFunction("marked"), managers.functions).areAllPreserved());
}

TEST_F(ForceMediumPrecisionTest, EveryRunGivesTheSameModule)
{
	std::string printed[2];
	for (std::string &text : printed)
	{
		llvm::LLVMContext fresh;
		llvm::SMDiagnostic error;
		ParseFixture("output_precision.ll");
		std::unique_ptr<llvm::Module> copy = llvm::parseAssemblyString(fixtureText, error, fresh);
		ASSERT_TRUE(copy);
		TargetAnalysisManagers managers;
		ForceMediumPrecisionPass().run(*copy, managers.modules);
		text = PrintIR(*copy);
	}
	EXPECT_EQ(printed[0], printed[1]);
}

} // namespace
