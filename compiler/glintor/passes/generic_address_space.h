/*
 * GenericAddressSpaceSupportPass: a function that takes generic pointers
 * gets a copy per list of concrete address spaces its call sites pass, and
 * each call site calls its copy, so the writer sees concrete spaces.
 */
#ifndef GLINTOR_PASSES_GENERIC_ADDRESS_SPACE_H
#define GLINTOR_PASSES_GENERIC_ADDRESS_SPACE_H

#include <llvm/IR/PassManager.h>

class GenericAddressSpaceSupportPass : public llvm::PassInfoMixin<GenericAddressSpaceSupportPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_GENERIC_ADDRESS_SPACE_H */
