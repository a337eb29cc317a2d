/*
 * Checks how a compile is stopped and how its messages are written. StateFixture::Run is the place
 * an abort comes back to: it hands the abort's status to the test, and the printed line is read
 * from the fixture's allocator. Where there is no such place to return to, the process is expected
 * to die. The later tests cover warnings, which leave the compile running, and the text buffer
 * used to build messages.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "check.h"
#include "test_state.h"

namespace {

TEST(AbortCompile, PrintsOneLineWithBaseNameStatusAndMessage)
{
    // Both separators count, and the last one of either kind wins: "dir\sub/file.c" and
    // "dir/sub\file.c" both give file.c. A null message also drops its colon, and a status without
    // a name prints as Unknown Error.
    struct Case {
        const char *file;
        const char *message;
        UF_ERR status;
        const char *expected;
    } cases[] = {
        {"compiler/qlu/sorvel/qlu_compile.cpp", "psState->psSAOffsets", UF_ERR_INTERNAL,
         "\n*** QLU_ABORT qlu_compile.cpp(12): UF_ERR_INTERNAL: psState->psSAOffsets ***"},
        {"dir\\sub/file.c", "Too many hardware temporary registers.", UF_ERR_GENERIC,
         "\n*** QLU_ABORT file.c(12): UF_ERR_GENERIC: Too many hardware temporary registers. ***"},
        {"dir/sub\\file.c", nullptr, UF_ERR_NO_MEMORY,
         "\n*** QLU_ABORT file.c(12): UF_ERR_NO_MEMORY ***"},
        {"plain.cpp", "x", UF_ERR_INTERNAL, "\n*** QLU_ABORT plain.cpp(12): UF_ERR_INTERNAL: x ***"},
        // The first character is never taken for a separator.
        {"/top", "x", UF_ERR_INTERNAL, "\n*** QLU_ABORT /top(12): UF_ERR_INTERNAL: x ***"},
        {"a/", nullptr, static_cast<UF_ERR>(12), "\n*** QLU_ABORT (12): Unknown Error ***"},
    };
    for (const Case &c : cases) {
        // A fresh fixture for each case, as the whole printed text is compared.
        StateFixture f;
        UF_ERR status =
            f.Run([&] { AbortCompile(f.state.get(), c.status, c.message, c.file, 12); });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(f.alloc.printed, c.expected);
    }
}

TEST(AbortCompile, InternalCheckQuotesTheExpression)
{
    StateFixture f;
    int uValue = 3;
    EXPECT_EQ(f.Run([&] { QLU_ASSERT(f.state.get(), uValue == 3); }), UF_OK);
    EXPECT_TRUE(f.alloc.printed.empty());
    EXPECT_EQ(f.Run([&] { QLU_ASSERT(f.state.get(), uValue > 7); }), UF_ERR_INTERNAL);
    // Only the text around the line number is matched, so the test may move within its file.
    EXPECT_NE(f.alloc.printed.find("test_check.cpp("), std::string::npos);
    EXPECT_NE(f.alloc.printed.find("): UF_ERR_INTERNAL: uValue > 7 ***"), std::string::npos);
}

TEST(AbortCompileDeathTest, OutsideACompileTheProcessEnds)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The empty pattern accepts whatever the dying process prints.
    EXPECT_DEATH(AbortCompile(nullptr, UF_ERR_INTERNAL, "x", "f.c", 1), "");
    EXPECT_DEATH(
        {
            StateFixture f;
            f.state->bExceptionReturnValid = 0;
            AbortCompile(f.state.get(), UF_ERR_INTERNAL, "x", "f.c", 1);
        },
        "");
}

TEST(EmitWarning, PrintsOnlyWhenDiagnosticsAreAsked)
{
    // Either flag alone is enough. The last row sets all the other bits of both words and must
    // stay silent.
    struct Case {
        uint32_t flags, flags2;
        bool printed;
    } cases[] = {
        {0, 0, false},
        {UF_ENABLE_SOURCE_LINE_COSTS, 0, true},
        {0, UF2_ERRORCHECK_UNINITIALISED_TEMPS, true},
        {~uint32_t(UF_ENABLE_SOURCE_LINE_COSTS), ~uint32_t(UF2_ERRORCHECK_UNINITIALISED_TEMPS),
         false},
    };
    for (const Case &c : cases) {
        StateFixture f;
        f.state->uCompilerFlags = c.flags;
        f.state->uCompilerFlags2 = c.flags2;
        EmitWarning(f.state.get(), "array out-of-bounds access (at offset %d) for array %d, "
                                   "setting offset to 0", -2, 5);
        // The state's warning mark follows the printing: a suppressed warning leaves it 0.
        EXPECT_EQ(f.state->bWarningGiven, c.printed ? 1 : 0);
        EXPECT_EQ(f.alloc.printed,
                  c.printed ? "**** Warning ****: array out-of-bounds access (at offset -2) for "
                              "array 5, setting offset to 0"
                            : "");
    }
}

TEST(TextBuffer, GrowsToFitAndKeepsTruncatedTextWhenFixed)
{
    TEXT_BUFFER text = {nullptr, 0, 0, 1};
    std::string longText(1000, 'w');
    EXPECT_EQ(TextBufferAppend(&text, "%s", "**** Warning ****"), 17);
    // Growth is to the exact need, the text and its terminator: 17 + 1 = 18, then 19 + 1 = 20,
    // then 1019 + 1 = 1020.
    EXPECT_EQ(text.uCapacity, 18u);
    EXPECT_EQ(TextBufferAppend(&text, "%s", ": "), 2);
    EXPECT_EQ(text.uCapacity, 20u);
    EXPECT_EQ(TextBufferAppend(&text, "%s", longText.c_str()), 1000);
    EXPECT_EQ(text.uCapacity, 1020u);
    EXPECT_EQ(text.uLength, 1019u);
    EXPECT_EQ(std::string(text.pszData), "**** Warning ****: " + longText);
    // A growable buffer starts from a null pointer, and its final storage is the caller's to free.
    std::free(text.pszData);

    char storage[8];
    TEXT_BUFFER fixed = {storage, sizeof(storage), 0, 0};
    // The result is the full length, 11, although only 7 characters and the terminator fit in the
    // 8 bytes. uLength then stops at the capacity, 8.
    EXPECT_EQ(TextBufferAppend(&fixed, "%s-%d", "abcdef", 1234), 11);
    EXPECT_EQ(std::string(storage), "abcdef-");
    EXPECT_EQ(fixed.uLength, 8u);
    EXPECT_EQ(fixed.uCapacity, 8u);
}

} // namespace
