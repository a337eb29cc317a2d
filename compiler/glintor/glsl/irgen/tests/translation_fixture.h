/*
 * Whole shaders through the front end and the pipeline driver, with the
 * real translation steps up to the translation of the tree. What the module
 * looks like right after the tree's translation is captured there, verified,
 * and printed on a failure. Module finalisation and the compile-context
 * pipeline run when a test asks for them; the shared pipeline and the saved
 * translation are replaced by empty steps.
 *
 * The translator is the stage-independent one with empty stage hooks, so
 * that the stage lowering, which lands later, does not fail the compile.
 */
#ifndef GLINTOR_GLSL_IRGEN_TESTS_TRANSLATION_FIXTURE_H
#define GLINTOR_GLSL_IRGEN_TESTS_TRANSLATION_FIXTURE_H

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>

#include "api/compiler_private_state.h"
#include "glsl/driver/front_end.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/irgen/translation_steps.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/stages/stage_translators.h"
#include "target/tests/ir_test_support.h"
#include "tests/test_support.h"

/* The compile settings a test varies. */
struct ShaderSettings
{
	uint32_t stage = GLSL_SHADER_VERTEX;
	uint32_t language = GLSL_LANGUAGE_DESKTOP;
	uint32_t contextFlags = 0;
	uint32_t inliningMode = 0;
	uint32_t parameterSizeLimit = 64;
	uint32_t subgroupSize = 0;
	uint32_t subgroupMode = 0;
	/* Runs on the translator just before the tree is translated. */
	std::function<void(AST_Translator &)> beforeTranslation;
	/* Sets what the caller copies into the private state before a compile. */
	std::function<void(GLSLCompilerPrivateState &)> prepareState;
	/* Steps after the tree's translation that run for real (the fixture's
	 * empty ones otherwise): module finalisation, and a compile-context
	 * pipeline that the test runs itself. */
	bool finalise = false;
	std::function<bool(GLSLCompileRun &, AST_Translator &)> contextPipeline;
	/* The compile's own stage translator instead of the empty-hooked one. */
	bool stageTranslator = false;
};

/* One function of the captured module. */
struct CapturedFunction
{
	std::string type;     /* e.g. "float (<4 x float>*)" */
	std::string inlining; /* "alwaysinline", "noinline" or "" */
	std::vector<std::string> argumentNames;
	std::string text; /* the printed definition or declaration */
};

struct TranslationCapture
{
	bool translated = false; /* the tree was translated */
	bool failed = false;     /* the translator failed (a service that lands later, or a fault) */
	std::string module;
	std::map<std::string, CapturedFunction> functions;
	std::vector<std::string> preciseSymbols; /* names, in id order */
	bool assumeNoNaNs = false;
	bool assumeNoInfs = false;
	uint32_t pipelineFlags = 0;
	uint32_t featureFlags = 0;
	std::string messages;
	/* The module after the last step that ran for real. */
	std::string finalModule;

	const CapturedFunction &Function(const std::string &name) const
	{
		static const CapturedFunction none;
		auto found = functions.find(name);
		EXPECT_NE(found, functions.end()) << name << "\n" << module;
		return found != functions.end() ? found->second : none;
	}
};

namespace translation_fixture
{

class TestTranslator final : public StageTranslatorDefaults
{
  public:
	using StageTranslatorDefaults::StageTranslatorDefaults;
	void LowerStageBuiltins() override {}
};

inline TranslationCapture *&Capture()
{
	static TranslationCapture *capture = nullptr;
	return capture;
}

inline const ShaderSettings *&Settings()
{
	static const ShaderSettings *settings = nullptr;
	return settings;
}

inline std::string TypeString(llvm::Type *type)
{
	std::string text;
	llvm::raw_string_ostream stream(text);
	type->print(stream);
	return stream.str();
}

inline void CaptureModule(AST_Translator &translator, TranslationCapture &capture)
{
	capture.translated = true;
	capture.failed = translator.failed;
	capture.module = PrintIR(translator.module);
	for (llvm::Function &function : translator.module)
	{
		CapturedFunction &captured = capture.functions[function.getName().str()];
		captured.type = TypeString(function.getFunctionType());
		captured.inlining = function.hasFnAttribute(llvm::Attribute::AlwaysInline) ? "alwaysinline"
		                    : function.hasFnAttribute(llvm::Attribute::NoInline)   ? "noinline"
		                                                                           : "";
		for (llvm::Argument &argument : function.args())
		{
			captured.argumentNames.push_back(argument.getName().str());
		}
		std::string text;
		llvm::raw_string_ostream stream(text);
		function.print(stream);
		captured.text = stream.str();
	}
	for (uint32_t id : translator.builder.preciseSymbols)
	{
		const char *name = GetSymbolNameById(translator.symbolTable, id);
		capture.preciseSymbols.push_back(name != nullptr ? name : "?");
	}
	capture.assumeNoNaNs = translator.builder.assumeNoNaNs;
	capture.assumeNoInfs = translator.builder.assumeNoInfs;
	capture.pipelineFlags = translator.options->pipelineFlags;
	capture.featureFlags = translator.options->featureFlags;
	std::string problems;
	llvm::raw_string_ostream stream(problems);
	EXPECT_FALSE(llvm::verifyModule(translator.module, &stream)) << stream.str() << capture.module;
}

inline llvm::Value *TranslateAndCapture(AST_Translator &translator, GLSLSyntaxNode *root)
{
	if (Settings()->beforeTranslation)
	{
		Settings()->beforeTranslation(translator);
	}
	llvm::Value *result = TranslateStatement(translator, root);
	CaptureModule(translator, *Capture());
	return result;
}

inline std::unique_ptr<AST_Translator> CreateTestTranslator(GLSLCompilerPrivateState *state, GLSLParseContext *parse,
                                                            GLSLSymbolTable *symbols, GLSLCompileHolder *holder,
                                                            GLSLTranslationResult *result, uint8_t featureByte,
                                                            llvm::Module &module, TranslationOptions &options)
{
	if (Settings()->stageTranslator && parse->eShaderStage == GLSL_SHADER_FRAGMENT)
	{
		options.featureFlags |= GLSL_FEATURE_FRAGMENT_STAGE;
		return std::make_unique<FragmentTranslator>(state, parse, symbols, holder, result, featureByte, module,
		                                            options);
	}
	if (Settings()->stageTranslator)
	{
		return CreateStageTranslator(state, parse, symbols, holder, result, featureByte, module, options);
	}
	if (parse->eShaderStage == GLSL_SHADER_FRAGMENT)
	{
		options.featureFlags |= GLSL_FEATURE_FRAGMENT_STAGE;
	}
	return std::make_unique<TestTranslator>(state, parse, symbols, holder, result, featureByte, module, options);
}

inline void FinaliseWhenAsked(AST_Translator &translator)
{
	if (Settings()->finalise)
	{
		FinaliseModule(translator);
		Capture()->finalModule = PrintIR(translator.module);
	}
}
inline void NoPipeline(GLSLCompileRun &)
{
}
inline bool NothingSaved(GLSLCompilerPrivateState *, const GLSLIntermediate *)
{
	return false;
}
inline bool SaveNothing(GLSLCompileRun &, AST_Translator &)
{
	return true;
}
inline std::unique_ptr<llvm::Module> RestoreNothing(GLSLCompileRun &, AST_Translator &)
{
	return nullptr;
}
inline bool ContextPipelineWhenAsked(GLSLCompileRun &run, AST_Translator &translator)
{
	if (!Settings()->contextPipeline)
	{
		return true;
	}
	const bool succeeded = Settings()->contextPipeline(run, translator);
	Capture()->finalModule = PrintIR(*run.module);
	return succeeded;
}

} // namespace translation_fixture

/* Compiles the source and returns what the translation of its tree built.
 * The source must be valid GLSL: the front end's messages fail the test. */
inline TranslationCapture TranslateShader(const std::string &source, const ShaderSettings &settings = {})
{
	using namespace translation_fixture;
	static const GLSLPipelineSteps steps = {
		.prepareFloatingPoint = PrepareFloatingPointSettings,
		.declareGlobal = DeclareGlobalVariable,
		.translateStatement = TranslateAndCapture,
		.finaliseModule = FinaliseWhenAsked,
		.runShaderPipeline = NoPipeline,
		.hasSavedTranslation = NothingSaved,
		.saveTranslation = SaveNothing,
		.restoreTranslation = RestoreNothing,
		.runCompileContextPipeline = ContextPipelineWhenAsked,
		.createTranslator = CreateTestTranslator,
	};
	TranslationCapture capture;
	Capture() = &capture;
	Settings() = &settings;
	SetGLSLPipelineSteps(&steps);

	GLSLCompilerContext context{};
	context.eLanguage = settings.language;
	int32_t *limits = context.aiBuiltInLimits;
	limits[GLSL_LIMIT_MAX_TEXTURE_COORDS] = 8;
	limits[GLSL_LIMIT_MAX_CLIP_DISTANCES] = 8;
	limits[GLSL_LIMIT_MAX_DRAW_BUFFERS] = 4;
	limits[GLSL_LIMIT_MAX_LIGHTS] = 8;
	limits[GLSL_LIMIT_MAX_TEXTURE_UNITS] = 8;
	/* Room for a few samplers, images and block bindings in every stage. */
	for (uint32_t limit :
	     {GLSL_LIMIT_MAX_TEXTURE_IMAGE_UNITS, GLSL_LIMIT_MAX_VERTEX_TEXTURE_IMAGE_UNITS,
	      GLSL_LIMIT_MAX_COMBINED_TEXTURE_IMAGE_UNITS, GLSL_LIMIT_MAX_COMPUTE_TEXTURE_IMAGE_UNITS,
	      GLSL_LIMIT_MAX_IMAGE_UNITS, GLSL_LIMIT_MAX_VERTEX_IMAGE_UNIFORMS, GLSL_LIMIT_MAX_FRAGMENT_IMAGE_UNIFORMS,
	      GLSL_LIMIT_MAX_COMPUTE_IMAGE_UNIFORMS, GLSL_LIMIT_MAX_COMBINED_IMAGE_UNIFORMS,
	      GLSL_LIMIT_MAX_UNIFORM_BUFFER_BINDINGS, GLSL_LIMIT_MAX_SHADER_STORAGE_BUFFER_BINDINGS})
	{
		limits[limit] = 8;
	}
	limits[GLSL_LIMIT_MAX_LOCATIONS] = 16;
	limits[GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_INVOCATIONS] = 1024;
	for (uint32_t i = 0; i < 3; i++)
	{
		limits[GLSL_LIMIT_MAX_COMPUTE_WORK_GROUP_SIZE + i] = 1024;
	}
	/* Room for a few atomic counters in every stage. */
	for (uint32_t limit = GLSL_LIMIT_MAX_VERTEX_ATOMIC_COUNTERS; limit <= GLSL_LIMIT_MAX_ATOMIC_COUNTER_BINDINGS;
	     limit++)
	{
		limits[limit] = 8;
	}
	limits[GLSL_LIMIT_MAX_ATOMIC_COUNTER_BUFFER_SIZE] = 64;
	limits[GLSL_LIMIT_SUBGROUP_SIZE] = static_cast<int32_t>(settings.subgroupSize);
	GLSLBuiltInPrecisions &precisions = context.sBuiltInPrecisions;
	precisions.eVertexFloat = precisions.eVertexInt = precisions.eVertexSampler = GLSL_PRECISION_HIGH;
	precisions.eFragmentFloat = precisions.eFragmentInt = precisions.eFragmentSampler = GLSL_PRECISION_HIGH;
	precisions.eAtomicUint = GLSL_PRECISION_HIGH;
	EXPECT_EQ(GLSLInitCompiler(&context), 1u);
	context.ui32Flags = settings.contextFlags;
	GLSLPipelineSettings &pipeline = context.psPrivateState->sPipeline;
	pipeline.ui32InliningMode = settings.inliningMode;
	pipeline.ui32ParameterSizeLimit = settings.parameterSizeLimit;
	pipeline.ui32SubgroupSize = settings.subgroupSize;
	pipeline.ui32SubgroupMode = settings.subgroupMode;
	if (settings.prepareState)
	{
		settings.prepareState(*context.psPrivateState);
	}

	GLSLMessageList messages{};
	const char *text = source.c_str();
	const char *const *units[] = {&text};
	uint32_t counts[] = {1};
	GLSLShaderCompileInfo info{};
	info.psCompilerContext = &context;
	info.ui32UnitCount = 1;
	info.pui32StringCounts = counts;
	info.pppszStrings = units;
	info.eShaderKind = settings.stage;
	info.bProgramChecks = 1;
	GLSLTranslationResult *result = nullptr;
	uint32_t flags = 0;
	RunGLSLFrontEnd(&info, &result, &flags, &messages);
	if (result != nullptr)
	{
		/* A translated compile hands its program table to the caller. */
		DetachSymbolTable(context.psPrivateState->sSymbols.psSymbolTableList, result->symbolTable);
		DestroySymbolTable(result->symbolTable);
		DestroyCompileHolder(result->holder);
		free(result);
	}
	capture.messages = AllMessages(messages);
	ReleaseMessageListTexts(&messages);
	GLSLShutDownCompiler(&context);
	SetGLSLPipelineSteps(nullptr);
	Capture() = nullptr;
	Settings() = nullptr;

	EXPECT_TRUE(capture.translated) << source << "\n" << capture.messages;
	if (::testing::Test::HasFailure())
	{
		std::fprintf(stderr, "--- module after translation ---\n%s\n", capture.module.c_str());
		if (!capture.finalModule.empty())
		{
			std::fprintf(stderr, "--- module after the last step ---\n%s\n", capture.finalModule.c_str());
		}
	}
	return capture;
}

#endif /* GLINTOR_GLSL_IRGEN_TESTS_TRANSLATION_FIXTURE_H */
