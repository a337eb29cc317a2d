/* Modules from bitcode through the inlining, legalisation, intrinsic,
 * clean-up, buffer-cast and memory-burst passes, each alone and then in the
 * order the pipelines run them, marked in turn as an OpenCL and a GLSL module. A module that parses and
 * passes the verifier must come out of every pass still verifying, without
 * a crash or an end of the process (a pass that cannot handle its input
 * fails the compile instead). Input the bitcode reader itself cannot
 * survive is left out. */
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include "bitcode_fuzz_input.h"
#include "pass_analysis_managers.h"
#include "pass_fuzz_steps.h"
#include "passes/arg_copy_prop.h"
#include "passes/buffer_pointer_casts.h"
#include "passes/compile_failure.h"
#include "passes/generic_address_space.h"
#include "passes/generic_pointer_casts.h"
#include "passes/init_private_vars.h"
#include "passes/inline_functions.h"
#include "passes/intrinsic_lower.h"
#include "passes/legalise_types.h"
#include "passes/memory_bursts.h"
#include "passes/pass_wrappers.h"
#include "passes/remove_pointer_casts.h"
#include "passes/single_entry_global_load.h"
#include "passes/spurious_opts.h"
#include "passes/struct_padding.h"
#include "passes/work_group_size_queries.h"

namespace
{

/* The burst pass in its configuration across blocks. */
Step CrossBlockMemOptStep()
{
	return [](llvm::Module &module, PassAnalysisManagers &analyses)
	{
		for (llvm::Function &function : module)
			if (!function.isDeclaration())
				MemOptPass(false).run(function, analyses.functions);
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
	        ModuleStep<QLULLVMIntrinsicLowerPass>(),
	        ModuleStep<NewLowerPointerCastsPass>(),
	        FunctionStep<MemOptPass>()};
}

std::vector<Step> OpenCLOrder()
{
	return {FunctionStep<RemovePointerCastsPass>(),
	        ModuleStep<GenericAddressSpaceSupportPass>(),
	        ModuleStep<InlineFunctionsPass>(),
	        ModuleStep<ExpandWorkGroupSizeQueriesPass>(),
	        ModuleStep<QLULLVMIntrinsicLowerPass>(),
	        FunctionStep<EliminateSpuriousOptsPass>(),
	        FunctionStep<LegaliseTypesPass>(),
	        ModuleStep<RewriteUnpleasantStructPaddingPass>(),
	        FunctionStep<OptimiseGenericPointerCastsPass>(),
	        ModuleStep<NewLowerPointerCastsPass>(),
	        FunctionStep<MemOptPass>(),
	        CrossBlockMemOptStep()};
}

void MarkModule(llvm::Module &module, bool openCL)
{
	llvm::Function *first = ReplaceKindMarkers(module, openCL);
	if (openCL)
		return;
	llvm::LLVMContext &context = module.getContext();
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pui8Data, size_t uSize)
{
	llvm::LLVMContext context;
	std::unique_ptr<llvm::Module> original = ReadVerifiedModule(context, pui8Data, uSize);
	if (original == nullptr)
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
