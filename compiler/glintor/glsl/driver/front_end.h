/*
 * The GLSL front end's driver: source strings (or a stored intermediate)
 * through scanning, preprocessing, keyword classification, the stage check,
 * the built-ins, the parse and the whole-program checks, then to the
 * translator; everything it builds for one compile is torn down before it
 * returns, apart from what it hands on.
 */
#ifndef GLINTOR_GLSL_FRONT_END_H
#define GLINTOR_GLSL_FRONT_END_H

#include <cstdint>

#include "glsl_compiler.h"

struct GLSLCompilerPrivateState;
struct GLSLMessageList;
struct GLSLSymbolTable;
struct GLSLTranslationResult;

/* Result flags the driver sets for the compile driver. */
#define GLSL_RESULT_FLAG_DISCARD     0x00000008u
#define GLSL_RESULT_FLAG_FRAG_DEPTH  0x00000010u
#define GLSL_RESULT_FLAG_POINT_SIZE  0x00000020u
#define GLSL_RESULT_FLAG_DECLARATION 0x00000040u
#define GLSL_RESULT_FLAG_REQUESTED   0x00100000u

/* What one compile's front end keeps in the private state
 * (GLSLCompilerPrivateState::sFrontEnd). */
struct GLSLFrontEndState
{
	uint8_t ui8Discard;                     /* the shader discards */
	uint8_t ui8PerSample;                   /* copied from the compile request */
	uint32_t ui32SourceInformation;         /* copied by the compile driver */
	const GLSLIntermediate *psIntermediate; /* the one the compile starts from, or NULL */
	GLSLIntermediate *psCaptured;           /* captured after a translation; owned */
};

/*
 * One compile's front end. *ppsResult receives the translator's result or
 * NULL; *pui32ResultFlags gains the GLSL_RESULT_FLAG_* bits. True when the
 * shader was translated (with parse only: parsed and checked) without an
 * error or internal error.
 */
bool RunGLSLFrontEnd(GLSLShaderCompileInfo *psInfo, GLSLTranslationResult **ppsResult, uint32_t *pui32ResultFlags,
                     GLSLMessageList *psList);

/* What the capture of the GLSL intermediate reads: the surviving tokens
 * the parser saw and each unit's extension state with its snapshots. */
struct GLSLExtensionState;
struct GLSLToken;
struct GLSLCaptureSource
{
	const GLSLToken *psTokens;
	uint32_t ui32TokenCount;
	const GLSLExtensionState *const *ppsUnits;
	uint32_t ui32UnitCount;
};

/* Replaces the private state's captured intermediate by one made from the
 * source; false (and none kept) when memory is exhausted or a marker refers
 * to no snapshot. */
bool CaptureGLSLIntermediate(GLSLCompilerPrivateState *psPrivate, const GLSLCaptureSource &sSource);

/* Puts the built-ins a previous compile redeclared, resized or used back to
 * their declared state and empties the list; false after an internal error. */
bool ASTBIResetBuiltInData(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psBuiltIns);

#endif /* GLINTOR_GLSL_FRONT_END_H */
