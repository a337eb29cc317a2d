/*
 * Sends reports into a message list and checks the text, the location and the counts that come
 * out. Counting and recording are separate: once 100 errors are in, further reports raise the
 * counters but leave no text. Recorded messages start in the list's inline entries and continue in
 * an overflow, and MessageText reads both by one running index. The texts belong to the list and
 * have to be released before the list itself is deleted.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "glsl/diagnostics.h"
#include "glsl/parse/syntax_node.h"
#include "test_support.h"

namespace {

struct MessageListFixture : ::testing::Test
{
	std::unique_ptr<GLSLMessageList> psList{new GLSLMessageList()};
	// The destructor body runs before the members are destroyed, so the texts are released while
	// psList still holds the list.
	~MessageListFixture() override { ReleaseMessageListTexts(psList.get()); }
};

using Diagnostics = MessageListFixture;

TEST_F(Diagnostics, LocatedAndUnlocatedMessages)
{
	const char *pszLine = "  x = 1;";
	GLSLToken sToken = MakeToken(GLSL_TOKEN_IDENTIFIER, "x", 0, 12, 2, pszLine);
	ReportError(psList.get(), &sToken, "'%s' : undeclared identifier\n", "x");
	ReportWarningNoLocation(psList.get(), "'' : something odd\n");

	ASSERT_EQ(psList->ui32MessageCount, 2u);
	EXPECT_EQ(MessageText(*psList, 0), "ERROR: 0:12: 'x' : undeclared identifier\n");
	EXPECT_EQ(psList->asInline[0].eSeverity, GLSL_SEVERITY_ERROR);
	// This compares pointers, not characters: the record refers to the caller's source line, which
	// must outlive the message.
	EXPECT_EQ(psList->asInline[0].pszSourceLine, pszLine);
	EXPECT_EQ(psList->asInline[0].ui32Column, 2u);

	EXPECT_EQ(MessageText(*psList, 1), "WARNING: '' : something odd\n");
	EXPECT_EQ(psList->asInline[1].eSeverity, GLSL_SEVERITY_WARNING);
	EXPECT_EQ(psList->asInline[1].pszSourceLine, nullptr);
	EXPECT_EQ(psList->asInline[1].ui32Column, 0u);
	EXPECT_EQ(psList->ui32ErrorCount, 1u);
	EXPECT_EQ(psList->ui32WarningCount, 1u);
}

// A node without a token is still reported, in the form without a location.
TEST_F(Diagnostics, NodeReportsUseTheNodesToken)
{
	GLSLToken sToken = MakeToken(GLSL_TOKEN_IDENTIFIER, "v", 3, 7);
	GLSLSyntaxNode sNode{};
	sNode.psToken = &sToken;
	GLSLSyntaxNode sBare{};
	ReportNodeError(psList.get(), &sNode, "'%s' : bad\n", "v");
	ReportNodeWarning(psList.get(), &sBare, "'' : no token\n");
	EXPECT_EQ(MessageText(*psList, 0), "ERROR: 3:7: 'v' : bad\n");
	EXPECT_EQ(MessageText(*psList, 1), "WARNING: '' : no token\n");
}

TEST_F(Diagnostics, LongBodyIsCutButKeepsLabelAndLocation)
{
	GLSLToken sToken = MakeToken(GLSL_TOKEN_IDENTIFIER, "x", 1, 2);
	const std::string sLong(1000, 'a');
	ReportError(psList.get(), &sToken, "%s", sLong.c_str());
	// The cut applies to the body alone: 399 of the 1000 characters remain, and the label and
	// location before them do not count towards that.
	EXPECT_EQ(MessageText(*psList, 0), "ERROR: 1:2: " + std::string(399, 'a'));
}

/* 150 errors: all counted, 100 recorded; later warnings counted only. */
TEST_F(Diagnostics, OnlyTheFirstHundredErrorsAreRecorded)
{
	for (int i = 0; i < 150; i++)
	{
		ReportErrorNoLocation(psList.get(), "e%d\n", i);
	}
	ReportWarningNoLocation(psList.get(), "late\n");
	EXPECT_EQ(psList->ui32ErrorCount, 150u);
	EXPECT_EQ(psList->ui32WarningCount, 1u);
	EXPECT_EQ(psList->ui32MessageCount, 100u);
	EXPECT_EQ(MessageText(*psList, 99), "ERROR: e99\n");
	// One hundred messages still fit without an overflow.
	EXPECT_EQ(psList->psOverflow, nullptr);
}

// The limit counts errors, not messages. The early warning takes index 99, the hundredth error
// still gets in at index 100, and that makes 101 messages. The warning after it is counted but not
// recorded.
TEST_F(Diagnostics, ExactlyHundredErrorsAreAllRecordedAndWarningsStop)
{
	for (int i = 0; i < 99; i++)
	{
		ReportErrorNoLocation(psList.get(), "e%d\n", i);
	}
	ReportWarningNoLocation(psList.get(), "w before the limit\n");
	ReportErrorNoLocation(psList.get(), "e99\n");
	ReportWarningNoLocation(psList.get(), "w at the limit\n");
	EXPECT_EQ(psList->ui32ErrorCount, 100u);
	EXPECT_EQ(psList->ui32WarningCount, 2u);
	EXPECT_EQ(psList->ui32MessageCount, 101u);
	EXPECT_EQ(MessageText(*psList, 99), "WARNING: w before the limit\n");
	EXPECT_EQ(MessageText(*psList, 100), "ERROR: e99\n");
}

TEST_F(Diagnostics, MessagesPastTheInlineEntriesGoToTheOverflow)
{
	for (int i = 0; i < 90; i++)
	{
		ReportErrorNoLocation(psList.get(), "e%d\n", i);
	}
	for (int i = 0; i < 40; i++)
	{
		ReportWarningNoLocation(psList.get(), "w%d\n", i);
	}
	ASSERT_EQ(psList->ui32MessageCount, 130u);
	ASSERT_NE(psList->psOverflow, nullptr);
	// 90 errors come first, so index 100 is warning 100 - 90 = 10 and index 129 is warning 39.
	EXPECT_EQ(MessageText(*psList, 100), "WARNING: w10\n");
	EXPECT_EQ(MessageText(*psList, 129), "WARNING: w39\n");
	// 130 is one past the last message and gives null.
	EXPECT_EQ(GetRecordedMessage(psList.get(), 130), nullptr);
}

// Code -1 reports an error and 1 a warning; the other codes tried, 0 and 2, report nothing.
TEST_F(Diagnostics, ReportWithSeverityFollowsTheCode)
{
	struct Case
	{
		int32_t i32Code;
		const char *pszFormat;
		uint32_t ui32Errors;
		uint32_t ui32Warnings;
	};
	const char *pszEmpty = "";
	const Case asCases[] = {
		{-1, "x\n", 1, 0}, {1, "x\n", 0, 1}, {0, "x\n", 0, 0}, {2, "x\n", 0, 0}, {-1, pszEmpty, 0, 0},
	};
	for (const Case &sCase : asCases)
	{
		// A new list for each case, so the counts can be compared with absolute numbers.
		GLSLMessageList *psOne = new GLSLMessageList();
		ReportWithSeverity(sCase.i32Code, psOne, nullptr, sCase.pszFormat, 0);
		EXPECT_EQ(psOne->ui32ErrorCount, sCase.ui32Errors) << sCase.i32Code;
		EXPECT_EQ(psOne->ui32WarningCount, sCase.ui32Warnings) << sCase.i32Code;
		EXPECT_EQ(psOne->ui32MessageCount, sCase.ui32Errors + sCase.ui32Warnings);
		ReleaseMessageListTexts(psOne);
		delete psOne;
	}
}

TEST_F(Diagnostics, NullListAndInternalErrors)
{
	ReportError(nullptr, nullptr, "ignored\n");
	EXPECT_FALSE(CountInternalError(nullptr));

	GLSLCompilerPrivateState sState{};
	sState.psMessageList = psList.get();
	// The result is false with and without a state, so it does not show whether anything was
	// counted. The counter does, and it moves without a message being recorded.
	EXPECT_FALSE(CountInternalError(&sState));
	EXPECT_EQ(psList->ui32InternalErrorCount, 1u);
	EXPECT_EQ(psList->ui32MessageCount, 0u);
}

} // namespace
