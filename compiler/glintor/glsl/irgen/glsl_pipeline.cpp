/*
 * The GLSL pipeline driver (glsl_pipeline.h). One call per compile, in the
 * order below; every failure counts one internal error and the compile
 * returns null, after releasing what the front end would otherwise own.
 */
#include "glsl/irgen/glsl_pipeline.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <llvm/IR/Module.h>
#include <llvm/InitializePasses.h>
#include <llvm/PassRegistry.h>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/translation_steps.h"
#include "glsl/parse/parse_context.h"
#include "glsl/passes/pre_serialization_update.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/stages/stage_translators.h"
#include "passes/pipeline.h"
#include "target/medium_precision.h"
#include "target/qlu_target_machine.h"
#include "target/writer/kernel_record.h"

namespace
{

constexpr const char kModuleName[] = "glsl";
constexpr const char kTargetTriple[] = "qlu64";
constexpr const char kInitPrivateVarsMetadata[] = "__gpu.init_private_vars";

/* Whether any instruction computes with, or reads, a double. The
 * translation marks the double values it names, but a member of a struct or
 * block, or an element of an input array, is read as a double without its
 * own name: left unmarked, nothing would emulate it. */
bool ComputesInDouble(const llvm::Module &module)
{
	for (const llvm::Function &function : module)
	{
		for (const llvm::BasicBlock &block : function)
		{
			for (const llvm::Instruction &instruction : block)
			{
				if (instruction.getType()->getScalarType()->isDoubleTy())
				{
					return true;
				}
				for (const llvm::Value *operand : instruction.operands())
				{
					if (operand->getType()->getScalarType()->isDoubleTy())
					{
						return true;
					}
				}
			}
		}
	}
	return false;
}

void RunSharedShaderPipeline(GLSLCompileRun &run)
{
	if ((run.options.pipelineFlags & GLSL_PIPELINE_DOUBLE_PRECISION) == 0 && ComputesInDouble(*run.module))
	{
		run.options.pipelineFlags |= GLSL_PIPELINE_DOUBLE_PRECISION;
	}
	RunShaderPassPipeline(
		*run.target, *run.module, run.options.pipelineFlags,
		[&run](llvm::ModulePassManager &passes) { AppendPreSerializationPass(run, passes); }, false, false);
}

const GLSLPipelineSteps kBuiltSteps = {
	.prepareFloatingPoint = PrepareFloatingPointSettings,
	.declareGlobal = DeclareGlobalVariable,
	.translateStatement = TranslateStatement,
	.finaliseModule = FinaliseModule,
	.runShaderPipeline = RunSharedShaderPipeline,
	.hasSavedTranslation = HasSavedTranslation,
	.saveTranslation = SaveTranslation,
	.restoreTranslation = RestoreTranslation,
	.runCompileContextPipeline = RunCompileContextPipeline,
	.createTranslator = CreateStageTranslator,
};

std::atomic<const GLSLPipelineSteps *> g_psSteps{&kBuiltSteps};

/* Once per process, shared with every other front end's registration. */
void RegisterTargetsAndPasses()
{
	RegisterQluTargets();
	static std::once_flag once;
	std::call_once(once,
	               []
	               {
					   llvm::PassRegistry &registry = *llvm::PassRegistry::getPassRegistry();
					   llvm::initializeCore(registry);
					   llvm::initializeAnalysis(registry);
					   llvm::initializeTransformUtils(registry);
				   });
}

std::unique_ptr<QluTargetMachine> CreateGLSLTargetMachine(const GLSLCompilerContext *psContext)
{
	std::string error;
	const llvm::Target *target = LookupQluTarget(QLU_TARGET_NAME, error);
	if (!target)
	{
		return nullptr;
	}
	llvm::TargetOptions options;
	options.UnsafeFPMath = true;
	options.NoInfsFPMath = true;
	options.NoNaNsFPMath = psContext && (psContext->ui32Flags & GLSL_CONTEXT_FLAG_ASSUME_NO_NANS) != 0;
	llvm::TargetMachine *machine = target->createTargetMachine(kTargetTriple, "", QLU_FEATURE_VK, options, llvm::None,
	                                                           llvm::None, llvm::CodeGenOpt::Default, false);
	return std::unique_ptr<QluTargetMachine>(static_cast<QluTargetMachine *>(machine));
}

GLSLCompileHolder *CreateCompileHolder(GLSLCompilerPrivateState *psState, GLSLSymbolTable *psSymbols,
                                       uint32_t eShaderKind)
{
	auto *psHolder = new GLSLCompileHolder{};
	psHolder->privateState = psState;
	/* The writer fills this record, allocated on its own like every record
	 * of the shader roads; a failed allocation leaves the compile without a
	 * program, never pretending one. */
	psHolder->writerOutput = static_cast<GlintorProgramOutput *>(calloc(1, sizeof(GlintorProgramOutput)));
	psHolder->resourceTable =
		std::make_unique<GLSLResourceTable>(psState, psSymbols, &psHolder->programInfo, eShaderKind);
	return psHolder;
}

/* Interface blocks with an instance name, and members of blocks without
 * one, are declared up front; other uniforms and buffers on first use. */
bool IsDeclaredBlockVariable(AST_Translator &translator, const GLSLVariableSymbol &sVariable)
{
	return sVariable.sType.ui32EnclosingBlockId != 0 || IsInterfaceBlockVariable(translator, sVariable);
}

void DeclareGlobalsUpFront(AST_Translator &translator, const GLSLPipelineSteps &steps)
{
	GLSLSymbolTable *psTable = translator.symbolTable;
	for (uint32_t i = 0; i < psTable->ui32DeclaredVariableCount; i++)
	{
		const uint32_t ui32Id = psTable->pui32DeclaredVariables[i];
		if (ui32Id == 0)
		{
			continue;
		}
		auto *psSymbol = static_cast<GLSLVariableSymbol *>(translator.LookupSymbolUnchecked(ui32Id));
		if (!psSymbol || psSymbol->eKind != GLSL_SYMBOL_VARIABLE)
		{
			continue;
		}
		bool bDeclare = false;
		switch (psSymbol->sType.eStorageQualifier)
		{
		case GLSL_STORAGE_VERTEX_OUT:
			break;
		case GLSL_STORAGE_FRAGMENT_IN:
			bDeclare = psSymbol->ui32BuiltInVariableId == 0 && IsDeclaredBlockVariable(translator, *psSymbol);
			break;
		case GLSL_STORAGE_UNIFORM:
		case GLSL_STORAGE_BUFFER:
			bDeclare = IsDeclaredBlockVariable(translator, *psSymbol);
			break;
		case GLSL_STORAGE_TESS_CONTROL_OUT:
			translator.NoteStageGlobal(ui32Id, psSymbol);
			break;
		default:
			bDeclare = true;
			break;
		}
		if (bDeclare)
		{
			steps.declareGlobal(translator, ui32Id, true);
		}
		/* Each declaration starts from the compile's default precision,
		 * which keeps no-NaNs only where the compile may assume it. */
		translator.builder.SetPrecisionMode(GLSL_PRECISION_CODE_NONE);
	}
}

void TuneTarget(GLSLCompileRun &run, const GLSLCompilerPrivateState *psState)
{
	const GLSLCompilerContext *psContext = psState->psCompilerContext;
	if (run.options.pipelineFlags & (GLSL_PIPELINE_ARG_COPY_PROP | GLSL_PIPELINE_THRESHOLD_INLINER))
	{
		run.options.pipelineFlags |= GLSL_PIPELINE_THRESHOLD_INLINER;
		/* Mode and count words of 0 were not given: the machine keeps its
		 * own values. */
		if (psContext && psContext->ui32TargetMode == 2)
		{
			run.target->tuning.thirdTuningValue = 0;
		}
		else if (psContext && psContext->ui32TargetCount != 0)
		{
			run.target->tuning.thirdTuningValue = 3 * psContext->ui32TargetCount;
		}
		if (psContext && psContext->ui32TargetCount != 0)
		{
			run.target->tuning.fourthTuningValue = 4 * psContext->ui32TargetCount - 4;
		}
	}
	if (psContext && (psContext->ui32Flags & GLSL_CONTEXT_FLAG_INIT_PRIVATE_VARS))
	{
		run.module->getOrInsertNamedMetadata(kInitPrivateVarsMetadata);
	}
	run.target->tuning.unrollThreshold = 10 * psState->sPipeline.ui32TuningOption;
	run.target->tuning.statistics[0] = 0;
	run.target->tuning.statistics[1] = 0;
}

bool UseSavedTranslation(const GLSLPipelineSteps &steps, GLSLCompilerPrivateState *psState, uint32_t eShaderKind)
{
	const GLSLPipelineSettings &sSettings = psState->sPipeline;
	return eShaderKind != GLSL_SHADER_TESSELLATION_EVALUATION && !sSettings.ui8ForceTranslation &&
	       sSettings.ui8CompileFromIntermediate && steps.hasSavedTranslation(psState, sSettings.psIntermediate);
}

/* Steps 8 to 14 of a compile translated from the tree; false on failure. */
bool TranslateAndOptimise(GLSLCompileRun &run, AST_Translator &translator, const GLSLPipelineSteps &steps,
                          GLSLCompilerPrivateState *psState, GLSLParseContext *psParse)
{
	steps.prepareFloatingPoint(translator, psState->psCompilerContext, psParse);
	translator.BeginStage(psParse->psRoot);
	DeclareGlobalsUpFront(translator, steps);
	if (psParse->psRoot && !translator.failed)
	{
		steps.translateStatement(translator, psParse->psRoot);
	}
	if (translator.failed)
	{
		CountInternalError(psState);
		return false;
	}
	steps.finaliseModule(translator);
	if (translator.failed)
	{
		return false;
	}
	TuneTarget(run, psState);
	steps.runShaderPipeline(run);
	const uint32_t eKind = psParse->eShaderStage;
	if (!psState->sPipeline.ui8CompileFromIntermediate && eKind != GLSL_SHADER_TESSELLATION_CONTROL &&
	    eKind != GLSL_SHADER_TESSELLATION_EVALUATION && !steps.saveTranslation(run, translator))
	{
		run.Fail();
		return false;
	}
	return true;
}

/* Replaces everything `into` holds by what `from` holds, both in one
 * context. Linking would do for the functions and globals, but it merges
 * struct types of the same shape, and sampler and image types that differ
 * only by name must stay apart. */
void MoveModuleContents(llvm::Module &from, llvm::Module &into)
{
	into.dropAllReferences();
	while (!into.ifunc_empty())
	{
		into.ifunc_begin()->eraseFromParent();
	}
	while (!into.alias_empty())
	{
		into.alias_begin()->eraseFromParent();
	}
	while (!into.empty())
	{
		into.begin()->eraseFromParent();
	}
	while (!into.global_empty())
	{
		into.global_begin()->eraseFromParent();
	}
	while (!into.named_metadata_empty())
	{
		into.eraseNamedMetadata(&*into.named_metadata_begin());
	}
	into.getFunctionList().splice(into.end(), from.getFunctionList());
	into.getGlobalList().splice(into.global_end(), from.getGlobalList());
	into.getAliasList().splice(into.alias_end(), from.getAliasList());
	into.getIFuncList().splice(into.ifunc_end(), from.getIFuncList());
	for (llvm::NamedMDNode &named : from.named_metadata())
	{
		llvm::NamedMDNode *copy = into.getOrInsertNamedMetadata(named.getName());
		for (llvm::MDNode *operand : named.operands())
		{
			copy->addOperand(operand);
		}
	}
	into.setModuleInlineAsm(from.getModuleInlineAsm());
	into.setSourceFileName(from.getSourceFileName());
}

bool RestoreSaved(GLSLCompileRun &run, AST_Translator &translator, const GLSLPipelineSteps &steps,
                  const GLSLCompilerPrivateState *psState)
{
	std::unique_ptr<llvm::Module> restored = steps.restoreTranslation(run, translator);
	if (!restored)
	{
		return false;
	}
	/* From here the compile holds the restored state: no going back. */
	run.restoreApplied = true;
	if (&restored->getContext() != run.context.get())
	{
		return false;
	}
	/* The translator and its type converter keep referring to the run's
	 * module, so the restored module's contents move into it, in place of
	 * what the translator made before translating, rather than replacing
	 * it. */
	translator.builder.ClearInsertionPoint();
	MoveModuleContents(*restored, *run.module);
	translator.options->entryFunction = GLSL_ENTRY_FUNCTION_NAME;
	const GLSLCompilerContext *psContext = psState->psCompilerContext;
	if (psContext && (psContext->ui32Flags & GLSL_CONTEXT_FLAG_FORCE_MEDIUMP))
	{
		run.target->tuning.forceMediumPrecision = 1;
	}
	run.module->setDataLayout(run.target->createDataLayout());
	run.module->setTargetTriple(run.target->getTargetTriple().str());
	return true;
}

} // namespace

bool IsInterfaceBlockVariable(AST_Translator &translator, const GLSLVariableSymbol &variable)
{
	const GLSLFullySpecifiedType &type = variable.sType;
	if (type.eTypeSpecifier != GLSL_TYPE_STRUCT || type.ui32NamedTypeId == 0)
	{
		return false;
	}
	auto *structSymbol = static_cast<const GLSLStructSymbol *>(translator.LookupSymbolUnchecked(type.ui32NamedTypeId));
	return structSymbol != nullptr && structSymbol->eKind == GLSL_SYMBOL_STRUCT && structSymbol->ui8InterfaceBlock;
}

void AppendPreSerializationPass(GLSLCompileRun &run, llvm::ModulePassManager &passes)
{
	const GLSLPassContext context{.privateState = run.privateState,
	                              .resourceTable = run.resourceTable,
	                              .result = run.result,
	                              .options = &run.options};
	passes.addPass(PreSerializationModuleUpdatePass(context));
}

GLSLCompileRun::GLSLCompileRun(GLSLCompilerPrivateState *state, GLSLSymbolTable *symbols, GLSLCompileHolder &holder,
                               GLSLTranslationResult *compileResult, std::unique_ptr<QluTargetMachine> machine)
	: GLSLCompileStep("Context_Update", state, symbols), programInfo(&holder.programInfo), result(compileResult),
	  resourceTable(holder.resourceTable.get()), context(std::make_unique<llvm::LLVMContext>()),
	  module(std::make_unique<llvm::Module>(kModuleName, *context)), target(std::move(machine))
{
	target->writerOptions.output = holder.writerOutput;
	module->setDataLayout(target->createDataLayout());
	module->setTargetTriple(target->getTargetTriple().str());
	context->getMDKindID(MEDIUM_PRECISION_KIND_NAME);
}

GLSLCompileRun::~GLSLCompileRun()
{
	target.reset();
	module.reset();
	context.reset();
}

void SetGLSLPipelineSteps(const GLSLPipelineSteps *steps)
{
	g_psSteps.store(steps ? steps : &kBuiltSteps);
}

void FreeProgramInfo(GLSLCompilerPrivateState *, GLSLProgramInfo *psInfo)
{
	if (!psInfo)
	{
		return;
	}
	free(psInfo->scratch);
	psInfo->scratch = nullptr;
	free(psInfo->slotTable);
	psInfo->slotTable = nullptr;
	psInfo->slotTableCount = 0;
	FreeVariableRecords(psInfo->variables);
}

void DestroyCompileHolder(GLSLCompileHolder *psHolder)
{
	if (!psHolder)
	{
		return;
	}
	FreeProgramInfo(psHolder->privateState, &psHolder->programInfo);
	if (psHolder->writerOutput != nullptr)
	{
		ReleaseProgramOutput(*psHolder->writerOutput, false);
		free(psHolder->writerOutput);
	}
	delete psHolder;
}

GLSLTranslationResult *RunGLSLPipeline(GLSLCompilerPrivateState *psState, GLSLParseContext *psParseContext,
                                       GLSLSymbolTable *psSymbolTable)
{
	const GLSLPipelineSteps &steps = *g_psSteps.load();
	const uint32_t eKind = psParseContext->eShaderStage;

	auto *psResult = static_cast<GLSLTranslationResult *>(calloc(1, sizeof(GLSLTranslationResult)));
	if (!psResult)
	{
		CountInternalError(psState);
		return nullptr;
	}
	GLSLCompileHolder *psHolder = CreateCompileHolder(psState, psSymbolTable, eKind);

	RegisterTargetsAndPasses();
	std::unique_ptr<QluTargetMachine> target = CreateGLSLTargetMachine(psState->psCompilerContext);
	if (!target)
	{
		free(psResult);
		DestroyCompileHolder(psHolder);
		CountInternalError(psState);
		return nullptr;
	}

	bool bSucceeded = false;
	{
		GLSLCompileRun run(psState, psSymbolTable, *psHolder, psResult, std::move(target));
		std::unique_ptr<AST_Translator> translator =
			(steps.createTranslator ? steps.createTranslator
		                            : CreateStageTranslator)(psState, psParseContext, psSymbolTable, psHolder, psResult,
		                                                     run.target->tuning.featureByte, *run.module, run.options);
		if (translator)
		{
			/* A saved translation that cannot be restored (stale, foreign
			 * or damaged) leaves the compile as it was and is translated
			 * again: a stale cache costs one translation, never the compile. */
			bool bReady = UseSavedTranslation(steps, psState, eKind) && RestoreSaved(run, *translator, steps, psState);
			if (!bReady && !run.restoreApplied)
			{
				bReady = TranslateAndOptimise(run, *translator, steps, psState, psParseContext);
			}
			bSucceeded = bReady && !translator->failed && !run.failed &&
			             steps.runCompileContextPipeline(run, *translator) && !translator->failed;
		}
		/* The translator goes before the module it points into. */
		translator.reset();
	}
	if (!bSucceeded)
	{
		DestroyCompileHolder(psHolder);
		free(psResult);
		CountInternalError(psState);
		return nullptr;
	}
	return psResult;
}
