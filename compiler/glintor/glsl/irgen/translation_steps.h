/*
 * The steps of a GLSL compile that the driver runs around the translator:
 * floating-point settings, up-front global declarations, the tree's
 * translation, module finalisation, the saved translation and the
 * compile-context pipeline. Each is declared once here, beside the driver
 * that calls it.
 */
#ifndef GLINTOR_GLSL_IRGEN_TRANSLATION_STEPS_H
#define GLINTOR_GLSL_IRGEN_TRANSLATION_STEPS_H

#include <cstdint>
#include <memory>

namespace llvm
{
class Module;
class Value;
} // namespace llvm

struct GLSLCompilerContext;
struct GLSLCompilerPrivateState;
struct GLSLIntermediate;
struct GLSLParseContext;
struct GLSLSyntaxNode;
class AST_Translator;
class GLSLCompileRun;

void PrepareFloatingPointSettings(AST_Translator &translator, GLSLCompilerContext *context, GLSLParseContext *parse);
llvm::Value *DeclareGlobalVariable(AST_Translator &translator, uint32_t symbolId, bool declareOnly);
llvm::Value *TranslateStatement(AST_Translator &translator, GLSLSyntaxNode *node);
void FinaliseModule(AST_Translator &translator);

/* Whether the intermediate holds a saved translation this library wrote.
 * saved_translation.cpp. */
bool HasSavedTranslation(GLSLCompilerPrivateState *state, const GLSLIntermediate *intermediate);
/* Puts the translator state and the module's bitcode into a new intermediate
 * of the private state; false when that record cannot be allocated. */
bool SaveTranslation(GLSLCompileRun &run, AST_Translator &translator);
/* The module and translator state of the intermediate, or null. */
std::unique_ptr<llvm::Module> RestoreTranslation(GLSLCompileRun &run, AST_Translator &translator);

/* True when the compile succeeded: no "GLSL.HasCompilerError" afterwards. */
bool RunCompileContextPipeline(GLSLCompileRun &run, AST_Translator &translator);

#endif /* GLINTOR_GLSL_IRGEN_TRANSLATION_STEPS_H */
