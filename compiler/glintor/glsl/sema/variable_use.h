/*
 * Uses and writes of variables: per-variable use flags, per-shader write
 * flags, and the rules that depend on which built-in outputs a shader writes;
 * with the l-value and operand-type messages, the invariant and array
 * redeclaration rules, and the call-depth walk that stands for recursion
 * detection.
 */
#ifndef GLINTOR_GLSL_VARIABLE_USE_H
#define GLINTOR_GLSL_VARIABLE_USE_H

#include <cstdint>

struct GLSLToken;
struct GLSLSyntaxNode;
struct GLSLSymbolTable;
struct GLSLMessageList;
struct GLSLParseContext;
struct GLSLVariableSymbol;
struct GLSLFullySpecifiedType;
struct GLSLCompilerPrivateState;

/* Use flags of a variable symbol. */
#define GLSL_USE_WRITTEN        0x01u
#define GLSL_USE_READ           0x02u
#define GLSL_USE_CONDITION      0x04u
#define GLSL_USE_ANY            0x08u
#define GLSL_USE_WARNED         0x10u
#define GLSL_USE_BUILT_IN       0x200u

/* Write flags of the parse context. */
#define GLSL_WRITE_POSITION          0x0001u
#define GLSL_WRITE_POINT_SIZE        0x0002u
#define GLSL_WRITE_CLIP_VERTEX       0x0004u
#define GLSL_WRITE_FRAG_COLOR        0x0100u
#define GLSL_WRITE_FRAG_DATA         0x0200u
#define GLSL_WRITE_FRAG_DEPTH        0x0400u
#define GLSL_WRITE_FOG_FRAG_COORD    0x0800u
#define GLSL_WRITE_USER_OUTPUT       0x1000u
#define GLSL_WRITE_CLIP_DISTANCE     0x2000u
#define GLSL_WRITE_SAMPLE_MASK       0x4000u

/* Modes of MarkVariableUse. */
#define GLSL_USE_MODE_READ       1u
#define GLSL_USE_MODE_WRITE      2u
#define GLSL_USE_MODE_READ_WRITE 3u

/* Function calls may nest this deep before recursion is assumed. */
#define GLSL_MAX_CALL_DEPTH 1024u

GLSLVariableSymbol *ResolveVariable(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, uint32_t ui32SymbolId,
                                    uint32_t *pui32VariableId);
bool MarkVariableUse(GLSLParseContext *psContext, GLSLSyntaxNode *psLeaf, uint32_t ui32Mode);
bool MarkSubtreeReads(GLSLParseContext *psContext, GLSLSyntaxNode *psNode);
bool TrackBuiltInUse(GLSLParseContext *psContext, GLSLSyntaxNode *psLeaf, bool bWritten);
bool CheckFragmentOutputWrite(GLSLParseContext *psContext, GLSLSyntaxNode *psLeaf, bool bWritten);
bool CheckPerVertexOutputWrite(GLSLParseContext *psContext, GLSLSyntaxNode *psNode, bool bWritten);
bool CheckPixelLocalStorageWrite(GLSLParseContext *psContext, GLSLSyntaxNode *psLeaf, bool bWritten);
bool WarnUninitialisedUse(GLSLParseContext *psContext, GLSLSyntaxNode *psLeaf, GLSLVariableSymbol *psVariable);
bool MarkConditionUse(GLSLParseContext *psContext, GLSLSyntaxNode *psLeaf);
void ReportLvalueError(GLSLMessageList *psList, const GLSLSyntaxNode *psNode, uint32_t ui32Problem,
                       uint32_t eStorageQualifier, const char *pszName);
/* pszOperator NULL: the node's token names the operator. */
void ReportOperandTypeError(GLSLMessageList *psList, const GLSLSyntaxNode *psNode, const char *pszLeftType,
                            const char *pszRightType, uint32_t ui32LeftDimensions, const int32_t *pi32LeftSizes,
                            uint32_t ui32RightDimensions, const int32_t *pi32RightSizes,
                            const char *pszOperator = nullptr);
bool MakeInvariant(GLSLParseContext *psContext, const GLSLToken *psToken);
bool RequalifyIdentifier(GLSLParseContext *psContext, const GLSLToken *psToken);
bool RedeclareArrayVariable(GLSLCompilerPrivateState *psPrivate, GLSLSymbolTable *psTable, bool bResult,
                            const GLSLToken *psToken, const char *pszName, const GLSLFullySpecifiedType *psNewType,
                            uint32_t ui32ExistingId);
/* Adds a built-in to the parse context's list of built-ins the compile used
 * or changed, which the next compile puts back; false after an internal error. */
bool AppendUsedBuiltIn(GLSLParseContext *psContext, uint32_t ui32Id);
/* *pui32Depth is the walk's current depth; the first call passes 0. */
bool CheckCallDepth(GLSLParseContext *psContext, uint32_t ui32FunctionId, bool bMark, uint32_t *pui32Depth);

/* Shader-wide use and write flags of the compile in progress, for the
 * compile driver (GLSLCompilerPrivateState::sVariableUse). */
struct GLSLVariableUseResults
{
	uint8_t ui8PrimitiveIdRead;   /* gl_PrimitiveID or gl_PrimitiveIDIn read */
	uint8_t aui8BufferWritten[2]; /* buffer memory written (both set together) */
	uint8_t ui8PixelLocalStorageWritten;
	uint8_t ui8PixelLocalWrittenBeforeOutputs;
};

#endif /* GLINTOR_GLSL_VARIABLE_USE_H */
