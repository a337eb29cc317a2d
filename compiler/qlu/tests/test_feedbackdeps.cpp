/*
 * The coverage-feedback dependency step: the slice is walked through data
 * and through block conditions, undefined feedback sources become the
 * immediate 0, and the step leaves no marks behind.
 */
#include "cfg_fixture.h"
#include "compiler_state.h"
#include "inst.h"
#include "ir/opcodes.h"
#include "ir/vregister.h"
#include "qlu_intcode.h"

namespace {

class FeedbackDepsTest : public CfgTest {
protected:
    INST *Emit(CODEBLOCK *psBlock, uint32_t eOpcode)
    {
        INST *psInst = AllocInst(psState, nullptr);
        SetOpcode(psState, psInst, eOpcode);
        AppendInst(psState, psBlock, psInst);
        return psInst;
    }
    /* A predicate set from an immediate. */
    INST *DefinePredicate(CODEBLOCK *psBlock, uint32_t uPred)
    {
        INST *psInst = Emit(psBlock, IMOVPRED);
        SetDest(psState, psInst, 0, QLU_REGTYPE_PREDICATE, uPred);
        SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, 1);
        return psInst;
    }
    INST *Feedback(CODEBLOCK *psBlock, uint32_t uPred)
    {
        INST *psInst = Emit(psBlock, IISPCFB);
        SetSrc(psState, psInst, 0, QLU_REGTYPE_PREDICATE, uPred);
        return psInst;
    }
};

TEST_F(FeedbackDepsTest, UndefinedSourcesBecomeZeroAndNoMarkIsLeft)
{
    TrackUseDefChains();
    std::vector<CODEBLOCK *> apsBlocks;
    INST *psUndefined = nullptr, *psDefined = nullptr;
    ASSERT_EQ(f.Run([&] {
        /* the step runs in SSA form, where each register has its definition */
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        for (uint32_t uPred = 0; uPred < 8; uPred++)
            GetNextPredicateRegister(psState);
        Build(StandardShapes()[1], &apsBlocks); /* diamond on predicate 1 */
        DefinePredicate(apsBlocks[0], 1);
        psUndefined = Feedback(apsBlocks[1], 5);
        DefinePredicate(apsBlocks[2], 2);
        psDefined = Feedback(apsBlocks[2], 2);
        /* a second feedback reading the same defined value */
        Feedback(apsBlocks[1], 2);
        KeepFeedbackDependencies(psState);
    }),
              UF_OK)
        << f.alloc.printed;

    EXPECT_EQ(psUndefined->asArg[0].uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
    EXPECT_EQ(psUndefined->asArg[0].uNumber, 0u);
    EXPECT_EQ(psDefined->asArg[0].uType, (uint32_t)QLU_REGTYPE_PREDICATE);
    EXPECT_EQ(psDefined->asArg[0].uNumber, 2u);
    EXPECT_EQ(psState->uFlags2 & QLU_FLAGS2_WORK_LIST_ACTIVE, 0u);
    for (CODEBLOCK *psBlock : apsBlocks)
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst))
            EXPECT_FALSE(GetBit(psInst->auFlag, INST_LOCAL0)) << "opcode " << psInst->eOpcode;
}

} // namespace
