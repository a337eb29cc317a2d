/*
 * Applying F16 replacement sets on small blocks: the check alone changes
 * nothing, a refused set leaves the block as it was, and a replaced one
 * computes the same halves in the evaluator before and after.
 */
#include <algorithm>
#include <cstring>

#include "cfg/cfg_access.h"
#include "cfg/dominators.h"
#include "frontend/icvt.h"
#include "inst_eval.h"
#include "inst_props.h"
#include "liveness_fixture.h"
#include "opt/f16replace.h"
#include "opt/fop.h"
#include "opt/fopphase.h"
#include "opt/optpasses.h"
#include "opt/packsimp.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"

namespace {

uint32_t F(float fValue)
{
    uint32_t uBits;
    std::memcpy(&uBits, &fValue, sizeof(uBits));
    return uBits;
}

using Regs = std::map<std::pair<uint32_t, uint32_t>, uint32_t>;
using Inputs = std::vector<std::pair<ARG, uint32_t>>;

class F16ApplyTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        Shape({{1}, {}});
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }
    /* An F32 IFOP of eOpcode (IFADD, IFMUL, IFMOV), allowed half precision when bLowp. */
    INST *Fop(uint32_t eOpcode, const ARG &sDest, const std::vector<ARG> &asSrcs, bool bLowp)
    {
        INST *psInst = Emit(psBlock, eOpcode, sDest, asSrcs);
        Do([&] {
            psInst = ConvertInstToFOP(psState, psInst);
            SetBit(psInst->auFlag, INST_LOWP, bLowp);
        });
        return psInst;
    }
    Regs Run(const Inputs &asInputs)
    {
        InstEvaluator sEval(psState);
        for (const auto &sInput : asInputs)
            sEval.Set(sInput.first.uType, sInput.first.uNumber, sInput.second);
        sEval.RunBlock(psBlock);
        return sEval.Registers();
    }
    /* Applies a set holding sCandidate (as F32) and reports the result. */
    bool Apply(const ARG &sCandidate, bool bCheckOnly)
    {
        bool bResult = false;
        Do([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            F16_REPLACE_SET sSet{};
            F16Replace_InitSet(psState, &sSet, nullptr, nullptr);
            bResult = F16Replace_AddArg(psState, &sSet, &sCandidate, FLOAT_FMT_F32,
                                        F32_ELEMENT_SELECT, VF16_ANY_ELEMENT) &&
                      F16Replace_Apply(psState, &sSet, bCheckOnly);
            F16Replace_DeinitSet(psState, &sSet);
        });
        return bResult;
    }
    std::string Dump()
    {
        std::string sText;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps)) {
            sText += std::to_string(ps->eOpcode) + ":";
            for (uint32_t u = 0; u < ps->uDestCount; u++)
                sText += " d" + std::to_string(ps->asDest[u].uType) + "." +
                         std::to_string(ps->asDest[u].uNumber);
            for (uint32_t u = 0; u < GetArgumentCount(ps); u++)
                sText += " s" + std::to_string(ps->asArg[u].uType) + "." +
                         std::to_string(ps->asArg[u].uNumber);
            if (ps->eOpcode == IFOP)
                sText += " f" + std::to_string(ps->u.psFOP->eDestFormat) + "." +
                         std::to_string(ps->u.psFOP->uDestElement);
            sText += "\n";
        }
        return sText;
    }
};

/* T = A + B (half precision allowed), Out = T moved to an F32 result. The add writes one
 * half and the move reads it, which for values exact in F16 gives the same F32 bits. */
TEST_F(F16ApplyTest, ACheckChangesNothingAndTheRewriteKeepsTheValues)
{
    ARG sA = Temp(), sB = Temp(), sT = Temp(), sOut = Temp();
    INST *psAdd = Fop(IFADD, sT, {sA, sB}, true);
    INST *psMove = Fop(IFMOV, sOut, {sT}, false);
    const std::vector<Inputs> aasIn = {{{sA, F(1.5f)}, {sB, F(0.25f)}},
                                       {{sA, F(-3.0f)}, {sB, F(2.0f)}},
                                       {{sA, F(1000.0f)}, {sB, F(24.0f)}}};
    std::vector<Regs> asBefore;
    for (const Inputs &asIn : aasIn)
        asBefore.push_back(Run(asIn));

    const std::string sBefore = Dump();
    EXPECT_TRUE(Apply(sT, true));
    EXPECT_EQ(Dump(), sBefore);

    EXPECT_TRUE(Apply(sT, false));
    EXPECT_EQ(psAdd->u.psFOP->eDestFormat, FLOAT_FMT_F16);
    EXPECT_EQ(psAdd->u.psFOP->uDestElement, F16_ELEMENT_LOW);
    EXPECT_FALSE(EqualArgs(&psAdd->asDest[0], &sT));
    EXPECT_TRUE(EqualArgs(&psMove->asArg[2], &psAdd->asDest[0]));
    EXPECT_EQ(psMove->u.psFOP->asSrcMod[2].sMod.eFmt, FLOAT_FMT_F16);
    EXPECT_EQ(psMove->u.psFOP->eDestFormat, FLOAT_FMT_F32);
    for (size_t uIn = 0; uIn < aasIn.size(); uIn++) {
        Regs sAfter = Run(aasIn[uIn]);
        const std::pair<uint32_t, uint32_t> sKey = {sOut.uType, sOut.uNumber};
        EXPECT_EQ(sAfter.at(sKey), asBefore[uIn].at(sKey)) << "input " << uIn;
        const std::pair<uint32_t, uint32_t> sHalf = {psAdd->asDest[0].uType,
                                                     psAdd->asDest[0].uNumber};
        EXPECT_EQ(sAfter.at(sHalf) & 0xFFFFu,
                  ConvertF32ToF16Bits(asBefore[uIn].at({sT.uType, sT.uNumber})))
            << "input " << uIn;
    }
}

/* Predicated sums that keep earlier sums when the predicate fails: the four definitions form
 * one chain over two packed registers, and for either predicate value the packed halves read
 * by the sample are the values the sample read before. */
TEST_F(F16ApplyTest, PredicatedWritesKeepingEarlierValuesFormOneChain)
{
    ARG sA = Temp(), sB = Temp(), sX0 = Temp(), sY0 = Temp(), sX1 = Temp(), sY1 = Temp();
    ARG sPred{}, sCond = Temp();
    Do([&] { sPred = MakeNewPredicateArg(psState); });
    Emit(psBlock, IMOVPRED, sPred, {sCond});
    Fop(IFADD, sX0, {sA, sA}, true);
    Fop(IFADD, sY0, {sB, sB}, true);
    for (const auto &sWrite : {std::make_pair(sX1, sX0), std::make_pair(sY1, sY0)}) {
        INST *psKeep = Fop(IFADD, sWrite.first, {sA, sB}, true);
        Do([&] {
            SetInstPredicate(psState, psKeep, &sPred, false);
            SetOldDest(psState, psKeep, 0, &sWrite.second);
        });
    }
    INST *psSmp = Emit(psBlock, ISMP, Temp(), {sX1, sY1, Temp()});
    Do([&] {
        psSmp->u.psSmp->uCoordCount = 2;
        psSmp->u.psSmp->uDataSize = 3;
    });
    std::vector<Inputs> aasIn;
    for (uint32_t uCond : {0u, 1u})
        aasIn.push_back({{sA, F(1.5f)}, {sB, F(0.25f)}, {sCond, uCond}});
    std::vector<uint32_t> auExpected;
    Do([&] { RemoveInstFromBlock(psState, psBlock, psSmp); });
    for (const Inputs &asIn : aasIn) {
        Regs sBefore = Run(asIn);
        auExpected.push_back(ConvertF32ToF16Bits(sBefore.at({sY1.uType, sY1.uNumber})) << 16 |
                             ConvertF32ToF16Bits(sBefore.at({sX1.uType, sX1.uNumber})));
    }
    Do([&] { AppendInst(psState, psBlock, psSmp); });
    EXPECT_TRUE(Apply(sX1, false));
    ASSERT_EQ(psSmp->u.psSmp->bPackedCoords, 1u);
    const ARG sPacked = psSmp->asArg[0];
    Do([&] { RemoveInstFromBlock(psState, psBlock, psSmp); });
    for (size_t uIn = 0; uIn < aasIn.size(); uIn++)
        EXPECT_EQ(Run(aasIn[uIn]).at({sPacked.uType, sPacked.uNumber}), auExpected[uIn])
            << "predicate " << uIn;
    Do([&] { AppendInst(psState, psBlock, psSmp); });
}

/* The same chain with a reader of the earlier sums between their definitions and the later
 * writes, which do not dominate it: it keeps the earlier packed register. A move of one earlier
 * sum stays right for either predicate value; a sample reading both as its coordinates, registers
 * read as one unit, refuses the set. */
TEST_F(F16ApplyTest, AReaderBeforeTheLaterWritesKeepsTheEarlierRegisterOutsideRanges)
{
    for (const bool bSample : {false, true}) {
        SCOPED_TRACE(bSample ? "a sample of both earlier sums" : "a move of one earlier sum");
        ARG sA = Temp(), sB = Temp(), sX0 = Temp(), sY0 = Temp(), sX1 = Temp(), sY1 = Temp();
        ARG sPred{}, sCond = Temp(), sEarly = Temp();
        /* A sample of two coordinates with the whole argument layout. */
        auto Sample = [&](const ARG &sResult, const ARG &sU, const ARG &sV) {
            std::vector<ARG> asArgs(g_psInstDesc[ISMP].uDefaultArgumentCount,
                                    Reg(QLU_REGTYPE_UNUSEDSOURCE, 0));
            asArgs[0] = sU;
            asArgs[1] = sV;
            asArgs[2] = Temp();
            INST *psSample = Emit(psBlock, ISMP, sResult, asArgs);
            Do([&] {
                psSample->u.psSmp->uCoordCount = 2;
                psSample->u.psSmp->uDataSize = 3;
            });
            return psSample;
        };
        Do([&] { sPred = MakeNewPredicateArg(psState); });
        Emit(psBlock, IMOVPRED, sPred, {sCond});
        Fop(IFADD, sX0, {sA, sA}, true);
        Fop(IFADD, sY0, {sB, sB}, true);
        if (bSample) {
            Sample(sEarly, sX0, sY0);
        } else {
            Fop(IFMOV, sEarly, {sY0}, false);
        }
        for (const auto &sWrite : {std::make_pair(sX1, sX0), std::make_pair(sY1, sY0)}) {
            INST *psKeep = Fop(IFADD, sWrite.first, {sA, sB}, true);
            Do([&] {
                SetInstPredicate(psState, psKeep, &sPred, false);
                SetOldDest(psState, psKeep, 0, &sWrite.second);
            });
        }
        INST *psSmp = Sample(Temp(), sX1, sY1);
        const std::string sBefore = Dump();
        if (bSample) {
            EXPECT_FALSE(Apply(sX1, false));
            EXPECT_EQ(Dump(), sBefore);
        } else {
            /* The evaluator runs no sample: the move's result is compared without it. */
            std::vector<uint32_t> auBefore;
            Do([&] { RemoveInstFromBlock(psState, psBlock, psSmp); });
            for (uint32_t uCond : {0u, 1u})
                auBefore.push_back(Run({{sA, F(1.5f)}, {sB, F(0.25f)}, {sCond, uCond}})
                                       .at({sEarly.uType, sEarly.uNumber}));
            Do([&] { AppendInst(psState, psBlock, psSmp); });
            EXPECT_TRUE(Apply(sX1, false));
            Do([&] { RemoveInstFromBlock(psState, psBlock, psSmp); });
            for (uint32_t uCond : {0u, 1u})
                EXPECT_EQ(Run({{sA, F(1.5f)}, {sB, F(0.25f)}, {sCond, uCond}})
                              .at({sEarly.uType, sEarly.uNumber}),
                          auBefore[uCond])
                    << "predicate " << uCond;
            Do([&] { AppendInst(psState, psBlock, psSmp); });
        }
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
    }
}

/* A bit move of a half into a register whose other half an earlier sum writes becomes an
 * integer move of that half, the other half kept from the sum. */
TEST_F(F16ApplyTest, ABitMoveKeepingTheOtherHalfBecomesAHalfMerge)
{
    ARG sA = Temp(), sB = Temp(), sU = Temp(), sS = Temp(), sV = Temp();
    Fop(IFADD, sU, {sA, sA}, true);
    Fop(IFADD, sS, {sB, sB}, true);
    INST *psMove = Emit(psBlock, IMOV_BIT, sV, {sS});
    INST *psSmp = Emit(psBlock, ISMP, Temp(), {sU, sV, Temp()});
    Do([&] {
        psSmp->u.psSmp->uCoordCount = 2;
        psSmp->u.psSmp->uDataSize = 3;
    });
    EXPECT_TRUE(Apply(sU, false));
    EXPECT_EQ(psMove->eOpcode, IINTHW);
    EXPECT_TRUE(EqualArgs(&psSmp->asArg[0], &psMove->asDest[0]));
    Do([&] { RemoveInstFromBlock(psState, psBlock, psSmp); });
    Regs sAfter = Run({{sA, F(1.5f)}, {sB, F(0.25f)}});
    EXPECT_EQ(sAfter.at({psMove->asDest[0].uType, psMove->asDest[0].uNumber}),
              ConvertF32ToF16Bits(F(0.5f)) << 16 | ConvertF32ToF16Bits(F(3.0f)));
    Do([&] { AppendInst(psState, psBlock, psSmp); });
}

/* A predicated sample whose two results keep a constant and a register: one packed old value
 * could not keep both, so the set is refused. */
TEST_F(F16ApplyTest, APredicatedSampleKeepingAConstantAndARegisterIsRefused)
{
    ARG sX = Temp(), sY = Temp(), sOldY = Temp(), sPred{};
    Do([&] { sPred = MakeNewPredicateArg(psState); });
    Emit(psBlock, IMOVPRED, sPred, {Temp()});
    INST *psSmp = Emit(psBlock, ISMP, sX, {Temp(), Temp()});
    Do([&] {
        psSmp->u.psSmp->uCoordCount = 1;
        psSmp->u.psSmp->uDataSize = 2;
        psSmp->u.psSmp->bF16Result = 1;
        SetDestCount(psState, psSmp, 2);
        SetDestFromArg(psState, psSmp, 1, &sY);
        SetInstPredicate(psState, psSmp, &sPred, false);
        const ARG sOldX = Imm(F(1.0f));
        SetOldDest(psState, psSmp, 0, &sOldX);
        SetOldDest(psState, psSmp, 1, &sOldY);
    });
    for (const ARG &sResult : {sX, sY})
        Fop(IFMOV, Temp(), {sResult}, false);
    const std::string sBefore = Dump();
    EXPECT_FALSE(Apply(sX, false));
    EXPECT_EQ(Dump(), sBefore);
}

/* A half-precision sum the secondary program computes and the main one reads: the sum writes a
 * half of a new shared register, which becomes the result in place of the old one. */
TEST_F(F16ApplyTest, ASecondaryProgramResultBecomesAHalfOfANewResult)
{
    FUNC *psSecondary = nullptr;
    uint32_t uConst = QLU_UNDEF;
    CODEBLOCK *psSecondaryBlock = nullptr;
    Do([&] {
        psState->sConstCalcProg.uInRegisterConstantLimit = 16;
        psState->sConstCalcProg.uSharedRegisterLimit = 16;
        psSecondary = AllocFunction(psState, "secondary");
        psSecondary->eProgram = PROGRAM_SECONDARY;
        psState->psSecAttrProg = psSecondary;
        psSecondaryBlock = AllocateBlock(psState, &psSecondary->sCfg);
        psSecondary->sCfg.psEntry = psSecondaryBlock;
        SetBlockUncond(psState, psSecondaryBlock, psSecondary->sCfg.psExit);
        GetOrAddBufferConstant(psState, 4, INREGISTER_CONST_FORMAT_BUFFER_WORD, 0, QLU_UNDEF,
                               QLU_UNDEF, 0, &uConst);
    });
    const ARG sConst = Reg(QLU_REGTYPE_TEMP, uConst), sSum = Temp(), sOut = Temp();
    CODEBLOCK *psMain = psBlock;
    psBlock = psSecondaryBlock;
    INST *psAdd = Fop(IFADD, sSum, {sConst, sConst}, true);
    psBlock = psMain;
    Do([&] {
        AddConstCalcResult(psState, sSum.uNumber, SAPROG_RESULT_TYPE_CALC, false, QLU_UNDEF, 0);
    });
    INST *psRead = Fop(IFMOV, sOut, {sSum}, false);
    EXPECT_TRUE(Apply(sSum, false));
    const ARG sNew = psAdd->asDest[0];
    EXPECT_FALSE(EqualArgs(&sNew, &sSum));
    EXPECT_EQ(psAdd->u.psFOP->eDestFormat, FLOAT_FMT_F16);
    EXPECT_TRUE(EqualArgs(&psRead->asArg[2], &sNew));
    std::vector<uint32_t> auResultTemps;
    for (SAPROG_RESULT *psResult = psState->sConstCalcProg.psResultHead; psResult != nullptr;
         psResult = psResult->sListEntry.psNext)
        auResultTemps.push_back(psResult->psOutFixedReg->auVRegNum[0]);
    EXPECT_EQ(std::count(auResultTemps.begin(), auResultTemps.end(), sSum.uNumber), 0);
    EXPECT_EQ(std::count(auResultTemps.begin(), auResultTemps.end(), sNew.uNumber), 1);
    InstEvaluator sEval(psState);
    sEval.Set(QLU_REGTYPE_TEMP, uConst, F(1.5f));
    sEval.RunBlock(psSecondaryBlock);
    sEval.RunBlock(psBlock);
    EXPECT_EQ(sEval.Registers().at({sOut.uType, sOut.uNumber}), F(3.0f));
}

/* A constant loaded for the secondary program and read in the main one: without extracted
 * constant calculations the set is refused; with them the secondary program starts by moving
 * the constant into a half of a new shared register, which the reader takes. */
TEST_F(F16ApplyTest, AConstantOfTheSecondaryProgramIsMovedIntoAHalfThere)
{
    FUNC *psSecondary = nullptr;
    uint32_t uConst = QLU_UNDEF;
    Do([&] {
        psState->sConstCalcProg.uInRegisterConstantLimit = 16;
        psState->sConstCalcProg.uSharedRegisterLimit = 16;
        psSecondary = AllocFunction(psState, "secondary");
        psSecondary->eProgram = PROGRAM_SECONDARY;
        psState->psSecAttrProg = psSecondary;
        CODEBLOCK *psEntry = AllocateBlock(psState, &psSecondary->sCfg);
        psSecondary->sCfg.psEntry = psEntry;
        SetBlockUncond(psState, psEntry, psSecondary->sCfg.psExit);
        GetOrAddBufferConstant(psState, 4, INREGISTER_CONST_FORMAT_BUFFER_WORD, 0, QLU_UNDEF,
                               QLU_UNDEF, 0, &uConst);
    });
    const ARG sConst = Reg(QLU_REGTYPE_TEMP, uConst), sOut = Temp();
    INST *psRead = Fop(IFMOV, sOut, {sConst}, false);
    EXPECT_FALSE(Apply(sConst, false));
    EXPECT_TRUE(EqualArgs(&psRead->asArg[2], &sConst));

    psState->uCompilerFlags |= UF_EXTRACTCONSTANTCALCS;
    EXPECT_TRUE(Apply(sConst, false));
    INST *psMove = GetFirstInst(psSecondary->sCfg.psEntry);
    ASSERT_NE(psMove, nullptr);
    EXPECT_EQ(psMove->eOpcode, IFOP);
    EXPECT_TRUE(EqualArgs(&psMove->asArg[2], &sConst));
    EXPECT_TRUE(EqualArgs(&psRead->asArg[2], &psMove->asDest[0]));
    EXPECT_EQ(psRead->u.psFOP->asSrcMod[2].sMod.eFmt, FLOAT_FMT_F16);
    InstEvaluator sEval(psState);
    sEval.Set(QLU_REGTYPE_TEMP, uConst, F(1.5f));
    sEval.RunBlock(psSecondary->sCfg.psEntry);
    sEval.RunBlock(psBlock);
    EXPECT_EQ(sEval.Registers().at({sOut.uType, sOut.uNumber}), F(1.5f));
}

/* A low-precision reciprocal writes its result as a half, and its reader takes that half. */
TEST_F(F16ApplyTest, AFloatFunctionWritesAHalf)
{
    ARG sA = Temp(), sT = Temp(), sOut = Temp();
    INST *psRcp = Emit(psBlock, IFRCP, sT, {sA});
    Do([&] { SetBit(psRcp->auFlag, INST_LOWP, true); });
    INST *psRead = Fop(IFMOV, sOut, {sT}, false);
    ASSERT_EQ(GetAF32ParamsConst(psState, psRcp)->auFormat[1], FLOAT_FMT_F32);
    EXPECT_TRUE(Apply(sT, false));
    const AF32_PARAMS *psParams = GetAF32ParamsConst(psState, psRcp);
    EXPECT_EQ(psParams->auFormat[1], FLOAT_FMT_F16);
    EXPECT_EQ(psParams->uWord, F16_ELEMENT_LOW);
    EXPECT_TRUE(EqualArgs(&psRead->asArg[2], &psRcp->asDest[0]));
    EXPECT_EQ(psRead->u.psFOP->asSrcMod[2].sMod.eFmt, FLOAT_FMT_F16);
}

/* Which definitions and uses let a set through; a refusal leaves the block as it was. */
TEST_F(F16ApplyTest, RefusedSetsLeaveTheProgramAsItWas)
{
    struct Case {
        const char *pszName;
        uint32_t eOpcode;
        bool bLowp;
        bool bIntegerUse;
        bool bAccepted;
    };
    const Case asCases[] = {
        {"low-precision add", IFADD, true, false, true},
        {"low-precision multiply", IFMUL, true, false, true},
        {"full-precision add not marked", IFADD, false, false, false},
        {"full-precision multiply", IFMUL, false, false, false},
        {"read as 32 bits by an integer and", IFADD, true, true, false},
    };
    for (const Case &sCase : asCases) {
        ARG sA = Temp(), sB = Temp(), sT = Temp(), sOut = Temp();
        Fop(sCase.eOpcode, sT, {sA, sB}, sCase.bLowp);
        if (sCase.bIntegerUse)
            Emit(psBlock, IAND, Temp(), {sT, Imm(0xFFFFu)});
        else
            Fop(IFMOV, sOut, {sT}, false);
        const std::string sBefore = Dump();
        EXPECT_EQ(Apply(sT, false), sCase.bAccepted) << sCase.pszName;
        if (!sCase.bAccepted) {
            EXPECT_EQ(Dump(), sBefore) << sCase.pszName;
        }
    }
}

/* Three low-precision adds feeding the coordinates of one sample become a packed pair and a
 * single low half: the later add of the pair keeps the earlier one's half, the sample reads
 * two coordinate sources and its other data moves down. */
TEST_F(F16ApplyTest, ThreeCoordinatesBecomeAPackedPairAndALowHalf)
{
    ARG sA = Temp(), sB = Temp(), sU = Temp(), sV = Temp(), sW = Temp(), sState = Temp();
    INST *psFirst = Fop(IFADD, sU, {sA, sB}, true);
    INST *psSecond = Fop(IFADD, sV, {sB, sB}, true);
    INST *psThird = Fop(IFADD, sW, {sA, sA}, true);
    INST *psSmp = Emit(psBlock, ISMP, Temp(), {sU, sV, sW, sState});
    Do([&] {
        psSmp->u.psSmp->uCoordCount = 3;
        psSmp->u.psSmp->uDataSize = 4;
    });
    EXPECT_TRUE(Apply(sU, false));
    EXPECT_EQ(psSmp->u.psSmp->bPackedCoords, 1u);
    EXPECT_EQ(psSmp->u.psSmp->uDataSize, 3u);
    EXPECT_TRUE(EqualArgs(&psSmp->asArg[0], &psSecond->asDest[0]));
    EXPECT_TRUE(EqualArgs(&psSmp->asArg[1], &psThird->asDest[0]));
    EXPECT_TRUE(EqualArgs(&psSmp->asArg[2], &sState));
    EXPECT_EQ(psFirst->u.psFOP->uDestElement, F16_ELEMENT_LOW);
    EXPECT_EQ(psSecond->u.psFOP->uDestElement, F16_ELEMENT_HIGH);
    EXPECT_EQ(psThird->u.psFOP->uDestElement, F16_ELEMENT_LOW);
    EXPECT_TRUE(EqualArgs(&psSecond->asArg[FOP_MASKDEST_SOURCE_IDX], &psFirst->asDest[0]));

    /* The packed values, without the sample the evaluator does not run. */
    Do([&] { RemoveAndFreeInst(psState, psSmp); });
    Regs sAfter = Run({{sA, F(1.5f)}, {sB, F(0.25f)}});
    auto Value = [&](const INST *psInst) {
        return sAfter.at({psInst->asDest[0].uType, psInst->asDest[0].uNumber});
    };
    EXPECT_EQ(Value(psSecond), ConvertF32ToF16Bits(F(0.5f)) << 16 | ConvertF32ToF16Bits(F(1.75f)));
    EXPECT_EQ(Value(psThird) & 0xFFFFu, ConvertF32ToF16Bits(F(3.0f)));
}

/* A sample's five results become three packed destinations, the last a single low half, and
 * the readers take their halves. */
TEST_F(F16ApplyTest, FiveSampleResultsBecomeThreePackedDestinations)
{
    std::vector<ARG> asResults, asOuts;
    INST *psSmp = Emit(psBlock, ISMP, Temp(), {Temp(), Temp()});
    Do([&] {
        psSmp->u.psSmp->uCoordCount = 1;
        psSmp->u.psSmp->uDataSize = 2;
        psSmp->u.psSmp->bF16Result = 1;
        SetDestCount(psState, psSmp, 5);
    });
    std::vector<INST *> apsReaders;
    for (uint32_t uDest = 0; uDest < 5; uDest++) {
        asResults.push_back(Temp());
        Do([&] { SetDestFromArg(psState, psSmp, uDest, &asResults.back()); });
        apsReaders.push_back(Fop(IFMOV, Temp(), {asResults.back()}, false));
    }
    EXPECT_TRUE(Apply(asResults[0], false));
    ASSERT_EQ(psSmp->uDestCount, 3u);
    EXPECT_EQ(psSmp->u.psSmp->bPackedF16Result, 1u);
    for (uint32_t uDest = 0; uDest < 5; uDest++) {
        const FOP_SOURCE &sMod = apsReaders[uDest]->u.psFOP->asSrcMod[2];
        EXPECT_TRUE(EqualArgs(&apsReaders[uDest]->asArg[2], &psSmp->asDest[uDest / 2])) << uDest;
        EXPECT_EQ(sMod.sMod.eFmt, FLOAT_FMT_F16) << uDest;
        EXPECT_EQ(sMod.uElement, uDest % 2) << uDest;
    }
}

/* An F16 pair pack of three values becomes a move of the first two as one packed register and
 * a mask of the third. */
TEST_F(F16ApplyTest, APackOfThreeValuesBecomesAMoveAndAMask)
{
    ARG sA = Temp(), sB = Temp(), sX = Temp(), sY = Temp(), sZ = Temp();
    ARG sPair = Temp(), sSingle = Temp();
    Fop(IFADD, sX, {sA, sB}, true);
    Fop(IFADD, sY, {sA, sA}, true);
    Fop(IFADD, sZ, {sB, sB}, true);
    INST *psPack = Emit(psBlock, IPCK, sPair, {sX, sY, sZ});
    Do([&] {
        psPack->u.psPckTo->eDestFormat = UF_PCK_FORMAT_F16F16;
        psPack->u.psPckTo->uChanCount = 3;
        psPack->u.psPckTo->eRoundMode = 0;
        SetDestCount(psState, psPack, 2);
        SetDestFromArg(psState, psPack, 1, &sSingle);
    });
    const std::vector<Inputs> aasIn = {{{sA, F(1.5f)}, {sB, F(0.25f)}},
                                       {{sA, F(-2.0f)}, {sB, F(8.0f)}}};
    std::vector<Regs> asBefore;
    for (const Inputs &asIn : aasIn)
        asBefore.push_back(Run(asIn));
    EXPECT_TRUE(Apply(sX, false));
    uint32_t uMoves = 0, uMasks = 0, uPacks = 0;
    for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps)) {
        uMoves += ps->eOpcode == IMOV && EqualArgs(&ps->asDest[0], &sPair);
        uMasks += ps->eOpcode == IAND && EqualArgs(&ps->asDest[0], &sSingle);
        uPacks += ps->eOpcode == IPCK;
    }
    EXPECT_EQ(uMoves, 1u);
    EXPECT_EQ(uMasks, 1u);
    EXPECT_EQ(uPacks, 0u);
    for (size_t uIn = 0; uIn < aasIn.size(); uIn++) {
        Regs sAfter = Run(aasIn[uIn]);
        for (const ARG &sOut : {sPair, sSingle})
            EXPECT_EQ(sAfter.at({sOut.uType, sOut.uNumber}),
                      asBefore[uIn].at({sOut.uType, sOut.uNumber}))
                << "input " << uIn << " output " << sOut.uNumber;
    }
}

/* A scaled byte unpack of component 3 becomes the byte-to-half conversion writing the high half
 * of its second destination. */
TEST_F(F16ApplyTest, AnUnpackOfTheLastByteWritesTheHighHalfOfTheSecondDestination)
{
    ARG sPacked = Temp(), sT = Temp(), sOut = Temp();
    INST *psUnpack = Emit(psBlock, IUNPCK, sT, {sPacked});
    Do([&] {
        psUnpack->u.psUnpck->eSrcFormat = UF_PCK_FORMAT_U8888;
        psUnpack->u.psUnpck->bScale = 1;
        psUnpack->u.psUnpck->uComponent = 3;
        SetBit(psUnpack->auFlag, INST_LOWP, true);
    });
    INST *psRead = Fop(IFMOV, sOut, {sT}, false);
    const uint32_t auIn[] = {0x00000000u, 0xFF123456u, 0x80FFFFFFu};
    std::vector<uint32_t> auBefore;
    for (uint32_t uIn : auIn)
        auBefore.push_back(Run({{sPacked, uIn}}).at({sOut.uType, sOut.uNumber}));
    EXPECT_TRUE(Apply(sT, false));
    EXPECT_EQ(psUnpack->eOpcode, IUNORM8_TO_F16);
    ASSERT_EQ(psUnpack->uDestCount, 2u);
    EXPECT_EQ(psUnpack->asDest[0].uType, QLU_REGTYPE_UNUSEDDEST);
    EXPECT_EQ(psRead->u.psFOP->asSrcMod[2].uElement, F16_ELEMENT_HIGH);
    for (size_t uIn = 0; uIn < auBefore.size(); uIn++) {
        float fBefore, fAfter;
        const uint32_t uAfter = Run({{sPacked, auIn[uIn]}}).at({sOut.uType, sOut.uNumber});
        std::memcpy(&fBefore, &auBefore[uIn], 4);
        std::memcpy(&fAfter, &uAfter, 4);
        /* The half of the byte's value, widened again. */
        EXPECT_EQ(ConvertF32ToF16Bits(uAfter), ConvertF32ToF16Bits(auBefore[uIn])) << uIn;
        EXPECT_NEAR(fAfter, fBefore, 1.0f / 1024) << uIn;
    }
}

/* An F32 immediate moved into the high half of a pair is written as its half, in place. */
TEST_F(F16ApplyTest, AnImmediateMovedIntoTheHighHalfIsWrittenAsItsHalf)
{
    ARG sA = Temp(), sU = Temp(), sV = Temp();
    INST *psMove = Emit(psBlock, IMOV, sV, {Imm(F(1.0f))});
    INST *psAdd = Fop(IFADD, sU, {sA, sA}, true);
    INST *psSmp = Emit(psBlock, ISMP, Temp(), {sU, sV, Temp()});
    Do([&] {
        psSmp->u.psSmp->uCoordCount = 2;
        psSmp->u.psSmp->uDataSize = 3;
    });
    EXPECT_TRUE(Apply(sU, false));
    EXPECT_EQ(psMove->eOpcode, IMOV);
    EXPECT_EQ(psMove->asArg[0].uType, QLU_REGTYPE_IMMEDIATE);
    EXPECT_EQ(psMove->asArg[0].uNumber, 0x3C000000u);
    EXPECT_TRUE(EqualArgs(&psAdd->asArg[FOP_MASKDEST_SOURCE_IDX], &psMove->asDest[0]));
    EXPECT_TRUE(EqualArgs(&psSmp->asArg[0], &psAdd->asDest[0]));
}

/* Two single F16 iterations read in their low halves become one iteration of both sets: the
 * readers take the low and the high half of its one result. */
TEST_F(F16ApplyTest, TwoF16IterationsBecomeTheHalvesOfOneIteration)
{
    Do([&] { psState->psRegisterGroups = CreateRegisterGroupIndex(psState); });
    std::vector<ARG> asResults;
    std::vector<INST *> apsReaders;
    for (uint32_t uItr = 0; uItr < 2; uItr++) {
        asResults.push_back(Temp());
        Iteration(asResults.back(), true);
    }
    for (const ARG &sResult : asResults) {
        INST *psRead = Fop(IFMOV, Temp(), {sResult}, false);
        psRead->u.psFOP->asSrcMod[2].sMod.eFmt = FLOAT_FMT_F16;
        psRead->u.psFOP->asSrcMod[2].uElement = F16_ELEMENT_LOW;
        apsReaders.push_back(psRead);
    }
    Do([&] {
        UpdateDominators(psState, &psFunc->sCfg);
        PairLowpIterations(psState, nullptr);
    });
    INST *psItr = GetFirstInst(psBlock);
    ASSERT_EQ(psItr->eOpcode, IFITERATION);
    EXPECT_EQ(psItr->u.psIteration->uRepeat, 2u);
    EXPECT_NE(GetNextInst(psItr)->eOpcode, IFITERATION);
    for (uint32_t uHalf = 0; uHalf < 2; uHalf++) {
        EXPECT_TRUE(EqualArgs(&apsReaders[uHalf]->asArg[2], &psItr->asDest[0])) << uHalf;
        EXPECT_EQ(apsReaders[uHalf]->u.psFOP->asSrcMod[2].uElement, uHalf);
    }
    Do([&] { DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups); });
}

/* Two low-precision F32 iterations packed as a pair become one F16 iteration of both sets
 * writing the packed register, and the pack a move of it. */
TEST_F(F16ApplyTest, TwoPackedIterationsBecomeOneIterationOfBothSets)
{
    Do([&] { psState->psRegisterGroups = CreateRegisterGroupIndex(psState); });
    ARG sX = Temp(), sY = Temp(), sPacked = Temp();
    for (const ARG &sResult : {sX, sY})
        SetBit(Iteration(sResult, false)->auFlag, INST_LOWP, true);
    INST *psPack = Emit(psBlock, IPCK, sPacked, {sX, sY});
    Do([&] {
        psPack->u.psPckTo->eDestFormat = UF_PCK_FORMAT_F16F16;
        psPack->u.psPckTo->uChanCount = 2;
    });
    EXPECT_TRUE(Apply(sX, false));
    INST *psItr = GetFirstInst(psBlock);
    ASSERT_EQ(psItr->eOpcode, IFITERATION);
    EXPECT_EQ(psItr->u.psIteration->uRepeat, 2u);
    EXPECT_EQ(psItr->u.psIteration->bF16Dest, 1u);
    INST *psMove = GetNextInst(psItr);
    ASSERT_NE(psMove, nullptr);
    EXPECT_EQ(psMove->eOpcode, IMOV);
    EXPECT_TRUE(EqualArgs(&psMove->asArg[0], &psItr->asDest[0]));
    EXPECT_TRUE(EqualArgs(&psMove->asDest[0], &sPacked));
    EXPECT_EQ(GetNextInst(psMove), nullptr);
    Do([&] { DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups); });
}

/* A blend reading a half where it already is takes the new register, in the old one's place
 * in the blend's register group. */
TEST_F(F16ApplyTest, ABlendReadsTheNewRegisterInItsGroup)
{
    Do([&] {
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        psState->uFlags2 |= QLU_FLAGS2_REGISTER_GROUPS_TRACKED;
    });
    ARG sA = Temp(), sT = Temp(), sSecond = Temp();
    INST *psAdd = Fop(IFADD, sT, {sA, sA}, true);
    Do([&] { psAdd->u.psFOP->eDestFormat = FLOAT_FMT_F16; });
    INST *psBlend = Emit(psBlock, IPSB_BLEND, Temp(), {sT, sSecond});
    Do([&] { MakeRegisterGroupFromArgs(psState, psBlend->asArg, 2, REG_GROUP_PRI_MANDATORY, 0); });
    const ARG sUnused = Reg(QLU_REGTYPE_UNUSEDSOURCE, 0);
    bool bDone = false;
    Do([&] {
        UpdateDominators(psState, &psFunc->sCfg);
        bDone =
            TryF16ElementReplacement(psState, &sT, F16_ELEMENT_LOW, &sUnused, 0, F16_ELEMENT_LOW);
    });
    EXPECT_TRUE(bDone);
    const ARG sNew = psBlend->asArg[0];
    EXPECT_FALSE(EqualArgs(&sNew, &sT));
    EXPECT_TRUE(EqualArgs(&psAdd->asDest[0], &sNew));
    REGISTER_GROUP *psNode = nullptr;
    Do([&] { psNode = FindRegisterGroup(psState, sNew.uNumber); });
    ASSERT_NE(psNode, nullptr);
    ASSERT_NE(psNode->psNext, nullptr);
    EXPECT_EQ(psNode->psNext->uRegister, sSecond.uNumber);
    Do([&] {
        psState->uFlags2 &= ~QLU_FLAGS2_REGISTER_GROUPS_TRACKED;
        DestroyRegisterGroupIndex(psState, &psState->psRegisterGroups);
    });
}

/* The float-operation phase on a block computing in half precision: the low-precision sums
 * and products move into halves and the full-precision result keeps its value. */
TEST_F(F16ApplyTest, TheFloatPhaseMovesHalfPrecisionArithmeticIntoHalves)
{
    ARG sA = Temp(), sB = Temp(), sT = Temp(), sU = Temp(), sOut = Temp();
    auto Lowp = [&](INST *psInst) {
        SetBit(psInst->auFlag, INST_LOWP, true);
        return psInst;
    };
    Lowp(Emit(psBlock, IFADD, sT, {sA, sB}));
    Lowp(Emit(psBlock, IFMUL, sU, {sT, sT}));
    Emit(psBlock, IFADD, sOut, {sU, sA});
    /* Its bits are read as an integer: the result stays F32. */
    Emit(psBlock, IAND, Temp(), {sOut, Imm(~0u)});
    const std::vector<Inputs> aasIn = {{{sA, F(1.5f)}, {sB, F(0.25f)}},
                                       {{sA, F(-3.0f)}, {sB, F(2.0f)}}};
    std::vector<Regs> asBefore;
    for (const Inputs &asIn : aasIn)
        asBefore.push_back(Run(asIn));
    Do([&] { OptimiseFOPs(psState); });
    /* The phase tidies the flow graph: the code now sits in the one remaining block. */
    psBlock = psFunc->sCfg.psEntry;
    /* The operations were rebuilt as IFOPs: the first two now write halves. */
    std::vector<uint32_t> aeFormats;
    for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
        if (ps->eOpcode == IFOP)
            aeFormats.push_back(ps->u.psFOP->eDestFormat);
    EXPECT_EQ(aeFormats, (std::vector<uint32_t>{FLOAT_FMT_F16, FLOAT_FMT_F16, FLOAT_FMT_F32}));
    for (size_t uIn = 0; uIn < aasIn.size(); uIn++)
        EXPECT_EQ(Run(aasIn[uIn]).at({sOut.uType, sOut.uNumber}),
                  asBefore[uIn].at({sOut.uType, sOut.uNumber}))
            << "input " << uIn;
}

/* The same on a join: block 0 branches to 1 and 2, which meet in 3. */
class F16ApplyJoinTest : public F16ApplyTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        Shape({{1, 2}, {3}, {3}, {4}, {}});
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }
    INST *LowpAdd(CODEBLOCK *psTo, const ARG &sDest, const ARG &sSrc)
    {
        INST *psInst = Emit(psTo, IFADD, sDest, {sSrc, sSrc});
        Do([&] {
            psInst = ConvertInstToFOP(psState, psInst);
            SetBit(psInst->auFlag, INST_LOWP, true);
        });
        return psInst;
    }
};

/* Two PHIs whose incoming values pair up become one PHI of the packed values; the
 * uninitialised value along one edge takes the other side's register there. */
TEST_F(F16ApplyJoinTest, TwoPhisOfPairedValuesBecomeOnePackedPhi)
{
    CODEBLOCK *psLeft = apsBlocks[1], *psRight = apsBlocks[2], *psJoin = apsBlocks[3];
    ARG sA = Temp(), sX1 = Temp(), sY1 = Temp(), sX2 = Temp(), sPX = Temp(), sPY = Temp();
    LowpAdd(psLeft, sX1, sA);
    INST *psY1 = LowpAdd(psLeft, sY1, sX1);
    INST *psX2 = LowpAdd(psRight, sX2, sA);
    ARG sUndef = Reg(QLU_REGTYPE_UNINITIALIZED, 0);
    Emit(psJoin, IPHI, sPX, JoinArgs(psJoin, psLeft, sX1, sX2));
    Emit(psJoin, IPHI, sPY, JoinArgs(psJoin, psLeft, sY1, sUndef));
    INST *psSmp = Emit(psJoin, ISMP, Temp(), {sPX, sPY, Temp()});
    Do([&] {
        psSmp->u.psSmp->uCoordCount = 2;
        psSmp->u.psSmp->uDataSize = 3;
    });
    EXPECT_TRUE(Apply(sPX, false));
    std::vector<INST *> apsPhis;
    for (INST *ps = GetFirstInst(psJoin); ps != nullptr; ps = GetNextInst(ps))
        if (ps->eOpcode == IPHI)
            apsPhis.push_back(ps);
    ASSERT_EQ(apsPhis.size(), 1u);
    INST *psPhi = apsPhis[0];
    EXPECT_TRUE(EqualArgs(&psSmp->asArg[0], &psPhi->asDest[0]));
    EXPECT_EQ(psPhi->u.psPhi->uLiveBytes, 0xFu);
    const std::vector<ARG> asExpected = JoinArgs(psJoin, psLeft, psY1->asDest[0], psX2->asDest[0]);
    for (uint32_t uSrc = 0; uSrc < 2; uSrc++)
        EXPECT_TRUE(EqualArgs(&psPhi->asArg[uSrc], &asExpected[uSrc])) << uSrc;
    EXPECT_EQ(psY1->u.psFOP->uDestElement, F16_ELEMENT_HIGH);
    EXPECT_EQ(psX2->u.psFOP->uDestElement, F16_ELEMENT_LOW);
}

/* A constant on one side of an edge and a register on the other cannot be merged: the
 * whole set is refused and nothing changes. */
TEST_F(F16ApplyJoinTest, AConstantAgainstARegisterOnOneEdgeRefusesTheSet)
{
    CODEBLOCK *psLeft = apsBlocks[1], *psRight = apsBlocks[2], *psJoin = apsBlocks[3];
    ARG sA = Temp(), sX1 = Temp(), sY1 = Temp(), sX2 = Temp(), sPX = Temp(), sPY = Temp();
    LowpAdd(psLeft, sX1, sA);
    LowpAdd(psLeft, sY1, sX1);
    LowpAdd(psRight, sX2, sA);
    Emit(psJoin, IPHI, sPX, JoinArgs(psJoin, psLeft, sX1, sX2));
    Emit(psJoin, IPHI, sPY, JoinArgs(psJoin, psLeft, sY1, Imm(F(1.0f))));
    INST *psSmp = Emit(psJoin, ISMP, Temp(), {sPX, sPY, Temp()});
    Do([&] {
        psSmp->u.psSmp->uCoordCount = 2;
        psSmp->u.psSmp->uDataSize = 3;
    });
    std::string sBefore;
    for (CODEBLOCK *psAt : {psLeft, psRight, psJoin}) {
        psBlock = psAt;
        sBefore += Dump();
    }
    EXPECT_FALSE(Apply(sPX, false));
    std::string sAfter;
    for (CODEBLOCK *psAt : {psLeft, psRight, psJoin}) {
        psBlock = psAt;
        sAfter += Dump();
    }
    EXPECT_EQ(sAfter, sBefore);
}

} // namespace
