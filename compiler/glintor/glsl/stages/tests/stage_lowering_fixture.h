/*
 * The stage lowering of real shaders: the compile-context pipeline runs the
 * shader kind's own stage-lowering object over the translated module, and
 * the module is captured right after glslCompilerInitContextPass.
 */
#ifndef GLINTOR_GLSL_STAGES_TESTS_STAGE_LOWERING_FIXTURE_H
#define GLINTOR_GLSL_STAGES_TESTS_STAGE_LOWERING_FIXTURE_H

#include <map>
#include <string>

#include <llvm/ADT/Any.h>
#include <llvm/IR/PassInstrumentation.h>
#include <llvm/IR/Verifier.h>

#include "compute_kernel_record.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/compile_context_pipeline.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/irgen/resource_names.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/stages/tests/stage_fixture.h"
#include "passes/pipeline.h"
#include "target/qlu_target_machine.h"

namespace stage_lowering_fixture
{

/* What one run of the stage lowering left. */
struct Lowered
{
	std::string module;    /* right after glslCompilerInitContextPass */
	std::string messages;  /* of the compile */
	bool verified = false; /* the module passed LLVM's verifier there */
	std::string verifierProblems;
	uint32_t errors = 0; /* counted while the pipeline ran */
	bool succeeded = false;
	bool program = false; /* the writer left a program */
	uint8_t packOutput = 0;
	GLSLStageSettings stages{}; /* the stage settings the lowering left */
	TranslationCapture capture;
	/* The marks left on the symbols, by front-end name: "kind name extra"
	 * for a link, "input N" for a vertex output's input kind. */
	std::map<std::string, std::string> links;
};

inline void CollectLinks(GLSLCompileRun &run, Lowered &lowered)
{
	for (const auto &entry : run.resourceTable->firstMap)
	{
		const auto *symbol = static_cast<const GLSLVariableSymbol *>(entry.second->symbol);
		const char *name = GetSymbolNameById(run.resourceTable->symbolTable, entry.second->symbolId);
		if (symbol == nullptr || symbol->eKind != GLSL_SYMBOL_VARIABLE || name == nullptr)
		{
			continue;
		}
		if (symbol->ui32LinkKind != 0)
		{
			lowered.links[name] = std::to_string(symbol->ui32LinkKind) + " " +
			                      (symbol->pszLinkedName != nullptr ? symbol->pszLinkedName : "-") + " " +
			                      std::to_string(symbol->ui32LinkExtra);
		}
		if (symbol->ui32InputKind != 0)
		{
			lowered.links[std::string("input ") + name] = std::to_string(symbol->ui32InputKind);
		}
	}
}

using StateSetup = std::function<void(GLSLCompilerPrivateState &)>;
using RunSetup = std::function<void(GLSLCompileRun &)>;

/* `shared` runs the shared shader pipeline first, as a compile does (the
 * built-in calls become their ZUL:: forms there). */
inline Lowered Lower(const char *source, uint32_t stage, uint32_t language, StateSetup prepare = {},
                     RunSetup before = {}, bool shared = false)
{
	Lowered lowered;
	ShaderSettings settings;
	settings.stage = stage;
	settings.language = language;
	settings.stageTranslator = true;
	settings.finalise = true;
	settings.prepareState = [prepare](GLSLCompilerPrivateState &state)
	{
		state.psCompilerContext->aiBuiltInLimits[GLSL_LIMIT_MAX_VIEWS] = 4;
		if (prepare)
		{
			prepare(state);
		}
	};
	settings.contextPipeline = [&lowered, before, shared](GLSLCompileRun &run, AST_Translator &translator)
	{
		if (shared)
		{
			RunShaderPassPipeline(*run.target, *run.module, run.options.pipelineFlags, {}, false, false);
		}
		if (before)
		{
			before(run);
		}
		CompileContextPipelineHooks hooks;
		hooks.instrumentation = [&lowered](llvm::PassInstrumentationCallbacks &callbacks)
		{
			callbacks.registerAfterPassCallback(
				[&lowered](llvm::StringRef name, llvm::Any ir, const llvm::PreservedAnalyses &)
				{
					if (name == "glslCompilerInitContextPass" && llvm::any_isa<const llvm::Module *>(ir))
					{
						const llvm::Module &module = *llvm::any_cast<const llvm::Module *>(ir);
						lowered.module = PrintIR(module);
						llvm::raw_string_ostream problems(lowered.verifierProblems);
						lowered.verified = !llvm::verifyModule(module, &problems);
					}
				});
		};
		const uint32_t errorsBefore = CompileMessageList(run.privateState)->ui32InternalErrorCount;
		lowered.succeeded = RunCompileContextPipelineWith(run, translator, hooks);
		lowered.errors = CompileMessageList(run.privateState)->ui32InternalErrorCount - errorsBefore;
		lowered.packOutput = run.privateState->sStages.ui8PackOutput;
		lowered.stages = run.privateState->sStages;
		CollectLinks(run, lowered);
		const GlintorProgramOutput *output = run.target->writerOptions.output;
		lowered.program =
			output != nullptr && output->ui32RecordCount != 0 && output->psRecords[0].psProgram != nullptr;
		return lowered.succeeded;
	};
	lowered.capture = TranslateShader(source, settings);
	lowered.messages = lowered.capture.messages;
	return lowered;
}

} // namespace stage_lowering_fixture

#endif /* GLINTOR_GLSL_STAGES_TESTS_STAGE_LOWERING_FIXTURE_H */
