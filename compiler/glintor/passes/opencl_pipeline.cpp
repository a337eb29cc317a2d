/*
 * The OpenCL pass pipeline: lowering passes around a middle part that is
 * either short (optimisation disabled) or modelled on LLVM's per-module
 * simplification. It always ends with the writer, which fills the kernel
 * records attached to the target.
 */
#include <llvm/Analysis/OptimizationRemarkEmitter.h>
#include <llvm/CodeGen/UnreachableBlockElim.h>
#include <llvm/IR/Operator.h>
#include <llvm/Transforms/IPO/AlwaysInliner.h>
#include <llvm/Transforms/IPO/ArgumentPromotion.h>
#include <llvm/Transforms/IPO/ConstantMerge.h>
#include <llvm/Transforms/IPO/DeadArgumentElimination.h>
#include <llvm/Transforms/IPO/FunctionAttrs.h>
#include <llvm/Transforms/IPO/GlobalDCE.h>
#include <llvm/Transforms/IPO/GlobalOpt.h>
#include <llvm/Transforms/IPO/Inliner.h>
#include <llvm/Transforms/IPO/SCCP.h>
#include <llvm/Transforms/IPO/StripDeadPrototypes.h>
#include <llvm/Transforms/InstCombine/InstCombine.h>
#include <llvm/Transforms/Scalar/ADCE.h>
#include <llvm/Transforms/Scalar/BDCE.h>
#include <llvm/Transforms/Scalar/CorrelatedValuePropagation.h>
#include <llvm/Transforms/Scalar/DeadStoreElimination.h>
#include <llvm/Transforms/Scalar/EarlyCSE.h>
#include <llvm/Transforms/Scalar/GVN.h>
#include <llvm/Transforms/Scalar/IndVarSimplify.h>
#include <llvm/Transforms/Scalar/InstSimplifyPass.h>
#include <llvm/Transforms/Scalar/LICM.h>
#include <llvm/Transforms/Scalar/LoopDeletion.h>
#include <llvm/Transforms/Scalar/LoopIdiomRecognize.h>
#include <llvm/Transforms/Scalar/LoopRotation.h>
#include <llvm/Transforms/Scalar/LoopUnrollPass.h>
#include <llvm/Transforms/Scalar/MemCpyOptimizer.h>
#include <llvm/Transforms/Scalar/Reassociate.h>
#include <llvm/Transforms/Scalar/SCCP.h>
#include <llvm/Transforms/Scalar/SROA.h>
#include <llvm/Transforms/Scalar/SeparateConstOffsetFromGEP.h>
#include <llvm/Transforms/Scalar/SimplifyCFG.h>
#include <llvm/Transforms/Scalar/Sink.h>
#include <llvm/Transforms/Scalar/TailRecursionElimination.h>
#include <llvm/Transforms/Utils/LoopSimplify.h>
#include <llvm/Transforms/Utils/Mem2Reg.h>

#include "builtins/atomic_func_support_pass.h"
#include "builtins/builtins_writer_pass.h"
#include "glsl/passes/break_const_expr.h"
#include "glsl/passes/remove_dead_functions.h"
#include "passes/async_copy_lower.h"
#include "passes/buffer_pointer_casts.h"
#include "passes/byval_args.h"
#include "passes/coeff_opt.h"
#include "passes/dynamic_indices.h"
#include "passes/enqueue_specialisation.h"
#include "passes/generic_address_space.h"
#include "passes/generic_pointer_casts.h"
#include "passes/global_merge.h"
#include "passes/half_support.h"
#include "passes/image_stack_slots.h"
#include "passes/image_support.h"
#include "passes/indirect_calls.h"
#include "passes/inline_functions.h"
#include "passes/insert_element_reorder.h"
#include "passes/interleaved_dot.h"
#include "passes/intrinsic_lower.h"
#include "passes/kernel_duplication.h"
#include "passes/legalise_types.h"
#include "passes/memory_bursts.h"
#include "passes/ocl_lib_functions.h"
#include "passes/pass_wrappers.h"
#include "passes/pending.h"
#include "passes/phi_simplification.h"
#include "passes/pipe_support.h"
#include "passes/pipeline_support.h"
#include "passes/read_only_promotion.h"
#include "passes/remove_pointer_casts.h"
#include "passes/spurious_opts.h"
#include "passes/struct_padding.h"
#include "passes/unique_function_calls.h"
#include "passes/used_ids_markup.h"
#include "passes/vector_pack_unpack.h"
#include "passes/work_group_size_queries.h"
#include "target/qlu_target_machine.h"
#include "target/writer/glintor_pass.h"

// Builds the list of OpenCL passes and runs it over a module. RunOpenCLPassPipeline sets the LLVM
// options, has FillOpenCLPipeline queue the passes and then executes the queue in one go. The
// target's pipeline settings decide at queueing time which optional passes go in, and the helpers
// supply the inliner, the loop groups and the middle part. Order carries meaning throughout, since
// many passes work on the form an earlier one leaves.
static const unsigned OPENCL_INLINE_THRESHOLD = 50;
// Bounds how many memory definitions a MemorySSA walk looks at before it gives up and assumes a
// clobber; LLVM's default is 100. A higher value finds more redundant accesses at the cost of
// compile time.
static const unsigned OPENCL_MEMORY_SSA_CHECK_LIMIT = 1000;
static const unsigned OPENCL_ARGUMENT_PROMOTION_ELEMENTS = 3;
// Every bit is set, including those that match no LLVM flag, so a test for any single flag
// succeeds.
static const uint32_t ALL_FAST_MATH_FLAGS = 0xFFFFFFFFu;

// Unsafe math overrides the finer options and returns at once. Otherwise the result is the union
// of the two flags: with both NoNaNs (2) and NoInfs (4) requested it is 6, with neither it is 0.
uint32_t OpenCLBuiltinFastMathFlags(const QluTargetMachine &target)
{
	if (target.Options.UnsafeFPMath)
	{
		return ALL_FAST_MATH_FLAGS;
	}
	uint32_t flags = 0;
	if (target.Options.NoNaNsFPMath)
	{
		flags |= llvm::FastMathFlags::NoNaNs;
	}
	if (target.Options.NoInfsFPMath)
	{
		flags |= llvm::FastMathFlags::NoInfs;
	}
	return flags;
}

static llvm::ModuleInlinerWrapperPass ThresholdInliner()
{
	// The threshold lies far below LLVM's usual 225, so only small callees are inlined by cost.
	// The true makes always-inline functions go first, and the 0 means that a call graph component
	// is not visited again when an indirect call in it becomes direct.
	return llvm::ModuleInlinerWrapperPass(llvm::getInlineParams(OPENCL_INLINE_THRESHOLD), true,
	                                      llvm::InliningAdvisorMode::Default, 0);
}

static llvm::LoopPassManager LICMGroup()
{
	llvm::LoopPassManager group;
	group.addPass(llvm::LICMPass());
	return group;
}

/* Middle part, full path, step 6: the per-function simplification. */
static llvm::FunctionPassManager SimplificationGroup()
{
	llvm::FunctionPassManager group;
	// Stack aggregates, including those the inliner brought into the caller, are split into
	// scalars first, so that the passes below see plain values instead of memory.
	group.addPass(llvm::SROAPass());
	group.addPass(llvm::EarlyCSEPass(false));
	group.addPass(llvm::CorrelatedValuePropagationPass());
	group.addPass(llvm::SimplifyCFGPass());
	group.addPass(llvm::InstCombinePass());
	group.addPass(llvm::TailCallElimPass());
	group.addPass(llvm::SimplifyCFGPass());
	group.addPass(llvm::ReassociatePass());
	// Rotation turns a loop into a guarded one with its test at the bottom. The body then surely
	// runs once the preheader is reached, which lets LICM hoist loads it would otherwise have to
	// leave in place.
	llvm::LoopPassManager rotateAndHoist;
	rotateAndHoist.addPass(llvm::LoopRotatePass(true));
	rotateAndHoist.addPass(llvm::LICMPass());
	// Loop pass managers can only be moved. The groups that hold LICM pass true as the last
	// argument, those without it false; keep that pairing when a group changes.
	AddLoopGroup(group, std::move(rotateAndHoist), true);
	group.addPass(llvm::InstCombinePass());
	// The order matters: simplified induction variables give the loops computable trip counts,
	// which idiom recognition needs to form memset and memcpy, and loop deletion then removes
	// loops left without effect.
	llvm::LoopPassManager induction;
	induction.addPass(llvm::IndVarSimplifyPass());
	induction.addPass(llvm::LoopIdiomRecognizePass());
	induction.addPass(llvm::LoopDeletionPass());
	AddLoopGroup(group, std::move(induction), false);
	// With partial unrolling off, a loop whose constant trip count is too large to unroll
	// completely is not unrolled by a smaller factor. Loops whose count is known only at run time
	// may still be unrolled, with a remainder loop, and peeling stays allowed.
	group.addPass(llvm::LoopUnrollPass(
		llvm::LoopUnrollOptions(2).setPartial(false).setPeeling(true).setRuntime(true).setUpperBound(false)));
	group.addPass(llvm::SimplifyCFGPass());
	group.addPass(llvm::GVNPass());
	group.addPass(LegaliseTypesPass());
	group.addPass(llvm::MemCpyOptPass());
	group.addPass(llvm::SCCPPass());
	group.addPass(llvm::BDCEPass());
	group.addPass(llvm::InstCombinePass());
	group.addPass(llvm::CorrelatedValuePropagationPass());
	group.addPass(llvm::DSEPass());
	AddLoopGroup(group, LICMGroup(), true);
	// Hoisting and store elimination leave dead instructions; once they are gone, SimplifyCFG can
	// fold the emptied blocks and InstCombine tidies what remains.
	group.addPass(llvm::ADCEPass());
	group.addPass(llvm::SimplifyCFGPass());
	group.addPass(llvm::InstCombinePass());
	return group;
}

static void AddMiddlePart(llvm::ModulePassManager &passes, bool optimisationDisabled)
{
	if (optimisationDisabled)
	{
		// The short path still replaces by-value arguments before inlining, as the full path does,
		// and uses the same inline threshold.
		passes.addPass(llvm::createModuleToFunctionPassAdaptor(ReplaceByValArgsPass()));
		passes.addPass(ThresholdInliner());
		return;
	}
	llvm::FunctionPassManager early;
	early.addPass(ReplaceByValArgsPass());
	early.addPass(EliminateSpuriousOptsPass());
	early.addPass(llvm::LoopSimplifyPass());
	llvm::LoopPassManager reorder;
	reorder.addPass(LoopReorderInsertElementsPass());
	AddLoopGroup(early, std::move(reorder), false);
	passes.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(early)));
	// Constants propagated across calls leave parameters unused, which dead argument elimination
	// then drops. Its false restricts it to functions with local linkage, so externally visible
	// ones keep their signatures.
	passes.addPass(llvm::IPSCCPPass());
	passes.addPass(llvm::GlobalOptPass());
	passes.addPass(llvm::DeadArgumentEliminationPass(false));
	// Shrinking the bodies before the inliner lowers their cost, so more callees fit under the
	// threshold.
	llvm::FunctionPassManager combine;
	combine.addPass(llvm::InstCombinePass());
	combine.addPass(llvm::SimplifyCFGPass());
	passes.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(combine)));
	passes.addPass(ThresholdInliner());
	// Callees are visited before callers, so attributes found on a callee help its callers.
	// Argument promotion passes loaded values instead of a pointer, for up to three elements: a
	// local function reading three fields of a struct can get three scalars, one reading four
	// keeps its pointer.
	llvm::CGSCCPassManager callGraphGroup;
	callGraphGroup.addPass(llvm::PostOrderFunctionAttrsPass());
	callGraphGroup.addPass(llvm::ArgumentPromotionPass(OPENCL_ARGUMENT_PROMOTION_ELEMENTS));
	passes.addPass(llvm::createModuleToPostOrderCGSCCPassAdaptor(std::move(callGraphGroup)));
	passes.addPass(llvm::createModuleToFunctionPassAdaptor(SimplificationGroup()));
	passes.addPass(llvm::StripDeadPrototypesPass());
	passes.addPass(llvm::GlobalDCEPass());
	// Merging comes after GlobalDCE so that only constants still in use are compared.
	passes.addPass(llvm::ConstantMergePass());
}

// Only queues passes, apart from calling the extension, which adds its own passes to the same list
// at this point.
static void FillOpenCLPipeline(llvm::ModulePassManager &passes, QluTargetMachine &target,
                               const OpenCLPipelineExtension &extension, uint8_t builtinFlags)
{
	const QluPipelineSettings &settings = target.pipeline;
	const bool optimisationDisabled = settings.OptimisationDisabled != 0;

	passes.addPass(LowerImageStackSlotsPass());
	// The extension is optional. Its passes meet a module already cleared of dead functions, and
	// the removal below runs again for whatever they leave behind.
	if (extension)
	{
		passes.addPass(RemoveDeadFunctionsPass());
		passes.addPass(llvm::GlobalOptPass());
		extension(passes, target);
	}
	passes.addPass(RemoveDeadFunctionsPass());
	{
		llvm::FunctionPassManager early;
		early.addPass(EnforceOCLAlignmentPass());
		early.addPass(RemovePointerCastsPass());
		// Locals must become SSA values before GVN, which can then match expressions that were
		// hidden behind loads and stores.
		early.addPass(llvm::PromotePass());
		early.addPass(llvm::GVNPass());
		passes.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(early)));
	}
	passes.addPass(LowerIndirectCallsPass());
	passes.addPass(DuplicateKernelsPass());
	passes.addPass(PipeSupportPass());
	passes.addPass(MarkupUsedIdsPass());
	// Matches built-ins by their declarations, so it has to run while they have no body; a
	// function that gained one would be skipped.
	passes.addPass(SimplifyOCLLibFunctionsPass());
	BuiltinsWriterOptions options;
	options.fastMathFlags = OpenCLBuiltinFastMathFlags(target);
	options.relaxed = 0;
	// Tied to ForceCoeffOpt, the setting that also makes CoeffOptPass run below when optimisation
	// is disabled.
	options.actualLocalSize = settings.ForceCoeffOpt;
	options.highAccuracy = builtinFlags;
	passes.addPass(BuiltinsWriterPass(options));
	if (settings.EmulateDoubles != 0)
	{
		passes.addPass(DoubleSupportPass());
	}
	passes.addPass(AtomicFuncSupportPass());
	passes.addPass(UniqueFunctionCallsPass());
	passes.addPass(GenericAddressSpaceSupportPass());
	passes.addPass(RemoveDeadFunctionsPass());
	passes.addPass(ReplaceMatmulByBuiltinPass());
	passes.addPass(InlineFunctionsPass());
	passes.addPass(llvm::AlwaysInlinerPass(true));
	// Inlining leaves callees without callers; dropping them here spares the middle part work on
	// them.
	passes.addPass(RemoveDeadFunctionsPass());
	passes.addPass(ExpandWorkGroupSizeQueriesPass());
	AddMiddlePart(passes, optimisationDisabled);
	passes.addPass(RemoveDeadFunctionsPass());
	passes.addPass(QLULLVMIntrinsicLowerPass());
	{
		llvm::FunctionPassManager late;
		// Without optimisation this second promotion is left out, though the one near the start
		// runs on both paths.
		if (!optimisationDisabled)
		{
			late.addPass(llvm::PromotePass());
		}
		late.addPass(EliminateSpuriousOptsPass());
		// Splits constant parts off addresses, so that a[i + 1] and a[i + 2] both become a[i] plus
		// a constant. EarlyCSE then merges the equal a[i], which gives MemOptPass the common base
		// it needs: for 32-bit elements, dword offsets 1 and 2.
		late.addPass(llvm::SeparateConstOffsetFromGEPPass(false));
		late.addPass(llvm::EarlyCSEPass(false));
		late.addPass(OptimisePhisPass());
		passes.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(late)));
	}
	passes.addPass(BreakConstExprPass());
	passes.addPass(AsyncCopyLowerPass());
	passes.addPass(RewriteUnpleasantStructPaddingPass());
	// Force wins over everything. With only EnableCoeffOpt set, the pass runs with false in an
	// optimised build and not at all in an unoptimised one.
	if (settings.ForceCoeffOpt != 0 || (settings.EnableCoeffOpt != 0 && !optimisationDisabled))
	{
		passes.addPass(CoeffOptPass(settings.ForceCoeffOpt != 0));
	}
	passes.addPass(llvm::createModuleToFunctionPassAdaptor(OptimiseGenericPointerCastsPass()));
	passes.addPass(NewLowerPointerCastsPass());
	{
		llvm::FunctionPassManager casts;
		casts.addPass(RewriteToAsyncCopyPass());
		casts.addPass(VectorPackUnpackPass());
		// Sweeps up instructions and blocks that the two rewrites above leave unused.
		casts.addPass(llvm::ADCEPass());
		casts.addPass(llvm::SimplifyCFGPass());
		passes.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(casts)));
	}
	if (!optimisationDisabled)
	{
		passes.addPass(GlobalPromoteReadOnlyPass());
		llvm::FunctionPassManager memory;
		memory.addPass(PromoteReadOnlyArgsPass());
		// Per-block mode: accesses in different blocks are not grouped together.
		memory.addPass(MemOptPass(true));
		passes.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(memory)));
		passes.addPass(QTSGlobalMergePass());
	}
	{
		llvm::FunctionPassManager dead;
		dead.addPass(llvm::DSEPass());
		dead.addPass(llvm::ADCEPass());
		passes.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(dead)));
	}
	passes.addPass(llvm::GlobalOptPass());
	if (optimisationDisabled)
	{
		passes.addPass(llvm::createModuleToFunctionPassAdaptor(llvm::ADCEPass()));
	}
	passes.addPass(DuplicateEnqueuersPass());
	passes.addPass(llvm::createModuleToFunctionPassAdaptor(LowerDynamicIndicesPass()));
	// Repeated because passes since the first run, GlobalOpt among them, can fold addresses of
	// globals into constant expressions again.
	passes.addPass(BreakConstExprPass());
	passes.addPass(HalfSupportPass());
	passes.addPass(ImageSupportPass());
	// Has to stay last: a pass queued behind the writer could no longer affect the kernel records.
	passes.addPass(GlintorPass(target));
}

void RunOpenCLPassPipeline(QluTargetMachine &target, llvm::Module &module, const OpenCLPipelineExtension &extension,
                           uint8_t builtinFlags, const PipelineInstrumentation &instrumentation)
{
	// Both option calls come before any pass is constructed, since LLVM passes may read their
	// options as early as that.
	SetPipelineLLVMOptions(target.pipeline.PragmaUnrollThreshold);
	SetMemorySSACheckLimit(OPENCL_MEMORY_SSA_CHECK_LIMIT);
	PipelineRun run(target, false, instrumentation);
	llvm::ModulePassManager passes;
	FillOpenCLPipeline(passes, target, extension, builtinFlags);
	// The queued passes, those of the extension included, first touch the module here.
	run.Run(passes, module);
}
