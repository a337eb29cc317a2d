/* The services around a pixel program's ISP feedback: finding it, removing one that keeps every
 * pixel, the feedback predicate put into a register, and the gradient-path transfer. */
#include "ir_fixture.h"
#include "opt/optpasses.h"

namespace {

class ISPFeedbackTest : public IrTest {
protected:
    /* A feedback deciding on sPredicate that keeps the feedback state as it was. */
    INST *Feedback(const ARG &sPredicate)
    {
        INST *psFeedback = Place(IISPFEEDBACK);
        Do([&] {
            SetSrcFromArg(psState, psFeedback, ISPFEEDBACK_PREDICATE_ARGINDEX, &sPredicate);
            for (uint32_t uSrc = 1; uSrc < GetArgumentCount(psFeedback); uSrc++)
                SetSrcUnused(psState, psFeedback, uSrc);
            for (uint32_t uDest = 0; uDest < psFeedback->uDestCount; uDest++)
                SetDestUnused(psState, psFeedback, uDest);
        });
        return psFeedback;
    }

    bool InBlock(const INST *psInst)
    {
        for (INST *psAt = GetFirstInst(psBlock); psAt != nullptr; psAt = GetNextInst(psAt))
            if (psAt == psInst)
                return true;
        return false;
    }
};

TEST_F(ISPFeedbackTest, TheProgramHasAtMostOneFeedback)
{
    INST *psFound = nullptr;
    Do([&] { psFound = GetISPFeedbackInst(psState); });
    EXPECT_EQ(psFound, nullptr);
    INST *psFeedback = Feedback(Reg(QLU_REGTYPE_PREDICATE, 3));
    Do([&] { psFound = GetISPFeedbackInst(psState); });
    EXPECT_EQ(psFound, psFeedback);
    Feedback(Reg(QLU_REGTYPE_PREDICATE, 4));
    EXPECT_EQ(f.Run([&] { GetISPFeedbackInst(psState); }), UF_ERR_INTERNAL);
}

struct REMOVAL_CASE {
    const char *pszName;
    ARG sPredicate;
    bool bResultRead;
    bool bRemoved;
};

class ISPFeedbackRemovalTest : public ISPFeedbackTest,
                               public ::testing::WithParamInterface<REMOVAL_CASE> {};

/* Only a feedback that keeps every pixel and whose result nobody reads goes. */
TEST_P(ISPFeedbackRemovalTest, AFeedbackKeepingEveryPixelGoes)
{
    const REMOVAL_CASE &sCase = GetParam();
    INST *psFeedback = Feedback(sCase.sPredicate);
    if (sCase.bResultRead)
        Do([&] { SetDest(psState, psFeedback, 0, QLU_REGTYPE_PREDICATE, 7); });
    bool bRemoved = false;
    Do([&] { bRemoved = RemoveUnneededFeedback(psState); });
    EXPECT_EQ(bRemoved, sCase.bRemoved);
    if (!bRemoved) {
        EXPECT_TRUE(InBlock(psFeedback));
    }
    bool bLeft = true;
    Do([&] { bLeft = GetISPFeedbackInst(psState) != nullptr; });
    EXPECT_EQ(bLeft, !sCase.bRemoved);
}

INSTANTIATE_TEST_SUITE_P(
    Feedback, ISPFeedbackRemovalTest,
    ::testing::Values(
        REMOVAL_CASE{"KeepsEveryPixel", {QLU_REGTYPE_IMMEDIATE, 1, nullptr, 0}, false, true},
        REMOVAL_CASE{"DiscardsEveryPixel", {QLU_REGTYPE_IMMEDIATE, 0, nullptr, 0}, false, false},
        REMOVAL_CASE{"DecidesPerPixel", {QLU_REGTYPE_PREDICATE, 3, nullptr, 0}, false, false},
        REMOVAL_CASE{"ResultRead", {QLU_REGTYPE_IMMEDIATE, 1, nullptr, 0}, true, false}),
    [](const ::testing::TestParamInfo<REMOVAL_CASE> &sInfo) { return sInfo.param.pszName; });

TEST_F(ISPFeedbackTest, AnImmediatePredicateIsMovedIntoARegister)
{
    INST *psFeedback = Feedback(Reg(QLU_REGTYPE_IMMEDIATE, 0));
    Do([&] { FinishISPFeedback(psState); });
    const ARG *psPredicate = &psFeedback->asArg[ISPFEEDBACK_PREDICATE_ARGINDEX];
    ASSERT_EQ(psPredicate->uType, (uint32_t)QLU_REGTYPE_PREDICATE);
    INST *psMove = GetPrevInst(psFeedback);
    ASSERT_NE(psMove, nullptr);
    EXPECT_EQ(psMove->eOpcode, (uint32_t)IMOVPRED);
    EXPECT_TRUE(EqualArgs(&psMove->asDest[0], psPredicate));
    EXPECT_TRUE(IsImmediateSrcOfValue(psState, &psMove->asArg[0], 0));
    /* A register predicate stays as it is. */
    Do([&] { FinishISPFeedback(psState); });
    EXPECT_EQ(GetPrevInst(psFeedback), psMove);
}

/* Byte 0: the block holds a gradient; byte 1: a gradient may still run from it. */
TEST_F(ISPFeedbackTest, AGradientOnAPathMarksTheBlocksBeforeIt)
{
    struct {
        uint8_t auBlock[2];
        uint8_t auInputPath[2];
        bool bChanged;
        uint8_t uPathAfter;
    } asCases[] = {
        {{0, 0}, {0, 0}, false, 0}, {{1, 0}, {0, 0}, true, 1},  {{0, 0}, {0, 1}, true, 1},
        {{0, 1}, {0, 1}, false, 1}, {{1, 1}, {0, 0}, false, 1},
    };
    for (auto &sCase : asCases) {
        uint8_t auInputs[2][2] = {{0, sCase.auInputPath[0]}, {0, sCase.auInputPath[1]}};
        void *apvInputs[2] = {auInputs[0], auInputs[1]};
        bool bChanged = false;
        Do([&] {
            bChanged = ISPFeedbackGradOnPathTransfer(psState, nullptr, psBlock, sCase.auBlock, 2,
                                                     apvInputs, nullptr);
        });
        EXPECT_EQ(bChanged, sCase.bChanged);
        EXPECT_EQ(sCase.auBlock[1], sCase.uPathAfter);
    }
    /* A path flag that a recomputation would lower is an error: the flag only rises. */
    uint8_t auFalling[2] = {0, 1};
    EXPECT_EQ(f.Run([&] {
        ISPFeedbackGradOnPathTransfer(psState, nullptr, psBlock, auFalling, 0, nullptr, nullptr);
    }),
              UF_ERR_INTERNAL);
}

} // namespace
