/*
 * Checks hint lookup against real environment variables, and debug output by capturing standard
 * error. The fixture gives each hint test a fresh state and afterwards removes the variable they
 * share, since the environment outlives a single test. Output variables start with values that
 * differ from the expected results, so a missing or oversized write shows up.
 */
#include "srv_um_kt4n.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class AppHintTest : public ::testing::Test {
protected:
    void SetUp() override { QTSSRVCreateAppHintState(17, nullptr, &state_); ASSERT_NE(state_, nullptr); }
    void TearDown() override {
        QTSSRVFreeAppHintState(17, state_);
        unsetenv(kName);
    }
    static constexpr const char *kName = "KT4N_TEST_HINT";
    void *state_ = nullptr;
};

TEST_F(AppHintTest, Uint32HintsParseOrFallBackToDefault)
{
    struct Case {
        const char *text; // nullptr: variable unset
        int found;
        // For "4294967295" the parsed value equals the default, so only the found flag tells the
        // largest accepted number from a fallback.
        uint32_t value;
    } cases[] = {
        {nullptr, 0, 0xFFFFFFFFu}, {"42", 1, 42},        {"0x10", 1, 16},
        {" 7 ", 1, 7},             {"4294967295", 1, 0xFFFFFFFFu},
        {"4294967296", 0, 0xFFFFFFFFu}, {"-1", 0, 0xFFFFFFFFu}, {"12abc", 0, 0xFFFFFFFFu},
        {"", 0, 0xFFFFFFFFu},
    };
    for (const Case &c : cases) {
        if (c.text)
            setenv(kName, c.text, 1);
        else
            unsetenv(kName);
        const uint32_t def = 0xFFFFFFFFu;
        // Neither the default nor an expected result, so a fallback that failed to copy the
        // default would leave 123 and be caught.
        uint32_t value = 123;
        EXPECT_EQ(QTSSRVGetAppHint(state_, kName, QTSSRV_APPHINT_TYPE_UINT32, &def, &value), c.found)
            << (c.text ? c.text : "(unset)");
        EXPECT_EQ(value, c.value) << (c.text ? c.text : "(unset)");
    }
}

TEST_F(AppHintTest, BooleanHintsWriteOneByte)
{
    struct Case {
        const char *text;
        int found;
        uint8_t value;
    } cases[] = {{"1", 1, 1}, {"true", 1, 1}, {"No", 1, 0}, {"0", 1, 0}, {"maybe", 0, 0}, {nullptr, 0, 0}};
    for (const Case &c : cases) {
        if (c.text)
            setenv(kName, c.text, 1);
        else
            unsetenv(kName);
        const uint8_t def = 0;
        // The second byte is a guard: a four-byte write would change 0xBB. The first starts
        // nonzero, so an expected 0 must really have been written.
        uint8_t bytes[2] = {0xAA, 0xBB};
        EXPECT_EQ(QTSSRVGetAppHint(state_, kName, QTSSRV_APPHINT_TYPE_BOOL, &def, bytes), c.found);
        EXPECT_EQ(bytes[0], c.value);
        EXPECT_EQ(bytes[1], 0xBB) << "a boolean hint wrote past its byte";
    }
}

TEST_F(AppHintTest, UnknownTypeWritesNothing)
{
    // "5" would parse as a number, so the result of 0 comes from the unknown type 99 and not from
    // bad text.
    setenv(kName, "5", 1);
    const uint32_t def = 9;
    uint32_t value = 77;
    EXPECT_EQ(QTSSRVGetAppHint(state_, kName, 99, &def, &value), 0);
    EXPECT_EQ(value, 77u);
}

TEST(DebugPrintf, WritesFormattedLineToStandardError)
{
    testing::internal::CaptureStderr();
    QTSSRVDebugPrintf(2, "file.c", 12, "value %d of %s", 3, "x");
    // An empty file name drops the position prefix, and the message brings its own newline, which
    // must not be doubled.
    QTSSRVDebugPrintf(2, "", 0, "no position\n");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("file.c:12: value 3 of x\n"), std::string::npos) << out;
    EXPECT_NE(out.find("no position\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("no position\n\n"), std::string::npos) << out;
}

} // namespace
