/*
 * The shader pass pipeline of GLSL and SPIR-V modules: the system's passes
 * between LLVM's, in one fixed order, with groups chosen by the request
 * flags and the target's settings. The order is the order of appending.
 */
#include <llvm/Analysis/OptimizationRemarkEmitter.h>
#include <llvm/CodeGen/UnreachableBlockElim.h>
#include <llvm/IR/Operator.h>
#include <llvm/Transforms/IPO/ArgumentPromotion.h>
#include <llvm/Transforms/IPO/DeadArgumentElimination.h>
#include <llvm/Transforms/IPO/FunctionAttrs.h>
#include <llvm/Transforms/IPO/GlobalOpt.h>
#include <llvm/Transforms/IPO/Inliner.h>
#include <llvm/Transforms/IPO/SCCP.h>
#include <llvm/Transforms/InstCombine/InstCombine.h>
#include <llvm/Transforms/Scalar/ADCE.h>
#include <llvm/Transforms/Scalar/DeadStoreElimination.h>
#include <llvm/Transforms/Scalar/EarlyCSE.h>
#include <llvm/Transforms/Scalar/GVN.h>
#include <llvm/Transforms/Scalar/IndVarSimplify.h>
#include <llvm/Transforms/Scalar/InstSimplifyPass.h>
#include <llvm/Transforms/Scalar/LICM.h>
#include <llvm/Transforms/Scalar/LoopDeletion.h>
#include <llvm/Transforms/Scalar/LoopRotation.h>
#include <llvm/Transforms/Scalar/LoopUnrollPass.h>
#include <llvm/Transforms/Scalar/Reassociate.h>
#include <llvm/Transforms/Scalar/SCCP.h>
#include <llvm/Transforms/Scalar/SROA.h>
#include <llvm/Transforms/Scalar/SimplifyCFG.h>
#include <llvm/Transforms/Scalar/Sink.h>
#include <llvm/Transforms/Utils/Mem2Reg.h>

#include "builtins/builtins_writer_pass.h"
#include "glsl/passes/break_const_expr.h"
#include "glsl/passes/remove_dead_functions.h"
#include "passes/arg_copy_prop.h"
#include "passes/buffer_pointer_casts.h"
#include "passes/disambiguate_ptr_base.h"
#include "passes/dynamic_indices.h"
#include "passes/float_coord_fetches.h"
#include "passes/fold_static_offsets.h"
#include "passes/glsl_hwbrn_workaround.h"
#include "passes/half_support.h"
#include "passes/init_private_vars.h"
#include "passes/inline_functions.h"
#include "passes/intrinsic_lower.h"
#include "passes/legalise_types.h"
#include "passes/medium_precision_passes.h"
#include "passes/memory_bursts.h"
#include "passes/no_contract.h"
#include "passes/pass_wrappers.h"
#include "passes/pending.h"
#include "passes/pipeline_support.h"
#include "passes/pointer_phi_loads.h"
#include "passes/read_only_promotion.h"
#include "passes/repeated_if_rewrite.h"
#include "passes/single_entry_global_load.h"
#include "passes/spurious_opts.h"
#include "passes/sub_dword_pack.h"
#include "passes/trigonometric_products.h"
#include "passes/unify_exit_nodes_wrapper.h"
#include "passes/vector_pack_unpack.h"
#include "target/medium_precision.h"
#include "target/qlu_target_machine.h"
#include "target/writer/glintor_pass.h"

// Builds the pass list for one GLSL or SPIR-V module and runs it. RunShaderPassPipeline sets the
// LLVM options, creates the run object, has FillShaderPipeline append the passes, moves the
// precision marks into fast-math flags and only then runs the list. Filling changes no code:
// request flags, target settings and the module's stage metadata are read at that point, before
// the first pass has run. The writer switch decides whether the list ends in the target's writer
// or leaves a module whose precision marks are put back.
static const char *const GLSL_SHADER_TYPE = "glsl.shader_type";
static const char *const FRAGMENT_STAGE_NAME = "Fragment";

/* Allow-reassociation, no-signed-zeros and allow-reciprocal. */
static const uint32_t SHADER_BUILTIN_BASE_FAST_MATH =
	llvm::FastMathFlags::AllowReassoc | llvm::FastMathFlags::NoSignedZeros | llvm::FastMathFlags::AllowReciprocal;

// NaN-freedom follows the target option alone, while infinity-freedom also needs a Vulkan request.
// Another request therefore keeps infinities meaningful in the built-ins even when the target
// option is set. Contraction is not among these flags.
uint32_t ShaderBuiltinFastMathFlags(const QluTargetMachine &target, uint32_t requestFlags)
{
	uint32_t flags = SHADER_BUILTIN_BASE_FAST_MATH;
	if (target.Options.NoNaNsFPMath)
	{
		flags |= llvm::FastMathFlags::NoNaNs;
	}
	if ((requestFlags & SHADER_PIPELINE_VULKAN) != 0 && target.Options.NoInfsFPMath)
	{
		flags |= llvm::FastMathFlags::NoInfs;
	}
	return flags;
}

/* Whether the first operand of the first node of "glsl.shader_type" is the
 * fragment stage's name. */
static bool IsGLSLFragmentModule(const llvm::Module &module)
{
	const llvm::NamedMDNode *shaderType = module.getNamedMetadata(GLSL_SHADER_TYPE);
	// The operand counts are checked before getOperand, which must not be called with an index out
	// of range. Missing or empty metadata means "not a fragment module".
	if (shaderType == nullptr || shaderType->getNumOperands() == 0)
	{
		return false;
	}
	const llvm::MDNode *first = shaderType->getOperand(0);
	if (first->getNumOperands() == 0)
	{
		return false;
	}
	// A metadata operand may be null or something other than a string, hence the tolerant cast.
	// The name comparison is exact and case-sensitive.
	auto *name = llvm::dyn_cast_or_null<llvm::MDString>(first->getOperand(0).get());
	return name != nullptr && name->getString() == FRAGMENT_STAGE_NAME;
}

// True when at least one of the bits is set, not all of them. Callers rely on this when they pass
// several flags joined with |.
static bool Has(uint32_t requestFlags, uint32_t bits)
{
	return (requestFlags & bits) != 0;
}

/* Step 4: built-ins, double emulation and inlining. */
static void AddBuiltinAndInliningGroup(llvm::ModulePassManager &passes, const QluTargetMachine &target,
                                       uint32_t requestFlags, InlinedCalleeRelease *calleeRelease)
{
	BuiltinsWriterOptions options;
	options.fastMathFlags = ShaderBuiltinFastMathFlags(target, requestFlags);
	// Added whichever of the three flags brought the group in, so a request for double support or
	// argument copy propagation alone also gets the built-ins writer. It comes ahead of the
	// inlining passes, so they see the functions as it leaves them.
	passes.addPass(BuiltinsWriterPass(options));
	if (Has(requestFlags, SHADER_PIPELINE_DOUBLE_SUPPORT))
	{
		passes.addPass(DoubleSupportPass());
	}
	// A call-graph group visits callees before their callers, so attributes worked out for a
	// callee are known when its caller is handled.
	llvm::CGSCCPassManager callGraphGroup;
	callGraphGroup.addPass(llvm::PostOrderFunctionAttrsPass());
	if (Has(requestFlags, SHADER_PIPELINE_ARGUMENT_PROMOTION))
	{
		// The 4 limits how many elements of an aggregate may be turned into separate arguments.
		// This flag has an effect only if one of the three flags that add the whole group is set
		// too.
		callGraphGroup.addPass(llvm::ArgumentPromotionPass(4));
	}
	passes.addPass(llvm::createModuleToPostOrderCGSCCPassAdaptor(std::move(callGraphGroup)));
	if (Has(requestFlags, SHADER_PIPELINE_ARG_COPY_PROP))
	{
		passes.addPass(llvm::createModuleToFunctionPassAdaptor(ArgCopyPropPass()));
	}
	// The order matters from here on: the analysis goes ahead of the inliner, always-inline calls
	// are expanded next, and dead functions are removed once their calls are gone. Argument
	// elimination then has fewer functions left to look at.
	passes.addPass(InlineAnalysisPass());
	passes.addPass(InlineFunctionsPass());
	passes.addPass(ReleasingAlwaysInlinerPass(calleeRelease));
	passes.addPass(RemoveDeadFunctionsPass());
	// False keeps the pass from altering the arguments of externally visible functions, whose
	// callers it cannot see.
	passes.addPass(llvm::DeadArgumentEliminationPass(false));
}

/* Step 19: the loop optimisations under 0x10, then SCCP. */
static llvm::FunctionPassManager LoopAndConstantGroup(uint32_t requestFlags)
{
	llvm::FunctionPassManager group;
	if (Has(requestFlags, SHADER_PIPELINE_LOOP_OPTIMISATION))
	{
		// Loop passes can use a function analysis only if it is already cached, so the remark
		// emitter is computed before the first loop group.
		group.addPass(llvm::RequireAnalysisPass<llvm::OptimizationRemarkEmitterAnalysis, llvm::Function>());
		llvm::LoopPassManager rotateAndHoist;
		// Rotation moves the exit test to the bottom of the loop, which gives LICM a place to
		// hoist to that is reached only when the body will run. True allows the header to be
		// duplicated for this.
		rotateAndHoist.addPass(llvm::LoopRotatePass(true));
		rotateAndHoist.addPass(llvm::LICMPass());
		AddLoopGroup(group, std::move(rotateAndHoist), true);
		// Cleans up between the two loop groups, so that induction variables are simplified and
		// unused loops deleted on reduced code.
		group.addPass(llvm::InstCombinePass());
		group.addPass(llvm::EarlyCSEPass(false));
		llvm::LoopPassManager simplifyAndDelete;
		simplifyAndDelete.addPass(llvm::IndVarSimplifyPass());
		simplifyAndDelete.addPass(llvm::LoopDeletionPass());
		AddLoopGroup(group, std::move(simplifyAndDelete), false);
		// Unrolls as at optimisation level 2. The copies often contain operations on known values,
		// which InstSimplify folds right after.
		group.addPass(llvm::LoopUnrollPass(llvm::LoopUnrollOptions(2)));
		group.addPass(llvm::InstSimplifyPass());
	}
	// Added without the loop flag as well, so the returned group is never empty.
	group.addPass(llvm::SCCPPass());
	return group;
}

// Appends in the order of execution, so moving a line moves the pass. Several passes stand in the
// list more than once on purpose, because the ones between them create new work.
static void FillShaderPipeline(llvm::ModulePassManager &passes, QluTargetMachine &target, llvm::Module &module,
                               uint32_t requestFlags, const ShaderPipelineExtension &extension, bool writer,
                               InlinedCalleeRelease *calleeRelease)
{
	const QluPipelineSettings &settings = target.pipeline;

	passes.addPass(llvm::createModuleToFunctionPassAdaptor(InitPrivateVarsPass()));
	if (Has(requestFlags, SHADER_PIPELINE_PROMOTE_READ_ONLY_ALLOCAS))
	{
		passes.addPass(AllocaPromoteReadOnlyPass());
	}
	// The outer test avoids adding an empty function group; each pass inside is then chosen by its
	// own flag.
	if (Has(requestFlags, SHADER_PIPELINE_EARLY_DCE | SHADER_PIPELINE_VULKAN))
	{
		llvm::FunctionPassManager early;
		if (Has(requestFlags, SHADER_PIPELINE_EARLY_DCE))
		{
			early.addPass(llvm::ADCEPass());
		}
		if (Has(requestFlags, SHADER_PIPELINE_VULKAN))
		{
			early.addPass(LegaliseTypesPass());
		}
		passes.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(early)));
	}
	if (Has(requestFlags, SHADER_PIPELINE_ARG_COPY_PROP | SHADER_PIPELINE_BUILTINS | SHADER_PIPELINE_DOUBLE_SUPPORT))
	{
		AddBuiltinAndInliningGroup(passes, target, requestFlags, calleeRelease);
	}
	{
		llvm::FunctionPassManager promote;
		// Promotion to SSA values has no flag and follows inlining, when local variables once
		// passed by address to a callee may have become promotable.
		promote.addPass(llvm::PromotePass());
		if (Has(requestFlags, SHADER_PIPELINE_SPECIAL_CASE_PRECISION))
		{
			promote.addPass(SpecialCasePrecisionPass());
		}
		passes.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(promote)));
	}
	passes.addPass(ForceNoContractPass());
	if (Has(requestFlags, SHADER_PIPELINE_TESS_CONTROL))
	{
		llvm::FunctionPassManager tessControl;
		tessControl.addPass(llvm::UnreachableBlockElimPass());
		// Read only inside the tessellation control branch, so this flag does nothing by itself.
		// The CFG clean-up and the joining of exits come before the loop pass, which gets the
		// function in that shape.
		if (Has(requestFlags, SHADER_PIPELINE_TESS_CONTROL_CFG))
		{
			tessControl.addPass(llvm::SimplifyCFGPass());
			tessControl.addPass(UnifyFunctionExitNodesWrapperPass());
		}
		passes.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(tessControl)));
		passes.addPass(TessControlLoopPass());
	}
	passes.addPass(llvm::createModuleToFunctionPassAdaptor(llvm::GVNPass()));
	passes.addPass(llvm::GlobalOptPass());
	if (Has(requestFlags, SHADER_PIPELINE_THRESHOLD_INLINER))
	{
		// Constants are propagated across calls before the inliner weighs their cost. The
		// threshold comes from the target's settings, always-inline functions are handled first
		// (true), and 0 turns off repeated rounds for devirtualised calls.
		passes.addPass(llvm::IPSCCPPass());
		passes.addPass(llvm::ModuleInlinerWrapperPass(llvm::getInlineParams(settings.InlineThreshold), true,
		                                              llvm::InliningAdvisorMode::Default, 0));
	}
	if (settings.EmulateVulkanFilters != 0 && Has(requestFlags, SHADER_PIPELINE_VULKAN))
	{
		passes.addPass(FilterEmulationForVulkanPass());
	}
	passes.addPass(FoldLoadUniformStaticOffsetsInPhiPass());
	passes.addPass(RemoveSingleEntryGlobalLoadPass());
	{
		llvm::FunctionPassManager legalise;
		// Vulkan modules have had this pass near the start; here it runs for all requests, after
		// global optimisation and any inlining have reshaped the code.
		legalise.addPass(LegaliseTypesPass());
		legalise.addPass(llvm::InstSimplifyPass());
		legalise.addPass(EliminateSpuriousOptsPass());
		passes.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(legalise)));
	}
	passes.addPass(QLULLVMIntrinsicLowerPass());
	/* Step 17's group is assembled before step 16 is appended, and runs
	 * after it. */
	llvm::FunctionPassManager scalar;
	// SROA turns split local aggregates into SSA values, whose merges at block heads are the phis
	// that the repeated-if rewrite looks for. CFG simplification then drops blocks that the
	// rewrite has bypassed.
	scalar.addPass(llvm::SROAPass());
	scalar.addPass(llvm::EarlyCSEPass(false));
	scalar.addPass(RepeatedIfRewritePass());
	scalar.addPass(llvm::SimplifyCFGPass());
	scalar.addPass(llvm::InstCombinePass());
	// Reassociation puts operands into a common order, which exposes equal expressions; the second
	// CSE run is there to collect them.
	scalar.addPass(llvm::ReassociatePass());
	scalar.addPass(llvm::EarlyCSEPass(false));
	if (Has(requestFlags, SHADER_PIPELINE_VULKAN))
	{
		passes.addPass(SimplifyGLSLLibFunctionsPass());
	}
	passes.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(scalar)));
	// Repeated because the scalar group may have removed the last loads or stores of a global.
	passes.addPass(llvm::GlobalOptPass());
	passes.addPass(llvm::createModuleToFunctionPassAdaptor(LoopAndConstantGroup(requestFlags)));
	passes.addPass(SimplifyTrigonometricExpressionsPass());
	{
		llvm::FunctionPassManager cleanup;
		cleanup.addPass(RewriteToAsyncCopyPass());
		cleanup.addPass(ReplaceLoadsPass());
		// Dead stores go before dead code, since the value and address of a deleted store may then
		// have no other user. CFG simplification follows to fold the blocks this empties.
		cleanup.addPass(llvm::DSEPass());
		cleanup.addPass(llvm::ADCEPass());
		cleanup.addPass(llvm::SimplifyCFGPass());
		if (Has(requestFlags, SHADER_PIPELINE_SINKING))
		{
			cleanup.addPass(llvm::SinkingPass());
		}
		// Last in the group, since CFG simplification may change how a function's returns are laid
		// out.
		cleanup.addPass(UnifyFunctionExitNodesWrapperPass());
		passes.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(cleanup)));
	}
	passes.addPass(BreakConstExprPass());
	if (Has(requestFlags, SHADER_PIPELINE_HALF_SUPPORT))
	{
		passes.addPass(SubDwordPackPass());
	}
	passes.addPass(NewLowerPointerCastsPass());
	passes.addPass(llvm::createModuleToFunctionPassAdaptor(VectorPackUnpackPass()));
	// A second run after the two passes above: rewriting casts and addresses of globals tends to
	// bring constant expressions back, because LLVM's builder folds them.
	passes.addPass(BreakConstExprPass());
	{
		llvm::FunctionPassManager indices;
		indices.addPass(LowerDynamicIndicesPass());
		indices.addPass(GLSLHWBRNWorkAroundPass());
		passes.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(indices)));
	}
	if (Has(requestFlags, SHADER_PIPELINE_VULKAN | SHADER_PIPELINE_MEMORY_BURSTS))
	{
		passes.addPass(llvm::createModuleToFunctionPassAdaptor(MemOptPass(true)));
	}
	passes.addPass(DisambiguatePtrBasePass());
	if (writer)
	{
		passes.addPass(FoldStaticOffsetsPass());
	}
	// The same flag added the sub-dword packing earlier. This part waits until pointer casts,
	// vectors and dynamic indices have been lowered.
	if (Has(requestFlags, SHADER_PIPELINE_HALF_SUPPORT))
	{
		passes.addPass(HalfSupportPass());
	}
	// Decided while the list is built, from the module as it came in. Both the setting and the
	// stage name are needed.
	if (settings.ForceFragmentMediumPrecision != 0 && IsGLSLFragmentModule(module))
	{
		passes.addPass(ForceMediumPrecisionPass());
	}
	// An empty callable is skipped. The callback appends its passes behind the others but before
	// the writer, so the writer sees their result.
	if (extension)
	{
		extension(passes);
	}
	if (writer)
	{
		passes.addPass(GlintorPass(target));
	}
}

void RunShaderPassPipeline(QluTargetMachine &target, llvm::Module &module, uint32_t requestFlags,
                           const ShaderPipelineExtension &extension, bool writer, bool debugLogging,
                           const PipelineInstrumentation &instrumentation)
{
	SetPipelineLLVMOptions(0);
	// Declared before the pass list and so destroyed after it. The list holds the pointer from
	// CalleeRelease, which has to stay valid for as long as the passes may use it.
	PipelineRun run(target, debugLogging, instrumentation);
	llvm::ModulePassManager passes;
	FillShaderPipeline(passes, target, module, requestFlags, extension, writer, run.CalleeRelease());
	/* The precision marks travel as fast-math flags through LLVM's passes;
	 * the writer takes them back, or the end of the run does. */
	CarryMediumPrecisionInFlags(module);
	run.Run(passes, module);
	if (!writer)
	{
		RestoreMediumPrecisionMarks(module);
	}
}
