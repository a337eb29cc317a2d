/*
 * Creation of the stage translator classes and the stage operations small
 * enough to need no Part of their own.
 */
#include "glsl/stages/stage_translators.h"

#include <llvm/IR/Module.h>

#include "glsl/parse/parse_context.h"
#include "glsl_compiler.h"

// Picks the class from the parsed shader's stage and hands the new object to the caller, who owns
// it. All classes take the same arguments.
std::unique_ptr<AST_Translator> CreateStageTranslator(GLSLCompilerPrivateState *state, GLSLParseContext *parse,
                                                      GLSLSymbolTable *symbols, GLSLCompileHolder *holder,
                                                      GLSLTranslationResult *result, uint8_t targetFeatureByte,
                                                      llvm::Module &module, TranslationOptions &options)
{
	switch (parse->eShaderStage)
	{
	case GLSL_SHADER_VERTEX:
		return std::make_unique<VertexTranslator>(state, parse, symbols, holder, result, targetFeatureByte, module,
		                                          options);
	case GLSL_SHADER_FRAGMENT:
	{
		auto translator = std::make_unique<FragmentTranslator>(state, parse, symbols, holder, result, targetFeatureByte,
		                                                       module, options);
		// Set in the caller's own options object, so the flag is still there after this function
		// returns; the other stages leave the options alone here.
		options.featureFlags |= GLSL_FEATURE_FRAGMENT_STAGE;
		return translator;
	}
	case GLSL_SHADER_COMPUTE:
		return std::make_unique<ComputeTranslator>(state, parse, symbols, holder, result, targetFeatureByte, module,
		                                           options);
	case GLSL_SHADER_GEOMETRY:
	case GLSL_SHADER_TESSELLATION_CONTROL:
	case GLSL_SHADER_TESSELLATION_EVALUATION:
		return std::make_unique<GeometryTessTranslator>(state, parse, symbols, holder, result, targetFeatureByte,
		                                                module, options);
	default:
		// Callers must check for null before using the result.
		return nullptr;
	}
}

void FragmentTranslator::FinishModule()
{
	// Makes the entry function current again, whichever function the builder was on before, so
	// work that follows through currentFunction applies to the entry function.
	builder.currentFunction = builder.EntryFunction(false);
}
