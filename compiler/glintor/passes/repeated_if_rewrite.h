/*
 * RepeatedIfRewritePass: a predecessor that feeds the constant false into a
 * block that only merges a boolean and branches on it jumps straight to
 * that block's false target, following chains of such blocks.
 */
#ifndef GLINTOR_PASSES_REPEATED_IF_REWRITE_H
#define GLINTOR_PASSES_REPEATED_IF_REWRITE_H

#include <llvm/IR/PassManager.h>

class RepeatedIfRewritePass : public llvm::PassInfoMixin<RepeatedIfRewritePass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_REPEATED_IF_REWRITE_H */
