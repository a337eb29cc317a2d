/*
 * Accesses at a compile-time byte offset from a global variable, rewritten
 * into "ZUL::LoadWithOffset" and "ZUL::StoreWithOffset" calls that carry the
 * global and the offset apart, so the Uniflex writer can emit them with a
 * static offset.
 */
#ifndef GLINTOR_PASSES_FOLD_STATIC_OFFSETS_H
#define GLINTOR_PASSES_FOLD_STATIC_OFFSETS_H

#include <llvm/IR/PassManager.h>

/* Loads and stores in the spaces the writer addresses by offset. */
class FoldStaticOffsetsPass : public llvm::PassInfoMixin<FoldStaticOffsetsPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

/* The loads that feed phi nodes, in any address space. */
class FoldLoadUniformStaticOffsetsInPhiPass : public llvm::PassInfoMixin<FoldLoadUniformStaticOffsetsInPhiPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_FOLD_STATIC_OFFSETS_H */
