/*
 * SimplifyOCLLibFunctionsPass: narrow-element vload and vstore calls on
 * global memory take the burst forms of the built-ins where they can.
 */
#ifndef GLINTOR_PASSES_OCL_LIB_FUNCTIONS_H
#define GLINTOR_PASSES_OCL_LIB_FUNCTIONS_H

#include <llvm/IR/PassManager.h>

class SimplifyOCLLibFunctionsPass : public llvm::PassInfoMixin<SimplifyOCLLibFunctionsPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_OCL_LIB_FUNCTIONS_H */
