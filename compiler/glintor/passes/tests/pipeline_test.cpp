/*
 * Run order of the two pipelines, captured by an instrumentation callback:
 * the system's passes in the order they ran, under request flags and target
 * settings, and the LLVM options the pipelines set.
 */
#include <llvm/IR/PassInstrumentation.h>
#include <llvm/Support/CommandLine.h>

#include "passes/compile_failure.h"
#include "passes/image_support.h"
#include "passes/pending.h"
#include "passes/pipeline.h"
#include "passes/tests/pass_test_support.h"

namespace
{

/* The system's pass names, and the LLVM passes whose place the tests pin. */
bool IsWatchedPass(llvm::StringRef name)
{
	// The pending_passes.def entries expand through GLINTOR_PENDING_PASS to quoted class names, so
	// passes listed there are watched without being repeated by hand. Each string has to equal the
	// name LLVM reports for the pass. A pass that is not in the list is dropped silently, so a new
	// pass has to be added here before an expected order can mention it.
	static const char *const watched[] = {
#define GLINTOR_PENDING_PASS(passClass, unit) #passClass,
#include "passes/pending_passes.def"
		"RepeatedIfRewritePass",
		"ReplaceLoadsPass",
		"ReplaceMatmulByBuiltinPass",
		"LoopReorderInsertElementsPass",
		"OptimisePhisPass",
		"AsyncCopyLowerPass",
		"QTSGlobalMergePass",
		"InitPrivateVarsPass",
		"RemoveDeadFunctionsPass",
		"BreakConstExprPass",
		"LegaliseTypesPass",
		"ArgCopyPropPass",
		"InlineFunctionsPass",
		"RemoveSingleEntryGlobalLoadPass",
		"EliminateSpuriousOptsPass",
		"QLULLVMIntrinsicLowerPass",
		"RemovePointerCastsPass",
		"ExpandWorkGroupSizeQueriesPass",
		"LowerImageStackSlotsPass",
		"LowerIndirectCallsPass",
		"ForceNoContractPass",
		"ImageSupportPass",
		"SimplifyGLSLLibFunctionsPass",
		"HalfSupportPass",
		"ForceMediumPrecisionPass",
		"SpecialCasePrecisionPass",
		"SimplifyTrigonometricExpressionsPass",
		"DoubleSupportPass",
		"InlineAnalysisPass",
		"TessControlLoopPass",
		"FilterEmulationForVulkanPass",
		"RewriteToAsyncCopyPass",
		"EnforceOCLAlignmentPass",
		"BuiltinsWriterPass",
		"AtomicFuncSupportPass",
		"FoldStaticOffsetsPass",
		"DisambiguatePtrBasePass",
		"MemOptPass",
		"GenericAddressSpaceSupportPass",
		"OptimiseGenericPointerCastsPass",
		"RewriteUnpleasantStructPaddingPass",
		"NewLowerPointerCastsPass",
		"FoldLoadUniformStaticOffsetsInPhiPass",
		"GlintorPass",
		"GLSLHWBRNWorkAroundPass",
		"UnifyFunctionExitNodesWrapperPass",
		"GVNPass",
		"LICMPass",
		"IPSCCPPass",
		"ADCEPass",
		"SinkingPass",
		"ModuleInlinerWrapperPass",
		"ArgumentPromotionPass",
		"PromotePass",
		"DuplicateKernelsPass",
		"PipeSupportPass",
		"MarkupUsedIdsPass",
		"SimplifyOCLLibFunctionsPass",
		"UniqueFunctionCallsPass",
		"ReplaceByValArgsPass",
		"CoeffOptPass",
		"AllocaPromoteReadOnlyPass",
		"GlobalPromoteReadOnlyPass",
		"PromoteReadOnlyArgsPass",
		"DuplicateEnqueuersPass",
		"LowerDynamicIndicesPass",
		"SubDwordPackPass",
		"VectorPackUnpackPass"};
	// The match is on the whole name. Pass managers and adaptors also reach the callback under
	// their own names, and they fall through to false here, which keeps the nesting of the
	// pipeline out of the recorded order.
	for (const char *entry : watched)
	{
		if (name == entry)
		{
			return true;
		}
	}
	return false;
}

// Records the watched passes of a pipeline run in a member that the tests compare as text or by
// position. GoogleTest builds a new fixture object for each test, so the record starts empty, but
// a test that runs the pipeline several times has to clear it between runs.
class PipelineTest : public PassTest
{
  protected:
	// Returns a callable that registers the recording callback with the pipeline's
	// instrumentation. It captures this, so the fixture must outlive the run. The callback fires
	// once per unit a pass visits: a function pass is recorded once for each function and a loop
	// pass once for each loop, which is why names can repeat in the expected orders. Passes that
	// the instrumentation skips are not recorded.
	PipelineInstrumentation Recorder()
	{
		return [this](llvm::PassInstrumentationCallbacks &callbacks)
		{
			callbacks.registerBeforeNonSkippedPassCallback(
				[this](llvm::StringRef name, llvm::Any)
				{
					if (IsWatchedPass(name))
					{
						// The StringRef does not own its characters, so the name is copied to keep
						// the record independent of the run.
						order.push_back(name.str());
					}
				});
		};
	}

	// Joins the record with single spaces and no leading or trailing one: "GVNPass" then
	// "ADCEPass" gives "GVNPass ADCEPass". The expected strings have to be spaced in exactly the
	// same way.
	std::string Order() const
	{
		std::string text;
		for (const std::string &name : order)
		{
			text += (text.empty() ? "" : " ") + name;
		}
		return text;
	}

	std::vector<std::string> order;
};

// One run of the shader pipeline: its input, the request flags, the target settings and the
// watched passes expected from it.
struct ShaderCase
{
	const char *fixture;
	uint32_t flags;
	// Passed on as the writer argument. The row that sets it expects FoldStaticOffsetsPass and
	// GlintorPass at the end of the run.
	bool writer;
	// Takes effect on fragment shaders alone: the first row sets it on a vertex shader and expects
	// no ForceMediumPrecisionPass, while the fragment row expects that pass last.
	bool forceFragmentMediumPrecision;
	// The two rows with flags 0x8000 differ in this setting, and FilterEmulationForVulkanPass,
	// right after GVNPass, is the one difference between their orders.
	bool emulateVulkanFilters;
	const char *expected;
};

/* The part of the run every shader case shares after step 17. */
#define SHADER_TAIL                                                                                       \
	"SimplifyTrigonometricExpressionsPass RewriteToAsyncCopyPass ReplaceLoadsPass ADCEPass "              \
	"UnifyFunctionExitNodesWrapperPass BreakConstExprPass NewLowerPointerCastsPass VectorPackUnpackPass " \
	"BreakConstExprPass LowerDynamicIndicesPass GLSLHWBRNWorkAroundPass"
// These macros are string literals joined by adjacent-literal concatenation, which adds no
// separator. The " " between two of them in the table is therefore needed; without it two pass
// names would run together and the comparison would fail.
#define SHADER_HEAD "InitPrivateVarsPass"
// The stretch from PromotePass to QLULLVMIntrinsicLowerPass when no flag or setting puts a pass
// inside it. Rows where one does, such as the filter emulation row, spell the stretch out instead.
#define SHADER_MIDDLE                                                                                                \
	"PromotePass ForceNoContractPass GVNPass FoldLoadUniformStaticOffsetsInPhiPass RemoveSingleEntryGlobalLoadPass " \
	"LegaliseTypesPass EliminateSpuriousOptsPass QLULLVMIntrinsicLowerPass"

// Read each row against the first one, which has no flags and no writer. Flag 0x10, for example,
// adds a single LICMPass between RepeatedIfRewritePass and the tail. The row with five flags adds
// AllocaPromoteReadOnlyPass, a second ADCEPass, SpecialCasePrecisionPass, SinkingPass,
// SubDwordPackPass and HalfSupportPass; two of these fall inside the tail, so that row writes the
// tail out. Rows that combine flags pin the joint result, not which flag brings which pass.
const ShaderCase g_shaderCases[] = {
	{"vertex_loop.ll", 0, false, true, false,
     SHADER_HEAD " " SHADER_MIDDLE " RepeatedIfRewritePass " SHADER_TAIL " DisambiguatePtrBasePass"},
	{"vertex_loop.ll", 0, true, false, false,
     SHADER_HEAD " " SHADER_MIDDLE " RepeatedIfRewritePass " SHADER_TAIL
                 " DisambiguatePtrBasePass FoldStaticOffsetsPass GlintorPass"},
	{"fragment_loop.ll", 0, false, true, false,
     SHADER_HEAD " " SHADER_MIDDLE " RepeatedIfRewritePass " SHADER_TAIL
                 " DisambiguatePtrBasePass ForceMediumPrecisionPass"},
	{"vertex_loop.ll", 0x80, false, false, false,
     SHADER_HEAD
     " BuiltinsWriterPass DoubleSupportPass InlineAnalysisPass InlineFunctionsPass RemoveDeadFunctionsPass " SHADER_MIDDLE
     " RepeatedIfRewritePass " SHADER_TAIL " DisambiguatePtrBasePass"},
	{"vertex_loop.ll", 0x4 | 0x400, false, false, false,
     SHADER_HEAD " BuiltinsWriterPass ArgumentPromotionPass ArgCopyPropPass InlineAnalysisPass InlineFunctionsPass "
                 "RemoveDeadFunctionsPass " SHADER_MIDDLE " RepeatedIfRewritePass " SHADER_TAIL
                 " DisambiguatePtrBasePass"},
	{"vertex_loop.ll", 0x8000, false, false, false,
     SHADER_HEAD " LegaliseTypesPass " SHADER_MIDDLE " SimplifyGLSLLibFunctionsPass RepeatedIfRewritePass " SHADER_TAIL
                 " MemOptPass DisambiguatePtrBasePass"},
	{"vertex_loop.ll", 0x8000, false, false, true,
     SHADER_HEAD " LegaliseTypesPass PromotePass ForceNoContractPass GVNPass FilterEmulationForVulkanPass "
                 "FoldLoadUniformStaticOffsetsInPhiPass RemoveSingleEntryGlobalLoadPass LegaliseTypesPass "
                 "EliminateSpuriousOptsPass QLULLVMIntrinsicLowerPass SimplifyGLSLLibFunctionsPass "
                 "RepeatedIfRewritePass " SHADER_TAIL " MemOptPass DisambiguatePtrBasePass"},
	{"vertex_loop.ll", 0x800 | 0x2000 | 0x40000 | 0x200 | 0x1000, false, false, false,
     SHADER_HEAD " AllocaPromoteReadOnlyPass ADCEPass PromotePass SpecialCasePrecisionPass ForceNoContractPass GVNPass "
                 "FoldLoadUniformStaticOffsetsInPhiPass RemoveSingleEntryGlobalLoadPass LegaliseTypesPass "
                 "EliminateSpuriousOptsPass QLULLVMIntrinsicLowerPass RepeatedIfRewritePass "
                 "SimplifyTrigonometricExpressionsPass RewriteToAsyncCopyPass ReplaceLoadsPass ADCEPass SinkingPass "
                 "UnifyFunctionExitNodesWrapperPass BreakConstExprPass SubDwordPackPass NewLowerPointerCastsPass "
                 "VectorPackUnpackPass BreakConstExprPass LowerDynamicIndicesPass GLSLHWBRNWorkAroundPass "
                 "DisambiguatePtrBasePass HalfSupportPass"},
	{"vertex_loop.ll", 0x4000 | 0x20000 | 0x100, false, false, false,
     SHADER_HEAD
     " PromotePass ForceNoContractPass UnifyFunctionExitNodesWrapperPass TessControlLoopPass GVNPass "
     "IPSCCPPass ModuleInlinerWrapperPass FoldLoadUniformStaticOffsetsInPhiPass "
     "RemoveSingleEntryGlobalLoadPass LegaliseTypesPass EliminateSpuriousOptsPass QLULLVMIntrinsicLowerPass "
     "RepeatedIfRewritePass " SHADER_TAIL " DisambiguatePtrBasePass"},
	{"vertex_loop.ll", 0x10, false, false, false,
     SHADER_HEAD " " SHADER_MIDDLE " RepeatedIfRewritePass LICMPass " SHADER_TAIL " DisambiguatePtrBasePass"},
};

TEST_F(PipelineTest, ShaderRunOrderFollowsFlagsAndSettings)
{
	for (const ShaderCase &row : g_shaderCases)
	{
		// Names the row in a failure message, for example "vertex_loop.ll flags 0x404" for 0x4 |
		// 0x400. Rows that differ in the writer or in target settings alone share the same text,
		// so tell those apart by the expected order.
		SCOPED_TRACE(testing::Message() << row.fixture << " flags 0x" << std::hex << row.flags);
		// The rows share one fixture object. Without the clear, the second row's order would begin
		// with the names recorded for the first.
		order.clear();
		// The pipeline rewrites the module in place, so each row starts again from a newly parsed
		// one.
		ParseFixture(row.fixture);
		std::unique_ptr<QluTargetMachine> target = MakeQlu64Machine();
		// Both settings are written to the new machine before the run, because the pipeline takes
		// them from the target and not from its arguments.
		target->pipeline.ForceFragmentMediumPrecision = row.forceFragmentMediumPrecision;
		target->pipeline.EmulateVulkanFilters = row.emulateVulkanFilters;
		RunShaderPassPipeline(*target, *module, row.flags, {}, row.writer, false, Recorder());
		// A mismatch does not end the test, so the remaining rows still run and report.
		EXPECT_EQ(Order(), row.expected);
		ExpectValid();
	}
}

TEST_F(PipelineTest, ExtensionPassesRunBeforeTheWriterOnly)
{
	ParseFixture("vertex_loop.ll");
	std::unique_ptr<QluTargetMachine> target = MakeQlu64Machine();
	// None of the shader orders in the table contains ImageSupportPass, so finding it in the
	// record shows that the extension's pass was added and run.
	auto extension = [](llvm::ModulePassManager &passes) { passes.addPass(ImageSupportPass()); };
	RunShaderPassPipeline(*target, *module, 0, extension, true, false, Recorder());
	// Stops the test on a short record: with fewer than three names, the unsigned subtraction
	// below would wrap and index far outside the vector.
	ASSERT_GE(order.size(), 3u);
	EXPECT_EQ(order[order.size() - 3], "FoldStaticOffsetsPass");
	EXPECT_EQ(order[order.size() - 2], "ImageSupportPass");
	EXPECT_EQ(order.back(), "GlintorPass");
	/* Every pass of the run is built: the module gets its program. */
	EXPECT_FALSE(HasCompileFailed(*module));
}

// The opening shared by the three OpenCL rows. It ends at BuiltinsWriterPass because the row that
// emulates doubles has DoubleSupportPass between this part and the next.
#define OPENCL_HEAD                                                                                                \
	"LowerImageStackSlotsPass RemoveDeadFunctionsPass EnforceOCLAlignmentPass RemovePointerCastsPass PromotePass " \
	"GVNPass LowerIndirectCallsPass DuplicateKernelsPass PipeSupportPass MarkupUsedIdsPass "                       \
	"SimplifyOCLLibFunctionsPass BuiltinsWriterPass"
// RemoveDeadFunctionsPass appears twice on purpose: it runs once after
// GenericAddressSpaceSupportPass and again after InlineFunctionsPass.
#define OPENCL_LOWERING                                                                                     \
	"AtomicFuncSupportPass UniqueFunctionCallsPass GenericAddressSpaceSupportPass RemoveDeadFunctionsPass " \
	"ReplaceMatmulByBuiltinPass InlineFunctionsPass RemoveDeadFunctionsPass ExpandWorkGroupSizeQueriesPass"

// One run of the OpenCL pipeline on the shared kernel fixture: four target settings and the order
// expected from them.
struct OpenCLCase
{
	bool optimisationDisabled;
	// Not enough by itself when optimisation is disabled: the first row sets both and expects no
	// CoeffOptPass, while the last row, with optimisation on, expects it.
	bool enableCoeffOpt;
	// Brings in CoeffOptPass even with optimisation disabled, as the second row shows.
	bool forceCoeffOpt;
	// The row that sets this is the one that expects DoubleSupportPass.
	bool emulateDoubles;
	const char *expected;
};

/* The late LICM group visits two loops: runtime unrolling has left a
 * remainder loop beside the unrolled one. */
const OpenCLCase g_openCLCases[] = {
	{true, true, false, false,
     OPENCL_HEAD " " OPENCL_LOWERING " ReplaceByValArgsPass ModuleInlinerWrapperPass RemoveDeadFunctionsPass "
                 "QLULLVMIntrinsicLowerPass EliminateSpuriousOptsPass OptimisePhisPass BreakConstExprPass "
                 "AsyncCopyLowerPass RewriteUnpleasantStructPaddingPass OptimiseGenericPointerCastsPass "
                 "NewLowerPointerCastsPass RewriteToAsyncCopyPass VectorPackUnpackPass ADCEPass ADCEPass ADCEPass "
                 "DuplicateEnqueuersPass LowerDynamicIndicesPass BreakConstExprPass HalfSupportPass ImageSupportPass "
                 "GlintorPass"},
	{true, false, true, false,
     OPENCL_HEAD " " OPENCL_LOWERING " ReplaceByValArgsPass ModuleInlinerWrapperPass RemoveDeadFunctionsPass "
                 "QLULLVMIntrinsicLowerPass EliminateSpuriousOptsPass OptimisePhisPass BreakConstExprPass "
                 "AsyncCopyLowerPass RewriteUnpleasantStructPaddingPass CoeffOptPass "
                 /* From here on the forced coefficient update task is a second function. */
                 "OptimiseGenericPointerCastsPass OptimiseGenericPointerCastsPass NewLowerPointerCastsPass "
                 "RewriteToAsyncCopyPass VectorPackUnpackPass ADCEPass RewriteToAsyncCopyPass VectorPackUnpackPass "
                 "ADCEPass ADCEPass ADCEPass ADCEPass ADCEPass DuplicateEnqueuersPass LowerDynamicIndicesPass "
                 "LowerDynamicIndicesPass BreakConstExprPass HalfSupportPass ImageSupportPass GlintorPass"},
	{false, true, false, true,
     OPENCL_HEAD
     " DoubleSupportPass " OPENCL_LOWERING
     " ReplaceByValArgsPass EliminateSpuriousOptsPass LoopReorderInsertElementsPass IPSCCPPass "
     "ModuleInlinerWrapperPass ArgumentPromotionPass LICMPass GVNPass LegaliseTypesPass LICMPass LICMPass ADCEPass "
     "RemoveDeadFunctionsPass QLULLVMIntrinsicLowerPass PromotePass EliminateSpuriousOptsPass "
     "OptimisePhisPass BreakConstExprPass AsyncCopyLowerPass RewriteUnpleasantStructPaddingPass "
     "CoeffOptPass OptimiseGenericPointerCastsPass NewLowerPointerCastsPass RewriteToAsyncCopyPass "
     "VectorPackUnpackPass ADCEPass GlobalPromoteReadOnlyPass PromoteReadOnlyArgsPass MemOptPass "
     "QTSGlobalMergePass ADCEPass DuplicateEnqueuersPass LowerDynamicIndicesPass BreakConstExprPass "
     "HalfSupportPass ImageSupportPass GlintorPass"},
};

TEST_F(PipelineTest, OpenCLRunOrderFollowsSettings)
{
	for (const OpenCLCase &row : g_openCLCases)
	{
		// The first two rows both print "opt-disable true"; the presence of CoeffOptPass in the
		// expected order tells them apart.
		SCOPED_TRACE(testing::Message() << "opt-disable " << row.optimisationDisabled);
		order.clear();
		ParseFixture("opencl_kernel.ll");
		std::unique_ptr<QluTargetMachine> target = MakeQlu64Machine();
		target->pipeline.OptimisationDisabled = row.optimisationDisabled;
		target->pipeline.EnableCoeffOpt = row.enableCoeffOpt;
		target->pipeline.ForceCoeffOpt = row.forceCoeffOpt;
		target->pipeline.EmulateDoubles = row.emulateDoubles;
		RunOpenCLPassPipeline(*target, *module, {}, 0, Recorder());
		// The second row also shows how passes are grouped. With two functions,
		// RewriteToAsyncCopyPass, VectorPackUnpackPass and ADCEPass run as a group on one function
		// and then on the other. The two later ADCEPass runs of the first row become four, giving
		// six in total instead of three. DuplicateEnqueuersPass still appears once. Moving a pass
		// into or out of such a group changes this text even if the single-function order stays
		// the same.
		EXPECT_EQ(Order(), row.expected);
		ExpectValid();
	}
}

TEST_F(PipelineTest, OpenCLExtensionRunsAfterAnEarlyCleanup)
{
	ParseFixture("opencl_kernel.ll");
	std::unique_ptr<QluTargetMachine> target = MakeQlu64Machine();
	QluTargetMachine *seen = nullptr;
	// Unlike the shader extension, this one also receives the target machine. Its address is kept
	// so the test can check that it is the caller's own machine and not another one.
	auto extension = [&seen](llvm::ModulePassManager &passes, QluTargetMachine &machine)
	{
		seen = &machine;
		passes.addPass(ImageSupportPass());
	};
	RunOpenCLPassPipeline(*target, *module, extension, 0, Recorder());
	EXPECT_EQ(seen, target.get());
	// Guards begin() + 5 below, which would pass the end of a shorter record.
	ASSERT_GE(order.size(), 5u);
	// In the table, EnforceOCLAlignmentPass directly follows the first RemoveDeadFunctionsPass.
	// With an extension, its pass comes in between, followed by a second RemoveDeadFunctionsPass.
	// The check looks at the start of the run because ImageSupportPass also runs near the end
	// without any extension.
	EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 5),
	          std::vector<std::string>({"LowerImageStackSlotsPass", "RemoveDeadFunctionsPass", "ImageSupportPass",
	                                    "RemoveDeadFunctionsPass", "EnforceOCLAlignmentPass"}));
	EXPECT_EQ(order.back(), "GlintorPass");
}

// The steps build on one machine: options set for an earlier check stay set for the later ones, so
// the order of the statements matters.
TEST_F(PipelineTest, BuiltinWriterFastMathFlags)
{
	std::unique_ptr<QluTargetMachine> target = MakeQlu64Machine();
	EXPECT_EQ(ShaderBuiltinFastMathFlags(*target, 0), 0x19u);
	target->Options.NoNaNsFPMath = 1;
	target->Options.NoInfsFPMath = 1;
	// The two options together add one bit to the shader value: 0x19 | 0x2 = 0x1B.
	EXPECT_EQ(ShaderBuiltinFastMathFlags(*target, 0), 0x1Bu);
	// The Vulkan flag adds a further bit with the same options: 0x1B | 0x4 = 0x1F.
	EXPECT_EQ(ShaderBuiltinFastMathFlags(*target, SHADER_PIPELINE_VULKAN), 0x1Fu);
	/* "-cl-finite-math-only" alone, then "-cl-fast-relaxed-math". */
	EXPECT_EQ(OpenCLBuiltinFastMathFlags(*target), 0x6u);
	// This option overrides the two set before: the result goes from two bits to all 32.
	target->Options.UnsafeFPMath = 1;
	EXPECT_EQ(OpenCLBuiltinFastMathFlags(*target), 0xFFFFFFFFu);
}

// Reads the current value of an LLVM command-line option by name. The name must belong to a
// registered option declared as unsigned: the lookup yields a null entry for an unknown name, and
// the cast does not check the type.
unsigned ReadUnsignedOption(const char *name)
{
	return static_cast<llvm::cl::opt<unsigned> *>(llvm::cl::getRegisteredOptions()[name])->getValue();
}

/* Run in its own process by CTest, since the options are process-wide. */
TEST(PipelineOptions, SetAndKept)
{
	// An argument of 0 still sets the phi folding threshold; it leaves out just the unroll
	// threshold, as the third call shows.
	SetPipelineLLVMOptions(0);
	EXPECT_EQ(ReadUnsignedOption("two-entry-phi-node-folding-threshold"), 2u);
	SetPipelineLLVMOptions(100);
	EXPECT_EQ(ReadUnsignedOption("pragma-unroll-threshold"), 100u);
	// Zero means "leave as it is", not "set to zero": the 100 from the call before has to survive.
	SetPipelineLLVMOptions(0);
	EXPECT_EQ(ReadUnsignedOption("pragma-unroll-threshold"), 100u);
	SetMemorySSACheckLimit(1000);
	EXPECT_EQ(ReadUnsignedOption("memssa-check-limit"), 1000u);
}

TEST_F(PipelineTest, TheStageImageAndPrecisionPassesRunForRealUnderTheirFlags)
{
	// The volatile stores cannot be removed, so there is real work on both sides of the barrier,
	// and %slot is used across it. The shader type is "Fragment" although the code has a
	// tessellation barrier, because forced medium precision applies to fragment shaders; that way
	// one module can serve the passes of all four flags.
	Parse(R"(
@"ZUL::InvocationId" = global i32 0
@out = global [4 x float] zeroinitializer
declare void @"ZUL::TessBarrier"()
define void @glsl_main() {
  %id = load i32, i32* @"ZUL::InvocationId"
  %f = sitofp i32 %id to float
  %slot = getelementptr [4 x float], [4 x float]* @out, i32 0, i32 %id
  store volatile float %f, float* %slot
  call void @"ZUL::TessBarrier"()
  store volatile float %f, float* %slot
  ret void
}
!glsl.shader_type = !{!0}
!0 = !{!"Fragment"}
!SPV.API.output_patch_size = !{!1}
!1 = !{!"4"}
)");
	std::unique_ptr<QluTargetMachine> target = MakeQlu64Machine();
	target->pipeline.ForceFragmentMediumPrecision = 1;
	RunShaderPassPipeline(*target, *module,
	                      SHADER_PIPELINE_HALF_SUPPORT | SHADER_PIPELINE_SPECIAL_CASE_PRECISION |
	                          SHADER_PIPELINE_TESS_CONTROL | SHADER_PIPELINE_VULKAN,
	                      {}, true, false);
	ExpectValid();
	// The list holds the passes of the run that are still shells. A built pass leaves no entry, so
	// a count of 0 is expected for each name below.
	const std::vector<std::string> pending = GetPendingPasses(*module);
	for (const char *built :
	     {"ForceNoContractPass", "SimplifyGLSLLibFunctionsPass", "SimplifyTrigonometricExpressionsPass",
	      "HalfSupportPass", "ForceMediumPrecisionPass", "SpecialCasePrecisionPass", "TessControlLoopPass"})
		EXPECT_EQ(std::count(pending.begin(), pending.end(), built), 0) << built;
	/* The barrier is gone: the invocations loop around it. */
	EXPECT_TRUE(module->getFunction("ZUL::TessBarrier") == nullptr ||
	            module->getFunction("ZUL::TessBarrier")->use_empty());
	// The input does not declare this variable, so the pipeline must have created it. The second
	// argument lets the lookup find a variable with internal linkage too; without it such a
	// variable would come back as null.
	EXPECT_NE(module->getGlobalVariable("ZUL::LocalInvocationId", true), nullptr);
}

} // namespace

namespace
{

// The mark on the fadd is an empty metadata node, so its presence is what counts. The volatile
// store keeps the addition alive through the optimisation passes.
const char *const MARKED_SHADER = "define void @glsl_main(float %a, float %b, float* %out) {\n"
								  "  %sum = fadd float %a, %b, !mediumPrecision !1\n"
								  "  store volatile float %sum, float* %out\n"
								  "  ret void\n}\n"
								  "!glsl.shader_type = !{!0}\n!0 = !{!\"Vertex\"}\n!1 = !{}\n";

TEST_F(PipelineTest, PrecisionMarksSurviveARunWithoutTheWriter)
{
	Parse(MARKED_SHADER);
	std::unique_ptr<QluTargetMachine> target = MakeQlu64Machine();
	RunShaderPassPipeline(*target, *module, 0, {}, false, false);
	// Relies on the fadd still being the first instruction of the entry block. Reading fast-math
	// flags is valid only on floating-point operations, so a pass that put something else in front
	// would break the checks below.
	const llvm::Instruction &sum = module->getFunction("glsl_main")->getEntryBlock().front();
	EXPECT_TRUE(sum.getMetadata("mediumPrecision") != nullptr);
	// With the writer off, the mark has to remain metadata, and the addition must not have gained
	// the approximate-function flag.
	EXPECT_FALSE(sum.getFastMathFlags().approxFunc());
	ExpectValid();
}

TEST_F(PipelineTest, ShellsListEachPendingPassOnce)
{
	Parse(MARKED_SHADER);
	std::unique_ptr<QluTargetMachine> target = MakeQlu64Machine();
	RunShaderPassPipeline(*target, *module, 0, {}, true, false);
	std::vector<std::string> pending = GetPendingPasses(*module);
	// Counts each listed name over the whole list, so a pass entered twice is reported for both of
	// its entries. An empty list passes.
	for (const std::string &name : pending)
	{
		EXPECT_EQ(std::count(pending.begin(), pending.end(), name), 1) << name;
	}
	/* Built passes, also those that run twice, leave no entry. */
	EXPECT_EQ(std::count(pending.begin(), pending.end(), "ForceNoContractPass"), 0);
	// BreakConstExprPass is the case that runs twice: it appears two times in the shader tail.
	EXPECT_EQ(std::count(pending.begin(), pending.end(), "BreakConstExprPass"), 0);
	/* The writer is built: it is no longer a pending pass. */
	EXPECT_EQ(std::count(pending.begin(), pending.end(), "GlintorPass"), 0);
	// Pending passes are not compile failures: the run may leave shells listed and still has to
	// report none.
	EXPECT_TRUE(GetCompileFailures(*module).empty());
}

} // namespace

namespace
{

/* Module order a, c, b, d: c is dead once inlined into the entry, but d is
 * still to be inlined into it, twice. */
const char *const INLINED_CALLEES = R"(
define internal float @a(float %x) #0 {
  %m = fmul float %x, 1.5
  ret float %m
}
define internal float @c(float %x) #0 {
  %p = call float @d(float %x)
  %q = call float @d(float %p)
  ret float %q
}
define internal float @b(float %x) #0 {
  %m = fadd float %x, 2.5
  ret float %m
}
define internal float @d(float %x) #0 {
  %m = fmul float %x, %x
  ret float %m
}
define void @glsl_main(float* %io) {
  %v = load float, float* %io
  %r0 = call float @a(float %v)
  %r1 = call float @c(float %r0)
  %r2 = call float @b(float %r1)
  store float %r2, float* %io
  ret void
}
attributes #0 = { alwaysinline }
)";

/* Within the always-inliner: which function's block frequencies are
 * computed, and whose analyses are cleared, in order. */
TEST_F(PipelineTest, EachCalleesAnalysesGoOnceTheInlinerCannotReachIt)
{
	Parse(INLINED_CALLEES);
	std::unique_ptr<QluTargetMachine> target = MakeQlu64Machine();
	// Set again whenever a pass starts: true if that pass is the always-inliner, false for the
	// next one. Events from other passes, which may compute the same analysis, are thus left out.
	// The callbacks hold references to this flag and to the event list, so both must outlive the
	// run.
	bool inlining = false;
	std::vector<std::string> events;
	auto recorder = [&](llvm::PassInstrumentationCallbacks &callbacks)
	{
		callbacks.registerBeforeNonSkippedPassCallback([&](llvm::StringRef pass, llvm::Any)
		                                               { inlining = pass == "AlwaysInlinerPass"; });
		// This callback fires when an analysis is computed, not when a cached result is handed
		// out. A second "frequencies" entry for a function would therefore mean that its result
		// had been dropped and rebuilt.
		callbacks.registerBeforeAnalysisCallback(
			[&](llvm::StringRef analysis, llvm::Any unit)
			{
				if (inlining && analysis == "BlockFrequencyAnalysis")
				{
					// Block frequencies are a function analysis, so the unit holds a function
					// pointer. The name test above has to come first, since the cast would be
					// wrong for an analysis of another kind of unit.
					events.push_back("frequencies " + llvm::any_cast<const llvm::Function *>(unit)->getName().str());
				}
			});
		// Reports the name of the unit whose cached analyses are dropped, not a pointer to it, so
		// it can be recorded directly.
		callbacks.registerAnalysesClearedCallback(
			[&](llvm::StringRef unit)
			{
				if (inlining)
				{
					events.push_back("cleared " + unit.str());
				}
			});
	};
	RunShaderPassPipeline(*target, *module, SHADER_PIPELINE_BUILTINS, {}, false, false, recorder);
	ExpectValid();
	/* a and b go at the next callee's first analysis. c is kept until
	 * nothing is left to inline into it: freed before, its frequencies
	 * would be computed a second time for d's calls, the first of them
	 * with the inliner still holding the freed ones. The last callees are
	 * left to the clear at the inliner's end. */
	std::string text;
	for (const std::string &event : events)
	{
		text += (text.empty() ? "" : ", ") + event;
	}
	// The five functions have their frequencies computed once each. a is cleared after c's
	// frequencies are computed and b after d's, while c has no clear event between them. Clearing
	// c early would show up here as "cleared c" followed by another "frequencies c".
	EXPECT_EQ(text, "frequencies glsl_main, frequencies a, frequencies c, cleared a, frequencies b, "
	                "frequencies d, cleared b");
	// c is internal and has no callers left after inlining, so it must be gone from the module:
	// keeping its analyses longer must not keep the function itself.
	EXPECT_EQ(module->getFunction("c"), nullptr);
}

} // namespace
