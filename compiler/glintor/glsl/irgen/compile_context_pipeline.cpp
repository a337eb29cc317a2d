/*
 * The compile-context pipeline (compile_context_pipeline.h). Two module
 * pass managers: the first holds only the context pass, whose request word
 * fills the second. A module the first left marked with the caller's error
 * never reaches the second: the IR may be incomplete, and the writer must
 * not read it.
 */
#include "glsl/irgen/compile_context_pipeline.h"

#include <llvm/IR/Module.h>
#include <llvm/Transforms/IPO/AlwaysInliner.h>
#include <llvm/Transforms/Scalar/DCE.h>
#include <llvm/Transforms/Scalar/InstSimplifyPass.h>
#include <llvm/Transforms/Scalar/SROA.h>

#include "api/compiler_private_state.h"
#include "compute_kernel_record.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/irgen/translation_options.h"
#include "glsl/irgen/translation_steps.h"
#include "glsl/passes/break_const_expr.h"
#include "glsl/passes/global_info_update.h"
#include "glsl/passes/remove_dead_functions.h"
#include "glsl/passes/sampler_index_propagation.h"
#include "glsl/stages/stage_lowering.h"
#include "passes/compile_failure.h"
#include "passes/fold_static_offsets.h"
#include "passes/pipeline_support.h"
#include "passes/unify_exit_nodes_wrapper.h"
#include "target/medium_precision.h"
#include "target/qlu_target_machine.h"
#include "target/writer/glintor_pass.h"

/* The featureFlags bits reported to the caller, in the order of its bytes. */
static const uint32_t RESULT_FLAG_BITS[] = {
	GLSL_FEATURE_SIDE_EFFECTS, GLSL_FEATURE_IMAGE_STORE,   GLSL_FEATURE_IMAGE_STORE_OFF_INVOCATION,
	GLSL_FEATURE_IMAGE_ATOMIC, GLSL_FEATURE_BUFFER_ATOMIC, GLSL_FEATURE_ATOMIC_COUNTER};
static_assert(sizeof(RESULT_FLAG_BITS) / sizeof(RESULT_FLAG_BITS[0]) == sizeof(GLSLPipelineSettings::aui8ResultFlags),
              "one result byte per reported bit");

static const uint32_t FRAGMENT_SHADER_KIND = 1;

static bool Requested(uint32_t request, uint32_t bit)
{
	return (request & bit) != 0;
}

static void FillFollowUpPasses(llvm::ModulePassManager &passes, GLSLCompileRun &run, const GLSLPassContext &context,
                               uint32_t request)
{
	if (Requested(request, GLSL_FOLLOW_UP_ALWAYS_INLINE))
	{
		passes.addPass(llvm::AlwaysInlinerPass(true));
	}
	if (Requested(request, GLSL_FOLLOW_UP_REMOVE_DEAD_FUNCTIONS))
	{
		passes.addPass(RemoveDeadFunctionsPass());
	}
	llvm::FunctionPassManager functionPasses;
	if (Requested(request, GLSL_FOLLOW_UP_SROA))
	{
		functionPasses.addPass(llvm::SROAPass());
	}
	if (Requested(request, GLSL_FOLLOW_UP_DCE))
	{
		functionPasses.addPass(llvm::DCEPass());
	}
	if (Requested(request, GLSL_FOLLOW_UP_INST_SIMPLIFY))
	{
		functionPasses.addPass(llvm::InstSimplifyPass());
	}
	if (Requested(request, GLSL_FOLLOW_UP_UNIFY_EXITS))
	{
		functionPasses.addPass(UnifyFunctionExitNodesWrapperPass());
	}
	passes.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(functionPasses)));
	if (Requested(request, GLSL_FOLLOW_UP_BREAK_CONST_EXPR))
	{
		passes.addPass(BreakConstExprPass());
	}
	const GLSLCompilerPrivateState &state = *context.privateState;
	if (run.result->shaderKind == FRAGMENT_SHADER_KIND && state.sPipeline.ui8SamplerIndexPropagation != 0 &&
	    (context.options->featureFlags & GLSL_FEATURE_TEXTURE_CALL) != 0)
	{
		passes.addPass(SamplerIndexPropagationPass(context));
	}
	SetPipelineLLVMOptions(0);
	passes.addPass(FoldStaticOffsetsPass());
	passes.addPass(GlintorPass(*run.target));
	passes.addPass(GlobalInfoUpdatePass(context));
}

bool RunCompileContextPipelineWith(GLSLCompileRun &run, AST_Translator &, const CompileContextPipelineHooks &hooks)
{
	GLSLCompilerPrivateState &state = *run.privateState;
	for (size_t i = 0; i < sizeof(RESULT_FLAG_BITS) / sizeof(RESULT_FLAG_BITS[0]); i++)
	{
		state.sPipeline.aui8ResultFlags[i] = (run.options.featureFlags & RESULT_FLAG_BITS[i]) != 0 ? 1 : 0;
	}
	GLSLPassContext context;
	context.privateState = &state;
	context.resourceTable = run.resourceTable;
	context.result = run.result;
	context.options = &run.options;

	llvm::Module &module = *run.module;
	uint32_t request = 0;
	bool lowered = false;
	PipelineRun pipeline(*run.target, false, hooks.instrumentation);
	{
		llvm::ModulePassManager first;
		first.addPass(glslCompilerInitContextPass(context, &request, hooks.stageLowering, &lowered));
		pipeline.Run(first, module);
	}
	if (!lowered || module.getNamedMetadata(GLSL_COMPILER_ERROR_METADATA) != nullptr)
	{
		return false;
	}
	llvm::ModulePassManager second;
	FillFollowUpPasses(second, run, context, request);
	/* LLVM's passes here keep the precision marks as the shared pipeline
	 * does; the writer takes them back. */
	CarryMediumPrecisionInFlags(module);
	pipeline.Run(second, module);
	RestoreMediumPrecisionMarks(module);
	/* A recorded failure or a pass not built yet leaves the writer's record
	 * without a program: the compile has not succeeded, and the log says
	 * why. */
	FlushCompileFailures(module);
	for (const std::string &failure : GetCompileFailures(module))
	{
		ReportErrorNoLocation(CompileMessageList(run.privateState), "%s\n", failure.c_str());
	}
	for (const std::string &pass : GetPendingPasses(module))
	{
		ReportErrorNoLocation(CompileMessageList(run.privateState),
		                      "internal error: the LLVM pass %s is not built yet\n", pass.c_str());
	}
	const GlintorProgramOutput *output = run.target->writerOptions.output;
	if (module.getNamedMetadata(GLSL_COMPILER_ERROR_METADATA) != nullptr || HasCompileFailed(module) ||
	    output == nullptr || output->ui32RecordCount == 0)
	{
		return false;
	}
	/* The writer gives up on a shader it cannot write (a resource it finds
	 * no binding for, a function without a body) by leaving the record
	 * without a program: that is no shader of no instructions. */
	if (output->psRecords == nullptr || output->psRecords[0].psProgram == nullptr)
	{
		ReportErrorNoLocation(CompileMessageList(run.privateState),
		                      "internal error: the Uniflex writer could not write the shader\n");
		return false;
	}
	return true;
}

bool RunCompileContextPipeline(GLSLCompileRun &run, AST_Translator &translator)
{
	return RunCompileContextPipelineWith(run, translator, CompileContextPipelineHooks());
}
