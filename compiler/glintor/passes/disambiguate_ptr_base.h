/*
 * DisambiguatePtrBasePass: the writer needs a static base for accesses to
 * some resource spaces, so an access through a phi or select of pointers
 * with different bases becomes one access per base, chosen by a switch.
 */
#ifndef GLINTOR_PASSES_DISAMBIGUATE_PTR_BASE_H
#define GLINTOR_PASSES_DISAMBIGUATE_PTR_BASE_H

#include <llvm/IR/PassManager.h>

class DisambiguatePtrBasePass : public llvm::PassInfoMixin<DisambiguatePtrBasePass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_DISAMBIGUATE_PTR_BASE_H */
