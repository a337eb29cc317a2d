/*
 * UnifyFunctionExitNodesWrapperPass: LLVM's unification of a function's
 * return and unreachable blocks, under the name the pipelines use.
 */
#ifndef GLINTOR_PASSES_UNIFY_EXIT_NODES_WRAPPER_H
#define GLINTOR_PASSES_UNIFY_EXIT_NODES_WRAPPER_H

#include <llvm/IR/PassManager.h>
#include <llvm/Transforms/Utils/UnifyFunctionExitNodes.h>

class UnifyFunctionExitNodesWrapperPass : public llvm::PassInfoMixin<UnifyFunctionExitNodesWrapperPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses)
	{
		return llvm::UnifyFunctionExitNodesPass().run(function, analyses);
	}
};

#endif /* GLINTOR_PASSES_UNIFY_EXIT_NODES_WRAPPER_H */
