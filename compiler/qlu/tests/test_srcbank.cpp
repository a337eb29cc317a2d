/*
 * Source-bank fix-up: constant sources become hardware constants (negated
 * where only the negation is one), shared registers or, when neither is
 * possible, a move into a temporary that the value's near readers share.
 */
#include <algorithm>
#include <random>

#include "backend/brlt.h"
#include "inst_eval.h"
#include "inst_srcmod.h"
#include "ir/instbank.h"
#include "ir/vregister.h"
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

TEST_F(SourceBankTest, AMoveServesOnlyTheReadersShortlyAfterItInItsBlock)
{
    /* Pairs of readers of one value that no slot reads, each pair its own value, the second
     * reader some instructions after the first or in another block. The second shares the
     * first's move only from within the window; the results stay what they were. */
    psState->sConstCalcProg.uInRegisterConstantLimit = 0;
    CODEBLOCK *psOther = nullptr;
    Do([&] { psOther = AllocateBlock(psState, &psFunc->sCfg); });
    ARG sFiller = Temp();
    const uint32_t uWindow = SOURCE_MOVE_REUSE_WINDOW;
    struct CASE {
        const char *pszName;
        /* Instructions between the readers; the first's move stands one further back. */
        uint32_t uBetween;
        bool bOtherBlock;
        bool bShared;
        INST *apsReaders[2];
    } asCases[] = {
        {"next to it", 0, false, true, {}},
        {"the window's length after the move", uWindow - 2, false, true, {}},
        {"one beyond the window", uWindow - 1, false, false, {}},
        {"far beyond the window", 4 * uWindow, false, false, {}},
        {"in another block", 0, true, false, {}},
    };
    uint32_t uValue = 0x12345600u;
    for (CASE &sCase : asCases) {
        sCase.apsReaders[0] = AddWithImmediate(uValue);
        for (uint32_t uIdx = 0; uIdx < sCase.uBetween; uIdx++)
            PlaceCopy(sFiller, sFiller);
        INST *psSecond = AddWithImmediate(uValue++);
        if (sCase.bOtherBlock)
            Do([&] {
                RemoveInstFromBlock(psState, psBlock, psSecond);
                AppendInst(psState, psOther, psSecond);
            });
        sCase.apsReaders[1] = psSecond;
    }
    auto fnRun = [&]() {
        InstEvaluator sEval(psState);
        sEval.SetTemp(sFiller.uNumber, 7);
        for (const CASE &sCase : asCases)
            for (const INST *psReader : sCase.apsReaders)
                sEval.SetTemp(psReader->asArg[0].uNumber, 0x3F800000u + psReader->asArg[0].uNumber);
        Do([&] {
            sEval.RunBlock(psBlock);
            sEval.RunBlock(psOther);
        });
        std::vector<uint32_t> auResults;
        for (const CASE &sCase : asCases)
            for (const INST *psReader : sCase.apsReaders)
                auResults.push_back(sEval.Temp(psReader->asDest[0].uNumber));
        return auResults;
    };
    std::vector<uint32_t> auBefore = fnRun();
    Do([&] { FixConstantSourcesInProgram(psState); });
    EXPECT_EQ(fnRun(), auBefore);
    for (const CASE &sCase : asCases) {
        const ARG &sFirst = sCase.apsReaders[0]->asArg[1];
        const ARG &sSecond = sCase.apsReaders[1]->asArg[1];
        ASSERT_EQ(sFirst.uType, (uint32_t)QLU_REGTYPE_TEMP) << sCase.pszName;
        ASSERT_EQ(sSecond.uType, (uint32_t)QLU_REGTYPE_TEMP) << sCase.pszName;
        EXPECT_EQ(EqualArgs(&sFirst, &sSecond), sCase.bShared) << sCase.pszName;
        /* A reader's own move stands just before it, in its own block. */
        for (const INST *psReader : sCase.apsReaders) {
            const INST *psPrev = GetPrevInst(psReader);
            bool bOwn = psPrev != nullptr && EqualArgs(&psPrev->asDest[0], &psReader->asArg[1]);
            EXPECT_EQ(bOwn, psReader == sCase.apsReaders[0] || !sCase.bShared) << sCase.pszName;
        }
    }
}

TEST_F(SourceBankTest, ALoopInvariantValueIsMovedOnceInFrontOfItsLoop)
{
    /* Two readers of one immediate in a self loop, further apart than any move in a block may
     * serve: the value is live across the whole loop anyway, so both read one move at the end
     * of the block before the loop. */
    psState->sConstCalcProg.uInRegisterConstantLimit = 0;
    CODEBLOCK *psHeader = nullptr;
    Do([&] {
        psHeader = AllocateBlock(psState, &psFunc->sCfg);
        psFunc->sCfg.psEntry = psBlock;
        SetBlockUncond(psState, psBlock, psHeader);
        ARG sPred = MakeNewPredicateArg(psState);
        SetBlockConditional(psState, psHeader, &sPred, psHeader, psFunc->sCfg.psExit, true);
    });
    ARG sFiller = Temp();
    INST *psFirst = AddWithImmediate(0x12345678u);
    for (uint32_t uIdx = 0; uIdx < 2 * SOURCE_MOVE_REUSE_WINDOW; uIdx++)
        PlaceCopy(sFiller, sFiller);
    INST *psSecond = AddWithImmediate(0x12345678u);
    Do([&] {
        for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr;) {
            INST *psNext = GetNextInst(psInst);
            RemoveInstFromBlock(psState, psBlock, psInst);
            AppendInst(psState, psHeader, psInst);
            psInst = psNext;
        }
        FixConstantSourcesInProgram(psState);
    });
    ASSERT_EQ(psFirst->asArg[1].uType, (uint32_t)QLU_REGTYPE_TEMP);
    EXPECT_TRUE(EqualArgs(&psFirst->asArg[1], &psSecond->asArg[1]));
    INST *psMove = GetFirstInst(psBlock);
    ASSERT_NE(psMove, nullptr);
    EXPECT_EQ(GetNextInst(psMove), nullptr);
    EXPECT_TRUE(EqualArgs(&psMove->asDest[0], &psFirst->asArg[1]));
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

/* The best total benefit of placing each source on a slot of its own that can read it, over
 * every placement; 0 when there is none. */
uint32_t BestPlacement(const uint32_t *auTable)
{
    uint32_t auSlot[4] = {0, 1, 2, 3}, uBest = 0;
    do {
        uint32_t uSum = 0;
        bool bAll = true;
        for (uint32_t uSrc = 0; uSrc < 4; uSrc++) {
            bAll = bAll && auTable[uSrc * 4 + auSlot[uSrc]] != 0;
            uSum += auTable[uSrc * 4 + auSlot[uSrc]];
        }
        if (bAll)
            uBest = std::max(uBest, uSum);
    } while (std::next_permutation(auSlot, auSlot + 4));
    return uBest;
}

TEST_F(SourceBankTest, PipelineSourcesTakeTheBestPlacementOfTheirBenefits)
{
    /* Seeded multiply-adds and additions on the integer pipeline, whose sources are temporaries
     * made at different distances before them, values from outside the block and hardware
     * constants. Where every source keeps its register, the placement the pass chose must be
     * worth what the best of all 24 placements of the benefit table is worth, and the results
     * stay the same. */
    std::mt19937 sRandom(127);
    /* With many temporaries, a slot that reaches only the low ones is worth less to one. */
    f.params.uNumAvailableTemporaries = 250;
    std::vector<ARG> asInputs;
    for (uint32_t u = 0; u < 3; u++)
        asInputs.push_back(Temp());
    struct TRIAL {
        INST *psInst;
        uint32_t auTable[16];
        ARG asSources[4];
        INST *psPrev;
        uint32_t uResult;
    };
    std::vector<TRIAL> asTrials;
    uint32_t uNextResult = 300;
    for (uint32_t uTrial = 0; uTrial < 40; uTrial++) {
        /* Values the instruction reads, made just before it in a drawn order. */
        std::vector<ARG> asMade;
        for (uint32_t u = 0; u < 3; u++) {
            ARG sValue = Temp();
            if (sRandom() % 2 == 0)
                Do([&] { SetRegisterUniform(psState, QLU_REGTYPE_TEMP, sValue.uNumber); });
            INST *psMake = Place(IMOV);
            Do([&] {
                SetDestFromArg(psState, psMake, 0, &sValue);
                SetSrcFromArg(psState, psMake, 0, &asInputs[sRandom() % asInputs.size()]);
            });
            asMade.push_back(sValue);
        }
        bool bMad = sRandom() % 2 == 0;
        INST *psOp = Place(bMad ? IUMAD32 : IUADD32);
        std::vector<ARG> asPool = asMade;
        asPool.insert(asPool.end(), asInputs.begin(), asInputs.end());
        std::shuffle(asPool.begin(), asPool.end(), sRandom);
        TRIAL sTrial{};
        sTrial.uResult = uNextResult++;
        Do([&] {
            SetDestCount(psState, psOp, 1);
            SetDest(psState, psOp, 0, QLU_REGTYPE_TEMP, sTrial.uResult);
            for (uint32_t uSrc = 0; uSrc < (bMad ? 3u : 2u); uSrc++) {
                switch (sRandom() % 5) {
                case 0:
                    SetSrc(psState, psOp, uSrc, QLU_REGTYPE_SPECIAL_CONSTANT,
                           1 + sRandom() % (ISA_C_ECOUNT - 1));
                    break;
                case 1:
                    SetSrc(psState, psOp, uSrc, QLU_REGTYPE_SHARED, 8 * uTrial + uSrc);
                    break;
                default:
                    SetSrcFromArg(psState, psOp, uSrc, &asPool[uSrc]);
                }
            }
            sTrial.psInst = ConvertIntegerInstToINTHW(psState, psOp);
        });
        ASSERT_EQ(sTrial.psInst->eOpcode, (uint32_t)IINTHW);
        asTrials.push_back(sTrial);
    }
    for (TRIAL &sTrial : asTrials) {
        Do([&] { GetPipelineSlotBenefits(psState, sTrial.psInst, sTrial.auTable); });
        std::copy(sTrial.psInst->asArg, sTrial.psInst->asArg + 4, sTrial.asSources);
        sTrial.psPrev = GetPrevInst(sTrial.psInst);
    }
    auto fnRun = [&]() {
        InstEvaluator sEval(psState);
        for (const ARG &sInput : asInputs)
            sEval.SetTemp(sInput.uNumber, 0x01020304u * (sInput.uNumber + 1));
        for (uint32_t uReg = 0; uReg < 8 * asTrials.size(); uReg++)
            sEval.Set(QLU_REGTYPE_SHARED, uReg, 0x9E3779B9u * (uReg + 1));
        Do([&] { sEval.RunBlock(psBlock); });
        std::vector<uint32_t> auResults;
        for (const TRIAL &sTrial : asTrials)
            auResults.push_back(sEval.Temp(sTrial.uResult));
        return auResults;
    };
    std::vector<uint32_t> auBefore = fnRun();
    Do([&] { FixSourceBanksInProgram(psState); });
    EXPECT_EQ(fnRun(), auBefore);
    uint32_t uChecked = 0, uMoved = 0;
    for (const TRIAL &sTrial : asTrials) {
        if (GetPrevInst(sTrial.psInst) != sTrial.psPrev)
            continue; /* a source went through a move: the table changed on the way */
        uint32_t uBest = BestPlacement(sTrial.auTable);
        if (uBest == 0)
            continue;
        /* Where each source ended: every source is a different register or an unused slot. */
        uint32_t uSum = 0;
        std::vector<bool> abTaken(4, false);
        for (uint32_t uSrc = 0; uSrc < 4; uSrc++) {
            const ARG &sSource = sTrial.asSources[uSrc];
            uint32_t uSlot = 0;
            while (uSlot < 4 &&
                   (abTaken[uSlot] || sTrial.psInst->asArg[uSlot].uType != sSource.uType ||
                    sTrial.psInst->asArg[uSlot].uNumber != sSource.uNumber))
                uSlot++;
            ASSERT_LT(uSlot, 4u) << "source " << uSrc << " is gone";
            abTaken[uSlot] = true;
            uSum += sTrial.auTable[uSrc * 4 + uSlot];
            uMoved += uSlot != uSrc;
        }
        EXPECT_EQ(uSum, uBest);
        uChecked++;
    }
    /* The draw must test something: most placements are checked, and some move. */
    EXPECT_GT(uChecked, 20u);
    EXPECT_GT(uMoved, 0u);
}

} // namespace
