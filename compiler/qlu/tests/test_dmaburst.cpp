/*
 * Memory burst combining: each block runs in the evaluator before and after, against the same
 * memory image, and must load and store the same words; the merged accesses are counted.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "inst_eval.h"
#include "inst_mem.h"
#include "ir_fixture.h"
#include "opt/dmaburst.h"

namespace {

const uint32_t BASE = 0x1000;

class MemBurstTest : public IrTest {
protected:
    void SetUp() override
    {
        IrTest::SetUp();
        Do([&] {
            psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
            psFunc->sCfg.psEntry = psBlock;
            SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
        });
        asBase[0] = Temp();
        asBase[1] = Temp();
        asOtherBase[0] = Temp();
        asOtherBase[1] = Temp();
    }
    ARG Imm(uint32_t u) const { return Reg(QLU_REGTYPE_IMMEDIATE, u); }
    INST *Access(uint32_t eOpcode, const ARG &sOffset, uint32_t uWords, const ARG *psBase = nullptr)
    {
        INST *psInst = PlaceMemory(eOpcode, 0);
        if (psBase == nullptr)
            psBase = asBase;
        Do([&] {
            const bool bLoad = eOpcode == ILD;
            SetArgumentCount(psState, psInst, MEM_FIXED_SOURCE_COUNT + (bLoad ? 0 : uWords));
            for (uint32_t uArg = MEM_INDEX_SOURCE; uArg < MEM_FIXED_SOURCE_COUNT; uArg++)
                SetSrcUnused(psState, psInst, uArg);
            uint32_t uBase = GetMemBaseAddrArgIndex(psInst);
            SetSrcFromArg(psState, psInst, uBase, &psBase[0]);
            SetSrcFromArg(psState, psInst, uBase + 1, &psBase[1]);
            SetSrcFromArg(psState, psInst, GetMemOffsetArgIndex(psInst), &sOffset);
            ARG sX = Imm(4 * uWords), sY = Imm(1);
            SetSrcFromArg(psState, psInst, GetMemBurstLengthXArgIndex(psInst), &sX);
            SetSrcFromArg(psState, psInst, GetMemBurstLengthYArgIndex(psInst), &sY);
            psInst->u.psLdSt->uBurstLengthInBytes = 4 * uWords;
            if (bLoad) {
                SetDestCount(psState, psInst, uWords);
                for (uint32_t u = 0; u < uWords; u++) {
                    ARG sDest = MakeNewTempArg(psState);
                    SetDestFromArg(psState, psInst, u, &sDest);
                    asLoaded.push_back(sDest);
                }
            } else {
                for (uint32_t u = 0; u < uWords; u++) {
                    ARG sData = MakeNewTempArg(psState);
                    SetSrcFromArg(psState, psInst, MEM_FIXED_SOURCE_COUNT + u, &sData);
                    asStored.push_back(sData);
                }
            }
        });
        return psInst;
    }
    /* A two-source integer instruction. */
    INST *IntOp(uint32_t eOpcode, const ARG &sDest, const ARG &sA, const ARG &sB)
    {
        INST *psInst = Place(eOpcode);
        Do([&] {
            SetDestCount(psState, psInst, 1);
            SetDestFromArg(psState, psInst, 0, &sDest);
            SetSrcFromArg(psState, psInst, 0, &sA);
            SetSrcFromArg(psState, psInst, 1, &sB);
        });
        return psInst;
    }
    /* An index register times 4 plus uAdd, the offset of an indexed access. */
    ARG IndexedOffset(const ARG &sIndex, uint32_t uAdd)
    {
        ARG sScaled = Temp(), sOffset = Temp();
        IntOp(IUMUL32, sScaled, sIndex, Imm(4));
        IntOp(IUADD32, sOffset, sScaled, Imm(uAdd));
        return sOffset;
    }
    uint32_t Count(uint32_t eOpcode)
    {
        uint32_t uCount = 0;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            uCount += ps->eOpcode == eOpcode;
        return uCount;
    }
    /* The loaded values and the memory after one run of the block. */
    std::pair<std::vector<uint32_t>, std::map<uint64_t, uint32_t>> Run(const ARG *psIndex)
    {
        InstEvaluator sEval(psState);
        for (uint32_t u = 0; u < 64; u++)
            sEval.memory[BASE + 4 * u] = 0x100 + u;
        sEval.SetTemp(asBase[0].uNumber, BASE);
        sEval.SetTemp(asBase[1].uNumber, 0);
        /* The other address meets the first one's words 8 on. */
        sEval.SetTemp(asOtherBase[0].uNumber, BASE + 32);
        sEval.SetTemp(asOtherBase[1].uNumber, 0);
        if (psIndex != nullptr)
            sEval.SetTemp(psIndex->uNumber, 3);
        for (uint32_t u = 0; u < asStored.size(); u++)
            sEval.SetTemp(asStored[u].uNumber, 0x9000 + u);
        EXPECT_NO_THROW(sEval.RunBlock(psBlock));
        std::vector<uint32_t> auLoaded;
        for (const ARG &s : asLoaded)
            auLoaded.push_back(sEval.Temp(s.uNumber));
        return {auLoaded, sEval.memory};
    }
    /* A new program for the next case. */
    void Fresh()
    {
        TearDown();
        SetUp();
        asLoaded.clear();
        asStored.clear();
    }
    void Combine()
    {
        Do([&] { CombineMemoryBursts(psState, psBlock, nullptr); });
    }
    ARG asBase[2], asOtherBase[2];
    std::vector<ARG> asLoaded, asStored;
};

/* Dword accesses at the listed word offsets, in that order: how many accesses remain and the
 * bytes the first moves. Accesses a hole apart that no contiguous burst takes become rows of a
 * strided one. */
TEST_F(MemBurstTest, NeighbouringAccessesBecomeOneBurst)
{
    struct {
        const char *pszWhat;
        uint32_t eOpcode;
        std::vector<uint32_t> auWords; /* offsets in words; each access one word */
        bool bIndexed;
        uint32_t uLeft, uFirstBytes;
    } asCases[] = {
        {"four loads in order", ILD, {0, 1, 2, 3}, false, 1, 16},
        {"four loads out of order", ILD, {2, 0, 3, 1}, false, 1, 16},
        {"a one-word hole is loaded", ILD, {0, 2}, false, 1, 12},
        {"a three-word hole makes two rows", ILD, {0, 3}, false, 1, 8},
        {"at most 64 bytes",
         ILD,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         false,
         2,
         64},
        {"indexed loads", ILD, {0, 1, 2}, true, 1, 12},
        {"stores in order", IST, {1, 0, 2}, false, 1, 12},
        {"stores skip a hole by rows", IST, {0, 2}, false, 1, 8},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszWhat);
        Fresh();
        ARG sIndex = Temp();
        INST *psFirst = nullptr;
        for (uint32_t uWord : sCase.auWords) {
            ARG sOffset = sCase.bIndexed ? IndexedOffset(sIndex, 4 * uWord) : Imm(4 * uWord);
            INST *psAccess = Access(sCase.eOpcode, sOffset, 1);
            if (psFirst == nullptr && uWord == 0)
                psFirst = psAccess;
        }
        auto sBefore = Run(sCase.bIndexed ? &sIndex : nullptr);
        Combine();
        EXPECT_EQ(Count(sCase.eOpcode), sCase.uLeft);
        ASSERT_NE(psFirst, nullptr);
        EXPECT_EQ(GetMemLoadStoreDataSize(psFirst), sCase.uFirstBytes);
        auto sAfter = Run(sCase.bIndexed ? &sIndex : nullptr);
        EXPECT_EQ(sAfter.first, sBefore.first);
        EXPECT_EQ(sAfter.second, sBefore.second);
    }
}

/* Of two loads at one offset, the one whose range-check immediate is lower (none lowest, then
 * block order) leads the burst with the next word; the other keeps its word alone. */
TEST_F(MemBurstTest, AtOneOffsetTheLowerRangeImmediateLeadsTheBurst)
{
    const uint32_t NONE = 0xFFFFFFFFu;
    const struct {
        uint32_t uFirst, uSecond; /* source 11 of the two loads, in block order */
        bool bSecondLeads;
    } asCases[] = {
        {5, 2, true}, {2, 5, false}, {NONE, 0, false}, {0, NONE, true}, {3, 3, false},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(testing::Message() << sCase.uFirst << " then " << sCase.uSecond);
        Fresh();
        INST *apsAtZero[2];
        for (uint32_t u = 0; u < 2; u++) {
            apsAtZero[u] = Access(ILD, Imm(0), 1);
            const uint32_t uValue = u == 0 ? sCase.uFirst : sCase.uSecond;
            if (uValue != NONE)
                Do([&] {
                    ARG sValue = Imm(uValue);
                    SetSrcFromArg(psState, apsAtZero[u], MEM_RANGE_IMMEDIATE_SOURCE, &sValue);
                });
        }
        Access(ILD, Imm(4), 1);
        auto sBefore = Run(nullptr);
        Combine();
        EXPECT_EQ(Count(ILD), 2u);
        EXPECT_EQ(GetMemLoadStoreDataSize(apsAtZero[sCase.bSecondLeads ? 1 : 0]), 8u);
        EXPECT_EQ(GetMemLoadStoreDataSize(apsAtZero[sCase.bSecondLeads ? 0 : 1]), 4u);
        EXPECT_EQ(Run(nullptr), sBefore);
    }
}

/* Equal rows at one stride become one strided burst of at most 64 bytes. */
TEST_F(MemBurstTest, EqualRowsAtOneStrideBecomeAStridedBurst)
{
    struct {
        const char *pszWhat;
        uint32_t eOpcode, uRowWords;
        std::vector<uint32_t> auOffsets;
        uint32_t uLeft, uRows, uStride;
    } asCases[] = {
        {"four 8-byte loads 64 bytes apart", ILD, 2, {0, 64, 128, 192}, 1, 4, 64},
        {"out of order", ILD, 2, {128, 0, 64}, 1, 3, 64},
        {"a fifth 16-byte row is left alone", ILD, 4, {0, 32, 64, 96, 128}, 2, 4, 32},
        {"unequal strides stop the series", ILD, 2, {0, 16, 48}, 2, 2, 16},
        {"stores", IST, 2, {0, 24, 48}, 1, 3, 24},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszWhat);
        Fresh();
        INST *psFirst = nullptr;
        for (uint32_t uOffset : sCase.auOffsets) {
            INST *psAccess = Access(sCase.eOpcode, Imm(uOffset), sCase.uRowWords);
            if (uOffset == 0)
                psFirst = psAccess;
        }
        auto sBefore = Run(nullptr);
        Combine();
        EXPECT_EQ(Count(sCase.eOpcode), sCase.uLeft);
        ASSERT_NE(psFirst, nullptr);
        EXPECT_EQ(GetMemBurstLengthYImmediate(psFirst), sCase.uRows);
        EXPECT_EQ(psFirst->asArg[MEM_STRIDE_OR_STATIC_OFFSET_SOURCE].uNumber, sCase.uStride);
        EXPECT_EQ(Run(nullptr), sBefore);
    }
}

/* A store between two loads, over the first one's bytes, keeps them apart; accesses further apart
 * than the partner window, of another base, or range checked are left alone. */
TEST_F(MemBurstTest, AccessesThatMayNotMergeStayApart)
{
    enum { STORE_BETWEEN, FAR_APART, OTHER_BASE, RANGE_CHECKED };
    for (int eCase : {STORE_BETWEEN, FAR_APART, OTHER_BASE, RANGE_CHECKED}) {
        SCOPED_TRACE(eCase);
        Fresh();
        INST *psA = Access(ILD, Imm(0), 1);
        if (eCase == STORE_BETWEEN)
            Access(IST, Imm(0), 2); /* over both loads' words */
        if (eCase == FAR_APART)
            for (uint32_t u = 0; u < 101; u++)
                PlaceCopy(Temp(), asBase[0]);
        INST *psB = Access(ILD, Imm(4), 1);
        if (eCase == OTHER_BASE) {
            ARG sOther = Temp();
            Do([&] { SetSrcFromArg(psState, psB, GetMemBaseAddrArgIndex(psB), &sOther); });
        }
        if (eCase == RANGE_CHECKED)
            for (INST *ps : {psA, psB})
                Do([&] {
                    ARG asStart[2] = {asBase[0], asBase[1]};
                    SetMemStartAddrArgs(psState, ps, asStart);
                    ARG sSize = Temp();
                    SetMemBufferSizeArg(psState, ps, &sSize);
                });
        ASSERT_EQ(IsMemAccessRangeChecked(psA), eCase == RANGE_CHECKED);
        const bool bRuns = eCase == STORE_BETWEEN || eCase == FAR_APART;
        decltype(Run(nullptr)) sBefore;
        if (bRuns)
            sBefore = Run(nullptr);
        Combine();
        EXPECT_EQ(Count(ILD), 2u);
        EXPECT_EQ(GetMemLoadStoreDataSize(psA), 4u);
        if (bRuns) {
            EXPECT_EQ(Run(nullptr), sBefore);
        }
    }
}

/* Two loads of neighbouring words that differ in anything but their address, offset, lengths,
 * data and source 11 stay apart; a third load like the first joins it past the one that differs,
 * in either order, as it does when nothing differs. */
TEST_F(MemBurstTest, LoadsThatDifferOutsideTheirAddressStayApart)
{
    const struct {
        const char *pszWhat;
        std::function<void(INST *)> fnDiffer;
    } asCases[] = {
        {"nothing", [](INST *) {}},
        {"a predicate",
         [&](INST *ps) {
             ARG sPred = MakeNewPredicateArg(psState);
             SetInstPredicate(psState, ps, &sPred, false);
         }},
        {"a memory flag", [](INST *ps) { ps->u.psLdSt->abFlags[0] = 1; }},
        {"the ordering scope", [](INST *ps) { ps->u.psLdSt->sDetails.eScope = 1; }},
        {"the buffer", [](INST *ps) { ps->u.psLdSt->sMemDeps.asBuffers[0].uIndex = 1; }},
        /* An immediate: a register there would order the loads by itself. */
        {"another source",
         [&](INST *ps) {
             ARG sValue = Imm(1);
             SetSrcFromArg(psState, ps, MEM_FLAT_PREDICATE_SOURCE, &sValue);
         }},
    };
    for (const auto &sCase : asCases) {
        for (bool bLikeFirst : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << sCase.pszWhat << (bLikeFirst ? ", like one first" : ""));
            Fresh();
            INST *psFirst = Access(ILD, Imm(0), 1);
            if (bLikeFirst)
                Access(ILD, Imm(8), 1);
            INST *psOther = Access(ILD, Imm(4), 1);
            Do([&] { sCase.fnDiffer(psOther); });
            if (!bLikeFirst)
                Access(ILD, Imm(8), 1);
            Combine();
            const bool bDiffers = std::string(sCase.pszWhat) != "nothing";
            EXPECT_EQ(Count(ILD), bDiffers ? 2u : 1u);
            /* Alone, the first and the like load are two words apart: a burst with a destination
             * nothing reads between them. */
            EXPECT_EQ(GetMemLoadStoreDataSize(psFirst), 12u);
            if (bDiffers) {
                EXPECT_EQ(GetMemLoadStoreDataSize(psOther), 4u);
            }
        }
    }
}

/* A store between two loads holds them apart only when it writes bytes of both: the merged load
 * goes before the store when the store writes the second word only, after it when the first. */
TEST_F(MemBurstTest, LoadsMergeAcrossAStoreToOtherBytes)
{
    const struct {
        const char *pszWhat;
        uint32_t uStoreOffset, uStoreWords, uLoadsLeft;
    } asCases[] = {
        {"the store writes the first load's word", 0, 1, 1},
        {"the store writes the second load's word", 4, 1, 1},
        {"the store writes beyond both words", 8, 2, 1},
        {"the store writes both words", 0, 2, 2},
        /* Its bytes have no place (they end past the offset range), so the rule is asked. */
        {"the store ends at the top of the offsets", 0xFFFFFFF8u, 2, 1},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszWhat);
        Fresh();
        INST *psA = Access(ILD, Imm(0), 1);
        Access(IST, Imm(sCase.uStoreOffset), sCase.uStoreWords);
        Access(ILD, Imm(4), 1);
        auto sBefore = Run(nullptr);
        Combine();
        EXPECT_EQ(Count(ILD), sCase.uLoadsLeft);
        EXPECT_EQ(GetMemLoadStoreDataSize(psA), sCase.uLoadsLeft == 1 ? 8u : 4u);
        EXPECT_EQ(Run(nullptr), sBefore);
    }
}

/* The burst's base is the later load, and what reads the earlier one's word comes between them:
 * the merged load must move ahead of that reader, though the block's order had kept every edge
 * running forward until the merge. */
TEST_F(MemBurstTest, AMergedLoadMovesAheadOfWhatReadsTheWordItAbsorbed)
{
    Access(ILD, Imm(4), 1);
    const ARG sLoaded = asLoaded.back(), sSum = Temp();
    INST *psReader = IntOp(IUADD32, sSum, sLoaded, Imm(1));
    INST *psBase = Access(ILD, Imm(0), 1);
    /* The store writes the reader's sum through the other address. */
    INST *psStore = Access(IST, Imm(64), 1, asOtherBase);
    asStored.pop_back();
    Do([&] { SetSrcFromArg(psState, psStore, MEM_FIXED_SOURCE_COUNT, &sSum); });
    auto sBefore = Run(nullptr);
    Combine();
    EXPECT_EQ(Count(ILD), 1u);
    EXPECT_EQ(GetMemLoadStoreDataSize(psBase), 8u);
    const std::vector<INST *> apsExpected = {psBase, psReader, psStore};
    std::vector<INST *> apsOrder;
    for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
        apsOrder.push_back(ps);
    EXPECT_EQ(apsOrder, apsExpected);
    EXPECT_EQ(Run(nullptr), sBefore);
}

/* A block whose first group makes rows of 8 bytes at a stride of 16 of three loads that a later
 * group would take as one run of 8 bytes and extend: an access already made a strided burst is
 * neither a base nor a member of a run. */
TEST_F(MemBurstTest, AStridedBurstIsNotExtendedByALaterGroup)
{
    const struct {
        uint32_t eOpcode, uOffset, uWords;
    } asAccesses[] = {
        {ILD, 4, 1},  {ILD, 0, 1},  {IST, 4, 2},  {ILD, 12, 1}, {IST, 24, 2}, {ILD, 24, 2},
        {IST, 0, 1},  {ILD, 40, 2}, {ILD, 20, 1}, {ILD, 8, 1},  {IST, 16, 2}, {ILD, 8, 2},
        {ILD, 8, 1},  {ILD, 24, 2}, {ILD, 40, 2}, {ILD, 44, 1}, {ILD, 44, 2}, {ILD, 0, 2},
        {ILD, 36, 2}, {ILD, 32, 1}, {ILD, 24, 2},
    };
    for (const auto &sAccess : asAccesses)
        Access(sAccess.eOpcode, Imm(sAccess.uOffset), sAccess.uWords);
    auto sBefore = Run(nullptr);
    Combine();
    EXPECT_EQ(Run(nullptr), sBefore);
    for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps)) {
        if (GetMemBurstLengthYImmediate(ps) != 1) {
            EXPECT_EQ(GetMemLoadStoreDataSize(ps) % GetMemBurstLengthYImmediate(ps), 0u);
        }
    }
}

/* Random blocks of loads and stores at nearby offsets, with stores over loaded words between them:
 * the combined block computes what the block did, and what remains of it is the recorded result,
 * so a change to the graph's bookkeeping that merges anything differently shows here. */
TEST_F(MemBurstTest, RandomBlocksCombineAsRecorded)
{
    /* The later cases store through another address too, which may meet any loaded word; the
     * last two weave three chains of copies between the accesses, so that what reaches what falls
     * apart into more runs than the graph keeps and the answers come from searches. */
    const struct {
        uint32_t uSeed, uAccesses;
        bool bOtherAddress, bWoven;
        uint64_t uExpected, uExpectedOrder;
    } asCases[] = {
        {1, 60, false, false, 7107056980162883804ULL, 4609630191521741787ULL},
        {2, 150, false, false, 2086284664254875454ULL, 17984723817218337830ULL},
        {3, 300, false, false, 9246720864168165369ULL, 13437432135867127278ULL},
        {4, 150, true, false, 13918591752430432558ULL, 7431777555587248085ULL},
        {5, 300, true, false, 17652850888022211756ULL, 10844411410245983091ULL},
        {6, 300, false, true, 8660802538420025912ULL, 4180475009091680572ULL},
        {7, 300, true, true, 6894821650672766464ULL, 1795617330671028236ULL},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.uSeed);
        Fresh();
        std::mt19937 sRng(sCase.uSeed);
        ARG asChains[3] = {asBase[0], asBase[0], asBase[0]};
        for (uint32_t uAccess = 0; uAccess < sCase.uAccesses; uAccess++) {
            uint32_t eOpcode = sRng() % 5 == 0 ? IST : ILD;
            uint32_t uWords = 1 + sRng() % 2;
            const bool bOther = sCase.bOtherAddress && eOpcode == IST && sRng() % 2 == 0;
            Access(eOpcode, Imm(4 * (sRng() % 40)), uWords, bOther ? asOtherBase : nullptr);
            for (ARG &sChain : asChains)
                if (sCase.bWoven)
                    sChain = PlaceCopy(Temp(), sChain)->asDest[0];
        }
        auto sBefore = Run(nullptr);
        Combine();
        EXPECT_EQ(Run(nullptr), sBefore);
        /* What remains, in order: opcode, offset, bytes, rows and stride of every access. */
        uint64_t uHash = 14695981039346656037ULL;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps)) {
            if (ps->eOpcode != ILD && ps->eOpcode != IST)
                continue;
            for (uint32_t uPart :
                 {uint32_t(ps->eOpcode), ps->asArg[GetMemOffsetArgIndex(ps)].uNumber,
                  GetMemLoadStoreDataSize(ps), GetMemBurstLengthYImmediate(ps),
                  ps->asArg[MEM_STRIDE_OR_STATIC_OFFSET_SOURCE].uNumber})
                uHash = (uHash ^ uPart) * 1099511628211ULL;
        }
        EXPECT_EQ(uHash, sCase.uExpected)
            << Count(ILD) << " loads and " << Count(IST) << " stores left";
        /* The order of every instruction, copies between the accesses included: the block is laid
         * out again with the available instruction of the lowest place first. */
        uint64_t uOrder = 14695981039346656037ULL;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            for (uint32_t uPart :
                 {uint32_t(ps->eOpcode),
                  ps->uDestCount > 0 ? ps->asDest[0].uNumber : ps->asArg[0].uNumber})
                uOrder = (uOrder ^ uPart) * 1099511628211ULL;
        EXPECT_EQ(uOrder, sCase.uExpectedOrder);
    }
}

} // namespace
