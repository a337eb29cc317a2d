/*
 * Services of the Uniflex writer that are declared but not built yet. Each
 * fails loudly: it puts its name in the module's list of pending passes
 * (passes/compile_failure.h) and writes no program, so the compile fails.
 */
#include "passes/compile_failure.h"
#include "target/medium_precision.h"
#include "target/writer/debug_entries.h"
#include "target/writer/glintor_pass.h"

llvm::PreservedAnalyses GlintorPass::run(llvm::Module &module, llvm::ModuleAnalysisManager &)
{
	(void)target;
	/* The writer takes the marks back from the fast-math flags first. */
	RestoreMediumPrecisionMarks(module);
	RecordPendingPass(module, name());
	return llvm::PreservedAnalyses::none();
}

UniflexDebugEntry *CreatePipeMemberDebugEntry(UniflexDebugInfoBuilder &, llvm::StringRef, int32_t, int32_t)
{
	/* No builder exists before the writer's debug information does. */
	ReportCompileFailure("internal error: the writer's debug information is not built yet");
	return nullptr;
}
