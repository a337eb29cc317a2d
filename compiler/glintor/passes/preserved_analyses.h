/*
 * What the system's passes report preserved. A pass that changed nothing
 * keeps every analysis; one that rewrote instructions without touching the
 * control flow keeps the control-flow analyses and the API information,
 * which only reads module and function metadata.
 */
#ifndef GLINTOR_PASSES_PRESERVED_ANALYSES_H
#define GLINTOR_PASSES_PRESERVED_ANALYSES_H

#include <llvm/IR/PassManager.h>

#include "passes/api_info.h"

inline llvm::PreservedAnalyses PreservedCFGAndAPIInfo()
{
	llvm::PreservedAnalyses preserved;
	preserved.preserveSet<llvm::CFGAnalyses>();
	preserved.preserve<APIInfoAnalysis>();
	return preserved;
}

/* All when nothing changed, else the control-flow set and the API
 * information. */
inline llvm::PreservedAnalyses PreservedAfterInstructionRewrite(bool changed)
{
	return changed ? PreservedCFGAndAPIInfo() : llvm::PreservedAnalyses::all();
}

/* All when nothing changed, else only the API information: for passes that
 * change the control flow or memory effects LLVM's analyses describe. */
inline llvm::PreservedAnalyses PreservedAPIInfoUnless(bool changed)
{
	if (!changed)
		return llvm::PreservedAnalyses::all();
	llvm::PreservedAnalyses preserved;
	preserved.preserve<APIInfoAnalysis>();
	return preserved;
}

#endif /* GLINTOR_PASSES_PRESERVED_ANALYSES_H */
