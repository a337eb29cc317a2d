/*
 * Cuts shader strings into one growing token array, with token texts kept in a chunked pool or,
 * for operators, in static literals. ScanSource checks the starting version and drives a Scanner,
 * whose main loop picks a routine from the next character. A line end hands a pending '#' line to
 * the version and extension handling at once, so later text is cut under the language and version
 * just adopted. Comment state, the line number and the pending directive live in the Scanner and
 * carry over from one string to the next.
 */
#include "scanner.h"

#include <cstdlib>
#include <cstring>

#include "../api/compiler_private_state.h"
#include "diagnostics.h"
#include "extensions.h"
#include "version_gating.h"

// Bump allocation from the newest chunk; older chunks are not searched again, so their unused
// tails stay unused until the pool is freed. The bytes come back uninitialised and unaligned, fit
// for characters.
char *AllocPoolString(GLSLStringPool *psPool, uint32_t ui32Size)
{
	if (ui32Size > GLSL_STRING_POOL_CHUNK_SIZE)
	{
		return nullptr;
	}
	GLSLStringPoolChunk *psChunk = psPool->psNewest;
	// The size was bounded above, so this sum cannot wrap. With 16000 bytes used, a request of 383
	// still fits, while one of 384 reaches 16384 and opens a new chunk.
	if (psChunk == nullptr || psChunk->ui32Used + ui32Size >= GLSL_STRING_POOL_CHUNK_SIZE)
	{
		psChunk = static_cast<GLSLStringPoolChunk *>(malloc(sizeof(GLSLStringPoolChunk)));
		if (psChunk == nullptr)
		{
			return nullptr;
		}
		psChunk->psPrevious = psPool->psNewest;
		psChunk->ui32Used = 0;
		psPool->psNewest = psChunk;
	}
	char *pszResult = psChunk->acData + psChunk->ui32Used;
	psChunk->ui32Used += ui32Size;
	return pszResult;
}

// The source need not be terminated at ui32Length, which lets the scanner copy a slice straight
// out of the shader string.
char *CopyPoolString(GLSLStringPool *psPool, const char *pszText, uint32_t ui32Length)
{
	char *pszCopy = AllocPoolString(psPool, ui32Length + 1);
	if (pszCopy != nullptr)
	{
		memcpy(pszCopy, pszText, ui32Length);
		pszCopy[ui32Length] = '\0';
	}
	return pszCopy;
}

void FreeStringPool(GLSLStringPool *psPool)
{
	while (psPool->psNewest != nullptr)
	{
		// The link lies inside the chunk, so it has to be read before the chunk is freed. The loop
		// ends with psNewest NULL, which leaves the chunk chain empty and ready for new
		// allocations.
		GLSLStringPoolChunk *psPrevious = psPool->psNewest->psPrevious;
		free(psPool->psNewest);
		psPool->psNewest = psPrevious;
	}
}

namespace
{

struct OperatorText
{
	uint32_t eKind;
	const char *pszText;
};

// Serves both directions: character to kind for single characters, and kind to text for every
// entry. A result kind added to the merge table needs an entry here too, because ScanOperator
// takes strlen of its text.
const OperatorText kOperatorTexts[] = {
	{GLSL_TOKEN_TILDE, "~"},         {GLSL_TOKEN_AMPERSAND, "&"},     {GLSL_TOKEN_BANG, "!"},
	{GLSL_TOKEN_CARET, "^"},         {GLSL_TOKEN_COMMA, ","},         {GLSL_TOKEN_COLON, ":"},
	{GLSL_TOKEN_DASH, "-"},          {GLSL_TOKEN_DOT, "."},           {GLSL_TOKEN_EQUAL, "="},
	{GLSL_TOKEN_LEFT_ANGLE, "<"},    {GLSL_TOKEN_LEFT_BRACE, "{"},    {GLSL_TOKEN_LEFT_BRACKET, "["},
	{GLSL_TOKEN_LEFT_PAREN, "("},    {GLSL_TOKEN_PERCENT, "%"},       {GLSL_TOKEN_PLUS, "+"},
	{GLSL_TOKEN_QUESTION, "?"},      {GLSL_TOKEN_RIGHT_ANGLE, ">"},   {GLSL_TOKEN_RIGHT_BRACE, "}"},
	{GLSL_TOKEN_RIGHT_BRACKET, "]"}, {GLSL_TOKEN_RIGHT_PAREN, ")"},   {GLSL_TOKEN_SEMICOLON, ";"},
	{GLSL_TOKEN_SLASH, "/"},         {GLSL_TOKEN_STAR, "*"},          {GLSL_TOKEN_VERTICAL_BAR, "|"},
	{GLSL_TOKEN_BACKSLASH, "\\"},    {GLSL_TOKEN_HASH, "#"},          {GLSL_TOKEN_ADD_ASSIGN, "+="},
	{GLSL_TOKEN_AND_ASSIGN, "&="},   {GLSL_TOKEN_AND_OP, "&&"},       {GLSL_TOKEN_DEC_OP, "--"},
	{GLSL_TOKEN_DIV_ASSIGN, "/="},   {GLSL_TOKEN_EQ_OP, "=="},        {GLSL_TOKEN_INC_OP, "++"},
	{GLSL_TOKEN_GE_OP, ">="},        {GLSL_TOKEN_LE_OP, "<="},        {GLSL_TOKEN_LEFT_ASSIGN, "<<="},
	{GLSL_TOKEN_LEFT_OP, "<<"},      {GLSL_TOKEN_MOD_ASSIGN, "%="},   {GLSL_TOKEN_MUL_ASSIGN, "*="},
	{GLSL_TOKEN_NE_OP, "!="},        {GLSL_TOKEN_OR_ASSIGN, "|="},    {GLSL_TOKEN_OR_OP, "||"},
	{GLSL_TOKEN_RIGHT_ASSIGN, ">>="}, {GLSL_TOKEN_RIGHT_OP, ">>"},    {GLSL_TOKEN_SUB_ASSIGN, "-="},
	{GLSL_TOKEN_XOR_OP, "^^"},       {GLSL_TOKEN_XOR_ASSIGN, "^="},   {GLSL_TOKEN_HASH_HASH, "##"},
};

/* The one-character operator, or 0. */
uint32_t SingleCharacterOperator(char cChar)
{
	// The table holds the backslash for the sake of OperatorTokenText, but as input it may start a
	// line continuation, so it is kept out of the plain operators.
	if (cChar == '\\')
	{
		return 0;
	}
	for (const OperatorText &sOperator : kOperatorTexts)
	{
		// The terminator test skips the longer entries: '<' has to match "<" and not "<=" or
		// "<<=".
		if (sOperator.pszText[0] == cChar && sOperator.pszText[1] == '\0')
		{
			return sOperator.eKind;
		}
	}
	return 0;
}

/* The longer operator that cChar makes with the operator token before it, or 0. */
uint32_t MergedOperator(uint32_t ePrevious, char cChar)
{
	struct Merge
	{
		uint32_t ePrevious;
		char cChar;
		uint32_t eResult;
	};
	static const Merge kMerges[] = {
		{GLSL_TOKEN_HASH, '#', GLSL_TOKEN_HASH_HASH},        {GLSL_TOKEN_AMPERSAND, '&', GLSL_TOKEN_AND_OP},
		{GLSL_TOKEN_PLUS, '+', GLSL_TOKEN_INC_OP},           {GLSL_TOKEN_DASH, '-', GLSL_TOKEN_DEC_OP},
		{GLSL_TOKEN_LEFT_ANGLE, '<', GLSL_TOKEN_LEFT_OP},    {GLSL_TOKEN_RIGHT_ANGLE, '>', GLSL_TOKEN_RIGHT_OP},
		{GLSL_TOKEN_CARET, '^', GLSL_TOKEN_XOR_OP},          {GLSL_TOKEN_VERTICAL_BAR, '|', GLSL_TOKEN_OR_OP},
		{GLSL_TOKEN_AMPERSAND, '=', GLSL_TOKEN_AND_ASSIGN},  {GLSL_TOKEN_BANG, '=', GLSL_TOKEN_NE_OP},
		{GLSL_TOKEN_CARET, '=', GLSL_TOKEN_XOR_ASSIGN},      {GLSL_TOKEN_DASH, '=', GLSL_TOKEN_SUB_ASSIGN},
		{GLSL_TOKEN_EQUAL, '=', GLSL_TOKEN_EQ_OP},           {GLSL_TOKEN_LEFT_ANGLE, '=', GLSL_TOKEN_LE_OP},
		{GLSL_TOKEN_PERCENT, '=', GLSL_TOKEN_MOD_ASSIGN},    {GLSL_TOKEN_PLUS, '=', GLSL_TOKEN_ADD_ASSIGN},
		{GLSL_TOKEN_RIGHT_ANGLE, '=', GLSL_TOKEN_GE_OP},     {GLSL_TOKEN_SLASH, '=', GLSL_TOKEN_DIV_ASSIGN},
		{GLSL_TOKEN_STAR, '=', GLSL_TOKEN_MUL_ASSIGN},       {GLSL_TOKEN_VERTICAL_BAR, '=', GLSL_TOKEN_OR_ASSIGN},
		{GLSL_TOKEN_LEFT_OP, '=', GLSL_TOKEN_LEFT_ASSIGN},   {GLSL_TOKEN_RIGHT_OP, '=', GLSL_TOKEN_RIGHT_ASSIGN},
	};
	for (const Merge &sMerge : kMerges)
	{
		if (sMerge.ePrevious == ePrevious && sMerge.cChar == cChar)
		{
			return sMerge.eResult;
		}
	}
	return 0;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordCharacter(char c) { return IsLetter(c) || IsDigit(c); }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v'; }

/* A backslash, blanks or tabs, and a newline (a carriage return may come before it). */
bool IsContinuation(const char *pszBackslash)
{
	const char *q = pszBackslash + 1;
	while (*q == ' ' || *q == '\t')
	{
		q++;
	}
	return *q == '\n' || (q[0] == '\r' && q[1] == '\n');
}

/* What a number literal at the scan position turned out to be. */
struct NumberScan
{
	uint32_t eKind;        /* 0 when invalid */
	uint32_t ui32Length;   /* text of the token; for an invalid one up to and including the offending character */
};

// Measures the literal twice, once as an integer and once as a float, and lets the longer reading
// win. It reads no further than the string's terminator, and it neither reports nor consumes
// anything; ScanNumberLiteral does both.
NumberScan ScanNumber(const char *p)
{
	uint32_t ui32Integer = 0;
	if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
	{
		ui32Integer = 2;
		while (IsHexDigit(p[ui32Integer]))
		{
			ui32Integer++;
		}
		if (ui32Integer == 2)
		{
			// "0x" without digits is invalid. The offending character is counted in unless it is
			// the terminator, so that the caller cannot step past the end of the string.
			return {0, p[2] != '\0' ? 3u : 2u};
		}
		/* Hexadecimal literals are integers only. */
		if (p[ui32Integer] == 'u' || p[ui32Integer] == 'U')
		{
			return {GLSL_TOKEN_UINTCONSTANT, ui32Integer + 1};
		}
		if (IsWordCharacter(p[ui32Integer]))
		{
			return {0, ui32Integer + 1};
		}
		return {GLSL_TOKEN_INTCONSTANT, ui32Integer};
	}

	if (p[0] == '0')
	{
		// A leading zero means octal: "017" gives length 3, and "08" is invalid with length 2. A
		// plain "0" also ends here with length 1.
		ui32Integer = 1;
		while (p[ui32Integer] >= '0' && p[ui32Integer] <= '7')
		{
			ui32Integer++;
		}
		if (p[ui32Integer] == '8' || p[ui32Integer] == '9')
		{
			return {0, ui32Integer + 1};
		}
	}
	else
	{
		while (IsDigit(p[ui32Integer]))
		{
			ui32Integer++;
		}
	}

	/* The float syntax, measured from the start. */
	uint32_t ui32Float = 0;
	while (IsDigit(p[ui32Float]))
	{
		ui32Float++;
	}
	bool bPointOrExponent = false;
	if (p[ui32Float] == '.')
	{
		bPointOrExponent = true;
		ui32Float++;
		while (IsDigit(p[ui32Float]))
		{
			ui32Float++;
		}
	}
	if (p[ui32Float] == 'e' || p[ui32Float] == 'E')
	{
		// The exponent is measured on the side and taken over only if it has a digit. In "1e+" the
		// float length stays 1, so the 'e' is then met as a stray word character and the literal
		// is invalid with length 2.
		uint32_t ui32Exponent = ui32Float + 1;
		if (p[ui32Exponent] == '+' || p[ui32Exponent] == '-')
		{
			ui32Exponent++;
		}
		if (IsDigit(p[ui32Exponent]))
		{
			while (IsDigit(p[ui32Exponent]))
			{
				ui32Exponent++;
			}
			ui32Float = ui32Exponent;
			bPointOrExponent = true;
		}
	}

	const char cNext = p[ui32Float];
	if (cNext == 'f' || cNext == 'F')
	{
		// The suffix needs a point or an exponent before it: "1.0f" is a float of length 4, while
		// "1f" is invalid with length 2.
		return bPointOrExponent ? NumberScan{GLSL_TOKEN_FLOATCONSTANT, ui32Float + 1} : NumberScan{0, ui32Float + 1};
	}
	if ((cNext == 'l' && p[ui32Float + 1] == 'f') || (cNext == 'L' && p[ui32Float + 1] == 'F'))
	{
		// Both letters of the double suffix must have the same case. "1.0lf" has length 5; for
		// "1lf" the invalid length 2 stops at the 'l'.
		return bPointOrExponent ? NumberScan{GLSL_TOKEN_DOUBLECONSTANT, ui32Float + 2} : NumberScan{0, ui32Float + 1};
	}
	// A longer float reading means that a point or an exponent was found: "1.5" measures 1 as an
	// integer and 3 as a float. When both are equal, the text is an integer and its suffix is
	// checked below.
	if (ui32Float > ui32Integer)
	{
		return {GLSL_TOKEN_FLOATCONSTANT, ui32Float};
	}
	if (cNext == 'u' || cNext == 'U')
	{
		return {GLSL_TOKEN_UINTCONSTANT, ui32Integer + 1};
	}
	if (IsWordCharacter(cNext))
	{
		return {0, ui32Integer + 1};
	}
	return {GLSL_TOKEN_INTCONSTANT, ui32Integer};
}

// Holds the scan position and the state that outlives a single token. The routines called from
// Scan return false only to abort the whole scan; a lexical problem is reported and they still
// return true.
class Scanner
{
public:
	Scanner(GLSLCompilerPrivateState *psPrivate, GLSLStringPool *psPool, uint32_t *peLanguage, uint32_t *pui32Version)
		: m_psPrivate(psPrivate), m_psList(CompileMessageList(psPrivate)), m_psPool(psPool), m_peLanguage(peLanguage),
		  m_pui32Version(pui32Version)
	{
	}

	bool Scan(const char *const *ppszStrings, uint32_t ui32StringCount);

	// Allocated with realloc. The destructor does not free it: ScanSource hands it to the caller
	// or frees it after a failure.
	GLSLToken *m_psTokens = nullptr;
	uint32_t m_ui32Count = 0;

private:
	bool LineContinuationAvailable();
	bool AddToken(uint32_t eKind, const char *pszStart, const char *pszText, uint32_t ui32TextSize);
	bool ScanLineEnd();
	bool ScanIdentifier();
	bool ScanNumberLiteral();
	bool ScanBackslash();
	bool ScanOperator(uint32_t eKind);
	bool ScanInvalidCharacter();
	/* Consumes "\\", blanks and tabs (and carriage returns when bAllowReturns)
	 * and a newline, when they make a line continuation at m_p. */
	bool ConsumeContinuation(const char *pszBackslash, bool bAllowReturns, bool bWarn);
	bool DirectiveLineEnded(uint32_t ui32LineEnd);
	bool ScanVersionLine(const GLSLToken *psFirst, const GLSLToken *psLast, bool *pbVersionLine);
	bool AdoptVersion(uint32_t eLanguage, uint32_t ui32Version);
	void NewLine(const char *pszNext)
	{
		m_ui32Line++;
		m_pszLineStart = pszNext;
	}
	uint32_t Column(const char *pszAt) const
	{
		// A zero-based byte offset. Without a line start, as when no string had any text, the
		// column is 0.
		return m_pszLineStart != nullptr ? static_cast<uint32_t>(pszAt - m_pszLineStart) : 0;
	}

	GLSLCompilerPrivateState *m_psPrivate;
	GLSLMessageList *m_psList;
	GLSLStringPool *m_psPool;
	uint32_t *m_peLanguage;
	uint32_t *m_pui32Version;
	uint32_t m_ui32Capacity = 0;

	// The scan position, and the start of the physical line it is on. Both point into the current
	// source string, and tokens keep a copy of the line start, so the strings have to outlive any
	// use of that pointer.
	const char *m_p = nullptr;
	const char *m_pszLineStart = nullptr;
	uint32_t m_ui32String = 0;
	uint32_t m_ui32Line = 1;
	bool m_bBlockComment = false;
	bool m_bLineComment = false;
	// An index and not a pointer, because AddToken may move the array while the directive's line
	// is still being read.
	int64_t m_i64DirectiveStart = -1;     /* index of the '#' of a pending directive */
	bool m_bLineHasToken = false;
	bool m_bLineBeganWithHash = false;
};

// The answer depends on the language and version in force now, so a version line adopted earlier
// in the source can change it. The extension is tested only when the version alone does not allow
// continuations.
bool Scanner::LineContinuationAvailable()
{
	return IsVersionRowAvailableFor(*m_peLanguage, *m_pui32Version, m_psPrivate->psCompilerContext->ui32ContextVersion,
	                                GLSL_ROW_LINE_CONTINUATION) ||
	       TestAndMarkExtension(GLSL_EXT_ARB_SHADING_LANGUAGE_420PACK, &m_psPrivate->sExtensionState.sSets);
}

// Appends a token stamped with the current string and line. pszStart gives the column alone;
// pszText is stored as it is, so it must be a pool text, a static literal or NULL. ui32TextSize
// counts the terminator.
bool Scanner::AddToken(uint32_t eKind, const char *pszStart, const char *pszText, uint32_t ui32TextSize)
{
	if (m_ui32Count == m_ui32Capacity)
	{
		// Grows by a quarter from 32 entries: 32, 40, 50, 62 and so on. The check below keeps the
		// byte size within 32 bits.
		const uint64_t ui64Capacity = m_ui32Capacity == 0 ? 32u : m_ui32Capacity + m_ui32Capacity / 4u;
		if (ui64Capacity > UINT32_MAX / sizeof(GLSLToken))
		{
			return false;
		}
		// The result goes to a local first, so that after a failure m_psTokens still holds the old
		// block for ScanSource to free.
		GLSLToken *psTokens = static_cast<GLSLToken *>(realloc(m_psTokens, ui64Capacity * sizeof(GLSLToken)));
		if (psTokens == nullptr)
		{
			return false;
		}
		// realloc leaves the added part uninitialised; clearing it gives zero to token fields that
		// are not set below.
		memset(psTokens + m_ui32Capacity, 0, (ui64Capacity - m_ui32Capacity) * sizeof(GLSLToken));
		m_psTokens = psTokens;
		m_ui32Capacity = static_cast<uint32_t>(ui64Capacity);
	}
	GLSLToken *psToken = &m_psTokens[m_ui32Count++];
	psToken->eKind = eKind;
	psToken->pszLineStart = m_pszLineStart;
	psToken->ui32Unit = 0;
	psToken->ui32String = m_ui32String;
	psToken->ui32Line = m_ui32Line;
	psToken->ui32PhysicalLine = m_ui32Line;
	psToken->ui32Column = Column(pszStart);
	psToken->ui32TextSize = ui32TextSize;
	psToken->pszText = pszText;

	// The first token of a line that is neither whitespace nor a line end decides whether the line
	// began with '#'; ScanLineEnd resets both flags.
	if (eKind != GLSL_TOKEN_WHITESPACE && eKind != GLSL_TOKEN_LINE_END && !m_bLineHasToken)
	{
		m_bLineHasToken = true;
		m_bLineBeganWithHash = eKind == GLSL_TOKEN_HASH;
	}
	return true;
}

// Moves m_p and the line state only on success; on failure the caller still stands at the
// backslash and must handle it.
bool Scanner::ConsumeContinuation(const char *pszBackslash, bool bAllowReturns, bool bWarn)
{
	const char *q = pszBackslash + 1;
	bool bBlanks = false;
	while (*q == ' ' || *q == '\t' || (bAllowReturns && *q == '\r'))
	{
		bBlanks |= *q != '\r';
		q++;
	}
	if (!bAllowReturns && q[0] == '\r' && q[1] == '\n')
	{
		q++;
	}
	if (bBlanks && bWarn)
	{
		ReportWarningNoLocation(m_psList, "%d:%d:%d '%c' backslash and newline separated by space.\n", m_ui32String,
		                        m_ui32Line, Column(pszBackslash), '\\');
	}
	if (*q != '\n')
	{
		return false;
	}
	m_p = q + 1;
	NewLine(m_p);
	return true;
}

// A run of line ends becomes one token, and only '\n' advances the count: "\r\n\r\n" is one token
// and two lines.
bool Scanner::ScanLineEnd()
{
	const char *pszStart = m_p;
	uint32_t ui32NewLines = 0;
	while (*m_p == '\n' || *m_p == '\r')
	{
		ui32NewLines += *m_p == '\n';
		m_p++;
	}
	// Added before the line number moves on, so the token belongs to the line that it ends. It is
	// also the last token of a pending directive, whose index is passed on below.
	if (!AddToken(GLSL_TOKEN_LINE_END, pszStart, nullptr, 0))
	{
		return false;
	}
	m_ui32Line += ui32NewLines;
	m_pszLineStart = m_p;
	m_bLineHasToken = false;
	m_bLineBeganWithHash = false;
	return DirectiveLineEnded(m_ui32Count - 1);
}

// Reads a word that may run over several physical lines. The start position is saved first,
// because each continuation moves the scanner's line state on.
bool Scanner::ScanIdentifier()
{
	const char *pszStart = m_p;
	const char *pszLineStart = m_pszLineStart;
	const uint32_t ui32Line = m_ui32Line;
	const char *q = m_p;
	bool bContinued = false;
	for (;;)
	{
		while (IsWordCharacter(*q))
		{
			q++;
		}
		if (*q != '\\' || !LineContinuationAvailable())
		{
			break;
		}
		if (!IsContinuation(q))
		{
			ReportErrorNoLocation(m_psList, "stray '\\' in program\n");
			break;
		}
		// IsContinuation has just accepted the same text, so this succeeds and its result can be
		// ignored.
		ConsumeContinuation(q, false, true);
		bContinued = true;
		q = m_p;
	}
	m_p = q;

	/* The text without the continuations. */
	const uint32_t ui32RawLength = static_cast<uint32_t>(q - pszStart);
	// The raw length is an upper bound, since dropping continuations only shortens the text. For
	// "fo", a backslash, a newline and "o" it reserves 6 bytes, and the stored text "foo" has size
	// 4.
	char *pszText = AllocPoolString(m_psPool, ui32RawLength + 1);
	if (pszText == nullptr)
	{
		return false;
	}
	uint32_t ui32Length = 0;
	for (const char *r = pszStart; r < q;)
	{
		if (bContinued && *r == '\\')
		{
			while (*r != '\n')
			{
				r++;
			}
			r++;
			continue;
		}
		pszText[ui32Length++] = *r++;
	}
	pszText[ui32Length] = '\0';

	const char *pszCurrentLineStart = m_pszLineStart;
	const uint32_t ui32CurrentLine = m_ui32Line;
	// The token must carry the line and column where the word began, so the saved state is put
	// back around AddToken and the current state is restored afterwards, even when adding fails.
	m_pszLineStart = pszLineStart;
	m_ui32Line = ui32Line;
	const bool bAdded = AddToken(GLSL_TOKEN_IDENTIFIER, pszStart, pszText, ui32Length + 1);
	m_pszLineStart = pszCurrentLineStart;
	m_ui32Line = ui32CurrentLine;
	return bAdded;
}

bool Scanner::ScanNumberLiteral()
{
	const NumberScan sNumber = ScanNumber(m_p);
	if (sNumber.eKind == 0)
	{
		ReportErrorNoLocation(m_psList, "%d:%d:%d invalid number literal '%.*s'.\n", m_ui32String, m_ui32Line, Column(m_p),
		                      static_cast<int>(sNumber.ui32Length), m_p);
		// An invalid literal leaves no token behind; the scan resumes after the offending
		// character.
		m_p += sNumber.ui32Length;
		return true;
	}
	char *pszText = CopyPoolString(m_psPool, m_p, sNumber.ui32Length);
	if (pszText == nullptr || !AddToken(sNumber.eKind, m_p, pszText, sNumber.ui32Length + 1))
	{
		return false;
	}
	m_p += sNumber.ui32Length;
	return true;
}

// Handles a backslash outside words and comments. A continuation vanishes without a token, so the
// tokens on both sides belong to one logical line; otherwise the backslash becomes a token of its
// own.
bool Scanner::ScanBackslash()
{
	const char *pszBackslash = m_p;
	if (!LineContinuationAvailable())
	{
		ReportErrorNoLocation(m_psList, "%d:%d:%d line continuation is not supported for this shader.\n", m_ui32String,
		                      m_ui32Line, Column(pszBackslash));
	}
	else if (ConsumeContinuation(pszBackslash, true, true))
	{
		return true;
	}
	m_p = pszBackslash + 1;
	return AddToken(GLSL_TOKEN_BACKSLASH, pszBackslash, OperatorTokenText(GLSL_TOKEN_BACKSLASH), 2);
}

bool Scanner::ScanOperator(uint32_t eKind)
{
	if (m_ui32Count != 0)
	{
		GLSLToken *psPrevious = &m_psTokens[m_ui32Count - 1];
		// Looks only at the token directly before. Blanks are tokens too, so "< =" stays two
		// operators while "<=" becomes one, which keeps the column of its first character.
		const uint32_t eMerged = MergedOperator(psPrevious->eKind, *m_p);
		if (eMerged != 0)
		{
			psPrevious->eKind = eMerged;
			psPrevious->pszText = OperatorTokenText(eMerged);
			psPrevious->ui32TextSize = static_cast<uint32_t>(strlen(psPrevious->pszText)) + 1;
			m_p++;
			return true;
		}
	}
	const char *pszText = OperatorTokenText(eKind);
	if (!AddToken(eKind, m_p, pszText, 2))
	{
		return false;
	}
	m_p++;
	// Only the first '#' is remembered until the line ends; a later one on the same line does not
	// move the start. If a second '#' merges with it, the remembered token has become "##" and is
	// no longer taken for a directive's '#'.
	if (eKind == GLSL_TOKEN_HASH && m_i64DirectiveStart < 0)
	{
		m_i64DirectiveStart = m_ui32Count - 1;
	}
	return true;
}

bool Scanner::ScanInvalidCharacter()
{
	const unsigned char ucChar = static_cast<unsigned char>(*m_p);
	// Bytes from 0x80 up pass without a warning on a line that began with '#'. They still become
	// tokens, like any other invalid character.
	if (!(ucChar >= 0x80 && m_bLineBeganWithHash))
	{
		ReportWarningNoLocation(m_psList, "%d:%d:%d '%c' is an invalid character.\n", m_ui32String, m_ui32Line,
		                        Column(m_p), *m_p);
	}
	char *pszText = CopyPoolString(m_psPool, m_p, 1);
	if (pszText == nullptr || !AddToken(GLSL_TOKEN_INVALID_CHARACTER, m_p, pszText, 2))
	{
		return false;
	}
	m_p++;
	return true;
}

// Stores the new language and version before checking them, so they stay changed even when the
// check fails. The language also goes to the compiler context. A failed check ends the scan.
bool Scanner::AdoptVersion(uint32_t eLanguage, uint32_t ui32Version)
{
	*m_peLanguage = eLanguage;
	m_psPrivate->psCompilerContext->eLanguage = eLanguage;
	*m_pui32Version = ui32Version;
	if (!IsKnownLanguageVersion(eLanguage, ui32Version, &m_psPrivate->sExtensionState))
	{
		return CountInternalError(m_psPrivate);
	}
	return true;
}

bool IsSignificant(const GLSLToken *psToken)
{
	return psToken->eKind != GLSL_TOKEN_WHITESPACE && psToken->eKind != GLSL_TOKEN_LINE_END;
}

bool IsWord(const GLSLToken *psToken, const char *pszText)
{
	return psToken != nullptr && psToken->eKind == GLSL_TOKEN_IDENTIFIER &&
	       (pszText == nullptr || strcmp(psToken->pszText, pszText) == 0);
}

// Recognises '#', "version", an integer and an optional profile word, and adopts what they name.
// pbVersionLine can be true without anything being adopted; the line is then still kept away from
// the extension handling.
bool Scanner::ScanVersionLine(const GLSLToken *psFirst, const GLSLToken *psLast, bool *pbVersionLine)
{
	const GLSLToken *apsWords[5] = {};
	uint32_t ui32Words = 0;
	for (const GLSLToken *psToken = psFirst; psToken <= psLast; psToken++)
	{
		if (IsSignificant(psToken))
		{
			// A sixth word is counted but not stored, which is enough to mark the line as too long
			// without overrunning the array.
			if (ui32Words == 5)
			{
				ui32Words++;
				break;
			}
			apsWords[ui32Words++] = psToken;
		}
	}
	*pbVersionLine = ui32Words >= 3 && apsWords[0]->eKind == GLSL_TOKEN_HASH && IsWord(apsWords[1], "version") &&
	                 apsWords[2]->eKind == GLSL_TOKEN_INTCONSTANT;
	if (!*pbVersionLine || ui32Words > 5 || (ui32Words >= 4 && !IsWord(apsWords[3], nullptr)))
	{
		return true;
	}

	// Base 0 follows the literal's own prefix, so 0x64 reads as 100.
	const uint32_t ui32Version = static_cast<uint32_t>(strtol(apsWords[2]->pszText, nullptr, 0));
	const GLSLCompilerContext *psContext = m_psPrivate->psCompilerContext;
	const bool bProfile = ui32Words >= 4;
	// Asked for the version named on the line, not for the one in force, while the language is
	// still the one in force.
	const bool bProfilesAvailable =
		IsVersionRowAvailableFor(*m_peLanguage, ui32Version, psContext->ui32ContextVersion, GLSL_ROW_VERSION_PROFILES);
	if ((bProfile && !bProfilesAvailable) || ui32Words == 5)
	{
		return true;
	}
	const bool bES = bProfile && strcmp(apsWords[3]->pszText, "es") == 0;
	auto IsESVersion = [&](uint32_t ui32Number) {
		return IsSupportedLanguageVersion(GLSL_LANGUAGE_ES, 0, 0, ui32Number);
	};

	// A compile that is already ES stays ES. A bare number is accepted where that version knows no
	// profiles; otherwise the word "es" is required. Anything else leaves the version as it was.
	if (*m_peLanguage == GLSL_LANGUAGE_ES)
	{
		if ((!bProfile && !bProfilesAvailable && IsESVersion(ui32Version)) || (bES && IsESVersion(ui32Version)))
		{
			return AdoptVersion(GLSL_LANGUAGE_ES, ui32Version);
		}
		return true;
	}
	if (!bES)
	{
		/* Version 100 is the first ES version, whatever the compile began as. */
		if (ui32Version == 100)
		{
			m_psPrivate->ui8ESForced = 1;
			return AdoptVersion(GLSL_LANGUAGE_ES, 100);
		}
		if (IsSupportedLanguageVersion(GLSL_LANGUAGE_DESKTOP, psContext->ui32MinLanguageVersion,
		                               psContext->ui32MaxLanguageVersion, ui32Version))
		{
			return AdoptVersion(GLSL_LANGUAGE_DESKTOP, ui32Version);
		}
		return true;
	}
	// Switching from desktop to ES by profile starts at 300: "#version 300 es" can switch, while
	// "#version 100 es" changes nothing.
	if (ui32Version >= 300 && IsESVersion(ui32Version))
	{
		return AdoptVersion(GLSL_LANGUAGE_ES, ui32Version);
	}
	return true;
}

bool Scanner::DirectiveLineEnded(uint32_t ui32LineEnd)
{
	if (m_i64DirectiveStart < 0)
	{
		return true;
	}
	const GLSLToken *psFirst = &m_psTokens[m_i64DirectiveStart];
	const GLSLToken *psLast = &m_psTokens[ui32LineEnd];
	// Cleared before the line is interpreted, so that the next '#' starts a directive of its own.
	m_i64DirectiveStart = -1;
	bool bVersionLine = false;
	if (!ScanVersionLine(psFirst, psLast, &bVersionLine))
	{
		return false;
	}
	if (!bVersionLine)
	{
		// Gets the version in force at this point, so an extension line after the version line is
		// judged by the adopted version.
		ScanExtensionDirective(m_psPrivate, psFirst, psLast, *m_peLanguage, *m_pui32Version);
	}
	return true;
}

bool Scanner::Scan(const char *const *ppszStrings, uint32_t ui32StringCount)
{
	for (uint32_t ui32String = 0; ui32String < ui32StringCount; ui32String++)
	{
		const char *pszString = ppszStrings[ui32String];
		// Skipped strings still use up their index, so the string numbers in tokens and messages
		// match the caller's array.
		if (pszString == nullptr || pszString[0] == '\0')
		{
			continue;
		}
		m_ui32String = ui32String;
		m_p = pszString;
		// Columns start again with each string, while the line number runs on.
		m_pszLineStart = pszString;
		while (*m_p != '\0')
		{
			const char c = *m_p;
			// Newlines inside a block comment are counted but give no line end token, so a
			// directive can continue after a comment that spans lines.
			if (m_bBlockComment)
			{
				if (c == '*' && m_p[1] == '/')
				{
					m_bBlockComment = false;
					m_p += 2;
				}
				else
				{
					m_p++;
					if (c == '\n')
					{
						NewLine(m_p);
					}
				}
				continue;
			}
			if (m_bLineComment)
			{
				// The line end is not consumed here; the next turn of the loop makes its token,
				// which also completes a directive that has a comment behind it.
				if (c == '\n' || c == '\r')
				{
					m_bLineComment = false;
				}
				else if (c == '\\' && (m_p[1] == '\n' || (m_p[1] == '\r' && m_p[2] == '\n')) &&
				         LineContinuationAvailable())
				{
					m_p += m_p[1] == '\n' ? 2 : 3;
					NewLine(m_p);
				}
				else
				{
					m_p++;
				}
				continue;
			}

			bool bOk = true;
			if (IsBlank(c))
			{
				const char *pszStart = m_p;
				while (IsBlank(*m_p))
				{
					m_p++;
				}
				bOk = AddToken(GLSL_TOKEN_WHITESPACE, pszStart, nullptr, 0);
			}
			else if (c == '/' && m_p[1] == '*')
			{
				m_bBlockComment = true;
				m_p += 2;
			}
			else if (c == '/' && m_p[1] == '/')
			{
				m_bLineComment = true;
				m_p += 2;
			}
			else if (c == '\n' || c == '\r')
			{
				bOk = ScanLineEnd();
			}
			else if (IsLetter(c))
			{
				bOk = ScanIdentifier();
			}
			else if (IsDigit(c) || (c == '.' && IsDigit(m_p[1])))
			{
				bOk = ScanNumberLiteral();
			}
			else if (c == '\\')
			{
				bOk = ScanBackslash();
			}
			else if (const uint32_t eOperator = SingleCharacterOperator(c))
			{
				bOk = ScanOperator(eOperator);
			}
			else
			{
				bOk = ScanInvalidCharacter();
			}
			if (!bOk)
			{
				return false;
			}
		}
	}
	if (m_bBlockComment)
	{
		ReportErrorNoLocation(m_psList, "Reached end of source inside a comment!\n");
	}
	// With no text at all m_p is still NULL, so an empty literal stands in for the start. The
	// token array therefore ends with this token even for empty input.
	return AddToken(GLSL_TOKEN_END_OF_INPUT, m_p != nullptr ? m_p : "", nullptr, 0);
}

} /* namespace */

// The texts are static literals, so tokens can point to them without a pool copy and they outlive
// any pool.
const char *OperatorTokenText(uint32_t eKind)
{
	for (const OperatorText &sOperator : kOperatorTexts)
	{
		if (sOperator.eKind == eKind)
		{
			return sOperator.pszText;
		}
	}
	return nullptr;
}

bool ScanSource(GLSLCompilerPrivateState *psPrivate, const char *const *ppszStrings, uint32_t ui32StringCount,
                GLSLToken **ppsTokens, uint32_t *pui32TokenCount, GLSLStringPool *psPool, uint32_t *peLanguage,
                uint32_t *pui32Version)
{
	*ppsTokens = nullptr;
	*pui32TokenCount = 0;
	if (!IsKnownLanguageVersion(*peLanguage, *pui32Version, &psPrivate->sExtensionState))
	{
		return CountInternalError(psPrivate);
	}

	Scanner sScanner(psPrivate, psPool, peLanguage, pui32Version);
	// A NULL array is scanned as zero strings, which still gives the end token.
	if (!sScanner.Scan(ppszStrings, ppszStrings != nullptr ? ui32StringCount : 0))
	{
		free(sScanner.m_psTokens);
		return CountInternalError(psPrivate);
	}
	*ppsTokens = sScanner.m_psTokens;
	*pui32TokenCount = sScanner.m_ui32Count;
	// The caller now owns the token array, from realloc, and must keep the pool alive as long as
	// it reads the texts of words and numbers.
	return true;
}
