/*
 * Construction of the translator and its generic operations.
 */
#include "glsl/irgen/ast_translator.h"

#include <cstdlib>
#include <cstring>

#include <llvm/IR/Module.h>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/irgen/glsl_pipeline.h"
#include "glsl/irgen/type_converter.h"
#include "glsl/parse/parse_context.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/version_gating.h"
#include "target/qlu_target_machine.h"

namespace
{

// Prepares one translation so that IR can be emitted as soon as the constructor returns. The
// constructor sets up the helpers that depend on the module, creates the entry function and points
// the builder at its first block, then fills the records that the compile holder shares with later
// steps. The program info copies fields from the translation result and keeps pointers into it, so
// the result is filled first and has to stay alive while the info is used. Failures do not throw:
// they are counted on the private state and construction goes on.
constexpr const char kLayerName[] = "gl_Layer";
constexpr const char kViewportIndexName[] = "gl_ViewportIndex";
constexpr size_t kProgramInfoScratchBytes = 256;

// Id 0 stands for "not in the table", so a shader that never declares the name gives 0 rather than
// an error.
uint32_t FindSymbolId(GLSLSymbolTable *psTable, const char *pszName)
{
	uint32_t ui32Id = 0;
	return FindSymbolByName(psTable, pszName, &ui32Id, false) ? ui32Id : 0;
}

void InitialiseResult(GLSLTranslationResult &sResult, const GLSLParseContext &sParse, GLSLSymbolTable *psSymbols,
                      GLSLCompileHolder *psHolder)
{
	sResult.shaderKind = sParse.eShaderStage;
	sResult.symbolTable = psSymbols;
	sResult.languageVersion = sParse.ui32LanguageVersion;
	sResult.holder = psHolder;
	sResult.barrierCount = 0;
	memcpy(sResult.layoutWords, sParse.aui32LayoutWords, sizeof(sResult.layoutWords));
}

// Reads the shader kind and layout words back from sResult, so InitialiseResult must have run
// before. The barrier count is shared by pointer: a later increment in the result shows here too.
void InitialiseProgramInfo(GLSLProgramInfo &sInfo, GLSLTranslationResult &sResult, GLSLSymbolTable *psSymbols,
                           GLSLCompilerPrivateState *psState)
{
	sInfo.result = &sResult;
	sInfo.shaderKind = sResult.shaderKind;
	sInfo.symbolTable = psSymbols;
	sInfo.barrierCount = &sResult.barrierCount;
	memcpy(sInfo.layoutWords, sResult.layoutWords, sizeof(sInfo.layoutWords));
	const uint64_t ui64Mask = psState->sDriver.ui8MaskAll ? ~uint64_t{0} : 0;
	sInfo.masks[0] = sInfo.masks[1] = ui64Mask;
	for (uint32_t &ui32Word : sInfo.slotWords)
	{
		ui32Word = 1;
	}
	// With no slots the table is not allocated at all. The count is stored only once the
	// allocation has succeeded, so a failed malloc never leaves a new count beside a null table.
	const uint32_t ui32Slots = psState->psCompilerContext->ui32TargetSlotCount;
	if (ui32Slots != 0)
	{
		sInfo.slotTable = static_cast<int32_t *>(malloc(ui32Slots * sizeof(int32_t)));
		if (sInfo.slotTable == nullptr)
		{
			CountInternalError(psState);
		}
		else
		{
			sInfo.slotTableCount = ui32Slots;
			// Filling with 0xFF bytes makes each 32-bit entry -1, which a zero fill could not tell
			// from slot 0.
			memset(sInfo.slotTable, 0xFF, ui32Slots * sizeof(int32_t));
		}
	}
	sInfo.scratch = static_cast<uint8_t *>(calloc(1, kProgramInfoScratchBytes));
	if (!sInfo.scratch)
	{
		CountInternalError(psState);
	}
	sInfo.layerSymbolId = FindSymbolId(psSymbols, kLayerName);
	sInfo.viewportIndexSymbolId = FindSymbolId(psSymbols, kViewportIndexName);
}

} // namespace

// Does not stop the caller, which still has to return by itself. Each call counts another error.
void GLSLCompileStep::Fail()
{
	failed = true;
	CountInternalError(privateState);
}

void FailMissingService(GLSLCompileStep &step, const char *service)
{
	ReportErrorNoLocation(CompileMessageList(step.privateState), "internal error: %s is not built yet", service);
	step.Fail();
}

AST_Translator::AST_Translator(GLSLCompilerPrivateState *state, GLSLParseContext *parse, GLSLSymbolTable *symbols,
                               GLSLCompileHolder *holder, GLSLTranslationResult *compileResult,
                               uint8_t targetFeatureByte, llvm::Module &translatedModule,
                               TranslationOptions &compileOptions)
	: GLSLCompileStep("AST_Translator", state, symbols), options(&compileOptions),
	  context(translatedModule.getContext()), builder(translatedModule, compileOptions), module(translatedModule),
	  stage(parse->eShaderStage), resourceTable(holder->resourceTable.get()), result(compileResult),
	  parseContext(parse), programInfo(&holder->programInfo)
{
	/* Where the built-ins sit at the shader's global level, a built-in
	 * variable declared while translating a function belongs to every
	 * function, as a global does. */
	versionGate = parse->psCompilerContext != nullptr && IsVersionRowAvailable(parse, GLSL_ROW_SEPARATE_GLOBAL_SCOPE);
	builder.assumeNoNaNs = (targetFeatureByte & QLU_FEATURE_BYTE_NO_NANS) != 0;
	builder.assumeNoInfs = (targetFeatureByte & QLU_FEATURE_BYTE_NO_INFS) != 0;
	InitAddressSpaceInfo(addressSpaceInfo, module);
	// The converter is given the address space information, so that has to be initialised first.
	typeConverter = std::make_unique<GLSLTypeConverter>(state, symbols, module, addressSpaceInfo);

	llvm::Function *entry = llvm::Function::Create(
		llvm::FunctionType::get(llvm::Type::getVoidTy(context), false), llvm::GlobalValue::ExternalLinkage,
		module.getDataLayout().getProgramAddressSpace(), GLSL_ENTRY_FUNCTION_NAME, &module);
	options->entryFunction = GLSL_ENTRY_FUNCTION_NAME;
	builder.SetInsertPoint(builder.CreateBlock(entry));

	InitialiseResult(*result, *parse, symbols, holder);
	InitialiseProgramInfo(*programInfo, *result, symbols, state);

	llvm::FastMathFlags all;
	all.setFast();
	builder.SetFastMathWord(all);
	builder.getInserter().mediumPrecision = false;
	builder.SetLowPrecision(false);
}

// Defined here, where GLSLTypeConverter is a complete type: the header only forward-declares it,
// and the unique_ptr member needs the full type to delete it.
AST_Translator::~AST_Translator() = default;

void *AST_Translator::LookupSymbolUnchecked(uint32_t symbolId)
{
	return LookupSymbol(privateState, symbolTable, symbolId, false, 0);
}
