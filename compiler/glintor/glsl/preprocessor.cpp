/*
 * Runs the preprocessor over one compilation unit as a single forward pass over a doubly linked
 * copy of its tokens. PreprocessUnit finds each line, shifts its line and string numbers by the
 * current #line offsets, and then hands it to ProcessDirective, marks it as skipped, or gives it
 * to ExpandMacros. The conditional stack in GLSLPreprocessor links these paths: the #if family
 * changes it, and IsExcluded reads it for every later line. #version and #extension also insert
 * unskipped tokens into their own line, which tell the parser about the change at the right place.
 * A failed directive makes the result false but the walk goes on, whereas a failed expansion of an
 * ordinary line ends it.
 */
#include "preprocessor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../api/compiler_private_state.h"
#include "diagnostics.h"
#include "extensions.h"
#include "scanner.h"
#include "symbol_table.h"
#include "version_gating.h"

namespace
{

const uint32_t kMacroTableEntries = 100;
// Buffers built for a record are one byte larger than this, for the terminator.
const size_t kRecordedTextLimit = 128;

GLSLMessageList *PPMessageList(GLSLPreprocessor *psPP)
{
	return CompileMessageList(psPP->psPrivate);
}

// Read afresh at each call because ProcessVersion can switch the context from desktop to ES in the
// middle of the unit.
uint32_t Language(const GLSLPreprocessor *psPP)
{
	return psPP->psPrivate->psCompilerContext->eLanguage;
}

// The version is a parameter and not taken from the extension state, since ProcessVersion has to
// ask about a version it has not stored yet.
bool RowAvailable(const GLSLPreprocessor *psPP, uint32_t ui32Version, uint32_t ui32Row)
{
	return IsVersionRowAvailableFor(Language(psPP), ui32Version, psPP->psPrivate->psCompilerContext->ui32ContextVersion,
	                                ui32Row);
}

// Accepts NULL, so the result of NextSignificantToken can be passed in unchecked. A true result
// also promises a text, which the callers hand straight to strcmp.
bool IsWord(const GLSLPPToken *psToken)
{
	return psToken != nullptr && psToken->sToken.eKind == GLSL_TOKEN_IDENTIFIER && psToken->sToken.pszText != nullptr;
}

bool IsWordNamed(const GLSLPPToken *psToken, const char *pszText)
{
	return IsWord(psToken) && strcmp(psToken->sToken.pszText, pszText) == 0;
}

bool IsKind(const GLSLPPToken *psToken, uint32_t eKind)
{
	return psToken != nullptr && psToken->sToken.eKind == eKind;
}

const char *Text(const GLSLPPToken *psToken)
{
	return psToken != nullptr && psToken->sToken.pszText != nullptr ? psToken->sToken.pszText : "";
}

/* The token itself when significant, else the next significant one before psEnd. */
GLSLPPToken *SignificantFrom(GLSLPPToken *psToken, GLSLPPToken *psEnd)
{
	// Callers pass the token after a directive's name, which is the line end itself when nothing
	// follows the name. That case has to give NULL before the kind is looked at.
	if (psToken == nullptr || psToken == psEnd)
	{
		return nullptr;
	}
	const uint32_t eKind = psToken->sToken.eKind;
	if (eKind != GLSL_TOKEN_WHITESPACE && eKind != GLSL_TOKEN_LINE_END && eKind != GLSL_TOKEN_BACKSLASH &&
	    eKind != GLSL_TOKEN_END_OF_INPUT && !IsPPMarkerKind(eKind))
	{
		return psToken;
	}
	return NextSignificantToken(psToken, psEnd);
}

/* Conditional stack. */
uint32_t &TrackedLevel(GLSLPreprocessor *psPP) { return psPP->aui32Conditional[0]; }
uint32_t &Depth(GLSLPreprocessor *psPP) { return psPP->aui32Conditional[1]; }
// Level 0 stands for the text outside every conditional. The deepest level is 254, whose state
// sits in word 256, the last of the 257 words.
uint32_t &LevelState(GLSLPreprocessor *psPP, uint32_t ui32Level) { return psPP->aui32Conditional[2 + ui32Level]; }

// States 0, 1 and 2 are branches being compiled; 3 to 6 are branches left out. A depth beyond the
// tracked level means that the innermost #if was itself opened inside an excluded branch, so no
// state was stored for it.
bool IsExcluded(GLSLPreprocessor *psPP)
{
	return Depth(psPP) > TrackedLevel(psPP) || LevelState(psPP, TrackedLevel(psPP)) > 2;
}

/* Opens a level; an untracked one when it is opened inside an excluded region. */
bool OpenLevel(GLSLPreprocessor *psPP, const GLSLToken *psToken, bool bTracked, uint32_t ui32State)
{
	// Untracked levels count towards the limit as well, because Depth grows for both kinds.
	if (Depth(psPP) >= GLSL_MAX_IF_NESTING)
	{
		ReportError(PPMessageList(psPP), psToken, "Max number of nested #if's is 255\n");
		return false;
	}
	Depth(psPP)++;
	// An untracked level leaves TrackedLevel at the excluded branch around it. With level 1
	// excluded, a nested #if gives depth 2 and tracked level 1; its #endif brings the depth back
	// to 1, and the state of level 1 decides again.
	if (bTracked)
	{
		TrackedLevel(psPP) = Depth(psPP);
		LevelState(psPP, Depth(psPP)) = ui32State;
	}
	return true;
}

/* Expands the tokens of a directive after psDirective; a macro call there
 * must close on the same line. */
bool ExpandDirectiveTokens(GLSLPreprocessor *psPP, GLSLPPToken *psDirective, GLSLPPToken *psLineEnd)
{
	// With no token after the directive, the token before the line end is the directive itself, so
	// the range passed below would end before it starts.
	if (psDirective->psNext == psLineEnd)
	{
		return true;
	}
	psPP->bDirectiveExpansion = true;
	GLSLPPToken *psLast = nullptr;
	const bool bResult = ExpandMacros(psPP, psDirective->psNext, psLineEnd->psPrevious, nullptr, &psLast);
	// Cleared on failure too, because ordinary lines are expanded with the same state and their
	// macro calls may run on over the line end.
	psPP->bDirectiveExpansion = false;
	return bResult;
}

/* Macro-expands, parses and evaluates the tokens after psDirective. */
bool EvaluateCondition(GLSLPreprocessor *psPP, GLSLPPToken *psDirective, GLSLPPToken *psLineEnd, GLSLPPValue *pValue)
{
	*pValue = 0;
	if (!ExpandDirectiveTokens(psPP, psDirective, psLineEnd))
	{
		return false;
	}
	// The start is read from psDirective again after the expansion, which works in place and may
	// have put other tokens there. The directive's name itself lies outside the expanded range, so
	// it is a stable anchor.
	GLSLPPExpression *psExpression = ParsePPExpression(psPP, psDirective->psNext, psLineEnd);
	if (psExpression == nullptr)
	{
		return false;
	}
	const bool bOk = EvaluatePPExpression(psPP, psExpression, pValue);
	FreePPExpression(psExpression);
	return bOk;
}

/* Stores a directive's text for the directive record (at most 128 characters). */
char *RecordText(GLSLPreprocessor *psPP, const char *pszText)
{
	// strnlen stops at the limit, so a longer text is cut to 128 characters and the copy takes at
	// most 129 bytes.
	const size_t uLength = strnlen(pszText, kRecordedTextLimit);
	char *pszCopy = static_cast<char *>(malloc(uLength + 1));
	if (pszCopy == nullptr)
	{
		// A lost record does not fail the directive; this flag is how the owner of the extension
		// state can tell that the records are incomplete.
		psPP->psExtensionState->ui32RecordFailed = 1;
		return nullptr;
	}
	memcpy(pszCopy, pszText, uLength);
	pszCopy[uLength] = '\0';
	return pszCopy;
}

void RecordPragma(GLSLPreprocessor *psPP, const char *pszText)
{
	if (!psPP->bRecordDirectives)
	{
		return;
	}
	GLSLExtensionState *psState = psPP->psExtensionState;
	char *pszCopy = RecordText(psPP, pszText);
	if (pszCopy == nullptr)
	{
		return;
	}
	char **ppszTexts =
		static_cast<char **>(realloc(psState->ppszPragmaTexts, (psState->ui32PragmaTextCount + 1) * sizeof(char *)));
	if (ppszTexts == nullptr)
	{
		// When realloc fails the old array is still valid and still held by the state, so just the
		// new copy is freed and the earlier records remain.
		free(pszCopy);
		psState->ui32RecordFailed = 1;
		return;
	}
	psState->ppszPragmaTexts = ppszTexts;
	psState->ppszPragmaTexts[psState->ui32PragmaTextCount++] = pszCopy;
}

/* The word of a pragma's "(word)" after psBefore, or NULL after the warning. */
GLSLPPToken *PragmaArgument(GLSLPreprocessor *psPP, const GLSLToken *psAt, GLSLPPToken *psBefore,
                            GLSLPPToken *psLineEnd, bool bNeedsClose)
{
	// The messages carry different numbers for each missing piece: 2 for the opening parenthesis,
	// 3 for the word and 5 for the closing parenthesis. They are placed at the directive and not
	// at the token that was found.
	GLSLMessageList *psList = PPMessageList(psPP);
	GLSLPPToken *psOpen = NextSignificantToken(psBefore, psLineEnd);
	if (!IsKind(psOpen, GLSL_TOKEN_LEFT_PAREN))
	{
		ReportWarning(psList, psAt, "'' : syntax error #pragma (2)\n");
		return nullptr;
	}
	GLSLPPToken *psArgument = NextSignificantToken(psOpen, psLineEnd);
	if (!IsWord(psArgument))
	{
		ReportWarning(psList, psAt, "'' : syntax error #pragma (3)\n");
		return nullptr;
	}
	if (bNeedsClose && !IsKind(NextSignificantToken(psArgument, psLineEnd), GLSL_TOKEN_RIGHT_PAREN))
	{
		ReportWarning(psList, psAt, "'' : syntax error #pragma (5)\n");
		return nullptr;
	}
	return psArgument;
}

bool ProcessPragma(GLSLPreprocessor *psPP, GLSLPPToken *psDirective, GLSLPPToken *psLineEnd)
{
	GLSLMessageList *psList = PPMessageList(psPP);
	GLSLPPToken *psWord = NextSignificantToken(psDirective, psLineEnd);
	const GLSLToken *psAt = &psDirective->sToken;
	if (!IsWord(psWord))
	{
		ReportWarning(psList, psAt, "'' : syntax error #pragma (1)\n");
		return true;
	}
	char acRecord[kRecordedTextLimit + 1];
	const char *pszWord = psWord->sToken.pszText;
	// Both switches need "on" or "off" in parentheses. Their value is recorded but changes no
	// other state here.
	const bool bSwitch = strcmp(pszWord, "optimize") == 0 || strcmp(pszWord, "debug") == 0;
	if (bSwitch || strcmp(pszWord, "moduleName") == 0)
	{
		GLSLPPToken *psArgument = PragmaArgument(psPP, psAt, psWord, psLineEnd, true);
		if (psArgument == nullptr)
		{
			return true;
		}
		const char *pszArgument = psArgument->sToken.pszText;
		if (bSwitch && strcmp(pszArgument, "on") != 0 && strcmp(pszArgument, "off") != 0)
		{
			ReportWarning(psList, psAt, "'' : syntax error #pragma (4)\n");
			return true;
		}
		if (!bSwitch)
		{
			const size_t uLength = strlen(pszArgument);
			char *pszName = static_cast<char *>(malloc(uLength + 1));
			if (pszName == nullptr)
			{
				return CountInternalError(psPP->psPrivate);
			}
			memcpy(pszName, pszArgument, uLength + 1);
			free(psPP->psPrivate->pszModuleName);
			psPP->psPrivate->pszModuleName = pszName;
		}
		snprintf(acRecord, sizeof(acRecord), "#pragma %s(%s)", pszWord, pszArgument);
		RecordPragma(psPP, acRecord);
		return true;
	}
	if (strcmp(pszWord, "STDGL") == 0 && RowAvailable(psPP, psPP->psExtensionState->ui32Version,
	                                                   GLSL_ROW_STDGL_INVARIANT_PRAGMA))
	{
		GLSLPPToken *psInvariant = NextSignificantToken(psWord, psLineEnd);
		if (!IsWordNamed(psInvariant, "invariant"))
		{
			ReportWarning(psList, psAt, "'' : syntax error #pragma (3)\n");
			return true;
		}
		GLSLPPToken *psArgument = PragmaArgument(psPP, psAt, psInvariant, psLineEnd, false);
		if (psArgument == nullptr)
		{
			return true;
		}
		if (strcmp(psArgument->sToken.pszText, "all") != 0)
		{
			ReportWarning(psList, psAt, "'' : syntax error #pragma (4)\n");
			return true;
		}
		// Sets one bit in an array of 32-bit words: the quotient picks the word and the remainder
		// the bit, so number 37 would be bit 5 of word 1.
		uint32_t *pui32Enabled = psPP->psExtensionState->sSets.aui32Enabled;
		pui32Enabled[GLSL_EXT_INVARIANT_ALL / 32] |= 1u << (GLSL_EXT_INVARIANT_ALL % 32);
		RecordPragma(psPP, "#pragma STDGL invariant(all)");
		return true;
	}
	/* Any other pragma is ignored; its words are recorded. */
	size_t uLength = static_cast<size_t>(snprintf(acRecord, sizeof(acRecord), "#pragma"));
	// snprintf returns the length it wanted to write, so uLength can pass the end of the buffer.
	// The loop condition checks it before acRecord + uLength is used again. At length 126, adding
	// " foo" stores two more characters, makes uLength 130 and ends the loop.
	for (GLSLPPToken *psToken = psWord; psToken != nullptr && uLength < kRecordedTextLimit;
	     psToken = NextSignificantToken(psToken, psLineEnd))
	{
		uLength += static_cast<size_t>(snprintf(acRecord + uLength, sizeof(acRecord) - uLength, " %s", Text(psToken)));
	}
	RecordPragma(psPP, acRecord);
	return true;
}

/* Inserts a new token after psAfter; it is seen by the parser. */
GLSLPPToken *InsertTokenAfter(GLSLPreprocessor *psPP, GLSLPPToken *psAfter, const GLSLToken &sToken)
{
	GLSLPPToken *psToken = AllocPPToken(&psPP->sTokenPool);
	if (psToken == nullptr)
	{
		CountInternalError(psPP->psPrivate);
		return nullptr;
	}
	// The pool hands out zero-filled nodes, so ui8Skip is 0. That is how a marker inserted into a
	// directive line reaches the parser although the tokens around it are skipped.
	psToken->sToken = sToken;
	psToken->psPrevious = psAfter;
	psToken->psNext = psAfter->psNext;
	if (psAfter->psNext != nullptr)
	{
		psAfter->psNext->psPrevious = psToken;
	}
	psAfter->psNext = psToken;
	return psToken;
}

// Checks the whole directive before storing the version, then redefines the version macros and
// leaves a marker for the parser. The language may change on the way, so the steps that ask for it
// depend on their order.
bool ProcessVersion(GLSLPreprocessor *psPP, GLSLPPToken *psHash, GLSLPPToken *psDirective, GLSLPPToken *psLineEnd)
{
	GLSLMessageList *psList = PPMessageList(psPP);
	GLSLCompilerPrivateState *psPrivate = psPP->psPrivate;
	GLSLCompilerContext *psContext = psPrivate->psCompilerContext;
	const GLSLToken *psAt = &psDirective->sToken;

	// Goes back to the head of the list and looks at skipped tokens too, so an earlier directive
	// counts as a statement. The sentinel that PreprocessUnit puts in front is whitespace and
	// passes.
	for (GLSLPPToken *psToken = psHash->psPrevious; psToken != nullptr; psToken = psToken->psPrevious)
	{
		const uint32_t eKind = psToken->sToken.eKind;
		if (eKind != GLSL_TOKEN_WHITESPACE && eKind != GLSL_TOKEN_LINE_END && !IsPPMarkerKind(eKind))
		{
			ReportError(psList, psAt, "#version must occur before any other statement in the program\n");
			return false;
		}
	}
	GLSLPPToken *psNumber = NextSignificantToken(psDirective, psLineEnd);
	if (psNumber == nullptr)
	{
		ReportError(psList, psAt, "Syntax error, no version number specified for #version\n");
		return false;
	}
	if (!IsKind(psNumber, GLSL_TOKEN_INTCONSTANT))
	{
		ReportError(psList, &psNumber->sToken, "Syntax error, invalid version number supplied for #version\n");
		return false;
	}
	// Base 0 accepts the C notations: 0x64 is read as 100, while 0100 is octal and gives 64.
	const uint32_t ui32Version = static_cast<uint32_t>(strtol(psNumber->sToken.pszText, nullptr, 0));

	/* Version 100 is the first ES version, whatever the compile began as. */
	if (Language(psPP) == GLSL_LANGUAGE_DESKTOP && ui32Version == 100)
	{
		// The switch must come before the support check and the profile rules below, which both go
		// by the current language. The ES macros are defined here because PreprocessUnit defines
		// them at the start just for units that begin as ES.
		psContext->eLanguage = GLSL_LANGUAGE_ES;
		psPrivate->ui8ESForced = 1;
		if (!DefinePredefinedMacro(psPP, "GL_ES", "1") || !DefinePredefinedMacro(psPP, "GL_FRAGMENT_PRECISION_HIGH", "1"))
		{
			return false;
		}
	}
	if (!IsSupportedLanguageVersion(Language(psPP), psContext->ui32MinLanguageVersion, psContext->ui32MaxLanguageVersion,
	                                ui32Version))
	{
		ReportError(psList, &psNumber->sToken, "Syntax error, version %u not supported\n", ui32Version);
		return false;
	}

	GLSLPPToken *psProfile = NextSignificantToken(psNumber, psLineEnd);
	// Asks about the version just read; the extension state still holds the previous one at this
	// point.
	const bool bProfiles = RowAvailable(psPP, ui32Version, GLSL_ROW_VERSION_PROFILES);
	if (psProfile != nullptr && !bProfiles)
	{
		ReportError(psList, &psProfile->sToken, "Syntax error, profile is not supported\n");
		return false;
	}
	if (psProfile != nullptr && NextSignificantToken(psProfile, psLineEnd) != nullptr)
	{
		ReportError(psList, &psProfile->sToken, "Unexpected extra #version parameter\n");
		return false;
	}
	// On desktop a missing profile means core, and its macro is defined if the version has
	// profiles at all. A profile word on a version without them has already been rejected above.
	if (Language(psPP) == GLSL_LANGUAGE_DESKTOP)
	{
		if (psProfile == nullptr)
		{
			if (bProfiles && !DefinePredefinedMacro(psPP, "GL_core_profile", "1"))
			{
				return false;
			}
		}
		else if (!IsWord(psProfile))
		{
			ReportError(psList, &psProfile->sToken, "Unexpected #version parameter\n");
			return false;
		}
		else if (strcmp(psProfile->sToken.pszText, "compatibility") == 0)
		{
			ReportWarning(psList, &psProfile->sToken, "Enabling compatibility-profile for tess testing\n");
			psContext->bCompatibilityProfile = 1;
			if (!DefinePredefinedMacro(psPP, "GL_compatibility_profile", "1"))
			{
				return false;
			}
		}
		else if (strcmp(psProfile->sToken.pszText, "core") == 0)
		{
			if (!DefinePredefinedMacro(psPP, "GL_core_profile", "1"))
			{
				return false;
			}
		}
		else
		{
			ReportError(psList, &psProfile->sToken, "Unexpected #version parameter: %s\n", psProfile->sToken.pszText);
			return false;
		}
	}
	else if (bProfiles && !IsWordNamed(psProfile, "es"))
	{
		ReportError(psList, psProfile != nullptr ? &psProfile->sToken : &psNumber->sToken,
		            "Syntax error, es must be presented after version number\n");
		return false;
	}

	// The version is kept in two places, and both must change together before the macros are
	// defined: RowAvailable calls for later directives read the copy in the extension state.
	psPrivate->ui32Version = ui32Version;
	psPP->psExtensionState->ui32Version = ui32Version;
	if (!IsKnownLanguageVersion(Language(psPP), ui32Version, psPP->psExtensionState) ||
	    !DefineVersionMacros(psPP, ui32Version))
	{
		return CountInternalError(psPrivate);
	}

	if (psPP->bRecordDirectives)
	{
		char acRecord[kRecordedTextLimit + 1];
		snprintf(acRecord, sizeof(acRecord), "#version %s%s%s", Text(psNumber), psProfile != nullptr ? " " : "",
		         psProfile != nullptr ? Text(psProfile) : "");
		// The earlier text is released first, and RecordText gives NULL on failure, so the field
		// never keeps a pointer to freed memory.
		free(psPP->psExtensionState->pszVersionText);
		psPP->psExtensionState->pszVersionText = RecordText(psPP, acRecord);
	}

	// The marker copies the number's token for its place in the source, but its ui32Line holds the
	// version itself. The walk therefore leaves the line of such a marker unshifted.
	GLSLToken sMarker = psNumber->sToken;
	sMarker.eKind = GLSL_TOKEN_VERSION_MARKER;
	sMarker.ui32Line = ui32Version;
	sMarker.pszText = nullptr;
	sMarker.ui32TextSize = 0;
	return InsertTokenAfter(psPP, psNumber, sMarker) != nullptr;
}

/* A '(' expression ')' or a literal of #line; false after the numbered message. */
bool LineNumberValue(GLSLPreprocessor *psPP, GLSLPPToken *psToken, GLSLPPToken *psLineEnd, uint32_t ui32NoClose,
                     uint32_t ui32Unparsable, int64_t *pi64Value, GLSLPPToken **ppsLast)
{
	GLSLMessageList *psList = PPMessageList(psPP);
	GLSLPPToken *psClose = psToken;
	// Finds the parenthesis that matches the first one. For "(1+(2))" the depth runs 1, 2, 1, 0
	// and the loop stops at the last token. Callers start it on a '(', so the count is at least 1
	// before any ')' lowers it.
	for (uint32_t ui32Depth = 0; psClose != nullptr && psClose != psLineEnd; psClose = psClose->psNext)
	{
		ui32Depth += IsKind(psClose, GLSL_TOKEN_LEFT_PAREN);
		if (IsKind(psClose, GLSL_TOKEN_RIGHT_PAREN) && --ui32Depth == 0)
		{
			break;
		}
	}
	if (psClose == nullptr || psClose == psLineEnd)
	{
		ReportError(psList, &psToken->sToken, "'' : syntax error (%u) #line\n", ui32NoClose);
		return false;
	}
	// The bound is the token after the closing parenthesis, so that the parenthesis belongs to the
	// expression.
	GLSLPPExpression *psExpression = ParsePPExpression(psPP, psToken, psClose->psNext);
	// The result is widened by its own signedness: the bits 0xFFFFFFFF become 4294967295 when
	// unsigned and -1 when signed.
	GLSLPPValue value = 0;
	const bool bOk = psExpression != nullptr && EvaluatePPExpression(psPP, psExpression, &value);
	FreePPExpression(psExpression);
	if (!bOk)
	{
		ReportError(psList, &psToken->sToken, "'' : syntax error (%u) #line\n", ui32Unparsable);
		return false;
	}
	*pi64Value = PPValueIsUnsigned(value) ? static_cast<int64_t>(PPValueBits(value))
	                                      : static_cast<int64_t>(static_cast<int32_t>(PPValueBits(value)));
	*ppsLast = psClose;
	return true;
}

// Base 0 again, so "010" yields 8 and "0x10" yields 16.
int64_t LiteralValue(const GLSLPPToken *psToken)
{
	return IsKind(psToken, GLSL_TOKEN_UINTCONSTANT) ? static_cast<int64_t>(strtoul(Text(psToken), nullptr, 0))
	                                                : static_cast<int64_t>(strtol(Text(psToken), nullptr, 0));
}

bool IsLiteral(const GLSLPPToken *psToken)
{
	return IsKind(psToken, GLSL_TOKEN_INTCONSTANT) || IsKind(psToken, GLSL_TOKEN_UINTCONSTANT);
}

// Turns the requested numbers into offsets that the walk adds to every later token, rather than
// renumbering tokens here. The operands are macro-expanded first and may be literals or
// parenthesised expressions.
bool ProcessLine(GLSLPreprocessor *psPP, GLSLPPToken *psHash, GLSLPPToken *psDirective, GLSLPPToken *psLineEnd)
{
	GLSLMessageList *psList = PPMessageList(psPP);
	const GLSLToken *psAt = &psDirective->sToken;
	if (psDirective->psNext == psLineEnd)
	{
		ReportError(psList, psAt, "'' : syntax error (0) #line\n");
		return false;
	}
	if (!ExpandDirectiveTokens(psPP, psDirective, psLineEnd))
	{
		return false;
	}
	GLSLPPToken *psToken = NextSignificantToken(psDirective, psLineEnd);
	if (psToken == nullptr)
	{
		ReportError(psList, psAt, "'' : syntax error (1) #line\n");
		return false;
	}

	int64_t i64Line = 0;
	if (IsKind(psToken, GLSL_TOKEN_LEFT_PAREN))
	{
		if (!LineNumberValue(psPP, psToken, psLineEnd, 2, 3, &i64Line, &psToken))
		{
			return false;
		}
	}
	else
	{
		if (IsKind(psToken, GLSL_TOKEN_PLUS))
		{
			psToken = NextSignificantToken(psToken, psLineEnd);
			if (psToken == nullptr)
			{
				ReportError(psList, psAt, "'' : syntax error (4) #line\n");
				return false;
			}
		}
		// Looks one token ahead just to choose the message; a minus sign fails in either case.
		if (IsKind(psToken, GLSL_TOKEN_DASH))
		{
			const bool bNumber = IsLiteral(NextSignificantToken(psToken, psLineEnd));
			ReportError(psList, &psToken->sToken,
			            bNumber ? "'' : syntax error (5) #line does not accept negative line number\n"
			                    : "'' : syntax error (6) #line\n");
			return false;
		}
		if (!IsLiteral(psToken))
		{
			ReportError(psList, &psToken->sToken, "'' : syntax error (7) #line\n");
			return false;
		}
		i64Line = LiteralValue(psToken);
	}

	const GLSLToken &sHash = psHash->sToken;
	// The physical line is used because ui32Line has already been shifted by an earlier #line. The
	// new offset thus replaces the old one instead of adding to it.
	int64_t i64Offset = i64Line - static_cast<int64_t>(sHash.ui32PhysicalLine);
	if (!RowAvailable(psPP, psPP->psExtensionState->ui32Version, GLSL_ROW_LINE_NUMBERS_OF_DIRECTIVE))
	{
		i64Offset -= 1;
	}

	GLSLPPToken *psString = NextSignificantToken(psToken, psLineEnd);
	// Without a string number the current offset stays. With one, the old offset is taken out
	// first: if the token shows string 5 under an offset of 5, its own number is 0, and asking for
	// 7 gives an offset of 7.
	int64_t i64StringOffset = psPP->i32StringOffset;
	if (psString != nullptr)
	{
		int64_t i64String = 0;
		if (IsKind(psString, GLSL_TOKEN_LEFT_PAREN))
		{
			if (!LineNumberValue(psPP, psString, psLineEnd, 8, 9, &i64String, &psString))
			{
				return false;
			}
		}
		else if (IsLiteral(psString))
		{
			i64String = LiteralValue(psString);
		}
		else
		{
			ReportError(psList, &psString->sToken, "'' : syntax error (10) #line\n");
			return false;
		}
		/* The string number in the token already carries the current offset. */
		i64StringOffset = i64String - (static_cast<int64_t>(sHash.ui32String) - psPP->i32StringOffset);
		if (IsLiteral(NextSignificantToken(psString, psLineEnd)))
		{
			ReportError(psList, &psString->sToken, "'' : syntax error (11) #line\n");
			return false;
		}
	}
	// Both offsets are stored at the very end, so a #line that fails leaves the numbering as it
	// was.
	psPP->i32LineOffset = static_cast<int32_t>(i64Offset);
	psPP->i32StringOffset = static_cast<int32_t>(i64StringOffset);
	return true;
}

// Removing a name that is not defined is allowed and changes nothing.
bool ProcessUndef(GLSLPreprocessor *psPP, GLSLPPToken *psDirective, GLSLPPToken *psLineEnd)
{
	GLSLMessageList *psList = PPMessageList(psPP);
	GLSLPPToken *psName = NextSignificantToken(psDirective, psLineEnd);
	if (psName == nullptr)
	{
		ReportError(psList, &psDirective->sToken, "Syntax error, no parameter specified for #undef\n");
		return false;
	}
	if (!IsWord(psName))
	{
		ReportError(psList, &psName->sToken, "Syntax error, invalid name for #undef\n");
		return false;
	}
	const char *pszName = psName->sToken.pszText;
	// Refusing the whole prefix keeps aui32ExtensionMacros true to the table, since no directive
	// can take an extension's macro away.
	if (strncmp(pszName, "GL_", 3) == 0)
	{
		ReportError(psList, &psName->sToken, "Syntax error, cannot #undef the predefined macro, %s\n", pszName);
		return false;
	}
	if (strcmp(pszName, "__LINE__") == 0 || strcmp(pszName, "__FILE__") == 0)
	{
		ReportWarning(psList, &psName->sToken, "Cannot undefine the predefined macro '%s'\n", pszName);
		return false;
	}
	if (NextSignificantToken(psName, psLineEnd) != nullptr)
	{
		ReportError(psList, &psName->sToken, "Syntax error, extra tokens at end of #undef\n");
		return false;
	}
	uint32_t ui32Id = 0;
	if (FindMacro(psPP, pszName, &ui32Id) != nullptr && !ReleaseSymbol(psPP->psMacroTable, ui32Id))
	{
		return CountInternalError(psPP->psPrivate);
	}
	return true;
}

// Returns nothing because ProcessDirective counts #error as handled; the outcome is carried by the
// reported message alone.
void ProcessError(GLSLPreprocessor *psPP, GLSLPPToken *psDirective, GLSLPPToken *psLineEnd)
{
	GLSLPPToken *psText = NextSignificantToken(psDirective, psLineEnd);
	// The message is cut from the source line, so a token without one, or an #error without text,
	// yields an empty message.
	if (psText == nullptr || psText->sToken.pszLineStart == nullptr)
	{
		ReportError(PPMessageList(psPP), &psDirective->sToken, "\n");
		return;
	}
	/* The raw source text, from the first token to the end of its line. */
	const char *pszStart = psText->sToken.pszLineStart + psText->sToken.ui32Column;
	const size_t uLength = strcspn(pszStart, "\r\n");
	ReportError(PPMessageList(psPP), &psDirective->sToken, "%.*s\n", static_cast<int>(uLength), pszStart);
}

/* Only the line end (possibly after whitespace) may follow. */
bool RestOfLineIsEmpty(GLSLPPToken *psDirective, GLSLPPToken *psLineEnd)
{
	// Stricter than NextSignificantToken: a backslash or a marker on the line also counts as text
	// here.
	for (GLSLPPToken *psToken = psDirective->psNext; psToken != nullptr && psToken != psLineEnd; psToken = psToken->psNext)
	{
		if (psToken->sToken.eKind != GLSL_TOKEN_WHITESPACE)
		{
			return false;
		}
	}
	return true;
}

/* #elif and #else: the next branch of the innermost level. */
bool ProcessLaterBranch(GLSLPreprocessor *psPP, GLSLPPToken *psDirective, GLSLPPToken *psLineEnd, bool bElse)
{
	GLSLMessageList *psList = PPMessageList(psPP);
	const GLSLToken *psAt = &psDirective->sToken;
	const char *pszName = bElse ? "else" : "elif";
	// The #if that this branch belongs to was never evaluated, so none of its branches may become
	// active.
	if (Depth(psPP) != 0 && Depth(psPP) != TrackedLevel(psPP))
	{
		return true; /* a level opened inside an excluded region */
	}
	if (bElse && !RestOfLineIsEmpty(psDirective, psLineEnd))
	{
		ReportError(psList, psAt, "Syntax error, invalid text after #endif\n");
		return false;
	}
	if (Depth(psPP) == 0)
	{
		ReportError(psList, psAt, "'' : syntax error #%s mismatch\n", pszName);
		return false;
	}
	// State 0 is a taken #if, 3 one not taken, 2 a taken #elif, 5 one not taken, 6 an #elif after
	// a taken branch, 1 a taken #else and 4 an #else left out. For example "#if 0", "#elif 1",
	// "#else" goes 3, 2, 4.
	uint32_t &ui32State = LevelState(psPP, TrackedLevel(psPP));
	switch (ui32State)
	{
	case 1:
	case 4:
		ReportError(psList, psAt, "'' : syntax error #%s after a #else\n", pszName);
		return false;
	case 0:
	case 2:
		// A branch was already taken, so the rest is left out. The condition of such an #elif is
		// not evaluated and cannot give an error.
		ui32State = bElse ? 4 : 6;
		return true;
	case 3:
	case 5:
	{
		if (bElse)
		{
			ui32State = 1;
			return true;
		}
		if (NextSignificantToken(psDirective, psLineEnd) == nullptr)
		{
			ReportError(psList, psAt, "invalid integer constant expression\n");
			ui32State = 5;
			return false;
		}
		GLSLPPValue value = 0;
		const bool bOk = EvaluateCondition(psPP, psDirective, psLineEnd, &value);
		// A condition that fails to evaluate counts as false, which leaves a later #elif or #else
		// free to be taken.
		ui32State = bOk && PPValueBits(value) != 0 ? 2 : 5;
		return bOk;
	}
	default:
		return true;
	}
}

} /* namespace */

// Opens a level even when the line is malformed. Otherwise the matching #endif would close an
// outer level or be reported as a mismatch.
bool TestIfdef(GLSLPreprocessor *psPP, GLSLPPToken *psFirst, GLSLPPToken *psLineEnd, bool bIfndef)
{
	GLSLMessageList *psList = PPMessageList(psPP);
	GLSLPPToken *psName = SignificantFrom(psFirst, psLineEnd);
	if (!IsWord(psName))
	{
		ReportError(psList, psName != nullptr ? &psName->sToken : &psLineEnd->sToken,
		            "Syntax error, #if[n]def expected an identifier\n");
		OpenLevel(psPP, &psLineEnd->sToken, true, 3);
		return false;
	}
	GLSLPPToken *psAfter = psName->psNext;
	if (IsKind(psAfter, GLSL_TOKEN_WHITESPACE))
	{
		psAfter = psAfter->psNext;
	}
	if (psAfter != psLineEnd)
	{
		ReportError(psList, &psName->sToken, "Syntax error, #if[n]def expected newline after identifier\n");
		OpenLevel(psPP, &psName->sToken, true, 3);
		return false;
	}
	const bool bDefined = FindMacro(psPP, psName->sToken.pszText, nullptr) != nullptr;
	// The comparison serves both forms: with the macro defined, #ifdef compares true with false
	// and opens state 0, while #ifndef compares true with true and opens state 3.
	return OpenLevel(psPP, &psName->sToken, true, bDefined != bIfndef ? 0 : 3);
}

// Expects a name, a colon and a behaviour, lets ApplyExtensionDirective do the work, and then
// places two tokens after the behaviour in the order marker, literal.
bool ProcessExtensionDirective(GLSLPreprocessor *psPP, GLSLPPToken *psFirst, GLSLPPToken *psLineEnd)
{
	GLSLMessageList *psList = PPMessageList(psPP);
	GLSLPPToken *psName = SignificantFrom(psFirst, psLineEnd);
	if (psName == nullptr)
	{
		ReportError(psList, &psFirst->sToken, "'' : extension name not specified\n");
		return false;
	}
	GLSLPPToken *psColon = NextSignificantToken(psName, psLineEnd);
	if (!IsKind(psColon, GLSL_TOKEN_COLON))
	{
		ReportError(psList, &psName->sToken, "'' : ':' missing after extension name\n");
		return false;
	}
	GLSLPPToken *psBehaviour = NextSignificantToken(psColon, psLineEnd);
	if (psBehaviour == nullptr)
	{
		ReportError(psList, &psColon->sToken, "'' : behaviour for extension not specified\n");
		return false;
	}
	uint32_t *pui32Snapshot = nullptr;
	if (!ApplyExtensionDirective(psPP->psPrivate, psPP->psExtensionState, &psName->sToken, &psBehaviour->sToken,
	                             psPP->bRecordDirectives, &pui32Snapshot))
	{
		return false;
	}

	/* The parser learns the enabled set at this point from two tokens: a
	 * marker and an int literal that refers to the snapshot. */
	GLSLToken sMarker = psBehaviour->sToken;
	sMarker.eKind = GLSL_TOKEN_EXTENSION_STATE_MARKER;
	sMarker.pszText = nullptr;
	sMarker.ui32TextSize = 0;
	char acIndex[16];
	// Names the last snapshot by its index, so it has to come after ApplyExtensionDirective. The
	// digits are copied into the string pool because acIndex ends with this call, while the token
	// lives on in the list.
	const int iLength = snprintf(acIndex, sizeof(acIndex), "%u", psPP->psExtensionState->ui32SnapshotCount - 1);
	char *pszIndex = CopyPoolString(psPP->psStringPool, acIndex, static_cast<uint32_t>(iLength));
	if (pszIndex == nullptr)
	{
		return CountInternalError(psPP->psPrivate);
	}
	GLSLToken sSnapshot = sMarker;
	sSnapshot.eKind = GLSL_TOKEN_INTCONSTANT;
	// In this one token pszLineStart does not point to source text but to the snapshot's words.
	// Code that prints or measures a source line must not use it from here.
	sSnapshot.pszLineStart = reinterpret_cast<const char *>(pui32Snapshot);
	sSnapshot.pszText = pszIndex;
	sSnapshot.ui32TextSize = static_cast<uint32_t>(iLength) + 1;
	GLSLPPToken *psMarker = InsertTokenAfter(psPP, psBehaviour, sMarker);
	return psMarker != nullptr && InsertTokenAfter(psPP, psMarker, sSnapshot) != nullptr;
}

// Dispatches one directive line. psFirst must be the token directly after the '#', because the
// hash is taken from its psPrevious. Conditionals are handled before the test for exclusion, and
// all other directives after it.
bool ProcessDirective(GLSLPreprocessor *psPP, GLSLPPToken *psFirst, GLSLPPToken *psLineEnd)
{
	GLSLMessageList *psList = PPMessageList(psPP);
	GLSLPPToken *psHash = psFirst->psPrevious;
	GLSLPPToken *psDirective = SignificantFrom(psFirst, psLineEnd);
	if (psDirective == nullptr)
	{
		// A '#' alone on its line is a valid directive that does nothing.
		return true;
	}
	const bool bExcluded = IsExcluded(psPP);
	if (!IsWord(psDirective))
	{
		if (bExcluded)
		{
			return true;
		}
		if (psDirective->sToken.pszText != nullptr)
		{
			ReportError(psList, &psDirective->sToken, "'' : Invalid directive %s\n", psDirective->sToken.pszText);
		}
		else
		{
			ReportError(psList, &psDirective->sToken, "'' : Invalid directive\n");
		}
		return false;
	}
	const char *pszDirective = psDirective->sToken.pszText;
	const GLSLToken *psAt = &psDirective->sToken;
	const bool bIf = strcmp(pszDirective, "if") == 0;
	const bool bIfdef = strcmp(pszDirective, "ifdef") == 0;
	const bool bIfndef = strcmp(pszDirective, "ifndef") == 0;
	const bool bInnermostTracked = Depth(psPP) == TrackedLevel(psPP);

	if (bIf || bIfdef || bIfndef)
	{
		if (bExcluded)
		{
			// Inside an excluded region the level is counted so that its #endif matches, but the
			// condition is not read, so bad text there goes unreported.
			return OpenLevel(psPP, psAt, false, 0);
		}
		if (!bIf)
		{
			return TestIfdef(psPP, psDirective->psNext, psLineEnd, bIfndef);
		}
		GLSLPPToken *psExpression = NextSignificantToken(psDirective, psLineEnd);
		if (psExpression == nullptr)
		{
			ReportError(psList, psAt, "invalid integer constant expression\n");
			OpenLevel(psPP, psAt, true, 3);
			return false;
		}
		GLSLPPValue value = 0;
		const bool bOk = EvaluateCondition(psPP, psDirective, psLineEnd, &value);
		// OpenLevel stands first so that the level is opened even when the condition failed; the
		// failure is still returned through bOk.
		return OpenLevel(psPP, psAt, true, bOk && PPValueBits(value) != 0 ? 0 : 3) && bOk;
	}
	// These come before the exclusion test because an #elif or #else is what can make an excluded
	// level active again.
	if (strcmp(pszDirective, "elif") == 0 || strcmp(pszDirective, "else") == 0)
	{
		// The third letter tells the two apart: 's' in "else", 'i' in "elif".
		return ProcessLaterBranch(psPP, psDirective, psLineEnd, pszDirective[2] == 's');
	}
	if (strcmp(pszDirective, "endif") == 0)
	{
		if (Depth(psPP) == 0)
		{
			ReportError(psList, psAt, "Syntax error, #endif mismatch\n");
			return false;
		}
		if (!RestOfLineIsEmpty(psDirective, psLineEnd))
		{
			ReportError(psList, psAt, "Syntax error, invalid text after #endif\n");
			return false;
		}
		// TrackedLevel drops just when the level being closed is a tracked one. For an untracked
		// level it must stay at the excluded level outside.
		if (bInnermostTracked)
		{
			TrackedLevel(psPP)--;
		}
		Depth(psPP)--;
		return true;
	}
	if (bExcluded)
	{
		return true;
	}
	if (strcmp(pszDirective, "define") == 0)
	{
		return DefineMacro(psPP, psDirective->psNext, psLineEnd, false);
	}
	if (strcmp(pszDirective, "undef") == 0)
	{
		return ProcessUndef(psPP, psDirective, psLineEnd);
	}
	if (strcmp(pszDirective, "error") == 0)
	{
		ProcessError(psPP, psDirective, psLineEnd);
		return true;
	}
	if (strcmp(pszDirective, "pragma") == 0)
	{
		return ProcessPragma(psPP, psDirective, psLineEnd);
	}
	if (strcmp(pszDirective, "extension") == 0)
	{
		return ProcessExtensionDirective(psPP, psDirective->psNext, psLineEnd);
	}
	if (strcmp(pszDirective, "version") == 0)
	{
		return ProcessVersion(psPP, psHash, psDirective, psLineEnd);
	}
	if (strcmp(pszDirective, "line") == 0)
	{
		return ProcessLine(psPP, psHash, psDirective, psLineEnd);
	}
	ReportError(psList, psAt, "'' : Invalid directive %s\n", pszDirective);
	return false;
}

namespace
{

/* Replaces an identifier by an int literal of a number. */
bool MakeNumberToken(GLSLPreprocessor *psPP, GLSLPPToken *psToken, uint32_t ui32Value)
{
	char acNumber[16];
	const int iLength = snprintf(acNumber, sizeof(acNumber), "%u", ui32Value);
	// The text goes to the string pool since the token outlives this buffer. ui32TextSize counts
	// the terminator, so "42" has size 3.
	char *pszText = CopyPoolString(psPP->psStringPool, acNumber, static_cast<uint32_t>(iLength));
	if (pszText == nullptr)
	{
		return CountInternalError(psPP->psPrivate);
	}
	psToken->sToken.eKind = GLSL_TOKEN_INTCONSTANT;
	psToken->sToken.pszText = pszText;
	psToken->sToken.ui32TextSize = static_cast<uint32_t>(iLength) + 1;
	return true;
}

/* A function-like #define whose parameters include __FILE__ keeps the name. */
bool DefinesFileParameter(GLSLPPToken *psDirective, GLSLPPToken *psLineEnd)
{
	GLSLPPToken *psName = NextSignificantToken(psDirective, psLineEnd);
	// The parenthesis must touch the name, which is why psNext is used and whitespace is not
	// passed over: "#define A (x)" is an object-like macro with "(x)" as its body.
	if (!IsWord(psName) || !IsKind(psName->psNext, GLSL_TOKEN_LEFT_PAREN))
	{
		return false;
	}
	for (GLSLPPToken *psToken = psName->psNext; psToken != nullptr && psToken != psLineEnd; psToken = psToken->psNext)
	{
		// The parameter list ends here, so a __FILE__ in the body does not count.
		if (IsKind(psToken, GLSL_TOKEN_RIGHT_PAREN))
		{
			return false;
		}
		if (IsWordNamed(psToken, "__FILE__"))
		{
			return true;
		}
	}
	return false;
}

} /* namespace */

// Needs psPrivate with its compiler context and its symbol table list in place. The nodes of
// *ppsFirst belong to the pool inside psPP, so psPP must stay alive while the list is in use.
bool PreprocessUnit(GLSLPreprocessor *psPP, GLSLCompilerPrivateState *psPrivate, GLSLStringPool *psStringPool,
                    const GLSLToken *psTokens, uint32_t ui32TokenCount, bool bRecordDirectives, GLSLPPToken **ppsFirst)
{
	// Zeroing first means that psMacroTable is NULL until the table is created, and
	// EndPreprocessing relies on that after an early failure.
	memset(psPP, 0, sizeof(*psPP));
	psPP->psPrivate = psPrivate;
	psPP->psExtensionState = &psPrivate->sExtensionState;
	psPP->psStringPool = psStringPool;
	psPP->bRecordDirectives = bRecordDirectives;
	*ppsFirst = nullptr;
	GLSLCompilerContext *psContext = psPrivate->psCompilerContext;
	GLSLMessageList *psList = CompileMessageList(psPrivate);

	/* 1. The unit's default version, and the macro table. */
	uint32_t ui32Version = 0;
	if (!DefaultLanguageVersion(psContext->eLanguage, &ui32Version) ||
	    !IsKnownLanguageVersion(psContext->eLanguage, ui32Version, psPP->psExtensionState))
	{
		return CountInternalError(psPrivate);
	}
	// This default holds until a #version replaces it. Whether the context supports it is checked
	// after the walk, so a unit with an accepted #version is not rejected for its default.
	psPrivate->ui32Version = ui32Version;
	psPP->psExtensionState->ui32Version = ui32Version;
	if (psPrivate->psSymbolTableList == nullptr)
	{
		return CountInternalError(psPrivate);
	}
	psPP->psMacroTable = CreateSymbolTable(psPrivate->psSymbolTableList, "Preprocessor state", kMacroTableEntries, nullptr);
	if (psPP->psMacroTable == nullptr || !DefineVersionMacros(psPP, ui32Version))
	{
		return CountInternalError(psPrivate);
	}
	if (psContext->eLanguage == GLSL_LANGUAGE_ES &&
	    (!DefinePredefinedMacro(psPP, "GL_ES", "1") || !DefinePredefinedMacro(psPP, "GL_FRAGMENT_PRECISION_HIGH", "1")))
	{
		return false;
	}

	/* 2. The token list. */
	if (!InitPPTokenPool(&psPP->sTokenPool, ui32TokenCount + ui32TokenCount / 4))
	{
		return CountInternalError(psPrivate);
	}
	/* A sentinel heads the list while the walk runs, so that every line has a
	 * token before it that no expansion replaces. */
	GLSLPPToken *psSentinel = AllocPPToken(&psPP->sTokenPool);
	if (psSentinel == nullptr)
	{
		return CountInternalError(psPrivate);
	}
	psSentinel->sToken.eKind = GLSL_TOKEN_WHITESPACE;
	psSentinel->ui8Skip = 1;
	GLSLPPToken *psPrevious = psSentinel;
	// The walk changes kinds, texts and numbers, so it works on copies and leaves the caller's
	// array alone. For 1000 tokens the pool was asked for 1250 nodes; the sentinel and the copies
	// take 1001, and the rest are there for inserted tokens.
	for (uint32_t i = 0; i < ui32TokenCount; i++)
	{
		GLSLPPToken *psToken = AllocPPToken(&psPP->sTokenPool);
		if (psToken == nullptr)
		{
			return CountInternalError(psPrivate);
		}
		psToken->sToken = psTokens[i];
		psToken->psPrevious = psPrevious;
		psPrevious->psNext = psToken;
		psPrevious = psToken;
	}

	/* 3. The walk, line by line. */
	psPP->aui32Conditional[0] = 0;
	psPP->aui32Conditional[1] = 0;
	// No directive sets the state of level 0, so it stays 0 and IsExcluded is false whenever no
	// conditional is open.
	psPP->aui32Conditional[2] = 0;
	bool bResult = true;
	uint32_t ui32CurrentString = ui32TokenCount != 0 ? psTokens[0].ui32String : 0;
	GLSLPPToken *psLineStart = psSentinel->psNext;
	while (psLineStart != nullptr)
	{
		/* Offsets of #line apply to every token after it, within its source string. */
		GLSLPPToken *psLineEnd = psLineStart;
		GLSLPPToken *psHash = nullptr;
		bool bSignificantSeen = false;
		// Looks for the end of the line and shifts each token on the way. The shift must be done
		// before the line is handled, because __LINE__, __FILE__ and messages take their numbers
		// from the tokens.
		for (;; psLineEnd = psLineEnd->psNext)
		{
			GLSLToken &sToken = psLineEnd->sToken;
			// Compares the number before the string offset is added below; the shifted number
			// would look like a change of string. The line offset ends with its source string,
			// while the string offset carries on.
			if (sToken.ui32String != ui32CurrentString)
			{
				ui32CurrentString = sToken.ui32String;
				psPP->i32LineOffset = 0;
			}
			if (sToken.eKind != GLSL_TOKEN_VERSION_MARKER)
			{
				sToken.ui32Line = static_cast<uint32_t>(static_cast<int64_t>(sToken.ui32Line) + psPP->i32LineOffset);
			}
			sToken.ui32String = static_cast<uint32_t>(static_cast<int64_t>(sToken.ui32String) + psPP->i32StringOffset);
			if (!bSignificantSeen && sToken.eKind != GLSL_TOKEN_WHITESPACE && sToken.eKind != GLSL_TOKEN_LINE_END &&
			    !IsPPMarkerKind(sToken.eKind))
			{
				bSignificantSeen = true;
				// Just the first significant token can make a line a directive; a '#' further
				// along leaves psHash NULL.
				psHash = sToken.eKind == GLSL_TOKEN_HASH ? psLineEnd : nullptr;
			}
			if (sToken.eKind == GLSL_TOKEN_LINE_END || sToken.eKind == GLSL_TOKEN_END_OF_INPUT ||
			    psLineEnd->psNext == nullptr)
			{
				break;
			}
		}
		GLSLPPToken *psNextLine = psLineEnd->psNext;

		if (psHash != nullptr)
		{
			GLSLPPToken *psDirective = NextSignificantToken(psHash, psLineEnd);
			/* #undef names the two as macros, so they stay names there too. */
			const bool bUndef = IsWordNamed(psDirective, "undef");
			const bool bDefine = IsWordNamed(psDirective, "define");
			// In a #define, __FILE__ is normally replaced at once and so gives the string of the
			// definition, but a parameter of that name must stay a name.
			const bool bKeepFile = bUndef || (bDefine && DefinesFileParameter(psDirective, psLineEnd));
			// Marks the line before the directive runs, so tokens that the directive inserts are
			// not caught by this loop. The end of input stays visible to the parser even on a
			// directive line.
			for (GLSLPPToken *psToken = psHash; psToken != psLineEnd->psNext; psToken = psToken->psNext)
			{
				if (psToken->sToken.eKind != GLSL_TOKEN_END_OF_INPUT)
				{
					psToken->ui8Skip = 1;
				}
				// Replaced early so that "#if __LINE__ > 5" has a number to evaluate. In a #define
				// it remains a name, and step 4 resolves what is left of it at the place of use.
				if (!bDefine && !bUndef && IsWordNamed(psToken, "__LINE__"))
				{
					bResult &= MakeNumberToken(psPP, psToken, psToken->sToken.ui32Line);
				}
				else if (!bKeepFile && IsWordNamed(psToken, "__FILE__"))
				{
					bResult &= MakeNumberToken(psPP, psToken, psToken->sToken.ui32String);
				}
			}
			const bool bLast = psLineEnd->sToken.eKind == GLSL_TOKEN_END_OF_INPUT;
			/* The directive's own tokens go to the directive; a version or
			 * extension marker it inserts lands before the line end. */
			if (!ProcessDirective(psPP, psHash->psNext, psLineEnd))
			{
				bResult = false;
			}
			// Read again after the directive has run, because it may have changed the list. The
			// end of input finishes the walk.
			psNextLine = bLast ? nullptr : psLineEnd->psNext;
		}
		else if (IsExcluded(psPP))
		{
			for (GLSLPPToken *psToken = psLineStart; psToken != psLineEnd->psNext; psToken = psToken->psNext)
			{
				if (psToken->sToken.eKind != GLSL_TOKEN_END_OF_INPUT)
				{
					psToken->ui8Skip = 1;
				}
			}
		}
		else
		{
			for (GLSLPPToken *psToken = psLineStart; psToken != psLineEnd->psNext; psToken = psToken->psNext)
			{
				if (IsWordNamed(psToken, "__LINE__"))
				{
					bResult &= MakeNumberToken(psPP, psToken, psToken->sToken.ui32Line);
				}
				else if (IsWordNamed(psToken, "__FILE__"))
				{
					bResult &= MakeNumberToken(psPP, psToken, psToken->sToken.ui32String);
				}
			}
			// Expansion may replace the first token of the line, so the token before it is kept as
			// the anchor. On the first line that is the sentinel.
			GLSLPPToken *psBefore = psLineStart->psPrevious;
			GLSLPPToken *psLast = nullptr;
			if (!ExpandMacros(psPP, psLineStart, psLineEnd, nullptr, &psLast))
			{
				// After a failed expansion the rest of the list is not walked, but the steps below
				// still run, so *ppsFirst is set in this case too.
				bResult = false;
				break;
			}
			// A macro call may have taken arguments from later lines, so the walk resumes behind
			// the last token of the run and not at the line found above. Without a last token it
			// resumes right after the anchor.
			psNextLine = psLast != nullptr ? psLast->psNext : psBefore->psNext;
		}
		psLineStart = psNextLine;
	}

	*ppsFirst = psSentinel->psNext;
	if (*ppsFirst != nullptr)
	{
		(*ppsFirst)->psPrevious = nullptr;
	}
	ReleasePPToken(&psPP->sTokenPool, psSentinel);

	/* 4. __LINE__ left by macro bodies takes the line of its invocation. */
	for (GLSLPPToken *psToken = *ppsFirst; psToken != nullptr; psToken = psToken->psNext)
	{
		if (IsWordNamed(psToken, "__LINE__"))
		{
			bResult &= MakeNumberToken(psPP, psToken, psToken->sToken.ui32Line);
		}
	}

	/* 5, 6. */
	if (Depth(psPP) != 0)
	{
		ReportErrorNoLocation(psList, "Premature end of source; preprocessor expected #endif\n");
		bResult = false;
	}
	// Uses the language and version in force after the walk, since a #version may have changed
	// both.
	if (!IsSupportedLanguageVersion(psContext->eLanguage, psContext->ui32MinLanguageVersion,
	                                psContext->ui32MaxLanguageVersion, psPrivate->ui32Version))
	{
		ReportErrorNoLocation(psList, " (Default) version %u is not supported in the current context\n",
		                      psPrivate->ui32Version);
		bResult = false;
	}
	return bResult;
}

// Call it after the surviving tokens have been collected, since their nodes go with the pool. The
// string pool belongs to the caller and is not released here.
void EndPreprocessing(GLSLPreprocessor *psPP)
{
	ReleasePPTokenPool(&psPP->sTokenPool);
	if (psPP->psMacroTable != nullptr)
	{
		// The table is taken out of the list before it is destroyed, so the list keeps no pointer
		// to it. Clearing the field afterwards stops a second call from destroying it again.
		DetachSymbolTable(psPP->psPrivate->psSymbolTableList, psPP->psMacroTable);
		DestroySymbolTable(psPP->psMacroTable);
		psPP->psMacroTable = nullptr;
	}
}
