/*
 * MemOptPass: fewer memory operations per function. Loads that repeat an
 * earlier load of the same memory go, and 32-bit loads and stores at
 * neighbouring dword offsets from one base become single accesses of
 * [N x i32] ("bursts").
 */
#ifndef GLINTOR_PASSES_MEMORY_BURSTS_H
#define GLINTOR_PASSES_MEMORY_BURSTS_H

#include <llvm/IR/PassManager.h>

class MemOptPass : public llvm::PassInfoMixin<MemOptPass>
{
  public:
	/* perBlock false: the cross-block mode, where the accesses of blocks
	 * that every path goes through, outside loops, are grouped together. */
	explicit MemOptPass(bool perBlock = true) : perBlock(perBlock) {}

	llvm::PreservedAnalyses run(llvm::Function &function, llvm::FunctionAnalysisManager &analyses);

  private:
	bool perBlock;
};

#endif /* GLINTOR_PASSES_MEMORY_BURSTS_H */
