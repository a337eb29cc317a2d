/* Modules from bitcode through the inlining, legalisation, intrinsic and
 * clean-up passes, each alone and then in the order the pipelines run them,
 * marked in turn as an OpenCL and a GLSL module. A module that parses and
 * passes the verifier must come out of every pass still verifying, without
 * a crash or an end of the process (a pass that cannot handle its input
 * fails the compile instead). Input the bitcode reader itself cannot
 * survive is left out. */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <sanitizer/common_interface_defs.h>

#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include "pass_analysis_managers.h"
#include "passes/arg_copy_prop.h"
#include "passes/compile_failure.h"
#include "passes/init_private_vars.h"
#include "passes/inline_functions.h"
#include "passes/intrinsic_lower.h"
#include "passes/legalise_types.h"
#include "passes/pass_wrappers.h"
#include "passes/remove_pointer_casts.h"
#include "passes/single_entry_global_load.h"
#include "passes/spurious_opts.h"
#include "passes/work_group_size_queries.h"

namespace
{

using Step = std::function<void(llvm::Module &, PassAnalysisManagers &)>;

template <typename Pass>
Step ModuleStep()
{
	return [](llvm::Module &module, PassAnalysisManagers &analyses) { Pass().run(module, analyses.modules); };
}

template <typename Pass>
Step FunctionStep()
{
	return [](llvm::Module &module, PassAnalysisManagers &analyses)
	{
		for (llvm::Function &function : module)
			if (!function.isDeclaration())
				Pass().run(function, analyses.functions);
	};
}

/* The shader pipeline's order of these passes, then the OpenCL one's. */
std::vector<Step> ShaderOrder()
{
	return {FunctionStep<ArgCopyPropPass>(),
	        ModuleStep<InlineAnalysisPass>(),
	        ModuleStep<InlineFunctionsPass>(),
	        FunctionStep<InitPrivateVarsPass>(),
	        ModuleStep<RemoveSingleEntryGlobalLoadPass>(),
	        FunctionStep<LegaliseTypesPass>(),
	        FunctionStep<EliminateSpuriousOptsPass>(),
	        ModuleStep<QLULLVMIntrinsicLowerPass>()};
}

std::vector<Step> OpenCLOrder()
{
	return {FunctionStep<RemovePointerCastsPass>(),       ModuleStep<InlineFunctionsPass>(),
	        ModuleStep<ExpandWorkGroupSizeQueriesPass>(), ModuleStep<QLULLVMIntrinsicLowerPass>(),
	        FunctionStep<EliminateSpuriousOptsPass>(),    FunctionStep<LegaliseTypesPass>()};
}

void MarkModule(llvm::Module &module, bool openCL)
{
	for (const char *name : {"opencl.ocl.version", "glsl.shader_type", "SPV.API.tholm", "SPV.EntryPoints"})
		if (llvm::NamedMDNode *node = module.getNamedMetadata(name))
			module.eraseNamedMetadata(node);
	llvm::LLVMContext &context = module.getContext();
	llvm::Function *first = nullptr;
	for (llvm::Function &function : module)
	{
		if (function.isDeclaration())
			continue;
		first = first != nullptr ? first : &function;
		if (openCL && function.getReturnType()->isVoidTy())
			function.setCallingConv(llvm::CallingConv::SPIR_KERNEL);
	}
	if (openCL)
	{
		llvm::Type *i32 = llvm::Type::getInt32Ty(context);
		module.getOrInsertNamedMetadata("opencl.ocl.version")
			->addOperand(llvm::MDNode::get(context, {llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(i32, 2)),
		                                             llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(i32, 0))}));
		return;
	}
	module.getOrInsertNamedMetadata("glsl.shader_type")
		->addOperand(llvm::MDNode::get(context, {llvm::MDString::get(context, "Fragment")}));
	module.getOrInsertNamedMetadata("__gpu.init_private_vars");
	if (first != nullptr && module.getFunction("glsl_main") == nullptr)
		first->setName("glsl_main");
}

/* Runs the steps over a copy of the module; a module that no longer
 * verifies is a finding. */
void RunSteps(const llvm::Module &original, bool openCL, const std::vector<Step> &steps)
{
	std::unique_ptr<llvm::Module> module = llvm::CloneModule(original);
	MarkModule(*module, openCL);
	PassAnalysisManagers analyses;
	if (!analyses.Ready())
		return;
	ClearCompileFailures();
	for (const Step &step : steps)
	{
		step(*module, analyses);
		if (llvm::verifyModule(*module, &llvm::errs()))
			__builtin_trap();
		/* Each step may change what the cached analyses describe. */
		analyses.functions.clear();
		analyses.modules.clear();
	}
	ClearCompileFailures();
}

void ReaderDied()
{
	_exit(1);
}

/* LLVM's bitcode reader ends the process on some malformed records, which
 * says nothing about the passes: such input is tried in a child first. */
bool BitcodeReadsInChild(const uint8_t *data, size_t size)
{
	pid_t child = fork();
	if (child < 0)
		return false;
	if (child == 0)
	{
		__sanitizer_set_death_callback(ReaderDied);
		for (int signalNumber : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE})
			std::signal(signalNumber, SIG_DFL);
		int quiet = open("/dev/null", O_WRONLY);
		if (quiet >= 0)
			dup2(quiet, STDERR_FILENO);
		llvm::LLVMContext context;
		std::unique_ptr<llvm::MemoryBuffer> buffer = llvm::MemoryBuffer::getMemBuffer(
			llvm::StringRef(reinterpret_cast<const char *>(data), size), "input", false);
		llvm::Expected<std::unique_ptr<llvm::Module>> parsed =
			llvm::parseBitcodeFile(buffer->getMemBufferRef(), context);
		bool read = static_cast<bool>(parsed);
		if (!read)
			llvm::consumeError(parsed.takeError());
		_exit(read ? 0 : 1);
	}
	int status = 0;
	return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pui8Data, size_t uSize)
{
	if (uSize == 0 || uSize > 64 * 1024 || !BitcodeReadsInChild(pui8Data, uSize))
		return 0;
	llvm::LLVMContext context;
	std::unique_ptr<llvm::MemoryBuffer> buffer = llvm::MemoryBuffer::getMemBuffer(
		llvm::StringRef(reinterpret_cast<const char *>(pui8Data), uSize), "input", false);
	llvm::Expected<std::unique_ptr<llvm::Module>> parsed = llvm::parseBitcodeFile(buffer->getMemBufferRef(), context);
	if (!parsed)
	{
		llvm::consumeError(parsed.takeError());
		return 0;
	}
	std::unique_ptr<llvm::Module> original = std::move(*parsed);
	if (llvm::verifyModule(*original, nullptr))
		return 0;
	const std::vector<Step> shader = ShaderOrder();
	const std::vector<Step> openCL = OpenCLOrder();
	for (bool kind : {true, false})
	{
		for (const Step &step : kind ? openCL : shader)
			RunSteps(*original, kind, {step});
		RunSteps(*original, kind, kind ? openCL : shader);
	}
	return 0;
}
