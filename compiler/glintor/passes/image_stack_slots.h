/*
 * LowerImageStackSlotsPass: image and sampler handles reach the image
 * built-ins as the kernel arguments or constants they come from. Without
 * optimisation the front end parks such handles in stack slots and reloads
 * them before each call; a reloaded handle is replaced by its source
 * everywhere.
 */
#ifndef GLINTOR_PASSES_IMAGE_STACK_SLOTS_H
#define GLINTOR_PASSES_IMAGE_STACK_SLOTS_H

#include <llvm/IR/PassManager.h>

class LowerImageStackSlotsPass : public llvm::PassInfoMixin<LowerImageStackSlotsPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_IMAGE_STACK_SLOTS_H */
