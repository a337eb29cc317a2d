/*
 * The compile-context pipeline on translated shaders, with a stage-lowering
 * object of the test's own: which passes run for which follow-up requests,
 * what glslCompilerInitContextPass builds from the compile's settings, and
 * the Uniflex program the writer leaves in the compile's record.
 */
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/PassInstrumentation.h>
#include <llvm/Support/SourceMgr.h>

#include "api/compiler_private_state.h"
#include "compute_kernel_record.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/compile_context_pipeline.h"
#include "glsl/irgen/tests/translation_fixture.h"
#include "glsl/sema/layout_qualifiers.h"
#include "glsl/stages/stage_lowering.h"
#include "passes/compile_failure.h"
#include "qlu.h"
#include "target/qlu_target_machine.h"

namespace
{

/* Records its slots and asks for the follow-up passes it was given. */
class TestStageLowering final : public ShaderStageLowering
{
  public:
	// Only a reference to the slot list is kept, so the list must outlive this object; the request
	// is a plain bit mask, copied.
	TestStageLowering(const StageLoweringSetup &setup, llvm::Module &module, uint32_t request,
	                  std::vector<std::string> &slots)
		: ShaderStageLowering(setup, module), request(request), slots(slots)
	{
	}
	void Finalize(llvm::Module &) override { slots.push_back("Finalize"); }
	void Prepare(llvm::Module &) override { slots.push_back("Prepare"); }
	void LowerStage(llvm::Module &) override
	{
		// The slot is logged before the request is made, so the log holds the order of the calls
		// whatever the bits are.
		slots.push_back("LowerStage");
		// This is the only request the test's stage makes itself. The pipeline picks the follow-up
		// passes from these bits together with any that its own steps ask for, as the image format
		// test shows.
		Request(request);
	}
	void AnnotateOutputs(llvm::Module &) override { slots.push_back("AnnotateOutputs"); }

  private:
	uint32_t request;
	std::vector<std::string> &slots;
};

/* What one run of the pipeline did. */
struct PipelineRecord
{
	// Starts out false, so a run whose callback is never reached reads as a failure.
	bool succeeded = false;
	std::vector<std::string> slots;
	// Names of the watched passes in the order they started, separated by single spaces, so that a
	// test can compare the whole run as one string.
	std::string passes;
	uint32_t records = 0;
	// True only when there is at least one record and the first one holds a program pointer.
	bool program = false;
	// Internal errors added by the pipeline alone, as the difference of the counter before and
	// after it.
	uint32_t errors = 0;
	// The IR as text, taken right after the pipeline, so that tests can search or parse it once
	// the translation is over.
	std::string module;
};

// Exact match against a fixed list, which keeps pass managers, analyses and other helper passes
// out of the recorded string. A pass missing here never shows up in a record, so add its name
// before writing a test that expects it to be present or absent.
bool IsWatched(llvm::StringRef name)
{
	static const char *const watched[] = {"glslCompilerInitContextPass",
	                                      "AlwaysInlinerPass",
	                                      "RemoveDeadFunctionsPass",
	                                      "ModuleToFunctionPassAdaptor",
	                                      "SROAPass",
	                                      "DCEPass",
	                                      "InstSimplifyPass",
	                                      "UnifyFunctionExitNodesWrapperPass",
	                                      "BreakConstExprPass",
	                                      "SamplerIndexPropagationPass",
	                                      "FoldStaticOffsetsPass",
	                                      "GlintorPass",
	                                      "GlobalInfoUpdatePass"};
	for (const char *entry : watched)
	{
		if (name == entry)
		{
			return true;
		}
	}
	return false;
}

/* Changes the run before the pipeline starts (what a test cannot say in
 * GLSL); may be empty. */
using BeforePipeline = std::function<void(GLSLCompileRun &run)>;

// Builds settings whose pipeline callback runs the real pipeline with the test's hooks and fills
// the record. Nothing runs until TranslateShader calls back; the record is captured by reference
// and must outlive that call, while the request and the hook are copied.
ShaderSettings ThroughThePipeline(PipelineRecord &record, uint32_t stage, uint32_t request = 0,
                                  BeforePipeline before = BeforePipeline())
{
	ShaderSettings settings;
	settings.stage = stage;
	settings.finalise = true;
	settings.contextPipeline = [&record, request, before](GLSLCompileRun &run, AST_Translator &translator)
	{
		if (before)
		{
			// Comes before the error baseline and the pipeline, so the context pass sees the
			// changed module and options, and errors raised here are not counted.
			before(run);
		}
		CompileContextPipelineHooks hooks;
		// The object is made when the pipeline asks for it, and logs straight into the record's
		// slot list.
		hooks.stageLowering = [&record, request](const StageLoweringSetup &setup, llvm::Module &module)
		{ return std::make_unique<TestStageLowering>(setup, module, request, record.slots); };
		hooks.instrumentation = [&record](llvm::PassInstrumentationCallbacks &callbacks)
		{
			// Called as a pass is about to run, and not for skipped ones. A function pass is
			// reported once for each function body it visits, so tests that compare the exact
			// string need a shader with a single function.
			callbacks.registerBeforeNonSkippedPassCallback(
				[&record](llvm::StringRef name, llvm::Any)
				{
					if (IsWatched(name))
					{
						record.passes += (record.passes.empty() ? "" : " ") + name.str();
					}
				});
		};
		// From here on this name is the baseline count and hides the hook of the same name.
		const uint32_t before = CompileMessageList(run.privateState)->ui32InternalErrorCount;
		record.succeeded = RunCompileContextPipelineWith(run, translator, hooks);
		record.errors = CompileMessageList(run.privateState)->ui32InternalErrorCount - before;
		const GlintorProgramOutput *output = run.target->writerOptions.output;
		// The writer may have left no output at all; that counts as zero records, which also keeps
		// the next line from reading an absent first record.
		record.records = output != nullptr ? output->ui32RecordCount : 0;
		record.program = record.records != 0 && output->psRecords[0].psProgram != nullptr;
		// Printed on failure too, because the failing cases look for the error marker in this
		// text.
		record.module = PrintIR(*run.module);
		std::string problems;
		llvm::raw_string_ostream stream(problems);
		// verifyModule returns true for a broken module. The check also covers failed runs: an
		// error may mark the module but must still leave well-formed IR.
		EXPECT_FALSE(llvm::verifyModule(*run.module, &stream)) << stream.str() << record.module;
		return record.succeeded;
	};
	return settings;
}

const char *const SMALL_FRAGMENT = "#version 300 es\n"
								   "precision mediump float;\n"
								   "in vec2 uv;\n"
								   "out vec4 o;\n"
								   "void main() { o = vec4(uv, 0.0, 1.0); }\n";

// Takes and returns the settings by value, so it can wrap ThroughThePipeline inside a single
// expression.
ShaderSettings WithLanguage(ShaderSettings settings, uint32_t language)
{
	settings.language = language;
	return settings;
}

// A macro rather than a constant, so that it joins the neighbouring string literals. These three
// passes end each run expected below, whatever was requested.
#define TAIL "FoldStaticOffsetsPass GlintorPass GlobalInfoUpdatePass"

TEST(CompileContextPipeline, RequestBitsChooseTheFollowUpPasses)
{
	// The middle three masks share no bits and together make up the last: 0x29 | 0x12 | 0x44 =
	// 0x7f. Thus 0x44 (bits 2 and 6) brings SROA and DCE, and in the 0x7f case both still run
	// before InstSimplify, so passes follow a fixed order and not the order of the bits.
	const struct
	{
		uint32_t request;
		const char *passes;
	} cases[] = {
		{0, "glslCompilerInitContextPass ModuleToFunctionPassAdaptor " TAIL},
		{0x29, "glslCompilerInitContextPass AlwaysInlinerPass ModuleToFunctionPassAdaptor InstSimplifyPass "
	           "BreakConstExprPass " TAIL},
		{0x12, "glslCompilerInitContextPass RemoveDeadFunctionsPass ModuleToFunctionPassAdaptor "
	           "UnifyFunctionExitNodesWrapperPass " TAIL},
		{0x44, "glslCompilerInitContextPass ModuleToFunctionPassAdaptor SROAPass DCEPass " TAIL},
		{0x7f, "glslCompilerInitContextPass AlwaysInlinerPass RemoveDeadFunctionsPass ModuleToFunctionPassAdaptor "
	           "SROAPass DCEPass InstSimplifyPass UnifyFunctionExitNodesWrapperPass BreakConstExprPass " TAIL},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.request);
		PipelineRecord record;
		TranslateShader(SMALL_FRAGMENT,
		                WithLanguage(ThroughThePipeline(record, GLSL_SHADER_FRAGMENT, c.request), GLSL_LANGUAGE_ES));
		// Comparing the whole string checks the order and also that no unrequested watched pass
		// ran.
		EXPECT_EQ(record.passes, c.passes);
		// The slots are the same for each mask: the bits change the passes, not the calls into the
		// stage object.
		EXPECT_EQ(record.slots, (std::vector<std::string>{"Prepare", "AnnotateOutputs", "LowerStage", "Finalize"}));
		EXPECT_TRUE(record.succeeded) << record.module;
	}
}

TEST(CompileContextPipeline, ASmallShaderLeavesItsProgramInTheWritersRecord)
{
	PipelineRecord record;
	TranslationCapture capture = TranslateShader(
		SMALL_FRAGMENT, WithLanguage(ThroughThePipeline(record, GLSL_SHADER_FRAGMENT), GLSL_LANGUAGE_ES));
	EXPECT_TRUE(record.succeeded);
	EXPECT_EQ(record.records, 1u);
	EXPECT_TRUE(record.program) << "no Uniflex instructions in the record";
	EXPECT_EQ(record.errors, 0u) << capture.messages;
}

/* A shader the writer gives up on (it has no form for the level-count
 * query yet) leaves no program: the compile fails and says so, rather
 * than succeeding with no instructions. */
TEST(CompileContextPipeline, AShaderTheWriterGivesUpOnFails)
{
	PipelineRecord record;
	TranslationCapture capture =
		TranslateShader("#version 430\nuniform sampler2D s;\nout vec4 o;\n"
	                    "void main() { o = vec4(float(textureQueryLevels(s))); }\n",
	                    WithLanguage(ThroughThePipeline(record, GLSL_SHADER_FRAGMENT), GLSL_LANGUAGE_DESKTOP));
	EXPECT_FALSE(record.succeeded);
	// Holds whether the writer left no record or a record without a program; both mean there is
	// nothing to run.
	EXPECT_FALSE(record.program);
	EXPECT_NE(capture.messages.find("internal error: the Uniflex writer could not write the shader"), std::string::npos)
		<< capture.messages;
}

TEST(CompileContextPipeline, ResultFlagsComeFromTheFeatureBits)
{
	PipelineRecord record;
	// Zeroed so that a callback that never runs gives six zeros, which differs from the expected
	// result.
	uint8_t flags[6] = {};
	// The hook assigns the feature flags instead of adding to them, so whatever the shader set is
	// dropped and the four zeros in the expected result mean something.
	ShaderSettings settings = ThroughThePipeline(
		record, GLSL_SHADER_FRAGMENT, 0,
		[](GLSLCompileRun &run) { run.options.featureFlags = GLSL_FEATURE_SIDE_EFFECTS | GLSL_FEATURE_IMAGE_ATOMIC; });
	settings.language = GLSL_LANGUAGE_ES;
	// The first callback is copied out before the member is replaced; the wrapper then calls the
	// copy and not itself.
	auto pipeline = settings.contextPipeline;
	settings.contextPipeline = [&flags, pipeline](GLSLCompileRun &run, AST_Translator &translator)
	{
		const bool succeeded = pipeline(run, translator);
		// Read inside the callback, where the run and its private state are at hand. The local
		// array must have room for the whole source array, six entries here.
		std::copy(std::begin(run.privateState->sPipeline.aui8ResultFlags),
		          std::end(run.privateState->sPipeline.aui8ResultFlags), flags);
		return succeeded;
	};
	TranslateShader(SMALL_FRAGMENT, settings);
	EXPECT_EQ(std::vector<uint8_t>(flags, flags + 6), (std::vector<uint8_t>{1, 0, 0, 1, 0, 0}));
}

// One sum of two sampling calls, s on the left and t on the right. The filter emulation test
// relies on that order when it reads the operands of the addition.
const char *const TWO_SAMPLERS = "#version 300 es\n"
								 "precision mediump float;\n"
								 "uniform sampler2D s;\n"
								 "uniform sampler2D t[3];\n"
								 "in vec2 uv;\n"
								 "out vec4 o;\n"
								 "void main()\n"
								 "{\n"
								 "    o = texture(s, uv) + texture(t[2], uv);\n"
								 "}\n";

// Samples a texture in the vertex stage, so in the vertex case below it is the stage, not the lack
// of a sampler, that keeps the pass out.
const char *const VERTEX_TEXTURE = "#version 300 es\n"
								   "uniform sampler2D s;\n"
								   "in vec2 uv;\n"
								   "void main()\n"
								   "{\n"
								   "    gl_Position = texture(s, uv);\n"
								   "}\n";

TEST(CompileContextPipeline, SamplerIndexPropagationOnlyForFragmentShadersThatAskForIt)
{
	const struct
	{
		const char *what;
		uint32_t stage;
		const char *source;
		uint8_t enabled;
		bool expected;
	} cases[] = {
		{"fragment, switch on", GLSL_SHADER_FRAGMENT, TWO_SAMPLERS, 1, true},
		{"fragment, switch off", GLSL_SHADER_FRAGMENT, TWO_SAMPLERS, 0, false},
		{"vertex, switch on", GLSL_SHADER_VERTEX, VERTEX_TEXTURE, 1, false},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		PipelineRecord record;
		ShaderSettings settings = WithLanguage(ThroughThePipeline(record, c.stage), GLSL_LANGUAGE_ES);
		const uint8_t enabled = c.enabled;
		settings.prepareState = [enabled](GLSLCompilerPrivateState &state)
		{ state.sPipeline.ui8SamplerIndexPropagation = enabled; };
		TranslateShader(c.source, settings);
		// Searches for one name only, since the rest of the pass list is not what these cases are
		// about.
		EXPECT_EQ(record.passes.find("SamplerIndexPropagationPass") != std::string::npos, c.expected) << record.passes;
	}
}

/* The texture calls as the built-in expansion leaves them: calls of
 * "ZUL::Sample." functions with the descriptor first. */
void SampleThroughIntrinsics(GLSLCompileRun &run)
{
	for (llvm::Function &function : *run.module)
	{
		// The prefix is the mangled form of a function called "texture": _Z, the length 7, then
		// the name. Callers refer to the function object, so renaming it redirects them without
		// touching the calls. Should two overloads match, LLVM adds a suffix to the second name,
		// which is why the check further down compares only the start.
		if (function.getName().startswith("_Z7texture"))
		{
			function.setName("ZUL::Sample.2D");
		}
	}
}

struct FilterCase
{
	const char *what;
	// Names as the shader declares them; for the array t the bare name is used, without an index.
	std::vector<const char *> samplers;
	uint8_t everySample;
	// When false, the texture-call feature bit is cleared before the pipeline starts.
	bool textureState;
	const char *emulated; /* the sampling calls that end up emulated, in order */
	bool fails;
};

TEST(CompileContextPipeline, FilterEmulationRedirectsTheListedSamplers)
{
	// The third case sets both the list and the every-sample switch and still expects plain calls:
	// without the feature bit neither has an effect. In the last case s is valid, yet the one
	// unknown name fails the whole compile.
	const FilterCase cases[] = {
		{"the listed sampler only", {"s"}, 0, true, "emulated plain", false},
		{"every sample", {}, 1, true, "emulated emulated", false},
		{"no texture-state specialisation", {"s", "t"}, 1, false, "plain plain", false},
		{"an empty list", {}, 0, true, "plain plain", false},
		{"a name the shader does not declare", {"s", "nosuch"}, 0, true, "", true},
	};
	for (const FilterCase &c : cases)
	{
		SCOPED_TRACE(c.what);
		PipelineRecord record;
		const bool textureState = c.textureState;
		ShaderSettings settings = WithLanguage(ThroughThePipeline(record, GLSL_SHADER_FRAGMENT, 0,
		                                                          [textureState](GLSLCompileRun &run)
		                                                          {
																	  SampleThroughIntrinsics(run);
																	  if (!textureState)
																	  {
																		  run.options.featureFlags &=
																			  ~GLSL_FEATURE_TEXTURE_CALL;
																	  }
																  }),
		                                       GLSL_LANGUAGE_ES);
		// The private state receives a raw pointer into this vector, so it has to stay alive and
		// unchanged until TranslateShader returns.
		std::vector<const char *> samplers = c.samplers;
		const uint8_t everySample = c.everySample;
		settings.prepareState = [&samplers, everySample](GLSLCompilerPrivateState &state)
		{
			state.sPipeline.ui32FilterEmulationSamplerCount = static_cast<uint32_t>(samplers.size());
			state.sPipeline.ppszFilterEmulationSamplers = samplers.data();
			state.sPipeline.ui8EmulateEverySample = everySample;
		};
		TranslateShader(TWO_SAMPLERS, settings);
		if (c.fails)
		{
			EXPECT_FALSE(record.succeeded);
			EXPECT_EQ(record.errors, 1u);
			EXPECT_NE(record.module.find("!GLSL.HasCompilerError"), std::string::npos);
			// An exact match, so it also shows that none of the watched follow-up passes started
			// after the error.
			EXPECT_EQ(record.passes, "glslCompilerInitContextPass") << "the writer read a marked module";
			continue;
		}
		/* After the query is inlined and folded, each operand of the sum is
		 * the emulated sampling call or the plain one. */
		llvm::LLVMContext context;
		// The text is parsed into a context of its own. The context is declared before the module
		// because it must be destroyed after it.
		llvm::SMDiagnostic error;
		std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(record.module, error, context);
		ASSERT_TRUE(module != nullptr) << error.getMessage().str();
		std::string kinds;
		// Only the entry block is walked, so the check depends on the query's branches having been
		// folded away. Each sampler's call is then a direct operand of the addition.
		for (llvm::Instruction &instruction : module->getFunction("glsl_main")->getEntryBlock())
		{
			if (instruction.getOpcode() != llvm::Instruction::FAdd)
			{
				continue;
			}
			// Operands come in source order, s and then t, so with only s listed the result reads
			// "emulated plain".
			for (llvm::Value *operand : instruction.operand_values())
			{
				auto *call = llvm::dyn_cast<llvm::CallInst>(operand);
				llvm::Function *callee = call != nullptr ? call->getCalledFunction() : nullptr;
				kinds += kinds.empty() ? "" : " ";
				// The emulation mark is tested first, so a name that also began with the plain
				// prefix would still count as emulated. Anything other than a direct call to a
				// known function ends as "other" and fails the comparison.
				kinds += callee == nullptr                                ? "other"
				         : callee->getName().contains(".FilterEmu.")      ? "emulated"
				         : callee->getName().startswith("ZUL::Sample.2D") ? "plain"
				                                                          : "other";
			}
		}
		const std::string &text = record.module;
		EXPECT_EQ(kinds, c.emulated) << text;
	}
}

// The shader declares rgba8 while the caller's list says rgba16f, so finding the latter in the
// query's body shows that the answer came from the list.
const char *const IMAGE_STORE = "#version 310 es\n"
								"layout(local_size_x = 1) in;\n"
								"layout(rgba8, binding = 0) writeonly uniform highp image2D img;\n"
								"void main()\n"
								"{\n"
								"    imageStore(img, ivec2(1, 2), vec4(1.0));\n"
								"}\n";

TEST(CompileContextPipeline, ImageFormatQueryAnswersFromTheCallersList)
{
	static const GLSLImageFormatEntry listed[] = {{"img", GLSL_LAYOUT_RGBA16F}};
	static const GLSLImageFormatEntry unknown[] = {{"nosuch", GLSL_LAYOUT_RGBA16F}};
	const uint32_t rgba16f = QTSUniFlexPixToPackFormat(10, 0);
	// The loop runs over pointers to the two static lists, which is why the failing case can be
	// told apart by comparing addresses.
	for (const GLSLImageFormatEntry *entries : {listed, unknown})
	{
		SCOPED_TRACE(entries[0].pszImageName);
		PipelineRecord record;
		ShaderSettings settings = WithLanguage(ThroughThePipeline(record, GLSL_SHADER_COMPUTE), GLSL_LANGUAGE_ES);
		settings.prepareState = [entries](GLSLCompilerPrivateState &state)
		{
			state.sPipeline.ui32ImageFormatCount = 1;
			state.sPipeline.psImageFormats = entries;
		};
		TranslateShader(IMAGE_STORE, settings);
		const std::string &text = record.module;
		// Looks for a definition, since a mere declaration would mean the query was never given a
		// body. The quotes are part of the text: LLVM quotes names that contain colons.
		const size_t body = text.find("define i32 @\"ZUL::GetImageFormat\"");
		ASSERT_NE(body, std::string::npos) << text;
		// Cuts from the header up to the first closing brace in the first column, so the checks
		// below cannot match text from another function.
		const std::string definition = text.substr(body, text.find("\n}\n", body) - body);
		if (entries == unknown)
		{
			/* The caller's error: marked, counted, the body still returns,
			 * and nothing runs after the context pass. */
			EXPECT_NE(definition.find("ret i32 undef"), std::string::npos) << definition;
			EXPECT_FALSE(record.succeeded);
			EXPECT_EQ(record.errors, 1u);
			EXPECT_EQ(record.passes, "glslCompilerInitContextPass");
			continue;
		}
		// The body chooses between the listed format and the descriptor's own at run time, hence a
		// select and not a bare constant.
		EXPECT_NE(definition.find("select i1"), std::string::npos) << text;
		// LLVM prints i32 constants as signed numbers, so the value is cast first; 0x80000000, for
		// example, would appear as -2147483648.
		EXPECT_NE(definition.find("i32 " + std::to_string(static_cast<int32_t>(rgba16f))), std::string::npos)
			<< definition;
		EXPECT_NE(definition.find("extractvalue"), std::string::npos) << "the descriptor's own format is the default";
		/* The new body asks for inlining, simplification and broken
		 * constant expressions. */
		EXPECT_NE(record.passes.find("AlwaysInlinerPass"), std::string::npos) << record.passes;
		EXPECT_NE(record.passes.find("BreakConstExprPass"), std::string::npos) << record.passes;
	}
}

TEST(CompileContextPipeline, StoresToGlobalMemoryAreNoted)
{
	// The compute shader writes w[0], while the fragment shader only reads v[1]. Both use a
	// storage buffer, so what sets the flag is the store and not the mere presence of a buffer.
	const struct
	{
		uint32_t stage;
		const char *source;
		uint8_t stores;
	} cases[] = {
		{GLSL_SHADER_COMPUTE,
	     "#version 430\nlayout(local_size_x = 1) in;\nlayout(std430, binding = 0) buffer In { uint v[]; };\n"
	     "layout(std430, binding = 1) buffer Out { uint w[]; };\nvoid main() { w[0] = v[1]; }\n",
	     1},
		{GLSL_SHADER_FRAGMENT,
	     "#version 430\nlayout(std430, binding = 0) readonly buffer In { vec4 v[]; };\nout vec4 o;\n"
	     "void main() { o = v[1]; }\n",
	     0},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.stage);
		PipelineRecord record;
		// Neither expected value is 0xff, so the test fails if the callback never runs.
		uint8_t stores = 0xff;
		ShaderSettings settings = ThroughThePipeline(record, c.stage);
		auto pipeline = settings.contextPipeline;
		settings.contextPipeline = [&stores, pipeline](GLSLCompileRun &run, AST_Translator &translator)
		{
			const bool succeeded = pipeline(run, translator);
			// Read after the pipeline has returned, still inside the callback, as this is where
			// the test can reach the run's private state.
			stores = run.privateState->sPipeline.ui8StoresToGlobalMemory;
			return succeeded;
		};
		TranslateShader(c.source, settings);
		EXPECT_EQ(stores, c.stores);
	}
}

} // namespace
