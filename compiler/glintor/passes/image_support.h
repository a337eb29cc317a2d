/*
 * ImageSupportPass: OpenCL image reads in the shape the built-in lowering
 * takes. Reads of arrayed images through a sampler that may address outside
 * the image get their layer clamped to the image's layers, and reads
 * without a sampler call the overload that takes one, with the default
 * sampler.
 */
#ifndef GLINTOR_PASSES_IMAGE_SUPPORT_H
#define GLINTOR_PASSES_IMAGE_SUPPORT_H

#include <llvm/IR/PassManager.h>

class ImageSupportPass : public llvm::PassInfoMixin<ImageSupportPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_PASSES_IMAGE_SUPPORT_H */
