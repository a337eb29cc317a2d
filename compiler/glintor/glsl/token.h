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

/* Every token code by name, from the list of fixed codes. */
enum GLSLTokenKind : uint32_t
{
#define GLSL_TOKEN(code, name) GLSL_TOKEN_##name = code,
#include "tokens.def"
#undef GLSL_TOKEN
	GLSL_TOKEN_FIRST = GLSL_TOKEN_INVALID_CHARACTER,
	GLSL_TOKEN_LAST = GLSL_TOKEN_UNUSED_546,   /* codes above it are undefined symbols for the parser */
};

#endif /* GLINTOR_GLSL_TOKEN_H */
