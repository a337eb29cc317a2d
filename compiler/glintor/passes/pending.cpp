/*
 * Run operations of the pass shells (pending.h). The issues that build these
 * passes replace their lines in pending_passes.def with the real classes.
 */
#include "passes/pending.h"

#include <llvm/Analysis/LoopInfo.h>

#include "passes/compile_failure.h"

llvm::PreservedAnalyses RunPendingPass(llvm::Module &module, llvm::StringRef passName)
{
	RecordPendingPass(module, passName);
	return llvm::PreservedAnalyses::all();
}

llvm::PreservedAnalyses RunPendingPass(llvm::Function &function, llvm::StringRef passName)
{
	return RunPendingPass(*function.getParent(), passName);
}

llvm::PreservedAnalyses RunPendingPass(llvm::Loop &loop, llvm::StringRef passName)
{
	return RunPendingPass(*loop.getHeader()->getModule(), passName);
}
