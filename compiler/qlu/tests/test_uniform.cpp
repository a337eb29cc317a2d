/* Uniformity analysis: which temporaries every instance shares, which blocks every instance runs
 * or none does, and the rewrites that follow from it. */
#include <ostream>
#include <set>
#include <string>
#include <tuple>

#include "cfg/dominators.h"
#include "frontend/icvt.h"
#include "liveness_fixture.h"
#include "opt/uniform.h"
#include "ssa_program_fixture.h"
#include "texture/qlutexture.h"

namespace {

class UniformityTest : public LivenessTest {
protected:
    /* A temporary bound to an input register of the hardware type. */
    ARG Input(uint32_t eHwType, uint32_t uHwNumber = 0)
    {
        ARG sTemp = Temp();
        Do([&] {
            AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, eHwType, uHwNumber, 1,
                            sTemp.uNumber, QLU_UNDEF, 0);
        });
        return sTemp;
    }

    ARG Op(CODEBLOCK *psTo, uint32_t eOpcode, std::vector<ARG> asSrcs)
    {
        ARG sDest = Temp();
        Emit(psTo, eOpcode, sDest, asSrcs);
        return sDest;
    }

    /* The branch at the end of the block (made by Shape) tests the value. */
    void BranchOn(size_t uBranch, const ARG &sValue)
    {
        Do([&] {
            INST *psMovp = apsBranchPred[uBranch];
            CODEBLOCK *psAt = psMovp->psBlock;
            SetSrcFromArg(psState, psMovp, 0, &sValue);
            RemoveInstFromBlock(psState, psAt, psMovp);
            AppendInst(psState, psAt, psMovp);
        });
    }

    void Analyse()
    {
        Do([&] {
            psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
            AnalyseUniformity(psState);
        });
    }

    bool Uniform(const ARG &sTemp)
    {
        VREGISTER *psVReg = nullptr;
        Do([&] { psVReg = GetVRegister(psState, QLU_REGTYPE_TEMP, sTemp.uNumber); });
        return psVReg != nullptr && psVReg->bUniform != 0;
    }

    uint32_t Count(uint32_t eOpcode)
    {
        uint32_t uCount = 0;
        for (INST *psInst : Insts())
            uCount += psInst->eOpcode == eOpcode ? 1 : 0;
        return uCount;
    }

    INST *Sample(CODEBLOCK *psTo, const ARG &sCoord)
    {
        INST *psSmp = Emit(psTo, ISMP, Temp(), {});
        Do([&] {
            SetArgumentCount(psState, psSmp, SMP_ARGUMENT_COUNT);
            for (uint32_t uArg = 0; uArg < SMP_ARGUMENT_COUNT; uArg++)
                SetSrcUnused(psState, psSmp, uArg);
            psSmp->u.psSmp->uCoordCount = 1;
            psSmp->u.psSmp->uDataSize = 1;
            SetSrcFromArg(psState, psSmp, SMP_DATA_ARG_START, &sCoord);
        });
        return psSmp;
    }

    INST *Iteration(CODEBLOCK *psTo)
    {
        INST *psIter = Emit(psTo, IFITERATION, Temp(), {});
        Do([&] {
            SetArgumentCount(psState, psIter, FITERATION_COEFF_ARG_START + COEFFICIENT_SET_SIZE);
            for (uint32_t uArg = 0; uArg < GetArgumentCount(psIter); uArg++)
                SetSrcUnused(psState, psIter, uArg);
            SetSrc(psState, psIter, FITERATION_COEFF_ARG_START, QLU_REGTYPE_COEFFICIENT, 0);
        });
        return psIter;
    }

    /* An iteration of one coefficient set of array uArray, chosen by sIndex. */
    INST *IndexedIteration(CODEBLOCK *psTo, uint32_t uArray, const ARG &sIndex)
    {
        INST *psIter = Iteration(psTo);
        Do([&] {
            psIter->u.psIteration->uRepeat = 1;
            psIter->u.psIteration->uIndexAlignment = 1;
            SetSrcFromArg(psState, psIter, FITERATION_INDEX_ARG, &sIndex);
            for (uint32_t uPart = 0; uPart < COEFFICIENT_SET_SIZE; uPart++) {
                ARG sCoeff = Reg(QLU_REGTYPE_REGARRAY, uArray);
                sCoeff.uArrayOffset = uPart;
                SetSrcFromArg(psState, psIter, FITERATION_COEFF_ARG_START + uPart, &sCoeff);
            }
        });
        return psIter;
    }
};

/*
 * How the program is built before the analysis runs. In SSA form each use-def chain knows its
 * definition, and the analysis then propagates states from the uses its walk noted; otherwise it
 * walks the chains. Both ways must reach the same states, so the cases below run in both.
 */
enum class Form { Chains, SSA };

std::string FormName(Form eForm)
{
    return eForm == Form::SSA ? "SSA" : "Chains";
}

void PrintTo(Form eForm, std::ostream *psOut)
{
    *psOut << FormName(eForm);
}

const auto FORMS = ::testing::Values(Form::Chains, Form::SSA);

template <typename CASE>
class UniformityInForm : public UniformityTest,
                         public ::testing::WithParamInterface<std::tuple<Form, CASE>> {
protected:
    void SetUp() override
    {
        UniformityTest::SetUp();
        if (std::get<0>(this->GetParam()) == Form::SSA)
            psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }
    const CASE &Case() const { return std::get<1>(this->GetParam()); }
};

/* The cases without a parameter of their own. */
struct NoCase {};
void PrintTo(NoCase, std::ostream *psOut)
{
    *psOut << "-";
}
class UniformityFormTest : public UniformityInForm<NoCase> {};

TEST_P(UniformityFormTest, InputsAndWhatIsComputedFromThem)
{
    Shape({{1}, {}});
    ARG sVertex = Input(QLU_REGTYPE_VERTEX_INPUT), sShared = Input(QLU_REGTYPE_SHARED);
    ARG sOneForAll = Input(QLU_REGTYPE_SPECIAL_REGISTER, 31);
    ARG sPerInstance = Input(QLU_REGTYPE_SPECIAL_REGISTER, 30);
    ARG sFromVertex = Op(psBlock, IFADD, {sVertex, sShared});
    ARG sFromShared = Op(psBlock, IFMUL, {sShared, sOneForAll});
    ARG sFromSpecial = Op(psBlock, IFMUL, {sPerInstance, Imm(2)});
    ARG sConstant = Op(psBlock, IFADD, {Imm(1), Imm(2)});
    ARG sDirectRead = Op(psBlock, IFADD, {Reg(QLU_REGTYPE_VERTEX_INPUT, 3), Imm(2)});
    for (const ARG &sResult : {sFromVertex, sFromShared, sFromSpecial, sConstant, sDirectRead})
        Output(sResult);
    Analyse();
    EXPECT_FALSE(Uniform(sVertex));
    EXPECT_TRUE(Uniform(sShared));
    EXPECT_FALSE(Uniform(sFromVertex));
    EXPECT_TRUE(Uniform(sFromShared));
    EXPECT_FALSE(Uniform(sFromSpecial));
    EXPECT_TRUE(Uniform(sConstant));
    EXPECT_FALSE(Uniform(sDirectRead));
}

/* A texel address whose base is uniform differs only in its low 8 bits: clearing them gives a
 * uniform value, anything else is divergent. */
TEST_P(UniformityFormTest, TexelAddressDivergentOnlyInItsLowBits)
{
    Shape({{1}, {}});
    ARG sShared = Input(QLU_REGTYPE_SHARED), sVertex = Input(QLU_REGTYPE_VERTEX_INPUT);
    ARG sLow = Temp(), sAddress = Temp();
    INST *psAddr =
        Emit(psBlock, ITEXELADDR, sLow, {sVertex, Imm(0), Imm(0), Imm(0), sShared, sShared});
    Do([&] {
        SetDestCount(psState, psAddr, 2);
        SetDestFromArg(psState, psAddr, 1, &sAddress);
    });
    ARG sCleared = Op(psBlock, IAND, {sAddress, Imm(0xFFFFFF00u)});
    ARG sLowKept = Op(psBlock, IAND, {Imm(0xFFFFFFF0u), sAddress});
    ARG sNext = Op(psBlock, IUADD32, {sAddress, Imm(1)});
    for (const ARG &sResult : {sLow, sCleared, sLowKept, sNext})
        Output(sResult);
    Analyse();
    EXPECT_FALSE(Uniform(sLow));
    EXPECT_FALSE(Uniform(sAddress));
    EXPECT_TRUE(Uniform(sCleared));
    EXPECT_FALSE(Uniform(sLowKept));
    EXPECT_FALSE(Uniform(sNext));
}

/* A per-instance predicate on a write of two results of which only the first keeps an old
 * destination: the second is written whatever the predicate says, so only the first differs.
 * Built in SSA form, so that each chain knows its definition and the analysis reads the uses it
 * noted rather than the chains. */
TEST_F(UniformityTest, APredicateReachesOnlyTheResultsThatKeepAnOldDestination)
{
    Do([&] { psState->uFlags2 |= QLU_FLAGS2_SSA_FORM; });
    Shape({{1}, {}});
    ARG sShared = Input(QLU_REGTYPE_SHARED), sVertex = Input(QLU_REGTYPE_VERTEX_INPUT);
    ARG sPred;
    Do([&] { sPred = MakeNewPredicateArg(psState); });
    Emit(psBlock, IMOVPRED, sPred, {sVertex});
    ARG sKept = Temp(), sWritten = Temp();
    INST *psWrite = Emit(psBlock, IUMADD64, sKept, {sShared, Imm(2), Imm(3), Imm(4)});
    Do([&] {
        SetDestCount(psState, psWrite, 2);
        SetDestFromArg(psState, psWrite, 1, &sWritten);
        SetInstPredicate(psState, psWrite, &sPred, false);
        SetOldDest(psState, psWrite, 0, &sShared);
    });
    Output(sKept);
    Output(sWritten);
    Analyse();
    EXPECT_FALSE(Uniform(sKept));
    EXPECT_TRUE(Uniform(sWritten));
}

class UniformityBranchTest : public UniformityInForm<bool> {};

/* 0 branches to 1 or 2, both join in 3 (the exit). */
TEST_P(UniformityBranchTest, ADivergentBranchMakesItsArmsAndTheirJoinDivergent)
{
    bool bDivergent = Case();
    Shape({{1, 2}, {3}, {3}, {}});
    ARG sCondition = Input(bDivergent ? QLU_REGTYPE_VERTEX_INPUT : QLU_REGTYPE_SHARED);
    BranchOn(0, sCondition);
    ARG sThen = Op(apsBlocks[1], IFMOV, {Imm(1)});
    ARG sElse = Op(apsBlocks[2], IFMOV, {Imm(2)});
    ARG sJoined = Temp();
    Emit(apsBlocks[3], IPHI, sJoined, JoinArgs(apsBlocks[3], apsBlocks[1], sThen, sElse));
    Output(sJoined);
    Analyse();
    EXPECT_EQ(apsBlocks[0]->bUniformPred, 1);
    EXPECT_EQ(apsBlocks[1]->bUniformPred, bDivergent ? 0 : 1);
    EXPECT_EQ(apsBlocks[2]->bUniformPred, bDivergent ? 0 : 1);
    EXPECT_EQ(apsBlocks[3]->bUniformPred, 1);
    EXPECT_TRUE(Uniform(sThen));
    EXPECT_EQ(Uniform(sJoined), !bDivergent);
}

/* How the value the case picks reaches what the test looks at. */
enum class UseKind { Source, OldDest, Predicate, Switch };
struct UseCase {
    UseKind eKind;
    bool bDivergent;
};
class UniformityUseTest : public UniformityInForm<UseCase> {};

std::string UseCaseName(const ::testing::TestParamInfo<std::tuple<Form, UseCase>> &sInfo)
{
    static const char *const apszKinds[] = {"Source", "OldDest", "Predicate", "Switch"};
    const UseCase &sCase = std::get<1>(sInfo.param);
    return FormName(std::get<0>(sInfo.param)) + apszKinds[(int)sCase.eKind] +
           (sCase.bDivergent ? "Divergent" : "Shared");
}

/* A per-instance or a shared value read in each way an instruction or a block reads a register:
 * as a source, as the old destination a predicated write keeps, as the predicate of a write that
 * keeps an old destination, and as the selector of a switch, whose arms and join then differ. */
TEST_P(UniformityUseTest, ValuesReachWhatReadsThemInEveryWay)
{
    const UseCase &sCase = Case();
    Shape({{1, 2}, {3}, {3}, {}});
    ARG sValue = Input(sCase.bDivergent ? QLU_REGTYPE_VERTEX_INPUT : QLU_REGTYPE_SHARED);
    ARG sShared = Input(QLU_REGTYPE_SHARED);
    ARG sResult = Temp();
    if (sCase.eKind == UseKind::Source)
        Emit(psBlock, IFADD, sResult, {sValue, Imm(1)});
    if (sCase.eKind == UseKind::OldDest || sCase.eKind == UseKind::Predicate) {
        bool bOldDest = sCase.eKind == UseKind::OldDest;
        ARG sPred;
        Do([&] { sPred = MakeNewPredicateArg(psState); });
        Emit(psBlock, IMOVPRED, sPred, {bOldDest ? sShared : sValue});
        INST *psWrite = Emit(psBlock, IFMOV, sResult, {Imm(1)});
        Do([&] {
            SetInstPredicate(psState, psWrite, &sPred, false);
            SetOldDest(psState, psWrite, 0, bOldDest ? &sValue : &sShared);
        });
    }
    if (sCase.eKind == UseKind::Switch)
        Do([&] {
            CODEBLOCK *apsArms[] = {apsBlocks[1], apsBlocks[2]};
            uint32_t *auValues = (uint32_t *)PoolAlloc(psState, sizeof(uint32_t));
            uint32_t *auSuccIdx = (uint32_t *)PoolAlloc(psState, sizeof(uint32_t));
            auValues[0] = 0;
            auSuccIdx[0] = 0;
            SetBlockSwitch(psState, apsBlocks[0], 2, apsArms, &sValue, 0, false, 1, 1, auValues,
                           auSuccIdx);
            UpdateDominators(psState, &psFunc->sCfg);
        });
    ARG sThen = Op(apsBlocks[1], IFMOV, {Imm(1)});
    ARG sElse = Op(apsBlocks[2], IFMOV, {Imm(2)});
    ARG sJoined = Temp();
    Emit(apsBlocks[3], IPHI, sJoined, JoinArgs(apsBlocks[3], apsBlocks[1], sThen, sElse));
    Output(sJoined);
    if (sCase.eKind != UseKind::Switch)
        Output(sResult);
    Analyse();
    if (sCase.eKind == UseKind::Switch) {
        EXPECT_EQ(apsBlocks[1]->bUniformPred, sCase.bDivergent ? 0 : 1);
        EXPECT_EQ(apsBlocks[2]->bUniformPred, sCase.bDivergent ? 0 : 1);
        EXPECT_EQ(Uniform(sJoined), !sCase.bDivergent);
    } else {
        EXPECT_EQ(Uniform(sResult), !sCase.bDivergent);
        EXPECT_TRUE(Uniform(sJoined));
    }
}

INSTANTIATE_TEST_SUITE_P(Uses, UniformityUseTest,
                         ::testing::Combine(FORMS,
                                            ::testing::Values(UseCase{UseKind::Source, true},
                                                              UseCase{UseKind::OldDest, true},
                                                              UseCase{UseKind::OldDest, false},
                                                              UseCase{UseKind::Predicate, true},
                                                              UseCase{UseKind::Predicate, false},
                                                              UseCase{UseKind::Switch, true},
                                                              UseCase{UseKind::Switch, false})),
                         UseCaseName);

/* The same diamond in the main program and in a subroutine it calls from its join, both
 * branching on the same per-instance value: blocks are numbered per function, and each walk
 * from a divergent branch reaches its own arms whatever the other walked. */
TEST_P(UniformityFormTest, DivergentBranchesInTwoFunctionsEachReachTheirArms)
{
    Shape({{1, 2}, {3}, {3}, {}});
    ARG sCondition = Input(QLU_REGTYPE_VERTEX_INPUT);
    BranchOn(0, sCondition);
    std::vector<INST *> apsCalls;
    FUNC *psCallee = Subroutine({apsBlocks[3]}, &apsCalls);
    CODEBLOCK *psEntry = psCallee->sCfg.psEntry, *psThen = nullptr, *psElse = nullptr;
    CODEBLOCK *psJoin = nullptr;
    Do([&] {
        CFG *psCfg = &psCallee->sCfg;
        psThen = AllocateBlock(psState, psCfg);
        psElse = AllocateBlock(psState, psCfg);
        psJoin = AllocateBlock(psState, psCfg);
        ARG sPred = MakeNewPredicateArg(psState);
        INST *psMovp = AllocInst(psState, nullptr);
        SetOpcode(psState, psMovp, IMOVPRED);
        SetDestFromArg(psState, psMovp, 0, &sPred);
        SetSrcFromArg(psState, psMovp, 0, &sCondition);
        AppendInst(psState, psEntry, psMovp);
        SetBlockConditional(psState, psEntry, &sPred, psThen, psElse, false);
        SetBlockUncond(psState, psThen, psJoin);
        SetBlockUncond(psState, psElse, psJoin);
        SetBlockUncond(psState, psJoin, psCfg->psExit);
        UpdateDominators(psState, psCfg);
    });
    for (CODEBLOCK *psArm : {apsBlocks[1], apsBlocks[2], psThen, psElse, psJoin})
        Op(psArm, IFMOV, {Imm(1)});
    /* The analysis's clean-up may merge the join into the exit: follow its instruction. */
    INST *psJoinInst = GetLastInst(psJoin);
    Analyse();
    EXPECT_EQ(apsBlocks[1]->bUniformPred, 0);
    EXPECT_EQ(apsBlocks[2]->bUniformPred, 0);
    EXPECT_EQ(psThen->bUniformPred, 0);
    EXPECT_EQ(psElse->bUniformPred, 0);
    EXPECT_EQ(psJoinInst->psBlock->bUniformPred, 1);
}

/* The diamond again, its branch hinted: a uniform condition settles a hint, and a hinted branch
 * is taken as the hint says, so its arms stay uniformly executed whatever the condition. */
struct BranchHintCase {
    uint32_t uHint;
    bool bDivergent;
    uint32_t uHintAfter; /* while the branch stays */
    int32_t iArmLeft;    /* the immediate of the arm left alone, -1 while the branch stays */
};
class UniformityHintTest : public UniformityTest,
                           public ::testing::WithParamInterface<BranchHintCase> {};

TEST_P(UniformityHintTest, HintedBranches)
{
    const BranchHintCase &sCase = GetParam();
    /* In SSA form from the start, so that the chains know their definitions when a settled
     * branch's dead arm goes and the join's PHI becomes a move. */
    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    Shape({{1, 2}, {3}, {3}, {}});
    BranchOn(0, Input(sCase.bDivergent ? QLU_REGTYPE_VERTEX_INPUT : QLU_REGTYPE_SHARED));
    apsBlocks[0]->u.sCond.uBranchHint = sCase.uHint;
    ARG sThen = Op(apsBlocks[1], IFMOV, {Imm(1)});
    ARG sElse = Op(apsBlocks[2], IFMOV, {Imm(2)});
    ARG sJoined = Temp();
    Emit(apsBlocks[3], IPHI, sJoined, JoinArgs(apsBlocks[3], apsBlocks[1], sThen, sElse));
    Output(sJoined);
    Analyse();
    std::set<uint32_t> auMoved;
    for (INST *psInst : Insts())
        if (psInst->eOpcode == IFMOV && psInst->asArg[0].uType == QLU_REGTYPE_IMMEDIATE)
            auMoved.insert(psInst->asArg[0].uNumber);
    if (sCase.iArmLeft < 0) {
        ASSERT_EQ(apsBlocks[0]->eType, (uint32_t)CBTYPE_COND);
        EXPECT_EQ(apsBlocks[0]->u.sCond.uBranchHint, sCase.uHintAfter);
        EXPECT_EQ(apsBlocks[1]->bUniformPred, 1);
        EXPECT_EQ(apsBlocks[2]->bUniformPred, 1);
        EXPECT_EQ(auMoved, (std::set<uint32_t>{1, 2}));
    } else {
        EXPECT_EQ(auMoved, (std::set<uint32_t>{(uint32_t)sCase.iArmLeft}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UniformityHintTest,
    ::testing::Values(BranchHintCase{BRANCH_HINT_FIRST, false, BRANCH_HINT_NONE, -1},
                      BranchHintCase{BRANCH_HINT_SECOND, false, BRANCH_HINT_NONE, -1},
                      BranchHintCase{BRANCH_HINT_UNIFORM_FIRST, false, 0, 1},
                      BranchHintCase{BRANCH_HINT_UNIFORM_SECOND, false, 0, 2},
                      BranchHintCase{BRANCH_HINT_FIRST, true, BRANCH_HINT_FIRST, -1},
                      BranchHintCase{BRANCH_HINT_UNIFORM_SECOND, true, BRANCH_HINT_UNIFORM_SECOND,
                                     -1}));

/* 0 pre-header, 1 a loop of one block leaving to 2, 3 the exit. */
TEST_P(UniformityBranchTest, ValuesLeavingALoopWithADivergentExit)
{
    bool bDivergent = Case();
    Shape({{1}, {1, 2}, {3}, {}});
    ARG sLimit = Input(bDivergent ? QLU_REGTYPE_VERTEX_INPUT : QLU_REGTYPE_SHARED);
    ARG sCount = Temp(), sNext = Temp();
    INST *psPhi =
        Emit(apsBlocks[1], IPHI, sCount, JoinArgs(apsBlocks[1], apsBlocks[0], Imm(0), sNext));
    Do([&] {
        RemoveInstFromBlock(psState, apsBlocks[1], psPhi);
        PrependInst(psState, apsBlocks[1], psPhi);
    });
    Emit(apsBlocks[1], IUADD32, sNext, {sCount, Imm(1)});
    ARG sMore = Op(apsBlocks[1], IUCOMP32, {sNext, sLimit});
    BranchOn(0, sMore);
    ARG sAfter = Temp();
    INST *psAfter = Emit(apsBlocks[2], IUADD32, sAfter, {sNext, Imm(5)});
    Output(sAfter);
    Analyse();
    EXPECT_EQ(Count(IETA), 0u);
    EXPECT_TRUE(EqualArgs(&psAfter->asArg[0], &sNext));
    EXPECT_TRUE(SourceOnChain(psAfter, 0));
    EXPECT_EQ(apsBlocks[1]->bUniformPred, bDivergent ? 0 : 1);
    EXPECT_EQ(Uniform(sCount), !bDivergent);
    EXPECT_EQ(Uniform(sAfter), !bDivergent);
}

INSTANTIATE_TEST_SUITE_P(Condition, UniformityBranchTest,
                         ::testing::Combine(FORMS, ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Form, bool>> &sInfo) {
                             return FormName(std::get<0>(sInfo.param)) +
                                    (std::get<1>(sInfo.param) ? "Divergent" : "Uniform");
                         });

TEST_P(UniformityFormTest, GradientsOfUniformValuesFold)
{
    Shape({{1}, {}});
    ARG sShared = Input(QLU_REGTYPE_SHARED), sVertex = Input(QLU_REGTYPE_VERTEX_INPUT);
    INST *psFlat = Emit(psBlock, IFDSX, Temp(), {sShared});
    INST *psVarying = Emit(psBlock, IFDSY, Temp(), {sVertex});
    INST *psQuad = Emit(psBlock, IQUADXOR2, Temp(), {sShared});
    INST *psUniformSample = Sample(psBlock, sShared);
    INST *psSample = Sample(psBlock, sVertex);
    for (INST *psResult : {psFlat, psVarying, psQuad, psUniformSample, psSample})
        Output(psResult->asDest[0]);
    Analyse();
    EXPECT_EQ(psFlat->eOpcode, (uint32_t)IMOV);
    EXPECT_TRUE(IsImmediateSrcOfValue(psState, &psFlat->asArg[0], 0));
    EXPECT_EQ(psVarying->eOpcode, (uint32_t)IFDSY);
    EXPECT_EQ(psQuad->eOpcode, (uint32_t)IMOV);
    EXPECT_TRUE(EqualArgs(&psQuad->asArg[0], &sShared));
    EXPECT_EQ(psUniformSample->eOpcode, (uint32_t)ISMPREPLACE);
    EXPECT_TRUE(IsImmediateSrcOfValue(psState, &psUniformSample->asArg[SMP_LOD_ARGINDEX], 0));
    EXPECT_EQ(psSample->eOpcode, (uint32_t)ISMP);
}

/* Samples in both arms of a divergent branch read equal iterations: one iteration is left, at
 * the end of the uniformly executed block before the branch. */
TEST_P(UniformityFormTest, IterationsFeedingGradientsLeaveDivergentFlow)
{
    Shape({{1, 2}, {3}, {3}, {}});
    BranchOn(0, Input(QLU_REGTYPE_VERTEX_INPUT));
    INST *psThenIter = Iteration(apsBlocks[1]);
    INST *psThen = Sample(apsBlocks[1], psThenIter->asDest[0]);
    INST *psElseIter = Iteration(apsBlocks[2]);
    INST *psElse = Sample(apsBlocks[2], psElseIter->asDest[0]);
    Output(psThen->asDest[0]);
    Output(psElse->asDest[0]);
    Analyse();
    EXPECT_EQ(Count(IFITERATION), 1u);
    INST *psLifted = GetLastInst(apsBlocks[0]);
    ASSERT_EQ(psLifted->eOpcode, (uint32_t)IFITERATION);
    EXPECT_TRUE(EqualArgs(&psThen->asArg[0], &psLifted->asDest[0]));
    EXPECT_TRUE(EqualArgs(&psElse->asArg[0], &psLifted->asDest[0]));
    EXPECT_EQ(psThen->eOpcode, (uint32_t)ISMP);
}

TEST_P(UniformityFormTest, ADivergentLevelOfDetailBecomesSampleData)
{
    Shape({{1}, {}});
    ARG sShared = Input(QLU_REGTYPE_SHARED), sVertex = Input(QLU_REGTYPE_VERTEX_INPUT);
    INST *psSmp = Sample(psBlock, sShared);
    INST *psUniformLod = Sample(psBlock, sShared);
    Do([&] {
        ModifyOpcode(psState, psSmp, ISMPREPLACE);
        SetSrcFromArg(psState, psSmp, SMP_LOD_ARGINDEX, &sVertex);
        ModifyOpcode(psState, psUniformLod, ISMPREPLACE);
        SetSrcFromArg(psState, psUniformLod, SMP_LOD_ARGINDEX, &sShared);
    });
    Output(psSmp->asDest[0]);
    Output(psUniformLod->asDest[0]);
    Analyse();
    EXPECT_EQ(psSmp->u.psSmp->uDataSize, 2u);
    EXPECT_TRUE(EqualArgs(&psSmp->asArg[SMP_DATA_ARG_START], &sShared));
    EXPECT_TRUE(EqualArgs(&psSmp->asArg[SMP_DATA_ARG_START + 1], &sVertex));
    EXPECT_EQ(psSmp->asArg[SMP_LOD_ARGINDEX].uType, (uint32_t)QLU_REGTYPE_UNUSEDSOURCE);
    EXPECT_EQ(psUniformLod->u.psSmp->uDataSize, 1u);
    EXPECT_TRUE(EqualArgs(&psUniformLod->asArg[SMP_LOD_ARGINDEX], &sShared));
}

TEST_P(UniformityFormTest, CrossInstanceResultsGoThroughAUniformTemporary)
{
    Shape({{1}, {}});
    ARG sVertex = Input(QLU_REGTYPE_VERTEX_INPUT), sShared = Input(QLU_REGTYPE_SHARED);
    ARG sFirst = Temp();
    INST *psFirst = Emit(psBlock, ISELECT_FIRST_VALID, sFirst, {sVertex});
    ARG sGroupOfShared = Temp();
    INST *psGroup = Emit(psBlock, ISHADERGROUP, sGroupOfShared, {sShared});
    Do([&] { psGroup->u.psWord->uWord = SHADER_GROUP_OP_EQUAL; });
    Output(sFirst);
    Output(sGroupOfShared);
    Analyse();
    EXPECT_EQ(psGroup->eOpcode, (uint32_t)IMOV);
    EXPECT_TRUE(IsImmediateSrcOfValue(psState, &psGroup->asArg[0], 0xFFFFFFFFu));
    EXPECT_EQ(psFirst->eOpcode, (uint32_t)ISELECT_FIRST_VALID);
    EXPECT_TRUE(Uniform(sFirst));
}

/* A vote the analysis folds writes the word the expanded vote would: all bits set or 0, not the
 * value voted on (a uniform 1 or 5 is "true" and must read back as all bits set). */
TEST_P(UniformityFormTest, AFoldedVoteWritesTheExpandedVotesWord)
{
    struct VOTE_CASE {
        uint32_t eGroupOp;
        bool bConstant;
        uint32_t uValue;  /* the constant voted on */
        uint32_t uResult; /* the folded immediate; unused for a select */
        INST *psGroup;
    };
    VOTE_CASE asCases[] = {
        {SHADER_GROUP_OP_ALL, true, 1, 0xFFFFFFFFu, nullptr},
        {SHADER_GROUP_OP_ANY, true, 5, 0xFFFFFFFFu, nullptr},
        {SHADER_GROUP_OP_ANY, true, 0, 0, nullptr},
        {SHADER_GROUP_OP_NOTEQUAL, true, 7, 0, nullptr},
        {SHADER_GROUP_OP_ALL, false, 0, 0, nullptr},
        {SHADER_GROUP_OP_ANY, false, 0, 0, nullptr},
    };
    Shape({{1}, {}});
    ARG sShared = Input(QLU_REGTYPE_SHARED);
    for (VOTE_CASE &sCase : asCases) {
        ARG sVote = Temp();
        sCase.psGroup =
            Emit(psBlock, ISHADERGROUP, sVote, {sCase.bConstant ? Imm(sCase.uValue) : sShared});
        Do([&] { sCase.psGroup->u.psWord->uWord = sCase.eGroupOp; });
        Output(sVote);
    }
    Analyse();
    for (const VOTE_CASE &sCase : asCases) {
        SCOPED_TRACE(::testing::Message() << "operation " << sCase.eGroupOp << " constant "
                                          << sCase.bConstant << " value " << sCase.uValue);
        INST *psGroup = sCase.psGroup;
        ASSERT_EQ(psGroup->eOpcode, (uint32_t)IMOV);
        if (sCase.bConstant) {
            EXPECT_TRUE(IsImmediateSrcOfValue(psState, &psGroup->asArg[0], sCase.uResult));
            continue;
        }
        /* value != 0 ? all ones : 0, computed once for every instance. */
        const ARG &sTruth = psGroup->asArg[0];
        ASSERT_EQ(sTruth.uType, (uint32_t)QLU_REGTYPE_TEMP);
        EXPECT_TRUE(Uniform(sTruth));
        INST *psSelect = nullptr;
        for (INST *psInst : Insts())
            if (psInst->eOpcode == IMOVC_I32 && EqualArgs(&psInst->asDest[0], &sTruth))
                psSelect = psInst;
        ASSERT_NE(psSelect, nullptr);
        EXPECT_TRUE(EqualArgs(&psSelect->asArg[0], &sShared));
        EXPECT_EQ(GetInstTestType(psState, psSelect), (uint32_t)TEST_TYPE_NEQ);
        EXPECT_TRUE(IsImmediateSrcOfValue(psState, &psSelect->asArg[1], 0));
        EXPECT_TRUE(IsImmediateSrcOfValue(psState, &psSelect->asArg[2], 0xFFFFFFFFu));
        EXPECT_TRUE(IsImmediateSrcOfValue(psState, &psSelect->asArg[3], 0));
    }
}

/* The iteration unit takes one coefficient set for the whole task: an iteration whose set is
 * chosen per instance becomes indexed loads of the set and plane-equation arithmetic, while one
 * whose index every instance shares stays an iteration. */
TEST_F(UniformityTest, AnIterationIndexedPerInstanceIsExpandedToArithmetic)
{
    Shape({{1}, {}});
    ARG sVertex = Input(QLU_REGTYPE_VERTEX_INPUT), sShared = Input(QLU_REGTYPE_SHARED);
    uint32_t uArray = 0;
    Do([&] {
        /* The expansion moves the results over, which needs their definitions recorded. */
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        uArray = AddVecArrayReg(psState, ARRAY_TYPE_COEFFICIENTS, 0, QLU_REGTYPE_TEMP,
                                2 * COEFFICIENT_SET_SIZE);
    });
    std::vector<ARG> asResults;
    INST *apsIter[2];
    for (const ARG &sIndex : {sVertex, sShared}) {
        INST *psIter = IndexedIteration(psBlock, uArray, sIndex);
        apsIter[asResults.size()] = psIter;
        asResults.push_back(psIter->asDest[0]);
    }
    for (const ARG &sResult : asResults)
        Output(sResult);
    Analyse();

    ASSERT_EQ(Count(IFITERATION), 1u);
    EXPECT_EQ(apsIter[1]->eOpcode, (uint32_t)IFITERATION);
    EXPECT_TRUE(EqualArgs(&apsIter[1]->asArg[FITERATION_INDEX_ARG], &sShared));
    uint32_t uLoads = 0;
    for (INST *psInst : Insts())
        if (psInst->eOpcode == IIDXLOAD) {
            uLoads++;
            EXPECT_TRUE(EqualArgs(&psInst->asArg[1], &sVertex));
            EXPECT_EQ(psInst->asArg[0].uNumber, uArray);
        }
    EXPECT_EQ(uLoads, COEFFICIENT_SET_SIZE);
    EXPECT_EQ(Count(IFMAD), 2u);
}

/* A loop's counter is the same for every instance within one round of a loop whose exit
 * diverges, but is not marked uniform, so no slot can hold it as the iteration unit's index: the
 * iteration it indexes is expanded as a per-instance one is. */
TEST_F(UniformityTest, AnIterationIndexedByALoopRoundIsExpandedToArithmetic)
{
    Shape({{1}, {1, 2}, {3}, {}});
    ARG sLimit = Input(QLU_REGTYPE_VERTEX_INPUT);
    uint32_t uArray = 0;
    Do([&] {
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        /* The simplification after the rewrite is not what is asked here, and the branch this
         * fixture makes tests a temporary, which it does not take. */
        psState->uOptimisationLevel = 0;
        uArray = AddVecArrayReg(psState, ARRAY_TYPE_COEFFICIENTS, 0, QLU_REGTYPE_TEMP,
                                2 * COEFFICIENT_SET_SIZE);
    });
    ARG sCount = Temp(), sNext = Temp();
    INST *psPhi =
        Emit(apsBlocks[1], IPHI, sCount, JoinArgs(apsBlocks[1], apsBlocks[0], Imm(0), sNext));
    Do([&] {
        RemoveInstFromBlock(psState, apsBlocks[1], psPhi);
        PrependInst(psState, apsBlocks[1], psPhi);
    });
    INST *psIter = IndexedIteration(apsBlocks[1], uArray, sCount);
    ARG sValue = psIter->asDest[0];
    Emit(apsBlocks[1], IUADD32, sNext, {sCount, Imm(1)});
    BranchOn(0, Op(apsBlocks[1], IUCOMP32, {sNext, sLimit}));
    Output(sValue);
    Analyse();

    EXPECT_EQ(Count(IFITERATION), 0u);
    uint32_t uLoads = 0;
    for (INST *psInst : Insts())
        if (psInst->eOpcode == IIDXLOAD) {
            uLoads++;
            EXPECT_TRUE(EqualArgs(&psInst->asArg[1], &sCount));
        }
    EXPECT_EQ(uLoads, COEFFICIENT_SET_SIZE);
}

/*
 * Loops nested two deep, each with one exit: a value the inner loop computes is read in the
 * outer loop after the inner one and after both. It leaves the inner loop through one exit copy
 * and, that copy being an outer-loop value, the outer loop through another; after the pass both
 * are gone. The value after the loops differs between instances when either exit does.
 */
struct NestedExits {
    bool bInnerDivergent, bOuterDivergent;
};

void PrintTo(const NestedExits &sCase, std::ostream *psOut)
{
    *psOut << (sCase.bInnerDivergent ? "inner divergent" : "inner uniform") << ", "
           << (sCase.bOuterDivergent ? "outer divergent" : "outer uniform");
}

class UniformityNestedTest : public UniformityInForm<NestedExits> {};

TEST_P(UniformityNestedTest, AValueLeavingTwoLoopsDiffersWhenEitherExitDoes)
{
    const NestedExits &sCase = Case();
    /* 1 heads the outer loop, 2 the inner one (its own latch), 3 is the outer latch. */
    Shape({{1}, {2}, {2, 3}, {1, 4}, {5}, {}});
    auto Limit = [&](bool bDivergent) {
        return Input(bDivergent ? QLU_REGTYPE_VERTEX_INPUT : QLU_REGTYPE_SHARED);
    };
    ARG sInnerLimit = Limit(sCase.bInnerDivergent), sOuterLimit = Limit(sCase.bOuterDivergent);
    ARG sOuter = Temp(), sOuterNext = Temp(), sInner = Temp(), sInnerNext = Temp();
    INST *psOuterPhi =
        Emit(apsBlocks[1], IPHI, sOuter, JoinArgs(apsBlocks[1], apsBlocks[0], Imm(0), sOuterNext));
    INST *psInnerPhi =
        Emit(apsBlocks[2], IPHI, sInner, JoinArgs(apsBlocks[2], apsBlocks[1], sOuter, sInnerNext));
    Do([&] {
        for (INST *psPhi : {psOuterPhi, psInnerPhi}) {
            CODEBLOCK *psAt = psPhi->psBlock;
            RemoveInstFromBlock(psState, psAt, psPhi);
            PrependInst(psState, psAt, psPhi);
        }
    });
    Emit(apsBlocks[2], IUADD32, sInnerNext, {sInner, Imm(1)});
    BranchOn(0, Op(apsBlocks[2], IUCOMP32, {sInnerNext, sInnerLimit}));
    Emit(apsBlocks[3], IUADD32, sOuterNext, {sInnerNext, Imm(2)});
    BranchOn(1, Op(apsBlocks[3], IUCOMP32, {sOuterNext, sOuterLimit}));
    ARG sAfter = Temp();
    INST *psAfter = Emit(apsBlocks[4], IUADD32, sAfter, {sInnerNext, Imm(5)});
    Output(sAfter);
    Analyse();
    bool bDiffers = sCase.bInnerDivergent || sCase.bOuterDivergent;
    EXPECT_EQ(Count(IETA), 0u);
    EXPECT_TRUE(EqualArgs(&psAfter->asArg[0], &sInnerNext));
    EXPECT_TRUE(SourceOnChain(psAfter, 0));
    EXPECT_EQ(apsBlocks[2]->bUniformPred, bDiffers ? 0 : 1);
    EXPECT_EQ(Uniform(sOuterNext), !bDiffers);
    EXPECT_EQ(Uniform(sAfter), !bDiffers);
}

INSTANTIATE_TEST_SUITE_P(Exits, UniformityNestedTest,
                         ::testing::Combine(FORMS, ::testing::Values(NestedExits{false, false},
                                                                     NestedExits{true, false},
                                                                     NestedExits{false, true})));

/*
 * A loop's counter is the same for every instance within one round of a loop whose exit
 * diverges, but after the loop the instances hold the counts of different rounds: an iteration
 * whose W is the counter stays one inside the loop and is expanded to arithmetic after it. In
 * SSA form, which the expansion needs. When the counter is also kept as the old destination of a
 * predicated write, its state travels along its chain rather than through the uses the walk
 * noted: both ways must tell the value after the loop apart.
 */
class UniformityCounterTest : public UniformityTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UniformityCounterTest, ACounterSharedWithinALoopRoundDiffersAfterTheLoop)
{
    bool bAlsoOldDest = GetParam();
    Do([&] {
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        psState->uOptimisationLevel = 0;
    });
    Shape({{1}, {1, 2}, {3}, {}});
    ARG sLimit = Input(QLU_REGTYPE_VERTEX_INPUT);
    ARG sCount = Temp(), sNext = Temp();
    INST *psPhi =
        Emit(apsBlocks[1], IPHI, sCount, JoinArgs(apsBlocks[1], apsBlocks[0], Imm(0), sNext));
    Do([&] {
        RemoveInstFromBlock(psState, apsBlocks[1], psPhi);
        PrependInst(psState, apsBlocks[1], psPhi);
    });
    Emit(apsBlocks[1], IUADD32, sNext, {sCount, Imm(1)});
    if (bAlsoOldDest) {
        ARG sPred;
        Do([&] { sPred = MakeNewPredicateArg(psState); });
        Emit(apsBlocks[1], IMOVPRED, sPred, {Input(QLU_REGTYPE_SHARED)});
        ARG sKept = Temp();
        INST *psWrite = Emit(apsBlocks[1], IFMOV, sKept, {Imm(1)});
        Do([&] {
            SetInstPredicate(psState, psWrite, &sPred, false);
            SetOldDest(psState, psWrite, 0, &sCount);
        });
        Output(sKept);
    }
    INST *psInside = Iteration(apsBlocks[1]);
    INST *psAfter = Iteration(apsBlocks[2]);
    Do([&] {
        SetSrcFromArg(psState, psInside, FITERATION_WCOEFF_ARG_START, &sCount);
        SetSrcFromArg(psState, psAfter, FITERATION_WCOEFF_ARG_START, &sCount);
    });
    BranchOn(0, Op(apsBlocks[1], IUCOMP32, {sNext, sLimit}));
    Output(psInside->asDest[0]);
    Output(psAfter->asDest[0]);
    Analyse();
    EXPECT_EQ(Count(IETA), 0u);
    EXPECT_EQ(psInside->eOpcode, (uint32_t)IFITERATION);
    EXPECT_EQ(Count(IFITERATION), 1u);
}

INSTANTIATE_TEST_SUITE_P(Counter, UniformityCounterTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &sInfo) {
                             return sInfo.param ? "AlsoAnOldDestination" : "ReadOnlyAsASource";
                         });

/*
 * A hinted branch on a uniform value that only a derivative feeds: once the hint settles it, the
 * condition has no reader left, and the derivative goes with it. An iteration expanded after
 * that, under a divergent branch, takes the instructions it makes from where the derivative was;
 * the gradients lifted out of divergent flow must be those still there.
 */
TEST_F(UniformityTest, AGradientThatASettledBranchAloneReadGoesBeforeTheLifting)
{
    Shape({{1, 2}, {3}, {3}, {4, 5}, {6}, {6}, {}});
    uint32_t uArray = 0;
    Do([&] {
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        psState->uOptimisationLevel = 0;
        uArray = AddVecArrayReg(psState, ARRAY_TYPE_COEFFICIENTS, 0, QLU_REGTYPE_TEMP,
                                2 * COEFFICIENT_SET_SIZE);
    });
    ARG sVertex = Input(QLU_REGTYPE_VERTEX_INPUT);
    ARG sSlope = Op(apsBlocks[0], IFDSY, {sVertex});
    BranchOn(0, Op(apsBlocks[0], IBROADCAST, {sSlope}));
    apsBlocks[0]->u.sCond.uBranchHint = BRANCH_HINT_UNIFORM_FIRST;
    ARG sThen = Op(apsBlocks[1], IFMOV, {Imm(1)});
    ARG sElse = Op(apsBlocks[2], IFMOV, {Imm(2)});
    ARG sJoined = Temp();
    Emit(apsBlocks[3], IPHI, sJoined, JoinArgs(apsBlocks[3], apsBlocks[1], sThen, sElse));
    BranchOn(1, sVertex);
    INST *psIter = IndexedIteration(apsBlocks[4], uArray, sVertex);
    Output(sJoined);
    Output(psIter->asDest[0]);
    Analyse();
    EXPECT_EQ(Count(IFDSY), 0u);
    EXPECT_EQ(Count(IFITERATION), 0u);
    EXPECT_EQ(apsBlocks[4]->bUniformPred, 0);
}

/* A vertex-output write at a per-instance offset and a program pack of a per-instance value run
 * in a loop over the instances, each round reading its one instance's value as a uniform. */
TEST_P(UniformityFormTest, PerInstanceOperandsRunInALoopOverTheInstances)
{
    Shape({{1}, {}});
    ARG sVertex = Input(QLU_REGTYPE_VERTEX_INPUT), sShared = Input(QLU_REGTYPE_SHARED);
    INST *psWrite = Emit(psBlock, IUVSW_WRITE, Reg(QLU_REGTYPE_UNUSEDDEST, 0), {sShared, sVertex});
    INST *psUniformWrite =
        Emit(psBlock, IUVSW_WRITE, Reg(QLU_REGTYPE_UNUSEDDEST, 0), {sVertex, sShared});
    ARG sPacked = Temp();
    INST *psPack = Emit(psBlock, IPROGPACK, sPacked, {sVertex, Imm(0), Imm(0), Imm(0), Imm(0)});
    ARG sAfter = Op(psBlock, IFADD, {sPacked, Imm(1)});
    Output(sAfter);
    Analyse();

    for (INST *psLooped : {psWrite, psPack}) {
        SCOPED_TRACE(psLooped->eOpcode);
        CODEBLOCK *psBody = psLooped->psBlock;
        EXPECT_EQ(psBody->bUniformPred, 0);
        ASSERT_EQ(psBody->uNumPreds, 1u);
        CODEBLOCK *psHeader = psBody->asPreds[0].psDest;
        ASSERT_EQ(psHeader->eType, (uint32_t)CBTYPE_COND);
        INST *psTurn = GetLastInst(psHeader);
        EXPECT_EQ(psTurn->eOpcode, (uint32_t)IICOMP32);
        INST *psCopy = GetPrevInst(psLooped);
        ASSERT_NE(psCopy, nullptr);
        EXPECT_EQ(psCopy->eOpcode, (uint32_t)IMOVUNIFORM);
        EXPECT_TRUE(EqualArgs(&psCopy->asArg[0], &sVertex));
        uint32_t uOperand = psLooped == psPack ? 0 : 1;
        EXPECT_TRUE(EqualArgs(&psLooped->asArg[uOperand], &psCopy->asDest[0]));
        EXPECT_TRUE(Uniform(psCopy->asDest[0]));
    }
    EXPECT_EQ(psUniformWrite->eOpcode, (uint32_t)IUVSW_WRITE);
    EXPECT_NE(psUniformWrite->psBlock, psWrite->psBlock);
    /* The pack's result is merged in the latch and read after the loop. */
    EXPECT_FALSE(EqualArgs(&psPack->asDest[0], &sPacked));
    CODEBLOCK *psLatch = psPack->psBlock->asSuccs[0].psDest;
    INST *psMerged = GetFirstInst(psLatch);
    ASSERT_EQ(psMerged->eOpcode, (uint32_t)IPHI);
    EXPECT_TRUE(EqualArgs(&psMerged->asDest[0], &sPacked));
}

INSTANTIATE_TEST_SUITE_P(Forms, UniformityFormTest,
                         ::testing::Combine(FORMS, ::testing::Values(NoCase{})),
                         [](const ::testing::TestParamInfo<std::tuple<Form, NoCase>> &sInfo) {
                             return FormName(std::get<0>(sInfo.param));
                         });

/* Every converted road program in SSA form goes through the analysis whole and, where the
 * evaluator runs it, computes the same outputs afterwards. */
TEST(UniformityOnConvertedPrograms, EveryProgramKeepsItsOutputs)
{
    uint32_t uRun = 0;
    ForEachConvertedRoadProgram(
        [&](StateFixture &f, COMPILER_STATE *psState, FIXED_REG *psOutputs) {
            ASSERT_EQ(f.Run([&] { ConvertProgramToSSA(psState); }), UF_OK) << f.alloc.printed;
            std::string sBefore = Dump(psState);
            std::vector<std::vector<uint32_t>> aauBefore(3);
            bool bEvaluated = true;
            try {
                for (uint32_t uSeed = 0; uSeed < aauBefore.size(); uSeed++)
                    RunMain(psState, uSeed, psOutputs, &aauBefore[uSeed]);
            } catch (const std::exception &) {
                bEvaluated = false; /* an instruction the evaluator does not run */
            }
            ASSERT_EQ(f.Run([&] { AnalyseUniformity(psState); }), UF_OK)
                << f.alloc.printed << "\nbefore:\n"
                << sBefore;
            std::string sAfter = Dump(psState);
            EXPECT_EQ(sAfter.find("IETA"), std::string::npos) << sAfter;
            if (!bEvaluated)
                return;
            for (uint32_t uSeed = 0; uSeed < aauBefore.size(); uSeed++) {
                std::vector<uint32_t> auAfter;
                RunMain(psState, uSeed, psOutputs, &auAfter);
                EXPECT_EQ(auAfter, aauBefore[uSeed]) << "seed " << uSeed << "\nbefore:\n"
                                                     << sBefore << "\nafter:\n"
                                                     << sAfter;
            }
            uRun++;
        });
    EXPECT_GE(uRun, 4u);
}

} // namespace
