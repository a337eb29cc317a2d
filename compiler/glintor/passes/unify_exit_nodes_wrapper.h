/*
 * UnifyFunctionExitNodesWrapperPass: LLVM's unification of a function's
 * return and unreachable blocks, under the name the pipelines use. Only the
 * API information, which reads metadata alone, survives it, changed or not.
 */
#ifndef GLINTOR_PASSES_UNIFY_EXIT_NODES_WRAPPER_H
#define GLINTOR_PASSES_UNIFY_EXIT_NODES_WRAPPER_H

#include <llvm/IR/PassManager.h>
#include <llvm/Transforms/Utils/UnifyFunctionExitNodes.h>

#include "passes/api_info.h"

class UnifyFunctionExitNodesWrapperPass : public llvm::PassInfoMixin<UnifyFunctionExitNodesWrapperPass>
{
  public:
	static llvm::StringRef name() { return "UnifyFunctionExitNodesWrapperPass"; }
	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses)
	{
		llvm::UnifyFunctionExitNodesPass().run(function, analyses);
		llvm::PreservedAnalyses preserved;
		preserved.preserve<APIInfoAnalysis>();
		return preserved;
	}
};

#endif /* GLINTOR_PASSES_UNIFY_EXIT_NODES_WRAPPER_H */
