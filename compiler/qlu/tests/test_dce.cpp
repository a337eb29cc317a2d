/* Dead-code elimination: instructions, destinations, branches and the uninitialised-register
 * report. */
#include "opt/dce.h"

#include "frontend/icvt.h"
#include "ir/fixedreg.h"
#include "liveness_fixture.h"
#include "regalloc/regalloc.h"

namespace {

// Each test builds a small flow graph, runs dead-code elimination over it and checks what is left.
// Shape comes first, since it makes the blocks and, for a block with two successors, the
// instruction behind apsBranchPred; instructions are then placed, and marking registers as program
// output is what keeps their writers alive. Eliminate runs the whole pass on psState, after which
// Present, InstCount and the successor counts show the result. One test instead calls Compute and
// then RemoveDeadBranch, to reach a state the whole pass would not leave in place.
class DceTest : public LivenessTest {
protected:
    void Eliminate()
    {
        Do([&] { EliminateDeadCode(psState); });
    }

    // Goes through the array of all blocks rather than along the edges, so an instruction in a
    // block that no branch reaches any more still counts while the block is in the array.
    uint32_t InstCount()
    {
        uint32_t uCount = 0;
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
            for (INST *psAt = GetFirstInst(psFunc->sCfg.apsAllBlocks[uBlock]); psAt != nullptr;
                 psAt = GetNextInst(psAt))
                uCount++;
        return uCount;
    }
};

TEST_F(DceTest, RemovesUnreadInstructionsAndSelfMoves)
{
    // The list at each position names that block's successors: block 0 goes on to block 1, which
    // has none.
    Shape({{1}, {}});
    ARG sA = Temp(), sB = Temp(), sDead = Temp();
    INST *psA = Emit(psBlock, IMOV, sA, {Imm(1)});
    INST *psSelf = Emit(psBlock, IMOV, sA, {sA});
    // Nothing reads sDead, so this goes although its sources are live; psB is what keeps psA.
    INST *psDead = Emit(psBlock, IFMUL, sDead, {sA, sA});
    INST *psB = Emit(psBlock, IFADD, sB, {sA, sA});
    Output(sB);
    Eliminate();
    EXPECT_TRUE(Present(psA));
    EXPECT_TRUE(Present(psB));
    EXPECT_FALSE(Present(psDead));
    EXPECT_FALSE(Present(psSelf)); /* even though its register is live */
    EXPECT_EQ(InstCount(), 2u);
}

TEST_F(DceTest, UnreadSecondDestinationBecomesUnused)
{
    Shape({{1}, {}});
    ARG sLow = Temp(), sHigh = Temp();
    INST *psAdd = Place(IADD64);
    Do([&] {
        SetDestCount(psState, psAdd, 2);
        SetDestFromArg(psState, psAdd, 0, &sLow);
        SetDestFromArg(psState, psAdd, 1, &sHigh);
        // Immediate sources add no register reads, so whether the add stays depends on its two
        // destinations alone.
        for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psAdd); uSrc++)
            SetSrc(psState, psAdd, uSrc, QLU_REGTYPE_IMMEDIATE, uSrc);
    });
    Output(sLow);
    Eliminate();
    ASSERT_TRUE(Present(psAdd));
    EXPECT_EQ(psAdd->asDest[0].uType, (uint32_t)QLU_REGTYPE_TEMP);
    // The add has to stay for sLow, so the unread half is marked unused in place.
    EXPECT_EQ(psAdd->asDest[1].uType, (uint32_t)QLU_REGTYPE_UNUSEDDEST);
}

TEST_F(DceTest, SampleKeepsTheChannelsBeforeTheOneRead)
{
    Shape({{1}, {}});
    ARG asChannel[4] = {Temp(), Temp(), Temp(), Temp()};
    INST *psSmp = Place(ISMP);
    Do([&] {
        SetDestCount(psState, psSmp, 4);
        for (uint32_t uDest = 0; uDest < 4; uDest++)
            SetDestFromArg(psState, psSmp, uDest, &asChannel[uDest]);
        for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psSmp); uSrc++)
            SetSrc(psState, psSmp, uSrc, QLU_REGTYPE_IMMEDIATE, 0);
    });
    // Only channel 1 is read. Channel 0 must stay a temporary all the same, as the register of
    // channel 1 is counted from it; channels 2 and 3 are left unchecked.
    Output(asChannel[1]);
    Eliminate();
    ASSERT_TRUE(Present(psSmp));
    /* The hardware writes the channels from the first destination's register on. */
    EXPECT_EQ(psSmp->asDest[0].uType, (uint32_t)QLU_REGTYPE_TEMP);
    EXPECT_EQ(psSmp->asDest[1].uType, (uint32_t)QLU_REGTYPE_TEMP);
}

TEST_F(DceTest, BranchAroundDeadCodeBecomesAJump)
{
    Shape({{1, 2}, {3}, {3}, {}});
    ARG sOut = Temp();
    Emit(psBlock, IMOV, sOut, {Imm(5)});
    INST *psDeadA = Emit(apsBlocks[1], IMOV, Temp(), {Imm(1)});
    INST *psDeadB = Emit(apsBlocks[2], IMOV, Temp(), {Imm(2)});
    Output(sOut);
    Eliminate();
    EXPECT_FALSE(Present(psDeadA));
    EXPECT_FALSE(Present(psDeadB));
    // The move of 5 is all that stays: with both arms empty the branch has nothing to choose
    // between, so the instruction that sets its predicate goes too.
    EXPECT_EQ(InstCount(), 1u);
    for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
        EXPECT_LE(psFunc->sCfg.apsAllBlocks[uBlock]->uNumSuccs, 1u);
}

/* A dead PHI at the join of a dead diamond (as SSA form has) must not stop
 * the branch's removal, nor abort the compile. */
TEST_F(DceTest, DeadPhiAtTheJoinGoesBeforeTheBranch)
{
    Shape({{1, 2}, {3}, {3}, {4}, {}});
    ARG sOut = Temp(), sLeft = Temp(), sRight = Temp(), sJoin = Temp();
    Emit(psBlock, IMOV, sOut, {Imm(5)});
    Emit(apsBlocks[1], IMOV, sLeft, {Imm(1)});
    Emit(apsBlocks[2], IMOV, sRight, {Imm(2)});
    std::vector<ARG> asArgs = JoinArgs(apsBlocks[3], apsBlocks[1], sLeft, sRight);
    // While it is there, the PHI reads sLeft and sRight and so holds the moves in both arms; it
    // has to go before the arms can empty and the branch with them.
    INST *psPhi = Emit(apsBlocks[3], IPHI, sJoin, asArgs);
    // A self-move of an output register: it goes as well, which brings the count down to the first
    // move alone.
    Emit(apsBlocks[3], IMOV, sOut, {sOut});
    Output(sOut);
    Eliminate();
    EXPECT_FALSE(Present(psPhi));
    EXPECT_EQ(InstCount(), 1u);
    for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
        EXPECT_LE(psFunc->sCfg.apsAllBlocks[uBlock]->uNumSuccs, 1u);
}

TEST_F(DceTest, LiveBranchAndLoopBackEdgeStay)
{
    // Block 2 either returns to block 1 or leaves for block 3, so its branch decides how often the
    // loop runs and has to stay even when the body is empty.
    Shape({{1}, {2}, {1, 3}, {}});
    ARG sOut = Temp();
    Emit(psBlock, IMOV, sOut, {Imm(0)});
    INST *psBody = Emit(apsBlocks[1], IMOV, Temp(), {Imm(3)});
    Output(sOut);
    Eliminate();
    EXPECT_FALSE(Present(psBody));
    EXPECT_TRUE(Present(apsBranchPred[0]));
    // Taking the block from the predicate's instruction keeps the check right even if the pass
    // moves that instruction to another block.
    EXPECT_EQ(apsBranchPred[0]->psBlock->uNumSuccs, 2u);
}

/* With only the zero-initialisation flag, registers read before any write get
 * a zero move at the start and nothing is printed; a register some predicated
 * instruction writes counts as written. */
TEST_F(DceTest, UninitialisedTemporariesAreZeroedWithoutAReport)
{
    Shape({{1}, {}});
    ARG sUninit = Temp(), sPredWritten = Temp(), sOut = Temp();
    ARG sPred{};
    Do([&] { sPred = MakeNewPredicateArg(psState); });
    INST *psPredMov = Emit(psBlock, IMOVPRED, sPred, {Imm(1)});
    INST *psCond = Emit(psBlock, IMOV, sPredWritten, {Imm(2)});
    Do([&] {
        SetInstPredicate(psState, psCond, &sPred, false);
        // Naming the register as its own old value keeps what it held when the predicate is false.
        // It may thus be unwritten at run time, yet the pass must not zero it.
        SetOldDest(psState, psCond, 0, &sPredWritten);
    });
    Emit(psBlock, IFADD, sOut, {sUninit, sPredWritten});
    Output(sOut);
    psState->uCompilerFlags3 |= UF3_INIT_UNINITIALISED_TEMPS_TO_ZERO;
    // Drops earlier output so that the search below sees only what the pass prints.
    f.alloc.printed.clear();
    Eliminate();
    EXPECT_EQ(f.alloc.printed.find("Uninitialised"), std::string::npos) << f.alloc.printed;
    INST *psFirst = GetFirstInst(psPredMov->psBlock);
    ASSERT_NE(psFirst, psPredMov);
    EXPECT_EQ(psFirst->eOpcode, (uint32_t)IMOV);
    EXPECT_EQ(psFirst->asDest[0].uNumber, sUninit.uNumber);
    EXPECT_EQ(GetNextInst(psFirst), psPredMov); /* only one register was zeroed */
}

TEST_F(DceTest, NothingIsReportedOnceSsaConstructionHasRun)
{
    Shape({{1}, {}});
    ARG sOut = Temp();
    INST *psRead = Emit(psBlock, IFADD, sOut, {Temp(), Imm(0)});
    Output(sOut);
    psState->uCompilerFlags3 |= UF3_INIT_UNINITIALISED_TEMPS_TO_ZERO;
    // The flag above asks for zero moves and the sum reads a register nothing writes, so only this
    // flag can hold the move back. The sum must then still be first in its block.
    psState->uFlags2 |= QLU_FLAGS2_SSA_CONVERTED;
    Eliminate();
    EXPECT_EQ(GetFirstInst(psRead->psBlock), psRead);
}

/* A phi still at the branch's target leaves the branch as it is: no abort. */
TEST_F(DceTest, PhiAtTheTargetKeepsADeadBranch)
{
    Shape({{1, 2}, {3}, {3}, {4}, {}});
    ARG sOut = Temp(), sLeft = Temp(), sRight = Temp();
    Emit(psBlock, IMOV, sOut, {Imm(5)});
    Emit(apsBlocks[1], IMOV, sLeft, {Imm(1)});
    Emit(apsBlocks[2], IMOV, sRight, {Imm(2)});
    std::vector<ARG> asArgs = JoinArgs(apsBlocks[3], apsBlocks[1], sLeft, sRight);
    Emit(apsBlocks[3], IPHI, Temp(), asArgs);
    Emit(apsBlocks[3], IMOV, sOut, {sOut});
    Output(sOut);
    // Only the liveness sets are computed here: the whole pass would take out the unread PHI
    // before it came to the branch.
    Compute();
    CODEBLOCK *psBranch = apsBranchPred[0]->psBlock;
    // Without this, a refusal could come from a live branch rather than from the PHI.
    ASSERT_FALSE(Sets(psBranch)->bTerminatorLive);
    // Starts as true so that the false expected below has to come from the call.
    bool bRemoved = true;
    Do([&] { bRemoved = RemoveDeadBranch(psState, psBranch, &sLiveness); });
    EXPECT_FALSE(bRemoved);
    EXPECT_EQ(psBranch->uNumSuccs, 2u);
}

TEST_F(DceTest, ReportNamesTheInputRegister)
{
    Shape({{1}, {}});
    ARG sUninit = Temp(), sOut = Temp();
    Emit(psBlock, IFADD, sOut, {sUninit, Imm(0)});
    Output(sOut);
    psState->uCompilerFlags2 |= UF2_ERRORCHECK_UNINITIALISED_TEMPS;
    psState->uInputScratchTemp = 16; /* input temporaries r0 to r15 are the program's */
    // The map has to exist before a mapping is recorded and stay until the pass has run, as the
    // report takes its names from it. Input register 3, channel 1 stands for sUninit and is
    // printed as r3.g; 3 is below the scratch limit of 16.
    Do([&] {
        CreateInputRegisterMap(psState);
        RecordRegisterDebugMapping(psState, UFREG_TYPE_TEMP, 3, 1, QLU_REGTYPE_TEMP,
                                   sUninit.uNumber, false);
    });
    f.alloc.printed.clear();
    Eliminate();
    Do([&] { FreeInputRegisterMap(psState); });
    EXPECT_NE(f.alloc.printed.find("Uninitialised temporary r3.g"), std::string::npos)
        << f.alloc.printed;
    EXPECT_EQ(GetFirstInst(psFunc->sCfg.psEntry)->eOpcode, (uint32_t)IFADD); /* no zero move */
}

/* A store through a run-time index may write any element of its array: each such store into an
 * array the program outputs is kept, and none hides the stores before it. */
TEST_F(DceTest, StoresThroughARunTimeIndexIntoAnOutputArrayStay)
{
    Shape({{1}, {}});
    uint32_t uArray = 0;
    ARG sIndex = Temp(), sFirst = Temp(), sSecond = Temp();
    std::vector<INST *> apsStores;
    Do([&] {
        uArray = AddVecArrayReg(psState, ARRAY_TYPE_VERTEX_OUTPUT, 0, QLU_REGTYPE_TEMP, 4);
        // Makes the array's four registers a program output; without this nothing would read the
        // stored values.
        AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_LOCAL_MEM, 0,
                        4, psState->apsVecArrayReg[uArray]->uBaseReg, uArray, 0);
        ARG sElement = Reg(QLU_REGTYPE_REGARRAY, uArray);
        // The two stores differ only in their value. Taking the second for a full overwrite would
        // wrongly drop the first.
        for (const ARG &sValue : {sFirst, sSecond})
            apsStores.push_back(InsertIDXRWInst(psState, psBlock, nullptr, nullptr, IIDXSTORE,
                                                &sElement, &sValue, &sIndex));
    });
    Eliminate();
    for (INST *psStore : apsStores)
        EXPECT_TRUE(Present(psStore));
}

} // namespace
