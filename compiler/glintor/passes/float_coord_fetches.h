/*
 * SimplifyGLSLLibFunctionsPass: a texel fetch or image load whose integer
 * coordinates are float values converted to integers samples at the float
 * coordinates instead (nearest filtering at an explicit level of detail),
 * so the conversions leave the shader.
 */
#ifndef GLINTOR_PASSES_FLOAT_COORD_FETCHES_H
#define GLINTOR_PASSES_FLOAT_COORD_FETCHES_H

#include <llvm/IR/PassManager.h>

class SimplifyGLSLLibFunctionsPass : public llvm::PassInfoMixin<SimplifyGLSLLibFunctionsPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_FLOAT_COORD_FETCHES_H */
