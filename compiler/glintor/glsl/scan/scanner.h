/*
 * The GLSL scanner: source strings become an array of located tokens, one
 * for every lexical item including whitespace runs and line ends. Every word
 * is an identifier here; keywords are classified after preprocessing.
 */
#ifndef GLINTOR_GLSL_SCANNER_H
#define GLINTOR_GLSL_SCANNER_H

#include <cstdint>

#include "glsl/scan/token.h"

struct GLSLCompilerPrivateState;
struct GLSLMessageList;

#define GLSL_STRING_POOL_CHUNK_SIZE 16384u

/* The largest token text, terminator included. No shader holds a word this
 * long; the bound keeps every size and every sum of two sizes (a pasted
 * token) well inside 32 bits. */
#define GLSL_MAX_TOKEN_TEXT_SIZE (1u << 24)

/* Token texts, macro bodies and preprocessor texts live in a chain of chunks
 * that is released as a whole. */
struct GLSLStringPoolChunk
{
	GLSLStringPoolChunk *psPrevious;
	uint32_t ui32Used;
	char acData[GLSL_STRING_POOL_CHUNK_SIZE];
};

/* A request larger than a chunk: a block of its own, its text right after
 * the link. */
struct GLSLStringPoolBlock
{
	GLSLStringPoolBlock *psPrevious;
};

/* A lexical message of the scan (an invalid literal, a misplaced line
 * continuation, ...), held until the preprocessor knows whether its line lies
 * in an excluded group, where nothing is an error. Its text follows the
 * record. */
struct GLSLLexicalMessage
{
	GLSLLexicalMessage *psNext;
	uint32_t eSeverity;
	uint32_t ui32PhysicalLine;
	uint32_t ui32Column;
};

/* The pool also holds the scan's lexical messages in source order, for the
 * preprocessor of the same unit. */
struct GLSLStringPool
{
	GLSLStringPoolChunk *psNewest;
	GLSLStringPoolBlock *psLargeBlocks;
	GLSLLexicalMessage *psLexicalMessages;
	GLSLLexicalMessage **ppsLexicalTail;
};

/* ui32Size bytes from the pool, or NULL (no memory, or more than
 * GLSL_MAX_TOKEN_TEXT_SIZE). */
char *AllocPoolString(GLSLStringPool *psPool, uint32_t ui32Size);
/* A pool copy of ui32Length bytes of pszText, terminated. */
char *CopyPoolString(GLSLStringPool *psPool, const char *pszText, uint32_t ui32Length);
void FreeStringPool(GLSLStringPool *psPool);

/*
 * Scans ui32StringCount strings (NULL or empty ones contribute nothing). The
 * #version and #extension lines are already interpreted, because they change
 * how the rest is cut: *peLanguage and *pui32Version may be updated. Returns
 * false after exhausted memory or an unusable version (an internal error is
 * counted); lexical problems are held in the pool for the preprocessor (or
 * ReportLexicalMessages) and the scan goes on.
 */
bool ScanSource(GLSLCompilerPrivateState *psPrivate, const char *const *ppszStrings, uint32_t ui32StringCount,
                GLSLToken **ppsTokens, uint32_t *pui32TokenCount, GLSLStringPool *psPool, uint32_t *peLanguage,
                uint32_t *pui32Version);

/* Reports (bReport) or drops the held lexical messages up to and including
 * the position of psUpTo (every one when NULL), and releases them. */
void ReportLexicalMessages(GLSLMessageList *psList, GLSLStringPool *psPool, const GLSLToken *psUpTo, bool bReport);

/* The kind of the number literal that is exactly pszText, or 0 when the
 * text is not one valid number literal. */
uint32_t NumberLiteralKind(const char *pszText);

/* Fixed text of an operator or punctuation kind; NULL for other kinds. */
const char *OperatorTokenText(uint32_t eKind);

#endif /* GLINTOR_GLSL_SCANNER_H */
