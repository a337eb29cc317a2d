/*
 * RemoveSingleEntryGlobalLoadPass: in a module with one entry point, a
 * private global that nothing outside the entry writes still holds its
 * initial value at the entry's first read of it; such reads take the
 * initializer instead.
 */
#ifndef GLINTOR_PASSES_SINGLE_ENTRY_GLOBAL_LOAD_H
#define GLINTOR_PASSES_SINGLE_ENTRY_GLOBAL_LOAD_H

#include <llvm/IR/PassManager.h>

class RemoveSingleEntryGlobalLoadPass : public llvm::PassInfoMixin<RemoveSingleEntryGlobalLoadPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_SINGLE_ENTRY_GLOBAL_LOAD_H */
