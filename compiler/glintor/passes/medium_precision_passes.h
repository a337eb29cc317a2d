/*
 * The passes that decide medium precision from what a shader's computation
 * feeds and reads.
 *
 * ForceMediumPrecisionPass: every floating-point operation whose result
 * flows into a store to the output space is marked medium precision, when
 * the whole computation reads only uniform and input memory and calls no
 * private function.
 *
 * SpecialCasePrecisionPass: the normalisation of a three-element vector
 * loaded from input memory keeps its medium-precision marks only when it
 * feeds nothing but cross products; elsewhere its result, dot and rsqrt are
 * computed at full precision.
 */
#ifndef GLINTOR_PASSES_MEDIUM_PRECISION_PASSES_H
#define GLINTOR_PASSES_MEDIUM_PRECISION_PASSES_H

#include <llvm/IR/PassManager.h>

class ForceMediumPrecisionPass : public llvm::PassInfoMixin<ForceMediumPrecisionPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
	/* The same over one function. */
	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);
};

class SpecialCasePrecisionPass : public llvm::PassInfoMixin<SpecialCasePrecisionPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_MEDIUM_PRECISION_PASSES_H */
