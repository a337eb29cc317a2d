/*
 * Stores macro definitions in a symbol table and replaces macro uses in a doubly linked token
 * list. A definition becomes a record of body tokens plus the positions at which parameters occur,
 * and the table takes the record over. Expansion walks the list from left to right: it finds a
 * macro name, expands the arguments in place, builds a replacement chain, splices it in and
 * resumes at the chain's first token, so that results are scanned again. A count in each macro
 * record stops recursion, and running totals in the preprocessor state bound the output. Version
 * and extension macros go through the same table.
 */
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/compiler_private_state.h"
#include "glsl/diagnostics.h"
#include "glsl/extensions.h"
#include "glsl/pp/preprocessor.h"
#include "glsl/scan/scanner.h"
#include "glsl/sema/symbol_table.h"
#include "glsl/version_gating.h"

/* An active expansion: the macro may not be expanded again until the walk
 * has left it (reached the token after the invocation). */
struct GLSLPPExpansion
{
	GLSLMacro *psMacro; /* its ui32Expanding counts this record */
	const char *pszName;
	// Null when nothing follows the invocation; PopLeft then matches no token and the record stays
	// until Run ends.
	GLSLPPToken *psAfter;
	GLSLPPExpansion *psOuter;   /* the next older expansion of the same list */
	GLSLPPExpansion *psEnclosing; /* for arguments: the list of the invocation */
};

namespace
{

const uint32_t kMaxMacroNameLength = 1024;

GLSLMessageList *PPMessageList(GLSLPreprocessor *psPP)
{
	return CompileMessageList(psPP->psPrivate);
}

bool IsWordToken(const GLSLPPToken *psToken)
{
	return psToken != nullptr && psToken->sToken.eKind == GLSL_TOKEN_IDENTIFIER && psToken->sToken.pszText != nullptr;
}

const char *TokenText(const GLSLPPToken *psToken)
{
	return psToken != nullptr && psToken->sToken.pszText != nullptr ? psToken->sToken.pszText : "";
}

// End of input is not in this set, although NextSignificantToken passes over it, so the two tests
// are not interchangeable.
bool IsSkippable(uint32_t eKind)
{
	return eKind == GLSL_TOKEN_WHITESPACE || eKind == GLSL_TOKEN_LINE_END || eKind == GLSL_TOKEN_BACKSLASH ||
	       IsPPMarkerKind(eKind);
}

/* A predefined macro's record: its one body token in the same allocation. */
struct PredefinedMacro
{
	// Must stay the first member: ReleaseMacro frees the whole allocation through a pointer to it.
	GLSLMacro sMacro;
	GLSLToken sBody;
};

// Tells the two kinds of record apart by address. A record from DefineMacro has its body in an
// allocation of its own, while a predefined one points into itself, and freeing that inner pointer
// would corrupt the heap.
bool IsBodyInRecord(const GLSLMacro *psMacro)
{
	return reinterpret_cast<const char *>(psMacro->psBody) ==
	       reinterpret_cast<const char *>(psMacro) + offsetof(PredefinedMacro, sBody);
}

// Serves both as the callback handed to the symbol table and for records that were never added. A
// half-built record is fine, because calloc left its unset pointers null and free accepts null.
void ReleaseMacro(void *pvData)
{
	GLSLMacro *psMacro = static_cast<GLSLMacro *>(pvData);
	if (psMacro != nullptr)
	{
		free(psMacro->pi32UseParameters);
		free(psMacro->pui32UsePositions);
		if (!IsBodyInRecord(psMacro))
		{
			free(psMacro->psBody);
		}
		free(psMacro);
	}
}

// The counts are compared first, so the loops below can index both records with the counts of psA.
// Any white space equals any other, but its presence matters: "1 + 2" has five tokens and differs
// from "1+2", which has three. Parameter names that occur in the body count too, since the text of
// each body token is compared.
bool SameBody(const GLSLMacro *psA, const GLSLMacro *psB)
{
	if (psA->ui32FunctionLike != psB->ui32FunctionLike || psA->ui32ParameterCount != psB->ui32ParameterCount ||
	    psA->ui32UseCount != psB->ui32UseCount || psA->ui32BodyLength != psB->ui32BodyLength)
	{
		return false;
	}
	for (uint32_t i = 0; i < psA->ui32UseCount; i++)
	{
		if (psA->pi32UseParameters[i] != psB->pi32UseParameters[i] ||
		    psA->pui32UsePositions[i] != psB->pui32UsePositions[i])
		{
			return false;
		}
	}
	for (uint32_t i = 0; i < psA->ui32BodyLength; i++)
	{
		const GLSLToken &sA = psA->psBody[i];
		const GLSLToken &sB = psB->psBody[i];
		const bool bSpaceA = sA.eKind == GLSL_TOKEN_WHITESPACE;
		const bool bSpaceB = sB.eKind == GLSL_TOKEN_WHITESPACE;
		if (bSpaceA != bSpaceB)
		{
			return false;
		}
		if (!bSpaceA && (sA.ui32TextSize != sB.ui32TextSize ||
		                 (sA.pszText != nullptr) != (sB.pszText != nullptr) ||
		                 (sA.pszText != nullptr && strcmp(sA.pszText, sB.pszText) != 0)))
		{
			return false;
		}
	}
	return true;
}

/* Adds a macro, or accepts an identical redefinition; takes the record. */
bool AddMacro(GLSLPreprocessor *psPP, const GLSLToken *psName, GLSLMacro *psMacro)
{
	/* Adding refuses a name the table holds and gives its id: the one lookup
	 * serves both cases. */
	uint32_t ui32Existing = 0;
	// Once this succeeds the record belongs to the table. When it fails the record is still held
	// here, so each path below has to release it.
	if (AddSymbol(psPP->psMacroTable, psName->pszText, psMacro, sizeof(GLSLMacro), false, &ui32Existing, ReleaseMacro))
	{
		return true;
	}
	const GLSLMacro *psExisting =
		ui32Existing != 0 ? static_cast<const GLSLMacro *>(GetSymbolDataById(psPP->psMacroTable, ui32Existing))
						  : nullptr;
	if (psExisting == nullptr)
	{
		ReleaseMacro(psMacro);
		return CountInternalError(psPP->psPrivate);
	}
	// The result is kept because the new record is released whether or not it matches; the
	// existing definition stays in force.
	const bool bSame = SameBody(psExisting, psMacro);
	ReleaseMacro(psMacro);
	if (!bSame)
	{
		ReportError(PPMessageList(psPP), psName, "Syntax error, '%s' macro redefinition\n", psName->pszText);
	}
	return bSame;
}

// Takes psFirst..psLast out of its list and joins the neighbours to each other. The outer links of
// the chain are cleared, so a caller that needs the neighbours must read them beforehand, and
// ReleasePPTokenChain on the chain cannot run into the rest of the list.
void Unlink(GLSLPPToken *psFirst, GLSLPPToken *psLast)
{
	if (psFirst->psPrevious != nullptr)
	{
		psFirst->psPrevious->psNext = psLast->psNext;
	}
	if (psLast->psNext != nullptr)
	{
		psLast->psNext->psPrevious = psFirst->psPrevious;
	}
	psFirst->psPrevious = nullptr;
	psLast->psNext = nullptr;
}

/* Puts the chain psFirst..psLast between psBefore and psAfter (either may be NULL). */
void Splice(GLSLPPToken *psBefore, GLSLPPToken *psFirst, GLSLPPToken *psLast, GLSLPPToken *psAfter)
{
	psFirst->psPrevious = psBefore;
	psLast->psNext = psAfter;
	if (psBefore != nullptr)
	{
		psBefore->psNext = psFirst;
	}
	if (psAfter != nullptr)
	{
		psAfter->psPrevious = psLast;
	}
}

/* A chain of new tokens being built for a substitution. */
struct Chain
{
	GLSLPPToken *psFirst = nullptr;
	GLSLPPToken *psLast = nullptr;

	// Overwrites both links of the token, so it must not be part of another list.
	void Append(GLSLPPToken *psToken)
	{
		psToken->psPrevious = psLast;
		psToken->psNext = nullptr;
		if (psLast != nullptr)
		{
			psLast->psNext = psToken;
		}
		else
		{
			psFirst = psToken;
		}
		psLast = psToken;
	}
	// Used when "##" is met: the left operand must be the last token of the chain before the right
	// one can be joined to it. The chain may become empty, in which case both ends are null.
	void DropTrailingWhitespace(GLSLPPTokenPool *psPool)
	{
		while (psLast != nullptr && psLast->sToken.eKind == GLSL_TOKEN_WHITESPACE)
		{
			GLSLPPToken *psPrevious = psLast->psPrevious;
			ReleasePPToken(psPool, psLast);
			psLast = psPrevious;
			if (psLast != nullptr)
			{
				psLast->psNext = nullptr;
			}
			else
			{
				psFirst = nullptr;
			}
		}
	}
};

/* One argument of a call: the tokens strictly between two delimiters. */
struct Argument
{
	// Delimiters are stored in place of the first and last argument token because expanding an
	// argument may replace or remove these tokens, while the delimiters stay in the list. An empty
	// argument is one whose psOpen is directly followed by psClose.
	GLSLPPToken *psOpen;   /* '(' or ',' */
	GLSLPPToken *psClose;  /* ',' or ')' */
};

class Expander
{
public:
	Expander(GLSLPreprocessor *psPP) : m_psPP(psPP), m_psList(PPMessageList(psPP)) {}

	bool Run(GLSLPPToken *psFirst, GLSLPPToken *psEnd, GLSLPPExpansion *psEnclosing, GLSLPPToken **ppsLast);

private:
	bool ExpandDefined(GLSLPPToken *psDefined, GLSLPPToken **ppsEnd);
	bool CollectArguments(const GLSLPPToken *psName, GLSLPPToken *psOpen, Argument *psArguments,
	                      uint32_t ui32Parameters, uint32_t *pui32Count, GLSLPPToken **ppsClose);
	GLSLPPToken *CopyToken(const GLSLToken &sToken);
	bool Substitute(const GLSLPPToken *psName, const GLSLMacro *psMacro, const Argument *psArguments,
	                uint32_t ui32Line, Chain *psChain);
	bool CountInserted(const GLSLPPToken *psName);
	bool CountYielded(const GLSLPPToken *psToken);
	bool PasteInto(GLSLPPToken *psPrevious, const GLSLToken &sNext);
	void PopTop();
	void PopLeft(GLSLPPToken *psToken);

	GLSLPreprocessor *m_psPP;
	GLSLMessageList *m_psList;
	GLSLPPExpansion *m_psTop = nullptr;
	GLSLPPExpansion *m_psEnclosing = nullptr;
	/* For an argument: its closing delimiter. An argument expands on its own,
	 * so a call it leaves open must not run on into the enclosing call's
	 * tokens (which that call then frees under the outer walk). */
	const GLSLPPToken *m_psLimit = nullptr;
};

/*
 * A macro may not expand again inside its own expansion. Every expansion
 * record the walks have not left yet (this walk's, and those of the walks
 * whose arguments it expands) counts in its macro, so the test is one look
 * at the macro record in place of a walk over the records.
 */
void Expander::PopTop()
{
	GLSLPPExpansion *psOuter = m_psTop->psOuter;
	m_psTop->psMacro->ui32Expanding--;
	free(m_psTop);
	m_psTop = psOuter;
}

void Expander::PopLeft(GLSLPPToken *psToken)
{
	// A loop, because several expansions can end at the same token. With A defined as B and B as
	// 1, "A;" gives two records whose psAfter is ";", and both are popped there.
	while (m_psTop != nullptr && m_psTop->psAfter == psToken)
	{
		PopTop();
	}
}

bool Expander::CountInserted(const GLSLPPToken *psName)
{
	// The total lives in the preprocessor state and is shared by nested walks, so it bounds the
	// work of a whole chain of macros, not of one use. The limit itself is still allowed; the next
	// token fails.
	if (++m_psPP->ui32SubstitutedTokens > GLSL_MAX_SUBSTITUTED_TOKENS)
	{
		ReportError(m_psList, &psName->sToken, "'%s' : macro substitutions exceed %u tokens\n", TokenText(psName),
		            GLSL_MAX_SUBSTITUTED_TOKENS);
		return false;
	}
	return true;
}

/* A token the outermost walk leaves as it is: what the uses finally yield
 * (white space aside) counts toward the limit. */
bool Expander::CountYielded(const GLSLPPToken *psToken)
{
	// The order of the tests matters, as the counter is raised only when all the earlier ones are
	// false. Walks over arguments have a limit set and do not count: their tokens are copied again
	// by the enclosing call and are counted when the outermost walk passes them.
	if (m_psLimit != nullptr || !psToken->ui8Substituted || IsSkippable(psToken->sToken.eKind) ||
	    ++m_psPP->ui32ExpandedTokens <= GLSL_MAX_EXPANDED_TOKENS)
	{
		return true;
	}
	// The oldest record belongs to the macro named in the walked text, which says more in the
	// message than some inner macro would.
	const GLSLPPExpansion *psOutermost = m_psTop;
	while (psOutermost != nullptr && psOutermost->psOuter != nullptr)
	{
		psOutermost = psOutermost->psOuter;
	}
	ReportError(m_psList, &psToken->sToken, "'%s' : macro expansion exceeds %u tokens\n",
	            psOutermost != nullptr ? psOutermost->pszName : TokenText(psToken), GLSL_MAX_EXPANDED_TOKENS);
	return false;
}

// Copies the token value with its text pointer, not the text, and marks the copy so that
// CountYielded recognises it. Returns null after counting an internal error.
GLSLPPToken *Expander::CopyToken(const GLSLToken &sToken)
{
	GLSLPPToken *psCopy = AllocPPToken(&m_psPP->sTokenPool);
	if (psCopy == nullptr)
	{
		CountInternalError(m_psPP->psPrivate);
		return nullptr;
	}
	psCopy->sToken = sToken;
	psCopy->ui8Substituted = 1;
	return psCopy;
}

// Turns "defined X" or "defined(X)" into a single integer token, reusing the token of the word
// "defined" so that its place in the list and any pointer to it stay valid. The name is looked up
// but not expanded.
bool Expander::ExpandDefined(GLSLPPToken *psDefined, GLSLPPToken **ppsEnd)
{
	GLSLPPToken *psName = NextSignificantToken(psDefined, nullptr);
	GLSLPPToken *psLast = psName;
	const bool bBracket = psName != nullptr && psName->sToken.eKind == GLSL_TOKEN_LEFT_PAREN;
	if (bBracket)
	{
		psName = NextSignificantToken(psName, nullptr);
	}
	// NextSignificantToken passes over line ends, so the line numbers are compared to keep a name
	// on a following line from being taken.
	if (!IsWordToken(psName) || psName->sToken.ui32Line != psDefined->sToken.ui32Line)
	{
		ReportError(m_psList, &psDefined->sToken, "'defined' : expected define name\n");
		return false;
	}
	psLast = psName;
	if (bBracket)
	{
		psLast = NextSignificantToken(psName, nullptr);
		if (psLast == nullptr || psLast->sToken.eKind != GLSL_TOKEN_RIGHT_PAREN)
		{
			ReportError(m_psList, &psDefined->sToken, "'defined' : expected right bracket\n");
			return false;
		}
	}
	const bool bDefined = FindMacro(m_psPP, psName->sToken.pszText, nullptr) != nullptr;
	psDefined->sToken.eKind = GLSL_TOKEN_INTCONSTANT;
	psDefined->sToken.pszText = bDefined ? "1" : "0";
	// One digit and the terminating zero.
	psDefined->sToken.ui32TextSize = 2;

	/* The rest of the form goes; the end of the run moves back when it was inside. */
	GLSLPPToken *psFirstGone = psDefined->psNext;
	// Example: for "defined(X)" with the run ending at ")", that token is about to be released, so
	// the end moves back to the "defined" token, where Run then stops.
	for (GLSLPPToken *psToken = psFirstGone; psToken != psLast->psNext; psToken = psToken->psNext)
	{
		if (psToken == *ppsEnd)
		{
			*ppsEnd = psDefined;
		}
	}
	Unlink(psFirstGone, psLast);
	ReleasePPTokenChain(&m_psPP->sTokenPool, psFirstGone);
	return true;
}

// Records each argument as a pair of delimiters and gives the closing bracket back in *ppsClose;
// psArguments must have room for ui32Parameters entries. For F(a,(b,c)) with two parameters, the
// comma between b and c is seen at depth 1 and skipped, so the pairs are "(" to the first "," and
// that "," to the last ")".
bool Expander::CollectArguments(const GLSLPPToken *psName, GLSLPPToken *psOpen, Argument *psArguments,
                                uint32_t ui32Parameters, uint32_t *pui32Count, GLSLPPToken **ppsClose)
{
	const char *pszName = TokenText(psName);
	uint32_t ui32Count = 0;
	uint32_t ui32Depth = 0;
	GLSLPPToken *psDelimiter = psOpen;
	bool bContent = false;
	for (GLSLPPToken *psToken = psOpen->psNext;; psToken = psToken->psNext)
	{
		// The call is still open here. Line ends stop the search only while a directive is
		// expanded; elsewhere a call may span several lines.
		if (psToken == nullptr || psToken == m_psLimit || psToken->sToken.eKind == GLSL_TOKEN_END_OF_INPUT ||
		    (m_psPP->bDirectiveExpansion && psToken->sToken.eKind == GLSL_TOKEN_LINE_END))
		{
			if (!bContent)
			{
				ReportError(m_psList, &psName->sToken, "'%s' : Expected macro parameter\n", pszName);
			}
			else if (ui32Count >= ui32Parameters)
			{
				ReportError(m_psList, &psName->sToken, "'%s' : Too many args for macro\n", pszName);
			}
			else
			{
				ReportError(m_psList, &psName->sToken, "'%s' : Expected comma or bracket\n", pszName);
			}
			return false;
		}
		const uint32_t eKind = psToken->sToken.eKind;
		// Remembers whether anything but white space followed the opening bracket, which only
		// selects the message for an unclosed call.
		if (!IsSkippable(eKind))
		{
			bContent = true;
		}
		if (eKind == GLSL_TOKEN_LEFT_PAREN)
		{
			ui32Depth++;
			continue;
		}
		if (ui32Depth != 0)
		{
			// Subtracts one for a closing bracket and zero for any other token.
			ui32Depth -= eKind == GLSL_TOKEN_RIGHT_PAREN;
			continue;
		}
		if (eKind != GLSL_TOKEN_COMMA && eKind != GLSL_TOKEN_RIGHT_PAREN)
		{
			continue;
		}
		/* "()" is one empty argument. */
		if (ui32Count >= ui32Parameters && !(ui32Parameters == 0 && ui32Count == 0 && eKind == GLSL_TOKEN_RIGHT_PAREN))
		{
			ReportError(m_psList, &psName->sToken, "'%s' : Too many args for macro\n", pszName);
			return false;
		}
		if (ui32Count < ui32Parameters)
		{
			psArguments[ui32Count] = {psDelimiter, psToken};
		}
		ui32Count++;
		psDelimiter = psToken;
		if (eKind == GLSL_TOKEN_RIGHT_PAREN)
		{
			*ppsClose = psToken;
			*pui32Count = ui32Parameters == 0 ? 0 : ui32Count;
			if (*pui32Count < ui32Parameters)
			{
				ReportError(m_psList, &psName->sToken, "'%s' : Too few args for macro\n", pszName);
				return false;
			}
			return true;
		}
	}
}

/* Tokens that "##" joins: words and number literals. */
bool IsPastable(uint32_t eKind)
{
	return eKind == GLSL_TOKEN_IDENTIFIER || eKind == GLSL_TOKEN_INTCONSTANT || eKind == GLSL_TOKEN_UINTCONSTANT ||
	       eKind == GLSL_TOKEN_FLOATCONSTANT || eKind == GLSL_TOKEN_DOUBLECONSTANT;
}

// Joins the text of sNext to psPrevious in place, so the chain's last pointer stays valid and a
// further "##" can use the result as its left operand. Both tokens must have text.
bool Expander::PasteInto(GLSLPPToken *psPrevious, const GLSLToken &sNext)
{
	const size_t uLength = strlen(psPrevious->sToken.pszText) + strlen(sNext.pszText);
	// The sum leaves out the terminating zero, so a length equal to the limit is already too long.
	if (uLength >= GLSL_MAX_TOKEN_TEXT_SIZE)
	{
		ReportError(m_psList, &sNext, "'##' : the pasted token would be %zu characters long; at most %u are allowed\n",
		            uLength, GLSL_MAX_TOKEN_TEXT_SIZE - 1);
		return false;
	}
	char *pszJoined = AllocPoolString(m_psPP->psStringPool, static_cast<uint32_t>(uLength + 1));
	if (pszJoined == nullptr)
	{
		return CountInternalError(m_psPP->psPrivate);
	}
	snprintf(pszJoined, uLength + 1, "%s%s", psPrevious->sToken.pszText, sNext.pszText);
	/* The joined text must be one token: a word that begins with a letter,
	 * or one number literal (uvec ## 2, 1 ## u, 1.0 ## f). */
	uint32_t eKind = NumberLiteralKind(pszJoined);
	// The number test comes first. A word is accepted only if the left token was a word, which
	// ensures that the result does not begin with a digit. For uvec ## 2 the length is 4 + 1 = 5,
	// the kind is identifier and the text size becomes 6.
	if (eKind == 0 && psPrevious->sToken.eKind == GLSL_TOKEN_IDENTIFIER)
	{
		eKind = GLSL_TOKEN_IDENTIFIER;
		for (const char *p = pszJoined; *p != '\0' && eKind != 0; p++)
		{
			eKind = isalnum(static_cast<unsigned char>(*p)) || *p == '_' ? eKind : 0;
		}
	}
	if (eKind == 0)
	{
		ReportError(m_psList, &sNext, "'##' : pasting '%s' and '%s' does not give a valid token\n",
		            psPrevious->sToken.pszText, sNext.pszText);
		return false;
	}
	psPrevious->sToken.eKind = eKind;
	psPrevious->sToken.pszText = pszJoined;
	psPrevious->sToken.ui32TextSize = static_cast<uint32_t>(uLength + 1);
	return true;
}

// Builds the replacement in psChain without touching the token list. The arguments are read from
// the list, so the invocation must still be linked. On failure psChain holds the tokens made so
// far, and the caller releases them.
bool Expander::Substitute(const GLSLPPToken *psName, const GLSLMacro *psMacro, const Argument *psArguments,
                          uint32_t ui32Line, Chain *psChain)
{
	const GLSLPreprocessor *psPP = m_psPP;
	const GLSLCompilerContext *psContext = psPP->psPrivate->psCompilerContext;
	// Where the version lacks token pasting, "##" goes through Place like any other body token.
	const bool bPasting = IsVersionRowAvailableFor(psContext->eLanguage, psPP->psExtensionState->ui32Version,
	                                               psContext->ui32ContextVersion, GLSL_ROW_TOKEN_PASTING);
	uint32_t ui32Use = 0;
	bool bPasteNext = false;

	// Adds one token to the chain, or joins it to the last one when a "##" is pending. White space
	// after "##" is dropped without ending the pending state, so "a ## b" and "a##b" give the same
	// result. A joined token does not count as inserted, since no new token is made.
	auto Place = [&](const GLSLToken &sToken, bool bFromBody) -> bool {
		if (bPasteNext && sToken.eKind == GLSL_TOKEN_WHITESPACE)
		{
			return true;
		}
		if (bPasteNext && psChain->psLast != nullptr && IsPastable(psChain->psLast->sToken.eKind) &&
		    IsPastable(sToken.eKind))
		{
			bPasteNext = false;
			return PasteInto(psChain->psLast, sToken);
		}
		bPasteNext = false;
		if (!CountInserted(psName))
		{
			return false;
		}
		GLSLPPToken *psCopy = CopyToken(sToken);
		if (psCopy == nullptr)
		{
			return false;
		}
		// Body tokens take their position from the macro name, so messages point to the use and
		// not to the definition. The line is that of the invocation's last token, which matters
		// for calls that span lines. Argument tokens keep their own positions.
		if (bFromBody)
		{
			psCopy->sToken.pszLineStart = psName->sToken.pszLineStart;
			psCopy->sToken.ui32String = psName->sToken.ui32String;
			psCopy->sToken.ui32Column = psName->sToken.ui32Column;
			psCopy->sToken.ui32Line = ui32Line;
			psCopy->ui8Skip = psName->ui8Skip;
		}
		psChain->Append(psCopy);
		return true;
	};

	for (uint32_t i = 0; i < psMacro->ui32BodyLength; i++)
	{
		const GLSLToken &sBody = psMacro->psBody[i];
		// Use positions are stored in ascending order, so one index moving along with the body is
		// enough. For "a + a" with the single parameter a, the positions are 0 and 4 and both
		// parameter indices are 0.
		if (ui32Use < psMacro->ui32UseCount && psMacro->pui32UsePositions[ui32Use] == i)
		{
			const Argument &sArgument = psArguments[psMacro->pi32UseParameters[ui32Use++]];
			for (GLSLPPToken *psToken = sArgument.psOpen->psNext; psToken != sArgument.psClose; psToken = psToken->psNext)
			{
				if (!IsSkippable(psToken->sToken.eKind) && !Place(psToken->sToken, false))
				{
					return false;
				}
			}
			// An empty argument never reaches Place, so the pending "##" has to be cleared here;
			// otherwise it would join the token after the argument.
			bPasteNext = false;
			continue;
		}
		if (bPasting && sBody.eKind == GLSL_TOKEN_HASH_HASH)
		{
			psChain->DropTrailingWhitespace(&m_psPP->sTokenPool);
			bPasteNext = true;
			continue;
		}
		if (!Place(sBody, true))
		{
			return false;
		}
	}
	return true;
}

// Walks from psFirst up to and including psEnd, or to the end of the list if psEnd is not met.
// Tokens in the range may be replaced, so callers must go on from *ppsLast, which is null when the
// expansion left nothing before the end. On failure the list may already be partly expanded.
bool Expander::Run(GLSLPPToken *psFirst, GLSLPPToken *psEnd, GLSLPPExpansion *psEnclosing, GLSLPPToken **ppsLast)
{
	m_psEnclosing = psEnclosing;
	GLSLPPTokenPool *psPool = &m_psPP->sTokenPool;
	GLSLPPToken *psToken = psFirst;
	GLSLPPToken *psLast = psFirst;
	bool bResult = true;
	Argument *psArguments = nullptr;

	while (psToken != nullptr)
	{
		// Done before the lookup, so that a macro becomes available again at the very token that
		// follows its expansion.
		PopLeft(psToken);
		GLSLPPToken *psNext = psToken->psNext;
		const bool bAtEnd = psToken == psEnd;
		psLast = psToken;
		const char *pszName = psToken->sToken.pszText;
		GLSLMacro *psMacro = IsWordToken(psToken) ? FindMacro(m_psPP, pszName, nullptr) : nullptr;
		// The table is asked first, so a macro named "defined" takes precedence over the operator.
		if (psMacro == nullptr && IsWordToken(psToken) && strcmp(pszName, "defined") == 0)
		{
			if (!ExpandDefined(psToken, &psEnd))
			{
				bResult = false;
				break;
			}
			if (psToken == psEnd)
			{
				break;
			}
			// The link is read again, because psNext may be one of the tokens that ExpandDefined
			// released.
			psToken = psToken->psNext;
			continue;
		}
		// A name whose expansion is still being walked is left alone. With A defined as "A + 1",
		// the use A becomes "A + 1", and the inner A is passed over because the count is 1.
		if (psMacro == nullptr || psMacro->ui32Expanding != 0)
		{
			if (!CountYielded(psToken))
			{
				bResult = false;
				break;
			}
			if (bAtEnd)
			{
				break;
			}
			psToken = psNext;
			continue;
		}
		// Both ways of building a record here start from calloc and leave this word at zero, so
		// another value is an internal error.
		if (psMacro->ui32KindWord != 0)
		{
			CountInternalError(m_psPP->psPrivate);
			bResult = false;
			break;
		}

		/* The invocation: the name, or the name and its bracketed arguments. */
		GLSLPPToken *psInvocationEnd = psToken;
		uint32_t ui32Arguments = 0;
		if (psMacro->ui32FunctionLike)
		{
			// The search is not bounded by psEnd, so the bracket and the arguments may lie behind
			// the end of the run; bEndConsumed below deals with that. Without a bracket, the name
			// of a function-like macro is an ordinary word.
			GLSLPPToken *psOpen = NextSignificantToken(psToken, nullptr);
			if (psOpen == nullptr || psOpen->sToken.eKind != GLSL_TOKEN_LEFT_PAREN)
			{
				if (!CountYielded(psToken))
				{
					bResult = false;
					break;
				}
				if (bAtEnd)
				{
					break;
				}
				psToken = psNext;
				continue;
			}
			free(psArguments);
			// The extra element keeps the size above zero for a macro without parameters, since
			// malloc(0) may return null and would look like a failure.
			psArguments = static_cast<Argument *>(malloc((psMacro->ui32ParameterCount + 1u) * sizeof(Argument)));
			if (psArguments == nullptr)
			{
				bResult = CountInternalError(m_psPP->psPrivate);
				break;
			}
			if (!CollectArguments(psToken, psOpen, psArguments, psMacro->ui32ParameterCount, &ui32Arguments,
			                      &psInvocationEnd))
			{
				bResult = false;
				break;
			}
			/* Arguments are expanded before they are substituted. */
			if (m_psPP->ui32ArgumentNesting >= GLSL_MAX_MACRO_ARGUMENT_NESTING)
			{
				ReportError(m_psList, &psToken->sToken, "'%s' : macro arguments nested too deeply\n", pszName);
				bResult = false;
				break;
			}
			// The count of this macro has not been raised yet, so it can be used in its own
			// arguments. With F(x) defined as x+1, F(F(1)) first turns the argument into 1+1 and
			// then gives 1+1+1.
			for (uint32_t i = 0; i < ui32Arguments && bResult; i++)
			{
				GLSLPPToken *psArgFirst = psArguments[i].psOpen->psNext;
				if (psArgFirst == psArguments[i].psClose)
				{
					continue;
				}
				m_psPP->ui32ArgumentNesting++;
				Expander sInner(m_psPP);
				sInner.m_psLimit = psArguments[i].psClose;
				GLSLPPToken *psIgnored = nullptr;
				// The last argument token is reached through the closing delimiter, which the
				// inner walk does not replace. The inner walk pops its own records before it
				// returns, so the macro counts are then as they were before.
				bResult = sInner.Run(psArgFirst, psArguments[i].psClose->psPrevious, m_psTop != nullptr ? m_psTop : m_psEnclosing,
				                     &psIgnored);
				m_psPP->ui32ArgumentNesting--;
			}
			if (!bResult)
			{
				break;
			}
			/* Expansions the arguments ran past are left behind. */
			for (GLSLPPToken *psConsumed = psToken->psNext; psConsumed != psInvocationEnd->psNext;
			     psConsumed = psConsumed->psNext)
			{
				PopLeft(psConsumed);
			}
		}

		bool bEndConsumed = false;
		for (GLSLPPToken *psConsumed = psToken; psConsumed != psInvocationEnd->psNext; psConsumed = psConsumed->psNext)
		{
			bEndConsumed |= psConsumed == psEnd;
		}

		Chain sChain;
		// Must come before Unlink, as the argument tokens are read through the list. An empty body
		// needs no chain.
		if (!psMacro->ui8EmptyBody &&
		    !Substitute(psToken, psMacro, psArguments, psInvocationEnd->sToken.ui32Line, &sChain))
		{
			ReleasePPTokenChain(psPool, sChain.psFirst);
			bResult = false;
			break;
		}

		// Both neighbours are read now because Unlink clears the links to them.
		GLSLPPToken *psBefore = psToken->psPrevious;
		GLSLPPToken *psAfter = psInvocationEnd->psNext;
		const char *pszMacroName = pszName;
		Unlink(psToken, psInvocationEnd);
		if (psFirst == psToken)
		{
			psFirst = sChain.psFirst != nullptr ? sChain.psFirst : psAfter;
		}
		if (sChain.psFirst == nullptr)
		{
			if (psBefore != nullptr)
			{
				psBefore->psNext = psAfter;
			}
			if (psAfter != nullptr)
			{
				psAfter->psPrevious = psBefore;
			}
			ReleasePPTokenChain(psPool, psToken);
			// Nothing was inserted and the end of the run is gone, so the last token of the result
			// is the one before the invocation, which may be null.
			if (bAtEnd || bEndConsumed || psAfter == nullptr)
			{
				psLast = psBefore;
				break;
			}
			psToken = psAfter;
			continue;
		}
		Splice(psBefore, sChain.psFirst, sChain.psLast, psAfter);

		GLSLPPExpansion *psExpansion = static_cast<GLSLPPExpansion *>(malloc(sizeof(GLSLPPExpansion)));
		if (psExpansion == nullptr)
		{
			ReleasePPTokenChain(psPool, psToken);
			bResult = CountInternalError(m_psPP->psPrivate);
			break;
		}
		/* The record's name lives in the macro table, which outlives the walk. */
		uint32_t ui32Id = 0;
		FindMacro(m_psPP, pszMacroName, &ui32Id);
		psExpansion->psMacro = psMacro;
		// Raised together with pushing the record and lowered in PopTop; the two must stay paired,
		// or the macro would remain blocked.
		psMacro->ui32Expanding++;
		psExpansion->pszName = GetSymbolNameById(m_psPP->psMacroTable, ui32Id);
		psExpansion->psAfter = psAfter;
		psExpansion->psOuter = m_psTop;
		psExpansion->psEnclosing = m_psEnclosing;
		m_psTop = psExpansion;
		// Only now may the old tokens go, since pszMacroName can point to text that was reached
		// through them.
		ReleasePPTokenChain(psPool, psToken);

		// The end was part of the invocation, so it moves to the last inserted token and the walk
		// still covers the whole replacement.
		if (bAtEnd || bEndConsumed)
		{
			psEnd = sChain.psLast;
		}
		// Resuming at the first inserted token is what expands macros named in the result. With A
		// defined as B and B as A, the use A becomes B, then A again, and stops there because the
		// count of A is still 1.
		psToken = sChain.psFirst;
	}

	free(psArguments);
	// Reached on success and on failure alike. Records left over here, such as those with no token
	// after them, would otherwise keep their macros blocked in later walks.
	while (m_psTop != nullptr)
	{
		PopTop();
	}
	*ppsLast = psLast;
	return bResult;
}

} /* namespace */

// Pass null for pui32Id when the id is not needed.
GLSLMacro *FindMacro(GLSLPreprocessor *psPP, const char *pszName, uint32_t *pui32Id)
{
	return static_cast<GLSLMacro *>(FindSymbolByName(psPP->psMacroTable, pszName, pui32Id, true));
}

// Starts an outermost walk: no limit is set on this expander, so its tokens count toward the
// expansion total. ppsLast may be null.
bool ExpandMacros(GLSLPreprocessor *psPP, GLSLPPToken *psFirst, GLSLPPToken *psEnd, GLSLPPExpansion *psEnclosing,
                  GLSLPPToken **ppsLast)
{
	Expander sExpander(psPP);
	GLSLPPToken *psLast = nullptr;
	const bool bResult = sExpander.Run(psFirst, psEnd, psEnclosing, &psLast);
	if (ppsLast != nullptr)
	{
		*ppsLast = psLast;
	}
	return bResult;
}

// Builds a record from the tokens after #define, up to but not including psLineEnd, and hands it
// to AddMacro. Each error path before that has to release the record itself. bPredefined only
// lifts the ban on names that begin with GL_.
bool DefineMacro(GLSLPreprocessor *psPP, GLSLPPToken *psFirst, GLSLPPToken *psLineEnd, bool bPredefined)
{
	GLSLMessageList *psList = PPMessageList(psPP);
	// NextSignificantToken starts behind the token it is given, so psFirst has to be tested
	// separately or a name in first place would be missed.
	GLSLPPToken *psName = psFirst != nullptr && !IsSkippable(psFirst->sToken.eKind) && psFirst != psLineEnd
	                          ? psFirst
	                          : NextSignificantToken(psFirst, psLineEnd);
	const GLSLToken *psReport = psFirst != nullptr ? &psFirst->sToken : nullptr;
	if (psName == nullptr)
	{
		ReportError(psList, psReport, "Syntax error, no parameter specified for #define\n");
		return false;
	}
	if (!IsWordToken(psName))
	{
		ReportError(psList, &psName->sToken, "Syntax error, invalid name for #define\n");
		return false;
	}
	const char *pszName = psName->sToken.pszText;
	if (!bPredefined && strncmp(pszName, "GL_", 3) == 0)
	{
		ReportError(psList, &psName->sToken, "Syntax error, cannot #define %s, as GL_ is reserved for predefined macros\n",
		            pszName);
		return false;
	}
	if (strlen(pszName) > kMaxMacroNameLength)
	{
		ReportError(psList, &psName->sToken, "'%s': macro names cannot be greater than 1024 characters\n", pszName);
		return false;
	}

	GLSLMacro *psMacro = static_cast<GLSLMacro *>(calloc(1, sizeof(GLSLMacro)));
	if (psMacro == nullptr)
	{
		return CountInternalError(psPP->psPrivate);
	}

	/* Parameters, when a bracket follows the name directly. */
	const GLSLPPToken *apsParameters[256];
	GLSLPPToken *psBodyStart = psName->psNext;
	// The direct neighbour is tested without skipping white space: "F(x)" starts a parameter list,
	// while "F (x)" defines a macro without parameters whose body is "(x)".
	if (psBodyStart != nullptr && psBodyStart != psLineEnd && psBodyStart->sToken.eKind == GLSL_TOKEN_LEFT_PAREN)
	{
		psMacro->ui32FunctionLike = 1;
		GLSLPPToken *psToken = NextSignificantToken(psBodyStart, psLineEnd);
		if (psToken != nullptr && psToken->sToken.eKind == GLSL_TOKEN_RIGHT_PAREN)
		{
			psBodyStart = psToken->psNext;
		}
		else
		{
			for (;;)
			{
				if (!IsWordToken(psToken))
				{
					ReportError(psList, &psName->sToken, "'%s' : Expected macro argument\n", pszName);
					ReleaseMacro(psMacro);
					return false;
				}
				for (uint32_t i = 0; i < psMacro->ui32ParameterCount; i++)
				{
					if (strcmp(apsParameters[i]->sToken.pszText, psToken->sToken.pszText) == 0)
					{
						ReportError(psList, &psName->sToken, "'%s' : not unique parameter name\n", pszName);
						ReleaseMacro(psMacro);
						return false;
					}
				}
				// Keeps the index inside apsParameters: the 256th name is stored at index 255, and
				// a further one is refused.
				if (psMacro->ui32ParameterCount == 256)
				{
					ReportError(psList, &psName->sToken, "'%s' : Expected comma or bracket\n", pszName);
					ReleaseMacro(psMacro);
					return false;
				}
				apsParameters[psMacro->ui32ParameterCount++] = psToken;
				GLSLPPToken *psSeparator = NextSignificantToken(psToken, psLineEnd);
				if (psSeparator != nullptr && psSeparator->sToken.eKind == GLSL_TOKEN_RIGHT_PAREN)
				{
					psBodyStart = psSeparator->psNext;
					break;
				}
				if (psSeparator == nullptr || psSeparator->sToken.eKind != GLSL_TOKEN_COMMA)
				{
					ReportError(psList, &psName->sToken, "'%s' : Expected comma or bracket\n", pszName);
					ReleaseMacro(psMacro);
					return false;
				}
				psToken = NextSignificantToken(psSeparator, psLineEnd);
			}
		}
	}

	/* The body, without backslashes, markers and repeated whitespace. */
	uint32_t ui32Capacity = 0;
	// Counts the raw tokens, an upper bound for the body because the copy below only leaves tokens
	// out. It also bounds the uses, as each use is one body token. An empty body allocates
	// nothing.
	for (GLSLPPToken *psToken = psBodyStart; psToken != nullptr && psToken != psLineEnd; psToken = psToken->psNext)
	{
		ui32Capacity++;
	}
	if (ui32Capacity != 0)
	{
		psMacro->psBody = static_cast<GLSLToken *>(malloc(ui32Capacity * sizeof(GLSLToken)));
		psMacro->pi32UseParameters = static_cast<int32_t *>(malloc(ui32Capacity * sizeof(int32_t)));
		psMacro->pui32UsePositions = static_cast<uint32_t *>(malloc(ui32Capacity * sizeof(uint32_t)));
		if (psMacro->psBody == nullptr || psMacro->pi32UseParameters == nullptr || psMacro->pui32UsePositions == nullptr)
		{
			ReleaseMacro(psMacro);
			return CountInternalError(psPP->psPrivate);
		}
	}
	/* White space before and after the replacement list is not part of it:
	 * only the separation between tokens counts, so "1" and "1 " define the
	 * same macro. */
	psMacro->ui8EmptyBody = 1;
	// Starting with true drops leading white space by the same test that reduces a run to one
	// token.
	bool bAfterWhitespace = true;
	for (GLSLPPToken *psToken = psBodyStart; psToken != nullptr && psToken != psLineEnd; psToken = psToken->psNext)
	{
		const uint32_t eKind = psToken->sToken.eKind;
		if (eKind == GLSL_TOKEN_BACKSLASH || IsPPMarkerKind(eKind) || eKind == GLSL_TOKEN_LINE_END ||
		    eKind == GLSL_TOKEN_END_OF_INPUT || (eKind == GLSL_TOKEN_WHITESPACE && bAfterWhitespace))
		{
			continue;
		}
		bAfterWhitespace = eKind == GLSL_TOKEN_WHITESPACE;
		psMacro->ui8EmptyBody &= bAfterWhitespace ? 1 : 0;
		if (IsWordToken(psToken))
		{
			for (uint32_t i = 0; i < psMacro->ui32ParameterCount; i++)
			{
				if (strcmp(apsParameters[i]->sToken.pszText, psToken->sToken.pszText) == 0)
				{
					psMacro->pi32UseParameters[psMacro->ui32UseCount] = static_cast<int32_t>(i);
					// Stores the index the token is about to get in the body, so the positions
					// come out ascending, as Substitute requires.
					psMacro->pui32UsePositions[psMacro->ui32UseCount++] = psMacro->ui32BodyLength;
					break;
				}
			}
		}
		// The text is shared, not copied, so it must live as long as the macro.
		psMacro->psBody[psMacro->ui32BodyLength++] = psToken->sToken;
	}
	while (psMacro->ui32BodyLength != 0 && psMacro->psBody[psMacro->ui32BodyLength - 1].eKind == GLSL_TOKEN_WHITESPACE)
	{
		psMacro->ui32BodyLength--;
	}
	// The record must not be used after this call, whatever the result.
	return AddMacro(psPP, &psName->sToken, psMacro);
}

// Builds the record directly, without going through the token list. The record and its body token
// share one allocation, which ReleaseMacro recognises. The other fields stay zero, so the macro
// takes no arguments and has no parameter uses.
bool DefinePredefinedMacro(GLSLPreprocessor *psPP, const char *pszName, const char *pszValue)
{
	/* The table keeps its own copy of the name; the body's text must outlive the caller's. */
	const uint32_t ui32NameLength = static_cast<uint32_t>(strlen(pszName));
	const uint32_t ui32ValueLength = static_cast<uint32_t>(strlen(pszValue));
	char *pszValueCopy = CopyPoolString(psPP->psStringPool, pszValue, ui32ValueLength);
	PredefinedMacro *psRecord = static_cast<PredefinedMacro *>(calloc(1, sizeof(PredefinedMacro)));
	if (pszValueCopy == nullptr || psRecord == nullptr)
	{
		free(psRecord);
		return CountInternalError(psPP->psPrivate);
	}
	GLSLMacro *psMacro = &psRecord->sMacro;
	GLSLToken *psBody = &psRecord->sBody;
	// Only the first character decides: "450" becomes an integer constant with a text size of 4,
	// and any other start gives a word.
	psBody->eKind = pszValue[0] >= '0' && pszValue[0] <= '9' ? GLSL_TOKEN_INTCONSTANT : GLSL_TOKEN_IDENTIFIER;
	psBody->pszText = pszValueCopy;
	psBody->ui32TextSize = ui32ValueLength + 1;
	psMacro->psBody = psBody;
	psMacro->ui32BodyLength = 1;
	psMacro->ui8EmptyBody = ui32ValueLength == 0;
	GLSLToken sName{};
	sName.eKind = GLSL_TOKEN_IDENTIFIER;
	sName.pszText = pszName;
	sName.ui32TextSize = ui32NameLength + 1;
	return AddMacro(psPP, &sName, psMacro);
}

// An absent macro counts as success, so callers can ask for removal without checking first.
static bool ReleaseMacroNamed(GLSLPreprocessor *psPP, const char *pszName)
{
	uint32_t ui32Id = 0;
	if (FindMacro(psPP, pszName, &ui32Id) == nullptr)
	{
		return true;
	}
	return ReleaseSymbol(psPP->psMacroTable, ui32Id) || CountInternalError(psPP->psPrivate);
}

// Brings the extension macros in line with the given version and can be called again when it
// changes. A bitmap in the preprocessor state records which macros are defined, so only
// differences touch the table.
bool DefineVersionMacros(GLSLPreprocessor *psPP, uint32_t ui32Version)
{
	const GLSLCompilerContext *psContext = psPP->psPrivate->psCompilerContext;
	for (const GLSLExtensionInfo &sInfo : g_asGLSLExtensions)
	{
		if (sInfo.pszName[0] == '?')
		{
			continue;
		}
		const uint32_t ui32Word = psContext->eLanguage == GLSL_LANGUAGE_ES ? sInfo.ui32ES : sInfo.ui32Desktop;
		const bool bOffered = IsAvailabilityUsable(GetVersionAvailability(ui32Version, psContext->ui32ContextVersion, ui32Word)) &&
		                      !IsExtensionBitSet(psContext->aui32ExcludedExtensions, sInfo.ui32Number);
		// Extension number 37, for example, is bit 5 of word 1.
		uint32_t &ui32Defined = psPP->aui32ExtensionMacros[sInfo.ui32Number / 32];
		const uint32_t ui32Bit = 1u << (sInfo.ui32Number % 32);
		if (bOffered == ((ui32Defined & ui32Bit) != 0))
		{
			continue;
		}
		if (bOffered ? !DefinePredefinedMacro(psPP, sInfo.pszName, "1") : !ReleaseMacroNamed(psPP, sInfo.pszName))
		{
			return false;
		}
		// Flipped only after the table was changed, so that after a failure the bitmap still
		// describes what has been done.
		ui32Defined ^= ui32Bit;
	}
	// A 32-bit number has at most ten digits, so 16 bytes are enough.
	char acVersion[16];
	snprintf(acVersion, sizeof(acVersion), "%u", ui32Version);
	// The old macro has to go first, because AddMacro reports a different value as a redefinition.
	return ReleaseMacroNamed(psPP, "__VERSION__") && DefinePredefinedMacro(psPP, "__VERSION__", acVersion);
}
