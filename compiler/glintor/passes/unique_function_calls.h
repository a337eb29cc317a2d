/*
 * UniqueFunctionCallsPass: no defined function stays shared between two
 * kernels; each kernel after the first that reaches a function calls a
 * copy of its own, so later per-kernel lowering can change one kernel's
 * functions without touching another's.
 */
#ifndef GLINTOR_PASSES_UNIQUE_FUNCTION_CALLS_H
#define GLINTOR_PASSES_UNIQUE_FUNCTION_CALLS_H

#include <llvm/IR/PassManager.h>

class UniqueFunctionCallsPass : public llvm::PassInfoMixin<UniqueFunctionCallsPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_UNIQUE_FUNCTION_CALLS_H */
