/*
 * Runs the parser on short sources and on hand-made token arrays and checks its result code, its
 * messages and the token kinds it leaves behind. ParseRun holds the state of one run: Tokens
 * scans, filters and classifies a source into asTokens, and Parse points the stream at that array
 * and parses it. Tests of unusual tokens fill asTokens themselves and skip the scanner. The parser
 * can change token kinds in the array, which is how the struct-name tests see its decisions.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "glsl/parse/parser.h"
#include "glsl/scan/keywords.h"
#include "glsl/scan/scanner.h"
#include "glsl/sema/symbol_records.h"
#include "glsl/sema/symbol_table.h"
#include "test_support.h"

namespace
{

/* Source text, scanned and classified as the front end would, then parsed
 * with a program table (grammar actions build nothing yet). */
struct ParseRun
{
	CompileState sState;
	GLSLStringPool sPool{};
	GLSLToken *psScanned = nullptr;
	// Must not be resized while a parse runs, because the stream points straight into it.
	std::vector<GLSLToken> asTokens;
	GLSLSymbolTable *psTable = nullptr;
	GLSLTokenStream sStream{};
	GLSLParseContext *psContext = nullptr;

	explicit ParseRun(uint32_t eLanguage = GLSL_LANGUAGE_DESKTOP, uint32_t ui32Version = 450)
		: sState(eLanguage, ui32Version)
	{
		sState.sPrivate.sLanguage.ui32Version = ui32Version;
		sState.sPrivate.sSymbols.psSymbolTableList =
			static_cast<GLSLSymbolTableList *>(calloc(1, sizeof(GLSLSymbolTableList)));
		psTable = CreateSymbolTable(sState.sPrivate.sSymbols.psSymbolTableList, "Program", 250, nullptr);
		// The context gets the address of sStream while the stream is still empty; Parse fills it
		// in later.
		psContext = CreateParseContext(&sState.sContext, GLSL_SHADER_VERTEX, psTable, &sStream, 0);
		psContext->ui32LanguageVersion = ui32Version;
	}
	~ParseRun()
	{
		// The scratch list hangs on the stream and is released separately from the context.
		FreeParserScratchList(&sStream);
		FreeParseContext(psContext);
		DestroySymbolTable(psTable);
		FreeSymbolTableList(sState.sPrivate.sSymbols.psSymbolTableList);
		free(psScanned);
		FreeStringPool(&sPool);
	}

	/* Tokens of a source without directives: whitespace and line ends dropped. */
	void Tokens(const char *pszSource)
	{
		uint32_t ui32Count = 0;
		// Language and version are handed over as local copies, so the scanner can write to them
		// without changing the compile state.
		uint32_t eLanguage = sState.sContext.eLanguage;
		uint32_t ui32Version = sState.sPrivate.sLanguage.ui32Version;
		const char *apszStrings[] = {pszSource};
		// A failed assertion leaves this helper but not the test; Parse(const char *) would then
		// go on with an empty token array.
		ASSERT_TRUE(ScanSource(&sState.sPrivate, apszStrings, 1, &psScanned, &ui32Count, &sPool, &eLanguage, &ui32Version));
		ReportLexicalMessages(&sState.sList, &sPool, nullptr, true);
		for (uint32_t i = 0; i < ui32Count; i++)
		{
			if (psScanned[i].eKind != GLSL_TOKEN_WHITESPACE && psScanned[i].eKind != GLSL_TOKEN_LINE_END)
			{
				asTokens.push_back(psScanned[i]);
			}
		}
		// Keywords are classified after the filtering, so the array already has the form the
		// parser reads.
		ClassifyKeywords(&sState.sPrivate, asTokens.data(), static_cast<uint32_t>(asTokens.size()));
	}

	// Parses whatever asTokens holds, scanned or hand-made.
	int Parse()
	{
		sStream.psPrivateState = &sState.sPrivate;
		sStream.psTokens = asTokens.data();
		sStream.ui32TokenCount = static_cast<uint32_t>(asTokens.size());
		return ParseTranslationUnit(&sStream, psContext);
	}

	int Parse(const char *pszSource)
	{
		Tokens(pszSource);
		return Parse();
	}

	std::string Messages() const { return AllMessages(sState.sList); }
};

TEST(Parser, VerdictsOnShortSources)
{
	struct Case
	{
		const char *pszSource;
		int iResult;
		const char *pszMessages;
	};
	// Accepted rows include an else after two ifs and a comma after a conditional expression,
	// where the grammar needs a precedence rule. In the failing rows an unexpected name is quoted,
	// as in 'y', while a symbol gives the general text; running out of tokens gives a message
	// without a line.
	const Case kCases[] = {
		{";", GLSL_PARSE_ACCEPTED, ""},
		{"", GLSL_PARSE_FAILED, "ERROR: Unexpected end of source found\n"},
		{"float x;", GLSL_PARSE_ACCEPTED, ""},
		{")", GLSL_PARSE_FAILED, "ERROR: 0:1: Unexpected syntax error\n"},
		{"float x y;", GLSL_PARSE_FAILED, "ERROR: 0:1: 'y' : syntax error\n"},
		{"bool a, b; void x(); void y(); void main() { if (a) if (b) x(); else y(); }", GLSL_PARSE_ACCEPTED, ""},
		{"bool a; float x, b, c, d; void main() { x = a ? b : c, d; }", GLSL_PARSE_ACCEPTED, ""},
		{"void main() { for (int i = 0; i < 4; i++) { continue; } }", GLSL_PARSE_ACCEPTED, ""},
		{"int k; void main() { switch (k) { case 1: break; default: k = 2; } }", GLSL_PARSE_ACCEPTED, ""},
		{"layout(location = 0) out vec4 c; uniform B { mat4 m[2]; } b[3];", GLSL_PARSE_ACCEPTED, ""},
		{"int x; void main() { x = 1 +; }", GLSL_PARSE_FAILED, "ERROR: 0:1: Unexpected syntax error\n"},
		{"void main() {", GLSL_PARSE_FAILED, "ERROR: Unexpected end of source found\n"},
	};
	for (const Case &sCase : kCases)
	{
		ParseRun sRun;
		EXPECT_EQ(sRun.Parse(sCase.pszSource), sCase.iResult) << sCase.pszSource;
		EXPECT_EQ(sRun.Messages(), sCase.pszMessages) << sCase.pszSource;
	}
}

TEST(Parser, TokenCodesOutsideTheGrammarAreSyntaxErrors)
{
	// These codes must be refused with the ordinary message, including 9999, so an unknown code
	// has to be handled before it is used to look anything up.
	for (uint32_t eKind : {259u, 409u, 445u, 458u, 546u, 547u, 9999u, 5u})
	{
		ParseRun sRun;
		sRun.asTokens = {MakeToken(eKind, "?"), MakeToken(GLSL_TOKEN_SEMICOLON, ";"), MakeToken(GLSL_TOKEN_END_OF_INPUT, nullptr)};
		EXPECT_EQ(sRun.Parse(), GLSL_PARSE_FAILED) << eKind;
		EXPECT_EQ(sRun.Messages(), "ERROR: 0:1: Unexpected syntax error\n") << eKind;
	}
	ParseRun sRun;
	// The extension marker turns up in the middle of an initializer, and it has a message of its
	// own in place of the general one.
	sRun.asTokens = {MakeToken(309, "float"),
	                 MakeToken(GLSL_TOKEN_IDENTIFIER, "x"),
	                 MakeToken(GLSL_TOKEN_EQUAL, "="),
	                 MakeToken(GLSL_TOKEN_EXTENSION_STATE_MARKER, "#"),
	                 MakeToken(GLSL_TOKEN_SEMICOLON, ";"),
	                 MakeToken(GLSL_TOKEN_END_OF_INPUT, nullptr)};
	EXPECT_EQ(sRun.Parse(), GLSL_PARSE_FAILED);
	EXPECT_EQ(sRun.Messages(), "ERROR: 0:1: Syntax error: Unexpected extension directive\n");
}

TEST(Parser, AnArrayWithoutItsEndTokenEndsSafely)
{
	ParseRun sRun;
	// With no end token, ui32TokenCount is what stops the reading: a lone semicolon is a complete
	// source, while an open brace still reports the end of the source.
	sRun.asTokens = {MakeToken(GLSL_TOKEN_SEMICOLON, ";")};
	EXPECT_EQ(sRun.Parse(), GLSL_PARSE_ACCEPTED);
	ParseRun sOpen;
	sOpen.asTokens = {MakeToken(GLSL_TOKEN_LEFT_BRACE, "{")};
	EXPECT_EQ(sOpen.Parse(), GLSL_PARSE_FAILED);
	EXPECT_EQ(sOpen.Messages(), "ERROR: Unexpected end of source found\n");
}

TEST(Parser, DeepNestingExhaustsTheStacksWithResultTwo)
{
	std::string sSource = "int x; void main() { x = ";
	// The brackets are balanced, so depth is the only reason to fail. The message is the general
	// syntax error; the result code alone tells the two failures apart.
	sSource += std::string(12000, '(');
	sSource += "1";
	sSource += std::string(12000, ')');
	sSource += "; }";
	ParseRun sRun;
	EXPECT_EQ(sRun.Parse(sSource.c_str()), GLSL_PARSE_STACK_EXHAUSTED);
	EXPECT_EQ(sRun.Messages(), "ERROR: 0:1: Unexpected syntax error\n");

	/* Nesting within the limit parses. */
	std::string sModest = "int x; void main() { x = " + std::string(500, '(') + "1" + std::string(500, ')') + "; }";
	ParseRun sOk;
	EXPECT_EQ(sOk.Parse(sModest.c_str()), GLSL_PARSE_ACCEPTED);
}

/* Declares struct S as the struct declaration checks would. */
void DeclareStruct(GLSLSymbolTable *psTable, const char *pszName)
{
	// The table receives this record together with FreeStructSymbol as its release function, so
	// the tests do not free it.
	GLSLStructSymbol *psStruct = static_cast<GLSLStructSymbol *>(calloc(1, sizeof(GLSLStructSymbol)));
	psStruct->eKind = GLSL_SYMBOL_STRUCT;
	// The suffix keeps the struct under another key than a variable with the same name, so both
	// can exist.
	const std::string sName = std::string(pszName) + "@@struct_def";
	ASSERT_TRUE(AddSymbol(psTable, sName.c_str(), psStruct, sizeof(*psStruct), false, nullptr, FreeStructSymbol));
}

// Called after a parse, it shows the kinds as the parser left them.
std::vector<uint32_t> KindsOf(const ParseRun &sRun)
{
	std::vector<uint32_t> aeKinds;
	for (const GLSLToken &sToken : sRun.asTokens)
	{
		aeKinds.push_back(sToken.eKind);
	}
	return aeKinds;
}

TEST(Parser, StructNamesBecomeTypeNames)
{
	ParseRun sRun;
	// The struct has to be in the table before the parse, because names are resolved while tokens
	// are read.
	DeclareStruct(sRun.psTable, "S");
	/* S s; then a constructor call S(...) and a variable named S after a type. */
	EXPECT_EQ(sRun.Parse("S s; void main() { s = S(1.0); float S; }"), GLSL_PARSE_ACCEPTED) << sRun.Messages();
	const std::vector<uint32_t> aeKinds = KindsOf(sRun);
	// The indices count tokens from 0, punctuation included: S, s and the semicolon are 0 to 2,
	// and the S of the constructor call is 10. At 16 the name follows float, so it is being
	// declared and stays an identifier.
	EXPECT_EQ(aeKinds[0], GLSL_TOKEN_TYPE_NAME);
	EXPECT_EQ(aeKinds[1], GLSL_TOKEN_IDENTIFIER);
	EXPECT_EQ(aeKinds[10], GLSL_TOKEN_TYPE_NAME);      /* S( */
	EXPECT_EQ(aeKinds[16], GLSL_TOKEN_IDENTIFIER);     /* float S */
}

TEST(Parser, InnerVariableHidesAStructName)
{
	ParseRun sRun;
	DeclareStruct(sRun.psTable, "S");
	/* The parameter S lives in the function's scope, deeper than the struct. */
	EXPECT_EQ(sRun.Parse("void f(float S) { S = 1; }"), GLSL_PARSE_ACCEPTED) << sRun.Messages();
	// Token 4 is the parameter and token 7 its use in the body; both must stay identifiers
	// although a struct S exists.
	EXPECT_EQ(KindsOf(sRun)[4], GLSL_TOKEN_IDENTIFIER);
	EXPECT_EQ(KindsOf(sRun)[7], GLSL_TOKEN_IDENTIFIER);
}

TEST(Parser, StoredStreamsKeepTheirCodes)
{
	ParseRun sRun;
	DeclareStruct(sRun.psTable, "S");
	// With this flag set the parser leaves the kinds alone, so S remains an identifier even though
	// the struct is declared, and a declaration can't start with it.
	sRun.sState.sPrivate.sParser.ui8StoredTokenStream = 1;
	EXPECT_EQ(sRun.Parse("S s;"), GLSL_PARSE_FAILED);
	EXPECT_EQ(KindsOf(sRun)[0], GLSL_TOKEN_IDENTIFIER);
	EXPECT_EQ(sRun.sStream.ui8TypeSeen, 0u);
}

TEST(Parser, ScratchRecordsAreFreedTogether)
{
	GLSLTokenStream sStream{};
	int *piA = static_cast<int *>(AllocParserScratch(&sStream, sizeof(int) * 4));
	// A second record of another type, to check that it is aligned for double after a block of
	// ints.
	double *pdB = static_cast<double *>(AllocParserScratch(&sStream, sizeof(double)));
	ASSERT_NE(piA, nullptr);
	ASSERT_NE(pdB, nullptr);
	// Scratch memory is expected to come zero-filled; the last int of the block is looked at.
	EXPECT_EQ(piA[3], 0);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(pdB) % alignof(double), 0u);
	FreeParserScratchList(&sStream);
	// The list head is cleared, so freeing the list again would find nothing left.
	EXPECT_EQ(sStream.pvScratchList, nullptr);
}

} /* namespace */
