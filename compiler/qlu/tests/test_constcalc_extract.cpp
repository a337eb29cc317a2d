/*
 * Constant-calculation extraction: the secondary program run before the main
 * program computes what the unsplit main program computed, with uniform work
 * moved out of the main program.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "compiler_state.h"
#include "frontend/icvt.h"
#include "inst_eval.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir_fixture.h"
#include "opt/optpasses.h"
#include "opt/regpack.h"
#include "ssa_program_fixture.h"

namespace {

class ConstCalcExtractTest : public IrTest {
protected:
    void SetUp() override
    {
        IrTest::SetUp();
        Do([&] {
            psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
            psState->uCompilerFlags |= UF_EXTRACTCONSTANTCALCS;
            psState->sConstCalcProg.uInRegisterConstantLimit = 16;
            psState->sConstCalcProg.uSharedRegisterLimit = 16;
            psSecondary = AllocFunction(psState, "secondary");
            psSecondary->eProgram = PROGRAM_SECONDARY;
            psState->psSecAttrProg = psSecondary;
            psFunc->sCfg.psEntry = psBlock;
        });
    }

    std::string Dump() { return ::Dump(psState); }

    INST *Op(CODEBLOCK *psTo, uint32_t eOpcode, const ARG &sDest, std::vector<ARG> asSrcs)
    {
        INST *psInst = Place(eOpcode, psTo);
        Do([&] {
            SetDestFromArg(psState, psInst, 0, &sDest);
            for (uint32_t uSrc = 0; uSrc < asSrcs.size(); uSrc++)
                SetSrcFromArg(psState, psInst, uSrc, &asSrcs[uSrc]);
        });
        return psInst;
    }
    INST *Compare(CODEBLOCK *psTo, ARG *psPred, const ARG &sA, const ARG &sB)
    {
        INST *psInst = nullptr;
        Do([&] {
            psInst = EmitTestToNewPredicate(psState, psTo, nullptr, nullptr, psPred, IFCOMP,
                                            TEST_TYPE_LT, &sA, &sB);
        });
        return psInst;
    }

    /* Runs the secondary program, then the main one, from the shared registers and per-thread
     * inputs given; the value of sResult. */
    uint32_t Run(const ARG &sResult, const std::vector<std::pair<ARG, uint32_t>> &asInputs)
    {
        InstEvaluator sEval(psState);
        for (const auto &sInput : asInputs)
            sEval.Set(sInput.first.uType, sInput.first.uNumber, sInput.second);
        try {
            sEval.Run(psSecondary);
            sEval.Run(psFunc);
            return sEval.Temp(sResult.uNumber);
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what() << "\n" << Dump();
            return 0;
        }
    }

    uint32_t MainCount(uint32_t eOpcode)
    {
        uint32_t uCount = 0;
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
            for (INST *ps = GetFirstInst(psFunc->sCfg.apsAllBlocks[uBlock]); ps != nullptr;
                 ps = GetNextInst(ps))
                uCount += ps->eOpcode == eOpcode ? 1 : 0;
        return uCount;
    }

    static uint32_t F(float f) { return InstEvaluator::U(f); }

    FUNC *psSecondary = nullptr;
    ARG sS0 = Reg(QLU_REGTYPE_SHARED, 3), sS1 = Reg(QLU_REGTYPE_SHARED, 4);
};

/*
 * Uniform arithmetic moves out, the main program reading its result through a result register
 * that records the channels read; an intermediate value only the secondary program reads stops
 * being a result and gives its shared register back.
 */
TEST_F(ConstCalcExtractTest, UniformArithmeticMovesAndUnreadResultsAreDropped)
{
    ARG sSum = Temp(), sProduct = Temp(), sThread = Temp(), sOut = Temp();
    Op(psBlock, IFADD, sSum, {sS0, sS1});
    Op(psBlock, IFMUL, sProduct, {sSum, sSum});
    Op(psBlock, IFADD, sOut, {sProduct, sThread});
    Do([&] { SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit); });
    const std::vector<std::pair<ARG, uint32_t>> asIn = {
        {sS0, F(1.5f)}, {sS1, F(2.0f)}, {sThread, F(-4.0f)}};
    const uint32_t uBefore = Run(sOut, asIn);
    ASSERT_EQ(uBefore, F(3.5f * 3.5f - 4.0f));

    Do([&] { ExtractConstantCalculations(psState); });
    EXPECT_EQ(Run(sOut, asIn), uBefore) << Dump();
    EXPECT_EQ(MainCount(IFMUL), 0u) << Dump();
    EXPECT_EQ(MainCount(IFADD), 1u);
    const CONST_CALC_PROG *psProg = &psState->sConstCalcProg;
    ASSERT_EQ(psProg->uNumResults, 1u) << "the sum is read by the secondary program only";
    EXPECT_EQ(psProg->uConstSharedRegCount, 1u);
    ASSERT_NE(psProg->psResultHead->psOutFixedReg->auValidByteMask, nullptr);
    EXPECT_NE(psProg->psResultHead->psOutFixedReg->auValidByteMask[0], 0u);
    EXPECT_EQ(psState->psConstCalcState, nullptr);
}

/* A uniform value that an output binding reads keeps its register there, copied from the result
 * register in the main program. */
TEST_F(ConstCalcExtractTest, AValueBoundToAnOutputIsCopiedFromItsResult)
{
    ARG sSum = Temp();
    Op(psBlock, IFADD, sSum, {sS0, sS1});
    FIXED_REG *psOut = nullptr;
    Do([&] {
        SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
        psOut = AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT,
                                QLU_REGTYPE_PIXEL_OUTPUT, 0, 1, sSum.uNumber, QLU_UNDEF, 0);
    });
    const std::vector<std::pair<ARG, uint32_t>> asIn = {{sS0, F(1.5f)}, {sS1, F(2.0f)}};
    const uint32_t uBefore = Run(sSum, asIn);
    Do([&] { ExtractConstantCalculations(psState); });
    EXPECT_EQ(psOut->auVRegNum[0], sSum.uNumber);
    EXPECT_EQ(MainCount(IFADD), 0u) << Dump();
    EXPECT_EQ(MainCount(IMOV), 1u) << Dump();
    EXPECT_EQ(Run(sSum, asIn), uBefore) << Dump();
}

/* With no room for results nothing moves, not even a sample the secondary program already has. */
TEST_F(ConstCalcExtractTest, ZeroBudgetChangesNothing)
{
    psState->sConstCalcProg.uSharedRegisterLimit = 0;
    ARG sSum = Temp(), sSampled = Temp();
    Op(psBlock, IFADD, sSum, {sS0, sS1});
    INST *psSample = Place(ISMP, psSecondary->sCfg.psExit);
    Do([&] { SetDestFromArg(psState, psSample, 0, &sSampled); });
    Do([&] { ExtractConstantCalculations(psState); });
    EXPECT_EQ(MainCount(IFADD), 1u);
    EXPECT_EQ(psSample->eOpcode, ISMP);
    EXPECT_EQ(psState->sConstCalcProg.uNumResults, 0u);

    /* With room, the secondary program's sample reads its precomputed result. */
    psState->sConstCalcProg.uSharedRegisterLimit = 4;
    Do([&] { ExtractConstantCalculations(psState); });
    EXPECT_EQ(psSample->eOpcode, ISMPREPLACE);
    EXPECT_EQ(psSample->asArg[18].uType, QLU_REGTYPE_IMMEDIATE);
    EXPECT_EQ(MainCount(IFADD), 0u);
}

/* A multiply-add of two uniform values and a per-thread addend: the product moves, the add stays;
 * a precise one stays whole, and strict float math keeps every one whole. */
TEST_F(ConstCalcExtractTest, UniformProductOfAMultiplyAddMoves)
{
    ARG sThread = Temp(), sOut = Temp();
    INST *psMad = Op(psBlock, IFMAD, sOut, {sS0, sS1, sThread});
    Do([&] {
        SetSourceNegate(psState, psMad, 1, true);
        SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
    });
    const std::vector<std::pair<ARG, uint32_t>> asIn = {
        {sS0, F(3.0f)}, {sS1, F(0.25f)}, {sThread, F(10.0f)}};
    const uint32_t uBefore = Run(sOut, asIn);
    ASSERT_EQ(uBefore, F(9.25f));

    psState->uCompilerFlags2 |= UF2_STRICT_FPMATH;
    Do([&] { ExtractConstantCalculations(psState); });
    EXPECT_EQ(psMad->eOpcode, IFMAD);
    psState->uCompilerFlags2 &= ~UF2_STRICT_FPMATH;
    Do([&] { ExtractConstantCalculations(psState); });
    EXPECT_EQ(psMad->eOpcode, IFADD) << Dump();
    EXPECT_EQ(Run(sOut, asIn), uBefore) << Dump();
    ASSERT_NE(GetFirstInst(psSecondary->sCfg.psExit), nullptr);
    EXPECT_EQ(GetFirstInst(psSecondary->sCfg.psExit)->eOpcode, IFMUL);
}

/*
 * An if/else on a uniform condition whose arms compute uniform values moves whole: the main
 * program jumps from the condition block to the join, and the join's PHI becomes a result.
 */
TEST_F(ConstCalcExtractTest, UniformIfElseMovesAsAWhole)
{
    CODEBLOCK *psThen = nullptr, *psElse = nullptr, *psJoin = nullptr;
    ARG sCond{}, sA = Temp(), sB = Temp(), sPhi = Temp(), sThread = Temp(), sOut = Temp();
    Compare(psBlock, &sCond, sS0, sS1);
    Do([&] {
        psThen = AllocateBlock(psState, &psFunc->sCfg);
        psElse = AllocateBlock(psState, &psFunc->sCfg);
        psJoin = AllocateBlock(psState, &psFunc->sCfg);
        SetBlockConditional(psState, psBlock, &sCond, psThen, psElse, true);
        SetBlockUncond(psState, psThen, psJoin);
        SetBlockUncond(psState, psElse, psJoin);
        SetBlockUncond(psState, psJoin, psFunc->sCfg.psExit);
    });
    Op(psThen, IFADD, sA, {sS0, sS0});
    Op(psElse, IFMUL, sB, {sS1, sS1});
    Do([&] {
        INST *psPhi = InsertPhiInst(psState, psJoin, nullptr, &sPhi);
        SetPhiSourceForEdge(psState, psPhi, psThen, 0, &sA);
        SetPhiSourceForEdge(psState, psPhi, psElse, 0, &sB);
    });
    Op(psJoin, IFADD, sOut, {sPhi, sThread});
    const std::vector<std::vector<std::pair<ARG, uint32_t>>> aasIn = {
        {{sS0, F(1.0f)}, {sS1, F(3.0f)}, {sThread, F(0.5f)}},
        {{sS0, F(5.0f)}, {sS1, F(3.0f)}, {sThread, F(0.5f)}}};
    std::vector<uint32_t> auBefore;
    for (const auto &asIn : aasIn)
        auBefore.push_back(Run(sOut, asIn));
    ASSERT_EQ(auBefore[0], F(2.5f));
    ASSERT_EQ(auBefore[1], F(9.5f));

    Do([&] { ExtractConstantCalculations(psState); });
    for (size_t u = 0; u < aasIn.size(); u++)
        EXPECT_EQ(Run(sOut, aasIn[u]), auBefore[u]) << Dump();
    EXPECT_EQ(MainCount(IFMUL), 0u) << Dump();
    EXPECT_EQ(MainCount(IPHI), 0u);
    EXPECT_EQ(MainCount(IFCOMP), 0u);
    for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
        EXPECT_NE(psFunc->sCfg.apsAllBlocks[uBlock]->eType, CBTYPE_COND) << Dump();
}

/* A uniform comparison read by a per-thread branch comes back as a compare of a result register
 * with zero, taking the same way for both outcomes. */
TEST_F(ConstCalcExtractTest, UniformPredicateReadByAPerThreadBranchIsHandedOver)
{
    CODEBLOCK *psThen = nullptr, *psJoin = nullptr;
    ARG sCond{}, sThread = Temp(), sA = Temp(), sPhi = Temp();
    Compare(psBlock, &sCond, sS0, sS1);
    Do([&] {
        psThen = AllocateBlock(psState, &psFunc->sCfg);
        psJoin = AllocateBlock(psState, &psFunc->sCfg);
        SetBlockConditional(psState, psBlock, &sCond, psThen, psJoin, false);
        SetBlockUncond(psState, psThen, psJoin);
        SetBlockUncond(psState, psJoin, psFunc->sCfg.psExit);
    });
    Op(psThen, IFMUL, sA, {sThread, sThread});
    Do([&] {
        INST *psPhi = InsertPhiInst(psState, psJoin, nullptr, &sPhi);
        SetPhiSourceForEdge(psState, psPhi, psThen, 0, &sA);
        SetPhiSourceForEdge(psState, psPhi, psBlock, 1, &sThread);
    });
    const std::vector<std::vector<std::pair<ARG, uint32_t>>> aasIn = {
        {{sS0, F(1.0f)}, {sS1, F(3.0f)}, {sThread, F(3.0f)}},
        {{sS0, F(5.0f)}, {sS1, F(3.0f)}, {sThread, F(3.0f)}}};
    std::vector<uint32_t> auBefore;
    for (const auto &asIn : aasIn)
        auBefore.push_back(Run(sPhi, asIn));
    ASSERT_EQ(auBefore[0], F(9.0f));
    ASSERT_EQ(auBefore[1], F(3.0f));

    Do([&] { ExtractConstantCalculations(psState); });
    for (size_t u = 0; u < aasIn.size(); u++)
        EXPECT_EQ(Run(sPhi, aasIn[u]), auBefore[u]) << Dump();
    ASSERT_EQ(MainCount(IFCOMP), 1u) << Dump();
    INST *psCompare = GetFirstInst(psBlock);
    ASSERT_NE(psCompare, nullptr);
    EXPECT_EQ(psCompare->eOpcode, IFCOMP);
    EXPECT_EQ(GetInstTestType(psState, psCompare), (uint32_t)TEST_TYPE_NEQ);
    EXPECT_EQ(psCompare->asArg[1].uType, QLU_REGTYPE_IMMEDIATE);
}

/* A branch around a loop that reads per-thread values stays in the main program. */
TEST_F(ConstCalcExtractTest, RegionHoldingAPerThreadLoopStays)
{
    CODEBLOCK *psThen = nullptr, *psHeader = nullptr, *psAfter = nullptr;
    ARG sCond{}, sLoop{}, sA = Temp(), sI = Temp(), sI1 = Temp(), sThread = Temp();
    Compare(psBlock, &sCond, sS0, sS1);
    Do([&] {
        psThen = AllocateBlock(psState, &psFunc->sCfg);
        psHeader = AllocateBlock(psState, &psFunc->sCfg);
        psAfter = AllocateBlock(psState, &psFunc->sCfg);
        SetBlockConditional(psState, psBlock, &sCond, psThen, psHeader, true);
        SetBlockUncond(psState, psThen, psHeader);
    });
    Op(psThen, IFADD, sA, {sS0, sS0});
    Do([&] {
        INST *psPhi = InsertPhiInst(psState, psHeader, nullptr, &sI);
        ARG sZero = Reg(QLU_REGTYPE_IMMEDIATE, 0);
        SetPhiSourceForEdge(psState, psPhi, psThen, 0, &sZero);
        SetPhiSourceForEdge(psState, psPhi, psBlock, 1, &sZero);
    });
    Op(psHeader, IFADD, sI1, {sI, sThread});
    Compare(psHeader, &sLoop, sI1, sThread);
    Do([&] {
        SetBlockConditional(psState, psHeader, &sLoop, psHeader, psAfter, false);
        INST *psPhi = GetFirstInst(psHeader);
        SetPhiSourceForEdge(psState, psPhi, psHeader, 0, &sI1);
        SetBlockUncond(psState, psAfter, psFunc->sCfg.psExit);
    });
    Do([&] { ExtractConstantCalculations(psState); });
    /* The arm's own addition moves alone; the branch around it stays. */
    EXPECT_EQ(psBlock->eType, CBTYPE_COND) << Dump();
    EXPECT_EQ(psSecondary->sCfg.uNumBlocks, 1u) << Dump();
}

/*
 * A uniform loop moves whole. Its sum is also bound to an output, so the per-thread program keeps
 * the sum's register, copied from the result register; the loop's own reader of the sum, which
 * moved with it, reads the result register in the secondary program.
 */
TEST_F(ConstCalcExtractTest, AMovedLoopReadsTheResultOfAValueItAlsoHandsOver)
{
    CODEBLOCK *psHeader = nullptr, *psBody = nullptr;
    ARG sLoop{}, sSum = Temp(), sSum1 = Temp(), sI = Temp(), sI1 = Temp();
    const ARG sZero = Reg(QLU_REGTYPE_IMMEDIATE, 0), sOne = Reg(QLU_REGTYPE_IMMEDIATE, F(1.0f));
    const ARG sThree = Reg(QLU_REGTYPE_IMMEDIATE, F(3.0f));
    Do([&] {
        psHeader = AllocateBlock(psState, &psFunc->sCfg);
        psBody = AllocateBlock(psState, &psFunc->sCfg);
        SetBlockUncond(psState, psBlock, psHeader);
        SetBlockUncond(psState, psBody, psHeader);
        for (const ARG *ps : {&sSum, &sI}) {
            INST *psPhi = InsertPhiInst(psState, psHeader, nullptr, ps);
            SetPhiSourceForEdge(psState, psPhi, psBlock, 0, &sZero);
        }
    });
    Compare(psHeader, &sLoop, sI, sThree);
    Do([&] { SetBlockConditional(psState, psHeader, &sLoop, psBody, psFunc->sCfg.psExit, true); });
    Op(psBody, IFADD, sSum1, {sSum, sS0});
    Op(psBody, IFADD, sI1, {sI, sOne});
    FIXED_REG *psOut = nullptr;
    Do([&] {
        for (INST *psPhi = GetFirstInst(psHeader); psPhi->eOpcode == IPHI;
             psPhi = GetNextInst(psPhi))
            SetPhiSourceForEdge(psState, psPhi, psBody, 0,
                                psPhi->asDest[0].uNumber == sSum.uNumber ? &sSum1 : &sI1);
        psOut = AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT,
                                QLU_REGTYPE_PIXEL_OUTPUT, 0, 1, sSum.uNumber, QLU_UNDEF, 0);
    });
    const std::vector<std::pair<ARG, uint32_t>> asIn = {{sS0, F(0.25f)}};
    ASSERT_EQ(Run(sSum, asIn), F(0.75f));

    Do([&] { ExtractConstantCalculations(psState); });
    EXPECT_EQ(MainCount(IFADD), 0u) << Dump();
    EXPECT_EQ(psOut->auVRegNum[0], sSum.uNumber);
    EXPECT_EQ(Run(sSum, asIn), F(0.75f)) << Dump();
}

} // namespace
