/*
 * Checks how a shader's language version decides whether a feature may be used. Each feature row
 * holds, per language, a packed word of the versions that introduce, deprecate and remove it;
 * VersionRowWord looks that word up, and the availability, formatting and reporting calls judge a
 * version against it. The context version decides whether a deprecated feature is merely warned
 * about or refused. Separate tests cover which versions are known, supported or used by default.
 */
#include <gtest/gtest.h>

#include <string>

#include "glsl/extensions.h"
#include "glsl/version_gating.h"
#include "test_support.h"

namespace {

/* (row, language, shader version, context version) -> availability. */
TEST(VersionGating, AvailabilityOfRows)
{
	struct Case
	{
		uint32_t ui32Row;
		uint32_t eLanguage;
		uint32_t ui32Version;
		uint32_t ui32ContextVersion;
		// Results used below: 0 when the language has no entry for the row, 1 once removed, 2
		// before introduction, 3 when the context version has reached the deprecating version too,
		// 4 when only the shader version has, 5 when freely available.
		uint32_t eExpected;
	};
	const uint32_t D = GLSL_LANGUAGE_DESKTOP;
	const uint32_t E = GLSL_LANGUAGE_ES;
	// Row 3 on desktop walks through the boundaries: version 120 gives 5, 130 gives 4 under
	// context version 120 but 3 under 130, and 140 gives 1, so the deprecating and removing
	// versions themselves already count. A context version of 0 leaves deprecation at 4, as in row
	// 43, where 200 gives 3.
	const Case asCases[] = {
		{3, D, 120, 0, 5},     /* 100 d130 r140 */
		{3, D, 130, 120, 4},
		{3, D, 130, 130, 3},
		{3, D, 140, 0, 1},
		{3, D, 150, 0, 1},
		{3, E, 300, 0, 0},
		{6, E, 100, 0, 5},     /* ES 100 r300 */
		{6, E, 300, 0, 1},
		{6, D, 420, 0, 1},     /* desktop 100 d130 r420 */
		{10, E, 100, 0, 2},    /* ES 300 */
		{10, E, 300, 0, 5},
		{85, D, 330, 0, 2},    /* doubles: desktop 400 */
		{85, D, 400, 0, 5},
		{85, E, 320, 0, 0},
		{43, D, 450, 0, 4},    /* 100 d130, never removed */
		{43, D, 450, 200, 3},
		{160, E, 100, 0, 5},
		{160, E, 310, 0, 1},
		{181, E, 100, 0, 5},   /* -; 100 */
		{181, D, 450, 0, 0},
		{232, D, 330, 0, 1},   /* 110 d330 r330: removal is tested first */
		{232, D, 150, 0, 5},
		{234, D, 450, 0, 0},
		{234, E, 320, 0, 0},
		{235, D, 450, 0, 0},   /* no such row */
	};
	for (const Case &sCase : asCases)
	{
		EXPECT_EQ(GetVersionAvailability(sCase.ui32Version, sCase.ui32ContextVersion,
		                                 VersionRowWord(sCase.eLanguage, sCase.ui32Row)),
		          sCase.eExpected)
			<< "row " << sCase.ui32Row << " language " << sCase.eLanguage << " version " << sCase.ui32Version;
	}
}

TEST(VersionGating, RowsCarryTheirOwnNumbers)
{
	// Entry i must carry row number i; a row inserted or dropped in the middle of the table would
	// break this for the entries after it.
	for (uint32_t i = 0; i < GLSL_VERSION_ROW_COUNT; i++)
	{
		EXPECT_EQ(g_asGLSLVersionRows[i].ui32Row, i);
	}
	// The word's parts are the introducing, deprecating and removing versions, with 0 for a step
	// that does not happen: 100, 0, 300 is removed at 300 without having been deprecated.
	EXPECT_EQ(VersionRowWord(GLSL_LANGUAGE_DESKTOP, GLSL_ROW_ATTRIBUTE), GLSL_VERSION_WORD(100, 130, 420));
	EXPECT_EQ(VersionRowWord(GLSL_LANGUAGE_ES, GLSL_ROW_ATTRIBUTE), GLSL_VERSION_WORD(100, 0, 300));
	EXPECT_EQ(VersionRowWord(GLSL_LANGUAGE_DESKTOP, GLSL_ROW_VERSION_PROFILES), GLSL_VERSION_WORD(150, 0, 0));
	EXPECT_EQ(VersionRowWord(GLSL_LANGUAGE_ES, GLSL_ROW_VERSION_PROFILES), GLSL_VERSION_WORD(300, 0, 0));
	// 2 is neither language, so the lookup must answer with the empty word.
	EXPECT_EQ(VersionRowWord(2, 0), GLSL_VERSION_NONE);
}

TEST(VersionGating, KnownVersionsResetTheExtensionState)
{
	struct Case
	{
		uint32_t eLanguage;
		uint32_t ui32Version;
		bool bKnown;
	};
	const Case asCases[] = {
		{GLSL_LANGUAGE_DESKTOP, 100, true}, {GLSL_LANGUAGE_DESKTOP, 450, true}, {GLSL_LANGUAGE_DESKTOP, 300, false},
		{GLSL_LANGUAGE_DESKTOP, 160, false}, {GLSL_LANGUAGE_ES, 320, true},     {GLSL_LANGUAGE_ES, 330, false},
		{2, 100, false},
	};
	for (const Case &sCase : asCases)
	{
		// Stale bits are planted first so that clearing can be observed. The enabled and used sets
		// must be emptied even when the version is refused, while the warn set has to survive.
		GLSLExtensionState sState{};
		sState.sSets.aui32Enabled[0] = 0xFFFFFFFF;
		sState.sSets.aui32Used[1] = 0xFFFFFFFF;
		sState.sSets.aui32Warn[2] = 0x5;
		EXPECT_EQ(IsKnownLanguageVersion(sCase.eLanguage, sCase.ui32Version, &sState), sCase.bKnown);
		EXPECT_EQ(sState.sSets.aui32Enabled[0], 0u);
		EXPECT_EQ(sState.sSets.aui32Used[1], 0u);
		EXPECT_EQ(sState.sSets.aui32Warn[2], 0x5u);
		// This extension is switched on exactly when the version is known. Word 0 of the enabled
		// set was just found to be zero, so its bit must lie in a later word.
		EXPECT_EQ(IsExtensionBitSet(sState.sSets.aui32Enabled, GLSL_EXT_ZUL_PRECISION), sCase.bKnown);
	}
}

TEST(VersionGating, SupportedAndDefaultVersions)
{
	EXPECT_TRUE(IsSupportedLanguageVersion(GLSL_LANGUAGE_ES, 0, 0, 310));
	EXPECT_FALSE(IsSupportedLanguageVersion(GLSL_LANGUAGE_ES, 0, 0, 110));
	EXPECT_TRUE(IsSupportedLanguageVersion(GLSL_LANGUAGE_DESKTOP, 0, 0, 330));
	EXPECT_FALSE(IsSupportedLanguageVersion(GLSL_LANGUAGE_DESKTOP, 0, 0, 440));
	// The second argument is a lower limit and the third an inclusive upper one: with 150 and 330,
	// version 330 passes and 400 fails. A 0 sets no limit, as 330 passes with 0, 0.
	EXPECT_FALSE(IsSupportedLanguageVersion(GLSL_LANGUAGE_DESKTOP, 150, 0, 140));
	EXPECT_TRUE(IsSupportedLanguageVersion(GLSL_LANGUAGE_DESKTOP, 150, 330, 330));
	EXPECT_FALSE(IsSupportedLanguageVersion(GLSL_LANGUAGE_DESKTOP, 150, 330, 400));

	uint32_t ui32Version = 0;
	EXPECT_TRUE(DefaultLanguageVersion(GLSL_LANGUAGE_DESKTOP, &ui32Version));
	EXPECT_EQ(ui32Version, 110u);
	EXPECT_TRUE(DefaultLanguageVersion(GLSL_LANGUAGE_ES, &ui32Version));
	EXPECT_EQ(ui32Version, 100u);
	EXPECT_FALSE(DefaultLanguageVersion(7, &ui32Version));
}

TEST(VersionGating, RequirementTexts)
{
	struct Case
	{
		uint32_t ui32Version;
		uint32_t ui32ContextVersion;
		uint32_t ui32Word;
		int32_t i32Code;
		const char *pszText;
	};
	// The code is -1 for an error, 1 for a warning and 0 for no objection. With code 0 the log
	// still holds the prefix "'foo' : in bar ", so the return value, not an empty log, tells
	// whether there is something to report.
	const Case asCases[] = {
		{120, 0, GLSL_VERSION_WORD(130, 0, 0), -1, "'foo' : in bar requires language version 130\n"},
		{150, 0, GLSL_VERSION_WORD(100, 130, 140), -1, "'foo' : in bar deleted as of language version 140\n"},
		{300, 0, GLSL_VERSION_NONE, -1, "'foo' : in bar not supported\n"},
		{130, 120, GLSL_VERSION_WORD(100, 130, 0), 1, "'foo' : in bar deprecated as of language version 130\n"},
		{130, 130, GLSL_VERSION_WORD(100, 130, 0), -1, "'foo' : in bar deprecated as of language version 130\n"},
		{130, 0, GLSL_VERSION_WORD(100, 0, 0), 0, "'foo' : in bar "},
	};
	for (const Case &sCase : asCases)
	{
		InfoLog sLog;
		InfoLogInit(&sLog, 0);
		EXPECT_EQ(FormatVersionRequirement(sCase.ui32Version, sCase.ui32ContextVersion, sCase.ui32Word, "foo", "in bar", &sLog),
		          sCase.i32Code);
		EXPECT_STREQ(sLog.pszText, sCase.pszText);
		InfoLogFree(&sLog);
	}

	InfoLog sBare;
	InfoLogInit(&sBare, 0);
	// With both names null the prefix is dropped entirely, including its quotes and colon.
	FormatVersionRequirement(110, 0, GLSL_VERSION_WORD(130, 0, 0), nullptr, nullptr, &sBare);
	EXPECT_STREQ(sBare.pszText, "requires language version 130\n");
	InfoLogFree(&sBare);
}

TEST(VersionGating, ReportVersionRequirementReportsWarningsAndErrors)
{
	CompileState sState(GLSL_LANGUAGE_DESKTOP, 130);
	// A context version below 130 keeps the deprecation in the second call a warning, so that call
	// still returns true.
	sState.sContext.ui32ContextVersion = 120;
	GLSLToken sToken = MakeToken(GLSL_TOKEN_IDENTIFIER, "gl_FragColor", 0, 4);

	EXPECT_TRUE(ReportVersionRequirement(&sState.sParse, &sToken, GLSL_VERSION_WORD(100, 0, 0), "a", nullptr));
	EXPECT_TRUE(ReportVersionRequirement(&sState.sParse, &sToken, GLSL_VERSION_WORD(100, 130, 0), "b", nullptr));
	EXPECT_FALSE(ReportVersionRequirement(&sState.sParse, &sToken, GLSL_VERSION_WORD(140, 0, 0), "c", nullptr));
	// The permitted first call adds no message, hence two messages from three calls. Asserting
	// stops the test before the reads below could index missing messages.
	ASSERT_EQ(sState.sList.ui32MessageCount, 2u);
	EXPECT_EQ(MessageText(sState.sList, 0), "WARNING: 0:4: 'b' : deprecated as of language version 130\n");
	EXPECT_EQ(MessageText(sState.sList, 1), "ERROR: 0:4: 'c' : requires language version 140\n");
}

} // namespace
