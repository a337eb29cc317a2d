/*
 * The analyses RegisterTargetAnalyses puts in the managers, as a pass sees
 * them: API information, call graph, divergence and the alias stack.
 */
#include <llvm/Analysis/AliasAnalysis.h>

#include "passes/api_info.h"
#include "passes/call_graph_info.h"
#include "passes/target_analyses.h"
#include "passes/tests/pass_test_support.h"

namespace
{

struct Observed
{
	uint32_t stage = 0;
	size_t reachableFromMain = 0;
	bool loadedValueDivergent = false;
	bool argumentDivergent = true;
	bool pointersMayAlias = false;
};

/* Asks every registered analysis once and writes down what it heard. */
class ObservingPass : public llvm::PassInfoMixin<ObservingPass>
{
  public:
	explicit ObservingPass(Observed &observed) : observed(observed) {}

	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses)
	{
		observed.stage = analyses.getResult<APIInfoAnalysis>(module)->Stage;
		const CallGraphInfo &graph = *analyses.getResult<CallGraphInfoAnalysis>(module);
		llvm::Function &main = *module.getFunction("glsl_main");
		observed.reachableFromMain = CollectReachableFunctions(*graph.graph, main).size();
		auto &functions = analyses.getResult<llvm::FunctionAnalysisManagerModuleProxy>(module).getManager();
		const llvm::DivergenceInfo &divergence = *functions.getResult<GPUDivergenceAnalysisWrapper>(main);
		observed.argumentDivergent = divergence.isDivergent(*main.getArg(0));
		observed.loadedValueDivergent = divergence.isDivergent(main.getEntryBlock().front());
		llvm::AAResults &aliases = functions.getResult<llvm::AAManager>(main);
		observed.pointersMayAlias = aliases.alias(main.getArg(0), main.getArg(1)) == llvm::AliasResult::MayAlias;
		return llvm::PreservedAnalyses::all();
	}

  private:
	Observed &observed;
};

class TargetAnalysesTest : public PassTest
{
};

TEST_F(TargetAnalysesTest, PassesSeeTheSystemAnalyses)
{
	Parse("define void @glsl_main(i32* %a, i32* %b) {\n"
	      "  %v = load i32, i32* %a\n  call void @helper()\n  store i32 %v, i32* %b\n  ret void\n}\n"
	      "define void @helper() {\n  ret void\n}\n"
	      "!glsl.shader_type = !{!0}\n!0 = !{!\"Geometry\"}\n");
	Observed observed;
	RunWithTargetAnalyses(ObservingPass(observed));
	EXPECT_EQ(observed.stage, SHADER_STAGE_GEOMETRY);
	EXPECT_EQ(observed.reachableFromMain, 1u);
	/* The qlu cost model answers: a shader function's arguments and a
	 * load from private memory differ between invocations. */
	EXPECT_TRUE(observed.argumentDivergent);
	EXPECT_TRUE(observed.loadedValueDivergent);
	EXPECT_TRUE(observed.pointersMayAlias);
}

} // namespace
