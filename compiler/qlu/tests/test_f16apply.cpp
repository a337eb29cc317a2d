/*
 * Applying F16 replacement sets on small blocks: the check alone changes
 * nothing, a refused set leaves the block as it was, and a replaced one
 * computes the same halves in the evaluator before and after.
 */
#include <cstring>

#include "cfg/dominators.h"
#include "inst_eval.h"
#include "liveness_fixture.h"
#include "opt/f16replace.h"
#include "opt/fop.h"
#include "opt/packsimp.h"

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

/* Two low-precision adds feeding the coordinates of one sample become the halves of one
 * register: each add writes its half, the later one keeping the earlier one's, and the
 * sample reads the packed value. */
TEST_F(F16ApplyTest, TwoCoordinatesBecomeTheHalvesOfOneRegister)
{
    ARG sA = Temp(), sB = Temp(), sU = Temp(), sV = Temp(), sState = Temp();
    INST *psFirst = Fop(IFADD, sU, {sA, sB}, true);
    INST *psSecond = Fop(IFADD, sV, {sB, sA}, true);
    INST *psSmp = Emit(psBlock, ISMP, Temp(), {sU, sV, sState});
    Do([&] {
        psSmp->u.psSmp->uCoordCount = 2;
        psSmp->u.psSmp->uDataSize = 3;
    });
    EXPECT_TRUE(Apply(sU, false));
    EXPECT_EQ(psSmp->u.psSmp->bPackedCoords, 1u);
    EXPECT_EQ(psSmp->u.psSmp->uDataSize, 2u);
    EXPECT_TRUE(EqualArgs(&psSmp->asArg[0], &psSecond->asDest[0]));
    EXPECT_TRUE(EqualArgs(&psSmp->asArg[1], &sState));
    EXPECT_EQ(psFirst->u.psFOP->uDestElement, F16_ELEMENT_LOW);
    EXPECT_EQ(psSecond->u.psFOP->uDestElement, F16_ELEMENT_HIGH);
    EXPECT_TRUE(EqualArgs(&psSecond->asArg[FOP_MASKDEST_SOURCE_IDX], &psFirst->asDest[0]));

    /* The packed value: the first sum in the low half, the second in the high half. */
    Do([&] { RemoveAndFreeInst(psState, psSmp); });
    Regs sAfter = Run({{sA, F(1.5f)}, {sB, F(0.25f)}});
    const uint32_t uPacked = sAfter.at({psSecond->asDest[0].uType, psSecond->asDest[0].uNumber});
    EXPECT_EQ(uPacked & 0xFFFFu, ConvertF32ToF16Bits(F(1.75f)));
    EXPECT_EQ(uPacked >> 16, ConvertF32ToF16Bits(F(1.75f)));
}

} // namespace
