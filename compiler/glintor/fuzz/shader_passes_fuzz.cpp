/* Textual IR through the shader-stage, image, precision and periphery
 * passes, each alone on its own copy of the module. A module that parses and passes the
 * verifier must come out of every pass still verifying, without a crash or
 * an end of the process (a pass that cannot handle its input fails the
 * compile instead). Text the parser rejects is left out. */
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Transforms/Scalar/LoopPassManager.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <sanitizer/lsan_interface.h>

#include "pass_analysis_managers.h"
#include "pass_fuzz_steps.h"
#include "passes/async_copy_lower.h"
#include "passes/compile_failure.h"
#include "passes/float_coord_fetches.h"
#include "passes/global_merge.h"
#include "passes/half_support.h"
#include "passes/image_stack_slots.h"
#include "passes/image_support.h"
#include "passes/insert_element_reorder.h"
#include "passes/interleaved_dot.h"
#include "passes/medium_precision_passes.h"
#include "passes/no_contract.h"
#include "passes/pass_wrappers.h"
#include "passes/phi_simplification.h"
#include "passes/pointer_phi_loads.h"
#include "passes/repeated_if_rewrite.h"
#include "passes/trigonometric_products.h"
#include "target/medium_precision.h"

namespace
{

std::vector<Step> Steps()
{
	return {ModuleStep<ForceNoContractPass>(),
	        ModuleStep<ImageSupportPass>(),
	        ModuleStep<LowerImageStackSlotsPass>(),
	        ModuleStep<SimplifyGLSLLibFunctionsPass>(),
	        ModuleStep<HalfSupportPass>(),
	        ModuleStep<ForceMediumPrecisionPass>(),
	        FunctionStep<SpecialCasePrecisionPass>(),
	        ModuleStep<SimplifyTrigonometricExpressionsPass>(),
	        ModuleStep<TessControlLoopPass>(),
	        ModuleStep<FilterEmulationForVulkanPass>(),
	        FunctionStep<RepeatedIfRewritePass>(),
	        FunctionStep<ReplaceLoadsPass>(),
	        FunctionStep<OptimisePhisPass>(),
	        [](llvm::Module &module, PassAnalysisManagers &analyses)
	        {
				llvm::FunctionPassManager passes;
				passes.addPass(llvm::createFunctionToLoopPassAdaptor(LoopReorderInsertElementsPass()));
				for (llvm::Function &function : module)
					if (!function.isDeclaration())
						passes.run(function, analyses.functions);
			},
	        ModuleStep<ReplaceMatmulByBuiltinPass>(),
	        ModuleStep<AsyncCopyLowerPass>(),
	        ModuleStep<QTSGlobalMergePass>()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pui8Data, size_t uSize)
{
	/* The parser reads up to a terminating NUL: the bytes are copied into
	 * a string that has one. */
	const std::string text(reinterpret_cast<const char *>(pui8Data), uSize);
	llvm::LLVMContext context;
	llvm::SMDiagnostic error;
	/* LLVM 14's assembly parser drops, without freeing it, an instruction it
	 * has built when it then refuses the flags written on it (fast-math
	 * flags on a phi or a select of another type): such leaks are the
	 * library's. The passes run on copies, whose allocations stay checked. */
	__lsan_disable();
	std::unique_ptr<llvm::Module> original = llvm::parseAssemblyString(text, error, context);
	__lsan_enable();
	if (original == nullptr || llvm::verifyModule(*original))
		return 0;
	for (bool inRun : {false, true})
	{
		for (const Step &step : Steps())
		{
			std::unique_ptr<llvm::Module> module = llvm::CloneModule(*original);
			if (inRun)
				CarryMediumPrecisionInFlags(*module);
			PassAnalysisManagers analyses;
			if (!analyses.Ready())
				return 0;
			ClearCompileFailures();
			step(*module, analyses);
			if (llvm::verifyModule(*module, &llvm::errs()))
				__builtin_trap();
			ClearCompileFailures();
		}
	}
	return 0;
}
