/*
 * Checks how the info log's text buffer grows, is cut and is released as formatted text is
 * appended. A test starts with InfoLogInit, may switch growing off through ui32Growable, appends
 * with InfoLogPrintf and ends with InfoLogFree. Text, capacity and write position are read back
 * together: while the text fits, the capacity counts the closing NUL and the write position does
 * not.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "api/info_log.h"

namespace {

TEST(InfoLog, AppendToEmptyLogAllocatesExactly)
{
	InfoLog sLog;
	ASSERT_TRUE(InfoLogInit(&sLog, 0));
	EXPECT_EQ(sLog.pszText, nullptr);
	EXPECT_EQ(sLog.ui32Growable, 1u);

	EXPECT_EQ(InfoLogPrintf(&sLog, "%s", "abc"), 3);
	EXPECT_STREQ(sLog.pszText, "abc");
	EXPECT_EQ(sLog.ui64Capacity, 4u);
	EXPECT_EQ(sLog.ui64WritePos, 3u);

	// The append overwrites the old NUL, so 3 + 3 characters and one NUL need 7 bytes.
	EXPECT_EQ(InfoLogPrintf(&sLog, "-%d", 42), 3);
	EXPECT_STREQ(sLog.pszText, "abc-42");
	EXPECT_EQ(sLog.ui64Capacity, 7u);
	InfoLogFree(&sLog);
}

/* A log of capacity 10 holding 6 characters, appended with texts of several lengths. */
TEST(InfoLog, GrowsOnlyByWhatIsMissing)
{
	struct Case
	{
		const char *pszAppend;
		uint64_t ui64Capacity;
	};
	const Case asCases[] = {
		{"abc", 10},        /* 6 + 3 < 10: fits */
		{"abcd", 11},       /* 6 + 4 == 10: the NUL does not fit; grows by 1 */
		{"abcdefghij", 17}, /* grows by exactly what is missing */
	};
	for (const Case &sCase : asCases)
	{
		InfoLog sLog;
		ASSERT_TRUE(InfoLogInit(&sLog, 10));
		InfoLogPrintf(&sLog, "123456");
		EXPECT_EQ(InfoLogPrintf(&sLog, "%s", sCase.pszAppend), static_cast<int32_t>(strlen(sCase.pszAppend)));
		EXPECT_EQ(sLog.ui64Capacity, sCase.ui64Capacity) << sCase.pszAppend;
		EXPECT_EQ(std::string(sLog.pszText), std::string("123456") + sCase.pszAppend);
		EXPECT_EQ(sLog.ui64WritePos, 6 + strlen(sCase.pszAppend));
		InfoLogFree(&sLog);
	}
}

TEST(InfoLog, NonGrowableLogIsCutAtItsCapacity)
{
	InfoLog sLog;
	ASSERT_TRUE(InfoLogInit(&sLog, 8));
	sLog.ui32Growable = 0;

	// The return value is the length of the whole formatted text, 20, though 7 characters and the
	// NUL are stored. The write position moves to the capacity, 8, which leaves no room for later
	// appends.
	EXPECT_EQ(InfoLogPrintf(&sLog, "%s", "abcdefghijklmnopqrst"), 20);
	EXPECT_STREQ(sLog.pszText, "abcdefg");
	EXPECT_EQ(sLog.ui64WritePos, 8u);
	EXPECT_EQ(sLog.ui64Capacity, 8u);

	/* Once cut, every later append is cut too. */
	EXPECT_EQ(InfoLogPrintf(&sLog, "xyz"), 3);
	EXPECT_STREQ(sLog.pszText, "abcdefg");
	EXPECT_EQ(sLog.ui64WritePos, 8u);
	InfoLogFree(&sLog);
}

TEST(InfoLog, FormatterFailureGrowsInBoundedSteps)
{
	/* In the C locale a wide character outside ASCII cannot be converted. */
	setlocale(LC_ALL, "C");
	const wchar_t awcText[] = {static_cast<wchar_t>(0x20AC), 0};

	InfoLog sLog;
	ASSERT_TRUE(InfoLogInit(&sLog, 4));
	EXPECT_LT(InfoLogPrintf(&sLog, "%ls", awcText), 0);
	// A failed format gives no length to grow by. The log grows by ten steps of 64 bytes, 4 + 640
	// = 644, and ends up full.
	EXPECT_EQ(sLog.ui64Capacity, 4u + 10 * 64);
	EXPECT_EQ(sLog.ui64WritePos, sLog.ui64Capacity);
	InfoLogFree(&sLog);
}

TEST(InfoLog, FreeEmptiesAndKeepsTheGrowableSetting)
{
	InfoLog sLog;
	ASSERT_TRUE(InfoLogInit(&sLog, 0));
	sLog.ui32Growable = 0;
	InfoLogFree(&sLog);
	// Freeing an already emptied log must change nothing.
	InfoLogFree(&sLog);
	EXPECT_EQ(sLog.pszText, nullptr);
	EXPECT_EQ(sLog.ui64Capacity, 0u);
	EXPECT_EQ(sLog.ui64WritePos, 0u);
	EXPECT_EQ(sLog.ui32Growable, 0u);
}

} // namespace
