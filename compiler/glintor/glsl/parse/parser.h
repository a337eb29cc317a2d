/*
 * The GLSL parser: a table-driven LALR(1) parser over a classified token
 * array. Its tables are generated at build time from glsl_grammar.y; each
 * reduction runs the handler that its rule names (grammar_action.h).
 */
#ifndef GLINTOR_GLSL_PARSER_H
#define GLINTOR_GLSL_PARSER_H

#include <cstddef>
#include <cstdint>

struct GLSLToken;
struct GLSLSymbolTable;
struct GLSLParseContext;
struct GLSLCompilerContext;
struct GLSLCompilerPrivateState;

/* The parser's input. The driver creates it zero-filled. */
struct GLSLTokenStream
{
	GLSLCompilerPrivateState *psPrivateState;
	GLSLToken *psTokens;           /* the last one is END_OF_INPUT */
	uint32_t ui32TokenCount;
	uint32_t ui32NextToken;        /* index of the next token to read; only grows */
	void *pvScratchList;           /* newest first; freed after the parse */
	uint8_t ui8TypeSeen;           /* a type was read since the last statement or scope boundary */
	uint8_t ui8InsideParentheses;  /* a flag, not a nesting count */
	uint8_t ui8AfterDot;           /* the next identifier is a field name */
};

/* The value kept beside each state on the parse stack. */
struct GLSLParserValue
{
	GLSLToken *psToken;            /* a shifted token, or what a rule's action leaves */
	void *pvValue;                 /* the node or scratch record a rule's action built */
};

/* Stack sizes: the parser's own frame holds the first, the heap the rest. */
#define GLSL_PARSER_INITIAL_STACK 200
#define GLSL_PARSER_MAX_STACK 10000

/* Results of ParseTranslationUnit. */
#define GLSL_PARSE_ACCEPTED 0
#define GLSL_PARSE_FAILED 1
#define GLSL_PARSE_STACK_EXHAUSTED 2

int ParseTranslationUnit(GLSLTokenStream *psStream, GLSLParseContext *psContext);
void ReportSyntaxError(const GLSLToken *psTokens, uint32_t ui32TokenCount, uint32_t ui32NextToken,
                       GLSLCompilerContext *psCompilerContext);
/* The struct definition "%s@@struct_def" (not an interface block), or NULL. */
void *FindStructTypeByName(GLSLCompilerContext *psCompilerContext, GLSLSymbolTable *psTable, const char *pszName,
                           uint32_t *pui32Id);

/* A zero-filled temporary record that lives until the scratch list is freed;
 * NULL when memory is exhausted. */
void *AllocParserScratch(GLSLTokenStream *psStream, size_t uSize);
void FreeParserScratchList(GLSLTokenStream *psStream);

/* The token reader of the parser: the code of the next token (0 at the end). */
int ReadParserToken(GLSLParserValue *psValue, GLSLTokenStream *psStream, GLSLParseContext *psContext);

/* Where the parser's tokens come from (GLSLCompilerPrivateState::sParser). */
struct GLSLParserSettings
{
	uint8_t ui8StoredTokenStream; /* the compile runs from a stored token stream ... */
	uint8_t ui8FreshScan;         /* ... unless the source is scanned afresh */
};

#endif /* GLINTOR_GLSL_PARSER_H */
