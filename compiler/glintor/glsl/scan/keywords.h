/*
 * Keyword classification: after preprocessing, every word of a shader read
 * from source that is a keyword of the shader's language and version (or of
 * an enabled extension) takes the keyword's token code; a reserved word is an
 * error; every other word stays an identifier.
 */
#ifndef GLINTOR_GLSL_KEYWORDS_H
#define GLINTOR_GLSL_KEYWORDS_H

#include <cstdint>

struct GLSLToken;
struct GLSLCompilerPrivateState;

/* Classifies the identifiers of the array in place, with the private state's
 * language, version and extension state. False when a reserved word was
 * reported; the whole array is classified even then. */
bool ClassifyKeywords(GLSLCompilerPrivateState *psPrivate, GLSLToken *psTokens, uint32_t ui32TokenCount);

#endif /* GLINTOR_GLSL_KEYWORDS_H */
