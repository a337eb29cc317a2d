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

// Gives each test its own context over a counting allocator and checks the balance at the end. The
// context must be destroyed before the counters are read, since blocks it still holds would count
// as live. A test therefore has to release its own set-ups and programs first, or TearDown reports
// them as left over.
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

    // Format 4 and selector 2 are fixed here, so callers vary just size, key and location count.
    // The 0xCD fill makes a field that the export fails to write show up as a wrong value rather
    // than a lucky zero.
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
    // The selector is a code, not a channel count: in these rows 1 means one channel, 3 two, 4
    // three, and 2 or 7 four. The mask has one bit for each bit of the packed channels. U8888 with
    // selector 3 gives 2 * 8 = 16 bits, so 0xFFFF; U1010102 with selector 4 gives 30 bits, so
    // 0x3FFFFFFF.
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
        // Size, key and location count are expected even for a refused format, so they must be
        // stored whether or not the format is accepted.
        EXPECT_EQ(sDesc.ui32IntermediateSizeInBytes, 16u);
        EXPECT_EQ(sDesc.ui32SortKey, 9u);
        EXPECT_EQ(sDesc.ui32LocationCount, 3u);
        // Class and mask are not specified for a refused description, so they are left unchecked.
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
    // For a register target uFirst is the register and uSecond is 0. For a memory target uFirst is
    // the tile buffer pass and uSecond the offset in dwords within it.
    uint32_t eDest, uFirst, uSecond;
};

// asPlaced follows the order of asTargets, not the order in which the targets were placed.
// uReserved counts registers at the bottom of the file that targets may not use.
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
    // One register holds 4 bytes, and the budget is 8. Placement goes by falling key, then by
    // falling size: in "keys first" the 8-byte target with key 7 gets register 0, the 8-byte one
    // with key 5 register 2, and the 4-byte one with key 5 register 4. In "16, 16, 8, 4" the first
    // two fill registers 0 to 7, so the others go to pass 0 at dwords 0 and 2. The register count
    // is 2 even when one register or none is used.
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
        // With no targets the vector's data pointer may be null, and a count of 0 must still yield
        // a set-up.
        UNIFLEX_RENDER_TARGET_SETUP *psSetup = QTSUniFlexCreateRenderTargetSetup(
            psContext, asDescs.data(), (uint32_t)asDescs.size(), c.uReserved, 8, 1);
        ASSERT_NE(psSetup, nullptr);
        EXPECT_EQ(psSetup->ui32NumRenderTargets, asDescs.size());
        EXPECT_EQ(psSetup->ui32NumOutputRegisters, c.uOutputRegisters);
        EXPECT_EQ(psSetup->ui32NumTileBufferPasses, c.uPasses);
        EXPECT_EQ(psSetup->ui32TileBufferSize, 0x200000u);
        // The last argument was 1 and the stored flag is its inverse.
        EXPECT_EQ(psSetup->bFlag, 0);
        for (size_t u = 0; u < c.asPlaced.size(); u++) {
            const UNIFLEX_MRT_RESOURCE &sRes = psSetup->psMRTResource[u];
            EXPECT_EQ(sRes.eRenderTargetDest, c.asPlaced[u].eDest) << "target " << u;
            // The register number is read through the same word as the pass, so one check serves
            // both kinds of destination.
            EXPECT_EQ(sRes.u.sMem.ui32TileBufferPass, c.asPlaced[u].uFirst) << "target " << u;
            EXPECT_EQ(sRes.u.sMem.ui32OffsetInDwords, c.asPlaced[u].uSecond) << "target " << u;
            // The set-up keeps a full copy of the description, so the caller's array need not
            // outlive it.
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
    // Reads the hash before the set-up is destroyed, and checks on the way that bFlag is the
    // inverse of the argument.
    auto Hash = [&](uint32_t uFlag) {
        UNIFLEX_RENDER_TARGET_SETUP *psSetup =
            QTSUniFlexCreateRenderTargetSetup(psContext, asDescs, 2, 0, 8, uFlag);
        uint32_t uHash = psSetup->ui32Hash;
        EXPECT_EQ(psSetup->bFlag, uFlag == 0 ? 1 : 0);
        QTSUniFlexDestroyRenderTargetSetup(psContext, psSetup);
        return uHash;
    };
    uint32_t uFirst = Hash(1);
    // The flag must stay out of the digest: set-ups that differ in nothing else hash alike.
    EXPECT_EQ(Hash(0), uFirst);
    // The 8-byte target is placed first either way, by size before and by key now. The placement
    // stays the same, so the new hash has to come from the key itself.
    asDescs[1].ui32SortKey = 3;
    EXPECT_NE(Hash(1), uFirst);

    /* The digest worked by hand for one 4-byte target in register 0. */
    UNIFLEX_MRT_DESC sOne = Desc(4);
    UNIFLEX_RENDER_TARGET_SETUP *psSetup =
        QTSUniFlexCreateRenderTargetSetup(psContext, &sOne, 1, 0, 8, 1);
    auto Rotl = [](uint32_t v) { return (v << 5) | (v >> 27); };
    // Each step rotates the running value left by 5 and XORs in the next word. Starting from 1,
    // the word 2 (the output register count) gives 0x20 ^ 2 = 0x22, and the word 0 (the pass
    // count) then gives 0x440.
    uint32_t uHash = 2u ^ Rotl(1);
    uHash = 0u ^ Rotl(uHash);
    // Eight words of description (32 bytes) are followed by four for the placement: destination,
    // size in bytes, register and a zero second word. The order matters, because the rotation
    // makes the digest depend on position.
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
    // Three 16-byte targets need 12 registers out of 8, so the third goes to the tile buffer and
    // the failures also cover a set-up with a pass.
    UNIFLEX_MRT_DESC asDescs[3] = {Desc(16), Desc(16), Desc(16)};
    for (uint64_t uFail = 1; uFail <= 6; uFail++) {
        SCOPED_TRACE(uFail);
        // The context may hold blocks of its own, so the comparison is with the count before the
        // call and not with zero.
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
    // This size is so near the top of 32 bits that adding 16 to it wraps to 0. The request must be
    // refused and not placed by a wrapped sum.
    sHuge.ui32IntermediateSizeInBytes = 0xFFFFFFF0;
    EXPECT_EQ(QTSUniFlexCreateRenderTargetSetup(psContext, &sHuge, 1, 0, 8, 1), nullptr);
    EXPECT_EQ(QTSUniFlexCreateRenderTargetSetup(psContext, nullptr, 2, 0, 8, 1), nullptr);
    EXPECT_EQ(QTSUniFlexCreateRenderTargetSetup(nullptr, &sHuge, 1, 0, 8, 1), nullptr);
    UNIFLEX_MRT_DESC sOne = Desc(4);
    // Here the reserved count is the hazard: one more register on top of 0xFFFFFFFF wraps to 0.
    EXPECT_EQ(QTSUniFlexCreateRenderTargetSetup(psContext, &sOne, 1, 0xFFFFFFFF, 8, 1), nullptr);
    /* A budget of no registers sends every target to the tile buffer. */
    UNIFLEX_RENDER_TARGET_SETUP *psSetup =
        QTSUniFlexCreateRenderTargetSetup(psContext, &sOne, 1, 0, 0, 1);
    ASSERT_NE(psSetup, nullptr);
    EXPECT_EQ(psSetup->psMRTResource[0].eRenderTargetDest, (uint32_t)UF_RT_MEMORY);
    EXPECT_EQ(psSetup->ui32NumTileBufferPasses, 1u);
    QTSUniFlexDestroyRenderTargetSetup(psContext, psSetup);
    // Destroying a null set-up has to be harmless.
    QTSUniFlexDestroyRenderTargetSetup(psContext, nullptr);
}

} // namespace

/* ---- End-of-tile programs, decoded ---- */

#include "isa_decoder.h"

namespace {

using hwinst_test::Decode;

/* The driver's output-state table. */
struct StateTable {
    // Records are 32 bytes apart: the extra word at 0, the three state words at 8, 12 and 16, the
    // offset flag at 20. Record leaves bytes 4 to 7 alone, so the tests can set table bytes 4 and
    // 5 themselves. Pass addresses start at byte 520, so records 0 to 15, which end at 512, do not
    // overlap them.
    uint8_t ab[1024] = {};
    void Record(uint32_t r, uint32_t uExtra, uint32_t w0, uint32_t w1, uint32_t w2,
                bool bOffset = false)
    {
        memcpy(ab + 32 * r, &uExtra, 4);
        memcpy(ab + 32 * r + 8, &w0, 4);
        memcpy(ab + 32 * r + 12, &w1, 4);
        memcpy(ab + 32 * r + 16, &w2, 4);
        ab[32 * r + 20] = bOffset;
    }
    void PassAddress(uint32_t p, uint64_t u) { memcpy(ab + 520 + 8 * p, &u, 8); }
};

// Adds a state table, an optional set-up and one program record to the tile fixture. A test
// usually calls MakeSetup, fills sStates, calls Generate and compares Describe(Insts()) with the
// expected text. TearDown releases the program and the set-up before the base class destroys their
// context and counts blocks.
class EndOfTileTest : public TileExportTest {
protected:
    void TearDown() override
    {
        // This also runs after tests that left no program, so cleanup must accept a record whose
        // code pointer is null.
        QTSUniFlexCleanupEndOfTileProgram(psContext, &sProgram);
        if (psSetup != nullptr)
            QTSUniFlexDestroyRenderTargetSetup(psContext, psSetup);
        TileExportTest::TearDown();
    }

    void MakeSetup(const std::vector<uint32_t> &auSizes, uint32_t uLocations = 1)
    {
        std::vector<UNIFLEX_MRT_DESC> asDescs;
        for (uint32_t uSize : auSizes)
            asDescs.push_back(Desc(uSize, 0, uLocations));
        psSetup = QTSUniFlexCreateRenderTargetSetup(psContext, asDescs.data(),
                                                    (uint32_t)asDescs.size(), 0, 8, 1);
        ASSERT_NE(psSetup, nullptr);
    }

    // A null list means all targets of the set-up. Otherwise the first word is the number of
    // entries and the target indices follow it. The result is 0 on success, 8 for a refused
    // request and 9 for a failed allocation.
    uint32_t Generate(const uint32_t *puList = nullptr)
    {
        return QTSUniFlexGenerateEndOfTileProgram(psContext, psSetup, puList, sStates.ab,
                                                  &sProgram);
    }

    /* The program's instructions, decoded; the lengths must add up to its size. */
    std::vector<ISA_INST> Insts()
    {
        std::vector<ISA_INST> asOut;
        uint32_t uStart = 0, uWords = sProgram.ui32SizeInBytes / 4;
        for (uint32_t u = 0; u < uWords; u++) {
            // Bit 31 marks the last word of an instruction. If word 0 has it clear and word 1 has
            // it set, the two are decoded together as a length of 2.
            if ((sProgram.pui32Code[u] >> 31) == 0)
                continue;
            ISA_INST sInst;
            EXPECT_TRUE(Decode(&sProgram.pui32Code[uStart], u + 1 - uStart, &sInst));
            asOut.push_back(sInst);
            uStart = u + 1;
        }
        // Fails if the code ends in words that no end bit closes.
        EXPECT_EQ(uStart, uWords);
        EXPECT_EQ(asOut.size(), sProgram.ui32InstCount);
        return asOut;
    }

    /* A compact description: L<slot>=<value>, W<ctrl0>/<src0 bank>:<offset>[s<stall>], C<op>,
     * B (bit), D (dma), I (int). */
    std::string Describe(const std::vector<ISA_INST> &asInsts)
    {
        std::string s;
        for (const ISA_INST &sInst : asInsts) {
            char ach[64];
            // LIMM is itself a control instruction, so it has to be tested before the general
            // control case or the loads would be printed as C<op>.
            if (sInst.uInstType == ISA_CTRL && sInst.u.sCTRLInst.OP == ISA_CTRL_OP_LIMM)
                snprintf(ach, sizeof(ach), "L%u=%x ", sInst.u.sCTRLInst.SLOT_REG.uOffset,
                         sInst.u.sCTRLInst.BRANCH_OFFSET);
            else if (sInst.uInstType == ISA_CTRL)
                snprintf(ach, sizeof(ach), "C%u ", sInst.u.sCTRLInst.OP);
            else if (sInst.uInstType == ISA_PSB_WR)
                snprintf(ach, sizeof(ach), "W%u/%u:%u%s ", sInst.u.sPSBWRInst.CTRL0,
                         sInst.u.sPSBWRInst.SRC0_REG.eBank, sInst.u.sPSBWRInst.SRC0_REG.uOffset,
                         sInst.u.sPSBWRInst.STALL_MASK ? "s" : "");
            else if (sInst.uInstType == ISA_BIT)
                snprintf(ach, sizeof(ach), "B ");
            else if (sInst.uInstType == ISA_DMA)
                snprintf(ach, sizeof(ach), "D%u ", sInst.u.sDMAInst.BL_Y.uOffset);
            else if (sInst.uInstType == ISA_INT)
                snprintf(ach, sizeof(ach), "I ");
            else
                snprintf(ach, sizeof(ach), "?%u ", sInst.uInstType);
            s += ach;
        }
        return s;
    }

    StateTable sStates;
    UNIFLEX_RENDER_TARGET_SETUP *psSetup = nullptr;
    UNIFLEX_END_OF_TILE_PROGRAM sProgram{};
};

TEST_F(EndOfTileTest, OneTargetInRegisterZero)
{
    MakeSetup({4});
    // The register field comes in with all five bits set, 0x0F800000, to show that it is replaced
    // and not ORed: register 0 leaves 0x21.
    sStates.Record(0, 0, 0x10, 0x0F800021, 0x30);
    ASSERT_EQ(Generate(), 0u);
    /* The target's register (0) replaces bits 23 to 27 of the second word. */
    EXPECT_EQ(Describe(Insts()), "L0=10 L1=21 L2=30 W3/2:0 C12 ");
    EXPECT_EQ(sProgram.ui32TempCount, 0u);
    std::vector<ISA_INST> asInsts = Insts();
    EXPECT_EQ(asInsts[3].u.sPSBWRInst.DESCHED_MASK, 1u);
    EXPECT_EQ(asInsts[3].u.sPSBWRInst.SETFENCE_TYPE, (uint32_t)ISA_SETFENCE_DESCHED);
    EXPECT_EQ(asInsts[3].u.sPSBWRInst.FLAG3, 1);
    EXPECT_EQ(asInsts[3].u.sPSBWRInst.POUT_REG.eBank, (uint32_t)ISA_REGISTER_BANK_PIXOUT);
    EXPECT_EQ(asInsts[0].u.sCTRLInst.BCC, 1u);
}

TEST_F(EndOfTileTest, WithoutASetupOneOutputIsWritten)
{
    // The offset flag is set here, yet the expected text has no integer instruction: without a
    // set-up the words are loaded as they stand.
    sStates.Record(0, 0, 1, 2, 3, true);
    ASSERT_EQ(Generate(), 0u);
    EXPECT_EQ(Describe(Insts()), "L0=1 L1=2 L2=3 W3/2:0 C12 ");
}

TEST_F(EndOfTileTest, TwoTargetsAreBracketedAndTheSecondWaits)
{
    // Each target takes two registers, so the second starts at register 2, and 2 << 23 added to
    // 0x20 gives 0x1000020. The last write of a program carries control value 3, earlier ones 2.
    MakeSetup({8, 8});
    sStates.Record(0, 0, 0x10, 0x20, 0x30);
    sStates.Record(1, 0, 0x10, 0x20, 0x30);
    ASSERT_EQ(Generate(), 0u);
    /* The second target sits in register 2; equal words already in their slots are not
     * loaded again. */
    EXPECT_EQ(Describe(Insts()), "C9 L0=10 L1=20 L2=30 W2/2:0 L1=1000020 C8 W3/2:0 C9 C12 ");
    std::vector<ISA_INST> asInsts = Insts();
    // The two C9 instructions differ in CTRL3: 0 opens the bracket and 1 closes it.
    EXPECT_EQ(asInsts[0].u.sCTRLInst.CTRL3, 0u);
    EXPECT_EQ(asInsts[8].u.sCTRLInst.CTRL3, 1u);

    sStates.ab[5] = 1; /* no brackets */
    // Generate overwrites the record, so the earlier code has to be released first or its block
    // would be lost and TearDown would report it.
    QTSUniFlexCleanupEndOfTileProgram(psContext, &sProgram);
    ASSERT_EQ(Generate(), 0u);
    EXPECT_EQ(Describe(Insts()), "L0=10 L1=20 L2=30 W2/2:0 L1=1000020 C8 W3/2:0 C12 ");
}

TEST_F(EndOfTileTest, ATargetWithThreeLocationsUsesThreeRecords)
{
    MakeSetup({4}, 3);
    sStates.Record(0, 0, 0xA0, 0, 0xA2);
    sStates.Record(1, 0, 0xB0, 0, 0xB2);
    sStates.Record(2, 0, 0xC0, 0, 0xC2);
    ASSERT_EQ(Generate(), 0u);
    // One target produces a write for each of its locations, taking the state words from records
    // 0, 1 and 2. The register field is 1 (0x800000) in the first write and 0 in the others. The
    // third write does not load slot 1, which already holds 0.
    EXPECT_EQ(Describe(Insts()), "L0=a0 L1=800000 L2=a2 W2/2:0 L0=b0 L1=0 L2=b2 C8 W2/2:0 "
                                 "L0=c0 L2=c2 C8 W3/2:0 C12 ");
}

TEST_F(EndOfTileTest, TileBufferPassesAreLoadedBack)
{
    // Four dwords each: two targets fill the registers and the other four make two passes of two.
    MakeSetup({16, 16, 16, 16, 16, 16});
    for (uint32_t r = 0; r < 6; r++)
        sStates.Record(r, 0, 0x10, 0, 0x30);
    sStates.PassAddress(0, 0x1111222233334444ull);
    sStates.PassAddress(1, 0x5555666677778888ull);
    ASSERT_EQ(Generate(), 0u);
    // The first two writes cover the register targets. For each pass the 64-bit address is then
    // loaded, low word first, and the DMA brings the data back, after which its targets are
    // written from registers 0 and 4, matching their dword offsets. Register 4 shows as 4 << 23 =
    // 0x2000000. The address loads overwrite slots 0 and 1, so the state words for those slots are
    // loaded again.
    EXPECT_EQ(Describe(Insts()),
              "C9 L0=10 L1=0 L2=30 W2/2:0 L1=2000000 C8 W2/2:0 "
              /* slot 2 still holds its word: the address loads take slots 0 and 1 */
              "L0=33334444 L1=11112222 B C8 D32 L0=10 L1=0 W2/2:0 L1=2000000 C8 W2/2:0 "
              "L0=77778888 L1=55556666 B C8 D32 L0=10 L1=0 W2/2:0 L1=2000000 C8 W3/2:0 "
              "C9 C12 ");
    // Both passes share one temporary: the bit instruction writes it and the DMA reads it as the
    // second half of its address operands.
    EXPECT_EQ(sProgram.ui32TempCount, 1u);
    std::vector<ISA_INST> asInsts = Insts();
    const ISA_INST_BIT &sBit = asInsts[10].u.sBITInst;
    EXPECT_EQ(sBit.LUT, 0xAAAAu);
    EXPECT_EQ(sBit.SRC0_REG.eBank, (uint32_t)ISA_REGISTER_BANK_SPECIAL_REG);
    EXPECT_EQ(sBit.SRC0_REG.uOffset, 17u);
    EXPECT_EQ(sBit.DST0_REG.eBank, (uint32_t)ISA_REGISTER_BANK_TEMP);
    EXPECT_EQ(sBit.SETFENCE_TYPE, (uint32_t)ISA_SETFENCE_STALL);
    // The C8 between them matters because the DMA must not read the temporary before the bit
    // instruction has written it.
    EXPECT_EQ(asInsts[11].u.sCTRLInst.STALL_MASK, 1u); /* the wait clears the bit's counter */
    const ISA_INST_DMA &sDma = asInsts[12].u.sDMAInst;
    EXPECT_EQ(sDma.OP, 5u);
    EXPECT_EQ(sDma.ADDR0_REG.eBank, (uint32_t)ISA_REGISTER_BANK_SLOT);
    EXPECT_EQ(sDma.ADDR0_REG.uOffset, 0u);
    EXPECT_EQ(sDma.ADDR1_REG.eBank, (uint32_t)ISA_REGISTER_BANK_TEMP);
    EXPECT_EQ(sDma.OFFSET_REG.uOffset, 1024u);
    EXPECT_EQ(sDma.BL_X.uOffset, 1024u);
    EXPECT_EQ(sDma.DESCHED_MASK, 1u);

    sStates.Record(0, 2, 0x10, 0, 0x30); /* pass-size word 2: 2048 pixels */
    QTSUniFlexCleanupEndOfTileProgram(psContext, &sProgram);
    ASSERT_EQ(Generate(), 0u);
    // The row count follows the word in record 0: D32 with 0 before, D64 with 2 now.
    EXPECT_NE(Describe(Insts()).find("D64"), std::string::npos);
}

TEST_F(EndOfTileTest, AnOffsetRecordAddsTheNextRecordsExtraWord)
{
    MakeSetup({4});
    sStates.Record(0, 0, 0x10, 0, 0x30, true);
    sStates.Record(1, 0x99, 0, 0, 0);
    ASSERT_EQ(Generate(), 0u);
    // The extra word 0x99 comes from record 1 and takes slot 0, which moves the three state words
    // to slots 1 to 3. The write therefore starts at slot 1, and its stall mask makes it wait for
    // the integer instruction.
    EXPECT_EQ(Describe(Insts()), "L0=99 L1=10 L2=0 L3=30 I W3/2:1s C12 ");
}

TEST_F(EndOfTileTest, RequestsBeyondTheTablesAreRefusedBeforeAllocating)
{
    MakeSetup({4, 4});
    sStates.Record(0, 0, 1, 2, 3);
    // Recognisable values show whether a refusal touched the record. The code pointer stays null
    // so that cleanup has nothing to free.
    sProgram = UNIFLEX_END_OF_TILE_PROGRAM{7, 8, nullptr, 9};
    // Taken after MakeSetup, whose own allocations must not count.
    uint64_t uCalls = alloc.allocCalls;
    // One count word and 17 entries, so the list really is as long as it claims to be.
    std::vector<uint32_t> auTooMany(18, 0);
    auTooMany[0] = 17;
    EXPECT_EQ(Generate(auTooMany.data()), 8u);
    // One entry naming target 2, while the set-up has just targets 0 and 1.
    const uint32_t auBadIndex[] = {1, 2};
    EXPECT_EQ(Generate(auBadIndex), 8u);
    /* A set-up whose pass count no buffer could hold. */
    UNIFLEX_RENDER_TARGET_SETUP sBogus = *psSetup;
    sBogus.ui32NumTileBufferPasses = 0xFFFFFFFF;
    EXPECT_EQ(
        QTSUniFlexGenerateEndOfTileProgram(psContext, &sBogus, nullptr, sStates.ab, &sProgram), 8u);
    EXPECT_EQ(alloc.allocCalls, uCalls);
    EXPECT_EQ(sProgram.ui32SizeInBytes, 7u);
    EXPECT_EQ(sProgram.ui32InstCount, 8u);

    /* A listed entry is written alone. */
    const uint32_t auSecond[] = {1, 1};
    // State records go by position in the list, not by target index: target 1 uses the words of
    // record 0. Its register 1 turns the second word 2 into 0x800002.
    ASSERT_EQ(Generate(auSecond), 0u);
    EXPECT_EQ(Describe(Insts()), "L0=1 L1=800002 L2=3 W3/2:0 C12 ");
}

TEST_F(EndOfTileTest, AFailedGenerationLeavesTheProgramRecordAsItWas)
{
    MakeSetup({4});
    sStates.ab[4] = 1;                    /* shared state words */
    sStates.Record(0, 0, 0xFFFFFF, 0, 0); /* no shared register has that number */
    sProgram = UNIFLEX_END_OF_TILE_PROGRAM{7, 8, nullptr, 9};
    // The bad number is found after allocation has begun, as the 9 below shows for the same input.
    // This path must free what it took, which TearDown checks.
    EXPECT_EQ(Generate(), 8u);
    EXPECT_EQ(sProgram.ui32SizeInBytes, 7u);
    EXPECT_EQ(sProgram.ui32InstCount, 8u);
    EXPECT_EQ(sProgram.pui32Code, nullptr);
    EXPECT_EQ(sProgram.ui32TempCount, 9u);

    alloc.FailAllocation(1);
    // The state is still the bad one, yet the result is 9 and not 8: the failed allocation is met
    // first.
    EXPECT_EQ(Generate(), 9u);
    alloc.StopFailing();
    EXPECT_EQ(sProgram.ui32SizeInBytes, 7u);
}

} // namespace
