/*
 * ArgCopyPropPass: an aggregate passed to a call through a stack temporary
 * (copied in before the call, copied back after it) is passed by its own
 * address when alias analysis shows nothing can tell the difference; the
 * temporary and its copies go.
 */
#ifndef GLINTOR_PASSES_ARG_COPY_PROP_H
#define GLINTOR_PASSES_ARG_COPY_PROP_H

#include <llvm/IR/PassManager.h>

class ArgCopyPropPass : public llvm::PassInfoMixin<ArgCopyPropPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_ARG_COPY_PROP_H */
