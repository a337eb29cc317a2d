/*
 * RemoveDeadFunctionsPass: deletes every function that no entry point can
 * reach and nothing else uses. In OpenCL modules every function first
 * becomes internal, so that only the kernels survive by linkage alone.
 */
#ifndef GLINTOR_GLSL_PASSES_REMOVE_DEAD_FUNCTIONS_H
#define GLINTOR_GLSL_PASSES_REMOVE_DEAD_FUNCTIONS_H

#include <llvm/IR/PassManager.h>

class RemoveDeadFunctionsPass : public llvm::PassInfoMixin<RemoveDeadFunctionsPass>
{
  public:
	static llvm::StringRef name() { return "RemoveDeadFunctionsPass"; }
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_GLSL_PASSES_REMOVE_DEAD_FUNCTIONS_H */
