/*
 * QTSGlobalMergePass: escaping constant globals of the constant address
 * space that share an innermost element type become the members of one
 * constant structure, "MergedGlobal", so they take one constant buffer.
 */
#ifndef GLINTOR_PASSES_GLOBAL_MERGE_H
#define GLINTOR_PASSES_GLOBAL_MERGE_H

#include <llvm/IR/PassManager.h>

class QTSGlobalMergePass : public llvm::PassInfoMixin<QTSGlobalMergePass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_GLOBAL_MERGE_H */
