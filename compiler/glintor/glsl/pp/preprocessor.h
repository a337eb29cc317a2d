/*
 * The GLSL preprocessor. The scanner's tokens are linked into a list; the
 * walk executes the directives, expands macros in place and marks the tokens
 * of directive lines and excluded regions as skipped, so that only the
 * surviving tokens reach the parser. Macros live in a "Preprocessor state"
 * symbol table; inserted tokens come from a token pool.
 */
#ifndef GLINTOR_GLSL_PREPROCESSOR_H
#define GLINTOR_GLSL_PREPROCESSOR_H

#include <cstdint>

#include "glsl/extensions.h"
#include "glsl/scan/token.h"

struct GLSLStringPool;
struct GLSLSymbolTable;
struct GLSLExtensionState;
struct GLSLCompilerPrivateState;

/* One node of the token list. */
struct GLSLPPToken
{
	GLSLToken sToken;
	GLSLPPToken *psNext;
	GLSLPPToken *psPrevious;
	uint8_t ui8Skip;             /* the parser must not see it */
	uint8_t ui8HeapNode;         /* allocated outside the pool's block */
	uint8_t ui8Substituted;      /* made by a macro substitution */
	GLSLPPToken *psNextHeapNode; /* every heap node, for the release of the pool */
};

/* Marker kinds that the walk passes over like whitespace. */
inline bool IsPPMarkerKind(uint32_t eKind)
{
	return eKind == GLSL_TOKEN_PP_MARKER_380 || eKind == GLSL_TOKEN_PP_MARKER_382 ||
	       eKind == GLSL_TOKEN_PP_MARKER_444 || eKind == GLSL_TOKEN_PP_MARKER_446 || eKind == GLSL_TOKEN_PP_MARKER_450;
}

struct GLSLPPTokenPool
{
	GLSLPPToken *psFreeList;
	GLSLPPToken *psBlockStart;
	GLSLPPToken *psBlockEnd;
	GLSLPPToken *psBump;
	uint32_t ui32ElementSize;
	GLSLPPToken *psHeapNodes;
};

bool InitPPTokenPool(GLSLPPTokenPool *psPool, uint32_t ui32Elements);
/* A zero-filled node, or NULL. */
GLSLPPToken *AllocPPToken(GLSLPPTokenPool *psPool);
void ReleasePPToken(GLSLPPTokenPool *psPool, GLSLPPToken *psToken);
/* Returns every node of the list that holds psToken to the pool. */
void ReleasePPTokenChain(GLSLPPTokenPool *psPool, GLSLPPToken *psToken);
void ReleasePPTokenPool(GLSLPPTokenPool *psPool);

/* The next token after psToken and before psEnd (NULL: the end of the list)
 * that is not whitespace, a line end, a backslash, a marker or the end of
 * input; NULL when none. */
GLSLPPToken *NextSignificantToken(GLSLPPToken *psToken, GLSLPPToken *psEnd);

/* Macro record: the data of a macro's symbol. */
struct GLSLMacro
{
	uint32_t ui32KindWord;       /* 0; anything else is not a macro */
	uint32_t ui32FunctionLike;
	uint32_t ui32ParameterCount;
	uint32_t ui32UseCount;       /* body tokens that name a parameter */
	int32_t *pi32UseParameters;  /* parameter index of each use */
	uint32_t *pui32UsePositions; /* body index of each use */
	GLSLToken *psBody;
	uint32_t ui32BodyLength;
	uint8_t ui8EmptyBody;        /* nothing but whitespace */
	uint32_t ui32Expanding;      /* expansions of it the walk has not left yet */
};

/* Conditional nesting: at most this many levels may be open. */
#define GLSL_MAX_IF_NESTING 254u
/* Macro expansion of one unit stops with an error once its macro uses have
 * yielded more than this many tokens (counted in what the expansion finally
 * leaves, not at every level it passed through)... */
#define GLSL_MAX_EXPANDED_TOKENS (1u << 20)
/* ...or once the substitutions of every level have made more than this many,
 * which bounds the work of deep chains that yield little. */
#define GLSL_MAX_SUBSTITUTED_TOKENS (1u << 24)
/* Macro arguments may hold macro calls nested this deep. */
#define GLSL_MAX_MACRO_ARGUMENT_NESTING 64u

/* Conditional stack: word 0 the innermost tracked level, word 1 the depth,
 * word 2 + i the state of tracked level i. */
#define GLSL_CONDITIONAL_STACK_WORDS (2u + GLSL_MAX_IF_NESTING + 1u)

/* Expression value: the value in the upper 32 bits, 1 in the lower ones when unsigned. */
typedef uint64_t GLSLPPValue;

struct GLSLPPExpansion;

/* The state of preprocessing one compilation unit. */
struct GLSLPreprocessor
{
	GLSLCompilerPrivateState *psPrivate;
	GLSLExtensionState *psExtensionState;
	GLSLPPTokenPool sTokenPool;
	GLSLStringPool *psStringPool;
	GLSLSymbolTable *psMacroTable;
	uint32_t aui32Conditional[GLSL_CONDITIONAL_STACK_WORDS];
	int32_t i32LineOffset;
	int32_t i32StringOffset;
	bool bRecordDirectives;
	uint32_t ui32ExpandedTokens;    /* tokens macro uses finally yielded */
	uint32_t ui32SubstitutedTokens; /* tokens substitutions made, every level */
	uint32_t ui32ArgumentNesting;
	bool bDirectiveExpansion;    /* macro calls may not cross the line end */
	/* The extensions whose macro the version defined: no directive may
	 * define or undefine a GL_ name, so these bits are what the table holds. */
	uint32_t aui32ExtensionMacros[GLSL_EXTENSION_WORDS];
};

/*
 * The walk over one compilation unit: sets the unit's default version,
 * creates the macro table, links copies of the tokens and runs every
 * directive and expansion. *ppsFirst receives the list (valid until
 * EndPreprocessing). False when a directive or an expansion failed.
 */
bool PreprocessUnit(GLSLPreprocessor *psPP, GLSLCompilerPrivateState *psPrivate, GLSLStringPool *psStringPool,
                    const GLSLToken *psTokens, uint32_t ui32TokenCount, bool bRecordDirectives, GLSLPPToken **ppsFirst);
/* Releases the token pool and the macro table of the unit. */
void EndPreprocessing(GLSLPreprocessor *psPP);
/* Copies the tokens the parser must see into a new array (free with free()). */
bool CollectPreprocessedTokens(const GLSLPPToken *psFirst, GLSLToken **ppsTokens, uint32_t *pui32Count);

bool ProcessDirective(GLSLPreprocessor *psPP, GLSLPPToken *psFirst, GLSLPPToken *psLineEnd);
bool ProcessExtensionDirective(GLSLPreprocessor *psPP, GLSLPPToken *psFirst, GLSLPPToken *psLineEnd);
bool DefineMacro(GLSLPreprocessor *psPP, GLSLPPToken *psFirst, GLSLPPToken *psLineEnd, bool bPredefined);
bool DefinePredefinedMacro(GLSLPreprocessor *psPP, const char *pszName, const char *pszValue);
bool DefineVersionMacros(GLSLPreprocessor *psPP, uint32_t ui32Version);
bool TestIfdef(GLSLPreprocessor *psPP, GLSLPPToken *psFirst, GLSLPPToken *psLineEnd, bool bIfndef);
/* Expands from psFirst to psEnd (inclusive) in place. *ppsLast receives the
 * last token of the expanded run, which may lie beyond psEnd when a macro's
 * arguments cross lines. */
bool ExpandMacros(GLSLPreprocessor *psPP, GLSLPPToken *psFirst, GLSLPPToken *psEnd, GLSLPPExpansion *psEnclosing,
                  GLSLPPToken **ppsLast);
/* The macro named pszName in the current scope of the macro table, or NULL. */
GLSLMacro *FindMacro(GLSLPreprocessor *psPP, const char *pszName, uint32_t *pui32Id);

/* Expression trees of #if, #elif and #line. */
struct GLSLPPExpression;
GLSLPPExpression *ParsePPExpression(GLSLPreprocessor *psPP, GLSLPPToken *psFirst, GLSLPPToken *psEnd);
/* False (and a 0 value) after an error. */
bool EvaluatePPExpression(GLSLPreprocessor *psPP, const GLSLPPExpression *psExpression, GLSLPPValue *pValue);
void FreePPExpression(GLSLPPExpression *psExpression);

inline uint32_t PPValueBits(GLSLPPValue value) { return static_cast<uint32_t>(value >> 32); }
inline bool PPValueIsUnsigned(GLSLPPValue value) { return (value & 0xFFFFFFFFu) != 0; }

/* What the preprocessor leaves for the compile driver
 * (GLSLCompilerPrivateState::sPreprocessor). */
struct GLSLPreprocessorResults
{
	char *pszModuleName; /* from "#pragma moduleName(...)"; owned */
};

#endif /* GLINTOR_GLSL_PREPROCESSOR_H */
