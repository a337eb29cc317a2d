/* OpenCL C text through the Clang front end and then the OpenCL pipeline's
 * kernel-lowering passes in the pipeline's order (pipes, work-item markup,
 * vload/vstore selection, per-kernel copies, by-value copies, coefficient
 * update tasks, asynchronous copies, word-sized vector accesses, constant
 * promotions, enqueue specialisation, dynamic indices). Every module the
 * front end accepts must still verify after each pass, and no pass may end
 * the process. A source Clang crashes on must come back as a failed
 * compile; only its compile's allocations are excused from leak checks. */
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>

#include "crashed_compile_leaks.h"
#include "opencl/build_options.h"
#include "opencl/clang_frontend.h"
#include "pass_analysis_managers.h"
#include "pass_fuzz_steps.h"
#include "passes/byval_args.h"
#include "passes/coeff_opt.h"
#include "passes/dynamic_indices.h"
#include "passes/enqueue_specialisation.h"
#include "passes/indirect_calls.h"
#include "passes/kernel_duplication.h"
#include "passes/ocl_lib_functions.h"
#include "passes/pass_wrappers.h"
#include "passes/pipe_support.h"
#include "passes/read_only_promotion.h"
#include "passes/unique_function_calls.h"
#include "passes/used_ids_markup.h"
#include "passes/vector_pack_unpack.h"

namespace
{

std::vector<Step> KernelLowering()
{
	return {FunctionStep<EnforceOCLAlignmentPass>(),
	        ModuleStep<LowerIndirectCallsPass>(),
	        ModuleStep<DuplicateKernelsPass>(),
	        ModuleStep<PipeSupportPass>(),
	        ModuleStep<MarkupUsedIdsPass>(),
	        ModuleStep<SimplifyOCLLibFunctionsPass>(),
	        ModuleStep<UniqueFunctionCallsPass>(),
	        FunctionStep<ReplaceByValArgsPass>(),
	        [](llvm::Module &module, PassAnalysisManagers &analyses)
	        { CoeffOptPass(true).run(module, analyses.modules); },
	        FunctionStep<RewriteToAsyncCopyPass>(),
	        FunctionStep<VectorPackUnpackPass>(),
	        ModuleStep<GlobalPromoteReadOnlyPass>(),
	        FunctionStep<PromoteReadOnlyArgsPass>(),
	        ModuleStep<DuplicateEnqueuersPass>(),
	        FunctionStep<LowerDynamicIndicesPass>()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pui8Data, size_t uSize)
{
	if (uSize == 0 || uSize > 16 * 1024)
	{
		return 0;
	}
	const std::string sSource(reinterpret_cast<const char *>(pui8Data), uSize);
	OCLCompileRequest sRequest = {};
	OCLProgram sProgram = {};
	OCLBuildOptions sOptions;
	sRequest.options = "-cl-std=CL2.0";
	sRequest.input = sSource.c_str();
	sRequest.inputSize = static_cast<uint32_t>(sSource.size());
	sRequest.program = &sProgram;
	ParseBuildOptions(sRequest, sOptions);
	llvm::LLVMContext sContext;
	int iResult = 0;
	std::unique_ptr<llvm::Module> psModule;
	crashed_compile_leaks::Run(
		[&] { psModule = CompileOpenCLSource(sRequest, sOptions, sContext, &sProgram, &iResult); }, &sProgram.log);
	free(sProgram.log);
	if (!psModule || llvm::verifyModule(*psModule))
	{
		return 0;
	}
	PassAnalysisManagers sAnalyses;
	if (!sAnalyses.target)
	{
		return 0;
	}
	for (const Step &fnStep : KernelLowering())
	{
		fnStep(*psModule, sAnalyses);
		if (llvm::verifyModule(*psModule, &llvm::errs()))
		{
			__builtin_trap();
		}
		sAnalyses.Clear();
	}
	return 0;
}
