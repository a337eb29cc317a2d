/*
 * The render-target and end-of-tile exports, called through the shared
 * library as the front library and the graphics driver link them, with a
 * context that counts every block.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "qlu.h"
#include "test_alloc.h"

namespace {

class TileExportTest : public ::testing::Test {
protected:
    void SetUp() override { psContext = alloc.CreateContext(); }
    void TearDown() override
    {
        QTSUniFlexDestroyContext(psContext);
        EXPECT_TRUE(alloc.live.empty()) << alloc.live.size() << " blocks left";
        EXPECT_EQ(alloc.badFrees, 0u);
        EXPECT_EQ(alloc.zeroSizeRequests, 0u);
    }

    UNIFLEX_MRT_DESC Desc(uint32_t uSize, uint32_t uKey = 0, uint32_t uLocations = 1)
    {
        UNIFLEX_MRT_DESC sDesc;
        memset(&sDesc, 0xCD, sizeof(sDesc));
        EXPECT_TRUE(QTSUniFlexCreateMRTDesc(uKey, uSize, 4, uLocations, 2, &sDesc));
        return sDesc;
    }

    TestAllocator alloc;
    UNIFLEX_CONTEXT *psContext = nullptr;
};

/* ---- Descriptions ---- */

TEST_F(TileExportTest, DescriptionsPackTheChosenChannelsOfTheFormat)
{
    struct Case {
        int32_t iFormat;
        uint32_t uSelector;
        bool bAccepted;
        int32_t iClass;
        uint32_t auMask[4];
    } asCases[] = {
        {6, 4, true, 4, {0x3FFFFFFF, 0, 0, 0}},  /* U1010102, three channels */
        {6, 1, true, 4, {0x3FF, 0, 0, 0}},       /* one channel */
        {6, 2, true, 4, {0xFFFFFFFF, 0, 0, 0}},  /* four: 10, 10, 10, 2 */
        {0, 3, true, 1, {0xFFFF, 0, 0, 0}},      /* U8888, two */
        {10, 7, true, 4, {~0u, ~0u, ~0u, ~0u}},  /* F32, four: all 128 bits */
        {8, 4, true, 2, {0xFFFFFFFF, 0, 0, 0}},  /* F111110, its three channels */
        {12, 3, true, 4, {0xFFFFFFFF, 0, 0, 0}}, /* D24S8, its two channels */
        {-1, 1, true, -1, {~0u, ~0u, ~0u, ~0u}}, /* every channel, whatever the selector */
        {8, 2, false, 0, {}},                    /* four channels of a three-channel format */
        {12, 4, false, 0, {}},                   /* three channels of a two-channel format */
        {11, 1, false, 0, {}},                   /* covmask */
        {14, 1, false, 0, {}},                   /* reserved */
        {15, 1, false, 0, {}},
        {-2, 1, false, 0, {}},
    };
    for (const Case &c : asCases) {
        SCOPED_TRACE(testing::Message() << "format " << c.iFormat << " selector " << c.uSelector);
        UNIFLEX_MRT_DESC sDesc;
        memset(&sDesc, 0xCD, sizeof(sDesc));
        EXPECT_EQ(QTSUniFlexCreateMRTDesc(9, 16, c.iFormat, 3, c.uSelector, &sDesc), c.bAccepted);
        EXPECT_EQ(sDesc.ui32IntermediateSizeInBytes, 16u);
        EXPECT_EQ(sDesc.ui32SortKey, 9u);
        EXPECT_EQ(sDesc.ui32LocationCount, 3u);
        if (!c.bAccepted)
            continue;
        EXPECT_EQ(sDesc.i32FormatClass, c.iClass);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(sDesc.aui32ChannelMask[i], c.auMask[i]) << "word " << i;
    }
    EXPECT_FALSE(QTSUniFlexCreateMRTDesc(0, 4, 0, 1, 1, nullptr));
}

/* ---- Set-ups ---- */

struct Placed {
    uint32_t eDest, uFirst, uSecond;
};

struct SetupCase {
    const char *pszName;
    std::vector<std::pair<uint32_t, uint32_t>> asTargets; /* size, key */
    uint32_t uReserved;
    uint32_t uOutputRegisters, uPasses;
    std::vector<Placed> asPlaced;
};

TEST_F(TileExportTest, TargetsGoToRegistersThenToTileBufferPasses)
{
    const uint32_t R = UF_RT_REGISTERS, M = UF_RT_MEMORY;
    const SetupCase asCases[] = {
        {"one 4-byte target", {{4, 0}}, 0, 2, 0, {{R, 0, 0}}},
        {"16, 16, 8, 4",
         {{16, 0}, {16, 0}, {8, 0}, {4, 0}},
         0,
         8,
         1,
         {{R, 0, 0}, {R, 4, 0}, {M, 0, 0}, {M, 0, 2}}},
        {"ten 4-byte targets",
         std::vector<std::pair<uint32_t, uint32_t>>(10, {4, 0}),
         0,
         8,
         1,
         {{R, 0, 0},
          {R, 1, 0},
          {R, 2, 0},
          {R, 3, 0},
          {R, 4, 0},
          {R, 5, 0},
          {R, 6, 0},
          {R, 7, 0},
          {M, 0, 0},
          {M, 0, 1}}},
        {"six reserved", {{4, 0}, {4, 0}, {4, 0}}, 6, 8, 1, {{R, 6, 0}, {R, 7, 0}, {M, 0, 0}}},
        {"keys first", {{4, 5}, {8, 7}, {8, 5}}, 0, 8, 0, {{R, 4, 0}, {R, 0, 0}, {R, 2, 0}}},
        {"an 8-byte target starts at an even register",
         {{4, 9}, {8, 0}},
         0,
         4,
         0,
         {{R, 0, 0}, {R, 2, 0}}},
        {"no targets", {}, 0, 2, 0, {}},
        {"six 16-byte targets: two passes",
         std::vector<std::pair<uint32_t, uint32_t>>(6, {16, 0}),
         0,
         8,
         2,
         {{R, 0, 0}, {R, 4, 0}, {M, 0, 0}, {M, 0, 4}, {M, 1, 0}, {M, 1, 4}}},
    };
    for (const SetupCase &c : asCases) {
        SCOPED_TRACE(c.pszName);
        std::vector<UNIFLEX_MRT_DESC> asDescs;
        for (const auto &t : c.asTargets)
            asDescs.push_back(Desc(t.first, t.second));
        UNIFLEX_RENDER_TARGET_SETUP *psSetup = QTSUniFlexCreateRenderTargetSetup(
            psContext, asDescs.data(), (uint32_t)asDescs.size(), c.uReserved, 8, 1);
        ASSERT_NE(psSetup, nullptr);
        EXPECT_EQ(psSetup->ui32NumRenderTargets, asDescs.size());
        EXPECT_EQ(psSetup->ui32NumOutputRegisters, c.uOutputRegisters);
        EXPECT_EQ(psSetup->ui32NumTileBufferPasses, c.uPasses);
        EXPECT_EQ(psSetup->ui32TileBufferSize, 0x200000u);
        EXPECT_EQ(psSetup->bFlag, 0);
        for (size_t u = 0; u < c.asPlaced.size(); u++) {
            const UNIFLEX_MRT_RESOURCE &sRes = psSetup->psMRTResource[u];
            EXPECT_EQ(sRes.eRenderTargetDest, c.asPlaced[u].eDest) << "target " << u;
            EXPECT_EQ(sRes.u.sMem.ui32TileBufferPass, c.asPlaced[u].uFirst) << "target " << u;
            EXPECT_EQ(sRes.u.sMem.ui32OffsetInDwords, c.asPlaced[u].uSecond) << "target " << u;
            EXPECT_EQ(memcmp(&sRes.sMRTDesc, &asDescs[u], sizeof(asDescs[u])), 0);
            EXPECT_EQ(sRes.ui32IntermediateSizeInBytes, asDescs[u].ui32IntermediateSizeInBytes);
        }
        QTSUniFlexDestroyRenderTargetSetup(psContext, psSetup);
    }
    EXPECT_EQ(QTSUniFlexGetTileBufferSize(), 0x200000u);
}

TEST_F(TileExportTest, TheHashFollowsTheSetup)
{
    UNIFLEX_MRT_DESC asDescs[2] = {Desc(4), Desc(8)};
    auto Hash = [&](uint32_t uFlag) {
        UNIFLEX_RENDER_TARGET_SETUP *psSetup =
            QTSUniFlexCreateRenderTargetSetup(psContext, asDescs, 2, 0, 8, uFlag);
        uint32_t uHash = psSetup->ui32Hash;
        EXPECT_EQ(psSetup->bFlag, uFlag == 0 ? 1 : 0);
        QTSUniFlexDestroyRenderTargetSetup(psContext, psSetup);
        return uHash;
    };
    uint32_t uFirst = Hash(1);
    EXPECT_EQ(Hash(0), uFirst);
    asDescs[1].ui32SortKey = 3;
    EXPECT_NE(Hash(1), uFirst);

    /* The digest worked by hand for one 4-byte target in register 0. */
    UNIFLEX_MRT_DESC sOne = Desc(4);
    UNIFLEX_RENDER_TARGET_SETUP *psSetup =
        QTSUniFlexCreateRenderTargetSetup(psContext, &sOne, 1, 0, 8, 1);
    auto Rotl = [](uint32_t v) { return (v << 5) | (v >> 27); };
    uint32_t uHash = 2u ^ Rotl(1);
    uHash = 0u ^ Rotl(uHash);
    uint32_t auWords[12];
    memcpy(auWords, &sOne, 32);
    auWords[8] = UF_RT_REGISTERS;
    auWords[9] = 4;
    auWords[10] = 0;
    auWords[11] = 0;
    for (uint32_t uWord : auWords)
        uHash = uWord ^ Rotl(uHash);
    EXPECT_EQ(psSetup->ui32Hash, uHash);
    QTSUniFlexDestroyRenderTargetSetup(psContext, psSetup);
}

TEST_F(TileExportTest, AFailedAllocationLeavesNothingBehind)
{
    UNIFLEX_MRT_DESC asDescs[3] = {Desc(16), Desc(16), Desc(16)};
    for (uint64_t uFail = 1; uFail <= 6; uFail++) {
        SCOPED_TRACE(uFail);
        size_t uBefore = alloc.live.size();
        alloc.FailAllocation(uFail);
        UNIFLEX_RENDER_TARGET_SETUP *psSetup =
            QTSUniFlexCreateRenderTargetSetup(psContext, asDescs, 3, 0, 8, 1);
        alloc.StopFailing();
        if (psSetup != nullptr) {
            /* Fewer allocations than uFail: the set-up was made. */
            QTSUniFlexDestroyRenderTargetSetup(psContext, psSetup);
        }
        EXPECT_EQ(alloc.live.size(), uBefore);
    }
}

TEST_F(TileExportTest, BadSetupRequestsAreRefused)
{
    UNIFLEX_MRT_DESC sHuge = Desc(16);
    sHuge.ui32IntermediateSizeInBytes = 0xFFFFFFF0;
    EXPECT_EQ(QTSUniFlexCreateRenderTargetSetup(psContext, &sHuge, 1, 0, 8, 1), nullptr);
    EXPECT_EQ(QTSUniFlexCreateRenderTargetSetup(psContext, nullptr, 2, 0, 8, 1), nullptr);
    EXPECT_EQ(QTSUniFlexCreateRenderTargetSetup(nullptr, &sHuge, 1, 0, 8, 1), nullptr);
    UNIFLEX_MRT_DESC sOne = Desc(4);
    EXPECT_EQ(QTSUniFlexCreateRenderTargetSetup(psContext, &sOne, 1, 0xFFFFFFFF, 8, 1), nullptr);
    /* A budget of no registers sends every target to the tile buffer. */
    UNIFLEX_RENDER_TARGET_SETUP *psSetup =
        QTSUniFlexCreateRenderTargetSetup(psContext, &sOne, 1, 0, 0, 1);
    ASSERT_NE(psSetup, nullptr);
    EXPECT_EQ(psSetup->psMRTResource[0].eRenderTargetDest, (uint32_t)UF_RT_MEMORY);
    EXPECT_EQ(psSetup->ui32NumTileBufferPasses, 1u);
    QTSUniFlexDestroyRenderTargetSetup(psContext, psSetup);
    QTSUniFlexDestroyRenderTargetSetup(psContext, nullptr);
}

} // namespace
