/*
 * LoopReorderInsertElementsPass: in a loop, of two chained insertions into
 * one vector, the loop-invariant one is made to come first, so that LICM
 * can hoist it.
 */
#ifndef GLINTOR_PASSES_INSERT_ELEMENT_REORDER_H
#define GLINTOR_PASSES_INSERT_ELEMENT_REORDER_H

#include <llvm/Analysis/LoopAnalysisManager.h>
#include <llvm/IR/PassManager.h>
#include <llvm/Transforms/Scalar/LoopPassManager.h>

class LoopReorderInsertElementsPass : public llvm::PassInfoMixin<LoopReorderInsertElementsPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Loop &loop, llvm::LoopAnalysisManager &analyses,
	                            llvm::LoopStandardAnalysisResults &results, llvm::LPMUpdater &updater);
};

#endif /* GLINTOR_PASSES_INSERT_ELEMENT_REORDER_H */
