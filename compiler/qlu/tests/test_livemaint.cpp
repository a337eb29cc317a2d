/*
 * Keeping liveness valid across small edits: an appended instruction's
 * reads become live, a call block's instructions move into a predecessor
 * whose sets stay sound, renamed registers, and the register-pressure walk.
 */
#include "opt/livemaint.h"

#include "liveness_fixture.h"

namespace {

// Checks that live sets computed once stay right while code is edited, without solving liveness
// again. Each test builds a small graph, computes liveness, makes one kind of edit through the
// maintenance functions and queries the sets of the blocks touched. Blocks are looked up again
// from a known instruction after the computation, since its clean-up may merge them. The last test
// instead walks a block to find its register pressure.
class LiveMaintTest : public LivenessTest {
protected:
    /* y = z + 1 with y read later: z is read. */
    INST *ReaderOf(const ARG &sRead)
    {
        // The instruction is returned outside any block; the caller has to append it.
        INST *psInst = nullptr;
        Do([&] {
            psInst = AllocInst(psState, nullptr);
            SetOpcode(psState, psInst, IFADD);
            ARG sDest = MakeNewTempArg(psState);
            SetDestFromArg(psState, psInst, 0, &sDest);
            SetSrcFromArg(psState, psInst, 0, &sRead);
            SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, 1);
            // It is made by hand, not seen by a liveness solve, so its destination is marked as
            // read here.
            psInst->abDestLive[0] = true;
        });
        return psInst;
    }
    /* A call, in a block of its own, of a new one-block subroutine. */
    INST *CallIn(CODEBLOCK *psCallBlock)
    {
        FUNC *psCallee = AllocFunction(psState, nullptr);
        psCallee->eProgram = PROGRAM_MAIN;
        CODEBLOCK *psBody = AllocateBlock(psState, &psCallee->sCfg);
        psCallee->sCfg.psEntry = psBody;
        SetBlockUncond(psState, psBody, psCallee->sCfg.psExit);
        /* a callee with no code would lose its calls in the clean-up */
        INST *psBodyInst = AllocInst(psState, nullptr);
        SetOpcode(psState, psBodyInst, IMOV);
        SetDest(psState, psBodyInst, 0, QLU_REGTYPE_TEMP, MakeNewTempArg(psState).uNumber);
        SetSrc(psState, psBodyInst, 0, QLU_REGTYPE_IMMEDIATE, 4);
        AppendInst(psState, psBody, psBodyInst);
        INST *psCall = AllocInst(psState, nullptr);
        // The call has no destinations and no arguments of its own. What it reads or writes is
        // decided by the callee's body.
        SetOpcodeAndDestCount(psState, psCall, ICALL, 0);
        SetArgumentCount(psState, psCall, 0);
        SetCallTarget(psState, psCall, psCallee);
        AppendInst(psState, psCallBlock, psCall);
        // The instruction is returned, not the block, because its psBlock still leads to the right
        // place after the clean-up.
        return psCall;
    }
};

TEST_F(LiveMaintTest, AppendedReadsBecomeLiveAndRenamesFollow)
{
    Shape({{1}, {}});
    ARG sX = Temp(), sOut = Temp(), sZ = Temp(), sW = Temp();
    Emit(psBlock, IMOV, sX, {Imm(1)});
    INST *psLast = Emit(psBlock, IFADD, sOut, {sX, Imm(1)});
    Output(sOut);
    Compute();
    psBlock = psLast->psBlock; /* the clean-up may have merged blocks */
    // Nothing reads z yet. This makes the later check prove that the append made it live.
    EXPECT_FALSE(LiveIn(psBlock, sZ));
    Do([&] { AppendInstKeepLiveness(psState, &sLiveness, nullptr, psBlock, ReaderOf(sZ)); });
    EXPECT_TRUE(LiveIn(psBlock, sZ));

    ASSERT_TRUE(LiveOut(psBlock, sOut));
    Do([&] { RenameRegisterInAllLiveSets(psState, &sLiveness, &sOut, &sW); });
    EXPECT_FALSE(LiveOut(psBlock, sOut));
    EXPECT_TRUE(LiveOut(psBlock, sW));
    // This variant changes one set of one block, here turning w back into the original name at the
    // block's end.
    Do([&] {
        RenameRegisterInBlockLiveSet(psState, &sLiveness, psBlock, BLOCK_LIVE_OUT, &sW, &sOut);
    });
    EXPECT_TRUE(LiveOut(psBlock, sOut));
}

TEST_F(LiveMaintTest, RenamesFollowThroughTheIndex)
{
    Shape({{1}, {}});
    ARG sOut = Temp(), sW = Temp(), sV = Temp();
    INST *psLast = Emit(psBlock, IMOV, sOut, {Imm(1)});
    Output(sOut);
    // The last argument asks for the rename index, which the assertion below confirms. Compute is
    // bypassed, so its bComputed flag is set by hand.
    Do([&] { ComputeLiveness(psState, &sLiveness, false, true); });
    bComputed = true;
    psBlock = psLast->psBlock;
    ASSERT_NE(sLiveness.psRenameMap, nullptr);
    /* the second rename finds the sets the first one put w in */
    Do([&] {
        // w is in no set until the first rename. The second can succeed only if the first also
        // updated the index, and v must end up as the sole name.
        RenameRegisterInAllLiveSets(psState, &sLiveness, &sOut, &sW);
        RenameRegisterInAllLiveSets(psState, &sLiveness, &sW, &sV);
    });
    EXPECT_FALSE(LiveOut(psBlock, sOut));
    EXPECT_FALSE(LiveOut(psBlock, sW));
    EXPECT_TRUE(LiveOut(psBlock, sV));
}

TEST_F(LiveMaintTest, AppendingToACallBlockMovesTheCallIntoAPredecessor)
{
    Shape({{1}, {}});
    ARG sOut = Temp(), sZ = Temp();
    Emit(psBlock, IMOV, sOut, {Imm(1)});
    Output(sOut);
    INST *psCall = nullptr;
    Do([&] {
        CODEBLOCK *psCallBlock = AllocateBlock(psState, &psFunc->sCfg);
        // The call block is placed between the first block and the exit, replacing the direct edge
        // Shape made.
        SetBlockUncond(psState, psBlock, psCallBlock);
        SetBlockUncond(psState, psCallBlock, psFunc->sCfg.psExit);
        psCall = CallIn(psCallBlock);
    });
    Compute();
    CODEBLOCK *psCallBlock = psCall->psBlock;
    INST *psReader = ReaderOf(sZ);
    Do([&] { AppendInstKeepLiveness(psState, &sLiveness, nullptr, psCallBlock, psReader); });

    ASSERT_EQ(psCallBlock->uNumPreds, 1u);
    CODEBLOCK *psPred = psCallBlock->asPreds[0].psDest;
    // The original block keeps its identity and now holds just the appended reader, while the call
    // sits in the predecessor. Pointers to the call block therefore lead to the code after the
    // call.
    EXPECT_EQ(GetFirstInst(psPred), psCall);
    EXPECT_EQ(GetFirstInst(psCallBlock), psReader);
    EXPECT_TRUE(LiveIn(psCallBlock, sZ));
    EXPECT_TRUE(LiveOut(psPred, sZ));
    /* The call's own reads are the callee's: what became live after it is
     * taken as live before it too. */
    EXPECT_TRUE(LiveIn(psPred, sZ));
    EXPECT_TRUE(LiveOut(psPred, sOut));
}

TEST_F(LiveMaintTest, ACallBlockWithSeveralPredecessorsGetsOneOfItsOwn)
{
    /* 0 branches to 1 and 2, which both go to the call block 3 */
    Shape({{1, 2}, {3}, {3}, {4}, {}});
    ARG sOut = Temp();
    Emit(psBlock, IMOV, sOut, {Imm(1)});
    Emit(apsBlocks[1], IMOV, Temp(), {Imm(2)});
    Emit(apsBlocks[2], IMOV, Temp(), {Imm(3)});
    Output(sOut);
    INST *psCall = nullptr;
    Do([&] { psCall = CallIn(apsBlocks[3]); });
    Compute();
    CODEBLOCK *psCallBlock = psCall->psBlock;
    ASSERT_EQ(psCallBlock->uNumPreds, 2u);
    // The function takes an array of blocks and a count, here one. The old predecessors are
    // redirected to a new empty block, which becomes the only way into the call block.
    Do([&] { UpdateLivenessForInsertedPredecessors(psState, &sLiveness, &psCallBlock, 1); });

    ASSERT_EQ(psCallBlock->uNumPreds, 1u);
    CODEBLOCK *psNew = psCallBlock->asPreds[0].psDest;
    EXPECT_EQ(psNew->uNumPreds, 2u);
    EXPECT_EQ(GetFirstInst(psNew), nullptr);
    // sOut is written before the branch and read at the exit, so it has to pass through the new
    // block from start to end.
    EXPECT_TRUE(LiveIn(psNew, sOut));
    EXPECT_TRUE(LiveOut(psNew, sOut));
}

TEST_F(LiveMaintTest, PressureCountsTheMostLiveAtOnce)
{
    Shape({{1}, {}});
    ARG sX = Temp(), sY = Temp(), sOut = Temp();
    Emit(psBlock, IMOV, sY, {Imm(2)});
    Emit(psBlock, IMOV, sX, {Imm(1)});
    INST *psLast = Emit(psBlock, IFADD, sOut, {sX, sY});
    Output(sOut);
    Compute();
    psBlock = psLast->psBlock;
    for (bool bExcludeY : {false, true}) {
        // The maxima start at zero for each run. Before the add both x and y are live, giving 2;
        // after it only the sum is. Leaving y out lowers the peak to 1.
        LIVE_PRESSURE sPressure{&sLiveness, nullptr, 0, 0};
        REGISTER_LIVESET sExcluded;
        Do([&] {
            // The set is initialised even when nothing is excluded, so the release at the end is
            // valid in both runs.
            LiveSet_InitTypes(psState, &sExcluded);
            if (bExcludeY)
                LiveSet_SetArg(psState, &sExcluded, &sY);
            sPressure.psExcluded = bExcludeY ? &sExcluded : nullptr;
            ComputeMaxLiveCounts(psState, psBlock, &sPressure);
            LiveSet_DeinitTypes(psState, &sExcluded);
        });
        EXPECT_EQ(sPressure.uMaxLiveTemps, bExcludeY ? 1u : 2u);
        EXPECT_EQ(sPressure.uMaxLivePredicates, 0u);
    }
}

} // namespace
