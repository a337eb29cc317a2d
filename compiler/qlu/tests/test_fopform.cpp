/*
 * The IFOP formation rewrites on small blocks: each block runs in the
 * evaluator before and after on a table of inputs, and the shape left behind
 * is checked where the rewrite promises one.
 */
#include <cmath>
#include <cstring>

#include "cfg/dominators.h"
#include "inst_eval.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "liveness_fixture.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/fopform.h"

namespace {

uint32_t F(float fValue)
{
    uint32_t uBits;
    std::memcpy(&uBits, &fValue, sizeof(uBits));
    return uBits;
}

using Regs = std::map<std::pair<uint32_t, uint32_t>, uint32_t>;

class FopFormTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        Shape({{1}, {}});
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }

    /* dest = opcode(sources), converted to an IFOP when bFop. */
    INST *Op(uint32_t eOpcode, const ARG &sDest, const std::vector<ARG> &asSrcs,
             uint32_t eTestType = TEST_TYPE_GT, bool bFop = true)
    {
        INST *psInst = Emit(psBlock, eOpcode, sDest, asSrcs);
        Do([&] {
            if (g_psInstDesc[eOpcode].eType == QLU_INST_TYPE_FLTCOMPARE)
                SetInstTestType(psState, psInst, eTestType);
            if (bFop)
                psInst = ConvertInstToFOP(psState, psInst);
        });
        return psInst;
    }
    /* dest's half uElement = the F32 value of psSrc, by an IFOP move. */
    INST *ToHalf(const ARG &sDest, const ARG &sSrc, uint32_t uElement)
    {
        INST *psMove = nullptr;
        Do([&] {
            psMove = CreateFOPMove(psState, nullptr, &sDest, uElement, &sSrc, FLOAT_FMT_F32, 0);
            AppendInst(psState, psBlock, psMove);
        });
        return psMove;
    }
    Regs Run(const std::vector<std::pair<ARG, uint32_t>> &asInputs)
    {
        InstEvaluator sEval(psState);
        for (const auto &sInput : asInputs)
            sEval.Set(sInput.first.uType, sInput.first.uNumber, sInput.second);
        sEval.RunBlock(psBlock);
        return sEval.Registers();
    }
    static uint32_t At(const Regs &sRegs, const ARG &sArg)
    {
        return sRegs.at({sArg.uType, sArg.uNumber});
    }
    uint32_t Count(uint32_t eOpcode)
    {
        uint32_t uCount = 0;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            uCount += ps->eOpcode == eOpcode ? 1 : 0;
        return uCount;
    }
    void Each(uint32_t eOpcode, PFN_INST_CALLBACK pfn)
    {
        Do([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            ForEachInstWithOpcode(psState, eOpcode, pfn, nullptr);
        });
    }
};

TEST_F(FopFormTest, GeneralSelectSplitsIntoCompareAndPredicateSelectReusingAnEqualCompare)
{
    ARG sA = Temp(), sB = Temp(), sC = Temp(), sD = Temp();
    ARG sFirst = Temp(), sSecond = Temp(), sOneZero = Temp();
    Op(IMOVC, sFirst, {sA, sB, sC, sD}, TEST_TYPE_LT, false);
    Op(IMOVC, sSecond, {sA, sB, sD, sC}, TEST_TYPE_LT, false);
    Op(IMOVC, sOneZero, {sA, sB, Imm(0x3F800000u), Imm(0)}, TEST_TYPE_LT, false);
    Op(IMOVC, Temp(), {sA, sB, sD, sD}, TEST_TYPE_LT, false);
    std::vector<std::vector<std::pair<ARG, uint32_t>>> aasInputs;
    for (float fA : {-1.0f, 2.0f, 3.0f})
        aasInputs.push_back({{sA, F(fA)}, {sB, F(2.0f)}, {sC, F(5.0f)}, {sD, F(-6.0f)}});
    std::vector<Regs> asBefore;
    for (const auto &asIn : aasInputs)
        asBefore.push_back(Run(asIn));
    /* Half the selects through a walk that keeps the compares by value, half through the
     * program-wide search. */
    Do([&] {
        UpdateDominators(psState, &psFunc->sCfg);
        FOP_COMPARE_SET sCompares(psState);
        ExpandSelectToMOVCPRED(psState, GetFirstInst(psBlock), &sCompares);
        ExpandSelectToMOVCPRED(psState, GetNextInst(GetNextInst(GetFirstInst(psBlock))),
                               &sCompares);
    });
    Each(IMOVC, ExpandSelectToMOVCPRED);
    EXPECT_EQ(Count(IFCOMP), 1u);
    EXPECT_EQ(Count(IMOVC_PRED), 3u);
    EXPECT_EQ(Count(IMOVC), 1u);
    for (size_t uIn = 0; uIn < aasInputs.size(); uIn++) {
        Regs sAfter = Run(aasInputs[uIn]);
        for (const ARG &sOut : {sFirst, sSecond, sOneZero})
            EXPECT_EQ(At(sAfter, sOut), At(asBefore[uIn], sOut)) << uIn;
    }
}

TEST_F(FopFormTest, ConversionAndSaturationMovesFoldIntoTheProducer)
{
    /* An F32 multiply-add, saturated by one move and converted to the high half by another. */
    ARG sA = Temp(), sB = Temp(), sC = Temp(), sSum = Temp(), sSat = Temp(), sHalf = Temp();
    INST *psMad = Op(IFMAD, sSum, {sA, sB, sC});
    Op(IFSAT01, sSat, {sSum});
    ToHalf(sHalf, sSat, F16_ELEMENT_HIGH);
    std::vector<std::vector<std::pair<ARG, uint32_t>>> aasInputs;
    for (float fA : {-1.0f, 0.25f, 0.5f, 3.0f})
        aasInputs.push_back({{sA, F(fA)}, {sB, F(0.5f)}, {sC, F(0.125f)}});
    std::vector<uint32_t> auBefore;
    for (const auto &asIn : aasInputs)
        auBefore.push_back(At(Run(asIn), sHalf) >> 16);
    Each(IFOP, FoldFOPConversionUsers);
    ASSERT_EQ(Count(IFOP), 1u);
    EXPECT_EQ(GetFirstInst(psBlock), psMad);
    EXPECT_EQ(psMad->u.psFOP->eOp, FOP_OP_FMAD);
    EXPECT_EQ(psMad->u.psFOP->eDestFormat, FLOAT_FMT_F16);
    EXPECT_EQ(psMad->u.psFOP->uDestElement, F16_ELEMENT_HIGH);
    EXPECT_TRUE(psMad->u.psFOP->bSaturate);
    EXPECT_TRUE(EqualArgs(&psMad->asDest[0], &sHalf));
    for (size_t uIn = 0; uIn < aasInputs.size(); uIn++)
        EXPECT_EQ(At(Run(aasInputs[uIn]), sHalf) >> 16, auBefore[uIn]) << uIn;
}

TEST_F(FopFormTest, ComparesWithZeroAndInfinityFoldIntoTheProducersTest)
{
    const struct {
        const char *pszName;
        bool bZeroFirst;        /* 0.0 > x rather than x > 0.0 */
        bool bInfinity;         /* |x| == +inf, |x| from an absolute-value move */
        bool bLargestFinite;    /* largest finite > |x|: not an infinity test */
        uint32_t eExpectedTest; /* on the producer; FOP_TEST_UNUSED: nothing folded */
    } asCases[] = {
        {"x > 0", false, false, false, FOP_TEST_GTZ},
        {"0 > x", true, false, false, FOP_TEST_LTZ},
        {"|x| == inf", false, true, false, FOP_TEST_INF},
        {"largest finite > |x|", false, false, true, FOP_TEST_UNUSED},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        ARG sA = Temp(), sB = Temp(), sX = Temp(), sPred;
        Do([&] { sPred = MakeNewPredicateArg(psState); });
        INST *psProducer = Op(IFMUL, sX, {sA, sB});
        ARG sTested = sX;
        if (sCase.bInfinity || sCase.bLargestFinite) {
            sTested = Temp();
            INST *psAbs = Op(IFMOV, sTested, {sX}, 0, false);
            Do([&] {
                SetSourceAbsolute(psState, psAbs, 0, true);
                ConvertInstToFOP(psState, psAbs);
            });
        }
        const ARG sZero = Imm(0);
        if (sCase.bInfinity)
            Op(IFCOMP, sPred, {sTested, Imm(0x7F800000u)}, TEST_TYPE_EQ);
        else if (sCase.bLargestFinite)
            Op(IFCOMP, sPred, {Imm(0x7F7FFFFFu), sTested}, TEST_TYPE_GT);
        else if (sCase.bZeroFirst)
            Op(IFCOMP, sPred, {sZero, sTested}, TEST_TYPE_GT);
        else
            Op(IFCOMP, sPred, {sTested, sZero}, TEST_TYPE_GT);
        std::vector<std::vector<std::pair<ARG, uint32_t>>> aasInputs;
        for (float fA : {-1.0f, 0.0f, 2.0f, 1e30f, -1e30f})
            aasInputs.push_back({{sA, F(fA)}, {sB, F(1e20f)}});
        std::vector<uint32_t> auBefore;
        for (const auto &asIn : aasInputs)
            auBefore.push_back(At(Run(asIn), sPred));
        Each(IFOP, FoldFOPTestIntoDef);
        if (sCase.eExpectedTest != FOP_TEST_UNUSED) {
            EXPECT_EQ(Count(IFOP), 1u);
            EXPECT_EQ(psProducer->u.psFOP->eTestOp0, sCase.eExpectedTest);
            EXPECT_TRUE(EqualArgs(&psProducer->asDest[FOP_PREDICATE_DEST_IDX], &sPred));
            EXPECT_FALSE(FOP_WritesALUDest(psState, psProducer));
        } else {
            EXPECT_EQ(psProducer->u.psFOP->eTestOp0, FOP_TEST_UNUSED);
        }
        for (size_t uIn = 0; uIn < aasInputs.size(); uIn++)
            EXPECT_EQ(At(Run(aasInputs[uIn]), sPred), auBefore[uIn]) << uIn;
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
    }
}

TEST_F(FopFormTest, PredicateSelectFeedingOnlyTheKeptHalfBecomesAnF16Select)
{
    ARG sPred, sA = Temp(), sB = Temp(), sSel = Temp(), sV = Temp(), sOut = Temp();
    Do([&] { sPred = MakeNewPredicateArg(psState); });
    INST *psSelect = Op(IMOVC_PRED, sSel, {sPred, sA, sB});
    INST *psWrite = ToHalf(sOut, sV, F16_ELEMENT_HIGH);
    Do([&] { SetSrcFromArg(psState, psWrite, FOP_MASKDEST_SOURCE_IDX, &sSel); });
    auto Inputs = [&](bool bPred) {
        return std::vector<std::pair<ARG, uint32_t>>{
            {sPred, bPred}, {sA, 0x12345678u}, {sB, 0x9ABCDEF0u}, {sV, F(2.0f)}};
    };
    const uint32_t uBefore0 = At(Run(Inputs(false)), sOut), uBefore1 = At(Run(Inputs(true)), sOut);
    Each(IFOP, NarrowMOVCPREDToF16);
    EXPECT_EQ(psSelect->u.psFOP->eDestFormat, FLOAT_FMT_F16);
    EXPECT_EQ(psSelect->u.psFOP->uDestElement, F16_ELEMENT_LOW);
    EXPECT_EQ(psSelect->u.psFOP->asSrcMod[0].uElement, F16_ELEMENT_LOW);
    EXPECT_EQ(At(Run(Inputs(false)), sOut), uBefore0);
    EXPECT_EQ(At(Run(Inputs(true)), sOut), uBefore1);
}

} // namespace
