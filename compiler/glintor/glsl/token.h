/*
 * GLSLToken: one lexical item of the GLSL source, with its location. The
 * token kinds are one numbering for the scanner, the keyword classification,
 * the stored token stream of a GLSL intermediate and the parser, so their
 * values are fixed.
 */
#ifndef GLINTOR_GLSL_TOKEN_H
#define GLINTOR_GLSL_TOKEN_H

#include <cstdint>

struct GLSLToken
{
	uint32_t eKind;             /* token kind (GLSL_TOKEN_*) */
	const char *pszLineStart;   /* start of the source line that holds the token */
	uint32_t ui32Unit;          /* compilation unit */
	uint32_t ui32String;        /* source-string number, shifted by #line */
	uint32_t ui32Line;          /* line number for messages and __LINE__, shifted by #line */
	uint32_t ui32PhysicalLine;  /* line in the source text, from 1, counted across strings */
	uint32_t ui32Column;        /* offset of the first character within its line */
	uint32_t ui32TextSize;      /* length of the text plus the terminator */
	const char *pszText;        /* NULL for whitespace and line ends */
};

/* Token kinds that the library's own code names. */
enum GLSLTokenKind : uint32_t
{
	GLSL_TOKEN_COLON = 387,
	GLSL_TOKEN_HASH = 411,
	GLSL_TOKEN_INT_LITERAL = 438,
	GLSL_TOKEN_IDENTIFIER = 440,
	GLSL_TOKEN_LINE_END = 443,
	GLSL_TOKEN_WHITESPACE = 445,
	GLSL_TOKEN_EXTENSION_MARKER = 448,
	GLSL_TOKEN_END_OF_INPUT = 451,
};

#endif /* GLINTOR_GLSL_TOKEN_H */
