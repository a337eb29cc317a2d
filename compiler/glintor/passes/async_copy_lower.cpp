/*
 * Asynchronous copy lowering. The copies stay as they are: the writer
 * lowers each llvm.qlu.asynccopy call itself. A module holding them keeps
 * only its API information valid, since the copies' memory effects are
 * not what LLVM's analyses assumed of the stores they replaced.
 */
#include "passes/async_copy_lower.h"

#include <llvm/IR/Module.h>

#include "passes/preserved_analyses.h"
#include "target/qlu_intrinsics.h"

llvm::PreservedAnalyses AsyncCopyLowerPass::run(llvm::Module &module, llvm::ModuleAnalysisManager &)
{
	bool copies = false;
	for (llvm::Function &function : module)
		copies |= LookupQluIntrinsic(function) == QluIntrinsic::asynccopy;
	return PreservedAPIInfoUnless(copies);
}
