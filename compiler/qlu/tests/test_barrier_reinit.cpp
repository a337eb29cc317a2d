/* Barrier re-initialisation flags: a flagged local-memory atomic barrier keeps its flag only
 * where another flagged barrier of the same atomic can follow it. */
#include "liveness_fixture.h"
#include "opt/barrier_reinit.h"

namespace {

// Builds small control-flow graphs holding ILMATOM_BARRIER instructions, runs
// ClearFinalBarrierReinits over them and reads back which bReinitBarrier flags survive. A barrier
// test shapes the blocks first, then places its barriers, calls Run once and checks the
// instruction pointers it kept. The order of the Barrier calls is part of the test, because a
// barrier goes after those already in its block. The last test leaves barriers aside and checks
// ConvertBoolImmediateToFloat on single arguments.
class BarrierReinitTest : public LivenessTest {
protected:
    uint32_t ShaderType() const override { return QLU_SHADERTYPE_COMPUTE; }

    /* A barrier on atomic uAtomic at the end of the block. */
    INST *Barrier(CODEBLOCK *psTo, uint32_t uAtomic, bool bFlagged = true)
    {
        INST *psInst = Place(ILMATOM_BARRIER, psTo);
        Do([&] {
            SetSrc(psState, psInst, 0, QLU_REGTYPE_LOCAL_MEM, uAtomic);
            psInst->u.psLMAtom->bReinitBarrier = bFlagged;
        });
        return psInst;
    }

    void Run()
    {
        Do([&] { ClearFinalBarrierReinits(psState); });
    }

    static bool Flag(const INST *psInst) { return psInst->u.psLMAtom->bReinitBarrier != 0; }
};

TEST_F(BarrierReinitTest, LastBarrierOfAnAtomicInOneBlockLosesItsFlag)
{
    Shape({{1}, {}});
    INST *psFirst = Barrier(psBlock, 2);
    INST *psOther = Barrier(psBlock, 5);
    INST *psSecond = Barrier(psBlock, 2);
    // Same atomic as psSecond but unflagged, so it does not count as a follower; otherwise
    // psSecond would keep its flag.
    INST *psUnflagged = Barrier(psBlock, 2, false);
    Run();
    EXPECT_TRUE(Flag(psFirst));
    EXPECT_FALSE(Flag(psOther));
    EXPECT_FALSE(Flag(psSecond));
    EXPECT_FALSE(Flag(psUnflagged));
}

TEST_F(BarrierReinitTest, BarrierFollowedInALaterBlockKeepsItsFlag)
{
    Shape({{1}, {2}, {}});
    INST *psFirst = Barrier(apsBlocks[0], 2);
    INST *psSecond = Barrier(apsBlocks[1], 2);
    INST *psOnlyThree = Barrier(apsBlocks[1], 3);
    Run();
    EXPECT_TRUE(Flag(psFirst));
    EXPECT_FALSE(Flag(psSecond));
    EXPECT_FALSE(Flag(psOnlyThree));
}

TEST_F(BarrierReinitTest, BarrierInALoopBodyKeepsItsFlag)
{
    /* 1 is the loop header, 2 its body, which loops back or leaves. */
    Shape({{1}, {2}, {1, 3}, {4}, {}});
    INST *psInLoop = Barrier(apsBlocks[2], 2);
    INST *psAfterLoop = Barrier(apsBlocks[3], 2);
    // Atomic 6 has no other barrier, so only the back edge from block 2 to block 1 can save its
    // flag. psInLoop would keep its flag even without that edge, since psAfterLoop follows it.
    INST *psOnlyInLoop = Barrier(apsBlocks[1], 6);
    Run();
    EXPECT_TRUE(Flag(psInLoop));
    EXPECT_FALSE(Flag(psAfterLoop));
    EXPECT_TRUE(Flag(psOnlyInLoop)) << "the next iteration reaches it again";
}

TEST_F(BarrierReinitTest, HighAtomicsShareOneBitAndAreNeverCleared)
{
    Shape({{1}, {}});
    INST *psThree = Barrier(psBlock, 3);
    INST *psForty = Barrier(psBlock, 40);
    Run();
    EXPECT_TRUE(Flag(psThree)) << "atomic 40 sets the bit of atomic 3 after it";
    EXPECT_TRUE(Flag(psForty));
}

TEST_F(BarrierReinitTest, NoFlaggedBarrierLeavesTheProgramAsItIs)
{
    Shape({{1}, {}});
    INST *psUnflagged = Barrier(psBlock, 2, false);
    Run();
    EXPECT_FALSE(Flag(psUnflagged));
}

TEST_F(BarrierReinitTest, BoolImmediatesBecomeFloatOneOrZeroAndRegistersStay)
{
    struct Case {
        uint32_t eType, uNumber;
        uint8_t bInvert;
        uint32_t eTypeAfter, uNumberAfter;
    };
    // 0x3F800000 is the bit pattern of 1.0f. A nonzero immediate counts as true, so 5 gives 1.0f
    // plain and 0 inverted, while 0 inverted gives 1.0f.
    const Case asCases[] = {
        {QLU_REGTYPE_IMMEDIATE, 5, 0, QLU_REGTYPE_IMMEDIATE, 0x3F800000},
        {QLU_REGTYPE_IMMEDIATE, 5, 1, QLU_REGTYPE_IMMEDIATE, 0},
        {QLU_REGTYPE_IMMEDIATE, 0, 0, QLU_REGTYPE_IMMEDIATE, 0},
        {QLU_REGTYPE_IMMEDIATE, 0, 1, QLU_REGTYPE_IMMEDIATE, 0x3F800000},
        {QLU_REGTYPE_TEMP, 7, 0, QLU_REGTYPE_TEMP, 7},
    };
    for (const Case &sCase : asCases) {
        ARG sArg = MakeRef(sCase.eType, sCase.uNumber);
        // The call takes a pointer, so it gets a local copy of the const table entry.
        uint8_t bInvert = sCase.bInvert;
        Do([&] { ConvertBoolImmediateToFloat(psState, &bInvert, &sArg); });
        EXPECT_EQ(sArg.uType, sCase.eTypeAfter);
        EXPECT_EQ(sArg.uNumber, sCase.uNumberAfter);
    }
}

} // namespace
