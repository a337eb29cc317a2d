/* Block liveness: live sets, used destinations and branch liveness by control dependence. */
#include "execpred/execpred.h"
#include "liveness_fixture.h"
#include "opt/optpasses.h"
#include "opt/renameindex.h"
#include "qlu_intcode.h"
#include "small_stack.h"

namespace {

TEST_F(LivenessTest, StraightLineMarksOnlyWhatReachesAnOutput)
{
    Shape({{1}, {}});
    ARG sA = Temp(), sB = Temp(), sDead = Temp();
    INST *psA = Emit(psBlock, IMOV, sA, {Imm(1)});
    INST *psB = Emit(psBlock, IFADD, sB, {sA, sA});
    INST *psDead = Emit(psBlock, IFMUL, sDead, {sA, sB});
    Output(sB);
    Compute();
    EXPECT_TRUE(psA->abDestLive[0]);
    EXPECT_TRUE(psB->abDestLive[0]);
    EXPECT_FALSE(psDead->abDestLive[0]);
    EXPECT_TRUE(LiveOut(psFunc->sCfg.psExit, sB));
    EXPECT_FALSE(LiveOut(psFunc->sCfg.psExit, sA));
    EXPECT_TRUE(Sets(psB->psBlock)->bHasLiveCode);
}

/* A branch counts only when a block that depends on it holds live code. */
TEST_F(LivenessTest, BranchAroundDeadCodeKeepsNoPredicate)
{
    Shape({{1, 2}, {3}, {3}, {}});
    ARG sOut = Temp(), sDeadA = Temp(), sDeadB = Temp();
    Emit(psBlock, IMOV, sOut, {Imm(5)});
    Emit(apsBlocks[1], IMOV, sDeadA, {Imm(1)});
    Emit(apsBlocks[2], IMOV, sDeadB, {Imm(2)});
    Output(sOut);
    Compute();
    EXPECT_FALSE(apsBranchPred[0]->abDestLive[0]);
    EXPECT_FALSE(Sets(apsBranchPred[0]->psBlock)->bTerminatorLive);
}

TEST_F(LivenessTest, BranchAroundALiveWriteIsLive)
{
    Shape({{1, 2}, {3}, {3}, {}});
    ARG sOut = Temp();
    Emit(psBlock, IMOV, sOut, {Imm(5)});
    INST *psArm = Emit(apsBlocks[1], IMOV, sOut, {Imm(6)});
    Emit(apsBlocks[2], IMOV, Temp(), {Imm(2)});
    Output(sOut);
    Compute();
    EXPECT_TRUE(psArm->abDestLive[0]);
    EXPECT_TRUE(Sets(apsBranchPred[0]->psBlock)->bTerminatorLive);
    EXPECT_TRUE(apsBranchPred[0]->abDestLive[0]);
    /* the other arm keeps the first value */
    EXPECT_TRUE(LiveOut(apsBranchPred[0]->psBlock, sOut));
}

TEST_F(LivenessTest, LoopBackEdgeBranchIsAlwaysLive)
{
    /* 1 is the loop header; 2 loops back to 1 or leaves. */
    Shape({{1}, {2}, {1, 3}, {}});
    ARG sOut = Temp(), sCount = Temp();
    Emit(psBlock, IMOV, sOut, {Imm(0)});
    INST *psBody = Emit(apsBlocks[1], IMOV, sCount, {Imm(3)});
    Output(sOut);
    Compute();
    CODEBLOCK *psLatch = apsBranchPred[0]->psBlock;
    EXPECT_TRUE(Sets(psLatch)->bTerminatorLive);
    EXPECT_TRUE(apsBranchPred[0]->abDestLive[0]);
    EXPECT_FALSE(psBody->abDestLive[0]);
    EXPECT_TRUE(LiveOut(psLatch, sOut));
}

/* A record solved again after the code changed (as allocation does after its copies) starts every
 * block from nothing live: a block visited before its successor must not read that successor's
 * live-in as the first solve left it, or a value no longer read stays live around the loop. */
TEST_F(LivenessTest, ASecondSolveOfARecordForgetsWhatTheFirstFound)
{
    /* 1 is the loop header; 2 loops back to 1 or leaves. */
    Shape({{1}, {2}, {1, 3}, {}});
    ARG sOut = Temp(), sOnce = Temp();
    Emit(psBlock, IMOV, sOut, {Imm(0)});
    Emit(psBlock, IMOV, sOnce, {Imm(1)});
    INST *psSum = Emit(apsBlocks[1], IFADD, sOut, {sOut, sOnce});
    Output(sOut);
    Compute();
    /* (the clean-up makes the loop one block) */
    CODEBLOCK *psLoop = psSum->psBlock;
    ASSERT_TRUE(LiveIn(psLoop, sOnce));
    ASSERT_TRUE(LiveOut(psLoop, sOnce));

    ARG sImm = Imm(2);
    Do([&] {
        SetSrcFromArg(psState, psSum, 1, &sImm);
        ComputeProgramLiveness(psState, PROGRAM_MAIN, &sLiveness, false);
    });
    EXPECT_FALSE(LiveIn(psLoop, sOnce));
    EXPECT_FALSE(LiveOut(psLoop, sOnce));
    EXPECT_TRUE(LiveIn(psLoop, sOut));
}

/* A used PHI reads, in each predecessor, only the argument of that edge. */
TEST_F(LivenessTest, PhiArgumentsAreLiveOnlyAlongTheirEdge)
{
    Shape({{1, 2}, {3}, {3}, {4}, {}});
    ARG sLeft = Temp(), sRight = Temp(), sJoin = Temp(), sUnused = Temp();
    INST *psLeft = Emit(apsBlocks[1], IMOV, sLeft, {Imm(1)});
    INST *psRight = Emit(apsBlocks[2], IMOV, sRight, {Imm(2)});
    /* The PHI's arguments follow the join's predecessors. */
    std::vector<ARG> asArgs = JoinArgs(apsBlocks[3], apsBlocks[1], sLeft, sRight);
    INST *psPhi = Emit(apsBlocks[3], IPHI, sJoin, asArgs);
    INST *psDeadPhi = Emit(apsBlocks[3], IPHI, sUnused, asArgs);
    Emit(apsBlocks[3], IMOV, Temp(), {sJoin});
    ARG sFinal = Temp();
    Emit(apsBlocks[3], IFADD, sFinal, {sJoin, Imm(0)});
    Output(sFinal);
    Compute();
    EXPECT_TRUE(psPhi->abDestLive[0]);
    EXPECT_FALSE(psDeadPhi->abDestLive[0]);
    EXPECT_TRUE(LiveOut(psLeft->psBlock, sLeft));
    EXPECT_FALSE(LiveOut(psLeft->psBlock, sRight));
    EXPECT_TRUE(LiveOut(psRight->psBlock, sRight));
    EXPECT_FALSE(LiveOut(psRight->psBlock, sLeft));
    EXPECT_TRUE(Sets(apsBranchPred[0]->psBlock)->bTerminatorLive);
}

/* Both edges of a branch lead to one block whose PHI tells them apart: the PHI is used, and
 * the branch's block keeps both arguments. */
TEST_F(LivenessTest, PhiChoosingBetweenTwoEdgesFromOneBlockIsUsed)
{
    Shape({{1, 1}, {2}, {}});
    ARG sTaken = Temp(), sNotTaken = Temp(), sJoin = Temp(), sFinal = Temp();
    Emit(psBlock, IMOV, sTaken, {Imm(1)});
    Emit(psBlock, IMOV, sNotTaken, {Imm(2)});
    INST *psPhi = Emit(apsBlocks[1], IPHI, sJoin, {sTaken, sNotTaken});
    Emit(apsBlocks[1], IFADD, sFinal, {sJoin, Imm(0)});
    Output(sFinal);
    Compute();
    EXPECT_TRUE(psPhi->abDestLive[0]);
    EXPECT_TRUE(LiveOut(psBlock, sTaken));
    EXPECT_TRUE(LiveOut(psBlock, sNotTaken));
    EXPECT_FALSE(LiveOut(psBlock, sJoin));
    EXPECT_TRUE(Sets(psBlock)->bTerminatorLive);
}

TEST_F(LivenessTest, StepBackRemovesDefinitionsAndAddsReads)
{
    Shape({{1}, {}});
    ARG sA = Temp(), sB = Temp();
    INST *psInst = Emit(psBlock, IFADD, sB, {sA, Imm(1)});
    Output(sB);
    Compute();
    REGISTER_LIVESET sSet;
    Do([&] {
        LiveSet_Init(psState, &sSet);
        GetBlockEndLiveSet(psState, &sLiveness, psFunc->sCfg.psExit, &sSet);
        EXPECT_TRUE(LiveSet_CheckRegister(psState, &sSet, QLU_REGTYPE_TEMP, sB.uNumber, 0));
        LiveSetStepBackOverInst(psState, psInst, &sSet);
        EXPECT_FALSE(LiveSet_CheckRegister(psState, &sSet, QLU_REGTYPE_TEMP, sB.uNumber, 0));
        EXPECT_TRUE(LiveSet_CheckRegister(psState, &sSet, QLU_REGTYPE_TEMP, sA.uNumber, 0));
        LiveSet_Deinit(psState, &sSet);
    });
}

TEST_F(LivenessTest, RenameIndexListsTheSetsHoldingATemporary)
{
    Shape({{1}, {}});
    ARG sOut = Temp(), sDead = Temp();
    INST *psLast = Emit(psBlock, IMOV, sOut, {Imm(1)});
    Emit(psBlock, IMOV, sDead, {Imm(2)});
    Output(sOut);
    Do([&] { ComputeLiveness(psState, &sLiveness, false, true); });
    bComputed = true;
    uint32_t uCount = 0;
    REGISTER_LIVESET *const *apsSets = RenameIndexSets(&sLiveness, sOut.uNumber, &uCount);
    ASSERT_EQ(uCount, 1u);
    EXPECT_EQ(apsSets[0], LookupBlockLiveSet(psState, &sLiveness, psLast->psBlock, BLOCK_LIVE_OUT));
    RenameIndexSets(&sLiveness, sDead.uNumber, &uCount);
    EXPECT_EQ(uCount, 0u);
}

} // namespace

namespace {

/* A subroutine writing a temporary the caller reads after the call, called from two places. */
TEST_F(LivenessTest, CalleeExitSeesWhatIsLiveAfterEveryCall)
{
    Shape({{1}, {2}, {3}, {}});
    ARG sShared = Temp(), sOther = Temp(), sOut = Temp();
    std::vector<INST *> apsCalls;
    FUNC *psCallee = Subroutine({apsBlocks[0], apsBlocks[2]}, &apsCalls);
    INST *psWrite = nullptr, *psWriteOther = nullptr;
    psWrite = Emit(psCallee->sCfg.psEntry, IMOV, sShared, {Imm(1)});
    psWriteOther = Emit(psCallee->sCfg.psEntry, IMOV, sOther, {Imm(2)});
    /* After the first call sShared is read; after the second, sOther. */
    Emit(apsBlocks[1], IMOV, sOut, {sShared});
    Emit(psFunc->sCfg.psExit, IFADD, sOut, {sOut, sOther});
    Output(sOut);
    Compute();
    EXPECT_TRUE(psWrite->abDestLive[0]);
    EXPECT_TRUE(psWriteOther->abDestLive[0]);
    EXPECT_TRUE(LiveOut(psCallee->sCfg.psExit, sShared));
    EXPECT_TRUE(LiveOut(psCallee->sCfg.psExit, sOther));
    /* Live across the second call, and untouched by the callee: live through it. */
    EXPECT_TRUE(LiveOut(psCallee->sCfg.psExit, sOut));
    EXPECT_FALSE(LiveOut(psCallee->sCfg.psExit, Reg(QLU_REGTYPE_TEMP, sOut.uNumber + 1)));
}

/* Calls chained far deeper than a small stack holds levels of a nested solve: main calls f1,
 * each f calls the next, the last writes what main reads after its call, and a value of main's
 * goes through the whole chain. */
TEST_F(LivenessTest, CallsChainedFarDeeperThanTheStackAreSolved)
{
    const uint32_t uDepth = 3000;
    Shape({{1}, {2}, {}});
    ARG sResult = Temp(), sThrough = Temp(), sOut = Temp(), sDead = Temp();
    Emit(psBlock, IMOV, sThrough, {Imm(7)});
    std::vector<INST *> apsCalls;
    std::vector<FUNC *> apsChain;
    CODEBLOCK *psCaller = psBlock;
    for (uint32_t uLevel = 0; uLevel < uDepth; uLevel++) {
        apsChain.push_back(Subroutine({psCaller}, &apsCalls));
        psCaller = apsChain.back()->sCfg.psEntry;
    }
    INST *psWrite = Emit(psCaller, IMOV, sResult, {Imm(1)});
    INST *psDeadWrite = Emit(psCaller, IMOV, sDead, {Imm(2)});
    Emit(apsBlocks[1], IFADD, sOut, {sResult, sThrough});
    Output(sOut);
    Do([&] { OrderFunctionsByCalls(psState); });
    RunOnSmallStack(256 * 1024, [&] { Compute(); });
    ASSERT_TRUE(bComputed);
    EXPECT_TRUE(psWrite->abDestLive[0]);
    EXPECT_FALSE(psDeadWrite->abDestLive[0]);
    for (FUNC *psLevel : {apsChain.front(), apsChain[uDepth / 2], apsChain.back()}) {
        EXPECT_TRUE(LiveOut(psLevel->sCfg.psExit, sResult));
        EXPECT_TRUE(LiveOut(psLevel->sCfg.psExit, sThrough));
        EXPECT_FALSE(LiveOut(psLevel->sCfg.psExit, sDead));
    }
    EXPECT_TRUE(Live(apsChain.front()->sCfg.psEntry, sThrough, BLOCK_LIVE_IN));
    EXPECT_FALSE(Live(apsChain.front()->sCfg.psEntry, sResult, BLOCK_LIVE_IN));
}

/* Allocation's pair: two independent records of the same sets, each with its
 * rename index; freeing them gives every block back (the teardown checks). */
TEST_F(LivenessTest, AllocationPairHoldsTwoRecordsAndFreesThem)
{
    Shape({{1}, {}});
    ARG sA = Temp(), sB = Temp();
    Emit(psBlock, IMOV, sA, {Imm(1)});
    Emit(psBlock, IFADD, sB, {sA, sA});
    Output(sB);
    Do([&] { ComputeProgramLiveness(psState); });
    ASSERT_NE(psState->asProgramLiveness, nullptr);
    for (uint32_t uIdx = 0; uIdx < 2; uIdx++) {
        LIVENESS_INFO *psRecord = &psState->asProgramLiveness[uIdx];
        bool bLive = false;
        Do([&] {
            bLive = LiveSet_CheckRegister(
                psState, LookupBlockLiveSet(psState, psRecord, psFunc->sCfg.psExit, BLOCK_LIVE_OUT),
                QLU_REGTYPE_TEMP, sB.uNumber, 0);
        });
        EXPECT_TRUE(bLive) << "record " << uIdx;
        EXPECT_NE(psRecord->psRenameMap, nullptr) << "record " << uIdx;
    }
    EXPECT_NE(psState->asProgramLiveness[0].apsBlockSets,
              psState->asProgramLiveness[1].apsBlockSets);
    Do([&] { FreeProgramLiveness(psState); });
    EXPECT_EQ(psState->asProgramLiveness, nullptr);
    /* A second free, as after an allocation that ended early, does nothing. */
    Do([&] { FreeProgramLiveness(psState); });
}

/* A converted if/else whose arms both copy into the register the join reads: no instance takes
 * neither arm, so in the main graph's record the register is not live before the if, while the
 * slot graph's record keeps the plain view, where the two skip edges make a path through neither
 * arm. */
TEST_F(LivenessTest, AllocationMainRecordFollowsConvertedPaths)
{
    /* 0 ICNDST -> then 1 | ICNDEF 2; 2 -> else 3 | ICNDEND 4; 4 -> exit 5 */
    Shape({{1}, {2}, {3}, {4}, {5}, {}});
    ARG sJoin = Temp(), sCond = Temp();
    Do([&] {
        EMC_REG_TABLE asEMCReg;
        InitEMCRegTable(asEMCReg);
        ARG sPred = MakeNewPredicateArg(psState);
        AppendCndInst(psState, asEMCReg, apsBlocks[0], ICNDST, &sPred, 0, 0, 1);
        SetBlockExecPredCond(psState, apsBlocks[0], apsBlocks[1], apsBlocks[2], false);
        AppendCndInst(psState, asEMCReg, apsBlocks[2], ICNDEF, nullptr, 1, 0, 1);
        SetBlockExecPredCond(psState, apsBlocks[2], apsBlocks[3], apsBlocks[4], false);
        AppendCndInst(psState, asEMCReg, apsBlocks[4], ICNDEND, nullptr, 0, 0, 1);
    });
    Emit(apsBlocks[1], IMOV, sJoin, {Imm(1)});
    Emit(apsBlocks[3], IMOV, sJoin, {sCond});
    Output(sJoin);
    Do([&] { ComputeProgramLiveness(psState); });
    ASSERT_NE(psState->asProgramLiveness, nullptr);
    auto bLiveAtEntry = [&](uint32_t uIdx, const ARG &sArg) {
        bool bLive = false;
        Do([&] {
            bLive =
                LiveSet_CheckRegister(psState,
                                      LookupBlockLiveSet(psState, &psState->asProgramLiveness[uIdx],
                                                         psFunc->sCfg.psEntry, BLOCK_LIVE_IN),
                                      QLU_REGTYPE_TEMP, sArg.uNumber, 0);
        });
        return bLive;
    };
    EXPECT_FALSE(bLiveAtEntry(0, sJoin));
    EXPECT_TRUE(bLiveAtEntry(1, sJoin));
    /* the else arm still reads its source from before the if */
    EXPECT_TRUE(bLiveAtEntry(0, sCond));
    Do([&] { FreeProgramLiveness(psState); });
}

} // namespace
