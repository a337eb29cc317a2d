/*
 * A stage translator over parsed GLSL, for tests of the translator's
 * services; the module is verified afterwards and printed on a failure.
 */
#ifndef GLINTOR_GLSL_IRGEN_TESTS_TRANSLATOR_FIXTURE_H
#define GLINTOR_GLSL_IRGEN_TESTS_TRANSLATOR_FIXTURE_H

#include <cstdio>

#include <llvm/IR/Verifier.h>

#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/irgen/tests/type_converter_fixture.h"
#include "glsl/stages/stage_translators.h"
#include "target/tests/ir_test_support.h"

/* Room for a few atomic counters, images and buffer bindings in every
 * stage. */
inline void MakeRoomForResources(FrontEndRun &run)
{
	int32_t *limits = run.sState.sContext.aiBuiltInLimits;
	for (uint32_t limit = GLSL_LIMIT_MAX_VERTEX_ATOMIC_COUNTERS; limit <= GLSL_LIMIT_MAX_ATOMIC_COUNTER_BINDINGS;
	     limit++)
	{
		limits[limit] = 8;
	}
	limits[GLSL_LIMIT_MAX_ATOMIC_COUNTER_BUFFER_SIZE] = 64;
	for (const uint32_t limit : {GLSL_LIMIT_MAX_IMAGE_UNITS, GLSL_LIMIT_MAX_COMBINED_IMAGE_UNIFORMS,
	                             GLSL_LIMIT_MAX_VERTEX_IMAGE_UNIFORMS, GLSL_LIMIT_MAX_FRAGMENT_IMAGE_UNIFORMS,
	                             GLSL_LIMIT_MAX_UNIFORM_BUFFER_BINDINGS, GLSL_LIMIT_MAX_SHADER_STORAGE_BUFFER_BINDINGS})
	{
		limits[limit] = 8;
	}
}

/* Runs the body with a translator of the stage (vertex, fragment or
 * compute) over the parse, building into the module; the entry function is
 * closed afterwards. */
inline void RunStageTranslator(FrontEndRun &run, GLSLParseContext *parse, llvm::Module &module,
                               TranslationOptions &options, uint32_t stage,
                               const std::function<void(AST_Translator &)> &body)
{
	GLSLCompileHolder holder{};
	holder.resourceTable =
		std::make_unique<GLSLResourceTable>(&run.sState.sPrivate, parse->psProgramTable, &holder.programInfo, stage);
	GLSLTranslationResult result{};
	{
		std::unique_ptr<AST_Translator> translator;
		if (stage == GLSL_SHADER_COMPUTE)
		{
			translator = std::make_unique<ComputeTranslator>(&run.sState.sPrivate, parse, parse->psProgramTable,
			                                                 &holder, &result, 0, module, options);
		}
		else if (stage == GLSL_SHADER_FRAGMENT)
		{
			translator = std::make_unique<FragmentTranslator>(&run.sState.sPrivate, parse, parse->psProgramTable,
			                                                  &holder, &result, 0, module, options);
		}
		else
		{
			translator = std::make_unique<VertexTranslator>(&run.sState.sPrivate, parse, parse->psProgramTable, &holder,
			                                                &result, 0, module, options);
		}
		body(*translator);
		translator->builder.CreateRetVoid();
	}
	FreeProgramInfo(&run.sState.sPrivate, &holder.programInfo);
}

/* A vertex (or compute) translator over the parsed source; the body builds
 * into the entry function, which is closed and verified afterwards. */
inline void WithTranslator(const std::string &declarations, const std::function<void(AST_Translator &)> &body,
                           uint32_t stage = GLSL_SHADER_VERTEX, const char *versionLine = "#version 430\n",
                           uint32_t language = GLSL_LANGUAGE_DESKTOP)
{
	FrontEndRun run({(versionLine + declarations + "\nvoid main() {}\n").c_str()}, language);
	MakeRoomForResources(run);
	run.fnInspect = [&](GLSLParseContext *parse)
	{
		llvm::LLVMContext context;
		llvm::Module module("values", context);
		module.setDataLayout(QLU_DATA_LAYOUT_VK);
		TranslationOptions options;
		RunStageTranslator(run, parse, module, options, stage, body);
		std::string problems;
		llvm::raw_string_ostream stream(problems);
		EXPECT_FALSE(llvm::verifyModule(module, &stream)) << stream.str() << PrintIR(module);
		if (::testing::Test::HasFailure())
		{
			std::fprintf(stderr, "--- module at the failure ---\n%s\n", PrintIR(module).c_str());
		}
	};
	ASSERT_EQ(run.Parse(stage), 0) << run.Messages();
}

#endif /* GLINTOR_GLSL_IRGEN_TESTS_TRANSLATOR_FIXTURE_H */
