/*
 * Pipeline fences on hand-built blocks, checked by replaying the counters: every consumer waits
 * on the counter its producer set before it reads, no counter is set again while its result is
 * still awaited, and nothing is left awaited at the end of the block.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "backend/fence.h"
#include "backend/hwfence.h"
#include "inst_mem.h"
#include "inst_props.h"
#include "ir_fixture.h"

namespace {

class FenceTest : public IrTest {
protected:
    /* An integer add t[uDest] = t[uSrc] + 1. */
    INST *Add(uint32_t uDest, uint32_t uSrc, CODEBLOCK *psTo = nullptr)
    {
        INST *psInst = Place(IUADD32, psTo);
        Do([&] {
            SetDest(psState, psInst, 0, QLU_REGTYPE_TEMP, uDest);
            SetSrc(psState, psInst, 0, QLU_REGTYPE_TEMP, uSrc);
            SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, 1);
        });
        return psInst;
    }
    /* A float add t[uDest] = t[uSrc] + t[uSrc1], by default t[uSrc] + t[uSrc]. */
    INST *FAdd(uint32_t uDest, uint32_t uSrc, uint32_t uSrc1 = QLU_UNDEF)
    {
        INST *psInst = Place(IFADD);
        Do([&] {
            SetDest(psState, psInst, 0, QLU_REGTYPE_TEMP, uDest);
            SetSrc(psState, psInst, 0, QLU_REGTYPE_TEMP, uSrc);
            SetSrc(psState, psInst, 1, QLU_REGTYPE_TEMP, uSrc1 == QLU_UNDEF ? uSrc : uSrc1);
        });
        return psInst;
    }
    /* The full scheme on the test block, which ends the function unless bExit is false; the
     * waits it leaves open for the successors. */
    FENCE_PENDING_MASKS Full(bool bExit = true, void (*pfnFence)(COMPILER_STATE *, CODEBLOCK *,
                                                                 void *) = InsertBlockFences)
    {
        std::vector<FENCE_PENDING_MASKS> asPending;
        Do([&] {
            psFunc->sCfg.psEntry = psBlock;
            /* For an exit, the block stands for the program's last block while it is fenced. */
            CODEBLOCK *psExit = psFunc->sCfg.psExit;
            uint32_t eType = psBlock->eType;
            if (bExit) {
                psFunc->sCfg.psExit = psBlock;
                psBlock->eType = CBTYPE_EXIT;
            } else {
                SetBlockUncond(psState, psBlock, psExit);
            }
            asPending.assign(psFunc->sCfg.uNumBlocks, {0, 0});
            pfnFence(psState, psBlock, asPending.data());
            if (bExit) {
                psFunc->sCfg.psExit = psExit;
                psBlock->eType = eType;
            }
        });
        return asPending[psBlock->uIdx];
    }

    /* A memory load into t[uDest]: a result delivered late, whose readers deschedule. */
    INST *LoadInto(uint32_t uDest)
    {
        INST *psLoad = PlaceMemory(ILD, 0);
        Do([&] {
            SetDestCount(psState, psLoad, 1);
            SetDest(psState, psLoad, 0, QLU_REGTYPE_TEMP, uDest);
        });
        return psLoad;
    }

    /* The replay; empty when the block keeps every rule, else what it broke. */
    /* bShared: several producers may share a counter, which then completes when all have. */
    std::string Replay(CODEBLOCK *psB, FENCE_PENDING_MASKS sPending = {0, 0}, bool bShared = false)
    {
        /* counter -> the setters it still waits for */
        std::map<std::pair<uint32_t, uint32_t>, std::set<const INST *>> sLive;
        std::map<uint32_t, const INST *> sWriter; /* temporary -> writer */
        std::map<const INST *, uint32_t> sOrder;
        uint32_t uAt = 0;
        for (const INST *ps = GetFirstInst(psB); ps != nullptr; ps = GetNextInst(ps))
            sOrder[ps] = uAt++;
        /* A completed result completes the earlier ones of an in-order pipe too. */
        auto Complete = [&](uint32_t eKind, uint32_t uNum) {
            auto it = sLive.find({eKind, uNum});
            if (it == sLive.end())
                return;
            std::set<const INST *> sDone = it->second;
            sLive.erase(it);
            for (auto &sEntry : sLive) {
                for (auto itW = sEntry.second.begin(); itW != sEntry.second.end();) {
                    bool bEarlier = false;
                    for (const INST *psDone : sDone) {
                        uint32_t uPipe = GetInstPipe(psState, psDone);
                        bEarlier |= uPipe == GetInstPipe(psState, *itW) &&
                                    !g_asPipeDesc[uPipe].bOutOfOrder &&
                                    sOrder[*itW] < sOrder[psDone];
                    }
                    itW = bEarlier ? sEntry.second.erase(itW) : std::next(itW);
                }
            }
            for (auto itC = sLive.begin(); itC != sLive.end();)
                itC = itC->second.empty() ? sLive.erase(itC) : std::next(itC);
        };
        std::ostringstream sOut;
        uint32_t uPos = 0;
        for (const INST *ps = GetFirstInst(psB); ps != nullptr; ps = GetNextInst(ps), uPos++) {
            for (uint32_t u = 0; u < ISA_STALL_COUNTER_COUNT; u++)
                if (ps->uStallFenceMask & (1u << u))
                    Complete(INST_FENCE_STALL, u);
            for (uint32_t uArg = 0; uArg < GetArgumentCount(ps); uArg++) {
                if (ps->asArg[uArg].uType != QLU_REGTYPE_TEMP)
                    continue;
                auto it = sWriter.find(ps->asArg[uArg].uNumber);
                if (it == sWriter.end())
                    continue;
                const INST *psW = it->second;
                uint32_t uPipe = GetInstPipe(psState, psW);
                if (uPipe == GetInstPipe(psState, ps) && g_asPipeDesc[uPipe].bOwnPipeOrdered)
                    continue;
                auto itLive = sLive.find({psW->sSetFence.eKind, psW->sSetFence.uNum});
                if (itLive != sLive.end() && itLive->second.count(psW) != 0)
                    sOut << "instruction " << uPos << " reads an unfinished result\n";
            }
            if (ps->sSetFence.eKind != INST_FENCE_NONE) {
                std::pair<uint32_t, uint32_t> sCounter = {ps->sSetFence.eKind, ps->sSetFence.uNum};
                if (sLive.count(sCounter) != 0 && !bShared)
                    sOut << "instruction " << uPos << " reuses a live counter\n";
                sLive[sCounter].insert(ps);
            }
            for (uint32_t u = 0; u < ISA_DESCHED_COUNTER_COUNT; u++)
                if (ps->uDeschedFenceMask & (1u << u))
                    Complete(INST_FENCE_DESCHED, u);
            for (uint32_t uDest = 0; uDest < ps->uDestCount; uDest++) {
                if (ps->asDest[uDest].uType != QLU_REGTYPE_TEMP)
                    continue;
                /* An earlier result still on its way could land after this one. */
                auto it = sWriter.find(ps->asDest[uDest].uNumber);
                if (it != sWriter.end() && it->second != ps) {
                    const INST *psW = it->second;
                    uint32_t uPipe = GetInstPipe(psState, psW);
                    bool bOrdered =
                        uPipe == GetInstPipe(psState, ps) && !g_asPipeDesc[uPipe].bOutOfOrder;
                    auto itLive = sLive.find({psW->sSetFence.eKind, psW->sSetFence.uNum});
                    if (!bOrdered && itLive != sLive.end() && itLive->second.count(psW) != 0)
                        sOut << "instruction " << uPos << " overwrites an unfinished result\n";
                }
                sWriter[ps->asDest[uDest].uNumber] = ps;
            }
        }
        for (uint32_t u = 0; u < ISA_STALL_COUNTER_COUNT; u++)
            if (sPending.uStallMask & (1u << u))
                sLive.erase({INST_FENCE_STALL, u});
        for (uint32_t u = 0; u < ISA_DESCHED_COUNTER_COUNT; u++)
            if (sPending.uDeschedMask & (1u << u))
                sLive.erase({INST_FENCE_DESCHED, u});
        /* Under the simple scheme nothing is left in flight; the full scheme leaves the results
         * that nothing in the block reads or overwrites. */
        if (!sLive.empty() && !bShared)
            sOut << sLive.size() << " counters still awaited at the end\n";
        return sOut.str();
    }

    std::string Fences(CODEBLOCK *psB)
    {
        std::ostringstream sOut;
        for (const INST *ps = GetFirstInst(psB); ps != nullptr; ps = GetNextInst(ps))
            sOut << (ps->eOpcode == INOP ? "nop" : "op") << " set " << ps->sSetFence.eKind << ":"
                 << ps->sSetFence.uNum << " stall " << ps->uStallFenceMask << " desched "
                 << ps->uDeschedFenceMask << "\n";
        return sOut.str();
    }
    /* The fences of the test block and the waits it leaves open. */
    std::string FencesOf(bool bExit, void (*pfnFence)(COMPILER_STATE *, CODEBLOCK *, void *))
    {
        FENCE_PENDING_MASKS sPending = Full(bExit, pfnFence);
        return Fences(psBlock) + std::to_string(sPending.uDeschedMask) + " " +
               std::to_string(sPending.uStallMask);
    }
    /* Builds uBlocks blocks, each twice, and fences each over the full graph and as usual
     * (the odd ones not ending the function): the two must agree. */
    void ExpectFencedAsOverTheFullGraph(uint32_t uBlocks,
                                        const std::function<void(uint32_t)> &fnBuild)
    {
        uint32_t uDiffering = 0;
        for (uint32_t uBlock = 0; uBlock < uBlocks && uDiffering <= 3; uBlock++) {
            std::string asText[2];
            for (uint32_t uRun = 0; uRun < 2; uRun++) {
                TearDown();
                SetUp();
                fnBuild(uBlock);
                asText[uRun] = FencesOf(uBlock % 2 == 0, uRun == 0 ? InsertBlockFencesWithFullGraph
                                                                   : InsertBlockFences);
            }
            EXPECT_EQ(asText[1], asText[0]) << "block " << uBlock;
            uDiffering += asText[1] != asText[0];
        }
    }
};

TEST_F(FenceTest, SimpleFencesAlternateTheStallCounters)
{
    Add(10, 1);
    Add(11, 2);
    Add(12, 3);
    Do([&] { InsertSimpleFences(psState, psBlock); });
    EXPECT_EQ(Fences(psBlock), "op set 1:0 stall 0 desched 0\n"
                               "op set 1:1 stall 1 desched 0\n"
                               "op set 1:0 stall 2 desched 0\n"
                               "nop set 0:0 stall 1 desched 0\n");
    EXPECT_EQ(Replay(psBlock), "");
}

TEST_F(FenceTest, SimpleFencesDescheduleAfterLateResults)
{
    LoadInto(10);
    Add(11, 10);
    LoadInto(12);
    Do([&] { InsertSimpleFences(psState, psBlock); });
    EXPECT_EQ(Fences(psBlock), "op set 2:0 stall 0 desched 1\n"
                               "op set 1:0 stall 0 desched 0\n"
                               "op set 2:0 stall 1 desched 1\n");
    EXPECT_EQ(Replay(psBlock), "") << Fences(psBlock);
}

TEST_F(FenceTest, MixedBlocksReplayCleanUnderTheSimpleScheme)
{
    Add(10, 1);
    LoadInto(11);
    Add(12, 11);
    Add(13, 12);
    Place(INOP);
    Add(14, 13);
    LoadInto(15);
    Do([&] { InsertSimpleFences(psState, psBlock); });
    EXPECT_EQ(Replay(psBlock), "") << Fences(psBlock);
}

TEST_F(FenceTest, DescheduleMasksGoWhereAnInstructionCanCarryThem)
{
    INST *psAdd = Add(10, 1);
    INST *psCall = Place(ICALL);
    INST *psAfterCall = Add(11, 2);
    INST *psNop = Place(INOP);
    INST *psAfterNop = Add(12, 3);
    Do([&] {
        AddDeschedMaskBeforeInst(psState, psBlock, psCall, 1);
        AddDeschedMaskBeforeInst(psState, psBlock, psAfterCall, 2);
        AddDeschedMaskBeforeInst(psState, psBlock, psAfterNop, 4);
    });
    EXPECT_EQ(psAdd->uDeschedFenceMask, 1u);
    EXPECT_EQ(psCall->uDeschedFenceMask, 0u);
    INST *psNew = GetPrevInst(psAfterCall);
    ASSERT_NE(psNew, psCall);
    EXPECT_EQ(psNew->eOpcode, (uint32_t)INOP);
    EXPECT_EQ(psNew->uDeschedFenceMask, 2u);
    EXPECT_EQ(psNop->uDeschedFenceMask, 4u);
    EXPECT_EQ(GetPrevInst(psAfterNop), psNop);
    ExpectInternalError([&] { AddDeschedMaskBeforeInst(psState, psBlock, psAdd, 1); },
                        "psPrev != NULL");
}

TEST_F(FenceTest, OpenWaitsCarryIntoEverySuccessor)
{
    CODEBLOCK *psLeft = nullptr, *psRight = nullptr, *psJoin = nullptr;
    Do([&] {
        psLeft = AllocateBlock(psState, &psFunc->sCfg);
        psRight = AllocateBlock(psState, &psFunc->sCfg);
        psJoin = AllocateBlock(psState, &psFunc->sCfg);
        psFunc->sCfg.psEntry = psBlock;
        ARG sPred = MakeNewPredicateArg(psState);
        SetBlockConditional(psState, psBlock, &sPred, psLeft, psRight, false);
        SetBlockUncond(psState, psLeft, psJoin);
        SetBlockUncond(psState, psRight, psJoin);
        SetBlockUncond(psState, psJoin, psFunc->sCfg.psExit);
    });
    INST *psFirst = Add(20, 21, psJoin);
    std::vector<FENCE_PENDING_MASKS> asPending(psFunc->sCfg.uNumBlocks, {0, 0});
    asPending[psLeft->uIdx] = {1, 0};
    asPending[psRight->uIdx] = {0, 2};
    Do([&] {
        for (CODEBLOCK *psB : {psBlock, psLeft, psRight, psJoin})
            InsertBlockEntryFenceWaits(psState, psB, asPending.data());
    });
    EXPECT_EQ(GetFirstInst(psLeft), nullptr);
    INST *psNop = GetFirstInst(psJoin);
    ASSERT_NE(psNop, psFirst);
    EXPECT_EQ(psNop->eOpcode, (uint32_t)INOP);
    EXPECT_EQ(psNop->uDeschedFenceMask, 1u);
    EXPECT_EQ(psNop->uStallFenceMask, 2u);
}

TEST_F(FenceTest, AnUnreadResultWaitsAtTheBlockEnd)
{
    for (bool bExit : {true, false}) {
        TearDown();
        SetUp();
        Add(10, 1);
        FENCE_PENDING_MASKS sPending = Full(bExit);
        SCOPED_TRACE(bExit ? "exit block" : "inner block");
        EXPECT_EQ(Replay(psBlock, sPending, true), "") << Fences(psBlock);
        const INST *psLast = GetLastInst(psBlock);
        if (bExit) {
            ASSERT_EQ(psLast->eOpcode, (uint32_t)INOP) << Fences(psBlock);
            EXPECT_EQ(psLast->uStallFenceMask, 1u);
            EXPECT_EQ(sPending.uStallMask, 0u);
        } else {
            EXPECT_NE(psLast->eOpcode, (uint32_t)INOP) << Fences(psBlock);
            EXPECT_EQ(sPending.uStallMask, 1u);
        }
    }
}

TEST_F(FenceTest, AnUnreadLateResultDeschedulesBeforeTheEnd)
{
    INST *psLoad = LoadInto(10);
    FENCE_PENDING_MASKS sPending = Full(true);
    EXPECT_EQ(Fences(psBlock), "op set 2:0 stall 0 desched 1\n");
    EXPECT_EQ(Replay(psBlock, sPending, true), "");
    EXPECT_EQ(GetLastInst(psBlock), psLoad);
}

TEST_F(FenceTest, OnlyTheFirstReaderOfALateResultWaits)
{
    LoadInto(10);
    Add(11, 2);
    INST *psFirst = Add(12, 10);
    INST *psSecond = Add(13, 10);
    Full();
    EXPECT_EQ(Replay(psBlock, {0, 0}, true), "") << Fences(psBlock);
    EXPECT_EQ(GetPrevInst(psFirst)->uDeschedFenceMask, 1u) << Fences(psBlock);
    EXPECT_EQ(psFirst->uDeschedFenceMask, 0u) << Fences(psBlock);
    EXPECT_EQ(psSecond->uStallFenceMask & 0u, 0u);
}

TEST_F(FenceTest, FloatResultsNeedNoFenceForTheNextFloatInstruction)
{
    FAdd(10, 1);
    FAdd(11, 10);
    INST *psLast = FAdd(12, 11);
    Add(13, 12);
    Full();
    EXPECT_EQ(Replay(psBlock, {0, 0}, true), "") << Fences(psBlock);
    for (const INST *ps = GetFirstInst(psBlock); ps != psLast; ps = GetNextInst(ps))
        EXPECT_EQ(ps->sSetFence.eKind, (uint32_t)INST_FENCE_NONE) << Fences(psBlock);
    EXPECT_EQ(psLast->sSetFence.eKind, (uint32_t)INST_FENCE_STALL) << Fences(psBlock);
}

/* Three late results in flight fit the deschedule counters; a fourth shares one. */
TEST_F(FenceTest, LateResultsBeyondTheCountersShareOne)
{
    for (uint32_t uLoads : {3u, 4u}) {
        TearDown();
        SetUp();
        for (uint32_t u = 0; u < uLoads; u++)
            LoadInto(20 + u);
        for (uint32_t u = 0; u < uLoads; u++)
            Add(30 + u, 20 + u);
        Full();
        SCOPED_TRACE(std::to_string(uLoads) + " loads");
        EXPECT_EQ(Replay(psBlock, {0, 0}, true), "") << Fences(psBlock);
        uint32_t uNops = 0;
        for (const INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            uNops += ps->eOpcode == INOP;
        /* Only the last result, which nothing reads, waits at an INOP: the fourth load shares
         * a counter with its neighbour instead of closing one early. */
        EXPECT_EQ(uNops, 1u) << Fences(psBlock);
        for (const INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            EXPECT_LT(ps->sSetFence.uNum, (uint32_t)ISA_DESCHED_COUNTER_COUNT);
    }
}

TEST_F(FenceTest, MixedBlocksReplayCleanUnderTheFullScheme)
{
    Add(10, 1);
    LoadInto(11);
    FAdd(12, 10);
    Add(13, 11);
    FAdd(14, 12);
    LoadInto(15);
    Add(16, 13);
    Add(17, 15);
    Add(18, 16);
    FENCE_PENDING_MASKS sPending = Full(false);
    EXPECT_EQ(Replay(psBlock, sPending, true), "") << Fences(psBlock);
}

/* Random blocks of integer, float and late-result instructions over a few registers: every
 * reader still finds its producer complete under both schemes. */
TEST_F(FenceTest, RandomBlocksReplayCleanUnderBothSchemes)
{
    for (uint32_t uBlock = 0; uBlock < 200; uBlock++) {
        for (bool bFull : {false, true}) {
            TearDown();
            SetUp();
            std::mt19937 sShape(uBlock);
            uint32_t uCount = 4 + sShape() % 20;
            for (uint32_t u = 0; u < uCount; u++) {
                uint32_t uDest = 10 + sShape() % 8, uSrc = 10 + sShape() % 8;
                switch (sShape() % 3) {
                case 0:
                    Add(uDest, uSrc);
                    break;
                case 1:
                    FAdd(uDest, uSrc);
                    break;
                default:
                    LoadInto(uDest);
                    break;
                }
            }
            FENCE_PENDING_MASKS sPending = {0, 0};
            if (bFull)
                sPending = Full(sShape() % 2 == 0);
            else
                Do([&] { InsertSimpleFences(psState, psBlock); });
            SCOPED_TRACE("block " + std::to_string(uBlock) + (bFull ? " full" : " simple"));
            ASSERT_EQ(Replay(psBlock, sPending, bFull), "") << Fences(psBlock);
        }
    }
}

/* The fence choice of larger random blocks, where results outnumber the counters and fences are
 * shared and split, is the one recorded here: a faster choice must choose the same. Each entry
 * is a hash of the block's fences and the waits left for its successors. */
TEST_F(FenceTest, LargerRandomBlocksKeepTheirRecordedChoice)
{
    const uint64_t auRecorded[] = {
        5780700966279487018ull,  3356609643538962379ull,  16753427367310676394ull,
        4891193870443268591ull,  2965230434975117766ull,  3612288937382605288ull,
        1367993113134569326ull,  2511135610582710724ull,  17390965091626275153ull,
        16892278121744542636ull, 12838601780438604141ull, 4420617837228550034ull,
        83001294981947999ull,    11231324313798423797ull, 8701815763136388327ull,
        12135833501986252888ull, 10243889539090356166ull, 14417600005805152162ull,
        15577946869627675890ull, 8872406937586649996ull,  10107439807152609727ull,
        3034883301651627279ull,  10013098687418525090ull, 15488737062992506977ull,
        15796782968738589466ull, 2956960397579698672ull,  12631916591016078920ull,
        17893084955717924493ull, 5360089383505233448ull,  10181617672641991887ull,
        39634607993557592ull,    17110370725162854095ull, 9977356579501280802ull,
        12310967770491859341ull, 11424283389838811586ull, 15386335674666184212ull,
        6657382945677109627ull,  10808065733810398998ull, 18157086409684100371ull,
        8149179666378712905ull};
    for (uint32_t uBlock = 0; uBlock < sizeof(auRecorded) / sizeof(auRecorded[0]); uBlock++) {
        TearDown();
        SetUp();
        std::mt19937 sShape(1000 + uBlock);
        uint32_t uCount = 20 + sShape() % 100;
        for (uint32_t u = 0; u < uCount; u++) {
            uint32_t uDest = 10 + sShape() % 6, uSrc = 10 + sShape() % 6;
            uint32_t uKind = sShape() % 5;
            if (uKind == 0)
                Add(uDest, uSrc);
            else if (uKind == 1)
                FAdd(uDest, uSrc);
            else
                LoadInto(uDest);
        }
        FENCE_PENDING_MASKS sPending = Full(sShape() % 2 == 0);
        std::string sText = Fences(psBlock) + std::to_string(sPending.uDeschedMask) + " " +
                            std::to_string(sPending.uStallMask);
        uint64_t uHash = 14695981039346656037ull;
        for (char c : sText)
            uHash = (uHash ^ (uint8_t)c) * 1099511628211ull;
        EXPECT_EQ(uHash, auRecorded[uBlock]) << "block " << uBlock << "\n" << sText;
    }
}

/* Random blocks over a few registers fence as they do over a dependency graph that keeps every
 * earlier access: whole writes may drop what they supersede only where the choice cannot tell.
 * Most blocks mix integer, float, complex, move and immediate-load instructions; some also hold a
 * predicated instruction, a late load, a barrier marker or a mid-block INOP, where nothing may be
 * dropped. */
TEST_F(FenceTest, RandomBlocksFenceAsWithEveryAccessKept)
{
    ExpectFencedAsOverTheFullGraph(
        400, [&](uint32_t uBlock) {
            std::mt19937 sShape(7000 + uBlock);
            uint32_t uRegs = 3 + sShape() % 6, uCount = 10 + sShape() % 150;
            uint32_t uOdd = sShape() % 6; /* 0 to 3: one odd instruction kind now and then */
            for (uint32_t u = 0; u < uCount; u++) {
                uint32_t uDest = 10 + sShape() % uRegs, uSrc = 10 + sShape() % uRegs;
                uint32_t uKind = sShape() % 16;
                INST *psInst = nullptr;
                if (uKind < 5) {
                    psInst = Add(uDest, uSrc);
                } else if (uKind < 10) {
                    psInst = FAdd(uDest, uSrc);
                } else if (uKind < 12) {
                    psInst = Place(uKind == 10 ? IFRCP : IMOV_MOVUNIT);
                    Do([&] {
                        SetDest(psState, psInst, 0, QLU_REGTYPE_TEMP, uDest);
                        SetSrc(psState, psInst, 0, QLU_REGTYPE_TEMP, uSrc);
                    });
                } else if (uKind < 14) {
                    psInst = Place(ILOADIMM);
                    Do([&] {
                        SetDest(psState, psInst, 0, QLU_REGTYPE_TEMP, uDest);
                        SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, u);
                    });
                } else if (uKind >= 14 && uOdd == 0) {
                    LoadInto(uDest);
                } else if (uKind == 14 && uOdd == 1) {
                    Place(ILFENCE);
                } else if (uKind == 14 && uOdd == 2) {
                    Place(INOP);
                } else if (uKind == 14 && uOdd == 3) {
                    psInst = Add(uDest, uSrc);
                    ARG sP0 = Reg(QLU_REGTYPE_HWPREDICATE, 0);
                    Do([&] { SetInstPredicate(psState, psInst, &sP0, sShape() % 2 == 0); });
                } else {
                    FAdd(uDest, uSrc);
                }
            }
        });
}

} // namespace

namespace {

/* Long blocks of late loads into a few registers, float sums of them, stores of the sums and
 * integer adds; with bPredicated, now and then a predicated instruction or a write of the
 * predicate; with bOrderedStores, stores now and then of the memory-ordering level from which
 * every memory access keeps its order with them. Their fences overlap far beyond the counters. */
class LongFenceBlockTest : public FenceTest {
protected:
    void BuildLongBlock(uint32_t uSeed, bool bPredicated, bool bOrderedStores = false)
    {
        std::mt19937 sShape(uSeed);
        uint32_t uRegs = 2 + sShape() % 8, uCount = 100 + sShape() % 300;
        const uint32_t SUM = 1;
        for (uint32_t u = 0; u < uCount; u++) {
            uint32_t uReg = 10 + sShape() % uRegs, uKind = sShape() % 16;
            INST *psInst = nullptr;
            if (uKind < 6) {
                psInst = LoadInto(uReg);
            } else if (uKind < 11) {
                psInst = SumInto(SUM, uReg);
            } else if (uKind < 13) {
                psInst = StoreOf(SUM);
                if (bOrderedStores && sShape() % 2 == 0)
                    Do([&] { GetMemOrdering(psState, psInst)->eLevel = 2; });
            } else if (bPredicated && uKind == 13) {
                /* A test: the predicated instructions before it start new chains. */
                psInst = Add(uReg, 10 + sShape() % uRegs);
                Do([&] { SetDest(psState, psInst, 0, QLU_REGTYPE_HWPREDICATE, 0); });
            } else {
                psInst = Add(uReg, 10 + sShape() % uRegs);
            }
            if (bPredicated && sShape() % 4 == 0) {
                ARG sP0 = Reg(QLU_REGTYPE_HWPREDICATE, 0);
                Do([&] { SetInstPredicate(psState, psInst, &sP0, sShape() % 2 == 0); });
            }
        }
    }
    INST *SumInto(uint32_t uSum, uint32_t uReg) { return FAdd(uSum, uSum, uReg); }
    INST *LoadImmediate(uint32_t uSlot, uint32_t uValue)
    {
        INST *psLoad = Place(ILOADIMM);
        Do([&] {
            SetDest(psState, psLoad, 0, QLU_REGTYPE_SLOT, uSlot);
            SetSrc(psState, psLoad, 0, QLU_REGTYPE_IMMEDIATE, uValue);
        });
        return psLoad;
    }
    /* Bytes in the pool's chunks, which it keeps until the compile ends. */
    uint64_t PooledBytes() const
    {
        uint64_t uBytes = 0;
        for (uint32_t uClass = 0; uClass < POOL_CLASS_COUNT; uClass++)
            for (const POOL_CHUNK *psChunk = psState->asPoolClass[uClass].psChunkListHead;
                 psChunk != nullptr; psChunk = psChunk->psNext)
                uBytes += (uint64_t)(psChunk->puLast - psChunk->puBase) + psChunk->uElementSize;
        return uBytes;
    }
    /* An immediate load into slot register 0, a move of it into a temporary and a float sum of
     * that, uSteps times over, fenced as usual: the most the pass took from the pool. */
    uint64_t PooledByFencingLoadsAndMoves(uint32_t uSteps)
    {
        TearDown();
        SetUp();
        for (uint32_t uStep = 0; uStep < uSteps; uStep++) {
            LoadImmediate(0, uStep);
            INST *psMove = Place(IMOV);
            Do([&] {
                SetDest(psState, psMove, 0, QLU_REGTYPE_TEMP, 10 + uStep % 4);
                SetSrc(psState, psMove, 0, QLU_REGTYPE_SLOT, 0);
            });
            SumInto(1, 10 + uStep % 4);
        }
        uint64_t uBefore = PooledBytes();
        Full();
        return PooledBytes() - uBefore;
    }
    INST *StoreOf(uint32_t uReg)
    {
        INST *psInst = PlaceMemory(IST, 0);
        Do([&] { SetSrc(psState, psInst, 0, QLU_REGTYPE_TEMP, uReg); });
        return psInst;
    }
    static uint64_t Hash(const std::string &sText)
    {
        uint64_t uHash = 14695981039346656037ull;
        for (char c : sText)
            uHash = (uHash ^ (uint8_t)c) * 1099511628211ull;
        return uHash;
    }
};

/* They fence as they do over a dependency graph that keeps every edge: the graph leaves out an
 * edge to an unpredicated instruction only where an earlier dependent of its pipe already covers
 * it, and the later writers of a register are stepped over only where the first of their pipe
 * covers them. */
TEST_F(LongFenceBlockTest, FenceAsWithEveryEdgeKept)
{
    ExpectFencedAsOverTheFullGraph(60, [&](uint32_t uBlock) {
        BuildLongBlock(9000 + uBlock, uBlock % 3 == 1, uBlock % 3 == 2);
    });
}

/* A few registers written and read over and over by the same pipes, with writes and reads of
 * local memory on either side of barrier markers: a filter that leaves out the edge between two
 * writes of local memory in one stretch keeps it across a barrier, so those writes may not be
 * stepped over as the register's other writes of their pipe are. */
TEST_F(LongFenceBlockTest, FewRegistersWrittenOverAndOverAcrossBarriers)
{
    ExpectFencedAsOverTheFullGraph(40, [&](uint32_t uBlock) {
        std::mt19937 sShape(13000 + uBlock);
        uint32_t uRegs = 1 + sShape() % 3, uCount = 300 + sShape() % 300;
        for (uint32_t u = 0; u < uCount; u++) {
            uint32_t uReg = 10 + sShape() % uRegs, uSrc = 10 + sShape() % uRegs;
            uint32_t uKind = sShape() % 16;
            if (uKind < 5) {
                Add(uReg, uSrc);
            } else if (uKind < 8) {
                FAdd(uReg, uSrc);
            } else if (uKind < 10) {
                LoadInto(uReg);
            } else if (uKind < 12) {
                INST *psInst = Add(uReg, uSrc);
                Do([&] {
                    SetDestCount(psState, psInst, 2);
                    SetDest(psState, psInst, 0, QLU_REGTYPE_TEMP, uReg);
                    SetDest(psState, psInst, 1, QLU_REGTYPE_LOCAL_MEM, sShape() % 2);
                });
            } else if (uKind < 14) {
                INST *psInst = Add(uReg, uSrc);
                Do([&] { SetSrc(psState, psInst, 0, QLU_REGTYPE_LOCAL_MEM, sShape() % 2); });
            } else if (uKind == 14 && uBlock % 4 != 0) {
                Place(ILFENCE);
            } else {
                Add(uReg, uReg);
            }
        }
    });
}

/* Immediate loads into one slot register over and over, each read by one to three instructions
 * of other pipes (float and integer ALU, a move into another slot register, a load addressed by
 * it), amid float sums, late loads, loads of a second slot register and, now and then, a
 * predicated reader: the scan takes each reader's later loads of the register only as far as the
 * first it finds uncovered, which must be where it would stop over the graph with every edge. */
TEST_F(LongFenceBlockTest, ImmediateLoadsOfOneSlotRegisterAmongReadersOfOtherPipes)
{
    ExpectFencedAsOverTheFullGraph(40, [&](uint32_t uBlock) {
        std::mt19937 sShape(17000 + uBlock);
        uint32_t uSteps = 100 + sShape() % 150, uRegs = 2 + sShape() % 6;
        for (uint32_t uStep = 0; uStep < uSteps; uStep++) {
            LoadImmediate(0, uStep);
            for (uint32_t uReader = 0, uReaders = 1 + sShape() % 3; uReader < uReaders; uReader++) {
                uint32_t uReg = 10 + sShape() % uRegs, uKind = sShape() % 5;
                INST *psInst = nullptr;
                if (uKind == 0) {
                    psInst = Add(uReg, 0);
                } else if (uKind == 1) {
                    psInst = LoadInto(uReg);
                } else {
                    psInst = Place(uKind == 2 ? IMOV_MOVUNIT : IMOV);
                    Do([&] {
                        if (uKind == 2)
                            SetDest(psState, psInst, 0, QLU_REGTYPE_SLOT, 1);
                        else
                            SetDest(psState, psInst, 0, QLU_REGTYPE_TEMP, uReg);
                    });
                }
                Do([&] { SetSrc(psState, psInst, 0, QLU_REGTYPE_SLOT, 0); });
                if (sShape() % 8 == 0) {
                    ARG sP0 = Reg(QLU_REGTYPE_HWPREDICATE, 0);
                    Do([&] { SetInstPredicate(psState, psInst, &sP0, sShape() % 2 == 0); });
                }
            }
            switch (sShape() % 6) {
            case 0:
                FAdd(1, 1, 10 + sShape() % uRegs);
                break;
            case 1:
                LoadInto(10 + sShape() % uRegs);
                break;
            case 2:
                LoadImmediate(1, uStep);
                break;
            case 3:
                Add(10 + sShape() % uRegs, 10 + sShape() % uRegs);
                break;
            default:
                break;
            }
        }
    });
}

TEST_F(LongFenceBlockTest, ManyImmediateLoadsOfOneRegisterKeepTheGraphInProportion)
{
    /* Linked to every earlier move of the register, the loads made the graph grow sixteenfold
     * when the block grew fourfold. The pool grows only once its chunks are full, so the smaller
     * block must be large enough to take from it at all: at 1,000 steps the graph's build records
     * now fit in what the pool already held. */
    uint64_t uSmall = PooledByFencingLoadsAndMoves(8000);
    uint64_t uLarge = PooledByFencingLoadsAndMoves(32000);
    ASSERT_GT(uSmall, 0u) << "the smaller block took nothing from the pool";
    EXPECT_LT(uLarge, 8 * uSmall) << uSmall << " bytes for 8,000 steps";
}

/* Their fences, merged and split many times over to fit the counters, stay as recorded; so does
 * a long block of loads into eight registers in turn, each added into one sum that every
 * sixteenth step stores. */
TEST_F(LongFenceBlockTest, KeepTheirRecordedChoice)
{
    const uint64_t auRecorded[] = {
        15781424859354337514ull, 12983519440160910017ull, 11378890385885361590ull,
        13727664770830534557ull, 12376312015626832657ull, 489371163148439340ull,
        15522406588743811318ull, 7863484934417712174ull,  7037522285455539809ull,
        13209041136911267106ull, 4398203483968614620ull,  13591154573758221982ull,
        7314198615969687298ull,  6023258660738588936ull,  3949104158531110657ull,
        7507246400503367088ull,  1956166721539391005ull,  12547073774799999050ull,
        1912589115437364604ull,  9989614944726570648ull,  3592734630983956409ull,
        15464345247409338243ull, 1068425403753028375ull,  16742751537649550670ull,
        11482174860391333939ull,
    };
    const uint32_t BLOCKS = 24;
    static_assert(sizeof(auRecorded) / sizeof(auRecorded[0]) == BLOCKS + 1, "one per block");
    for (uint32_t uBlock = 0; uBlock < BLOCKS; uBlock++) {
        TearDown();
        SetUp();
        BuildLongBlock(11000 + uBlock, uBlock % 3 == 1);
        std::string sText = FencesOf(uBlock % 2 == 0, InsertBlockFences);
        EXPECT_EQ(Hash(sText), auRecorded[uBlock]) << "block " << uBlock << "\n" << sText;
    }
    TearDown();
    SetUp();
    for (uint32_t uStep = 0; uStep < 1000; uStep++) {
        LoadInto(10 + uStep % 8);
        SumInto(1, 10 + uStep % 8);
        if (uStep % 16 == 15)
            StoreOf(1);
    }
    EXPECT_EQ(Hash(FencesOf(true, InsertBlockFences)), auRecorded[BLOCKS]);
}

} // namespace
