/*
 * AsyncCopyLowerPass: the asynchronous copies that the rewrite pass made
 * need nothing further in the IR; the pass only tells the pass manager
 * what stays valid around them.
 */
#ifndef GLINTOR_PASSES_ASYNC_COPY_LOWER_H
#define GLINTOR_PASSES_ASYNC_COPY_LOWER_H

#include <llvm/IR/PassManager.h>

class AsyncCopyLowerPass : public llvm::PassInfoMixin<AsyncCopyLowerPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_ASYNC_COPY_LOWER_H */
