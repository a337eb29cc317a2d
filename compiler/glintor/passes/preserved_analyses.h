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

#endif /* GLINTOR_PASSES_PRESERVED_ANALYSES_H */
