/*
 * SimplifyTrigonometricExpressionsPass: a fast product of the native cosine
 * and the native sine of one argument becomes one native sine of the
 * doubled argument, halved.
 */
#ifndef GLINTOR_PASSES_TRIGONOMETRIC_PRODUCTS_H
#define GLINTOR_PASSES_TRIGONOMETRIC_PRODUCTS_H

#include <llvm/IR/PassManager.h>

class SimplifyTrigonometricExpressionsPass : public llvm::PassInfoMixin<SimplifyTrigonometricExpressionsPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_TRIGONOMETRIC_PRODUCTS_H */
