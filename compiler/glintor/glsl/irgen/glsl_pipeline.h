/*
 * The GLSL pipeline driver: the one entry of code generation on the road of
 * every GLSL shader. The front end calls RunGLSLPipeline once per compile,
 * after the source is parsed and checked; the driver makes the qlu64 target
 * machine and the "glsl" module, has the stage's translator translate the
 * tree (or restores a saved translation), runs the shared shader pipeline and
 * the compile-context passes with the Uniflex writer, and returns what the
 * front-library interface reads: the result record, which owns the compile
 * holder. Failures are counted in the compile's internal-error counter, never
 * written as text.
 */
#ifndef GLINTOR_GLSL_IRGEN_GLSL_PIPELINE_H
#define GLINTOR_GLSL_IRGEN_GLSL_PIPELINE_H

#include <cstdint>
#include <memory>

#include <llvm/IR/PassManager.h>

#include "api/program_variables.h"
#include "glsl/irgen/ast_translator.h"
#include "glsl/irgen/resource_names.h"
#include "glsl_compiler.h"

struct GlintorProgramOutput;
struct GLSLCompilerContext;
struct GLSLIntermediate;
class QluTargetMachine;

/* What the front-library interface reads of a compile's program. */
struct GLSLProgramInfo
{
	GLSLTranslationResult *result;
	uint32_t shaderKind;
	GLSLSymbolTable *symbolTable;
	uint32_t *barrierCount; /* the result's */
	uint8_t *scratch;       /* 256 bytes, owned; null when it could not be allocated */
	uint32_t layoutWords[GLSL_LAYOUT_WORD_COUNT];
	uint64_t masks[2];       /* all ones with the compile's mask-all flag */
	uint32_t slotWords[123]; /* 1 until program finalisation fills it */
	uint32_t slotTableCount; /* the compiler context's slot count */
	int32_t *slotTable;      /* owned; -1 per entry; null when the count is 0 */
	uint32_t layerSymbolId; /* 0 when the shader does not declare them */
	uint32_t viewportIndexSymbolId;
	GLSLProgramVariableList variables; /* owned */
};

/* Made at the start of every compile; owned by the returned result. */
struct GLSLCompileHolder
{
	GLSLCompilerPrivateState *privateState;
	GLSLProgramInfo programInfo;
	std::unique_ptr<GLSLResourceTable> resourceTable;
	/* Where the Uniflex writer leaves the program, through the target
	 * machine; owned by the holder (C allocator), with what it holds. */
	GlintorProgramOutput *writerOutput;
};

/* The record handed back to the front end (C allocator). */
struct GLSLTranslationResult
{
	uint32_t shaderKind;
	GLSLSymbolTable *symbolTable;
	uint32_t languageVersion;
	GLSLCompileHolder *holder;
	uint32_t barrierCount; /* barrier calls of a compute shader */
	uint32_t layoutWords[GLSL_LAYOUT_WORD_COUNT]; /* the parse context's */
};

/* The driver's own step: owns the LLVM context, the module and the target
 * machine of the compile, and deletes them in reverse order. */
class GLSLCompileRun : public GLSLCompileStep
{
  public:
	GLSLCompileRun(GLSLCompilerPrivateState *state, GLSLSymbolTable *symbols, GLSLCompileHolder &holder,
	               GLSLTranslationResult *result, std::unique_ptr<QluTargetMachine> target);
	~GLSLCompileRun() override;

	GLSLProgramInfo *programInfo;
	GLSLTranslationResult *result;
	GLSLResourceTable *resourceTable;
	TranslationOptions options;
	/* A saved translation was restored into the compile's state. */
	bool restoreApplied = false;
	std::unique_ptr<llvm::LLVMContext> context;
	std::unique_ptr<llvm::Module> module;
	std::unique_ptr<QluTargetMachine> target;
};

/* The variable is an interface block with an instance name (or an array
 * of them). */
bool IsInterfaceBlockVariable(AST_Translator &translator, const GLSLVariableSymbol &variable);

GLSLTranslationResult *RunGLSLPipeline(GLSLCompilerPrivateState *psState, GLSLParseContext *psParseContext,
                                       GLSLSymbolTable *psSymbolTable);

/* The callback the driver gives the shared shader pipeline: appends the
 * pre-serialisation update of the compile. */
void AppendPreSerializationPass(GLSLCompileRun &run, llvm::ModulePassManager &passes);

/* Frees the arrays the program information holds; the record stays. */
void FreeProgramInfo(GLSLCompilerPrivateState *psState, GLSLProgramInfo *psInfo);
void DestroyCompileHolder(GLSLCompileHolder *psHolder);

/* The steps of the compile that other translator Parts build. The driver
 * calls them through this table so that its own sequence can be tested with
 * stand-in steps; SetGLSLPipelineSteps(nullptr) restores the real ones. */
struct GLSLPipelineSteps
{
	void (*prepareFloatingPoint)(AST_Translator &translator, GLSLCompilerContext *context, GLSLParseContext *parse);
	llvm::Value *(*declareGlobal)(AST_Translator &translator, uint32_t symbolId, bool declareOnly);
	llvm::Value *(*translateStatement)(AST_Translator &translator, GLSLSyntaxNode *node);
	void (*finaliseModule)(AST_Translator &translator);
	/* RunShaderPassPipeline with the driver's arguments. */
	void (*runShaderPipeline)(GLSLCompileRun &run);
	bool (*hasSavedTranslation)(GLSLCompilerPrivateState *state, const GLSLIntermediate *intermediate);
	/* False when the new intermediate cannot be allocated. */
	bool (*saveTranslation)(GLSLCompileRun &run, AST_Translator &translator);
	/* The restored module, or null. */
	std::unique_ptr<llvm::Module> (*restoreTranslation)(GLSLCompileRun &run, AST_Translator &translator);
	/* True when the compile succeeded. */
	bool (*runCompileContextPipeline)(GLSLCompileRun &run, AST_Translator &translator);
	/* The translator of the compile; null makes the stage's own
	 * (CreateStageTranslator). */
	std::unique_ptr<AST_Translator> (*createTranslator)(GLSLCompilerPrivateState *state, GLSLParseContext *parse,
	                                                    GLSLSymbolTable *symbols, GLSLCompileHolder *holder,
	                                                    GLSLTranslationResult *result, uint8_t targetFeatureByte,
	                                                    llvm::Module &module, TranslationOptions &options);
};
void SetGLSLPipelineSteps(const GLSLPipelineSteps *steps);

#endif /* GLINTOR_GLSL_IRGEN_GLSL_PIPELINE_H */
