/*
 * Checks how a compiler context picks up its flag words and scalar settings from hints, and that
 * creating and destroying it gives back what it allocated. Hints are environment variables here,
 * so a test sets them before it creates the context. SetHint notes each name and TearDown unsets
 * it, or the hint would leak into the next test's context. TestAllocator counts the calls, tracks
 * live blocks and can fail a chosen allocation. The last test holds the flag name table to the
 * form and row order that the others build on.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "compiler_flags.h"
#include "qlu.h"
#include "test_alloc.h"

namespace {

class ContextTest : public ::testing::Test {
protected:
    void SetHint(const std::string &name, const char *value)
    {
        // The final 1 replaces a value already present in the environment.
        setenv(name.c_str(), value, 1);
        set_.push_back(name);
    }
    void TearDown() override
    {
        for (const std::string &name : set_)
            unsetenv(name.c_str());
    }
    std::vector<std::string> set_;
};

TEST_F(ContextTest, EmptyHintStoreGivesNeutralValuesAndEveryNameBufferIsFreed)
{
    TestAllocator alloc;
    int marker0, marker1, marker2;
    UNIFLEX_CONTEXT *ctx = QTSUniFlexCreateContext(&alloc, TestAllocator::Alloc,
                                                   TestAllocator::Free, &alloc,
                                                   TestAllocator::Print, &marker0, &marker1,
                                                   &marker2);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->pvCallerData0, &marker0);
    EXPECT_EQ(ctx->pvCallerData1, &marker1);
    EXPECT_EQ(ctx->pvCallerData2, &marker2);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(ctx->auEnableFlags[i], 0u);
        EXPECT_EQ(ctx->auDisableFlags[i], 0u);
    }
    // Without a hint the limit is the largest value and not 0.
    EXPECT_EQ(ctx->uMaxALUInstsToFlatten, 0xFFFFFFFFu);
    EXPECT_EQ(ctx->bInitializeGradients, 0);
    EXPECT_EQ(ctx->bDisableF16ALU, 0);
    EXPECT_EQ(ctx->bDisableFOPVectorisation, 0);
    EXPECT_EQ(ctx->bF16OverflowToMax, 0);

    // The context and one name buffer per flag and direction.
    EXPECT_EQ(alloc.allocCalls, 1u + 2u * COMPILER_FLAG_NAME_COUNT);
    // The name buffers are needed only while hints are read; after creation the context is the one
    // block left.
    EXPECT_EQ(alloc.live.size(), 1u);

    QTSUniFlexDestroyContext(ctx);
    EXPECT_TRUE(alloc.live.empty());
    EXPECT_EQ(alloc.badFrees, 0u);
}

TEST_F(ContextTest, HintsSetOverridesAndScalarValues)
{
    SetHint("QLU2_Enable_NO_INLINING", "2"); // any non-zero value counts
    SetHint("QLU2_Disable_GLSL", "1");
    SetHint("QLU2_Enable_GLSL", "1"); // both directions: both words carry it
    SetHint("QLU2_Enable_RANGE_CHECK_OOB_IS_ZERO", "1");
    SetHint("QLU2_Disable_NEVERSPILL", "1");
    // A hint that is present but 0 sets nothing, so the enable words below hold just the three
    // flags asked for.
    SetHint("QLU2_Enable_TEST_SPILLING", "0");
    SetHint("QLU2MaxALUInstsToFlatten", "12");
    SetHint("QLU2InitializeGradients", "1");
    SetHint("QLU2DisableFOPVectorisation", "1");

    TestAllocator alloc;
    UNIFLEX_CONTEXT *ctx = alloc.CreateContext();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->auEnableFlags[0], uint32_t(UF_GLSL));
    EXPECT_EQ(ctx->auEnableFlags[1], uint32_t(UF2_NO_INLINING));
    EXPECT_EQ(ctx->auEnableFlags[2], uint32_t(UF3_RANGE_CHECK_OOB_IS_ZERO));
    EXPECT_EQ(ctx->auDisableFlags[0], uint32_t(UF_GLSL));
    EXPECT_EQ(ctx->auDisableFlags[1], uint32_t(UF2_NEVER_SPILL));
    EXPECT_EQ(ctx->auDisableFlags[2], 0u);
    EXPECT_EQ(ctx->uMaxALUInstsToFlatten, 12u);
    EXPECT_EQ(ctx->bInitializeGradients, 1);
    EXPECT_EQ(ctx->bDisableF16ALU, 0);
    EXPECT_EQ(ctx->bDisableFOPVectorisation, 1);
    QTSUniFlexDestroyContext(ctx);
    EXPECT_TRUE(alloc.live.empty());
}

TEST_F(ContextTest, FailedContextAllocationReturnsNullAndReadsNothing)
{
    TestAllocator alloc;
    alloc.FailAllocation(1);
    EXPECT_EQ(alloc.CreateContext(), nullptr);
    // One call in all: after the failure no name buffer is requested, so no hint is looked up.
    EXPECT_EQ(alloc.allocCalls, 1u);
    EXPECT_TRUE(alloc.live.empty());
}

TEST_F(ContextTest, FailedNameBufferEndsOnlyThatPass)
{
    // Rows 9 and 10 of the table, then a late row, and one disable hint.
    SetHint(std::string("QLU2_Enable_") + g_asCompilerFlagNames[8].pszName, "1");
    SetHint(std::string("QLU2_Enable_") + g_asCompilerFlagNames[9].pszName, "1");
    SetHint("QLU2_Enable_RANGE_CHECK_OOB_IS_ZERO", "1");
    SetHint("QLU2_Disable_SYNCMEMOPS", "1");

    TestAllocator alloc;
    // Allocation 1 is the context and allocations 2 to 11 are the buffers for rows 0 to 9. Row 8
    // has been read by then; row 9 fails.
    alloc.FailAllocation(11); // the context, then the tenth name buffer
    UNIFLEX_CONTEXT *ctx = alloc.CreateContext();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->auEnableFlags[0], g_asCompilerFlagNames[8].uMask);
    EXPECT_EQ(ctx->auEnableFlags[1], 0u);
    // This hint was set, but its row comes after the failed one, so the enable pass never reaches
    // it.
    EXPECT_EQ(ctx->auEnableFlags[2], 0u);
    // The disable pass starts again from the first row with allocations that succeed.
    EXPECT_EQ(ctx->auDisableFlags[1], uint32_t(UF2_SYNCMEMOPS));
    QTSUniFlexDestroyContext(ctx);
    EXPECT_TRUE(alloc.live.empty());
}

TEST(CompilerFlagTable, RowsAreSingleBitsWithUniqueNamesAndQuotedPlaces)
{
    std::set<std::string> names;
    // Word and bit together identify a flag; the same mask may occur in different words.
    std::set<std::pair<uint32_t, uint32_t>> bits;
    for (const COMPILER_FLAG_NAME &row : g_asCompilerFlagNames) {
        EXPECT_LE(row.uWord, 2u);
        EXPECT_NE(row.uMask, 0u);
        // Clearing the lowest set bit must leave nothing: 0x10 & 0x0F is 0, while 0x18 & 0x17
        // leaves 0x10.
        EXPECT_EQ(row.uMask & (row.uMask - 1), 0u) << row.pszName;
        EXPECT_TRUE(names.insert(row.pszName).second) << row.pszName;
        EXPECT_TRUE(bits.insert({row.uWord, row.uMask}).second) << row.pszName;
    }
    struct Quoted {
        uint32_t row, word, mask;
        const char *name;
    } quoted[] = {
        {0, 0, 0x00000004, "GLSL"},          {4, 0, 0x00000010, "ENABLE_SOURCE_LINE_COSTS"},
        {26, 1, 0x00000020, "NEVERSPILL"},   {30, 1, 0x00000080, "STRICT_FPMATH"},
        {50, 1, 0x80000000, "DISABLE_F16_ALU"}, {55, 2, 0x00000010, "RANGE_CHECK_OOB_IS_ZERO"},
    };
    for (const Quoted &q : quoted) {
        EXPECT_EQ(g_asCompilerFlagNames[q.row].uWord, q.word);
        EXPECT_EQ(g_asCompilerFlagNames[q.row].uMask, q.mask);
        EXPECT_STREQ(g_asCompilerFlagNames[q.row].pszName, q.name);
    }
    EXPECT_EQ(uint32_t(UF2_NEVER_SPILL), 0x20u);
    EXPECT_EQ(uint32_t(UF_NOENDFLAG), 0x00020000u);
}

} // namespace
