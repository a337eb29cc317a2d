/*
 * InlineFunctionsPass: decides which functions disappear into their callers
 * and marks them `alwaysinline` for LLVM's always-inliner; callers that call
 * a function once while others call it several times get a private
 * "__inline_duplicate" copy to inline instead.
 */
#ifndef GLINTOR_PASSES_INLINE_FUNCTIONS_H
#define GLINTOR_PASSES_INLINE_FUNCTIONS_H

#include <llvm/IR/PassManager.h>

extern const char *const INLINE_DUPLICATE_SUFFIX; /* "__inline_duplicate" */

class InlineFunctionsPass : public llvm::PassInfoMixin<InlineFunctionsPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_INLINE_FUNCTIONS_H */
