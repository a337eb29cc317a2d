/*
 * PipeSupportPass: gives the opaque pipe types their layout, creates the
 * two variables of work-group reservations, and moves the pipe built-in
 * calls onto declarations that take no generic pointers, ready for the
 * built-in lowering.
 */
#ifndef GLINTOR_PASSES_PIPE_SUPPORT_H
#define GLINTOR_PASSES_PIPE_SUPPORT_H

#include <llvm/IR/PassManager.h>

class PipeSupportPass : public llvm::PassInfoMixin<PipeSupportPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_PIPE_SUPPORT_H */
