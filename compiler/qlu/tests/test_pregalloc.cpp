/*
 * Predicate register allocation: every virtual predicate ends on the one
 * hardware predicate. Each program runs in the test evaluator before and
 * after the pass, so that a lost or stale predicate shows as a wrong result.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "inst_eval.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "liveness_fixture.h"
#include "opt/floathw.h"
#include "opt/inthw.h"
#include "regalloc/regalloc.h"

namespace {

class PredAllocTest : public LivenessTest {
protected:
    ARG Pred()
    {
        ARG sPred{};
        Do([&] { sPred = MakeNewPredicateArg(psState); });
        return sPred;
    }

    /* dest = value, where the predicate holds (else the old value stays). */
    INST *PredicatedMove(CODEBLOCK *psTo, const ARG &sDest, uint32_t uValue, const ARG &sPred,
                         bool bNegate = false)
    {
        INST *psInst = Emit(psTo, IMOV, sDest, {Imm(uValue)});
        Do([&] {
            SetInstPredicate(psState, psInst, &sPred, bNegate);
            SetOldDest(psState, psInst, 0, &sDest);
        });
        return psInst;
    }

    /* The output temporaries' values after running the main program. */
    std::vector<uint32_t> Outputs()
    {
        InstEvaluator sEval(psState);
        sEval.bWriteHardwareRegisters = true;
        sEval.Run(psFunc);
        std::vector<uint32_t> auValues;
        ForEachFixedRegInTree(psState->apsProgram[PROGRAM_MAIN], [&](FIXED_REG *psFixedReg) {
            if (psFixedReg->eLocation == FIXED_REG_LOCATION_OUTPUT)
                auValues.push_back(sEval.Get(psFixedReg->uVRegType, psFixedReg->auVRegNum[0]));
        });
        return auValues;
    }

    uint32_t CountInsts()
    {
        uint32_t uCount = 0;
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
            uCount += psFunc->sCfg.apsAllBlocks[uBlock]->uInstCount;
        return uCount;
    }

    /* Runs the pass; the outputs must not change and no virtual predicate
     * may be left. */
    void Allocate()
    {
        std::vector<uint32_t> auBefore = Outputs();
        Do([&] { AllocatePredicateRegisters(psState); });
        EXPECT_EQ(Outputs(), auBefore);
        EXPECT_NE(psState->uFlags2 & QLU_FLAGS2_ASSIGNED_PREDICATE_REGNUMS, 0u);
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
            CODEBLOCK *psAt = psFunc->sCfg.apsAllBlocks[uBlock];
            if (psAt->eType == CBTYPE_COND) {
                EXPECT_EQ(psAt->u.sCond.sPredSrc.uType, (uint32_t)QLU_REGTYPE_HWPREDICATE);
            }
            for (INST *psInst = GetFirstInst(psAt); psInst != nullptr;
                 psInst = GetNextInst(psInst)) {
                EXPECT_NE(psInst->sPredSrc.uType, (uint32_t)QLU_REGTYPE_PREDICATE);
                for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
                    EXPECT_NE(psInst->asDest[uDest].uType, (uint32_t)QLU_REGTYPE_PREDICATE);
                for (uint32_t uArg = 0; uArg < GetArgumentCount(psInst); uArg++) {
                    EXPECT_NE(psInst->asArg[uArg].uType, (uint32_t)QLU_REGTYPE_PREDICATE);
                    /* The pass runs after the bank fix-up: what it adds must be encodable as
                     * it stands, and no slot of the float unit reads an immediate. */
                    if (psInst->eOpcode == IFOP) {
                        EXPECT_NE(psInst->asArg[uArg].uType, (uint32_t)QLU_REGTYPE_IMMEDIATE)
                            << "source " << uArg;
                    }
                }
            }
        }
    }
};

/* Predicates defined and used one after another need no temporaries. */
TEST_F(PredAllocTest, PredicatesThatDoNotOverlapNeedNoTemporaries)
{
    Shape({{1}, {}});
    ARG sP = Pred(), sQ = Pred(), sA = Temp(), sB = Temp();
    Emit(psBlock, IMOV, sA, {Imm(1)});
    Emit(psBlock, IMOV, sB, {Imm(2)});
    Emit(psBlock, IMOVPRED, sP, {Imm(1)});
    PredicatedMove(psBlock, sA, 10, sP);
    Emit(psBlock, IMOVPRED, sQ, {Imm(0)});
    PredicatedMove(psBlock, sB, 20, sQ, true);
    Output(sA);
    Output(sB);
    uint32_t uBefore = CountInsts();
    Allocate();
    EXPECT_EQ(CountInsts(), uBefore);
}

/* Two predicates live across each other share the one register: the first is kept in a
 * temporary while the second is in use, and its reload tests the temporary against the zero
 * constant rather than an immediate the float unit cannot read (Allocate checks every source). */
TEST_F(PredAllocTest, APredicateLiveAcrossAnotherIsReloadedFromATemporary)
{
    for (uint32_t uFirst : {0u, 1u}) {
        SCOPED_TRACE(uFirst);
        TearDown();
        SetUp();
        Shape({{1}, {}});
        ARG sP = Pred(), sQ = Pred(), sA = Temp(), sB = Temp();
        Emit(psBlock, IMOV, sA, {Imm(1)});
        Emit(psBlock, IMOV, sB, {Imm(2)});
        Emit(psBlock, IMOVPRED, sP, {Imm(uFirst)});
        Emit(psBlock, IMOVPRED, sQ, {Imm(1)});
        PredicatedMove(psBlock, sB, 20, sQ);
        PredicatedMove(psBlock, sA, 10, sP);
        Output(sA);
        Output(sB);
        uint32_t uBefore = CountInsts();
        Allocate();
        EXPECT_GT(CountInsts(), uBefore) << "the first predicate goes through a temporary";
    }
}

/* A predicate defined before an if/else whose arms leave predicates alone
 * stays in the register across the diamond. */
TEST_F(PredAllocTest, APredicateStaysInTheRegisterAcrossAQuietDiamond)
{
    Shape({{1, 2}, {3}, {3}, {}});
    ARG sA = Temp(), sB = Temp(), sC = Temp();
    Emit(psBlock, IMOV, sC, {Imm(7)});
    Emit(apsBlocks[1], IMOV, sA, {Imm(1)});
    Emit(apsBlocks[2], IMOV, sA, {Imm(2)});
    Emit(apsBlocks[3], IMOV, sB, {sA});
    /* The branch's predicate is read again after the join. */
    ARG sBranch = apsBranchPred[0]->asDest[0];
    PredicatedMove(apsBlocks[3], sC, 9, sBranch);
    Output(sB);
    Output(sC);
    uint32_t uBefore = CountInsts();
    Allocate();
    EXPECT_EQ(CountInsts(), uBefore);
}

/* A predicate read after a call whose body uses a predicate of its own: the one register does
 * not keep the caller's value across the call, so it is written back before the call and
 * reloaded after it. The evaluator runs the callee, so a value left in the register shows as
 * the callee's. */
TEST_F(PredAllocTest, APredicateLiveAcrossACallIsReloadedAfterIt)
{
    for (uint32_t uValue : {0u, 1u}) {
        SCOPED_TRACE(uValue);
        TearDown();
        SetUp();
        Shape({{1}, {2}, {}});
        ARG sP = Pred(), sQ = Pred(), sA = Temp(), sB = Temp();
        Emit(psBlock, IMOV, sA, {Imm(1)});
        Emit(psBlock, IMOV, sB, {Imm(2)});
        Emit(psBlock, IMOVPRED, sP, {Imm(uValue)});
        std::vector<INST *> apsCalls;
        FUNC *psCallee = Subroutine({apsBlocks[1]}, &apsCalls);
        CODEBLOCK *psBody = psCallee->sCfg.psEntry;
        Emit(psBody, IMOVPRED, sQ, {Imm(uValue ^ 1)});
        PredicatedMove(psBody, sB, 20, sQ);
        PredicatedMove(apsBlocks[2], sA, 10, sP);
        Output(sA);
        Output(sB);
        ASSERT_EQ(Outputs(),
                  (std::vector<uint32_t>{uValue != 0 ? 10u : 1u, uValue != 0 ? 2u : 20u}));
        Allocate();
        /* The reload is a test of the predicate's temporary after the call. */
        bool bReload = false;
        for (INST *psInst = GetFirstInst(apsBlocks[2]); psInst != nullptr;
             psInst = GetNextInst(psInst))
            bReload = bReload || psInst->eOpcode == IFOP;
        EXPECT_TRUE(bReload);
    }
}

/* A predicate read after a diamond whose arms write predicates of their own leaves the register
 * at the fork and comes back from its temporary at the join, on either arm. */
TEST_F(PredAllocTest, APredicateCrossingABusyDiamondIsReloadedAtTheJoin)
{
    for (uint32_t uTaken : {0u, 1u}) {
        SCOPED_TRACE(uTaken);
        TearDown();
        SetUp();
        Shape({{1, 2}, {3}, {3}, {}});
        INST *psFork = apsBranchPred.back();
        Do([&] { SetSrc(psState, psFork, 0, QLU_REGTYPE_IMMEDIATE, uTaken); });
        ARG sBranch = psFork->asDest[0];
        ARG sQ = Pred(), sR = Pred(), sA = Temp(), sB = Temp(), sC = Temp();
        Emit(psBlock, IMOV, sC, {Imm(7)});
        Emit(psBlock, IMOV, sB, {Imm(0)});
        /* Each arm sets a predicate to the opposite of the branch's value it runs under. */
        Emit(apsBlocks[1], IMOVPRED, sQ, {Imm(0)});
        PredicatedMove(apsBlocks[1], sB, 1, sQ, true);
        Emit(apsBlocks[2], IMOVPRED, sR, {Imm(1)});
        PredicatedMove(apsBlocks[2], sB, 2, sR);
        Emit(apsBlocks[3], IMOV, sA, {sB});
        PredicatedMove(apsBlocks[3], sC, 9, sBranch);
        Output(sA);
        Output(sC);
        ASSERT_EQ(Outputs(), (std::vector<uint32_t>{uTaken != 0 ? 1u : 2u, uTaken != 0 ? 9u : 7u}));
        Allocate();
    }
}

/* Every predicate is the one register: a copy between two is a self-move
 * and goes. */
TEST_F(PredAllocTest, CopiesBetweenPredicatesDisappear)
{
    Shape({{1}, {}});
    ARG sP = Pred(), sQ = Pred(), sA = Temp();
    Emit(psBlock, IMOV, sA, {Imm(1)});
    Emit(psBlock, IMOVPRED, sP, {Imm(1)});
    Emit(psBlock, IMOVPRED, sQ, {sP});
    PredicatedMove(psBlock, sA, 5, sQ);
    Output(sA);
    uint32_t uBefore = CountInsts();
    Allocate();
    EXPECT_EQ(CountInsts(), uBefore - 1);
}

/* A conditional write of one predicate whose old value is another (the guard itself, as chained
 * range checks make, another predicate, or a constant): where the write does not happen the
 * destination takes that value, not its own earlier one. */
TEST_F(PredAllocTest, AConditionalWriteKeepsAnOldValueHeldElsewhere)
{
    enum { OLD_GUARD, OLD_OTHER, OLD_ONE };
    for (uint32_t eOld : {OLD_GUARD, OLD_OTHER, OLD_ONE}) {
        for (uint32_t uCase = 0; uCase < 8; uCase++) {
            uint32_t uGuard = uCase & 1, uValue = (uCase >> 1) & 1, uOther = uCase >> 2;
            SCOPED_TRACE("old " + std::to_string(eOld) + " guard " + std::to_string(uGuard) +
                         " value " + std::to_string(uValue) + " other " + std::to_string(uOther));
            TearDown();
            SetUp();
            Shape({{1}, {}});
            ARG sGuard = Pred(), sOther = Pred(), sDest = Pred(), sOut = Temp();
            Emit(psBlock, IMOV, sOut, {Imm(0)});
            Emit(psBlock, IMOVPRED, sOther, {Imm(uOther)});
            /* The destination held a value of its own that the write must not keep. */
            Emit(psBlock, IMOVPRED, sDest, {Imm(uOther ^ 1)});
            PredicatedMove(psBlock, sOut, 2, sDest);
            Emit(psBlock, IMOVPRED, sGuard, {Imm(uGuard)});
            INST *psWrite = Emit(psBlock, IMOVPRED, sDest, {Imm(uValue)});
            ARG sOld = eOld == OLD_GUARD ? sGuard : eOld == OLD_OTHER ? sOther : Imm(1);
            Do([&] {
                SetInstPredicate(psState, psWrite, &sGuard, false);
                SetOldDest(psState, psWrite, 0, &sOld);
            });
            PredicatedMove(psBlock, sOut, 1, sDest);
            Output(sOut);
            uint32_t uOld = eOld == OLD_GUARD ? uGuard : eOld == OLD_OTHER ? uOther : 1;
            uint32_t uExpected = (uGuard != 0 ? uValue : uOld) != 0 ? 1 : (uOther ^ 1) != 0 ? 2 : 0;
            ASSERT_EQ(Outputs(), std::vector<uint32_t>{uExpected});
            Allocate();
        }
    }
}

/* An OR of two tested numbers becomes integer masks, an IOR and a test. */
TEST_F(PredAllocTest, AnOrOfTwoTestsBecomesIntegerOperations)
{
    struct {
        uint32_t uX, uY, uTest0;
        bool bNegate1;
    } asCases[] = {
        {0, 0, 2, false}, {0, 5, 2, false}, {3, 0, 2, false},
        {0, 0, 1, false}, {4, 0, 1, true},  {4, 6, 1, true},
    };
    for (const auto &c : asCases) {
        SCOPED_TRACE(std::to_string(c.uX) + "," + std::to_string(c.uY) + " test " +
                     std::to_string(c.uTest0) + (c.bNegate1 ? " negated" : ""));
        TearDown();
        SetUp();
        Shape({{1}, {}});
        ARG sX = Temp(), sY = Temp(), sP = Pred(), sOut = Temp();
        Emit(psBlock, IMOV, sX, {Imm(c.uX)});
        Emit(psBlock, IMOV, sY, {Imm(c.uY)});
        Emit(psBlock, IMOV, sOut, {Imm(0)});
        INST *psCombine = Emit(psBlock, IPREDCOMBINE, sP, {sX, sY});
        psCombine->u.psPredCombine->eCombineOp = 3;
        psCombine->u.psPredCombine->uWord2 = c.uTest0;
        psCombine->u.psPredCombine->bNegateSource1 = c.bNegate1;
        PredicatedMove(psBlock, sOut, 1, sP);
        Output(sOut);
        bool bTest0 = c.uTest0 == 1 ? c.uX == 0 : c.uX != 0;
        bool bTest1 = c.bNegate1 ? c.uY == 0 : c.uY != 0;
        Do([&] { AllocatePredicateRegisters(psState); });
        EXPECT_EQ(Outputs(), std::vector<uint32_t>{bTest0 || bTest1 ? 1u : 0u});
        bool bHasOr = false;
        for (INST *psInst = GetFirstInst(psFunc->sCfg.psEntry); psInst != nullptr;
             psInst = GetNextInst(psInst)) {
            EXPECT_NE(psInst->eOpcode, (uint32_t)IPREDCOMBINE);
            bHasOr = bHasOr || psInst->eOpcode == IOR;
        }
        EXPECT_TRUE(bHasOr);
    }
}

/* A predicated integer operation that selects by a predicate computes
 * unconditionally into a new register; only the move into its destination
 * keeps the predicate and the old value. One that reads no predicate stays. */
TEST_F(PredAllocTest, APredicatedSelectByAPredicateComputesUnconditionally)
{
    ARG sSelect = Pred(), sGuard = Pred(), sDest = Temp(), sOther = Temp();
    Emit(psBlock, IMOVPRED, sSelect, {Imm(1)});
    Emit(psBlock, IMOVPRED, sGuard, {Imm(0)});
    INST *psSelect = Emit(psBlock, IUADD32, sDest, {Imm(1), Imm(2)});
    INST *psPlain = Emit(psBlock, IUADD32, sOther, {Imm(3), Imm(4)});
    Do([&] {
        psSelect = ConvertIntegerInstToINTHW(psState, psSelect);
        psPlain = ConvertIntegerInstToINTHW(psState, psPlain);
        psSelect->u.psIntHw->eMOVC = ISA_INT_MOVC_PRB;
        SetSrcFromArg(psState, psSelect, INTHW_PREDICATE_SRCIDX, &sSelect);
        SetInstPredicate(psState, psSelect, &sGuard, false);
        SetOldDest(psState, psSelect, 0, &sDest);
        SetInstPredicate(psState, psPlain, &sGuard, false);
        SplitPredicatedHWPredicateReader(psState, psSelect);
        SplitPredicatedHWPredicateReader(psState, psPlain);
    });
    EXPECT_EQ(psSelect->sPredSrc.uType, (uint32_t)QLU_REGTYPE_DUMMY);
    const ARG sNew = psSelect->asDest[0];
    EXPECT_EQ(sNew.uType, (uint32_t)QLU_REGTYPE_TEMP);
    EXPECT_NE(sNew.uNumber, sDest.uNumber);
    EXPECT_TRUE(psSelect->apsOldDest == nullptr || psSelect->apsOldDest[0] == nullptr);
    const INST *psMove = GetNextInst(psSelect);
    ASSERT_NE(psMove, nullptr);
    EXPECT_EQ(psMove->eOpcode, (uint32_t)IMOV);
    EXPECT_TRUE(EqualArgs(&psMove->asDest[0], &sDest));
    EXPECT_TRUE(EqualArgs(&psMove->asArg[0], &sNew));
    EXPECT_TRUE(EqualArgs(&psMove->sPredSrc, &sGuard));
    ASSERT_TRUE(psMove->apsOldDest != nullptr && psMove->apsOldDest[0] != nullptr);
    EXPECT_TRUE(EqualArgs(psMove->apsOldDest[0], &sDest));
    /* The plain addition reads no predicate: it keeps its own. */
    EXPECT_TRUE(EqualArgs(&psPlain->sPredSrc, &sGuard));
    EXPECT_TRUE(EqualArgs(&psPlain->asDest[0], &sOther));
}

/* A float test written as the ALU's 1.0 or 0.0 instead of a predicate gives
 * 1.0 exactly where the predicate was set: every test of a moved value over
 * values at the tests' edges, and a comparison of two sources. */
TEST_F(PredAllocTest, FloatTestsBecomeOneOrZeroInATemporary)
{
    const float fInf = INFINITY;
    const float afValues[] = {0.0f, -0.0f, 2.5f, -1.0f, fInf, -fInf, NAN};
    struct {
        uint32_t eOp, eTest;
    } asCases[] = {
        {FOP_OP_FMOV, FOP_TEST_ZERO}, {FOP_OP_FMOV, FOP_TEST_NAN}, {FOP_OP_FMOV, FOP_TEST_INF},
        {FOP_OP_FMOV, FOP_TEST_GTZ},  {FOP_OP_FMOV, FOP_TEST_GEZ}, {FOP_OP_FMOV, FOP_TEST_LEZ},
        {FOP_OP_FMOV, FOP_TEST_LTZ},  {FOP_OP_FCOMP, FOP_TEST_LT}, {FOP_OP_FCOMP, FOP_TEST_NE},
    };
    for (const auto &c : asCases) {
        for (float fValue : afValues) {
            SCOPED_TRACE(std::to_string(c.eOp) + "/" + std::to_string(c.eTest) + " of " +
                         std::to_string(fValue));
            ARG sValue = Temp(), sOther = Temp(), sPred = Pred(), sResult = Temp();
            INST *psTest = nullptr;
            Do([&] {
                psTest = AllocInst(psState, nullptr);
                SetOpcode(psState, psTest, IFOP);
                SetDestCount(psState, psTest, 3);
                for (uint32_t uDest = 0; uDest < 3; uDest++)
                    SetDestUnused(psState, psTest, uDest);
                SetDestFromArg(psState, psTest, FOP_PREDICATE_DEST_IDX, &sPred);
                for (uint32_t uArg = 0; uArg < GetArgumentCount(psTest); uArg++)
                    SetSrcUnused(psState, psTest, uArg);
                FOP_PARAMS *psParams = psTest->u.psFOP;
                psParams->eOp = c.eOp;
                psParams->eTestOp0 = c.eTest;
                psParams->eDestFormat = FLOAT_FMT_F32;
                for (FOP_SOURCE &sSrc : psParams->asSrcMod)
                    sSrc.sMod.eFmt = FLOAT_FMT_F32;
                SetSrcFromArg(psState, psTest, 2, &sValue);
                if (c.eOp == FOP_OP_FCOMP)
                    SetSrcFromArg(psState, psTest, 0, &sOther);
                AppendInst(psState, psBlock, psTest);
            });
            auto Run = [&](bool bPredicate) {
                InstEvaluator sEval(psState);
                sEval.SetTemp(sValue.uNumber, InstEvaluator::U(fValue));
                sEval.SetTemp(sOther.uNumber, InstEvaluator::U(1.0f));
                /* The conversion may load an immediate the test's slot cannot read first. */
                sEval.RunBlock(psBlock);
                return bPredicate ? (uint32_t)sEval.Pred(sPred.uNumber)
                                  : sEval.Temp(sResult.uNumber);
            };
            bool bSet = Run(true) != 0;
            bool bConverted = false;
            Do([&] {
                bConverted = ConvertPredicateResultToFloat(psState, psTest, sResult.uNumber);
            });
            ASSERT_TRUE(bConverted);
            EXPECT_EQ(psTest->asDest[FOP_PREDICATE_DEST_IDX].uType,
                      (uint32_t)QLU_REGTYPE_UNUSEDDEST);
            EXPECT_EQ(Run(false), bSet ? InstEvaluator::U(1.0f) : 0u);
            Do([&] {
                while (INST *psInst = GetFirstInst(psBlock))
                    RemoveAndFreeInst(psState, psInst);
            });
        }
    }
    /* A test that also writes the ALU result, or combines with a predicate source, stays. */
    ARG sValue = Temp(), sUsed = Temp(), sPred = Pred();
    INST *psBusy = nullptr;
    Do([&] {
        psBusy = AllocInst(psState, nullptr);
        SetOpcode(psState, psBusy, IFOP);
        SetDestCount(psState, psBusy, 3);
        SetDestFromArg(psState, psBusy, FOP_DST0_DEST_IDX, &sUsed);
        SetDestUnused(psState, psBusy, 1);
        SetDestFromArg(psState, psBusy, FOP_PREDICATE_DEST_IDX, &sPred);
        for (uint32_t uArg = 0; uArg < GetArgumentCount(psBusy); uArg++)
            SetSrcUnused(psState, psBusy, uArg);
        SetSrcFromArg(psState, psBusy, 2, &sValue);
        psBusy->u.psFOP->eOp = FOP_OP_FMOV;
        psBusy->u.psFOP->eTestOp0 = FOP_TEST_GTZ;
        AppendInst(psState, psBlock, psBusy);
        EXPECT_FALSE(ConvertPredicateResultToFloat(psState, psBusy, Temp().uNumber));
        SetDestUnused(psState, psBusy, FOP_DST0_DEST_IDX);
        psBusy->u.psFOP->eTestOp1 = ISA_FOP_TST_OP1_AND_TST;
        EXPECT_FALSE(ConvertPredicateResultToFloat(psState, psBusy, Temp().uNumber));
    });
}

/* An integer result tested against zero for inequality is kept in a new
 * temporary, and a select makes it 1.0 or 0.0; other tests stay. */
TEST_F(PredAllocTest, AnIntegerTestAgainstZeroBecomesASelectOfOneOrZero)
{
    for (uint32_t uAddend : {0u, 5u}) {
        SCOPED_TRACE(uAddend);
        ARG sValue = Temp(), sPred = Pred(), sResult = Temp(), sUnused = Temp();
        INST *psAdd = Emit(psBlock, IUADD32, sUnused, {sValue, Imm(uAddend)});
        Do([&] {
            psAdd = ConvertIntegerInstToINTHW(psState, psAdd);
            SetDestCount(psState, psAdd, 3);
            SetDestUnused(psState, psAdd, INTHW_D0_DESTIDX);
            SetDestUnused(psState, psAdd, INTHW_D1_DESTIDX);
            SetDestFromArg(psState, psAdd, INTHW_PREDICATE_DESTIDX, &sPred);
            SetSrc(psState, psAdd, 3, QLU_REGTYPE_IMMEDIATE, 0);
            psAdd->u.psIntHw->eTestOp = INTHW_TEST_NE;
            psAdd->u.psIntHw->uTestRHS = 3;
        });
        auto Run = [&](bool bPredicate) {
            InstEvaluator sEval(psState);
            sEval.SetTemp(sValue.uNumber, 0);
            for (INST *ps = psAdd; ps != nullptr; ps = GetNextInst(ps))
                sEval.Step(ps);
            return bPredicate ? (uint32_t)sEval.Pred(sPred.uNumber) : sEval.Temp(sResult.uNumber);
        };
        bool bSet = Run(true) != 0;
        bool bConverted = false;
        Do([&] { bConverted = ConvertPredicateResultToFloat(psState, psAdd, sResult.uNumber); });
        ASSERT_TRUE(bConverted);
        EXPECT_EQ(Run(false), bSet ? InstEvaluator::U(1.0f) : 0u);
        /* A test against a non-zero source is not a test of the result alone. */
        ARG sOther = Temp(), sPred2 = Pred();
        INST *psCompare = Emit(psBlock, IUADD32, sOther, {sValue, Imm(1)});
        Do([&] {
            psCompare = ConvertIntegerInstToINTHW(psState, psCompare);
            SetDestCount(psState, psCompare, 3);
            SetDestUnused(psState, psCompare, INTHW_D0_DESTIDX);
            SetDestUnused(psState, psCompare, INTHW_D1_DESTIDX);
            SetDestFromArg(psState, psCompare, INTHW_PREDICATE_DESTIDX, &sPred2);
            SetSrc(psState, psCompare, 3, QLU_REGTYPE_IMMEDIATE, 7);
            psCompare->u.psIntHw->eTestOp = INTHW_TEST_NE;
            psCompare->u.psIntHw->uTestRHS = 3;
            EXPECT_FALSE(ConvertPredicateResultToFloat(psState, psCompare, Temp().uNumber));
        });
    }
}

} // namespace
