/*
 * The translator the front-end driver hands a checked program to: it turns
 * the syntax tree into LLVM IR, runs the shared pipeline and the Uniflex
 * writer, and returns the result record the compile driver reads.
 */
#ifndef GLINTOR_GLSL_PIPELINE_H
#define GLINTOR_GLSL_PIPELINE_H

#include <cstdint>

struct GLSLCompilerPrivateState;
struct GLSLParseContext;
struct GLSLSymbolTable;
struct GLSLCompileHolder;

/* Allocated with the C allocator by the translator; the compile driver
 * releases it with its holder at the end of the compile. */
struct GLSLTranslationResult
{
	uint32_t eShaderKind;           /* GLSL_SHADER_* */
	GLSLSymbolTable *psSymbolTable; /* the program table, kept for the compile driver */
	uint32_t ui32LanguageWord;      /* the parse context's language word */
	GLSLCompileHolder *psHolder;    /* owned */
	uint32_t ui32BarrierCount;      /* barrier calls of a compute shader */
	uint32_t aui32LayoutWords[8];   /* copied from the parse context */
};

/* The translation of one checked program, or NULL after an internal error. */
GLSLTranslationResult *RunGLSLPipeline(GLSLCompilerPrivateState *psPrivate, GLSLParseContext *psContext,
                                       GLSLSymbolTable *psTable);

#endif /* GLINTOR_GLSL_PIPELINE_H */
