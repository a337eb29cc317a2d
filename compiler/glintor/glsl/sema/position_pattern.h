/*
 * The plain ways a vertex shader computes gl_Position: a copy of a vertex
 * input, a vec4 built from an input and constants, or a uniform mat4 times
 * such a vec4. The form main uses is recorded for later stages; every
 * variable remembers the form last assigned to it, so a local copied to
 * gl_Position is recognised through it.
 */
#ifndef GLINTOR_GLSL_POSITION_PATTERN_H
#define GLINTOR_GLSL_POSITION_PATTERN_H

#include <cstdint>

struct GLSLSyntaxNode;
struct GLSLSymbolTable;
struct GLSLParseContext;
struct GLSLCompilerPrivateState;

/* How gl_Position (or a variable) was last assigned. */
struct GLSLPositionPattern
{
	uint32_t ui32Form; /* 0 none, 1 matrix times input, 2 input, 3 not yet assigned, 4 matrix */
	uint32_t ui32MatrixId;
	uint32_t ui32InputId;
	uint32_t ui32ConstantCount;
	float afConstants[3];
	uint8_t ui8Flag;
};

/* Forms of GLSLPositionPattern. */
#define GLSL_POSITION_NONE            0u
#define GLSL_POSITION_MATRIX_TIMES_INPUT 1u
#define GLSL_POSITION_INPUT           2u
#define GLSL_POSITION_UNASSIGNED      3u
#define GLSL_POSITION_MATRIX          4u

void RecordPositionPattern(GLSLCompilerPrivateState *psPrivate, GLSLParseContext *psContext, GLSLSyntaxNode *psTarget,
                           GLSLSyntaxNode *psSource);
bool MatchVec4FromInput(GLSLSymbolTable *psTable, const GLSLSyntaxNode *psCall, uint32_t *pui32InputId,
                        uint32_t *pui32ConstantCount, float *pfConstants);

#endif /* GLINTOR_GLSL_POSITION_PATTERN_H */
