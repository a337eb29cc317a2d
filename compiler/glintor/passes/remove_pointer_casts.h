/*
 * RemovePointerCastsPass: OpenCL C reads and writes a three-element vector
 * local (float3) as four elements through a pointer cast, which hides the
 * local from promotion; the accesses become genuine three-element ones.
 */
#ifndef GLINTOR_PASSES_REMOVE_POINTER_CASTS_H
#define GLINTOR_PASSES_REMOVE_POINTER_CASTS_H

#include <llvm/IR/PassManager.h>

class RemovePointerCastsPass : public llvm::PassInfoMixin<RemovePointerCastsPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_REMOVE_POINTER_CASTS_H */
