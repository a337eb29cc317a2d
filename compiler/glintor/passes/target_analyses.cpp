/*
 * Runs LLVM's divergence analysis on one function, taking the cost model, both dominator trees and
 * the loop info from the function analysis manager, which reuses cached results. The keys defined
 * here identify the three analyses to the managers by address.
 */
#include "passes/target_analyses.h"

#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/PostDominators.h>
#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/IR/Dominators.h>

llvm::AnalysisKey GPUDivergenceAnalysisWrapper::Key;
llvm::AnalysisKey UFAliasAnalysis::Key;
llvm::AnalysisKey UFModuleAliasAnalysis::Key;

GPUDivergenceAnalysisWrapper::Result GPUDivergenceAnalysisWrapper::run(llvm::Function &function,
                                                                       llvm::FunctionAnalysisManager &analyses)
{
	const llvm::TargetTransformInfo &costs = analyses.getResult<llvm::TargetIRAnalysis>(function);
	// The result keeps references to both trees and the loop info, so it must not outlive them.
	const llvm::DominatorTree &dominators = analyses.getResult<llvm::DominatorTreeAnalysis>(function);
	const llvm::PostDominatorTree &postDominators = analyses.getResult<llvm::PostDominatorTreeAnalysis>(function);
	const llvm::LoopInfo &loops = analyses.getResult<llvm::LoopAnalysis>(function);
	/* Reducibility is not known: an irreducible function is all divergent. */
	return std::make_unique<llvm::DivergenceInfo>(function, dominators, postDominators, loops, costs, false);
}
