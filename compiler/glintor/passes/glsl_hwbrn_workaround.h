/*
 * GLSLHWBRNWorkAroundPass: the place of a hardware workaround that the
 * current cores do not need. It changes nothing and invalidates nothing.
 */
#ifndef GLINTOR_PASSES_GLSL_HWBRN_WORKAROUND_H
#define GLINTOR_PASSES_GLSL_HWBRN_WORKAROUND_H

#include <llvm/IR/PassManager.h>

class GLSLHWBRNWorkAroundPass : public llvm::PassInfoMixin<GLSLHWBRNWorkAroundPass>
{
  public:
	llvm::PreservedAnalyses run(llvm::Function &, llvm::FunctionAnalysisManager &)
	{
		return llvm::PreservedAnalyses::all();
	}
};

#endif /* GLINTOR_PASSES_GLSL_HWBRN_WORKAROUND_H */
