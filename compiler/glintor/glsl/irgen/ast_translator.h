/*
 * The translator object of one GLSL compile. The driver makes one per compile
 * for the shader kind (glsl/stages/stage_translators.h holds the four stage
 * classes), runs it over the checked syntax tree and deletes it. Everything
 * the translation Parts share lives here; what differs between stages sits
 * behind the virtual operations, in the order the compile calls them.
 *
 * GLSLCompileStep is the small base of every named step of a compile: the
 * translator, the driver's own "Context_Update" step, the saved-translation
 * steps and the stage lowering.
 */
#ifndef GLINTOR_GLSL_IRGEN_AST_TRANSLATOR_H
#define GLINTOR_GLSL_IRGEN_AST_TRANSLATOR_H

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include <llvm/ADT/SmallVector.h>

#include "glsl/irgen/expressions.h"
#include "glsl/irgen/precision_builder.h"
#include "glsl/irgen/translation_options.h"
#include "passes/address_space_info.h"

struct GLSLCompilerPrivateState;
struct GLSLParseContext;
struct GLSLSymbolTable;
struct GLSLSyntaxNode;
struct GLSLVariableSymbol;
struct GLSLCompileHolder;
struct GLSLProgramInfo;
struct GLSLTranslationResult;
class GLSLResourceTable;
class GLSLTypeConverter;

class GLSLCompileStep
{
  public:
	GLSLCompileStep(const char *name, GLSLCompilerPrivateState *state, GLSLSymbolTable *symbols)
		: stepName(name), privateState(state), symbolTable(symbols)
	{
	}
	virtual ~GLSLCompileStep() = default;
	GLSLCompileStep(const GLSLCompileStep &) = delete;
	GLSLCompileStep &operator=(const GLSLCompileStep &) = delete;

	/* Gives up the step: sets `failed` and counts one internal error. */
	void Fail();
	/* Makes sure the symbol table holds the built-in variable (reused when
	 * the shader declared it); its symbol id, 0 on failure. A zero override
	 * takes the declaration row's default. builtin_symbols.cpp. */
	uint32_t DeclareBuiltinVariable(uint32_t shaderKind, uint32_t builtinId, uint32_t fallbackType,
	                                uint32_t overrideWord);

	const char *stepName;
	bool failed = false;
	GLSLCompilerPrivateState *privateState;
	GLSLSymbolTable *symbolTable;
};

/* The stand-in of a service not built yet: an internal error naming it in
 * the compile's messages, and the step fails. */
void FailMissingService(GLSLCompileStep &step, const char *service);

/* One symbol the translation added to the symbol table, in order of
 * addition, so that a restored translation adds the same ones. */
struct DeclaredSymbolRecord
{
	uint32_t builtinId;    /* 0 for a hidden symbol */
	uint32_t overrideWord; /* 0 when none */
	uint32_t fallbackType;
	uint32_t symbolId;
};

class AST_Translator : public GLSLCompileStep
{
  public:
	AST_Translator(GLSLCompilerPrivateState *state, GLSLParseContext *parse, GLSLSymbolTable *symbols,
	               GLSLCompileHolder *holder, GLSLTranslationResult *result, uint8_t targetFeatureByte,
	               llvm::Module &module, TranslationOptions &options);
	~AST_Translator() override;

	/* Expression translation: the base implementations. */
	virtual void RecordAccessStep(bool isIndex, uint32_t symbolId, llvm::Value *value, bool opaque);
	virtual llvm::Value *VisitExpression(GLSLSyntaxNode *node, uint32_t mode);

	/* Stage hooks, in the order the compile reaches them. */
	virtual void OnGlobalDeclared(uint32_t storage, uint32_t symbolId, llvm::GlobalVariable *global) = 0;
	virtual llvm::Value *DeclarePerVertexVariable(uint32_t symbolId, GLSLVariableSymbol *symbol, bool declareOnly) = 0;
	virtual llvm::Value *DeclarePixelLocalVariable(uint32_t symbolId, GLSLVariableSymbol *symbol, bool declareOnly) = 0;
	virtual void BeginStage(GLSLSyntaxNode *root) = 0;
	virtual void FinishModule() = 0;
	virtual void LowerStageBuiltins() = 0;
	virtual void EnterMain() = 0;
	virtual void FinishFunctionBody() = 0;
	virtual void DumpIndirectInputMap(std::ostream &out) = 0;
	virtual void NoteStageGlobal(uint32_t symbolId, GLSLVariableSymbol *symbol) = 0;
	virtual llvm::Value *TranslateStageBuiltinCall(uint32_t builtinFunctionId,
	                                               llvm::ArrayRef<llvm::Value *> arguments) = 0;
	virtual llvm::Value *StoreStageOutput(unsigned addressSpace, llvm::Value *pointer, llvm::Value *value) = 0;
	virtual llvm::Value *AccessStageVariable(const void *typeRecord, bool read, bool vertexIndexed, llvm::Value *base,
	                                         llvm::Value *vertexIndex) = 0;

	/* The symbol's data record, whatever its kind; null for an unknown id. */
	void *LookupSymbolUnchecked(uint32_t symbolId);

	std::map<uint32_t, llvm::Value *> nodeValues;
	/* The access steps recorded since the outermost access began, outermost
	 * first (RecordAccessStep). */
	std::list<PendingAccessStep> pendingAccess;
	/* The node whose access steps are kept in keptAccess when its chain is
	 * built, so that a second chain can select with the same index values
	 * without translating the node again; null for none. */
	const GLSLSyntaxNode *keptAccessNode = nullptr;
	std::list<PendingAccessStep> keptAccess;
	std::map<uint32_t, llvm::Value *> symbolValues;
	TranslationOptions *options;
	llvm::LLVMContext &context;
	/* Also holds the function being translated (builder.currentFunction):
	 * null at global scope. */
	PrecisionIRBuilder builder;
	llvm::Module &module;
	AddressSpaceInfo addressSpaceInfo;
	std::unique_ptr<GLSLTypeConverter> typeConverter;
	bool translatingMain = false;
	bool versionGate = false; /* built-in variables are shared between functions */
	uint32_t opaqueUnitCount = 0;
	bool opaqueUnitsScalar = true;
	uint32_t stage;
	std::map<llvm::Function *, std::set<uint32_t>> usedGlobals;
	std::map<llvm::GlobalVariable *, std::vector<llvm::Instruction *>> samplerDescriptors;
	std::map<uint32_t, std::pair<uint32_t, llvm::Type *>> samplerContainers;
	GLSLResourceTable *resourceTable;
	llvm::SmallVector<DeclaredSymbolRecord, 4> declaredSymbols;
	std::map<uint32_t, std::pair<llvm::Value *, llvm::Value *>> builtinValues;
	std::map<uint32_t, std::map<uint32_t, llvm::GlobalVariable *>> atomicCounters;
	std::map<llvm::Value *, uint32_t> samplerUsage;
	llvm::SmallVector<void *, 32> controlScopes; /* open loop and switch scopes, innermost last */
	GLSLTranslationResult *result;
	GLSLParseContext *parseContext;
	GLSLProgramInfo *programInfo; /* null when its tables could not be allocated */
	const void *currentFunctionSymbol = nullptr;
	llvm::SmallVector<llvm::ReturnInst *, 2> mainReturns;
};

#endif /* GLINTOR_GLSL_IRGEN_AST_TRANSLATOR_H */
