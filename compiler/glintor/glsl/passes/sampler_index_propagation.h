/*
 * SamplerIndexPropagationPass: when the sampler of every texture-sampling
 * call is known at compile time, each call gets the flat index of its
 * sampler as "SamplerOffset" metadata. The flat index numbers the used
 * sampler-image pair globals in declaration order, one slot per array
 * element. Either every sampling call is annotated or none is.
 */
#ifndef GLINTOR_GLSL_PASSES_SAMPLER_INDEX_PROPAGATION_H
#define GLINTOR_GLSL_PASSES_SAMPLER_INDEX_PROPAGATION_H

#include <llvm/IR/PassManager.h>

#include "glsl/passes/glsl_pass_context.h"

extern const char *const SAMPLER_OFFSET_METADATA; /* "SamplerOffset" */

class SamplerIndexPropagationPass : public llvm::PassInfoMixin<SamplerIndexPropagationPass>
{
  public:
	SamplerIndexPropagationPass() = default;
	/* The compile's records are accepted like the other GLSL passes', and
	 * not read. */
	explicit SamplerIndexPropagationPass(const GLSLPassContext &) {}
	static llvm::StringRef name() { return "SamplerIndexPropagationPass"; }
	llvm::PreservedAnalyses run(llvm::Module &module, llvm::ModuleAnalysisManager &analyses);
};

#endif /* GLINTOR_GLSL_PASSES_SAMPLER_INDEX_PROPAGATION_H */
