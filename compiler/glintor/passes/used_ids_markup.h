/*
 * MarkupUsedIdsPass: tells the writer, through "uses_*" attachments on each
 * entry function, which work-item queries the function can reach.
 */
#ifndef GLINTOR_PASSES_USED_IDS_MARKUP_H
#define GLINTOR_PASSES_USED_IDS_MARKUP_H

#include <llvm/IR/PassManager.h>

class MarkupUsedIdsPass : public llvm::PassInfoMixin<MarkupUsedIdsPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_USED_IDS_MARKUP_H */
