/*
 * Placement of a pixel program's feedback: the feedback and what it needs
 * end a block of their own that refuses to merge onwards; what it does not
 * need follows in the next block. With optimisation the feedback first moves
 * up to the earliest block its inputs, side effects, coverage feedbacks and
 * loops allow.
 */
#include "cfg/dominators.h"
#include "cfg_fixture.h"
#include "compiler_state.h"
#include "ir/insttab.h"
#include "opt/optpasses.h"

namespace {

class ISPPlaceTest : public CfgTest {
protected:
    /* entry -> body -> exit, the feedback in the body, unless a test names another shape. */
    virtual CfgShape Shape() const { return {"line", {{1}, {2}, {}}}; }

    void SetUp() override
    {
        CfgTest::SetUp();
        TrackUseDefChains();
        f.Run([&] {
            psMain = Build(Shape(), &apsBlocks, "main");
            psMain->eProgram = PROGRAM_MAIN;
            psState->psMainFirstFragment = psMain;
            psState->psMainLastFragment = psMain;
            psState->uFlags |= QLU_FLAGS_HAS_FEEDBACK;
            psState->uOptimisationLevel = 1;
            for (uint32_t &uTemp : auT)
                uTemp = MakeNewTempArg(psState).uNumber;
        });
    }

    INST *Move(uint32_t uDest, uint32_t uSrc, uint32_t uBlock = 1)
    {
        INST *psMove = NewInst(IMOV);
        SetDest(psState, psMove, 0, QLU_REGTYPE_TEMP, uDest);
        SetSrc(psState, psMove, 0, QLU_REGTYPE_TEMP, uSrc);
        AppendInst(psState, apsBlocks[uBlock], psMove);
        return psMove;
    }

    /* A store: an effect the feedback must not overtake. */
    INST *Store(uint32_t uBlock)
    {
        INST *psStore = NewInst(IST);
        for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psStore); uSrc++)
            SetSrcUnused(psState, psStore, uSrc);
        AppendInst(psState, apsBlocks[uBlock], psStore);
        return psStore;
    }

    INST *Feedback(uint32_t uCoverage, uint32_t uBlock = 1)
    {
        INST *psFeedback = AllocInst(psState, nullptr);
        SetOpcodeAndDestCount(psState, psFeedback, IISPFEEDBACK, ISPFEEDBACK_DEST_COUNT);
        SetSrc(psState, psFeedback, ISPFEEDBACK_PREDICATE_ARGINDEX, QLU_REGTYPE_IMMEDIATE, 1);
        SetSrc(psState, psFeedback, 1, QLU_REGTYPE_TEMP, uCoverage);
        for (uint32_t uSrc = 2; uSrc < GetArgumentCount(psFeedback); uSrc++)
            SetSrcUnused(psState, psFeedback, uSrc);
        for (uint32_t uDest = 0; uDest < psFeedback->uDestCount; uDest++)
            SetDestUnused(psState, psFeedback, uDest);
        AppendInst(psState, apsBlocks[uBlock], psFeedback);
        return psFeedback;
    }

    /* A coverage feedback on psSurvive; its result and order go to the given registers. */
    INST *CoverageFeedback(CODEBLOCK *psBlock, const ARG &sSurvive, const ARG &sResult,
                           uint32_t uOrderIn, uint32_t uOrderOut)
    {
        INST *psCFB = AllocInst(psState, nullptr);
        SetOpcodeAndDestCount(psState, psCFB, IISPCFB, ISPFEEDBACK_DEST_COUNT);
        SetSrcFromArg(psState, psCFB, ISPFEEDBACK_PREDICATE_ARGINDEX, &sSurvive);
        for (uint32_t uSrc = 1; uSrc < GetArgumentCount(psCFB); uSrc++)
            SetSrcUnused(psState, psCFB, uSrc);
        SetSrc(psState, psCFB, ISPFEEDBACK_CFBORDER_ARGINDEX, QLU_REGTYPE_TEMP, uOrderIn);
        SetDestFromArg(psState, psCFB, ISPCFB_PREDICATE_DESTINDEX, &sResult);
        SetDest(psState, psCFB, ISPFEEDBACK_CFBORDER_DESTINDEX, QLU_REGTYPE_TEMP, uOrderOut);
        AppendInst(psState, psBlock, psCFB);
        return psCFB;
    }

    static std::vector<INST *> Insts(const CODEBLOCK *psBlock)
    {
        std::vector<INST *> apsInsts;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            apsInsts.push_back(ps);
        return apsInsts;
    }

    bool RunsFirst(const CODEBLOCK *psA, const CODEBLOCK *psB)
    {
        bool bDominates = false;
        EXPECT_EQ(f.Run([&] {
            UpdateDominators(psState, &psMain->sCfg);
            bDominates = Dominates(psState, psA, psB);
        }),
                  UF_OK);
        return bDominates;
    }

    uint32_t auT[8] = {};
    FUNC *psMain = nullptr;
    std::vector<CODEBLOCK *> apsBlocks;
};

TEST_F(ISPPlaceTest, TheFeedbackAndWhatItNeedsEndABlockOfTheirOwn)
{
    INST *psOther = nullptr, *psDef = nullptr, *psFeedback = nullptr, *psAfter = nullptr;
    ASSERT_EQ(f.Run([&] {
        psOther = Move(auT[2], auT[0]);
        psDef = Move(auT[3], auT[1]);
        psFeedback = Feedback(auT[3]);
        psAfter = Move(auT[4], auT[2]);
        PlaceISPFeedback(psState);
    }),
              UF_OK)
        << f.alloc.printed;
    CODEBLOCK *psPre = psState->psPreFeedbackBlock;
    ASSERT_NE(psPre, nullptr);
    EXPECT_EQ(psFeedback->psBlock, psPre);
    EXPECT_EQ(Insts(psPre), (std::vector<INST *>{psDef, psFeedback}));
    EXPECT_NE(psPre->uFlags & QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC, 0u);
    ASSERT_EQ(psPre->uNumSuccs, 1u);
    CODEBLOCK *psRest = psPre->asSuccs[0].psDest;
    EXPECT_EQ(Insts(psRest), (std::vector<INST *>{psOther, psAfter}));
    EXPECT_EQ(psRest->uFlags & QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC, 0u);
    /* Run again, nothing is left to split off. */
    ASSERT_EQ(f.Run([&] { PlaceISPFeedback(psState); }), UF_OK) << f.alloc.printed;
    EXPECT_EQ(psState->psPreFeedbackBlock, psPre);
    EXPECT_EQ(Insts(psPre), (std::vector<INST *>{psDef, psFeedback}));
}

TEST_F(ISPPlaceTest, WithoutOptimisationTheFeedbackBlockOnlyRefusesToMerge)
{
    INST *psOther = nullptr, *psFeedback = nullptr;
    ASSERT_EQ(f.Run([&] {
        psState->uOptimisationLevel = 0;
        psOther = Move(auT[2], auT[0]);
        psFeedback = Feedback(auT[1]);
        PlaceISPFeedback(psState);
    }),
              UF_OK)
        << f.alloc.printed;
    CODEBLOCK *psPre = psState->psPreFeedbackBlock;
    ASSERT_NE(psPre, nullptr);
    EXPECT_EQ(Insts(psPre), (std::vector<INST *>{psOther, psFeedback}));
    EXPECT_NE(psPre->uFlags & QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC, 0u);
}

/* The exit keeps no code: a feedback there moves into a new block before it. */
TEST_F(ISPPlaceTest, AFeedbackInTheExitGetsABlockBeforeIt)
{
    INST *psFeedback = nullptr;
    ASSERT_EQ(f.Run([&] {
        psFeedback = Feedback(auT[1], 2);
        PlaceISPFeedback(psState);
    }),
              UF_OK)
        << f.alloc.printed;
    CODEBLOCK *psPre = psState->psPreFeedbackBlock;
    ASSERT_NE(psPre, nullptr);
    EXPECT_EQ(psFeedback->psBlock, psPre);
    EXPECT_NE(psPre, psMain->sCfg.psExit);
    EXPECT_EQ(GetFirstInst(psMain->sCfg.psExit), nullptr);
    EXPECT_NE(psPre->uFlags & QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC, 0u);
}

TEST_F(ISPPlaceTest, MissingOrMisplacedFeedback)
{
    /* No feedback: nothing happens, unless a discard must end the program. */
    EXPECT_EQ(f.Run([&] { PlaceISPFeedback(psState); }), UF_OK);
    EXPECT_EQ(psState->psPreFeedbackBlock, nullptr);
    psState->uCompilerFlags |= UF_DISCARD_IS_PROGRAM_EXIT;
    EXPECT_EQ(f.Run([&] { PlaceISPFeedback(psState); }), UF_ERR_INTERNAL);
    /* A feedback outside the main function. */
    f.Run([&] {
        FUNC *psOther = Build({"other", {{1}, {}}}, &apsBlocks, "other");
        Feedback(auT[1]);
        (void)psOther;
    });
    EXPECT_EQ(f.Run([&] { PlaceISPFeedback(psState); }), UF_ERR_INTERNAL);
}

/* The feedback needs a value computed in the entry and one step in its own block: both move
 * up unless a store or a coverage feedback on one arm of the branch holds them; a store after
 * the feedback does not. */
struct HOIST_CASE {
    const char *pszName;
    int32_t iStoreBlock;
    int32_t iCoverageFeedbackBlock;
    bool bAboveBranch;
};

/* entry branches to 1 or 2, both meet in 3, which holds the feedback; 4 follows. */
class ISPHoistTest : public ISPPlaceTest, public ::testing::WithParamInterface<HOIST_CASE> {
protected:
    CfgShape Shape() const override { return {"diamond_tail", {{1, 2}, {3}, {3}, {4}, {5}, {}}}; }
};

TEST_P(ISPHoistTest, TheFeedbackMovesAboveTheBranchUnlessAStoreComesFirst)
{
    const HOIST_CASE &sCase = GetParam();
    INST *psEntryDef = nullptr, *psDef = nullptr, *psFeedback = nullptr, *psLate = nullptr,
         *psArm = nullptr;
    ASSERT_EQ(f.Run([&] {
        psEntryDef = Move(auT[1], auT[0], 0);
        psDef = Move(auT[2], auT[1], 3);
        psFeedback = Feedback(auT[2], 3);
        psLate = Move(auT[3], auT[0], 3);
        psArm = Move(auT[5], auT[0], 1);
        Move(auT[6], auT[0], 2);
        if (sCase.iStoreBlock >= 0)
            Store((uint32_t)sCase.iStoreBlock);
        if (sCase.iCoverageFeedbackBlock >= 0)
            CoverageFeedback(apsBlocks[sCase.iCoverageFeedbackBlock], Pred(7),
                             MakeArg(psState, QLU_REGTYPE_UNUSEDDEST, 0), auT[6], auT[7]);
        PlaceISPFeedback(psState);
    }),
              UF_OK)
        << f.alloc.printed;
    CODEBLOCK *psPre = psState->psPreFeedbackBlock;
    ASSERT_EQ(psFeedback->psBlock, psPre);
    EXPECT_NE(psPre->uFlags & QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC, 0u);
    EXPECT_EQ(psDef->psBlock, psPre);
    EXPECT_EQ(GetLastInst(psPre), psFeedback);
    EXPECT_EQ(RunsFirst(psPre, psArm->psBlock), sCase.bAboveBranch);
    /* What the feedback does not need stays behind it. */
    EXPECT_NE(psLate->psBlock, psPre);
    EXPECT_TRUE(RunsFirst(psPre, psLate->psBlock));
    EXPECT_TRUE(RunsFirst(psEntryDef->psBlock, psPre));
}

INSTANTIATE_TEST_SUITE_P(Cases, ISPHoistTest,
                         ::testing::Values(HOIST_CASE{"NothingInTheWay", -1, -1, true},
                                           HOIST_CASE{"AStoreOnOneArm", 1, -1, false},
                                           HOIST_CASE{"AStoreAfterTheFeedback", 4, -1, true},
                                           HOIST_CASE{"ACoverageFeedbackOnOneArm", -1, 2, false}),
                         [](const ::testing::TestParamInfo<HOIST_CASE> &sInfo) {
                             return std::string(sInfo.param.pszName);
                         });

/* 1 heads a loop whose body is 2; 3 and 4 follow it, the feedback in 4. */
class ISPLoopTest : public ISPPlaceTest {
protected:
    CfgShape Shape() const override { return {"loop_tail", {{1}, {2, 3}, {1}, {4}, {5}, {}}}; }
};

TEST_F(ISPLoopTest, AFeedbackNeedingALoopValueMovesOnlyToBelowTheLoop)
{
    INST *psFeedback = nullptr, *psPhi = nullptr, *psDef = nullptr, *psLate = nullptr;
    ASSERT_EQ(f.Run([&] {
        psPhi = AddPhi(apsBlocks[1], {auT[0], auT[2]});
        SetDest(psState, psPhi, 0, QLU_REGTYPE_TEMP, auT[1]);
        Move(auT[2], auT[1], 2);
        Move(auT[4], auT[1], 3);
        psDef = Move(auT[3], auT[1], 4);
        psFeedback = Feedback(auT[3], 4);
        psLate = Move(auT[5], auT[1], 4);
        PlaceISPFeedback(psState);
    }),
              UF_OK)
        << f.alloc.printed;
    CODEBLOCK *psPre = psState->psPreFeedbackBlock;
    ASSERT_EQ(psFeedback->psBlock, psPre);
    EXPECT_EQ(psDef->psBlock, psPre);
    EXPECT_TRUE(RunsFirst(psPhi->psBlock, psPre));
    EXPECT_NE(psPhi->psBlock, psPre);
    EXPECT_TRUE(RunsFirst(psPre, psLate->psBlock));
    EXPECT_NE(psLate->psBlock, psPre);
}

/* The entry ends with a coverage feedback whose result decides the branch to 1 or to the
 * no-return block 2; the feedback sits in 1. */
class ISPMergeTest : public ISPPlaceTest {
protected:
    CfgShape Shape() const override { return {"discard_exit", {{1, 2}, {3}, {}, {}}}; }
};

TEST_F(ISPMergeTest, TheFeedbackAbsorbsTheCoverageFeedbackThatDecidesTheBranch)
{
    INST *psFeedback = nullptr;
    ARG sSurvive = Pred(7), sBranch = Pred(1);
    ASSERT_EQ(f.Run([&] {
        CoverageFeedback(apsBlocks[0], sSurvive, sBranch, auT[3], auT[4]);
        psFeedback = Feedback(auT[1]);
        SetSrc(psState, psFeedback, ISPFEEDBACK_CFBORDER_ARGINDEX, QLU_REGTYPE_TEMP, auT[4]);
        PlaceISPFeedback(psState);
    }),
              UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(FindInst(psMain, IISPCFB), nullptr);
    EXPECT_TRUE(EqualArgs(&psFeedback->asArg[ISPFEEDBACK_PREDICATE_ARGINDEX], &sSurvive));
    EXPECT_EQ(psFeedback->asArg[ISPFEEDBACK_CFBORDER_ARGINDEX].uNumber, auT[3]);
    for (uint32_t uIdx = 0; uIdx < psMain->sCfg.uNumBlocks; uIdx++)
        EXPECT_NE(psMain->sCfg.apsAllBlocks[uIdx]->eType, CBTYPE_COND);
    EXPECT_EQ(psFeedback->psBlock, psState->psPreFeedbackBlock);
}

} // namespace
