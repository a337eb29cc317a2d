/*
 * HalfSupportPass: every half value of a defined function is in one of two
 * forms for the Uniflex writer, the true 16-bit storage form that memory,
 * bit casts, conversions and entry-point arguments hold, or the fake form
 * arithmetic works in. Conversion calls ("__GetFakeHalfN", "__GetTrueHalfN")
 * go where a value is used in the other form, and half arithmetic is marked
 * medium precision.
 */
#ifndef GLINTOR_PASSES_HALF_SUPPORT_H
#define GLINTOR_PASSES_HALF_SUPPORT_H

#include <llvm/IR/PassManager.h>

class HalfSupportPass : public llvm::PassInfoMixin<HalfSupportPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_HALF_SUPPORT_H */
