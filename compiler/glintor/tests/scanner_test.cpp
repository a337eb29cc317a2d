/*
 * Runs the scanner over short GLSL sources and compares the tokens, messages and version state
 * with expected text. Each case builds a Scan, whose constructor does the whole scan, so the tests
 * only look at its results. Kinds turns the token array into one string and Messages joins what
 * the compile state collected. The expected kind numbers are written out in the tables, so
 * renumbering the token kinds means changing them too. The last test uses the string pool
 * directly, without a scan.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "glsl/scanner.h"
#include "test_support.h"

namespace
{

/* Scans the strings in a fresh compile and gives the kinds (whitespace as "_"
 * and line ends as "$"), with the scan's result and the compile state. */
struct Scan
{
	// Declared first, so it is built before the scan in the constructor body and outlives the
	// clean-up in the destructor body.
	CompileState sState;
	GLSLStringPool sPool{};
	GLSLToken *psTokens = nullptr;
	uint32_t ui32Count = 0;
	uint32_t eLanguage;
	uint32_t ui32Version;
	bool bResult;

	// eLanguage and ui32Version go in as the starting values and come out as the scan left them,
	// since a version line can change them. The defaults are desktop GLSL 110.
	Scan(std::vector<const char *> apszStrings, uint32_t eLang = GLSL_LANGUAGE_DESKTOP, uint32_t ui32Ver = 110)
		: sState(eLang, ui32Ver), eLanguage(eLang), ui32Version(ui32Ver)
	{
		bResult = ScanSource(&sState.sPrivate, apszStrings.data(), static_cast<uint32_t>(apszStrings.size()), &psTokens,
		                     &ui32Count, &sPool, &eLanguage, &ui32Version);
	}
	// Releases the token array and the pool separately. A copied Scan would release both twice, so
	// it is only used in place.
	~Scan()
	{
		free(psTokens);
		FreeStringPool(&sPool);
	}

	// Writes a token as kind and text with a colon between, and separates tokens by one space. For
	// "a+=b" this gives "440:a 414:+= 440:b END".
	std::string Kinds() const
	{
		std::string sText;
		for (uint32_t i = 0; i < ui32Count; i++)
		{
			const GLSLToken &sToken = psTokens[i];
			if (!sText.empty())
			{
				sText += ' ';
			}
			if (sToken.eKind == GLSL_TOKEN_WHITESPACE)
			{
				sText += "_";
			}
			else if (sToken.eKind == GLSL_TOKEN_LINE_END)
			{
				sText += "$";
			}
			else if (sToken.eKind == GLSL_TOKEN_END_OF_INPUT)
			{
				sText += "END";
			}
			else
			{
				// A token without text is printed with nothing after the colon, because appending
				// a null pointer to a std::string is undefined.
				sText += std::to_string(sToken.eKind) + ":" + (sToken.pszText != nullptr ? sToken.pszText : "");
			}
		}
		return sText;
	}
	std::string Messages() const { return AllMessages(sState.sList); }
};

// The rows show that the longest operator wins and that a space splits it: "+=" is one token, "+
// =" is two with whitespace between. The suffixes lf and LF belong to the number, but the mixed Lf
// becomes an identifier. A newline inside a block comment gives no line end, and several line ends
// in a row give a single "$".
TEST(Scanner, TokenKindsOfShortSources)
{
	struct Case
	{
		const char *pszSource;
		const char *pszKinds;
	};
	const Case kCases[] = {
		{"a+=b", "440:a 414:+= 440:b END"},
		{"a+ =b", "440:a 397:+ _ 391:= 440:b END"},
		{"x<<=y", "440:x 423:<<= 440:y END"},
		{"a>>b>=c", "440:a 431:>> 440:b 421:>= 440:c END"},
		{"p||q|=r^^s", "440:p 429:|| 440:q 428:|= 440:r 433:^^ 440:s END"},
		{"a##b", "440:a 490:## 440:b END"},
		{"1.0lf 1.0LF", "436:1.0lf _ 436:1.0LF END"},
		{"1.0Lf", "435:1.0 440:Lf END"},
		{"3u 0x1F 017 .25 1e5 2.5f", "439:3u _ 438:0x1F _ 438:017 _ 435:.25 _ 435:1e5 _ 435:2.5f END"},
		{"a.b", "440:a 389:. 440:b END"},
		{"a /* c\nd */ b // e\nf", "440:a _ _ 440:b _ $ 440:f END"},
		{"x\r\n\ny", "440:x $ 440:y END"},
		{"", "END"},
	};
	for (const Case &sCase : kCases)
	{
		Scan sScan({sCase.pszSource});
		EXPECT_TRUE(sScan.bResult) << sCase.pszSource;
		EXPECT_EQ(sScan.Kinds(), sCase.pszKinds) << sCase.pszSource;
	}
}

// A bad literal is reported but does not fail the scan, so bResult stays true. The column counts
// from 0, and in "x 12ab" the quoted text ends with the first character that does not fit, giving
// '12a'.
TEST(Scanner, InvalidLiteralsAreReportedAndSkipped)
{
	struct Case
	{
		const char *pszSource;
		const char *pszMessage;
	};
	const Case kCases[] = {
		{"1f", "ERROR: 0:1:0 invalid number literal '1f'.\n"},
		{"08", "ERROR: 0:1:0 invalid number literal '08'.\n"},
		{"0x", "ERROR: 0:1:0 invalid number literal '0x'.\n"},
		{"x 12ab", "ERROR: 0:1:2 invalid number literal '12a'.\n"},
	};
	for (const Case &sCase : kCases)
	{
		Scan sScan({sCase.pszSource});
		EXPECT_TRUE(sScan.bResult);
		EXPECT_EQ(sScan.Messages(), sCase.pszMessage) << sCase.pszSource;
	}
}

TEST(Scanner, LocationsCountAcrossStrings)
{
	Scan sScan({"a\n  b", "\nc"});
	// The checks below index tokens 3 and 5, the identifiers b and c, so the token list has to be
	// right first.
	ASSERT_EQ(sScan.Kinds(), "440:a $ _ 440:b $ 440:c END");
	EXPECT_EQ(sScan.psTokens[3].ui32Line, 2u);
	EXPECT_EQ(sScan.psTokens[3].ui32Column, 2u);
	EXPECT_EQ(sScan.psTokens[3].ui32String, 0u);
	EXPECT_EQ(sScan.psTokens[5].ui32Line, 3u);
	EXPECT_EQ(sScan.psTokens[5].ui32String, 1u);
	EXPECT_STREQ(sScan.psTokens[5].pszLineStart, "c");
}

TEST(Scanner, LexicalMessages)
{
	{
		Scan sScan({"a /* open"});
		EXPECT_EQ(sScan.Messages(), "ERROR: Reached end of source inside a comment!\n");
	}
	{
		// The form feed only causes a warning and stays in the token list with a kind of its own.
		Scan sScan({"a\fb"});
		EXPECT_EQ(sScan.Messages(), "WARNING: 0:1:1 '\f' is an invalid character.\n");
		EXPECT_EQ(sScan.Kinds(), "440:a 258:\f 440:b END");
	}
	{
		/* A byte above 0x7F on a directive line is taken silently. */
		Scan sScan({"#pragma \xC3\n"});
		EXPECT_EQ(sScan.Messages(), "");
	}
}

TEST(Scanner, LineContinuationNeedsVersionOrExtension)
{
	{
		Scan sScan({"a \\\nb"});
		EXPECT_EQ(sScan.Messages(), "ERROR: 0:1:2 line continuation is not supported for this shader.\n");
		EXPECT_EQ(sScan.Kinds(), "440:a _ 409:\\ $ 440:b END");
	}
	{
		// The extension line makes the continuation legal at version 130, so ab and cd join into
		// one identifier.
		Scan sScan({"#version 130\n#extension GL_ARB_shading_language_420pack : enable\nab\\\ncd e"});
		EXPECT_EQ(sScan.Messages(), "");
		EXPECT_NE(sScan.Kinds().find("440:abcd _ 440:e"), std::string::npos) << sScan.Kinds();
	}
	{
		Scan sScan({"#version 330\nab\\  \ncd"});
		EXPECT_EQ(sScan.Messages(), "WARNING: 0:2:2 '\\' backslash and newline separated by space.\n");
		EXPECT_NE(sScan.Kinds().find("440:abcd"), std::string::npos);
		// The last token is the end of input, so the one before it is the joined identifier. It
		// keeps the line on which it began.
		EXPECT_EQ(sScan.psTokens[sScan.ui32Count - 2].ui32Line, 2u);
	}
}

TEST(Scanner, VersionLineChangesTheCompile)
{
	{
		Scan sScan({"#version 100\nx"});
		EXPECT_EQ(sScan.eLanguage, GLSL_LANGUAGE_ES);
		EXPECT_EQ(sScan.ui32Version, 100u);
		// The new language must reach the compile context as well as the caller's variable.
		EXPECT_EQ(sScan.sState.sContext.eLanguage, GLSL_LANGUAGE_ES);
	}
	{
		Scan sScan({"#version 300 es\n"});
		EXPECT_EQ(sScan.eLanguage, GLSL_LANGUAGE_ES);
		EXPECT_EQ(sScan.ui32Version, 300u);
	}
	{
		Scan sScan({"#version 330 core\n"});
		EXPECT_EQ(sScan.eLanguage, GLSL_LANGUAGE_DESKTOP);
		EXPECT_EQ(sScan.ui32Version, 330u);
	}
	{
		/* ES without the profile word where profiles exist is left to the preprocessor. */
		Scan sScan({"#version 300\n"}, GLSL_LANGUAGE_ES, 100);
		EXPECT_EQ(sScan.ui32Version, 100u);
	}
	{
		/* A profile word before profiles existed leaves the line alone. */
		Scan sScan({"#version 120 core\n"});
		// The version keeps the 110 that the constructor passed in.
		EXPECT_EQ(sScan.ui32Version, 110u);
	}
}

// Requests are served back to back without padding, so the second block starts 100 bytes after the
// first. A request of a full chunk does not fit behind those 200 bytes and still succeeds; one
// byte more than a chunk gives null.
TEST(StringPool, ServesFromChunksAndRefusesOversizedRequests)
{
	GLSLStringPool sPool{};
	char *pszA = AllocPoolString(&sPool, 100);
	char *pszB = AllocPoolString(&sPool, 100);
	ASSERT_NE(pszA, nullptr);
	EXPECT_EQ(pszB, pszA + 100);
	EXPECT_NE(AllocPoolString(&sPool, GLSL_STRING_POOL_CHUNK_SIZE), nullptr);
	EXPECT_EQ(AllocPoolString(&sPool, GLSL_STRING_POOL_CHUNK_SIZE + 1), nullptr);
	FreeStringPool(&sPool);
	EXPECT_EQ(sPool.psNewest, nullptr);
}

} /* namespace */
