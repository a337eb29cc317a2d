/* The small instruction services of the late passes: register-pair definitions, memory barriers
 * and the join of the barrier-placement dataflow problem. */
#include <gtest/gtest.h>

#include "backend/backend.h"
#include "cfg/dataflow.h"
#include "ir_fixture.h"

namespace {

// Checks three small helpers on hand-built blocks: finding the one instruction that defines a pair
// of sources, inserting memory barriers, and joining barrier facts in a dataflow solve. The pair
// test rewires the sources of one instruction between lookups. The dataflow test builds a diamond
// of blocks once and solves it again with fresh per-block data for each case. The final test calls
// the join function directly, without the solver.
class InstUtilTest : public IrTest {};

TEST_F(InstUtilTest, PairDefinitionsComeFromOneInstructionInOrder)
{
    // In SSA form each register has a single definition, which is what lets a source be traced
    // back to one defining instruction.
    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    ARG sA = Temp(), sLow = Temp(), sHigh = Temp(), sOther = Temp();
    INST *psPair = Place(IADD64);
    INST *psOther = PlaceCopy(sOther, sA);
    INST *psUse = Place(IADD64);
    Do([&] {
        // The destination count is raised first, so that destination 1 exists when sHigh is stored
        // in it.
        SetDestCount(psState, psPair, 2);
        SetDestFromArg(psState, psPair, 0, &sLow);
        SetDestFromArg(psState, psPair, 1, &sHigh);
        for (uint32_t u = 0; u < 4; u++)
            SetSrcFromArg(psState, psPair, u, &sA);
        SetDestFromArg(psState, psUse, 0, &sA);
    });
    // Only the first case matches. The second names the right instruction with its halves swapped,
    // and the third takes its high half from a different instruction.
    struct Case {
        ARG sLowSrc, sHighSrc;
        bool bFound;
    } asCases[] = {{sLow, sHigh, true}, {sHigh, sLow, false}, {sLow, sOther, false}};
    for (const Case &c : asCases) {
        INST *psFound = nullptr;
        Do([&] {
            SetSrcFromArg(psState, psUse, 0, &c.sLowSrc);
            SetSrcFromArg(psState, psUse, 1, &c.sHighSrc);
            // Index 0 is the first source of the pair, so the lookup covers sources 0 and 1, the
            // two set just above.
            psFound = GetArgPairDefInst(psState, psUse, 0);
        });
        EXPECT_EQ(psFound, c.bFound ? psPair : nullptr);
    }
    (void)psOther;
}

TEST_F(InstUtilTest, MemoryBarriersCoverTheWholeBufferType)
{
    INST *psLast = PlaceMov(10, 1);
    INST *psBefore = nullptr, *psAtEnd = nullptr;
    Do([&] {
        psBefore = InsertMemoryBarrierBefore(psState, psBlock, LDST_BUFFER_TYPE_IMAGE, psLast);
        // A null instruction means "at the end of the block", so this barrier must become the last
        // instruction.
        psAtEnd = InsertMemoryBarrierBefore(psState, psBlock, LDST_BUFFER_TYPE_MEMORY, nullptr);
    });
    EXPECT_EQ(GetNextInst(psBefore), psLast);
    EXPECT_EQ(GetLastInst(psBlock), psAtEnd);
    for (INST *ps : {psBefore, psAtEnd}) {
        EXPECT_EQ(ps->eOpcode, (uint32_t)IFENCE);
        EXPECT_EQ(ps->uDestCount, 0u);
        EXPECT_EQ(ps->u.psMemBarrier->abFlags[0], 1);
        EXPECT_EQ(ps->u.psMemBarrier->abFlags[1], 1);
        EXPECT_EQ(ps->u.psMemBarrier->uWord, 2u);
        const MEM_DEPS *psDeps = GetInstMemDepsConst(psState, ps);
        ASSERT_EQ(psDeps->uCount, 1u);
        // An undefined index stands for all buffers of the type, so the barrier is not tied to a
        // single one.
        EXPECT_EQ(psDeps->asBuffers[0].uIndex, QLU_UNDEF);
    }
    EXPECT_EQ(GetInstMemDepsConst(psState, psBefore)->asBuffers[0].eBufferType,
              LDST_BUFFER_TYPE_IMAGE);
}

/* entry -> {left, right} -> join -> exit, solved forward: a fact set on one side only reaches the
 * join; one that the other side clears still does; one passed on from an entry without it does
 * not. */
TEST_F(InstUtilTest, BarrierFactsJoinOverPredecessors)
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
    struct Case {
        uint32_t eLeft, eRight;
        uint8_t bJoin;
    } asCases[] = {
        {MEM_BARRIER_DATAFLOW_SETS, MEM_BARRIER_DATAFLOW_CLEARS, 1},
        {MEM_BARRIER_DATAFLOW_CLEARS, MEM_BARRIER_DATAFLOW_SETS, 1},
        {MEM_BARRIER_DATAFLOW_PASSES, MEM_BARRIER_DATAFLOW_CLEARS, 0},
        {MEM_BARRIER_DATAFLOW_PASSES, MEM_BARRIER_DATAFLOW_PASSES, 0},
    };
    for (const Case &c : asCases) {
        // Sized and indexed by block number, so it must be created after the last AllocateBlock. A
        // new vector for each case keeps results of the previous solve out of this one.
        std::vector<MEM_BARRIER_DATAFLOW_BLOCK> asData(psFunc->sCfg.uNumBlocks,
                                                       {MEM_BARRIER_DATAFLOW_PASSES, 0});
        asData[psLeft->uIdx].eState = c.eLeft;
        asData[psRight->uIdx].eState = c.eRight;
        Do([&] {
            SolveDataflowProblem(psState, &psFunc->sCfg, true, false,
                                 sizeof(MEM_BARRIER_DATAFLOW_BLOCK), asData.data(),
                                 MemBarrierDataflowJoin, nullptr, nullptr);
        });
        SCOPED_TRACE(std::to_string(c.eLeft) + " " + std::to_string(c.eRight));
        // The join acts as an OR over the predecessors. With the left side setting the fact and
        // the right side clearing it, the join sees 1 or 0, which is 1.
        EXPECT_EQ(asData[psJoin->uIdx].bEntry, c.bJoin);
        // The join block only passes facts on, so the exit must see the same value.
        EXPECT_EQ(asData[psFunc->sCfg.psExit->uIdx].bEntry, c.bJoin);
        EXPECT_EQ(asData[psBlock->uIdx].bEntry, 0);
        // A block's state affects what leaves it, not what enters it. Even when the left block
        // sets the fact, its own entry stays 0, because the entry block passes on 0.
        EXPECT_EQ(asData[psLeft->uIdx].bEntry, 0);
    }
}

TEST_F(InstUtilTest, AJoinWithoutPredecessorsClearsTheEntry)
{
    // The entry fact starts at 1 so that clearing it is a visible change; starting from 0 there
    // would be nothing to report.
    MEM_BARRIER_DATAFLOW_BLOCK sBlock = {MEM_BARRIER_DATAFLOW_PASSES, 1};
    bool bChanged = false;
    Do([&] {
        // With a predecessor count of 0, the null predecessor arguments have nothing to supply,
        // and the OR over an empty set is 0.
        bChanged = MemBarrierDataflowJoin(psState, nullptr, psBlock, &sBlock, 0, nullptr, nullptr);
    });
    EXPECT_TRUE(bChanged);
    EXPECT_EQ(sBlock.bEntry, 0);
}

} // namespace
