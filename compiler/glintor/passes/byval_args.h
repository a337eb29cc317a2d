/*
 * ReplaceByValArgsPass: an entry function works on a local copy of each
 * argument passed by value through a private pointer.
 */
#ifndef GLINTOR_PASSES_BYVAL_ARGS_H
#define GLINTOR_PASSES_BYVAL_ARGS_H

#include <llvm/IR/PassManager.h>

class ReplaceByValArgsPass : public llvm::PassInfoMixin<ReplaceByValArgsPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_BYVAL_ARGS_H */
