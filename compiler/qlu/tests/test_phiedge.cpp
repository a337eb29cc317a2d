/*
 * PHI arguments of a new predecessor edge: the new slot copies the old
 * edge's value, whether the PHI list must grow or holds a placeholder, and
 * a slot that already holds a value or an edge to another block is refused.
 */
#include "cfg_fixture.h"
#include "inst.h"
#include "ir/opcodes.h"
#include "ir/vregister.h"

namespace {

class PhiEdgeTest : public CfgTest {
protected:
    /* Diamond 0 -> {1, 2} -> 3, with two PHIs of temporaries 10 (from 1)
     * and 11 (from 2) in 3, and one more block, 4, made a third predecessor
     * of 3. */
    void SetUp() override
    {
        CfgTest::SetUp();
        TrackUseDefChains();
        Do([&] {
            for (uint32_t uTemp = 0; uTemp < 24; uTemp++)
                GetNextTempRegister(psState);
            Build(StandardShapes()[1], &apsBlocks);
            CODEBLOCK *psJoin = apsBlocks[3];
            for (uint32_t uPhi = 0; uPhi < 2; uPhi++) {
                INST *psPhi = AllocInst(psState, nullptr);
                SetOpcode(psState, psPhi, IPHI);
                SetArgumentCount(psState, psPhi, psJoin->uNumPreds);
                SetDest(psState, psPhi, 0, QLU_REGTYPE_TEMP, 20 + uPhi);
                for (uint32_t uPred = 0; uPred < psJoin->uNumPreds; uPred++)
                    SetSrc(psState, psPhi, uPred, QLU_REGTYPE_TEMP,
                           psJoin->asPreds[uPred].psDest == apsBlocks[1] ? 10 : 11);
                PrependInst(psState, psJoin, psPhi);
                apsPhis[uPhi] = psPhi;
            }
            psExtra = AllocateBlock(psState, psJoin->psOwner);
            SetBlockUncond(psState, psExtra, psJoin);
        });
    }

    /* Whether temporary uTemp's chain records source uArg of psInst. */
    bool ChainHolds(uint32_t uTemp, const INST *psInst, uint32_t uArg)
    {
        bool bFound = false;
        Do([&] {
            USEDEF_ITERATOR sIter;
            for (UseDefIteratorInit(UseDefGetChain(psState, QLU_REGTYPE_TEMP, uTemp), &sIter);
                 sIter.psCurrent != nullptr; UseDefIteratorNext(&sIter))
                bFound |= sIter.psCurrent->eType == USE_TYPE_SRC &&
                          sIter.psCurrent->u.psInst == psInst && sIter.psCurrent->uLocation == uArg;
        });
        return bFound;
    }

    std::vector<CODEBLOCK *> apsBlocks;
    INST *apsPhis[2] = {};
    CODEBLOCK *psExtra = nullptr;
};

TEST_F(PhiEdgeTest, NewSlotCopiesTheOldEdgesValue)
{
    /* The first PHI's list is short by one; the second already has the
     * slot, as a placeholder. */
    const CODEBLOCK_EDGE *psNew = &psExtra->asSuccs[0];
    Do([&] {
        SetArgumentCount(psState, apsPhis[1], psNew->uDestIdx + 1);
        CopyPHIArgsForNewEdge(psState, apsBlocks[3], &apsBlocks[1]->asSuccs[0], psNew);
    });
    for (INST *psPhi : apsPhis) {
        ASSERT_EQ(GetArgumentCount(psPhi), apsBlocks[3]->uNumPreds);
        EXPECT_EQ(psPhi->asArg[psNew->uDestIdx].uType, (uint32_t)QLU_REGTYPE_TEMP);
        EXPECT_EQ(psPhi->asArg[psNew->uDestIdx].uNumber, 10u);
        EXPECT_TRUE(ChainHolds(10, psPhi, psNew->uDestIdx));
    }
}

TEST_F(PhiEdgeTest, RefusesAFilledSlotAndForeignEdges)
{
    const CODEBLOCK_EDGE *psNew = &psExtra->asSuccs[0];
    Do([&] {
        SetArgumentCount(psState, apsPhis[0], psNew->uDestIdx + 1);
        SetSrc(psState, apsPhis[0], psNew->uDestIdx, QLU_REGTYPE_TEMP, 12);
    });
    ExpectInternalError(
        [&] { CopyPHIArgsForNewEdge(psState, apsBlocks[3], &apsBlocks[1]->asSuccs[0], psNew); },
        "QLU_REGTYPE_DUMMY");
    ExpectInternalError(
        [&] { CopyPHIArgsForNewEdge(psState, apsBlocks[3], &apsBlocks[0]->asSuccs[0], psNew); },
        "psOldSucc->psDest == psDupBlock");
    ExpectInternalError(
        [&] { CopyPHIArgsForNewEdge(psState, apsBlocks[3], psNew, &apsBlocks[0]->asSuccs[1]); },
        "psNewSucc->psDest == psDupBlock");
}

} // namespace
