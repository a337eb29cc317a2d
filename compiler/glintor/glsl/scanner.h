/*
 * The GLSL scanner: source strings become an array of located tokens, one
 * for every lexical item including whitespace runs and line ends. Every word
 * is an identifier here; keywords are classified after preprocessing.
 */
#ifndef GLINTOR_GLSL_SCANNER_H
#define GLINTOR_GLSL_SCANNER_H

#include <cstdint>

#include "token.h"

struct GLSLCompilerPrivateState;

#define GLSL_STRING_POOL_CHUNK_SIZE 16384u

/* Token texts, macro bodies and preprocessor texts live in a chain of chunks
 * that is released as a whole. */
struct GLSLStringPoolChunk
{
	GLSLStringPoolChunk *psPrevious;
	uint32_t ui32Used;
	char acData[GLSL_STRING_POOL_CHUNK_SIZE];
};

struct GLSLStringPool
{
	GLSLStringPoolChunk *psNewest;
};

/* ui32Size bytes from the pool, or NULL (no memory, or more than a chunk). */
char *AllocPoolString(GLSLStringPool *psPool, uint32_t ui32Size);
/* A pool copy of ui32Length bytes of pszText, terminated. */
char *CopyPoolString(GLSLStringPool *psPool, const char *pszText, uint32_t ui32Length);
void FreeStringPool(GLSLStringPool *psPool);

/*
 * Scans ui32StringCount strings (NULL or empty ones contribute nothing). The
 * #version and #extension lines are already interpreted, because they change
 * how the rest is cut: *peLanguage and *pui32Version may be updated. Returns
 * false after exhausted memory or an unusable version (an internal error is
 * counted); lexical problems are reported and the scan goes on.
 */
bool ScanSource(GLSLCompilerPrivateState *psPrivate, const char *const *ppszStrings, uint32_t ui32StringCount,
                GLSLToken **ppsTokens, uint32_t *pui32TokenCount, GLSLStringPool *psPool, uint32_t *peLanguage,
                uint32_t *pui32Version);

/* Fixed text of an operator or punctuation kind; NULL for other kinds. */
const char *OperatorTokenText(uint32_t eKind);

#endif /* GLINTOR_GLSL_SCANNER_H */
