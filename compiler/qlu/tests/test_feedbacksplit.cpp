/*
 * The split of a program at its feedback point: which code each of the
 * three functions holds, and that the join gives one function again whose
 * feedback chain still ends at a block that refuses to merge onwards.
 */
#include <map>

#include "cfg/feedbacksplit.h"
#include "cfg_fixture.h"
#include "ir/insttab.h"
#include "ir/vregister.h"

namespace {

struct SPLIT_CASE {
    CfgShape sShape;
    uint32_t uPreFeedback;            /* table index of the pre-feedback block */
    std::set<uint32_t> sFeedback;     /* blocks whose code goes to "FEEDBACK" */
    std::set<uint32_t> sPostFeedback; /* ... and to "POST-FEEDBACK" */
};

const SPLIT_CASE g_asSplitCases[] = {
    /* The whole straight line up to the point is the chain. */
    {{"straight", {{1}, {2}, {3}, {4}, {}}}, 2, {0, 1, 2}, {3}},
    /* The chain starts where two paths meet. */
    {{"after_diamond", {{1, 2}, {3}, {3}, {4}, {5}, {}}}, 4, {3, 4}, {}},
    /* A conditional predecessor (a loop's exit) ends the chain at once. */
    {{"after_loop", {{1}, {2, 1}, {3}, {4}, {}}}, 2, {2}, {3}},
};

class FeedbackSplitTest : public CfgTest, public ::testing::WithParamInterface<SPLIT_CASE> {
protected:
    void SetUp() override
    {
        CfgTest::SetUp();
        TrackUseDefChains();
    }

    static uint32_t Marker(uint32_t uBlock) { return 70 + uBlock; }

    /* The function whose code writes each marker register. */
    static std::map<uint32_t, const FUNC *> MarkerOwners(COMPILER_STATE *psState)
    {
        std::map<uint32_t, const FUNC *> sOwners;
        for (FUNC *psFunc = psState->psFnListHead; psFunc != nullptr; psFunc = psFunc->psNextFunc)
            for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++)
                for (INST *ps = GetFirstInst(psFunc->sCfg.apsAllBlocks[uIdx]); ps != nullptr;
                     ps = GetNextInst(ps))
                    sOwners[ps->asDest[0].uNumber] = psFunc;
        return sOwners;
    }
};

TEST_P(FeedbackSplitTest, ThreePartsHoldTheirCodeAndJoinInOrder)
{
    const SPLIT_CASE &sCase = GetParam();
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psMain = Build(sCase.sShape, &apsBlocks, "main");
    for (size_t uBlock = 0; uBlock + 1 < apsBlocks.size(); uBlock++) {
        INST *psMove = NewInst(IMOV);
        SetDest(psState, psMove, 0, QLU_REGTYPE_TEMP, Marker((uint32_t)uBlock));
        SetSrc(psState, psMove, 0, QLU_REGTYPE_TEMP, 1);
        AppendInst(psState, apsBlocks[uBlock], psMove);
    }
    CODEBLOCK *psPreFeedback = apsBlocks[sCase.uPreFeedback];
    psPreFeedback->uFlags |= QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
    psState->psPreFeedbackBlock = psPreFeedback;

    FUNC *psSplitMain = nullptr, *psFeedback = nullptr, *psPost = nullptr;
    ASSERT_EQ(f.Run([&] { SplitAtFeedback(psState, &psSplitMain, &psFeedback, &psPost); }), UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(psSplitMain, psMain);
    EXPECT_STREQ(psFeedback->pchDesc, "FEEDBACK");
    EXPECT_STREQ(psPost->pchDesc, "POST-FEEDBACK");
    EXPECT_EQ(psState->psPreFeedbackBlock, nullptr);
    EXPECT_TRUE(psFeedback->sCfg.psExit->bUniformPred);
    for (const FUNC *psPart : {psMain, psFeedback, psPost})
        ExpectCfgBackIndexed(&psPart->sCfg);
    std::map<uint32_t, const FUNC *> sOwners = MarkerOwners(psState);
    for (size_t uBlock = 0; uBlock + 1 < apsBlocks.size(); uBlock++) {
        const FUNC *psExpected = sCase.sFeedback.count((uint32_t)uBlock) != 0       ? psFeedback
                                 : sCase.sPostFeedback.count((uint32_t)uBlock) != 0 ? psPost
                                                                                    : psMain;
        EXPECT_EQ(sOwners[Marker((uint32_t)uBlock)], psExpected) << "block " << uBlock;
    }

    ASSERT_EQ(f.Run([&] { JoinAtFeedback(psState, psMain, psFeedback, psPost); }), UF_OK)
        << f.alloc.printed;
    ExpectCfgBackIndexed(&psMain->sCfg);
    sOwners = MarkerOwners(psState);
    for (size_t uBlock = 0; uBlock + 1 < apsBlocks.size(); uBlock++)
        EXPECT_EQ(sOwners[Marker((uint32_t)uBlock)], psMain) << "block " << uBlock;
    for (const FUNC *psFunc = psState->psFnListHead; psFunc != nullptr; psFunc = psFunc->psNextFunc)
        EXPECT_TRUE(psFunc->pchDesc == nullptr || std::string(psFunc->pchDesc) == "main");

    /* The pre-feedback point still ends the chain: the pre-feedback code
     * comes before it, the code after the point after it. */
    CODEBLOCK *psPoint = psState->psPreFeedbackBlock;
    ASSERT_NE(psPoint, nullptr);
    EXPECT_EQ(psPoint->psOwner, &psMain->sCfg);
    EXPECT_NE(psPoint->uFlags & QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC, 0u);
    std::set<const CODEBLOCK *> sBefore = ReachableBlocks(psPoint, nullptr, false);
    std::set<const CODEBLOCK *> sAfter;
    for (uint32_t uSucc = 0; uSucc < psPoint->uNumSuccs; uSucc++) {
        std::set<const CODEBLOCK *> sFrom =
            ReachableBlocks(psPoint->asSuccs[uSucc].psDest, nullptr, true);
        sAfter.insert(sFrom.begin(), sFrom.end());
    }
    for (uint32_t uIdx = 0; uIdx < psMain->sCfg.uNumBlocks; uIdx++) {
        const CODEBLOCK *psBlock = psMain->sCfg.apsAllBlocks[uIdx];
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps)) {
            uint32_t uBlock = ps->asDest[0].uNumber - Marker(0);
            if (uBlock <= sCase.uPreFeedback) {
                EXPECT_TRUE(sBefore.count(psBlock) != 0) << "block " << uBlock;
            }
            if (sCase.sPostFeedback.count(uBlock) != 0) {
                EXPECT_TRUE(sAfter.count(psBlock) != 0) << "block " << uBlock;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, FeedbackSplitTest, ::testing::ValuesIn(g_asSplitCases),
                         [](const ::testing::TestParamInfo<SPLIT_CASE> &sInfo) {
                             return std::string(sInfo.param.sShape.pszName);
                         });

} // namespace
