/*
 * Services of the built-in lowering that are declared but not built yet.
 * Each fails loudly: it puts its name in the module's list of pending passes
 * (passes/compile_failure.h), so the module gets no program.
 */
#include "passes/pending.h"
#include "builtins/builtins_writer_pass.h"
#include "passes/compile_failure.h"
#include "passes/pass_wrappers.h"

llvm::PreservedAnalyses BuiltinsWriterPass::run(llvm::Module &module, llvm::ModuleAnalysisManager &)
{
	return RunPendingPass(module, name());
}

bool RunDoubleSupport(llvm::Module &module, const APIInfo &)
{
	RunPendingPass(module, "DoubleSupportPass");
	return false;
}
