/*
 * Run operations of the passes that decide something before their bodies
 * run. A body that changed something invalidates every analysis; one that
 * changed nothing keeps them all.
 */
#include "passes/pass_wrappers.h"

#include <llvm/Analysis/PostDominators.h>

#include "glsl/irgen/shared_ir_helpers.h"
#include "passes/api_info.h"
#include "passes/target_analyses.h"

// Connects pass bodies that return a changed flag to LLVM's pass manager. A run operation fetches
// what its body needs, calls it on the whole unit or once per entry point or collected call, and
// turns the flag into the set of preserved analyses. Alignment enforcement alone bypasses this
// helper. No state is kept between runs.
static llvm::PreservedAnalyses PreservedUnless(bool changed)
{
	return changed ? llvm::PreservedAnalyses::none() : llvm::PreservedAnalyses::all();
}

llvm::PreservedAnalyses DoubleSupportPass::run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses)
{
	const APIInfo &info = *analyses.getResult<APIInfoAnalysis>(module);
	return PreservedUnless(RunDoubleSupport(module, info));
}

llvm::PreservedAnalyses InlineAnalysisPass::run(llvm::Module &module, llvm::ModuleAnalysisManager &)
{
	return PreservedUnless(RunConstantArgumentInlining(module));
}

llvm::PreservedAnalyses TessControlLoopPass::run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses)
{
	const APIInfo &info = *analyses.getResult<APIInfoAnalysis>(module);
	// A module pass reaches per-function analyses only through this proxy.
	auto &functions = analyses.getResult<llvm::FunctionAnalysisManagerModuleProxy>(module).getManager();
	bool changed = false;
	for (llvm::Function *entry : info.EntryPoints)
	{
		// A declaration has no blocks to build a post-dominator tree from.
		if (entry->isDeclaration())
			continue;
		llvm::PostDominatorTree &tree = functions.getResult<llvm::PostDominatorTreeAnalysis>(*entry);
		// The compound assignment still calls the body after an earlier entry has set the flag.
		changed |= RunTessControlLoop(*entry, info, tree);
	}
	return PreservedUnless(changed);
}

llvm::PreservedAnalyses FilterEmulationForVulkanPass::run(llvm::Module &module, llvm::ModuleAnalysisManager &)
{
	llvm::SmallVector<llvm::User *, 16> calls;
	// Calls are gathered before any is rewritten, so the body may add or remove instructions
	// without disturbing the search; it must not delete a call still waiting in the list.
	CollectSampleIntrinsicCalls(module, calls);
	bool changed = false;
	for (llvm::User *call : calls)
	{
		changed |= RunFilterEmulation(*call);
	}
	return PreservedUnless(changed);
}

llvm::PreservedAnalyses RewriteToAsyncCopyPass::run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses)
{
	llvm::PostDominatorTree &tree = analyses.getResult<llvm::PostDominatorTreeAnalysis>(function);
	llvm::DivergenceInfo &divergence = *analyses.getResult<GPUDivergenceAnalysisWrapper>(function);
	return PreservedUnless(RunRewriteToAsyncCopy(function, tree, divergence));
}

// The body's changed flag is dropped, so the body must alter nothing but alignments.
llvm::PreservedAnalyses EnforceOCLAlignmentPass::run(llvm::Function &function, llvm::FunctionAnalysisManager &)
{
	/* Alignments are no analysis's input: everything stays valid. */
	RunEnforceOCLAlignment(function);
	return llvm::PreservedAnalyses::all();
}
