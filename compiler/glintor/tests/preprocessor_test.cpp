/*
 * Feeds short GLSL sources to the preprocessor and checks what comes out: the tokens written as
 * text, the message log, the result flag and some of the state left behind. A FrontEndRun does the
 * work when it is constructed, so each check reads a finished run. Plain cases sit in tables
 * walked by ExpectTexts, for sources that must pass silently, or ExpectMessages, for sources
 * judged by their exact log. Tests of limits build their source in loops, since the input is too
 * long to write out. Tests of line numbers, markers and recorded directives look at single tokens
 * and state fields instead.
 */
#include <gtest/gtest.h>

#include <string>

#include "front_end_fixture.h"

namespace
{

// One source string and the text its tokens must give. The text has one space between tokens
// whatever the spacing of the source, so "(x * y)" is expected as "( x * y )".
struct TextCase
{
	const char *pszSource;
	const char *pszText;
};

// Expects success, the given text and an empty log, so a case that only warns fails here too and
// belongs in ExpectMessages.
void ExpectTexts(const TextCase *psCases, size_t uCount, uint32_t eLanguage = GLSL_LANGUAGE_DESKTOP)
{
	for (size_t i = 0; i < uCount; i++)
	{
		// A new run for each case keeps macros and #version settings of one row out of the next.
		// The braces make a list of one source string.
		FrontEndRun sRun({psCases[i].pszSource}, eLanguage);
		EXPECT_TRUE(sRun.bPreprocessed) << psCases[i].pszSource << "\n" << sRun.Messages();
		EXPECT_EQ(sRun.Text(), psCases[i].pszText) << psCases[i].pszSource;
		EXPECT_EQ(sRun.Messages(), "") << psCases[i].pszSource;
	}
}

TEST(Preprocessor, ConditionValues)
{
	// Rows pin C-like arithmetic on 32 bits. In "-1 < 0u" the -1 turns unsigned, 0xFFFFFFFF, so
	// the test is false. "1 << 33" equals 2 because only the low five bits of the count are used:
	// 33 & 31 = 1. "-8 >> 1" keeps the sign, while the unsigned shift fills with zeros. "0 && (1 /
	// 0)" must stay silent, as the right side is not evaluated once the left side decides. An
	// undefined name counts as 0 in a desktop run.
	const TextCase kCases[] = {
		{"#if 1 - 2 - 3\nyes\n#endif\n", ""},                 /* (1-2)-3 = -4: true, so kept */
		{"#if 8 / 4 / 2 == 1\nyes\n#else\nno\n#endif\n", "yes"},
		{"#if -1 < 0u\nyes\n#else\nno\n#endif\n", "no"},
		{"#if -1 < 0\nyes\n#else\nno\n#endif\n", "yes"},
		{"#if 2 + 3 * 4 == 14 && (2 + 3) * 4 == 20\nyes\n#endif\n", "yes"},
		{"#if 0 && (1 / 0)\nno\n#else\nyes\n#endif\n", "yes"},
		{"#if 1 || (1 / 0)\nyes\n#endif\n", "yes"},
		{"#if 0xF0 >> 4 == 15 && (1 << 33) == 2 && ~0 == -1 && !0 == 1\nyes\n#endif\n", "yes"},
		{"#if -8 >> 1 == -4 && 0xFFFFFFF0u >> 4 == 0x0FFFFFFFu\nyes\n#endif\n", "yes"},
		{"#if 7 % -1 == 0 && -7 / -1 == 7 && (5 ^ 3) == 6 && (5 | 2) == 7\nyes\n#endif\n", "yes"},
		{"#if UNDEFINED_NAME\nno\n#else\nyes\n#endif\n", "yes"},
	};
	// Any non-zero value is true, so -4 keeps the group. This source is checked by hand because
	// its row in the table carries an empty expected text.
	FrontEndRun sFirst({"#if 1 - 2 - 3\nyes\n#endif\n"});
	EXPECT_EQ(sFirst.Text(), "yes");
	// Skips the first row, checked just above, and passes a count that is one smaller to match.
	// New rows therefore have to go after the first.
	ExpectTexts(kCases + 1, sizeof(kCases) / sizeof(kCases[0]) - 1);
}

TEST(Preprocessor, ConditionalBranches)
{
	// Once a branch is taken, later ones are dropped even if their condition is true, as in the
	// second row. In a skipped group nested conditionals are still paired, so the inner #else does
	// not end the outer #if, and the #error there must leave the log empty. The last rows cover
	// "defined" with and without brackets.
	const TextCase kCases[] = {
		{"#if 0\na\n#elif 1\nb\n#else\nc\n#endif\n", "b"},
		{"#if 1\na\n#elif 1\nb\n#else\nc\n#endif\n", "a"},
		{"#if 0\na\n#elif 0\nb\n#else\nc\n#endif\n", "c"},
		{"#define X\n#ifdef X\na\n#endif\n#ifndef X\nb\n#endif\n", "a"},
		{"#if 0\n#if 1\na\n#else\nb\n#endif\n#error hidden\n#else\nc\n#endif\n", "c"},
		{"#if defined X || defined(GL_ES)\na\n#else\nb\n#endif\n", "b"},
		{"#define X 1\n#if defined X && defined ( X )\na\n#endif\n", "a"},
	};
	ExpectTexts(kCases, sizeof(kCases) / sizeof(kCases[0]));
}

TEST(Preprocessor, NestingLimit)
{
	// 254 open conditionals are the deepest nesting accepted here. The single x in the middle
	// shows that the innermost group is still kept.
	std::string sOk;
	for (int i = 0; i < 254; i++)
	{
		sOk += "#if 1\n";
	}
	sOk += "x\n";
	for (int i = 0; i < 254; i++)
	{
		sOk += "#endif\n";
	}
	FrontEndRun sRun({sOk.c_str()});
	EXPECT_TRUE(sRun.bPreprocessed);
	EXPECT_EQ(sRun.Text(), "x");

	// One more pair around the accepted source makes 255 levels, which is already refused, so the
	// two runs pin the limit from both sides.
	const std::string sTooDeep = "#if 1\n" + sOk + "#endif\n";
	FrontEndRun sDeep({sTooDeep.c_str()});
	EXPECT_FALSE(sDeep.bPreprocessed);
	// Searches the log instead of comparing all of it, so other messages around this one do not
	// matter.
	EXPECT_NE(sDeep.Messages().find("Max number of nested #if's is 255\n"), std::string::npos);
}

TEST(Preprocessor, Macros)
{
	// Bodies are pasted as tokens without grouping, so "A * A" gives "1 + 2 * 1 + 2". A
	// function-like name with no bracket after it stays as it is, though the bracket and the
	// arguments may be on later lines. In the A and B pair, A becomes B and then A again, where it
	// stops because a macro is not expanded inside its own expansion. __LINE__ in a body gives the
	// line of use, 3, not that of the definition. A #version leaves a marker token, shown as
	// "<v330>".
	const TextCase kCases[] = {
		{"#define A 1 + 2\nA * A\n", "1 + 2 * 1 + 2"},
		{"#define F(x, y) (x * y)\nF(a + 1, (b, c))\n", "( a + 1 * ( b , c ) )"},
		{"#define F(x) x\nF\nF (3)\n", "F 3"},
		{"#define F(x) [x]\nF(F(1))\n", "[ [ 1 ] ]"},
		{"#define E\nE a E\n", "a"},
		{"#define A B\n#define B A\nA B\n", "A B"},
		{"#define F() 7\nF()\n", "7"},
		{"#define F(x) x\nF(\n 2\n)\n", "2"},
		{"#define F(x) 1 x\n#undef F\nF(2)\n", "F ( 2 )"},
		{"#define A 1\n#define A 1\nA\n", "1"},
		{"#version 330\n#define CAT(a, b) a ## b\nCAT(x, y) CAT(p, 1)\n", "<v330> xy p1"},
		{"#define L __LINE__\n\nL __LINE__ __FILE__\n", "3 3 0"},
		{"__VERSION__\n", "110"},
		{"#version 300 es\nGL_ES __VERSION__ GL_FRAGMENT_PRECISION_HIGH\n", "<v300> 1 300 1"},
		{"#version 330 core\nGL_core_profile\n", "<v330> 1"},
	};
	ExpectTexts(kCases, sizeof(kCases) / sizeof(kCases[0]));
}

// The result is held apart from the message because neither follows from the other: #error logs an
// ERROR and still succeeds, while #undef of __LINE__ logs only a WARNING and fails.
struct MessageCase
{
	const char *pszSource;
	const char *pszMessage;
	bool bResult;
};

// Compares the whole log, so an extra or missing message fails the case, as does a changed
// position. The token text is not checked.
void ExpectMessages(const MessageCase *psCases, size_t uCount, uint32_t eLanguage = GLSL_LANGUAGE_DESKTOP)
{
	for (size_t i = 0; i < uCount; i++)
	{
		FrontEndRun sRun({psCases[i].pszSource}, eLanguage);
		EXPECT_EQ(sRun.bPreprocessed, psCases[i].bResult) << psCases[i].pszSource;
		EXPECT_EQ(sRun.Messages(), psCases[i].pszMessage) << psCases[i].pszSource;
	}
}

TEST(Preprocessor, DirectiveMessages)
{
	const MessageCase kCases[] = {
		{"#if 1\n#else\n#else\n#endif\n", "ERROR: 0:3: '' : syntax error #else after a #else\n", false},
		{"#if 1\n#else\n#elif 1\n#endif\n", "ERROR: 0:3: '' : syntax error #elif after a #else\n", false},
		{"#endif\n", "ERROR: 0:1: Syntax error, #endif mismatch\n", false},
		{"#else\n", "ERROR: 0:1: '' : syntax error #else mismatch\n", false},
		{"#elif 1\n", "ERROR: 0:1: '' : syntax error #elif mismatch\n", false},
		{"#if 1\n#endif x\n",
		 "ERROR: 0:2: Syntax error, invalid text after #endif\nERROR: Premature end of source; preprocessor expected #endif\n",
		 false},
		{"#undef __FILE__\n", "WARNING: 0:1: Cannot undefine the predefined macro '__FILE__'\n", false},
		{"#if 1\nx\n", "ERROR: Premature end of source; preprocessor expected #endif\n", false},
		{"#if\n#endif\n", "ERROR: 0:1: invalid integer constant expression\n", false},
		{"#if (1\n#endif\n", "ERROR: Syntax error, expected ')'\n", false},
		{"#if 1)\n#endif\n", "ERROR: 0:1: Syntax error, unexpected ')'\n", false},
		{"#if 1 / 0\n#endif\n", "ERROR: 0:1: Syntax error (division by zero in preprocessor expression)\n", false},
		{"#ifdef 3\n#endif\n", "ERROR: 0:1: Syntax error, #if[n]def expected an identifier\n", false},
		{"#ifdef A B\n#endif\n", "ERROR: 0:1: Syntax error, #if[n]def expected newline after identifier\n", false},
		{"#define GL_X 1\n", "ERROR: 0:1: Syntax error, cannot #define GL_X, as GL_ is reserved for predefined macros\n", false},
		{"#define\n", "ERROR: 0:1: Syntax error, no parameter specified for #define\n", false},
		{"#define 3 x\n", "ERROR: 0:1: Syntax error, invalid name for #define\n", false},
		{"#define A 1\n#define A 2\n", "ERROR: 0:2: Syntax error, 'A' macro redefinition\n", false},
		{"#define F(a, a) a\n", "ERROR: 0:1: 'F' : not unique parameter name\n", false},
		{"#define F(a b) a\n", "ERROR: 0:1: 'F' : Expected comma or bracket\n", false},
		{"#define F(, b) a\n", "ERROR: 0:1: 'F' : Expected macro argument\n", false},
		{"#define F(a) a\nF(1, 2)\n", "ERROR: 0:2: 'F' : Too many args for macro\n", false},
		{"#define F(a, b) a\nF(1)\n", "ERROR: 0:2: 'F' : Too few args for macro\n", false},
		{"#define F(a) a\nF(1\n", "ERROR: 0:2: 'F' : Expected comma or bracket\n", false},
		{"#define F(a) a\nF(\n", "ERROR: 0:2: 'F' : Expected macro parameter\n", false},
		{"#undef GL_ES\n", "ERROR: 0:1: Syntax error, cannot #undef the predefined macro, GL_ES\n", false},
		{"#undef __LINE__\n", "WARNING: 0:1: Cannot undefine the predefined macro '__LINE__'\n", false},
		{"#undef A B\n", "ERROR: 0:1: Syntax error, extra tokens at end of #undef\n", false},
		{"#undef NEVER_DEFINED\n", "", true},
		{"#error stop  here\n", "ERROR: 0:1: stop  here\n", true},
		{"#pragma optimize(on)\n", "", true},
		{"#pragma optimize(yes)\n", "WARNING: 0:1: '' : syntax error #pragma (4)\n", true},
		{"#pragma debug on\n", "WARNING: 0:1: '' : syntax error #pragma (2)\n", true},
		{"#pragma debug(on\n", "WARNING: 0:1: '' : syntax error #pragma (5)\n", true},
		{"#pragma 3\n", "WARNING: 0:1: '' : syntax error #pragma (1)\n", true},
		{"#pragma anything goes\n", "", true},
		{"#foo\n", "ERROR: 0:1: '' : Invalid directive foo\n", false},
		{"#3\n", "ERROR: 0:1: '' : Invalid directive 3\n", false},
		{"#\n", "", true},
		{"x\n#version 330\n", "ERROR: 0:2: #version must occur before any other statement in the program\n", false},
		{"#version\n", "ERROR: 0:1: Syntax error, no version number specified for #version\n", false},
		{"#version x\n", "ERROR: 0:1: Syntax error, invalid version number supplied for #version\n", false},
		{"#version 333\n", "ERROR: 0:1: Syntax error, version 333 not supported\n", false},
		{"#version 120 core\n", "ERROR: 0:1: Syntax error, profile is not supported\n", false},
		{"#version 330 core x\n", "ERROR: 0:1: Unexpected extra #version parameter\n", false},
		{"#version 330 fancy\n", "ERROR: 0:1: Unexpected #version parameter: fancy\n", false},
		{"#extension\n", "ERROR: 0:1: '' : extension name not specified\n", false},
		{"#extension GL_OES_texture_3D\n", "ERROR: 0:1: '' : ':' missing after extension name\n", false},
		{"#extension GL_OES_texture_3D :\n", "ERROR: 0:1: '' : behaviour for extension not specified\n", false},
		{"#line\n", "ERROR: 0:1: '' : syntax error (0) #line\n", false},
		{"#line -3\n", "ERROR: 0:1: '' : syntax error (5) #line does not accept negative line number\n", false},
		{"#line x\n", "ERROR: 0:1: '' : syntax error (7) #line\n", false},
		{"#line 4 5 6\n", "ERROR: 0:1: '' : syntax error (11) #line\n", false},
		{"#line (2\n", "ERROR: 0:1: '' : syntax error (2) #line\n", false},
	};
	ExpectMessages(kCases, sizeof(kCases) / sizeof(kCases[0]));
}

TEST(Preprocessor, ESVersionNeedsItsProfileWord)
{
	// The same sources fare differently in a desktop run, where version 330 is accepted and an
	// unknown name in #if counts as 0. Here the name is an error, and 300 needs the word es after
	// it.
	const MessageCase kCases[] = {
		{"#version 300\n", "ERROR: 0:1: Syntax error, es must be presented after version number\n", false},
		{"#version 310 es\n", "", true},
		{"#version 330\n", "ERROR: 0:1: Syntax error, version 330 not supported\n", false},
		{"#if NAME\n#endif\n", "ERROR: 0:1: Syntax error : unexpected NAME\n", false},
	};
	// The language has to be passed here, since the default is desktop.
	ExpectMessages(kCases, sizeof(kCases) / sizeof(kCases[0]), GLSL_LANGUAGE_ES);
}

TEST(Preprocessor, LineDirectiveNumbering)
{
	{
		FrontEndRun sRun({"#version 330\n#line 10\na\n"});
		// Stops the test on a mismatch, because the next line indexes the tokens and needs at
		// least two. Token 0 is the version marker, so "a" is token 1.
		ASSERT_EQ(sRun.Text(), "<v330> a");
		EXPECT_EQ(sRun.asTokens[1].ui32Line, 10u);
	}
	{
		/* Older versions number the directive's own line. */
		FrontEndRun sRun({"#version 120\n#line 10\na\n"});
		ASSERT_EQ(sRun.Text(), "<v120> a");
		// With the directive's own line numbered 10, the line below it is 11.
		EXPECT_EQ(sRun.asTokens[1].ui32Line, 11u);
	}
	{
		// The operands of #line are macro-expanded and evaluated: (20 + 1) gives 21 for the next
		// line, and 7 becomes the source string number. __LINE__ and __FILE__ must agree with
		// both.
		FrontEndRun sRun({"#version 330\n#define BASE 20\n#line (BASE + 1) 7\na __LINE__ __FILE__\n"});
		EXPECT_EQ(sRun.Text(), "<v330> a 21 7");
		EXPECT_EQ(sRun.asTokens[1].ui32String, 7u);
	}
	{
		/* The offset ends with the source string. */
		FrontEndRun sRun({"#version 330\n#line 50\na\n", "b\n"});
		EXPECT_EQ(sRun.asTokens[1].ui32Line, 50u);
		EXPECT_EQ(sRun.asTokens[2].ui32Line, 4u);
	}
}

TEST(Preprocessor, VersionAndExtensionMarkers)
{
	FrontEndRun sRun({"#version 100\n#extension GL_OES_texture_3D : enable\nx\n"}, GLSL_LANGUAGE_DESKTOP, true);
	EXPECT_TRUE(sRun.bPreprocessed) << sRun.Messages();
	// The run was started as desktop, and "#version 100" alone switches the context to ES.
	EXPECT_EQ(sRun.sState.sContext.eLanguage, GLSL_LANGUAGE_ES);
	ASSERT_EQ(sRun.Text(), "<v100> <x> 0 x");
	// The token after the extension marker uses pszLineStart to carry a pointer to words of
	// extension bits, not to source text, hence the cast. It is token 2, shown as "0", after
	// "<v100>" and "<x>".
	const uint32_t *pui32Snapshot = reinterpret_cast<const uint32_t *>(sRun.asTokens[2].pszLineStart);
	ASSERT_NE(pui32Snapshot, nullptr);
	EXPECT_TRUE(IsExtensionBitSet(pui32Snapshot, GLSL_EXT_OES_TEXTURE_3D));
	// The directives are also kept as text in the unit's extension state, without their line ends.
	const GLSLExtensionState &sState = sRun.sState.sPrivate.sExtensions.sUnit;
	ASSERT_NE(sState.pszVersionText, nullptr);
	EXPECT_STREQ(sState.pszVersionText, "#version 100");
	ASSERT_EQ(sState.ui32ExtensionTextCount, 1u);
	EXPECT_STREQ(sState.ppszExtensionTexts[0], "#extension GL_OES_texture_3D : enable");
}

TEST(Preprocessor, PragmasAreRecordedAndModuleNameKept)
{
	FrontEndRun sRun({"#version 100\n#pragma STDGL invariant(all)\n#pragma moduleName(shadow)\n"}, GLSL_LANGUAGE_ES, true);
	const GLSLExtensionState &sState = sRun.sState.sPrivate.sExtensions.sUnit;
	EXPECT_TRUE(IsExtensionBitSet(sState.sSets.aui32Enabled, GLSL_EXT_INVARIANT_ALL));
	ASSERT_EQ(sState.ui32PragmaTextCount, 2u);
	EXPECT_STREQ(sState.ppszPragmaTexts[0], "#pragma STDGL invariant(all)");
	EXPECT_STREQ(sState.ppszPragmaTexts[1], "#pragma moduleName(shadow)");
	ASSERT_NE(sRun.sState.sPrivate.sPreprocessor.pszModuleName, nullptr);
	EXPECT_STREQ(sRun.sState.sPrivate.sPreprocessor.pszModuleName, "shadow");
	// The name is a heap string that the test releases itself, so this has to stay after the last
	// read of it.
	free(sRun.sState.sPrivate.sPreprocessor.pszModuleName);
}

/* M0 is pszBase, and each level up to iLevels names the one below twice. */
std::string DoublingMacros(const char *pszBase, int iLevels)
{
	// With the base "x x", level n yields 2^(n+1) tokens: M1 is "M0 M0", which is four x. With an
	// empty base no level yields anything. The definitions take iLevels + 1 lines, which matters
	// to tests that expect a line number.
	std::string sSource = std::string("#define M0 ") + pszBase + "\n";
	for (int i = 1; i <= iLevels; i++)
	{
		sSource += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + " M" + std::to_string(i - 1) + "\n";
	}
	return sSource;
}

TEST(Preprocessor, ExpansionSizeIsBounded)
{
	/* Each level doubles the one below: 2^24 tokens unbounded. */
	const std::string sSource = DoublingMacros("x x", 23) + "M23\n";
	// M23 would yield 2^24 tokens, sixteen times the limit of 2^20, so expansion has to stop early
	// instead of filling memory first.
	FrontEndRun sRun({sSource.c_str()});
	EXPECT_FALSE(sRun.bPreprocessed);
	EXPECT_NE(sRun.Messages().find("macro expansion exceeds 1048576 tokens"), std::string::npos) << sRun.Messages();
}

/* The limit counts what a use finally yields, not the levels it passes
 * through: 2^20 tokens made by doubling (about 2^21 substituted on the way)
 * are accepted, one more is not. */
TEST(Preprocessor, ExpansionLimitCountsWhatTheUseYields)
{
	// M19 on a base of two tokens yields exactly 2^20 = 1048576 tokens, the limit itself.
	const std::string sDefinitions = DoublingMacros("x x", 19);
	// The joined source is a temporary that is gone once this declaration ends, so checks added
	// below must not read source text through the tokens.
	FrontEndRun sAtLimit({(sDefinitions + "M19\n").c_str()});
	EXPECT_TRUE(sAtLimit.bPreprocessed) << sAtLimit.Messages();
	EXPECT_EQ(sAtLimit.asTokens.size(), (1u << 20) + 1u); /* and the end of input */

	FrontEndRun sPast({(sDefinitions + "#define N M19 y\nx N\n").c_str()});
	EXPECT_FALSE(sPast.bPreprocessed);
	EXPECT_EQ(sPast.Messages(), "ERROR: 0:22: 'N' : macro expansion exceeds 1048576 tokens\n");
}

/* Levels that yield nothing still cost work: their substitutions are bounded too. */
TEST(Preprocessor, SubstitutionsAreBounded)
{
	// M23 opens into 2^23 uses of the empty M0 and yields no token, so the limit on yielded tokens
	// can never stop it. The separate limit on substitutions has to.
	const std::string sSource = DoublingMacros("", 23) + "M23\n";
	FrontEndRun sRun({sSource.c_str()});
	EXPECT_FALSE(sRun.bPreprocessed);
	EXPECT_NE(sRun.Messages().find("macro substitutions exceed 16777216 tokens"), std::string::npos) << sRun.Messages();
}

TEST(Preprocessor, DeeplyNestedArgumentsAreRefused)
{
	// Builds F(F(...1...)) with 100 calls, each inside the argument of the one before.
	std::string sSource = "#define F(x) x\n";
	for (int i = 0; i < 100; i++)
	{
		sSource += "F(";
	}
	sSource += "1";
	sSource += std::string(100, ')');
	sSource += "\n";
	FrontEndRun sRun({sSource.c_str()});
	EXPECT_FALSE(sRun.bPreprocessed);
	EXPECT_NE(sRun.Messages().find("'F' : macro arguments nested too deeply"), std::string::npos) << sRun.Messages();

	// Ordinary nesting must still work. The two runs only place the limit somewhere between 4 and
	// 100 levels, not at an exact depth.
	FrontEndRun sFine({"#define F(x) x\nF(F(F(F(1))))\n"});
	EXPECT_EQ(sFine.Text(), "1");
}

TEST(Preprocessor, LongConditionsEvaluateWithoutRecursion)
{
	// Builds 0+1+1... with 50000 additions. An evaluator that called itself for each operator
	// could run out of stack on such a chain.
	std::string sSource = "#if 0";
	for (int i = 0; i < 50000; i++)
	{
		sSource += "+1";
	}
	// "==" binds less tightly than "+", so the whole sum is compared with 50000, which also shows
	// that no term was lost.
	sSource += " == 50000\nyes\n#endif\n";
	FrontEndRun sRun({sSource.c_str()});
	EXPECT_TRUE(sRun.bPreprocessed) << sRun.Messages();
	EXPECT_EQ(sRun.Text(), "yes");
}

TEST(Preprocessor, CallLeftOpenInAnArgumentEndsWithTheArgument)
{
	/* An argument expands on its own: a call its expansion opens may not
	 * take the enclosing call's closing bracket (that call frees it). */
	const MessageCase kCases[] = {
		{"#define F(x) x\n#define G(x) F(\nF(G(1))", "ERROR: 0:3: 'F' : Expected macro parameter\n", false},
		{"#define F(x) x\n#define G(x) F(\nF(G(1))\n", "ERROR: 0:3: 'F' : Expected macro parameter\n", false},
		{"#define F(x) x\n#define G(x) F(x\nF(G(1))", "ERROR: 0:3: 'F' : Expected comma or bracket\n", false},
		{"#define F(x) x\n#define G(x) F(x\nF(G(G(1)))", "ERROR: 0:3: 'F' : Expected comma or bracket\n", false},
		{"#define F(x, y) x y\n#define G(x) F(x\nF(G(1), 2)", "ERROR: 0:3: 'F' : Expected comma or bracket\n", false},
	};
	// In F(G(1)) the argument G(1) expands to "F(" and ends there, so the inner F lacks its
	// parameter although a ")" follows in the source. Where G gives "F(x", the parameter 1 has
	// been read, so the message asks for a comma or bracket instead.
	ExpectMessages(kCases, sizeof(kCases) / sizeof(kCases[0]));

	/* A call completed inside the argument still expands. */
	FrontEndRun sRun({"#define F(x) [x]\n#define G(x) F(x)\nF(G(1))"});
	// G(1) becomes F(1) and then [ 1 ] while still an argument, and the outer F adds the second
	// pair of brackets.
	EXPECT_EQ(sRun.Text(), "[ [ 1 ] ]") << sRun.Messages();
}

} /* namespace */
