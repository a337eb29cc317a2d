/*
 * Source-bank fix-up: constant sources become hardware constants (negated
 * where only the negation is one), shared registers or, when neither is
 * possible, one shared move into a temporary.
 */
#include <random>

#include "backend/brlt.h"
#include "inst_eval.h"
#include "inst_srcmod.h"
#include "ir/instbank.h"
#include "ir_fixture.h"
#include "opt/inthw.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"
#include "validate/validate.h"

namespace {

class SourceBankTest : public IrTest {
protected:
    void SetUp() override
    {
        IrTest::SetUp();
        Do([&] {
            psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
            psState->sConstCalcProg.uInRegisterConstantLimit = 8;
            psState->sConstCalcProg.uSharedRegisterLimit = 8;
        });
    }

    /* An IFADD of a temporary and an immediate; its slot 1 reads no immediates. */
    INST *AddWithImmediate(uint32_t uValue)
    {
        INST *psAdd = Place(IFADD);
        Do([&] {
            SetDest(psState, psAdd, 0, QLU_REGTYPE_TEMP, GetNextTempRegister(psState));
            SetSrc(psState, psAdd, 0, QLU_REGTYPE_TEMP, GetNextTempRegister(psState));
            SetSrc(psState, psAdd, 1, QLU_REGTYPE_IMMEDIATE, uValue);
        });
        return psAdd;
    }

    /* A negative value that no hardware constant holds but whose negation one does. */
    uint32_t NegatedHardwareValue()
    {
        for (uint32_t uIdx = 0; uIdx < ISA_C_ECOUNT; uIdx++) {
            uint32_t uValue = GetHardwareConstantValue(psState, uIdx) ^ 0x80000000u;
            if ((uValue & 0x80000000u) != 0 && FindHardwareConstant(psState, uValue) == QLU_UNDEF)
                return uValue;
        }
        ADD_FAILURE() << "no such constant";
        return 0;
    }
};

TEST_F(SourceBankTest, ConstantSourcesTakeTheCheapestRepair)
{
    uint32_t uNegated = NegatedHardwareValue();
    struct {
        const char *pszName;
        uint32_t uValue;
        uint32_t uLimit;
        uint32_t eType;
        bool bNegate;
    } asCases[] = {
        {"a hardware constant", 0x3F800000u, 8, QLU_REGTYPE_SPECIAL_CONSTANT, false},
        {"a negated hardware constant", uNegated, 8, QLU_REGTYPE_SPECIAL_CONSTANT, true},
        {"a shared register", 0x12345678u, 8, QLU_REGTYPE_TEMP, false},
        /* A value no register holds yet, with no room left for one. */
        {"a move", 0x12345679u, 0, QLU_REGTYPE_TEMP, false},
    };
    for (const auto &sCase : asCases) {
        psState->sConstCalcProg.uInRegisterConstantLimit = sCase.uLimit;
        INST *psAdd = AddWithImmediate(sCase.uValue);
        INST *psBefore = GetPrevInst(psAdd);
        uint32_t uShared = psState->sConstCalcProg.uConstSharedRegCount;
        Do([&] { FixConstantSourcesInProgram(psState); });
        const ARG &sSrc = psAdd->asArg[1];
        EXPECT_EQ(sSrc.uType, sCase.eType) << sCase.pszName;
        bool bNegate = false;
        Do([&] { bNegate = GetSourceNegate(psState, psAdd, 1); });
        EXPECT_EQ(bNegate, sCase.bNegate) << sCase.pszName;
        if (sCase.eType == QLU_REGTYPE_SPECIAL_CONSTANT) {
            uint32_t uRead = GetHardwareConstantValue(psState, sSrc.uNumber);
            EXPECT_EQ(sCase.bNegate ? uRead ^ 0x80000000u : uRead, sCase.uValue) << sCase.pszName;
        }
        bool bMoved = GetPrevInst(psAdd) != psBefore;
        EXPECT_EQ(bMoved, sCase.uLimit == 0) << sCase.pszName;
        if (sCase.eType == QLU_REGTYPE_TEMP && !bMoved) {
            EXPECT_EQ(psState->sConstCalcProg.uConstSharedRegCount, uShared + 1) << sCase.pszName;
            uint32_t uValue = 0;
            EXPECT_TRUE(GetConstInputValue(psState, sSrc.uNumber, &uValue));
            EXPECT_EQ(uValue, sCase.uValue);
        }
        if (bMoved) {
            INST *psMove = GetPrevInst(psAdd);
            EXPECT_EQ(psMove->asArg[0].uType, (uint32_t)QLU_REGTYPE_IMMEDIATE);
            EXPECT_EQ(psMove->asArg[0].uNumber, sCase.uValue);
            EXPECT_TRUE(EqualArgs(&psMove->asDest[0], &sSrc));
        }
    }
}

TEST_F(SourceBankTest, OneValueIsMovedOnceForEveryReader)
{
    psState->sConstCalcProg.uInRegisterConstantLimit = 0;
    INST *psFirst = AddWithImmediate(0x12345678u);
    INST *psSecond = AddWithImmediate(0x12345678u);
    Do([&] { FixConstantSourcesInProgram(psState); });
    uint32_t uMoves = 0;
    for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst))
        uMoves += psInst->eOpcode != IFADD;
    EXPECT_EQ(uMoves, 1u);
    EXPECT_TRUE(EqualArgs(&psFirst->asArg[1], &psSecond->asArg[1]));
    EXPECT_EQ(psFirst->asArg[1].uType, (uint32_t)QLU_REGTYPE_TEMP);
}

TEST_F(SourceBankTest, TheBankPassLeavesLegalSourcesAndRepairsTheRest)
{
    /* After numbering: a legal instruction is untouched, an immediate left in a slot that reads
     * none becomes a hardware constant. */
    INST *psLegal = AddWithImmediate(0);
    Do([&] { SetSrc(psState, psLegal, 1, QLU_REGTYPE_SPECIAL_CONSTANT, 1); });
    INST *psIllegal = AddWithImmediate(0x3F800000u);
    Do([&] { FixSourceBanksInProgram(psState); });
    EXPECT_NE(psState->uFlags2 & QLU_FLAGS2_SOURCE_BANKS_FIXED, 0u);
    EXPECT_EQ(psLegal->asArg[1].uType, (uint32_t)QLU_REGTYPE_SPECIAL_CONSTANT);
    EXPECT_EQ(psLegal->asArg[1].uNumber, 1u);
    EXPECT_EQ(psIllegal->asArg[1].uType, (uint32_t)QLU_REGTYPE_SPECIAL_CONSTANT);
    EXPECT_EQ(GetHardwareConstantValue(psState, psIllegal->asArg[1].uNumber), 0x3F800000u);
    EXPECT_EQ(GetPrevInst(psIllegal), psLegal);
}

TEST_F(SourceBankTest, IntegerPipelineSourcesEndOnSlotsThatReadThem)
{
    /* Seeded integer additions whose sources are temporaries, immediates and hardware constants,
     * converted to the integer pipeline; after both passes every source is legal in its slot and
     * every result is what it was. No shared register may be made: its value is the driver's. */
    psState->sConstCalcProg.uInRegisterConstantLimit = 0;
    std::mt19937 sRandom(78);
    std::vector<INST *> apsPipeline;
    uint32_t auTemps[3];
    for (uint32_t &uTemp : auTemps)
        uTemp = Temp().uNumber;
    for (uint32_t uTrial = 0; uTrial < 24; uTrial++) {
        INST *psAdd = Place(uTrial % 2 == 0 ? IIADD32 : IUADD32);
        Do([&] {
            SetDestCount(psState, psAdd, 1);
            SetDest(psState, psAdd, 0, QLU_REGTYPE_TEMP, 200 + uTrial);
            for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
                switch (sRandom() % 4) {
                case 0:
                    SetSrc(psState, psAdd, uSrc, QLU_REGTYPE_IMMEDIATE, (uint32_t)sRandom());
                    break;
                case 1:
                    SetSrc(psState, psAdd, uSrc, QLU_REGTYPE_IMMEDIATE,
                           GetHardwareConstantValue(psState, sRandom() % ISA_C_ECOUNT));
                    break;
                case 2:
                    SetSrc(psState, psAdd, uSrc, QLU_REGTYPE_SPECIAL_CONSTANT,
                           sRandom() % ISA_C_ECOUNT);
                    break;
                default:
                    SetSrc(psState, psAdd, uSrc, QLU_REGTYPE_TEMP, auTemps[sRandom() % 3]);
                }
            }
            apsPipeline.push_back(ConvertIntegerInstToINTHW(psState, psAdd));
        });
        ASSERT_EQ(apsPipeline.back()->eOpcode, (uint32_t)IINTHW);
    }
    auto fnRun = [&](std::vector<uint32_t> *pauResults) {
        InstEvaluator sEval(psState);
        for (uint32_t uTemp : auTemps)
            sEval.SetTemp(uTemp, 0x01020304u * (uTemp + 1));
        Do([&] { sEval.RunBlock(psBlock); });
        for (uint32_t uTrial = 0; uTrial < 24; uTrial++)
            pauResults->push_back(sEval.Temp(200 + uTrial));
    };
    std::vector<uint32_t> auBefore, auAfter;
    fnRun(&auBefore);
    Do([&] {
        FixConstantSourcesInProgram(psState);
        FixSourceBanksInProgram(psState);
    });
    fnRun(&auAfter);
    EXPECT_EQ(auAfter, auBefore);
    for (INST *psInst : apsPipeline)
        for (uint32_t uSlot = 0; uSlot < 4; uSlot++) {
            bool bLegal = false;
            Do([&] { bLegal = CanUseSrcArg(psState, psInst, uSlot, &psInst->asArg[uSlot]); });
            EXPECT_TRUE(bLegal) << "slot " << uSlot << " type " << psInst->asArg[uSlot].uType;
        }
}

} // namespace
