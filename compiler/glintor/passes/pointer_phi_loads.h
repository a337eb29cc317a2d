/*
 * ReplaceLoadsPass: a load through a phi of pointers, which has no single
 * base object, becomes one load per incoming edge merged by a phi of the
 * loaded values.
 */
#ifndef GLINTOR_PASSES_POINTER_PHI_LOADS_H
#define GLINTOR_PASSES_POINTER_PHI_LOADS_H

#include <llvm/IR/PassManager.h>

class ReplaceLoadsPass : public llvm::PassInfoMixin<ReplaceLoadsPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_POINTER_PHI_LOADS_H */
