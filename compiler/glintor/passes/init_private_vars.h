/*
 * InitPrivateVarsPass: on the module's request ("__gpu.init_private_vars"),
 * every stack variable starts at zero, so a shader that reads a local before
 * writing it sees 0 rather than what the register or memory held.
 */
#ifndef GLINTOR_PASSES_INIT_PRIVATE_VARS_H
#define GLINTOR_PASSES_INIT_PRIVATE_VARS_H

#include <llvm/IR/PassManager.h>

extern const char *const INIT_PRIVATE_VARS_METADATA; /* "__gpu.init_private_vars" */

class InitPrivateVarsPass : public llvm::PassInfoMixin<InitPrivateVarsPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_INIT_PRIVATE_VARS_H */
