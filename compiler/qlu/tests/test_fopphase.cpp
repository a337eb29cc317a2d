/*
 * The per-instruction rewrites of the float-operation phase on small blocks,
 * each run in the evaluator before and after on a table of inputs (halves
 * compared as bits).
 */
#include <cstring>

#include "cfg/dominators.h"
#include "inst_eval.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "liveness_fixture.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/fopphase.h"

namespace {

uint32_t F(float fValue)
{
    uint32_t uBits;
    std::memcpy(&uBits, &fValue, sizeof(uBits));
    return uBits;
}

using Regs = std::map<std::pair<uint32_t, uint32_t>, uint32_t>;
using Inputs = std::vector<std::pair<ARG, uint32_t>>;

class FopPhaseTest : public LivenessTest {
protected:
    void SetUp() override
    {
        LivenessTest::SetUp();
        Shape({{1}, {}});
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    }
    INST *Op(uint32_t eOpcode, const ARG &sDest, const std::vector<ARG> &asSrcs,
             uint32_t eTestType = 0, bool bFop = false)
    {
        INST *psInst = Emit(psBlock, eOpcode, sDest, asSrcs);
        Do([&] {
            if (eTestType != 0)
                SetInstTestType(psState, psInst, eTestType);
            if (bFop)
                psInst = ConvertInstToFOP(psState, psInst);
        });
        return psInst;
    }
    /* An F16 IFOP move of half uSrcElement of sSrc into half uDestElement of sDest, the other half
     * from sOld (or none). */
    INST *HalfMove(const ARG &sDest, uint32_t uDestElement, const ARG &sSrc, uint32_t uSrcElement,
                   const ARG *psOld)
    {
        INST *psMove = nullptr;
        Do([&] {
            psMove = CreateFOPMove(psState, nullptr, &sDest, uDestElement, &sSrc, FLOAT_FMT_F16,
                                   uSrcElement);
            if (psOld != nullptr)
                SetSrcFromArg(psState, psMove, FOP_MASKDEST_SOURCE_IDX, psOld);
            AppendInst(psState, psBlock, psMove);
        });
        return psMove;
    }
    ARG Pred()
    {
        ARG sPred{};
        Do([&] { sPred = MakeNewPredicateArg(psState); });
        return sPred;
    }
    Regs Run(const Inputs &asInputs)
    {
        InstEvaluator sEval(psState);
        for (const auto &sInput : asInputs)
            sEval.Set(sInput.first.uType, sInput.first.uNumber, sInput.second);
        sEval.RunBlock(psBlock);
        return sEval.Registers();
    }
    /* Runs fn and checks each output (masked) on each input before and after. */
    template <typename Fn>
    void Compare(const std::vector<Inputs> &aasIn,
                 const std::vector<std::pair<ARG, uint32_t>> &asOut, Fn fn)
    {
        std::vector<Regs> asBefore;
        for (const Inputs &asIn : aasIn)
            asBefore.push_back(Run(asIn));
        Do([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            fn();
        });
        for (size_t uIn = 0; uIn < aasIn.size(); uIn++) {
            Regs sAfter = Run(aasIn[uIn]);
            for (const auto &sOut : asOut) {
                const std::pair<uint32_t, uint32_t> sKey = {sOut.first.uType, sOut.first.uNumber};
                EXPECT_EQ(sAfter.at(sKey) & sOut.second, asBefore[uIn].at(sKey) & sOut.second)
                    << "input " << uIn << " output " << sOut.first.uNumber;
            }
        }
    }
    uint32_t Count(uint32_t eOpcode)
    {
        uint32_t uCount = 0;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            uCount += ps->eOpcode == eOpcode ? 1 : 0;
        return uCount;
    }
};

TEST_F(FopPhaseTest, AFlooredFirstSourceOfAnAddMovesToTheSecond)
{
    for (bool bBothFloored : {false, true}) {
        ARG sX = Temp(), sY = Temp(), sFloor = Temp(), sSum = Temp();
        INST *psFloor = Op(IFMOV, sFloor, {sX});
        INST *psAdd = Op(IFADD, sSum, {sFloor, sY});
        Do([&] {
            SetSourceFloor(psState, psFloor, 0, true);
            SetSourceFloor(psState, psAdd, 1, bBothFloored);
        });
        Compare({{{sX, F(2.5f)}, {sY, F(-1.25f)}}, {{sX, F(-0.5f)}, {sY, F(3.75f)}}}, {{sSum, ~0u}},
                [&] { ForEachInstWithOpcode(psState, IFADD, CommuteFADDFloorSource, nullptr); });
        EXPECT_EQ(EqualArgs(&psAdd->asArg[1], &sFloor), !bBothFloored);
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
    }
}

TEST_F(FopPhaseTest, PredicateSelectsOfTheComparedValuesBecomeSelectsAndTheCompareGoes)
{
    ARG sA = Temp(), sB = Temp(), sP = Pred(), sMin = Temp(), sMax = Temp();
    Op(IFCOMP, sP, {sA, sB}, TEST_TYPE_LT);
    Op(IMOVC_PRED, sMin, {sP, sA, sB});
    Op(IMOVC_PRED, sMax, {sP, sB, sA});
    std::vector<Inputs> aasIn;
    for (float fA : {-1.0f, 2.0f, 5.0f})
        aasIn.push_back({{sA, F(fA)}, {sB, F(2.0f)}});
    Compare(aasIn, {{sMin, ~0u}, {sMax, ~0u}},
            [&] { ForEachInstWithOpcode(psState, IFCOMP, FoldCompareIntoMOVC, nullptr); });
    EXPECT_EQ(Count(IFCOMP), 0u);
    EXPECT_EQ(Count(IMOVC), 2u);
    Do([&] {
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            EXPECT_EQ(GetMOVCSelectKind(psState, ps) == FOP_MOVC_SELECT,
                      EqualArgs(&ps->asDest[0], &sMin));
    });
}

TEST_F(FopPhaseTest, TheImmediateHalfOfAnF16MoveIsWrittenAndTheTemporaryKept)
{
    ARG sT = Temp(), sOut = Temp();
    const ARG sImm = Imm(0x3C00u << 16 | 0x4000u);
    INST *psMove = HalfMove(sOut, F16_ELEMENT_LOW, sT, F16_ELEMENT_LOW, &sImm);
    Compare({{{sT, 0x12345678u}}, {{sT, 0xBC00C000u}}}, {{sOut, ~0u}},
            [&] { ForEachInstWithOpcode(psState, IFOP, SwapFMOVOldDest, nullptr); });
    EXPECT_EQ(psMove->u.psFOP->uDestElement, F16_ELEMENT_HIGH);
    EXPECT_TRUE(EqualArgs(&psMove->asArg[FOP_MASKDEST_SOURCE_IDX], &sT));
}

TEST_F(FopPhaseTest, AnF16MoveOfAHalfIntoTheSameHalfIsForwarded)
{
    ARG sA = Temp(), sB = Temp(), sT = Temp(), sCopy = Temp(), sOut = Temp();
    Op(IFADD, sT, {sA, sB}, 0, true);
    Do([&] {
        INST *psAdd = GetFirstInst(psBlock);
        psAdd->u.psFOP->eDestFormat = FLOAT_FMT_F16;
        psAdd->u.psFOP->uDestElement = F16_ELEMENT_HIGH;
    });
    HalfMove(sCopy, F16_ELEMENT_HIGH, sT, F16_ELEMENT_HIGH, nullptr);
    /* An F32 add reading the high half of the copy. */
    INST *psUse = Op(IFADD, sOut, {sCopy, sB}, 0, true);
    psUse->u.psFOP->asSrcMod[0].sMod.eFmt = FLOAT_FMT_F16;
    psUse->u.psFOP->asSrcMod[0].uElement = F16_ELEMENT_HIGH;
    Compare({{{sA, F(1.5f)}, {sB, F(0.25f)}}, {{sA, F(-3.0f)}, {sB, F(2.0f)}}}, {{sOut, ~0u}},
            [&] { FoldFMOVs(psState); });
    EXPECT_TRUE(EqualArgs(&psUse->asArg[0], &sT));
    EXPECT_EQ(Count(IFOP), 2u);
    EXPECT_EQ(Count(IMOV), 0u);
}

TEST_F(FopPhaseTest, DominatedReadersOfTheKeptHalfReadThePredicatedResult)
{
    /* With a reader of the written half as well, no reader moves. */
    for (bool bHighReader : {false, true}) {
        SCOPED_TRACE(bHighReader);
        ARG sP = Pred(), sOld = Temp(), sV = Temp(), sNew = Temp(), sLow = Temp(), sHigh = Temp();
        INST *psWrite = HalfMove(sNew, F16_ELEMENT_HIGH, sV, F16_ELEMENT_LOW, &sOld);
        Do([&] {
            SetInstPredicate(psState, psWrite, &sP, false);
            SetOldDest(psState, psWrite, 0, &sOld);
        });
        INST *psLowUse = HalfMove(sLow, F16_ELEMENT_LOW, sOld, F16_ELEMENT_LOW, nullptr);
        std::vector<std::pair<ARG, uint32_t>> asOut = {{sLow, 0xFFFFu}, {sNew, ~0u}};
        if (bHighReader) {
            HalfMove(sHigh, F16_ELEMENT_LOW, sOld, F16_ELEMENT_HIGH, nullptr);
            asOut.push_back({sHigh, 0xFFFFu});
        }
        std::vector<Inputs> aasIn;
        for (uint32_t uP : {0u, 1u})
            aasIn.push_back({{sP, uP}, {sOld, 0x3C00C000u}, {sV, 0x4400u}});
        Compare(aasIn, asOut,
                [&] { ForEachInstWithOpcode(psState, IFOP, FoldFOPOldDestUses, nullptr); });
        EXPECT_EQ(EqualArgs(&psLowUse->asArg[2], &sNew), !bHighReader);
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
    }
}

TEST_F(FopPhaseTest, APredicateCombineOfATestFoldsIntoTheIFOP)
{
    const struct {
        uint32_t eCombineOp;
        uint32_t eTestOp1;
    } asCases[] = {
        {PREDCOMBINE_OP_AND, ISA_FOP_TST_OP1_AND_TST},
        {PREDCOMBINE_OP_OR, ISA_FOP_TST_OP1_OR_TST},
        {PREDCOMBINE_OP_XOR, ISA_FOP_TST_OP1_XOR_TST},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.eCombineOp);
        ARG sA = Temp(), sB = Temp(), sTest = Pred(), sOther = Pred(), sResult = Pred();
        INST *psFop = Op(IFCOMP, sTest, {sA, sB}, TEST_TYPE_GE, true);
        INST *psCombine = Op(IPREDCOMBINE, sResult, {sOther, sTest});
        psCombine->u.psPredCombine->eCombineOp = sCase.eCombineOp;
        std::vector<Inputs> aasIn;
        for (uint32_t uOther : {0u, 1u})
            for (float fA : {1.0f, 3.0f})
                aasIn.push_back({{sA, F(fA)}, {sB, F(2.0f)}, {sOther, uOther}});
        Compare(aasIn, {{sResult, ~0u}},
                [&] { ForEachInstWithOpcode(psState, IFOP, FoldFOPPredicateTest, nullptr); });
        EXPECT_EQ(psFop->u.psFOP->eTestOp1, sCase.eTestOp1);
        EXPECT_EQ(Count(IPREDCOMBINE), 0u);
        Do([&] {
            while (GetFirstInst(psBlock) != nullptr)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
    }
}

} // namespace
