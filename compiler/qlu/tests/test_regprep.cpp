/*
 * Leaving SSA form and splitting linked operands: programs with loops and
 * PHIs run the same before and after, with no PHI left.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/icvt.h"
#include "inst_eval.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instbank.h"
#include "ir_fixture.h"
#include "opt/liveness.h"
#include "regalloc/regalloc.h"

class RegPrepTest : public IrTest {
protected:
    void SetUp() override
    {
        IrTest::SetUp();
        Do([&] { psState->uFlags2 |= QLU_FLAGS2_SSA_FORM; });
    }

    uint32_t Run(const ARG &sResult)
    {
        InstEvaluator sEval(psState);
        try {
            sEval.Run(psFunc);
            return sEval.Temp(sResult.uNumber);
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what() << "\n" << Dump();
            return 0;
        }
    }

    static ARG Imm(uint32_t uValue) { return Reg(QLU_REGTYPE_IMMEDIATE, uValue); }
};

/*
 * A loop whose two PHIs exchange their values each time round (the copies must not overwrite a
 * value the other PHI still reads), and a PHI after the loop's conditional exit (its copy needs a
 * block of its own on that edge).
 */
TEST_F(RegPrepTest, LoopWithExchangingPhisRunsTheSameOutOfSSAForm)
{
    ARG sA0 = Temp(), sB0 = Temp(), sI0 = Temp(), sA = Temp(), sB = Temp(), sI = Temp();
    ARG sI1 = Temp(), sC = Temp(), sShifted = Temp(), sOut = Temp(), sLoop{};
    CODEBLOCK *psHeader = nullptr, *psBody = nullptr, *psAfter = nullptr;
    Do([&] {
        CFG *psCfg = &psFunc->sCfg;
        psHeader = AllocateBlock(psState, psCfg);
        psBody = AllocateBlock(psState, psCfg);
        psAfter = AllocateBlock(psState, psCfg);
        psCfg->psEntry = psBlock;
        ARG sOne = Imm(1), sTwo = Imm(2), sZero = Imm(0), sThree = Imm(3), sFour = Imm(4);
        EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sA0, &sOne);
        EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sB0, &sTwo);
        EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sI0, &sZero);
        SetBlockUncond(psState, psBlock, psHeader);
        EmitTestToNewPredicate(psState, psHeader, nullptr, nullptr, &sLoop, IUCOMP32, TEST_TYPE_LT,
                               &sI, &sThree);
        SetBlockConditional(psState, psHeader, &sLoop, psBody, psAfter, false);
        EmitInst2Src(psState, psBody, nullptr, nullptr, IUADD32, &sI1, &sI, &sOne);
        SetBlockUncond(psState, psBody, psHeader);
        SetBlockUncond(psState, psAfter, psCfg->psExit);
        INST *psPhiA = InsertPhiInst(psState, psHeader, nullptr, &sA);
        INST *psPhiB = InsertPhiInst(psState, psHeader, nullptr, &sB);
        INST *psPhiI = InsertPhiInst(psState, psHeader, nullptr, &sI);
        SetPhiSourceForEdge(psState, psPhiA, psBlock, 0, &sA0);
        SetPhiSourceForEdge(psState, psPhiA, psBody, 0, &sB);
        SetPhiSourceForEdge(psState, psPhiB, psBlock, 0, &sB0);
        SetPhiSourceForEdge(psState, psPhiB, psBody, 0, &sA);
        SetPhiSourceForEdge(psState, psPhiI, psBlock, 0, &sI0);
        SetPhiSourceForEdge(psState, psPhiI, psBody, 0, &sI1);
        INST *psPhiC = InsertPhiInst(psState, psAfter, nullptr, &sC);
        SetPhiSourceForEdge(psState, psPhiC, psHeader, 1, &sA);
        EmitInst2Src(psState, psAfter, nullptr, nullptr, ISHL, &sShifted, &sC, &sFour);
        EmitInst2Src(psState, psAfter, nullptr, nullptr, IOR, &sOut, &sShifted, &sB);
    });
    const uint32_t uBefore = Run(sOut);
    ASSERT_EQ(uBefore, 0x21u) << Dump();

    Do([&] { LeaveSSAForm(psState); });
    EXPECT_FALSE(ProgramHasOpcode(psState, IPHI)) << Dump();
    EXPECT_EQ(psState->uFlags2 & QLU_FLAGS2_SSA_FORM, 0u);
    EXPECT_EQ(Run(sOut), uBefore) << Dump();
    /* The header's exit edge got a block for the copy; the body, one successor, did not. */
    ASSERT_EQ(psAfter->uNumPreds, 1u);
    CODEBLOCK *psMoves = psAfter->asPreds[0].psDest;
    EXPECT_NE(psMoves, psHeader);
    EXPECT_NE(psMoves->uFlags & QLU_CODEBLOCK_PHI_MOVES, 0u) << Dump();
    EXPECT_EQ(psBody->uFlags & QLU_CODEBLOCK_PHI_MOVES, 0u);
}

/* A half-register pack that keeps the other half of the register it reads gets a fresh temporary
 * loaded before it and copied after it, and computes the same. */
TEST_F(RegPrepTest, PackIntoAHalfOfItsSourceGetsAFreshTemporary)
{
    Do([&] { psState->uFlags2 &= ~QLU_FLAGS2_SSA_FORM; });
    ARG sWhole = Temp(), sValue = Temp(), sDest = Temp();
    INST *psPack = Place(IPCKF16F32);
    Do([&] {
        psFunc->sCfg.psEntry = psBlock;
        SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
        SetDestFromArg(psState, psPack, 0, &sDest);
        SetSrcFromArg(psState, psPack, 0, &sWhole);
        SetSrcFromArg(psState, psPack, 1, &sValue);
        SetOldDest(psState, psPack, 0, &sWhole);
        psPack->u.psPckMask->uDestElem = 1;
    });
    auto Eval = [&] {
        InstEvaluator sEval(psState);
        sEval.SetTemp(sWhole.uNumber, 0x12345678u);
        sEval.SetTemp(sValue.uNumber, InstEvaluator::U(2.0f));
        sEval.Run(psFunc);
        return sEval.Temp(sDest.uNumber);
    };
    const uint32_t uBefore = Eval();
    EXPECT_EQ(uBefore, 0x40005678u);
    Do([&] { SplitLinkedOperands(psState, IPCKF16F32); });
    EXPECT_EQ(Eval(), uBefore) << Dump();
    ASSERT_NE(GetPrevInst(psPack), nullptr);
    ASSERT_NE(GetNextInst(psPack), nullptr);
    EXPECT_TRUE(EqualArgs(&psPack->asArg[0], &psPack->asDest[0])) << Dump();
    EXPECT_FALSE(EqualArgs(&psPack->asArg[0], &sWhole));
    EXPECT_TRUE(EqualArgs(&GetNextInst(psPack)->asDest[0], &sDest));
    EXPECT_TRUE(EqualArgs(psPack->apsOldDest[0], &psPack->asDest[0]));
}

/* A diagonal quad swap goes through a new temporary where the block's instances run together,
 * else through the program's one swap register, pinned above the hardware temporaries already
 * bound and passed on by every instance. */
TEST_F(RegPrepTest, DiagonalQuadSwapsGoThroughTheirSwapRegister)
{
    Do([&] { psState->uFlags2 &= ~QLU_FLAGS2_SSA_FORM; });
    CODEBLOCK *psDivergent = nullptr;
    ARG asDest[3] = {Temp(), Temp(), Temp()}, sSrc = Temp();
    INST *apsSwap[3] = {};
    Do([&] {
        psDivergent = AllocateBlock(psState, &psFunc->sCfg);
        psFunc->sCfg.psEntry = psBlock;
        SetBlockUncond(psState, psBlock, psDivergent);
        SetBlockUncond(psState, psDivergent, psFunc->sCfg.psExit);
        psBlock->bUniformPred = 1;
        psDivergent->bUniformPred = 0;
        AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, QLU_REGTYPE_HWTEMP, 0, 3,
                        GetNextTempRegisters(psState, 3), QLU_UNDEF, 0);
        CODEBLOCK *apsIn[3] = {psBlock, psDivergent, psDivergent};
        for (uint32_t u = 0; u < 3; u++)
            apsSwap[u] =
                EmitInst1Src(psState, apsIn[u], nullptr, nullptr, IQUADXOR3, &asDest[u], &sSrc);
        SplitDiagonalQuadSwaps(psState);
    });
    EXPECT_FALSE(ProgramHasOpcode(psState, IQUADXOR3)) << Dump();
    INST *psIn = GetFirstInst(psBlock), *psOut = GetNextInst(psIn);
    ASSERT_EQ(psIn->eOpcode, (uint32_t)IQUADXOR1) << Dump();
    ASSERT_EQ(psOut->eOpcode, (uint32_t)IQUADXOR2) << Dump();
    EXPECT_TRUE(EqualArgs(&psIn->asArg[0], &sSrc));
    EXPECT_TRUE(EqualArgs(&psOut->asArg[0], &psIn->asDest[0]));
    EXPECT_TRUE(EqualArgs(&psOut->asDest[0], &asDest[0]));
    EXPECT_EQ(psIn->apsOldDest[0], nullptr);

    ARG sSwapReg{};
    uint32_t uSwaps = 0;
    for (INST *ps = GetFirstInst(psDivergent); ps != nullptr; ps = GetNextInst(ps)) {
        if (ps->eOpcode != IQUADXOR1)
            continue;
        if (uSwaps++ == 0)
            sSwapReg = ps->asDest[0];
        EXPECT_TRUE(EqualArgs(&ps->asDest[0], &sSwapReg)) << "one swap register per program";
        ASSERT_NE(ps->apsOldDest[0], nullptr);
        EXPECT_TRUE(EqualArgs(ps->apsOldDest[0], &sSwapReg));
        EXPECT_TRUE(GetBit(ps->auFlag, INST_ALWAYS_EXECUTE));
    }
    EXPECT_EQ(uSwaps, 2u) << Dump();
    uint32_t uPinned = 0;
    ForEachFixedRegInTree(psState->apsProgram[PROGRAM_MAIN], [&](FIXED_REG *psFixedReg) {
        if (psFixedReg->auVRegNum[0] == sSwapReg.uNumber) {
            EXPECT_EQ(psFixedReg->sPReg.uType, (uint32_t)QLU_REGTYPE_HWTEMP);
            EXPECT_EQ(psFixedReg->sPReg.uNumber, 3u);
            uPinned++;
        }
    });
    EXPECT_EQ(uPinned, 2u) << "an input and an output binding";
}

/* A predicated two-register result that keeps old values from other registers: new registers
 * loaded with the old values, copied to the destinations after, the same results either way; a
 * group past the hardware's longest run is refused, and unused destinations drop their old values.
 */
TEST_F(RegPrepTest, GroupOldValuesMoveToNewRegisters)
{
    Do([&] { psState->uFlags2 &= ~QLU_FLAGS2_SSA_FORM; });
    ARG sA = Temp(), sB = Temp(), asDest[2] = {Temp(), Temp()}, asOld[2] = {Temp(), Temp()},
        sPred{};
    INST *psMul = Place(IUMUL32);
    Do([&] {
        psFunc->sCfg.psEntry = psBlock;
        SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
        sPred = MakeNewPredicateArg(psState);
        SetDestCount(psState, psMul, 2);
        SetSrcFromArg(psState, psMul, 0, &sA);
        SetSrcFromArg(psState, psMul, 1, &sB);
        for (uint32_t u = 0; u < 2; u++) {
            SetDestFromArg(psState, psMul, u, &asDest[u]);
            SetOldDest(psState, psMul, u, &asOld[u]);
        }
        SetInstPredicate(psState, psMul, &sPred, false);
    });
    auto Eval = [&](uint32_t uPred) {
        InstEvaluator sEval(psState);
        sEval.SetTemp(sA.uNumber, 0x10001u);
        sEval.SetTemp(sB.uNumber, 0x30000u);
        sEval.SetTemp(asOld[0].uNumber, 7);
        sEval.SetTemp(asOld[1].uNumber, 9);
        sEval.Set(QLU_REGTYPE_PREDICATE, sPred.uNumber, uPred);
        sEval.Run(psFunc);
        return std::make_pair(sEval.Temp(asDest[0].uNumber), sEval.Temp(asDest[1].uNumber));
    };
    const auto sBeforeOff = Eval(0), sBeforeOn = Eval(1);
    Do([&] { SplitGroupOldValues(psState, psMul, 0, 2); });
    EXPECT_EQ(Eval(0), sBeforeOff) << Dump();
    EXPECT_EQ(Eval(1), sBeforeOn) << Dump();
    for (uint32_t u = 0; u < 2; u++) {
        EXPECT_FALSE(EqualArgs(&psMul->asDest[u], &asDest[u])) << Dump();
        EXPECT_TRUE(EqualArgs(psMul->apsOldDest[u], &psMul->asDest[u])) << Dump();
    }

    INST *psUnused = Place(IUMUL32);
    Do([&] {
        SetDestCount(psState, psUnused, 2);
        for (uint32_t u = 0; u < 2; u++) {
            SetDestUnused(psState, psUnused, u);
            SetOldDest(psState, psUnused, u, &asOld[u]);
        }
        SplitGroupOldValues(psState, psUnused, 0, 2);
    });
    EXPECT_EQ(psUnused->apsOldDest[0], nullptr);
    EXPECT_EQ(psUnused->apsOldDest[1], nullptr);

    INST *psWide = Place(IMOVHW);
    Do([&] {
        SetDestCount(psState, psWide, 65);
        for (uint32_t u = 0; u < 65; u++) {
            ARG sDest = MakeNewTempArg(psState);
            SetDestFromArg(psState, psWide, u, &sDest);
        }
        SetOldDest(psState, psWide, 3, &asOld[0]);
    });
    ExpectInternalError([&] { SplitGroupOldValues(psState, psWide, 0, 65); },
                        "QLU_MAXIMUM_CONSECUTIVE_REGISTER_SET_LENGTH");
}

/* A predicated write keeping another temporary's value (as the integer division leaves its
 * rounding steps) must be allocated that value's register, which nothing in the allocator does:
 * the old value is copied into the destination first, and the value itself stays readable. */
TEST_F(RegPrepTest, AWriteKeepingAnotherTemporaryKeepsItsOwnRegister)
{
    Do([&] { psState->uFlags2 &= ~QLU_FLAGS2_SSA_FORM; });
    ARG sA = Temp(), sOld = Temp(), sDest = Temp(), sSum = Temp(), sPred{};
    INST *psAdd = Place(IUADD32);
    Do([&] {
        psFunc->sCfg.psEntry = psBlock;
        SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
        sPred = MakeNewPredicateArg(psState);
        ARG sOne = Imm(1);
        SetSrcFromArg(psState, psAdd, 0, &sA);
        SetSrcFromArg(psState, psAdd, 1, &sOne);
        SetDestFromArg(psState, psAdd, 0, &sDest);
        SetOldDest(psState, psAdd, 0, &sOld);
        SetInstPredicate(psState, psAdd, &sPred, false);
        /* the kept value is read again after the write */
        EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD32, &sSum, &sDest, &sOld);
    });
    auto Eval = [&](uint32_t uPred) {
        InstEvaluator sEval(psState);
        sEval.SetTemp(sA.uNumber, 10);
        sEval.SetTemp(sOld.uNumber, 100);
        sEval.Set(QLU_REGTYPE_PREDICATE, sPred.uNumber, uPred);
        sEval.Run(psFunc);
        return sEval.Temp(sSum.uNumber);
    };
    ASSERT_EQ(Eval(0), 200u);
    ASSERT_EQ(Eval(1), 111u);
    Do([&] { TieOldValuesToDestinations(psState); });
    ASSERT_NE(psAdd->apsOldDest[0], nullptr);
    EXPECT_TRUE(EqualArgs(psAdd->apsOldDest[0], &psAdd->asDest[0])) << Dump();
    EXPECT_TRUE(EqualArgs(&psAdd->asDest[0], &sDest)) << Dump();
    EXPECT_EQ(Eval(0), 200u) << Dump();
    EXPECT_EQ(Eval(1), 111u) << Dump();
}

/* Folding can leave an immediate as the value a predicated write keeps: no colour gives the
 * destination that value, so it is loaded into the destination's register before the write. */
TEST_F(RegPrepTest, AWriteKeepingAnImmediateLoadsItIntoItsRegister)
{
    Do([&] { psState->uFlags2 &= ~QLU_FLAGS2_SSA_FORM; });
    ARG sA = Temp(), sDest = Temp(), sSum = Temp(), sPred{};
    INST *psMove = Place(IMOV);
    Do([&] {
        psFunc->sCfg.psEntry = psBlock;
        SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
        sPred = MakeNewPredicateArg(psState);
        ARG sSeven = Imm(7), sOne = Imm(1);
        SetSrcFromArg(psState, psMove, 0, &sA);
        SetDestFromArg(psState, psMove, 0, &sDest);
        SetOldDest(psState, psMove, 0, &sSeven);
        SetInstPredicate(psState, psMove, &sPred, false);
        EmitInst2Src(psState, psBlock, nullptr, nullptr, IUADD32, &sSum, &sDest, &sOne);
    });
    auto Eval = [&](uint32_t uPred) {
        InstEvaluator sEval(psState);
        sEval.SetTemp(sA.uNumber, 10);
        sEval.Set(QLU_REGTYPE_PREDICATE, sPred.uNumber, uPred);
        sEval.Run(psFunc);
        return sEval.Temp(sSum.uNumber);
    };
    ASSERT_EQ(Eval(0), 8u);
    ASSERT_EQ(Eval(1), 11u);
    Do([&] { TieOldValuesToDestinations(psState); });
    ASSERT_NE(psMove->apsOldDest[0], nullptr);
    EXPECT_TRUE(EqualArgs(psMove->apsOldDest[0], &psMove->asDest[0])) << Dump();
    EXPECT_EQ(Eval(0), 8u) << Dump();
    EXPECT_EQ(Eval(1), 11u) << Dump();
}

/* A one-copy arm that leads to the join runs under the branch's predicate (negated for the false
 * arm); a copy into a value live after the block keeps its old value when the arm is not taken. */
TEST_F(RegPrepTest, ShortArmsRunUnderTheirCondition)
{
    Do([&] { psState->uFlags2 &= ~QLU_FLAGS2_SSA_FORM; });
    CODEBLOCK *psArm = nullptr, *psJoin = nullptr;
    ARG sPred{}, sX = Temp(), sY = Temp(), sOut = Temp();
    INST *psCopy = nullptr;
    Do([&] {
        CFG *psCfg = &psFunc->sCfg;
        psCfg->psEntry = psBlock;
        psArm = AllocateBlock(psState, psCfg);
        psJoin = AllocateBlock(psState, psCfg);
        ARG sTwo = Imm(2);
        EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sOut, &sTwo);
        EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, &sPred, IUCOMP32, TEST_TYPE_LT,
                               &sX, &sY);
        SetBlockConditional(psState, psBlock, &sPred, psJoin, psArm, false);
        psCopy = EmitInst1Src(psState, psArm, nullptr, nullptr, IMOV, &sOut, &sX);
        SetBlockUncond(psState, psArm, psJoin);
        SetBlockUncond(psState, psJoin, psCfg->psExit);
        ARG sOne = Imm(1);
        EmitInst2Src(psState, psJoin, nullptr, nullptr, IUADD32, &sOut, &sOut, &sOne);
    });
    auto Eval = [&](uint32_t uX, uint32_t uY) {
        InstEvaluator sEval(psState);
        sEval.SetTemp(sX.uNumber, uX);
        sEval.SetTemp(sY.uNumber, uY);
        sEval.Run(psFunc);
        return sEval.Temp(sOut.uNumber);
    };
    const uint32_t auBefore[2] = {Eval(1, 5), Eval(7, 5)};
    ASSERT_EQ(auBefore[0], 3u);
    ASSERT_EQ(auBefore[1], 8u);
    Do([&] {
        LIVENESS_INFO sLiveness;
        memset(&sLiveness, 0, sizeof(sLiveness));
        ComputeLiveness(psState, &sLiveness, false, true);
        FlattenShortArms(psState, &sLiveness);
        FreeLiveness(psState, &sLiveness);
    });
    EXPECT_EQ(psCopy->psBlock, psBlock) << Dump();
    EXPECT_TRUE(IsPredicateNegate(psCopy)) << "the copy was on the false arm";
    ASSERT_NE(psCopy->apsOldDest[0], nullptr);
    EXPECT_EQ(Eval(1, 5), auBefore[0]) << Dump();
    EXPECT_EQ(Eval(7, 5), auBefore[1]) << Dump();
}

/* The two answers of an expanded vote, one copy in each arm: the arm is chosen by the whole
 * group's test, which no instance's predicate holds, so both copies stay behind the branch. */
TEST_F(RegPrepTest, AVotesArmsAreNotRunUnderEachInstancesPredicate)
{
    Do([&] { psState->uFlags2 &= ~QLU_FLAGS2_SSA_FORM; });
    ARG sPred{}, sX = Temp(), sVote = Temp();
    CODEBLOCK *apsArms[2] = {nullptr, nullptr};
    Do([&] {
        CFG *psCfg = &psFunc->sCfg;
        psCfg->psEntry = psBlock;
        CODEBLOCK *psJoin = AllocateBlock(psState, psCfg);
        ARG sZero = Imm(0);
        EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, &sPred, IICOMP32, TEST_TYPE_NEQ,
                               &sX, &sZero);
        for (uint32_t uArm = 0; uArm < 2; uArm++) {
            apsArms[uArm] = AllocateBlock(psState, psCfg);
            ARG sAnswer = Imm(uArm == 0 ? 0xFFFFFFFFu : 0u);
            EmitInst1Src(psState, apsArms[uArm], nullptr, nullptr, IMOV, &sVote, &sAnswer);
            SetBlockUncond(psState, apsArms[uArm], psJoin);
        }
        SetBlockConditional(psState, psBlock, &sPred, apsArms[0], apsArms[1], true);
        psBlock->u.sCond.eGroupOp = SHADER_GROUP_OP_ALL;
        SetBlockUncond(psState, psJoin, psCfg->psExit);
        ARG sOne = Imm(1);
        EmitInst2Src(psState, psJoin, nullptr, nullptr, IUADD32, &sVote, &sVote, &sOne);
        LIVENESS_INFO sLiveness;
        memset(&sLiveness, 0, sizeof(sLiveness));
        ComputeLiveness(psState, &sLiveness, false, true);
        FlattenShortArms(psState, &sLiveness);
        FreeLiveness(psState, &sLiveness);
    });
    for (CODEBLOCK *psArm : apsArms) {
        ASSERT_NE(GetFirstInst(psArm), nullptr) << Dump();
        EXPECT_EQ(GetFirstInst(psArm)->sPredSrc.uType, (uint32_t)QLU_REGTYPE_DUMMY) << Dump();
    }
    EXPECT_EQ(psBlock->u.sCond.eGroupOp, (uint32_t)SHADER_GROUP_OP_ALL);
}

/* A PHI whose arguments are constants: the source banks were fixed while they were PHI
 * arguments, so each copy must read its constant in a form the move's slot takes (a hardware
 * constant, or a temporary loaded with a value no constant holds) and still be a move whose
 * destination may take any bank. */
TEST_F(RegPrepTest, ConstantPhiArgumentsAreCopiedInAFormTheMoveReads)
{
    const uint32_t uNoConstant = 0x12345u;
    ARG sX = Temp(), sC = Temp(), sTest{};
    CODEBLOCK *psTrue = nullptr, *psFalse = nullptr, *psJoin = nullptr;
    Do([&] {
        CFG *psCfg = &psFunc->sCfg;
        psTrue = AllocateBlock(psState, psCfg);
        psFalse = AllocateBlock(psState, psCfg);
        psJoin = AllocateBlock(psState, psCfg);
        psCfg->psEntry = psBlock;
        ARG sOne = Imm(1), sThree = Imm(3);
        EmitInst1Src(psState, psBlock, nullptr, nullptr, IMOV, &sX, &sOne);
        EmitTestToNewPredicate(psState, psBlock, nullptr, nullptr, &sTest, IUCOMP32, TEST_TYPE_LT,
                               &sX, &sThree);
        SetBlockConditional(psState, psBlock, &sTest, psTrue, psFalse, false);
        SetBlockUncond(psState, psTrue, psJoin);
        SetBlockUncond(psState, psFalse, psJoin);
        SetBlockUncond(psState, psJoin, psCfg->psExit);
        INST *psPhi = InsertPhiInst(psState, psJoin, nullptr, &sC);
        ARG sNoConstant = Imm(uNoConstant), sZero = Imm(0);
        SetPhiSourceForEdge(psState, psPhi, psTrue, 0, &sNoConstant);
        SetPhiSourceForEdge(psState, psPhi, psFalse, 0, &sZero);
    });
    Do([&] { LeaveSSAForm(psState); });
    EXPECT_EQ(Run(sC), uNoConstant) << Dump();
    for (CODEBLOCK *psArm : {psTrue, psFalse}) {
        INST *psCopy = GetLastInst(psArm);
        ASSERT_NE(psCopy, nullptr) << Dump();
        EXPECT_EQ(psCopy->eOpcode, IMOV) << Dump();
        bool bLegal = false;
        Do([&] { bLegal = CanUseSrcArg(psState, psCopy, 0, &psCopy->asArg[0]); });
        EXPECT_TRUE(bLegal) << Dump();
    }
    /* Zero is a hardware constant; the other value is loaded first. */
    EXPECT_EQ(GetLastInst(psFalse)->asArg[0].uType, QLU_REGTYPE_SPECIAL_CONSTANT) << Dump();
    INST *psLoad = GetPrevInst(GetLastInst(psTrue));
    ASSERT_NE(psLoad, nullptr) << Dump();
    EXPECT_EQ(psLoad->eOpcode, ILOADIMM) << Dump();
}

/*
 * A coverage feedback in a block whose instances diverge reads a new predicate into which its
 * discard sense is folded: the same instances are discarded as before, and the feedback no longer
 * inverts its predicate. A constant condition is folded into a predicate move; a feedback in a
 * block that does not diverge keeps its sense, and only a constant condition of its is moved
 * into a predicate.
 */
TEST_F(RegPrepTest, DivergentFeedbackReadsItsDiscardSenseFromANewPredicate)
{
    Do([&] { psState->uFlags2 &= ~QLU_FLAGS2_SSA_FORM; });
    struct FEEDBACK {
        FUNC *psFunc;
        INST *psFeedback;
        ARG sX, sCond;
    };
    /* A feedback on (x < 3), or on the constant uConstant when it is given. */
    auto Build = [&](bool bInhibit, bool bUniform, const uint32_t *puConstant) {
        FEEDBACK s{};
        s.sX = Temp();
        Do([&] {
            s.psFunc = AllocFunction(psState, nullptr);
            s.psFunc->eProgram = PROGRAM_MAIN;
            CFG *psCfg = &s.psFunc->sCfg;
            CODEBLOCK *psEntry = AllocateBlock(psState, psCfg);
            psCfg->psEntry = psEntry;
            psEntry->bUniformPred = bUniform;
            SetBlockUncond(psState, psEntry, psCfg->psExit);
            if (puConstant != nullptr) {
                s.sCond = Imm(*puConstant);
            } else {
                ARG sThree = Imm(3);
                EmitTestToNewPredicate(psState, psEntry, nullptr, nullptr, &s.sCond, IUCOMP32,
                                       TEST_TYPE_LT, &s.sX, &sThree);
            }
            s.psFeedback = AllocInst(psState, nullptr);
            SetOpcode(psState, s.psFeedback, IISPCFB);
            SetSrcFromArg(psState, s.psFeedback, ISPFEEDBACK_PREDICATE_ARGINDEX, &s.sCond);
            for (uint32_t uSrc = 1; uSrc < GetArgumentCount(s.psFeedback); uSrc++)
                SetSrcUnused(psState, s.psFeedback, uSrc);
            SetDestUnused(psState, s.psFeedback, ISPCFB_PREDICATE_DESTINDEX);
            s.psFeedback->u.psISPFeedback->bFlag5 = bInhibit ? 1 : 0;
            AppendInst(psState, psEntry, s.psFeedback);
        });
        return s;
    };
    auto Discards = [&](const FEEDBACK &s, uint32_t uX) {
        InstEvaluator sEval(psState);
        sEval.SetTemp(s.sX.uNumber, uX);
        try {
            sEval.Run(s.psFunc);
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what() << "\n" << Dump();
        }
        return sEval.bDiscarded;
    };

    const uint32_t uZero = 0, uOne = 1;
    FEEDBACK asCase[] = {Build(false, false, nullptr), Build(true, false, nullptr),
                         Build(true, false, &uZero), Build(true, true, nullptr),
                         Build(true, true, &uOne)};
    const uint32_t auX[] = {1, 5};
    bool abBefore[5][2];
    for (uint32_t u = 0; u < 5; u++)
        for (uint32_t v = 0; v < 2; v++)
            abBefore[u][v] = Discards(asCase[u], auX[v]);
    /* Inhibition inverts the sense: x = 1 survives without it and is discarded with it. */
    ASSERT_FALSE(abBefore[0][0]);
    ASSERT_TRUE(abBefore[1][0]);
    ASSERT_FALSE(abBefore[2][0]) << "the constant 0 with the sense inverted keeps every instance";

    Do([&] { PredicateDivergentFeedbacks(psState); });
    for (uint32_t u = 0; u < 5; u++) {
        SCOPED_TRACE(u);
        for (uint32_t v = 0; v < 2; v++)
            EXPECT_EQ(Discards(asCase[u], auX[v]), abBefore[u][v]) << "x = " << auX[v] << "\n"
                                                                   << Dump();
    }
    for (uint32_t u = 0; u < 3; u++) {
        const INST *psFeedback = asCase[u].psFeedback;
        EXPECT_EQ(psFeedback->u.psISPFeedback->bFlag5, 0u) << u;
        EXPECT_EQ(psFeedback->sPredSrc.uType, QLU_REGTYPE_DUMMY) << "a feedback takes no predicate";
    }
    /* The new predicate is tested from the old one's value. */
    const ARG &sNew = asCase[1].psFeedback->asArg[ISPFEEDBACK_PREDICATE_ARGINDEX];
    ASSERT_EQ(sNew.uType, QLU_REGTYPE_PREDICATE);
    EXPECT_FALSE(EqualArgs(&sNew, &asCase[1].sCond));
    INST *psTest = GetPrevInst(asCase[1].psFeedback);
    ASSERT_NE(psTest, nullptr);
    ASSERT_EQ(psTest->eOpcode, IUCOMP32) << Dump();
    INST *psValue = GetPrevInst(psTest);
    ASSERT_EQ(psValue->eOpcode, ICPS) << Dump();
    EXPECT_TRUE(EqualArgs(&psValue->asArg[2], &asCase[1].sCond));
    /* A known survival reaches the feedback through a predicate too. */
    EXPECT_EQ(asCase[2].psFeedback->asArg[0].uType, QLU_REGTYPE_PREDICATE) << Dump();
    /* Not diverging, the feedback keeps its flag and its predicate. */
    EXPECT_EQ(asCase[3].psFeedback->u.psISPFeedback->bFlag5, 1u);
    EXPECT_TRUE(EqualArgs(&asCase[3].psFeedback->asArg[0], &asCase[3].sCond));
    /* Nor does a constant condition there (an unconditional demote), but it is read from a
     * predicate, the only form the feedback encodes. */
    EXPECT_EQ(asCase[4].psFeedback->u.psISPFeedback->bFlag5, 1u);
    EXPECT_EQ(asCase[4].psFeedback->asArg[0].uType, QLU_REGTYPE_PREDICATE) << Dump();
}

/* Only a feedback that reports nothing but its discard is read this way. */
TEST_F(RegPrepTest, DivergentFeedbackReportingCoverageIsRefused)
{
    INST *psFeedback = Place(IISPCFB);
    Do([&] {
        psBlock->bUniformPred = false;
        SetSrc(psState, psFeedback, ISPFEEDBACK_PREDICATE_ARGINDEX, QLU_REGTYPE_IMMEDIATE, 1);
        psFeedback->u.psISPFeedback->bCoverage = 1;
    });
    ExpectInternalError([&] { PredicateDivergentFeedbacks(psState); }, "bCoverage");
}
