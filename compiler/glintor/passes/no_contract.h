/*
 * ForceNoContractPass: the computation of every value stored into a global
 * marked as a no-contraction result (precise, NoContraction) keeps its
 * written order and precision: its floating-point operations lose the
 * contract and reassoc flags and the medium-precision mark, across calls.
 */
#ifndef GLINTOR_PASSES_NO_CONTRACT_H
#define GLINTOR_PASSES_NO_CONTRACT_H

#include <llvm/IR/PassManager.h>

class ForceNoContractPass : public llvm::PassInfoMixin<ForceNoContractPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_NO_CONTRACT_H */
