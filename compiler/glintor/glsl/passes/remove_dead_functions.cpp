/*
 * RemoveDeadFunctionsPass (remove_dead_functions.h). A function survives
 * when an entry point reaches it through calls, or when something still
 * uses it once the dead constants around it are gone. A kernel that the
 * program enqueues on the device counts as an entry point: once its launches
 * have turned its address into a number nothing uses it, yet the launching
 * kernel's code reads its compiled record by that number. Erasing a dead caller
 * frees its callees, so the scan starts again after every erasure; dead
 * functions that call each other in a cycle keep their uses and stay.
 */
#include "glsl/passes/remove_dead_functions.h"

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Module.h>

#include "passes/api_info.h"
#include "passes/call_graph_info.h"
#include "passes/constant_expressions.h"

llvm::PreservedAnalyses RemoveDeadFunctionsPass::run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses)
{
	const APIInfo &api = *analyses.getResult<APIInfoAnalysis>(module);
	const CallGraphInfo &graph = *analyses.getResult<CallGraphInfoAnalysis>(module);
	bool changed = false;

	if (api.ApiKind == API_KIND_OPENCL)
	{
		/* A declaration must stay external to be valid, and an internal
		 * kernel would be deleted by the next global clean-up: only the
		 * other definitions are made internal. */
		for (llvm::Function &function : module)
		{
			if (!function.isDeclaration() && !api.Kernels.count(&function) && !function.hasWeakAnyLinkage() &&
			    !function.hasInternalLinkage())
			{
				function.setLinkage(llvm::GlobalValue::InternalLinkage);
				function.setVisibility(llvm::GlobalValue::DefaultVisibility);
				function.setDSOLocal(true);
				changed = true;
			}
		}
	}

	llvm::SmallPtrSet<llvm::Function *, 16> reachable;
	for (llvm::Function *entry : api.Kernels)
	{
		reachable.insert(entry);
		if (graph.graph)
		{
			for (llvm::Function *callee : CollectReachableFunctions(*graph.graph, *entry))
			{
				reachable.insert(callee);
			}
		}
	}

	llvm::SmallVector<llvm::Function *, 5> candidates;
	for (llvm::Function &function : module)
	{
		if (!function.isIntrinsic() && !reachable.count(&function))
		{
			candidates.push_back(&function);
		}
	}
	const bool hadCandidates = !candidates.empty();

	for (llvm::Function *entry : api.Kernels)
	{
		changed |= RemoveDeadConstantExprUsers(*entry);
	}

	bool erased = true;
	while (erased)
	{
		erased = false;
		for (auto it = candidates.begin(); it != candidates.end(); ++it)
		{
			llvm::Function *function = *it;
			RemoveDeadConstantExprUsers(*function);
			if (function->use_empty())
			{
				candidates.erase(it);
				function->eraseFromParent();
				erased = true;
				break;
			}
		}
	}

	if (!hadCandidates && !changed)
	{
		return llvm::PreservedAnalyses::all();
	}
	llvm::PreservedAnalyses preserved;
	preserved.preserveSet<llvm::CFGAnalyses>();
	preserved.preserve<APIInfoAnalysis>();
	return preserved;
}
