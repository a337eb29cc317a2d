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
	GLSL_TOKEN_INVALID_CHARACTER = 258,
	GLSL_TOKEN_STRUCT = 287,
	GLSL_TOKEN_LAYOUT = 294,
	GLSL_TOKEN_TILDE = 370,
	GLSL_TOKEN_AMPERSAND = 383,
	GLSL_TOKEN_BANG = 384,
	GLSL_TOKEN_CARET = 385,
	GLSL_TOKEN_COMMA = 386,
	GLSL_TOKEN_COLON = 387,
	GLSL_TOKEN_DASH = 388,
	GLSL_TOKEN_DOT = 389,
	GLSL_TOKEN_EQUAL = 391,
	GLSL_TOKEN_LEFT_ANGLE = 392,
	GLSL_TOKEN_LEFT_BRACE = 393,
	GLSL_TOKEN_LEFT_BRACKET = 394,
	GLSL_TOKEN_LEFT_PAREN = 395,
	GLSL_TOKEN_PERCENT = 396,
	GLSL_TOKEN_PLUS = 397,
	GLSL_TOKEN_QUESTION = 398,
	GLSL_TOKEN_RIGHT_ANGLE = 399,
	GLSL_TOKEN_RIGHT_BRACE = 400,
	GLSL_TOKEN_RIGHT_BRACKET = 401,
	GLSL_TOKEN_RIGHT_PAREN = 402,
	GLSL_TOKEN_SEMICOLON = 403,
	GLSL_TOKEN_SLASH = 404,
	GLSL_TOKEN_STAR = 405,
	GLSL_TOKEN_VERTICAL_BAR = 406,
	GLSL_TOKEN_BACKSLASH = 409,
	GLSL_TOKEN_HASH = 411,
	GLSL_TOKEN_ADD_ASSIGN = 414,
	GLSL_TOKEN_AND_ASSIGN = 415,
	GLSL_TOKEN_AND_OP = 416,
	GLSL_TOKEN_DEC_OP = 417,
	GLSL_TOKEN_DIV_ASSIGN = 418,
	GLSL_TOKEN_EQ_OP = 419,
	GLSL_TOKEN_INC_OP = 420,
	GLSL_TOKEN_GE_OP = 421,
	GLSL_TOKEN_LE_OP = 422,
	GLSL_TOKEN_LEFT_ASSIGN = 423,
	GLSL_TOKEN_LEFT_OP = 424,
	GLSL_TOKEN_MOD_ASSIGN = 425,
	GLSL_TOKEN_MUL_ASSIGN = 426,
	GLSL_TOKEN_NE_OP = 427,
	GLSL_TOKEN_OR_ASSIGN = 428,
	GLSL_TOKEN_OR_OP = 429,
	GLSL_TOKEN_RIGHT_ASSIGN = 430,
	GLSL_TOKEN_RIGHT_OP = 431,
	GLSL_TOKEN_SUB_ASSIGN = 432,
	GLSL_TOKEN_XOR_OP = 433,
	GLSL_TOKEN_XOR_ASSIGN = 434,
	GLSL_TOKEN_FLOAT_LITERAL = 435,
	GLSL_TOKEN_DOUBLE_LITERAL = 436,
	GLSL_TOKEN_BOOL_LITERAL = 437,
	GLSL_TOKEN_INT_LITERAL = 438,
	GLSL_TOKEN_UINT_LITERAL = 439,
	GLSL_TOKEN_IDENTIFIER = 440,
	GLSL_TOKEN_TYPE_NAME = 441,
	GLSL_TOKEN_LINE_END = 443,
	GLSL_TOKEN_WHITESPACE = 445,
	/* Made by #version: the version number is in the line field. */
	GLSL_TOKEN_VERSION_MARKER = 447,
	/* Made by #extension: the int literal after it refers to an enabled-extension snapshot. */
	GLSL_TOKEN_EXTENSION_MARKER = 448,
	GLSL_TOKEN_END_OF_INPUT = 451,
	GLSL_TOKEN_HASH_HASH = 490,
	GLSL_TOKEN_LAST = 546,   /* codes above it are undefined symbols for the parser */
};

#endif /* GLINTOR_GLSL_TOKEN_H */
