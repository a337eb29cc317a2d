/*
 * CFG clean-up on the edge cases of its rules: coinciding targets, switches,
 * merging around loop headers, fake exits of endless loops, empty
 * functions and unreachable exits.
 */
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "cfg_fixture.h"
#include "ir/insttab.h"
#include "ir/vregister.h"

namespace {

class CleanupTest : public CfgTest {
protected:
    void SetUp() override
    {
        CfgTest::SetUp();
        TrackUseDefChains();
    }

    void AddCode(CODEBLOCK *psBlock)
    {
        INST *psMove = NewInst(IMOV);
        SetDest(psState, psMove, 0, QLU_REGTYPE_TEMP, 70 + psBlock->uIdx);
        SetSrc(psState, psMove, 0, QLU_REGTYPE_TEMP, 1);
        AppendInst(psState, psBlock, psMove);
    }

    /* Builds the shape with code in every block but those listed as empty. */
    FUNC *BuildWithCode(const CfgShape &sShape, std::vector<CODEBLOCK *> *papsBlocks,
                        const std::set<size_t> &sEmpty = {})
    {
        FUNC *psFunc = Build(sShape, papsBlocks, "f");
        for (size_t uBlock = 0; uBlock + 1 < papsBlocks->size(); uBlock++)
            if (sEmpty.count(uBlock) == 0)
                AddCode((*papsBlocks)[uBlock]);
        return psFunc;
    }

    bool Cleanup(FUNC *psFunc)
    {
        bool bResult = false;
        EXPECT_EQ(f.Run([&] { bResult = CleanupCFG(psState, &psFunc->sCfg, NULL, NULL); }), UF_OK)
            << f.alloc.printed;
        return bResult;
    }

    static bool HasBlock(const CFG *psCfg, const CODEBLOCK *psBlock)
    {
        for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++)
            if (psCfg->apsAllBlocks[uIdx] == psBlock)
                return true;
        return false;
    }
};

TEST_F(CleanupTest, BranchToOneTargetBecomesAJumpUnlessPhisTellTheEdgesApart)
{
    for (bool bPhi : {false, true}) {
        SCOPED_TRACE(bPhi);
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psFunc = nullptr;
        ASSERT_EQ(f.Run([&] {
            psFunc = BuildWithCode(StandardShapes()[6], &apsBlocks); /* same_target */
            if (bPhi)
                AddPhi(apsBlocks[1], {3, 4});
        }),
                  UF_OK);
        Cleanup(psFunc);
        if (bPhi)
            EXPECT_EQ(apsBlocks[0]->eType, CBTYPE_COND);
        else
            EXPECT_EQ(psFunc->sCfg.uNumBlocks, 1u) << "the jump lets the chain merge into the exit";
        ExpectBackIndexed(&psFunc->sCfg);
    }
}

TEST_F(CleanupTest, SwitchEdgesToOneBlockMergeAndLabelsFollow)
{
    /* 0 switches over 1, 2, 1, 3 (the last the default); 1 has equal PHI values on both of its
     * edges. */
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = nullptr;
    ASSERT_EQ(f.Run([&] {
        psFunc = BuildWithCode({"switch", {{1, 2, 1, 3}, {4}, {4}, {4}, {}}}, &apsBlocks);
        AddPhi(apsBlocks[1], {5, 5});
    }),
              UF_OK);
    Cleanup(psFunc);
    const CODEBLOCK *psSwitch = apsBlocks[0];
    ASSERT_EQ(psSwitch->eType, CBTYPE_SWITCH);
    ASSERT_EQ(psSwitch->uNumSuccs, 3u);
    const BLOCK_SWITCH &sSwitch = psSwitch->u.sSwitch;
    /* Cases 0 to 2 still reach 1, 2, 1; the default still reaches 3. */
    const CODEBLOCK *apsExpected[] = {apsBlocks[1], apsBlocks[2], apsBlocks[1]};
    for (uint32_t uCase = 0; uCase < 3; uCase++)
        EXPECT_EQ(psSwitch->asSuccs[sSwitch.auCaseSuccIdx[uCase]].psDest, apsExpected[uCase])
            << uCase;
    EXPECT_EQ(psSwitch->asSuccs[sSwitch.uDefaultSucc].psDest, apsBlocks[3]);
    EXPECT_EQ(apsBlocks[1]->uNumPreds, 1u);
    ExpectBackIndexed(&psFunc->sCfg);

    /* All cases to one block: the switch becomes a jump. */
    ASSERT_EQ(f.Run([&] {
        psFunc = BuildWithCode({"all_one", {{1, 1, 1}, {2}, {}}}, &apsBlocks);
    }),
              UF_OK);
    apsBlocks[0]->uFlags |= QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
    Cleanup(psFunc);
    EXPECT_EQ(apsBlocks[0]->eType, CBTYPE_UNCOND);
    /* Its target then merged into the exit. */
    EXPECT_EQ(apsBlocks[0]->asSuccs[0].psDest, psFunc->sCfg.psExit);
    EXPECT_EQ(psFunc->sCfg.psExit->uNumPreds, 1u);
}

TEST_F(CleanupTest, EmptyBlocksBeforeLoopHeaders)
{
    /* 1 is an empty pre-header of the loop 2 <-> 3; 0 jumps to it, or branches to it. */
    struct Case {
        const char *pszName;
        CfgShape sShape;
        bool bMerged;
    } asCases[] = {
        {"after_a_jump", {"", {{1}, {2}, {3, 4}, {2}, {}}}, true},
        {"after_a_branch", {"", {{1, 4}, {2}, {3, 4}, {2}, {}}}, false},
    };
    for (const Case &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psFunc = nullptr;
        ASSERT_EQ(f.Run([&] {
            psFunc = BuildWithCode(sCase.sShape, &apsBlocks, {1});
            apsBlocks[0]->uFlags |= QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
            UpdateDominators(psState, &psFunc->sCfg);
            ComputeLoopInfo(psState, &psFunc->sCfg);
        }),
                  UF_OK);
        EXPECT_EQ(Cleanup(psFunc), sCase.bMerged);
        EXPECT_EQ(HasBlock(&psFunc->sCfg, apsBlocks[1]), !sCase.bMerged);
        ExpectBackIndexed(&psFunc->sCfg);
    }
}

TEST_F(CleanupTest, MarkedBlocksAndStraightChains)
{
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = nullptr;
    ASSERT_EQ(f.Run([&] {
        psFunc = BuildWithCode({"chain", {{1}, {2}, {3}, {}}}, &apsBlocks);
        apsBlocks[1]->uFlags |= QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
    }),
              UF_OK);
    EXPECT_TRUE(Cleanup(psFunc));
    /* 0 merged into 1; 1 is marked and stays before 2, which merged into the exit. */
    EXPECT_FALSE(HasBlock(&psFunc->sCfg, apsBlocks[0]));
    EXPECT_EQ(psFunc->sCfg.psEntry, apsBlocks[1]);
    EXPECT_EQ(apsBlocks[1]->uInstCount, 2u);
    EXPECT_EQ(apsBlocks[1]->asSuccs[0].psDest, psFunc->sCfg.psExit);
    EXPECT_EQ(psFunc->sCfg.psExit->uInstCount, 1u);
}

/* A long straight chain merges from its end, each block into the one after it: one block is left,
 * with the code of every block in the chain's order. */
TEST_F(CleanupTest, AStraightChainBecomesOneBlockInItsOrder)
{
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = nullptr;
    const uint32_t uChain = 7;
    ASSERT_EQ(f.Run([&] {
        CfgShape sShape{"long chain", {}};
        for (uint32_t uBlock = 0; uBlock < uChain; uBlock++)
            sShape.aauSuccs.push_back({uBlock + 1});
        sShape.aauSuccs.push_back({});
        psFunc = BuildWithCode(sShape, &apsBlocks, {3});
    }),
              UF_OK);
    /* Each block's code writes a register numbered after the block. */
    std::vector<uint32_t> auExpected;
    for (uint32_t uBlock = 0; uBlock < uChain; uBlock++)
        if (uBlock != 3)
            auExpected.push_back(GetFirstInst(apsBlocks[uBlock])->asDest[0].uNumber);
    EXPECT_TRUE(Cleanup(psFunc));
    CFG *psCfg = &psFunc->sCfg;
    ASSERT_EQ(psCfg->uNumBlocks, 1u);
    std::vector<uint32_t> auOrder;
    for (INST *psInst = GetFirstInst(psCfg->psExit); psInst != nullptr;
         psInst = GetNextInst(psInst))
        auOrder.push_back(psInst->asDest[0].uNumber);
    EXPECT_EQ(auOrder, auExpected);
    ExpectBackIndexed(psCfg);
}

/* The blocks merged away go as a scan by index meets them, each index then taken by the last
 * block; a chain merges from its end, so taking them in the order they merged would leave the
 * blocks in another order. */
TEST_F(CleanupTest, BlocksMergedAwayGoInIndexOrder)
{
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = nullptr;
    /* The exit is made first and takes index 0; block b then sits at index b + 1. */
    ASSERT_EQ(f.Run([&] {
        psFunc =
            BuildWithCode({"chain beside a block", {{1, 4}, {2}, {3}, {5}, {5}, {}}}, &apsBlocks);
    }),
              UF_OK);
    EXPECT_TRUE(Cleanup(psFunc));
    /* 2 and then 1 merged into 3. */
    CFG *psCfg = &psFunc->sCfg;
    std::vector<CODEBLOCK *> apsLeft(psCfg->apsAllBlocks, psCfg->apsAllBlocks + psCfg->uNumBlocks);
    EXPECT_EQ(apsLeft,
              (std::vector<CODEBLOCK *>{apsBlocks[5], apsBlocks[0], apsBlocks[4], apsBlocks[3]}));
    for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++)
        EXPECT_EQ(psCfg->apsAllBlocks[uIdx]->uIdx, uIdx);
    EXPECT_EQ(apsBlocks[3]->uInstCount, 3u);
    ExpectBackIndexed(psCfg);
}

TEST_F(CleanupTest, EndlessLoopGetsANeverTakenExit)
{
    /* 1 <-> 2 never leaves; the exit is unreachable and its code goes. */
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = nullptr;
    ASSERT_EQ(f.Run([&] {
        psFunc = BuildWithCode({"endless", {{1}, {2}, {1}, {}}}, &apsBlocks);
        AddCode(psFunc->sCfg.psExit);
    }),
              UF_OK);
    Cleanup(psFunc);
    CFG *psCfg = &psFunc->sCfg;
    EXPECT_TRUE(HasBlock(psCfg, apsBlocks[3]));
    EXPECT_EQ(psCfg->psExit, apsBlocks[3]);
    EXPECT_EQ(psCfg->psExit->uInstCount, 0u);
    ASSERT_EQ(psCfg->psExit->uNumPreds, 1u);
    const CODEBLOCK *psFake = psCfg->psExit->asPreds[0].psDest;
    ASSERT_EQ(psFake->eType, CBTYPE_COND);
    EXPECT_EQ(psFake->u.sCond.sPredSrc.uType, (uint32_t)QLU_REGTYPE_IFEXITPRED);
    EXPECT_EQ(psFake->asSuccs[0].psDest, psCfg->psExit);
    EXPECT_EQ(psCfg->bCheckInfiniteLoops, 0);
    /* Every block now reaches the exit. */
    for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
        const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uIdx];
        EXPECT_TRUE(psBlock == psCfg->psExit || psBlock->sPostDom.psParent != nullptr) << uIdx;
    }
    ExpectBackIndexed(psCfg);
}

/* An endless loop through an empty block is a straight chain that comes back to where it began:
 * the chain stops there instead of going round, and the loop stays, with a fake exit. */
TEST_F(CleanupTest, AStraightChainRoundAnEndlessLoopStopsWhereItBegan)
{
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = nullptr;
    ASSERT_EQ(f.Run([&] {
        psFunc = BuildWithCode({"endless", {{1}, {2}, {1}, {}}}, &apsBlocks, {2});
    }),
              UF_OK);
    Cleanup(psFunc);
    CFG *psCfg = &psFunc->sCfg;
    /* 1 merged into the empty 2, which now loops to itself with 1's code. */
    EXPECT_FALSE(HasBlock(psCfg, apsBlocks[1]));
    ASSERT_TRUE(HasBlock(psCfg, apsBlocks[2]));
    EXPECT_EQ(apsBlocks[2]->uInstCount, 1u);
    bool bLoopsToItself = false;
    for (uint32_t uSucc = 0; uSucc < apsBlocks[2]->uNumSuccs; uSucc++)
        bLoopsToItself |= apsBlocks[2]->asSuccs[uSucc].psDest == apsBlocks[2];
    EXPECT_TRUE(bLoopsToItself);
    EXPECT_EQ(psCfg->psExit, apsBlocks[3]);
    ASSERT_EQ(psCfg->psExit->uNumPreds, 1u);
    EXPECT_EQ(psCfg->psExit->asPreds[0].psDest->u.sCond.sPredSrc.uType,
              (uint32_t)QLU_REGTYPE_IFEXITPRED);
    ExpectBackIndexed(psCfg);
}

TEST_F(CleanupTest, ExitPhiReadsUninitialisedAlongTheFakeEdge)
{
    ASSERT_EQ(f.Run([&] {
        std::vector<CODEBLOCK *> apsBlocks;
        Build(StandardShapes()[1], &apsBlocks); /* diamond: the join has two predecessors */
        CODEBLOCK *psJoin = apsBlocks[3];
        INST *psUser = NewInst(IMOV);
        SetDest(psState, psUser, 0, QLU_REGTYPE_TEMP, 90);
        SetSrc(psState, psUser, 0, QLU_REGTYPE_TEMP, 91);
        AppendInst(psState, psJoin, psUser);
        InfiniteLoopExitPhi(psState, &psUser->asArgUseDef[0], psJoin, 1);
        INST *psPhi =
            GetFirstInst(psJoin)->eOpcode == IPHI ? GetFirstInst(psJoin) : GetLastInst(psJoin);
        ASSERT_EQ(psPhi->eOpcode, IPHI);
        EXPECT_EQ(psPhi->asArg[0].uNumber, 91u);
        EXPECT_EQ(psPhi->asArg[1].uType, (uint32_t)QLU_REGTYPE_UNINITIALIZED);
        EXPECT_EQ(psUser->asArg[0].uNumber, psPhi->asDest[0].uNumber);
    }),
              UF_OK)
        << f.alloc.printed;
}

TEST_F(CleanupTest, EmptyFunctionsLoseTheirCalls)
{
    for (const char *pszName : {"named", (const char *)nullptr}) {
        SCOPED_TRACE(pszName != nullptr ? pszName : "unnamed");
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psCallee = nullptr, *psCaller = nullptr;
        ASSERT_EQ(f.Run([&] {
            psCallee = AllocFunction(psState, pszName);
            psCaller = Build(StandardShapes()[0], &apsBlocks); /* straight */
            INST *psCall = NewInst(ICALL);
            SetCallTarget(psState, psCall, psCallee);
            AppendInst(psState, apsBlocks[1], psCall);
        }),
                  UF_OK);
        EXPECT_EQ(Cleanup(psCallee), pszName == nullptr);
        EXPECT_EQ(psCallee->psCallSiteHead, nullptr);
        EXPECT_EQ(apsBlocks[1]->uInstCount, 0u);
    }
}

TEST_F(CleanupTest, FunctionsWithoutAnEntryAreSkipped)
{
    ASSERT_EQ(f.Run([&] {
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psBroken = Build(StandardShapes()[0], &apsBlocks);
        CODEBLOCK *psEntry = psBroken->sCfg.psEntry;
        psBroken->sCfg.psEntry = NULL;
        FUNC *psFine = BuildWithCode(StandardShapes()[0], &apsBlocks);
        CleanupAllCFGs(psState);
        EXPECT_EQ(psFine->sCfg.uNumBlocks, 1u);
        EXPECT_EQ(psBroken->sCfg.uNumBlocks, 3u);
        psBroken->sCfg.psEntry = psEntry;
    }),
              UF_OK)
        << f.alloc.printed;
}

/* Random graphs: clean-up keeps the edges consistent, leaves every block
 * reachable, and changes nothing when run again. */
TEST_F(CleanupTest, RandomGraphsStayConsistent)
{
    for (uint32_t uSeed : RandomShapeSeeds()) {
        SCOPED_TRACE(uSeed);
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psFunc = nullptr;
        CfgShape sShape = RandomShape(uSeed);
        std::set<size_t> sEmpty;
        for (size_t uBlock = 0; uBlock < sShape.aauSuccs.size(); uBlock++)
            if ((uSeed >> uBlock) % 3 == 0)
                sEmpty.insert(uBlock);
        ASSERT_EQ(f.Run([&] { psFunc = BuildWithCode(sShape, &apsBlocks, sEmpty); }), UF_OK);
        Cleanup(psFunc);
        ExpectBackIndexed(&psFunc->sCfg);
        EXPECT_EQ(ReachableBlocks(psFunc->sCfg.psEntry, nullptr, true).size(),
                  psFunc->sCfg.uNumBlocks);
        uint32_t uBlocks = psFunc->sCfg.uNumBlocks;
        EXPECT_FALSE(Cleanup(psFunc));
        EXPECT_EQ(psFunc->sCfg.uNumBlocks, uBlocks);
        if (HasFailure())
            return;
    }
}

} // namespace
