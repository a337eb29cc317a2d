/*
 * Feeds the generated parser with tokens and gives its actions their scratch memory.
 * ReadParserToken hands out the stream's tokens one by one and first lets ClassifyToken turn an
 * identifier into a type name where the symbol table and the neighbouring tokens call for it,
 * because the grammar cannot tell the two apart. The flags behind that choice live in the stream,
 * so tokens must be read in order, and a type must be declared before a later use of its name is
 * read. Scratch blocks hang on a list in the stream until FreeParserScratchList releases them
 * together.
 */
#include "glsl/parse/parser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/fixed_numbering.h"
#include "glsl/parse/parse_context.h"
#include "glsl/scan/token.h"
#include "glsl/sema/mangled_names.h"
#include "glsl/sema/name_writer.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"

/* Generated from glsl_grammar.y. */
int glsl_yyparse(GLSLTokenStream *psStream, GLSLParseContext *psContext);

namespace
{

// Lists the codes from tokens.def so that the assertions below can check them. IsTypeKeyword and
// the range test in ReadParserToken compare codes by order and would go wrong if it had gaps.
constexpr uint32_t kaui32TokenCodes[] = {
#define GLSL_TOKEN(code, name) code,
#include "glsl/scan/tokens.def"
#undef GLSL_TOKEN
};
static_assert(IsNumberedInOrder(kaui32TokenCodes, GLSL_TOKEN_FIRST), "token codes run in order without gaps");
static_assert(sizeof(kaui32TokenCodes) / sizeof(kaui32TokenCodes[0]) == GLSL_TOKEN_LAST - GLSL_TOKEN_FIRST + 1,
              "every code up to GLSL_TOKEN_LAST has a row");

/* A scratch block: the link, then the payload at a suitable alignment. */
struct ScratchHeader
{
	void *pvPrevious;
	// The declared size of 1 is a placeholder; AllocParserScratch allocates as many bytes as were
	// asked for from this offset on.
	alignas(alignof(max_align_t)) unsigned char aucPayload[1];
};

/* Codes of the keywords that name types, as runs of the token list. */
bool IsTypeKeyword(uint32_t eKind)
{
	// Both ends of a run are included, so a token added to tokens.def inside a run becomes a type
	// keyword too. struct belongs to the first run, which makes the name after it count as a
	// declarator name.
	static const struct
	{
		uint32_t eFirst;
		uint32_t eLast;
	} kasRuns[] = {
		{GLSL_TOKEN_SAMPLER1D, GLSL_TOKEN_STRUCT},
		{GLSL_TOKEN_VOID, GLSL_TOKEN_VOID},
		{GLSL_TOKEN_BOOL, GLSL_TOKEN_DMAT4},
		{GLSL_TOKEN_DOUBLE, GLSL_TOKEN_DVEC4},
		{GLSL_TOKEN_SAMPLER2DRECTSHADOW, GLSL_TOKEN_SAMPLER2DRECTSHADOW},
		{GLSL_TOKEN_SAMPLEREXTERNALOES, GLSL_TOKEN_USAMPLER2DMSARRAYOES},
		{GLSL_TOKEN_SAMPLER1DARRAY, GLSL_TOKEN_UVEC4},
		{GLSL_TOKEN_SAMPLEREXTERNAL2DY2YEXT, GLSL_TOKEN_YUVCSCSTANDARDEXT},
		{GLSL_TOKEN_SAMPLER2DRECT, GLSL_TOKEN_UIMAGECUBEARRAY},
	};
	for (const auto &sRun : kasRuns)
	{
		if (eKind >= sRun.eFirst && eKind <= sRun.eLast)
		{
			return true;
		}
	}
	return false;
}

// Null past the end lets the lookahead loops stop without a length test of their own.
const GLSLToken *TokenAt(const GLSLTokenStream *psStream, uint32_t ui32Index)
{
	return ui32Index < psStream->ui32TokenCount ? &psStream->psTokens[ui32Index] : nullptr;
}

/* A name followed by '(' (a constructor call) names a struct type when one is declared. */
bool IsStructConstructor(GLSLParseContext *psContext, const char *pszName)
{
	return FindStructTypeByName(psContext->psCompilerContext, psContext->psProgramTable, pszName, nullptr) != nullptr;
}

/* After a type: the word is a declarator name unless a constructor call follows. */
bool ClassifyAfterType(GLSLTokenStream *psStream, GLSLParseContext *psContext, const char *pszName)
{
	// ReadParserToken has already moved past the word, so this index is the token after it.
	uint32_t ui32Index = psStream->ui32NextToken;
	const GLSLToken *psNext = TokenAt(psStream, ui32Index);
	// Skips array brackets to find what follows them. For "S[2](" the index goes from "[" over "2"
	// to "]", then on to "(", and S is a type name if such a struct exists. A missing "]" runs to
	// the end and gives false.
	while (psNext != nullptr && psNext->eKind == GLSL_TOKEN_LEFT_BRACKET)
	{
		do
		{
			psNext = TokenAt(psStream, ++ui32Index);
		} while (psNext != nullptr && psNext->eKind != GLSL_TOKEN_RIGHT_BRACKET);
		psNext = TokenAt(psStream, ++ui32Index);
	}
	return psNext != nullptr && psNext->eKind == GLSL_TOKEN_LEFT_PAREN && IsStructConstructor(psContext, pszName);
}

/* Without a type before it: a struct or subroutine type name, unless a
 * variable of an inner scope hides the struct. */
bool ClassifyAsTypeName(GLSLTokenStream *psStream, GLSLParseContext *psContext, const char *pszName)
{
	const GLSLToken *psNext = TokenAt(psStream, psStream->ui32NextToken);
	// A word directly before ";" stays an identifier, even if a struct has that name.
	if (psNext != nullptr && psNext->eKind == GLSL_TOKEN_SEMICOLON)
	{
		return false;
	}
	GLSLSymbolTable *psTable = psContext->psProgramTable;
	uint32_t ui32StructId = 0;
	const uint32_t *pui32Kind = static_cast<const uint32_t *>(
		FindStructTypeByName(psContext->psCompilerContext, psTable, pszName, &ui32StructId));
	if (pui32Kind != nullptr)
	{
		// Symbols are read here through their first word, the kind, so eKind has to stay the first
		// field of the records.
		if (*pui32Kind != GLSL_SYMBOL_STRUCT)
		{
			return false;
		}
		uint32_t ui32StructLevel = 0;
		GetSymbolScopeLevelById(psTable, ui32StructId, &ui32StructLevel);
		uint32_t ui32VariableId = 0;
		const uint32_t *pui32Found = static_cast<const uint32_t *>(FindSymbolByName(psTable, pszName, &ui32VariableId, false));
		uint32_t ui32VariableLevel = 0;
		// A struct S at level 1 is hidden by a variable S at level 2, and the word stays an
		// identifier. A variable at the struct's own level or further out does not hide it.
		if (pui32Found != nullptr && *pui32Found == GLSL_SYMBOL_VARIABLE &&
		    GetSymbolScopeLevelById(psTable, ui32VariableId, &ui32VariableLevel) && ui32VariableLevel > ui32StructLevel)
		{
			return false;
		}
		return true;
	}

	// Subroutine types are stored as function symbols under a mangled name. The string belongs to
	// this function and is freed straight after the lookup.
	char *pszSubroutineType = MangleSubroutineTypeName(pszName);
	if (pszSubroutineType == nullptr)
	{
		CountInternalError(psStream->psPrivateState);
		return false;
	}
	const uint32_t *pui32Found = static_cast<const uint32_t *>(FindSymbolByName(psTable, pszSubroutineType, nullptr, false));
	free(pszSubroutineType);
	return pui32Found != nullptr && *pui32Found == GLSL_SYMBOL_FUNCTION;
}

void ClassifyToken(GLSLTokenStream *psStream, GLSLParseContext *psContext, GLSLToken *psToken)
{
	const uint32_t eKind = psToken->eKind;
	if (IsTypeKeyword(eKind))
	{
		psStream->ui8TypeSeen = 1;
		return;
	}
	switch (eKind)
	{
	case GLSL_TOKEN_COMMA:
		// In "f(float a, S b)" the comma starts a new parameter, so S may be a type again. In
		// "float a, b" the type still applies, and b has to remain a declarator name.
		if (psStream->ui8InsideParentheses)
		{
			psStream->ui8TypeSeen = 0;
		}
		return;
	case GLSL_TOKEN_LEFT_BRACE:
	// A new statement or member can begin after either token, so its first word may be a type.
	case GLSL_TOKEN_SEMICOLON:
		psStream->ui8TypeSeen = 0;
		return;
	case GLSL_TOKEN_LEFT_PAREN:
		psStream->ui8TypeSeen = 0;
		psStream->ui8InsideParentheses = 1;
		return;
	case GLSL_TOKEN_RIGHT_PAREN:
		psStream->ui8InsideParentheses = 0;
		return;
	case GLSL_TOKEN_DOT:
		// The next identifier is a field name: in "v.S" the S must not become a type name, even if
		// a struct S exists. That identifier clears the flag.
		psStream->ui8AfterDot = 1;
		return;
	case GLSL_TOKEN_IDENTIFIER:
		break;
	default:
		return;
	}

	if (psStream->ui8AfterDot)
	{
		psStream->ui8AfterDot = 0;
		return;
	}
	if (psToken->pszText == nullptr)
	{
		return;
	}
	const bool bTypeName = psStream->ui8TypeSeen ? ClassifyAfterType(psStream, psContext, psToken->pszText)
	                                             : ClassifyAsTypeName(psStream, psContext, psToken->pszText);
	if (bTypeName)
	{
		// The kind is changed in the stored token itself, so a later reader of the same array sees
		// the type name as well.
		psToken->eKind = GLSL_TOKEN_TYPE_NAME;
		psStream->ui8TypeSeen = 1;
	}
}

} /* namespace */

int ReadParserToken(GLSLParserValue *psValue, GLSLTokenStream *psStream, GLSLParseContext *psContext)
{
	psValue->pvValue = nullptr;
	if (psStream->ui32NextToken >= psStream->ui32TokenCount)
	{
		/* An array without its end token ends here all the same. */
		psValue->psToken = nullptr;
		// One past the count, which stays at the end on repeated calls and makes ReportSyntaxError
		// report the end of the source.
		psStream->ui32NextToken = psStream->ui32TokenCount + 1;
		return 0;
	}
	GLSLToken *psToken = &psStream->psTokens[psStream->ui32NextToken++];
	psValue->psToken = psToken;

	const GLSLCompilerPrivateState *psPrivate = psStream->psPrivateState;
	// Tokens of a stored stream that was not freshly scanned keep the kinds they have; the others
	// are classified here.
	if (!(psPrivate != nullptr && psPrivate->sParser.ui8StoredTokenStream && !psPrivate->sParser.ui8FreshScan))
	{
		ClassifyToken(psStream, psContext, psToken);
	}
	// Zero is the end-of-input code of a Bison parser, so the token's own code is not passed on.
	if (psToken->eKind == GLSL_TOKEN_END_OF_INPUT)
	{
		return 0;
	}
	if (psToken->eKind < GLSL_TOKEN_INVALID_CHARACTER || psToken->eKind > GLSL_TOKEN_LAST)
	{
		return GLSL_TOKEN_LAST + 2; /* an undefined symbol, which no rule accepts */
	}
	return static_cast<int>(psToken->eKind);
}

void ReportSyntaxError(const GLSLToken *psTokens, uint32_t ui32TokenCount, uint32_t ui32NextToken,
                       GLSLCompilerContext *psCompilerContext)
{
	GLSLMessageList *psList = CompileMessageList(psCompilerContext->psPrivateState);
	// The index is one past the token last read. With 10 tokens, an index of 4 blames token 3,
	// while 10 or more means the end was reached and 0 that nothing was read.
	if (ui32NextToken >= ui32TokenCount || ui32NextToken == 0)
	{
		ReportErrorNoLocation(psList, "Unexpected end of source found\n");
		return;
	}
	const GLSLToken *psToken = &psTokens[ui32NextToken - 1];
	switch (psToken->eKind)
	{
	case GLSL_TOKEN_IDENTIFIER:
		ReportError(psList, psToken, "'%s' : syntax error\n", psToken->pszText != nullptr ? psToken->pszText : "");
		break;
	case GLSL_TOKEN_EXTENSION_STATE_MARKER:
		ReportError(psList, psToken, "Syntax error: Unexpected extension directive\n");
		break;
	default:
		ReportError(psList, psToken, "Unexpected syntax error\n");
		break;
	}
}

void *FindStructTypeByName(GLSLCompilerContext *psCompilerContext, GLSLSymbolTable *psTable, const char *pszName,
                           uint32_t *pui32Id)
{
	(void)psCompilerContext;
	GLSLNameBuffer sMangled;
	// Struct S is looked up as "S@@struct_def". GLSL identifiers cannot contain "@", so no name in
	// the source clashes with it.
	const char *pszMangled = sMangled.Append(pszName).Append("@@struct_def").Text();
	if (pszMangled == nullptr)
	{
		return nullptr;
	}
	void *pvFound = FindSymbolByName(psTable, pszMangled, pui32Id, false);
	const GLSLStructSymbol *psStruct = static_cast<const GLSLStructSymbol *>(pvFound);
	// Interface blocks can be found under the same kind of name but do not name a type. A symbol
	// of another kind is returned as it is, so a caller that needs a struct tests the kind, as
	// ClassifyAsTypeName does.
	if (psStruct != nullptr && psStruct->eKind == GLSL_SYMBOL_STRUCT && psStruct->ui8InterfaceBlock)
	{
		return nullptr;
	}
	return pvFound;
}

void *AllocParserScratch(GLSLTokenStream *psStream, size_t uSize)
{
	const size_t uOffset = offsetof(ScratchHeader, aucPayload);
	// calloc provides the zero fill that GrammarAction::New promises. A size of 0 still gets one
	// byte.
	ScratchHeader *psBlock = static_cast<ScratchHeader *>(calloc(1, uOffset + (uSize != 0 ? uSize : 1)));
	if (psBlock == nullptr)
	{
		return nullptr;
	}
	psBlock->pvPrevious = psStream->pvScratchList;
	psStream->pvScratchList = psBlock;
	// The caller gets an address inside the block and must not free it; the list owns the block.
	return psBlock->aucPayload;
}

void FreeParserScratchList(GLSLTokenStream *psStream)
{
	while (psStream->pvScratchList != nullptr)
	{
		ScratchHeader *psBlock = static_cast<ScratchHeader *>(psStream->pvScratchList);
		// The link is read before its block is freed. The list ends up null, so a second call does
		// nothing. No destructors run, so scratch types must not need one.
		psStream->pvScratchList = psBlock->pvPrevious;
		free(psBlock);
	}
}

int ParseTranslationUnit(GLSLTokenStream *psStream, GLSLParseContext *psContext)
{
	// As with any Bison parser, 0 means success and another value means that the parse was given
	// up.
	return glsl_yyparse(psStream, psContext);
}
