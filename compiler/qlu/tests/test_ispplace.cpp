/*
 * Placement of a pixel program's feedback: the feedback and what it needs
 * end a block of their own that refuses to merge onwards; what it does not
 * need follows in the next block.
 */
#include "cfg_fixture.h"
#include "compiler_state.h"
#include "ir/insttab.h"
#include "opt/optpasses.h"

namespace {

class ISPPlaceTest : public CfgTest {
protected:
    /* entry -> body -> exit, the feedback in the body. */
    void SetUp() override
    {
        CfgTest::SetUp();
        TrackUseDefChains();
        f.Run([&] {
            psMain = Build({"line", {{1}, {2}, {}}}, &apsBlocks, "main");
            psMain->eProgram = PROGRAM_MAIN;
            psState->psMainFirstFragment = psMain;
            psState->psMainLastFragment = psMain;
            psState->uFlags |= QLU_FLAGS_HAS_FEEDBACK;
            psState->uOptimisationLevel = 1;
            for (uint32_t &uTemp : auT)
                uTemp = MakeNewTempArg(psState).uNumber;
        });
    }

    INST *Move(uint32_t uDest, uint32_t uSrc)
    {
        INST *psMove = NewInst(IMOV);
        SetDest(psState, psMove, 0, QLU_REGTYPE_TEMP, uDest);
        SetSrc(psState, psMove, 0, QLU_REGTYPE_TEMP, uSrc);
        AppendInst(psState, apsBlocks[1], psMove);
        return psMove;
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

    static std::vector<INST *> Insts(const CODEBLOCK *psBlock)
    {
        std::vector<INST *> apsInsts;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            apsInsts.push_back(ps);
        return apsInsts;
    }

    uint32_t auT[5] = {};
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

} // namespace
