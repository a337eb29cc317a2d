/*
 * Services of the built-in lowering that are declared but not built yet.
 * Each fails loudly: it puts its name in the module's list of pending passes
 * (passes/compile_failure.h), so the module gets no program.
 */
#include "passes/pending.h"
#include "builtins/builtin_mangling.h"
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

std::string MangleBuiltinName(llvm::StringRef name, llvm::ArrayRef<MangledBuiltinType>)
{
	ReportCompileFailure("internal error: built-in name mangling is not built yet");
	return name.str();
}
