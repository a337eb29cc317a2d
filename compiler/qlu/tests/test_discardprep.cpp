/*
 * Discards of a program with ISP feedback, where a discard is the program's
 * exit for its instances: each feedback that may discard ends its block,
 * followed by a block that disables the discarded instances, unless the
 * discard always happens or nothing but the end follows it.
 */
#include <string>
#include <vector>

#include "cfg_fixture.h"
#include "execpred/execpred.h"
#include "ir/insttab.h"

namespace {

enum CONDITION { kPredicate, kConstantTrue };

struct DISCARD_CASE {
    const char *pszName;
    uint32_t eOpcode;
    CONDITION eCondition;
    bool bWorkAfter; /* a block with code follows, else the empty exit */
    bool bNoEndFlag; /* the program's end is no end of the instances */
    bool bInhibit;   /* the feedback's inhibition flag turns the sense */
    bool bEndsEarly;
};

const DISCARD_CASE g_asDiscardCases[] = {
    {"FeedbackBeforeWork", IISPFEEDBACK, kPredicate, true, false, false, true},
    {"CoverageFeedbackBeforeWork", IISPCFB, kPredicate, true, false, false, true},
    {"InhibitedFeedback", IISPFEEDBACK, kPredicate, true, false, true, true},
    {"AlwaysDiscards", IISPFEEDBACK, kConstantTrue, true, false, false, false},
    {"NothingButTheEnd", IISPFEEDBACK, kPredicate, false, false, false, false},
    {"EndThatIsNoEnd", IISPFEEDBACK, kPredicate, false, true, false, true},
};

void PrintTo(const DISCARD_CASE &sCase, std::ostream *psOut)
{
    *psOut << sCase.pszName;
}

class DiscardPrepTest : public CfgTest, public ::testing::WithParamInterface<DISCARD_CASE> {
protected:
    void SetUp() override
    {
        CfgTest::SetUp();
        TrackUseDefChains();
        psState->uCompilerFlags |= UF_DISCARD_IS_PROGRAM_EXIT;
    }
};

TEST_P(DiscardPrepTest, DiscardedInstancesEndWhereWorkFollows)
{
    const DISCARD_CASE &sCase = GetParam();
    if (sCase.bNoEndFlag)
        psState->uCompilerFlags |= UF_NOENDFLAG;
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = nullptr;
    INST *psFeedback = nullptr;
    ASSERT_EQ(f.Run([&] {
        CfgShape sShape =
            sCase.bWorkAfter ? CfgShape{"work", {{1}, {2}, {}}} : CfgShape{"end", {{1}, {}}};
        psFunc = Build(sShape, &apsBlocks, "MAIN FUNCTION");
        psFunc->eProgram = PROGRAM_MAIN;
        psState->psMainFirstFragment = psFunc;
        ARG sCond = MakeNewPredicateArg(psState);
        INST *psDef = NewInst(IMOVPRED);
        SetDestFromArg(psState, psDef, 0, &sCond);
        if (sCase.eCondition == kConstantTrue)
            SetSrc(psState, psDef, 0, QLU_REGTYPE_IMMEDIATE, 1);
        else
            SetSrc(psState, psDef, 0, QLU_REGTYPE_PREDICATE, 900);
        AppendInst(psState, apsBlocks[0], psDef);
        psFeedback = NewInst(sCase.eOpcode);
        SetSrcFromArg(psState, psFeedback, 0, &sCond);
        if (sCase.eOpcode == IISPCFB) {
            for (uint32_t uSrc = 1; uSrc < GetArgumentCount(psFeedback); uSrc++)
                SetSrcUnused(psState, psFeedback, uSrc);
            SetDestUnused(psState, psFeedback, ISPCFB_PREDICATE_DESTINDEX);
        }
        psFeedback->u.psISPFeedback->bFlag5 = sCase.bInhibit ? 1 : 0;
        AppendInst(psState, apsBlocks[0], psFeedback);
        if (sCase.bWorkAfter) {
            INST *psWork = NewInst(IFADD);
            SetDest(psState, psWork, 0, QLU_REGTYPE_TEMP, 800);
            SetSrc(psState, psWork, 0, QLU_REGTYPE_TEMP, 801);
            SetSrc(psState, psWork, 1, QLU_REGTYPE_TEMP, 802);
            AppendInst(psState, apsBlocks[1], psWork);
        }
    }),
              UF_OK)
        << f.alloc.printed;

    EMC_REG_TABLE asEMCReg;
    InitEMCRegTable(asEMCReg);
    ASSERT_EQ(f.Run([&] { PrepareFeedbackDiscards(psState, asEMCReg); }), UF_OK) << f.alloc.printed;
    /* the feedback ends its block; the discard, when there is one, has a
     * block of its own right after it */
    INST *psDiscard = FindInst(psFunc, ICNDSMDISCARD);
    EXPECT_EQ(psDiscard != nullptr, sCase.bEndsEarly);
    if (psDiscard == nullptr)
        return;
    EXPECT_EQ(GetNextInst(psFeedback), nullptr);
    EXPECT_EQ(GetFirstInst(psDiscard->psBlock), psDiscard);
    EXPECT_EQ(GetNextInst(psDiscard), nullptr);
    ASSERT_EQ(psFeedback->psBlock->uNumSuccs, 1u);
    EXPECT_EQ(psFeedback->psBlock->asSuccs[0].psDest, psDiscard->psBlock);
    EXPECT_TRUE(EqualArgs(&psDiscard->asArg[CND_SRC_CONDITION], &psFeedback->asArg[0]));
    EXPECT_EQ(psDiscard->asArg[CND_SRC_SENSE].uNumber, sCase.bInhibit ? 0u : 1u);
    /* the counter's bounds fill it in later */
    EXPECT_EQ(psDiscard->asArg[CND_SRC_ADJUST].uNumber, QLU_UNDEF);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiscardPrepTest, ::testing::ValuesIn(g_asDiscardCases),
                         [](const ::testing::TestParamInfo<DISCARD_CASE> &sInfo) {
                             return std::string(sInfo.param.pszName);
                         });

class CoverageFeedbackTest : public CfgTest {};

/* A coverage feedback that steered a branch on its predicate no longer
 * does: the block falls to the branch's first target. */
TEST_F(CoverageFeedbackTest, NoLongerSteersItsBranch)
{
    TrackUseDefChains();
    psState->uCompilerFlags |= UF_DISCARD_IS_PROGRAM_EXIT | UF_NOENDFLAG;
    std::vector<CODEBLOCK *> apsBlocks;
    INST *psFeedback = nullptr;
    ASSERT_EQ(f.Run([&] {
        FUNC *psFunc = Build({"branch", {{1, 2}, {2}, {}}}, &apsBlocks, "MAIN FUNCTION");
        psFunc->eProgram = PROGRAM_MAIN;
        psState->psMainFirstFragment = psFunc;
        psFeedback = NewInst(IISPCFB);
        SetSrc(psState, psFeedback, 0, QLU_REGTYPE_PREDICATE, 901);
        for (uint32_t uSrc = 1; uSrc < GetArgumentCount(psFeedback); uSrc++)
            SetSrcUnused(psState, psFeedback, uSrc);
        ARG sResult = MakeNewPredicateArg(psState);
        SetDestFromArg(psState, psFeedback, ISPCFB_PREDICATE_DESTINDEX, &sResult);
        AppendInst(psState, apsBlocks[0], psFeedback);
        SetBlockConditional(psState, apsBlocks[0], &sResult, apsBlocks[1], apsBlocks[2], false);
    }),
              UF_OK)
        << f.alloc.printed;
    EMC_REG_TABLE asEMCReg;
    InitEMCRegTable(asEMCReg);
    ASSERT_EQ(f.Run([&] { PrepareFeedbackDiscards(psState, asEMCReg); }), UF_OK) << f.alloc.printed;
    EXPECT_EQ(psFeedback->asDest[ISPCFB_PREDICATE_DESTINDEX].uType,
              (uint32_t)QLU_REGTYPE_UNUSEDDEST);
    EXPECT_NE(psFeedback->psBlock->eType, (uint32_t)CBTYPE_COND);
}

} // namespace
