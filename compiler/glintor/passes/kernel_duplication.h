/*
 * DuplicateKernelsPass: the writer takes a kernel as an entry point only,
 * so a kernel that other code also calls gets an ordinary-function copy
 * ("<kernel>_duplicate") that those calls use instead.
 */
#ifndef GLINTOR_PASSES_KERNEL_DUPLICATION_H
#define GLINTOR_PASSES_KERNEL_DUPLICATION_H

#include <llvm/IR/PassManager.h>

class DuplicateKernelsPass : public llvm::PassInfoMixin<DuplicateKernelsPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_KERNEL_DUPLICATION_H */
