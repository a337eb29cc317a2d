/*
 * The bitwise pipeline instruction's wiring: which places read each slot,
 * which slots feed one table input alone, and sources moving between slots
 * with their wiring, also through the source-bank pass, checked by running
 * the group before and after.
 */
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "combine_lines.h"
#include "inst_eval.h"
#include "ir/instbank.h"
#include "ir/insttab.h"
#include "ir_fixture.h"
#include "opt/groupbitwise.h"
#include "opt/optpasses.h"
#include "opt/reggroup.h"
#include "validate/validate.h"

namespace {

/* An idle pipeline: no stage, no table input, no final shift. */
BITWISE_GROUP_PARAMS IdleParams()
{
    BITWISE_GROUP_PARAMS s{};
    s.sMSK_MLB_A = {QLU_UNDEF, 0};
    s.sMSK_MLB_B = {QLU_UNDEF, 0};
    s.eMSK_MLB_OP = ISA_BIT_MSK_MLB_OP_ECOUNT;
    s.sSH_C = {QLU_UNDEF, 0};
    s.sSH_E = {QLU_UNDEF, 0};
    s.eSH_OP = ISA_BIT_SH_OP_ECOUNT;
    s.uLUT_F = QLU_UNDEF;
    s.eCountOp = BITWISE_COUNT_IDLE;
    s.eCNT_G = ISA_BIT_CNT_G_SH;
    return s;
}

/* (a op b) op' c as a group: a through the bypassed mask stage, b through the bypassed shift
 * stage, c on the direct input from slot 3 (slot 2 being unused), the result shifted left by
 * slot 0. */
BITWISE_GROUP_PARAMS ThreeInputParams(uint32_t uLUT)
{
    BITWISE_GROUP_PARAMS s = IdleParams();
    s.sMSK_MLB_B = {1, 0};
    s.eMSK_MLB_OP = ISA_BIT_MSK_MLB_OP_BYP;
    s.sSH_E = {2, 0};
    s.eSH_OP = ISA_BIT_SH_OP_BYP;
    s.uLUT_F = 3;
    s.uLUT = uLUT;
    s.abLUTInputUsed[LUT_INPUT_MSK] = s.abLUTInputUsed[LUT_INPUT_SH] = 1;
    s.abLUTInputUsed[LUT_INPUT_F] = 1;
    s.eShiftOp = 1;
    return s;
}

/* The table a word-wide pipeline computes bit by bit over its four inputs. */
uint32_t ApplyLUT(uint32_t uLUT, const uint32_t auIn[LUT_INPUT_COUNT])
{
    uint32_t uResult = 0;
    for (uint32_t uBit = 0; uBit < 32; uBit++) {
        uint32_t uRow = 0;
        for (uint32_t uIn = 0; uIn < LUT_INPUT_COUNT; uIn++)
            uRow |= ((auIn[uIn] >> uBit) & 1) << uIn;
        uResult |= ((uLUT >> uRow) & 1) << uBit;
    }
    return uResult;
}

/* What the pipeline computes for the stage operations a test here builds; unknown operations
 * stop the test. */
bool EvalGroup(COMPILER_STATE *psState, InstEvaluator &sEval, INST *ps)
{
    if (ps->eOpcode != IGROUPBITWISE)
        return false;
    const BITWISE_GROUP_PARAMS &s = *ps->u.psGroupBitwise;
    auto fnSlot = [&](uint32_t uSlot) {
        const ARG &sArg = ps->asArg[uSlot];
        switch (sArg.uType) {
        case QLU_REGTYPE_UNUSEDSOURCE:
            throw std::runtime_error("a read of an unused slot");
        case QLU_REGTYPE_IMMEDIATE:
            return sArg.uNumber;
        case QLU_REGTYPE_SPECIAL_CONSTANT:
            return GetHardwareConstantValue(psState, sArg.uNumber);
        default:
            return sEval.Get(sArg.uType, sArg.uNumber);
        }
    };
    auto fnField = [&](const BITWISE_STAGE_SOURCE &sSrc) {
        return (fnSlot(sSrc.uSrc) >> (8 * sSrc.iByte)) & 31;
    };
    uint32_t auIn[LUT_INPUT_COUNT] = {};
    if (s.eMSK_MLB_OP == ISA_BIT_MSK_MLB_OP_BYP && s.abLUTInputUsed[LUT_INPUT_MSK]) {
        auIn[LUT_INPUT_MSK] = fnSlot(s.sMSK_MLB_B.uSrc);
    } else if (s.eMSK_MLB_OP == 0) {
        uint32_t uLength = fnField(s.sMSK_MLB_A), uStart = fnField(s.sMSK_MLB_B);
        auIn[LUT_INPUT_MSK] = uLength == 0 ? 0 : (UINT32_MAX >> (32 - uLength)) << uStart;
    } else if (s.eMSK_MLB_OP != ISA_BIT_MSK_MLB_OP_ECOUNT &&
               s.eMSK_MLB_OP != ISA_BIT_MSK_MLB_OP_BYP) {
        throw std::runtime_error("a mask operation the test does not model");
    }
    uint32_t uShiftValue = 0;
    if (s.eSH_OP == ISA_BIT_SH_OP_BYP) {
        uShiftValue = auIn[LUT_INPUT_SH] = fnSlot(s.sSH_E.uSrc);
    } else if (s.eSH_OP == ISA_BIT_SH_OP_SHL) {
        uShiftValue = fnSlot(s.sSH_E.uSrc);
        auIn[LUT_INPUT_SH] = uShiftValue << fnField(s.sSH_C);
    } else if (s.eSH_OP != ISA_BIT_SH_OP_ECOUNT) {
        throw std::runtime_error("a shift operation the test does not model");
    }
    if (s.uLUT_F != QLU_UNDEF)
        auIn[LUT_INPUT_F] = fnSlot(s.uLUT_F);
    if (s.abLUTInputUsed[LUT_INPUT_S0])
        auIn[LUT_INPUT_S0] = fnSlot(0);
    uint32_t uResult = ApplyLUT(s.uLUT, auIn);
    uint32_t uCount = s.eShiftOp != 0 ? fnSlot(0) & 31 : 0;
    switch (s.eShiftOp) {
    case 0:
        break;
    case 1:
        uResult <<= uCount;
        break;
    case 2:
        uResult >>= uCount;
        break;
    case 3:
        uResult = (uint32_t)((int32_t)uResult >> uCount);
        break;
    case 4:
        uResult = (uint32_t)((int32_t)(int16_t)(uResult & 0xFFFF) >> uCount);
        break;
    case 5: { /* sign-extended from the bit the mask stage's first input names */
        uint32_t uTop = fnField(s.sMSK_MLB_A);
        uResult = (uint32_t)(((int32_t)(uResult << (31 - uTop)) >> (31 - uTop)) >> uCount);
        break;
    }
    case 6:
        uResult = uCount == 0 ? uResult : (uResult << uCount) | (uResult >> (32 - uCount));
        break;
    default:
        throw std::runtime_error("a final shift the test does not model");
    }
    if (ps->asDest[0].uType != QLU_REGTYPE_UNUSEDDEST)
        sEval.Set(ps->asDest[0].uType, ps->asDest[0].uNumber, uResult);
    uint32_t uCountResult = 0;
    if (ps->uDestCount > 1 && (ps->asDest[1].uType != QLU_REGTYPE_UNUSEDDEST ||
                               (ps->uDestCount > 2 && s.uTestEnable == 0 &&
                                ps->asDest[2].uType != QLU_REGTYPE_UNUSEDDEST))) {
        uint32_t uValue = s.eCNT_G == ISA_BIT_CNT_G_SH ? auIn[LUT_INPUT_SH] : uShiftValue;
        uint32_t uHighest = UINT32_MAX;
        for (uint32_t uBit = 0; uBit < 32; uBit++) {
            if ((uValue >> uBit) & 1)
                uHighest = uBit;
        }
        if (s.eCountOp == 1)
            uCountResult = uHighest;
        else if (s.eCountOp == 3)
            uCountResult = uHighest == UINT32_MAX ? 32 : 31 - uHighest;
        else
            throw std::runtime_error("a count the test does not model");
        if (ps->asDest[1].uType != QLU_REGTYPE_UNUSEDDEST)
            sEval.Set(ps->asDest[1].uType, ps->asDest[1].uNumber, uCountResult);
    }
    if (ps->uDestCount > 2 && ps->asDest[2].uType != QLU_REGTYPE_UNUSEDDEST) {
        if (s.ePredCombine != 0)
            throw std::runtime_error("a predicate combination the test does not model");
        uint32_t uTested = s.uTestEnable == 1 ? uResult : uCountResult;
        bool bTest = s.uTestKind == 0 ? uTested == 0 : uTested != 0;
        sEval.Set(ps->asDest[2].uType, ps->asDest[2].uNumber, bTest ? 1 : 0);
    }
    return true;
}

class GroupBitwiseTest : public IrTest {
protected:
    INST *Group(const BITWISE_GROUP_PARAMS &sParams, const std::vector<ARG> &asSrcs)
    {
        INST *psGroup = Place(IGROUPBITWISE);
        Do([&] {
            SetDestCount(psState, psGroup, 3);
            SetDest(psState, psGroup, 0, QLU_REGTYPE_TEMP, GetNextTempRegister(psState));
            SetDestUnused(psState, psGroup, 1);
            SetDestUnused(psState, psGroup, 2);
            for (uint32_t uSlot = 0; uSlot < PIP_ALU_SOURCE_COUNT; uSlot++) {
                if (uSlot < asSrcs.size() && asSrcs[uSlot].uType != QLU_REGTYPE_UNUSEDSOURCE)
                    SetSrcFromArg(psState, psGroup, uSlot, &asSrcs[uSlot]);
                else
                    SetSrcUnused(psState, psGroup, uSlot);
            }
        });
        *psGroup->u.psGroupBitwise = sParams;
        return psGroup;
    }

    uint32_t Run(INST *psGroup, const std::vector<std::pair<ARG, uint32_t>> &asInputs)
    {
        InstEvaluator sEval(psState);
        sEval.fnOther = [&](INST *ps) { return EvalGroup(psState, sEval, ps); };
        for (const auto &sIn : asInputs)
            sEval.Set(sIn.first.uType, sIn.first.uNumber, sIn.second);
        Do([&] { sEval.RunBlock(psBlock); });
        return sEval.Temp(psGroup->asDest[0].uNumber);
    }

    static ARG Unused()
    {
        ARG s;
        InitArg(&s);
        s.uType = QLU_REGTYPE_UNUSEDSOURCE;
        return s;
    }
};

TEST(GroupBitwiseWiring, PlacesThatReadEachSlot)
{
    BITWISE_GROUP_PARAMS sThree = ThreeInputParams(0x8080);
    BITWISE_GROUP_PARAMS sCount = IdleParams();
    sCount.sSH_E = {1, 0};
    sCount.eSH_OP = ISA_BIT_SH_OP_BYP;
    sCount.eCountOp = 3;
    BITWISE_GROUP_PARAMS sMask = IdleParams();
    sMask.sMSK_MLB_A = {2, 1};
    sMask.sMSK_MLB_B = {2, 0};
    sMask.eMSK_MLB_OP = 0;
    sMask.sSH_C = {1, 0};
    sMask.sSH_E = {3, 0};
    sMask.eSH_OP = ISA_BIT_SH_OP_SHL;
    sMask.abLUTInputUsed[LUT_INPUT_S0] = 1;
    /* Stage fields naming slots of stages marked unused read nothing. */
    BITWISE_GROUP_PARAMS sStale = sMask;
    sStale.eMSK_MLB_OP = ISA_BIT_MSK_MLB_OP_ECOUNT;
    sStale.eSH_OP = ISA_BIT_SH_OP_ECOUNT;
    sStale.abLUTInputUsed[LUT_INPUT_S0] = 0;
    const struct {
        const char *pszName;
        const BITWISE_GROUP_PARAMS *psParams;
        uint32_t auUses[4];
        uint32_t auSingle[4]; /* the one table input, or LUT_INPUT_UNDEF */
    } asCases[] = {
        {"three inputs and a final shift", &sThree, {0x01, 0x04, 0x10, 0x20}, {5, 0, 1, 2}},
        /* The count stage reads the bypassed value, so that slot feeds more than the table. */
        {"a count of the bypassed value", &sCount, {0, 0x10, 0, 0}, {5, 5, 5, 5}},
        {"a mask from one slot's two bytes", &sMask, {0x40, 0x08, 0x06, 0x10}, {3, 5, 5, 5}},
        {"stages marked unused", &sStale, {0, 0, 0, 0}, {5, 5, 5, 5}},
    };
    for (const auto &sCase : asCases) {
        for (uint32_t uSlot = 0; uSlot < 4; uSlot++) {
            uint32_t uMask = 0xDEAD, eInput = LUT_INPUT_UNDEF;
            GetBitwisePipelineInputUses(sCase.psParams, uSlot, &uMask);
            EXPECT_EQ(uMask, sCase.auUses[uSlot]) << sCase.pszName << " slot " << uSlot;
            bool bSingle = GetSingleBitwisePipelineInput(sCase.psParams, uSlot, &eInput);
            EXPECT_EQ(bSingle, sCase.auSingle[uSlot] != LUT_INPUT_UNDEF)
                << sCase.pszName << " slot " << uSlot;
            if (bSingle) {
                EXPECT_EQ(eInput, sCase.auSingle[uSlot]) << sCase.pszName << " slot " << uSlot;
            }
        }
    }
}

TEST_F(GroupBitwiseTest, ResultsUsedThroughTheirDestinationOrTheTest)
{
    INST *psGroup = Group(ThreeInputParams(0x8080), {Temp(), Temp(), Temp(), Temp()});
    INST *psAnd = Place(IAND);
    bool abUsed[2] = {};
    auto fnCheck = [&]() {
        Do([&] {
            abUsed[0] = IsBitwiseD0Used(psState, psGroup);
            abUsed[1] = IsBitwiseD1Used(psState, psGroup);
        });
    };
    fnCheck();
    EXPECT_TRUE(abUsed[0]);
    EXPECT_FALSE(abUsed[1]);
    /* The predicate testing D1 wants D1 though D1 itself is not written. */
    Do([&] {
        SetDestUnused(psState, psGroup, 0);
        SetDest(psState, psGroup, 2, QLU_REGTYPE_PREDICATE, 0);
    });
    psGroup->u.psGroupBitwise->uTestEnable = 0;
    fnCheck();
    EXPECT_FALSE(abUsed[0]);
    EXPECT_TRUE(abUsed[1]);
    psGroup->u.psGroupBitwise->uTestEnable = 1;
    fnCheck();
    EXPECT_TRUE(abUsed[0]);
    EXPECT_FALSE(abUsed[1]);
    /* Another instruction's unused result is asked for by mistake. */
    Do([&] {
        SetDestCount(psState, psAnd, 2);
        SetDest(psState, psAnd, 0, QLU_REGTYPE_TEMP, GetNextTempRegister(psState));
        SetDestUnused(psState, psAnd, 1);
    });
    ExpectInternalError([&] { IsBitwiseD1Used(psState, psAnd); }, "DestUsed");
}

TEST_F(GroupBitwiseTest, SourcesMoveWithTheirWiring)
{
    ARG sCount = Temp(), sA = Temp(), sB = Temp(), sC = Temp();
    std::mt19937 sRandom(82);
    std::vector<std::pair<ARG, uint32_t>> asInputs;
    auto fnInputs = [&]() {
        asInputs = {{sCount, sRandom()}, {sA, sRandom()}, {sB, sRandom()}, {sC, sRandom()}};
    };
    /* (a & b) | c shifted left. */
    INST *psGroup = Group(ThreeInputParams(0xF8F8), {sCount, sA, sB, sC});
    const uint32_t auMap[] = {0, 3, 1, 2};
    for (uint32_t uTrial = 0; uTrial < 8; uTrial++) {
        fnInputs();
        uint32_t uBefore = Run(psGroup, asInputs);
        uint32_t uCount = asInputs[0].second & 31;
        ASSERT_EQ(uBefore, ((asInputs[1].second & asInputs[2].second) | asInputs[3].second)
                               << uCount);
    }
    fnInputs();
    uint32_t uBefore = Run(psGroup, asInputs);
    Do([&] { RemapGroupBitwiseSources(psState, psGroup, auMap); });
    const BITWISE_GROUP_PARAMS &s = *psGroup->u.psGroupBitwise;
    EXPECT_EQ(s.sMSK_MLB_B.uSrc, 3u);
    EXPECT_EQ(s.sSH_E.uSrc, 1u);
    EXPECT_EQ(s.uLUT_F, 2u);
    EXPECT_EQ(s.sSH_C.uSrc, QLU_UNDEF);
    EXPECT_EQ(psGroup->asArg[3].uNumber, sA.uNumber);
    EXPECT_EQ(Run(psGroup, asInputs), uBefore);

    /* Slot 0 carries the final shift's count and may not move. */
    const uint32_t auMoveSlot0[] = {1, 0, 2, 3};
    ExpectInternalError([&] { RemapGroupBitwiseSources(psState, psGroup, auMoveSlot0); },
                        "auMap[0] == 0");
}

/* The source-bank passes place a group's sources on slots that read them: slot 3 reads no
 * temporaries and slot 0 must keep the final shift's count, so the others move and an immediate
 * becomes a constant or a register; the group computes what it did. */
TEST_F(GroupBitwiseTest, TheBankPassesPlaceSourcesWithinTheWiring)
{
    Do([&] {
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        psState->sConstCalcProg.uInRegisterConstantLimit = 0;
    });
    ARG sCount = Temp(), sA = Temp(), sB = Temp();
    ARG sImm;
    InitArg(&sImm);
    sImm.uType = QLU_REGTYPE_IMMEDIATE;
    sImm.uNumber = 0x12345679u;
    ARG sShared;
    InitArg(&sShared);
    sShared.uType = QLU_REGTYPE_SHARED;
    sShared.uNumber = 4;
    std::mt19937 sRandom(258);
    const struct {
        const char *pszName;
        std::vector<ARG> asSrcs;
    } asCases[] = {
        {"temporaries in every slot", {sCount, sA, sB, sA}},
        {"an immediate on the direct input", {sCount, sA, sB, sImm}},
        {"an unused slot", {sCount, sA, Unused(), sB}},
        {"a shared register on the slot that cannot read it", {sCount, sA, sB, sShared}},
    };
    for (const auto &sCase : asCases) {
        /* (in0 & in1) | in2: with slot 2 unused, the shift stage's bypass reads nothing. */
        BITWISE_GROUP_PARAMS sParams = ThreeInputParams(0xF8F8);
        if (sCase.asSrcs[2].uType == QLU_REGTYPE_UNUSEDSOURCE) {
            sParams.eSH_OP = ISA_BIT_SH_OP_ECOUNT;
            sParams.sSH_E.uSrc = QLU_UNDEF;
            sParams.abLUTInputUsed[LUT_INPUT_SH] = 0;
            sParams.uLUT = 0xFAFA;
        }
        INST *psGroup = Group(sParams, sCase.asSrcs);
        std::vector<std::pair<ARG, uint32_t>> asInputs = {
            {sCount, sRandom()}, {sA, sRandom()}, {sB, sRandom()}, {sShared, sRandom()}};
        uint32_t uBefore = Run(psGroup, asInputs);
        Do([&] {
            FixConstantSourcesInProgram(psState);
            FixSourceBanksInProgram(psState);
        });
        EXPECT_EQ(Run(psGroup, asInputs), uBefore) << sCase.pszName;
        EXPECT_EQ(psGroup->asArg[0].uNumber, sCount.uNumber) << sCase.pszName;
        for (uint32_t uSlot = 0; uSlot < PIP_ALU_SOURCE_COUNT; uSlot++) {
            if (psGroup->asArg[uSlot].uType == QLU_REGTYPE_UNUSEDSOURCE)
                continue;
            bool bLegal = false;
            Do([&] { bLegal = CanUseSrcArg(psState, psGroup, uSlot, &psGroup->asArg[uSlot]); });
            EXPECT_TRUE(bLegal) << sCase.pszName << " slot " << uSlot << " type "
                                << psGroup->asArg[uSlot].uType;
        }
    }
}

/* Immediates that no hardware constant holds outright: one read whole on a table input whose
 * complement is a constant, and five-bit fields of a mask's bounds or a left shift's count that
 * another byte of a constant holds. Each becomes that constant with no move, the group computing
 * what it did; a value read whole that neither it nor its complement is keeps its move. */
TEST_F(GroupBitwiseTest, ImmediatesBecomeComplementedOrByteSelectedConstants)
{
    Do([&] {
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        psState->sConstCalcProg.uInRegisterConstantLimit = 0;
    });
    auto fnImm = [](uint32_t uValue) {
        ARG s;
        InitArg(&s);
        s.uType = QLU_REGTYPE_IMMEDIATE;
        s.uNumber = uValue;
        return s;
    };
    /* in0 & in2 over the mask stage's output: a mask of a length from slot 1's field, from a
     * start in slot 2's, and the direct input in slot 3. */
    BITWISE_GROUP_PARAMS sMask = IdleParams();
    sMask.sMSK_MLB_A = {1, 0};
    sMask.sMSK_MLB_B = {2, 0};
    sMask.eMSK_MLB_OP = 0;
    sMask.uLUT_F = 3;
    sMask.uLUT = 0xA0A0;
    sMask.abLUTInputUsed[LUT_INPUT_MSK] = sMask.abLUTInputUsed[LUT_INPUT_F] = 1;
    /* The shift stage's output: slot 2 shifted left by slot 1's field. */
    BITWISE_GROUP_PARAMS sShift = IdleParams();
    sShift.sSH_C = {1, 0};
    sShift.sSH_E = {2, 0};
    sShift.eSH_OP = ISA_BIT_SH_OP_SHL;
    sShift.uLUT = 0xCCCC;
    sShift.abLUTInputUsed[LUT_INPUT_SH] = 1;
    BITWISE_GROUP_PARAMS sShiftHigh = sShift;
    sShiftHigh.sSH_C.iByte = 1;
    /* (a & b) | c shifted left, a on the mask stage's bypass. */
    BITWISE_GROUP_PARAMS sThree = ThreeInputParams(0xF8F8);
    ARG sCount = Temp(), sA = Temp(), sB = Temp();
    /* 20 and 25 are in no constant's low byte but in other bytes. */
    const struct {
        const char *pszName;
        BITWISE_GROUP_PARAMS sParams;
        std::vector<ARG> asSrcs;
        bool bMoved; /* the immediate still goes through a move */
    } asCases[] = {
        {"a mask's length", sMask, {Unused(), fnImm(0x1E0 | 20), fnImm(5), sA}, false},
        {"a left shift's count", sShift, {Unused(), fnImm(25), sA, Unused()}, false},
        {"a complement on the bypass", sThree, {sCount, fnImm(0xC07FFFFFu), sA, sB}, false},
        /* Only the five bits at byte 1 need to match, there. */
        {"a count read at byte 1",
         sShiftHigh,
         {Unused(), fnImm(0xFFFF0000u | (25u << 8)), sA, Unused()},
         false},
        {"a whole word without a complement", sThree, {sCount, fnImm(0x12345679u), sA, sB}, true},
    };
    std::mt19937 sRandom(127);
    for (const auto &sCase : asCases) {
        Do([&] {
            while (GetFirstInst(psBlock) != NULL)
                RemoveAndFreeInst(psState, GetFirstInst(psBlock));
        });
        INST *psGroup = Group(sCase.sParams, sCase.asSrcs);
        std::vector<std::pair<ARG, uint32_t>> asInputs = {
            {sCount, sRandom()}, {sA, sRandom()}, {sB, sRandom()}};
        uint32_t uBefore = Run(psGroup, asInputs);
        Do([&] {
            FixConstantSourcesInProgram(psState);
            FixSourceBanksInProgram(psState);
        });
        EXPECT_EQ(Run(psGroup, asInputs), uBefore) << sCase.pszName << Dump();
        bool bMoved = GetFirstInst(psBlock) != psGroup;
        EXPECT_EQ(bMoved, sCase.bMoved) << sCase.pszName << Dump();
        uint32_t uConsts = 0;
        for (uint32_t uSlot = 0; uSlot < PIP_ALU_SOURCE_COUNT; uSlot++)
            uConsts += psGroup->asArg[uSlot].uType == QLU_REGTYPE_SPECIAL_CONSTANT;
        EXPECT_EQ(uConsts > 0, !sCase.bMoved) << sCase.pszName << Dump();
    }
}

/* A rewritten table over the new inputs computes what the old one did over the inputs the map
 * and the negations make of them: random tables, permutations, inputs dropped, on random words. */
TEST_F(GroupBitwiseTest, RewrittenTablesComputeTheSame)
{
    std::mt19937 sRandom(111);
    for (uint32_t uTrial = 0; uTrial < 400; uTrial++) {
        uint32_t uLUT = sRandom() & 0xFFFF;
        uint32_t aeMap[LUT_INPUT_COUNT] = {0, 1, 2, 3};
        std::shuffle(aeMap, aeMap + LUT_INPUT_COUNT, sRandom);
        bool abNegate[LUT_INPUT_COUNT];
        for (uint32_t u = 0; u < LUT_INPUT_COUNT; u++) {
            abNegate[u] = sRandom() % 2 != 0;
            if (sRandom() % 5 == 0)
                aeMap[u] = LUT_INPUT_UNDEF;
        }
        uint32_t uNew = 0;
        Do([&] { uNew = RemapLUT(psState, uLUT, aeMap, abNegate); });
        ASSERT_EQ(uNew >> 16, 0u);
        uint32_t auNewIn[LUT_INPUT_COUNT], auOldIn[LUT_INPUT_COUNT];
        for (uint32_t &uIn : auNewIn)
            uIn = sRandom();
        for (uint32_t u = 0; u < LUT_INPUT_COUNT; u++)
            auOldIn[u] =
                aeMap[u] == LUT_INPUT_UNDEF ? 0 : auNewIn[aeMap[u]] ^ (abNegate[u] ? ~0u : 0);
        EXPECT_EQ(ApplyLUT(uNew, auNewIn), ApplyLUT(uLUT, auOldIn)) << std::hex << uLUT;
    }
    uint32_t auSwapped[3] = {};
    Do([&] {
        auSwapped[0] = SwapLUTInputs(psState, 0xAAAA, LUT_INPUT_MSK, LUT_INPUT_SH);
        auSwapped[1] = SwapLUTInputs(psState, 0xF0F0, LUT_INPUT_F, LUT_INPUT_S0);
        auSwapped[2] = SwapLUTInputs(psState, 0x8888, LUT_INPUT_MSK, LUT_INPUT_SH);
    });
    EXPECT_EQ(auSwapped[0], 0xCCCCu);
    EXPECT_EQ(auSwapped[1], 0xFF00u);
    EXPECT_EQ(auSwapped[2], 0x8888u);
    const uint32_t aeBad[LUT_INPUT_COUNT] = {0, 4, 2, 3};
    const bool abPlain[LUT_INPUT_COUNT] = {};
    ExpectInternalError([&] { RemapLUT(psState, 0xAAAA, aeBad, abPlain); },
                        "eRemapInput < LUT_INPUT_COUNT");
}

} // namespace

namespace {

using namespace combine_lines;

/* One program of the former's table: lines over the inputs X, Y, Z, W, the groups the block
 * should hold afterwards, the instructions left in all, and the table of the last group when it
 * is fixed. */
struct FormCase {
    const char *pszName;
    std::vector<Line> asProgram;
    uint32_t uGroups;
    uint32_t uInsts;
    uint32_t uLUT = 0;
};

class FormBitwiseGroupsTest : public LineProgramTest {
protected:
    std::mt19937 rng{111};

    std::vector<uint32_t> RunAll(const std::vector<std::pair<ARG, uint32_t>> &asInputs,
                                 const std::vector<ARG> &asOuts)
    {
        InstEvaluator sEval(psState);
        sEval.fnOther = [&](INST *ps) { return EvalGroup(psState, sEval, ps); };
        for (const auto &sIn : asInputs)
            sEval.SetTemp(sIn.first.uNumber, sIn.second);
        Do([&] { sEval.RunBlock(psBlock); });
        std::vector<uint32_t> au;
        for (const ARG &sOut : asOuts)
            au.push_back(sEval.Get(sOut.uType, sOut.uNumber));
        return au;
    }

    /* Builds the program, forms its groups and compares every line's result that is still
     * written before and after, on edge and random words. */
    void Check(const FormCase &sCase)
    {
        SCOPED_TRACE(sCase.pszName);
        Build(sCase.asProgram);
        RegOf('Z');
        RegOf('W');
        ARG sOut = RegOf(sCase.asProgram.back().cDest);
        Output(sOut);
        std::vector<std::vector<std::pair<ARG, uint32_t>>> aasInputs;
        const uint32_t auEdge[] = {0, 1, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x1F, 0x20, 0xFF00};
        for (uint32_t uEdge : auEdge)
            aasInputs.push_back({{mRegs['X'], uEdge},
                                 {mRegs['Y'], ~uEdge},
                                 {mRegs['Z'], uEdge * 7},
                                 {mRegs['W'], uEdge ^ 0x5A5A5A5A}});
        for (int i = 0; i < 60; i++)
            aasInputs.push_back({{mRegs['X'], (uint32_t)rng()},
                                 {mRegs['Y'], (uint32_t)rng()},
                                 {mRegs['Z'], (uint32_t)rng()},
                                 {mRegs['W'], (uint32_t)rng()}});
        std::vector<uint32_t> auBefore;
        for (const auto &asIn : aasInputs)
            auBefore.push_back(RunAll(asIn, {sOut})[0]);
        Do([&] { FormBitwiseGroups(psState, psBlock); });
        uint32_t uGroups = 0, uInsts = 0;
        INST *psLastGroup = nullptr;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps)) {
            uInsts++;
            if (ps->eOpcode == IGROUPBITWISE) {
                uGroups++;
                psLastGroup = ps;
            }
        }
        EXPECT_EQ(uGroups, sCase.uGroups) << Dump();
        EXPECT_EQ(uInsts, sCase.uInsts) << Dump();
        if (sCase.uLUT != 0 && psLastGroup != nullptr) {
            EXPECT_EQ(psLastGroup->u.psGroupBitwise->uLUT, sCase.uLUT) << Dump();
        }
        for (size_t i = 0; i < aasInputs.size(); i++)
            ASSERT_EQ(RunAll(aasInputs[i], {sOut})[0], auBefore[i]) << "input " << i << "\n"
                                                                    << Dump();
    }
};

TEST_F(FormBitwiseGroupsTest, ChainsBecomeGroupsComputingTheSame)
{
    const std::vector<FormCase> asCases = {
        /* Inputs 0 and 1 through the bypassed mask and shift stages. */
        {"lone_and", {{IAND, 'A', {R('X'), R('Y')}}}, 1, 1, 0x8888},
        {"not_feeding_an_and",
         {{INOT, 'A', {R('Y')}}, {IAND, 'B', {R('X'), R('A')}}},
         1,
         1,
         0x2222},
        {"and_or_xor_chain",
         {{IAND, 'A', {R('X'), R('Y')}},
          {IOR, 'B', {R('A'), R('Z')}},
          {IXOR, 'C', {R('B'), I(0xF0F0)}}},
         1,
         1},
        {"shared_operand", {{IXOR, 'A', {R('X'), R('Y')}}, {IAND, 'B', {R('A'), R('X')}}}, 1, 1},
        /* Once B is swallowed, A's two reads are one candidate's. */
        {"value_read_twice_by_the_chain",
         {{IAND, 'A', {R('X'), R('Y')}},
          {IOR, 'B', {R('A'), R('Z')}},
          {IXOR, 'C', {R('B'), R('A')}}},
         1,
         1},
        {"value_read_outside_stays_apart",
         {{IAND, 'A', {R('X'), R('Y')}},
          {IOR, 'B', {R('A'), R('Z')}},
          {IUADD32, 'D', {R('A'), R('W')}},
          {IXOR, 'C', {R('B'), R('D')}}},
         2,
         3},
        {"logic_then_shift_left",
         {{IXOR, 'A', {R('X'), R('Y')}}, {ISHL, 'B', {R('A'), I(3)}}},
         1,
         1},
        {"shift_right_by_a_register",
         {{IOR, 'A', {R('X'), I(0x100)}}, {ISHR, 'B', {R('A'), R('Y')}}},
         1,
         1},
        {"arithmetic_shifts",
         {{IAND, 'A', {R('X'), R('Y')}},
          {IASR, 'B', {R('A'), I(4)}},
          {IASR16, 'C', {R('B'), R('Z')}}},
         2,
         2},
        {"rotation", {{IXOR, 'A', {R('X'), R('Z')}}, {IROL32, 'B', {R('A'), R('Y')}}}, 1, 1},
        {"top_bit_sign_extension",
         {{IOR, 'A', {R('X'), R('W')}}, {IASRMLB, 'B', {R('A'), I(11), R('Y')}}},
         1,
         1},
        /* A plain left shift is the shift stage's work: slot 0 stays free. */
        {"plain_shift_left", {{ISHL, 'A', {R('X'), R('Y')}}}, 1, 1, 0xCCCC},
        {"shift_by_itself", {{ISHL, 'A', {R('X'), R('X')}}}, 1, 1},
        {"mask_from_registers", {{IOPCODE_140, 'A', {R('X'), R('Y')}}}, 1, 1, 0xAAAA},
        {"highest_bit_of_a_left_shift",
         {{ISHL, 'A', {R('X'), R('Y')}}, {ILASTSETBIT, 'B', {R('A')}}},
         1,
         1},
        {"leading_zeros", {{ILASTSETBIT_FROM_MSB, 'A', {R('X')}}}, 1, 1},
        {"four_register_inputs",
         {{IAND, 'A', {R('X'), R('Y')}},
          {IOR, 'B', {R('A'), R('Z')}},
          {IXOR, 'C', {R('B'), R('W')}}},
         1,
         1},
        /* A logic operation with an immediate after a right shift goes before it. */
        {"and_after_shift_right",
         {{ISHR, 'A', {R('X'), I(4)}}, {IAND, 'B', {R('A'), I(0xFF)}}},
         1,
         1},
        {"or_after_arithmetic_shift",
         {{IASR, 'A', {R('X'), I(3)}}, {IOR, 'B', {I(0x10), R('A')}}},
         1,
         1},
        {"xor_bits_reaching_the_sign_stay",
         {{IASR, 'A', {R('X'), I(8)}}, {IXOR, 'B', {R('A'), I(0x00FFFFFF)}}},
         2,
         2},
        {"or_above_the_shifted_value_stays",
         {{ISHR, 'A', {R('X'), I(8)}}, {IOR, 'B', {R('A'), I(0xFF000000u)}}},
         2,
         2},
        {"and_after_shift_right_then_back_left",
         {{ISHR, 'A', {R('X'), I(8)}}, {IAND, 'B', {R('A'), I(0xF0)}}, {ISHL, 'C', {R('B'), I(8)}}},
         1,
         2},
        {"and_after_shift_right_then_part_back",
         {{ISHR, 'A', {R('X'), I(8)}}, {IAND, 'B', {R('A'), I(0x3F)}}, {ISHL, 'C', {R('B'), I(2)}}},
         1,
         1},
        /* The instruction computing a table input goes into the stage in front of it. */
        {"shifted_operand_into_the_shift_stage",
         {{ISHL, 'A', {R('X'), R('Y')}}, {IAND, 'B', {R('A'), R('Z')}}},
         1,
         1},
        {"shifted_operands_of_a_chain",
         {{ISHL, 'A', {R('X'), I(7)}}, {IOR, 'B', {R('Z'), R('W')}}, {IXOR, 'C', {R('B'), R('A')}}},
         1,
         1},
        {"mask_operand_into_the_mask_stage",
         {{IOPCODE_140, 'A', {R('X'), R('Y')}}, {IXOR, 'B', {R('A'), R('Z')}}},
         1,
         1},
        {"both_stages",
         {{IOPCODE_140, 'A', {R('X'), I(4)}},
          {ISHL, 'B', {R('Y'), R('Z')}},
          {IAND, 'C', {R('A'), R('B')}}},
         1,
         1},
        {"shift_read_twice_stays",
         {{ISHL, 'A', {R('X'), R('Y')}},
          {IAND, 'B', {R('A'), R('Z')}},
          {IUADD32, 'C', {R('A'), R('B')}}},
         2,
         3},
        /* A test of the result against zero is the group's predicate result. */
        {"and_tested_not_zero",
         {{IAND, 'A', {R('X'), R('Y')}}, {IUCOMP32, 'p', {R('A'), I(0)}, TEST_TYPE_NEQ}},
         1,
         1},
        {"xor_tested_equal_zero",
         {{IXOR, 'A', {R('X'), I(0xFF)}}, {IICOMP32, 'p', {R('A'), I(0)}, TEST_TYPE_EQ}},
         1,
         1},
        {"tested_against_one_stays",
         {{IAND, 'A', {R('X'), R('Y')}}, {IUCOMP32, 'p', {R('A'), I(1)}, TEST_TYPE_NEQ}},
         1,
         2},
        {"tested_less_than_stays",
         {{IAND, 'A', {R('X'), R('Y')}}, {IICOMP32, 'p', {R('A'), I(0)}, TEST_TYPE_LT}},
         1,
         2},
        {"not_of_an_immediate_operand",
         {{IAND, 'A', {R('X'), I(0xFF)}}, {INOT, 'B', {R('A')}}},
         1,
         1},
    };
    for (const FormCase &sCase : asCases)
        Check(sCase);
}

/* A run of ones no hardware constant holds is the mask stage's work from a length and a start
 * found in bytes of constants; a left shift's immediate count moves there too. */
TEST_F(FormBitwiseGroupsTest, MasksOfOnesComeFromTheMaskStage)
{
    const std::vector<FormCase> asCases = {
        {"byte_two", {{IAND, 'A', {R('X'), I(0x00FF0000u)}}}, 1, 1},
        {"six_from_bit_four", {{IOR, 'A', {I(0x3F0), R('X')}}}, 1, 1},
        {"with_a_shift_left",
         {{IXOR, 'A', {R('X'), I(0x7FF00)}},
          {ISHL, 'B', {R('Y'), I(13)}},
          {IAND, 'C', {R('A'), R('B')}}},
         1,
         1},
        /* Not a single run: the immediate stays. */
        {"two_runs", {{IAND, 'A', {R('X'), I(0x0F0F0000u)}}}, 1, 1},
    };
    for (const FormCase &sCase : asCases) {
        Check(sCase);
        INST *psGroup = GetLastInst(psBlock);
        ASSERT_EQ(psGroup->eOpcode, (uint32_t)IGROUPBITWISE) << sCase.pszName;
        bool bRun = strcmp(sCase.pszName, "two_runs") != 0;
        uint32_t uImmediates = 0;
        for (uint32_t uSlot = 0; uSlot < PIP_ALU_SOURCE_COUNT; uSlot++)
            uImmediates += psGroup->asArg[uSlot].uType == QLU_REGTYPE_IMMEDIATE ? 1 : 0;
        EXPECT_EQ(psGroup->u.psGroupBitwise->eMSK_MLB_OP == 0, bRun) << sCase.pszName << Dump();
        if (bRun) {
            EXPECT_EQ(uImmediates, 0u) << sCase.pszName << Dump();
        }
    }
}

/* The integer pipeline's test of the result against zero, as the integer sequence makes it from a
 * comparison, is the group's predicate result too. */
TEST_F(FormBitwiseGroupsTest, IntegerPipelineTestsWithZeroFold)
{
    const struct {
        const char *pszName;
        std::vector<Line> asProgram;
        uint32_t uInsts;
    } asCases[] = {
        {"unsigned_not_zero",
         {{IAND, 'A', {R('X'), R('Y')}},
          {IUCOMP32, 'p', {R('A'), I(0)}, TEST_TYPE_NEQ},
          {IMOVC_PRED, 'C', {R('p'), R('X'), R('Y')}}},
         2},
        {"signed_equal_zero",
         {{IXOR, 'A', {R('X'), R('Y')}},
          {IICOMP32, 'p', {R('A'), I(0)}, TEST_TYPE_EQ},
          {IMOVC_PRED, 'C', {R('p'), R('X'), R('Y')}}},
         2},
        /* A signed test greater than zero is no test for zero: the integer pipeline's test takes
         * the select itself. */
        {"signed_greater_stays",
         {{IOR, 'A', {R('X'), R('Y')}},
          {IICOMP32, 'p', {R('A'), I(0)}, TEST_TYPE_GT},
          {IMOVC_PRED, 'C', {R('p'), R('X'), R('Y')}}},
         2},
    };
    /* The sequence tidies the flow graph, merging the block, the entry, into the exit. */
    Shape({{1}, {}});
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        Build(sCase.asProgram);
        ARG sOut = RegOf('C');
        Output(sOut);
        Do([&] { ConvertIntegerInstsToHardware(psState); });
        psBlock = psFunc->sCfg.psEntry;
        bool bTestConverted = false;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            bTestConverted = bTestConverted ||
                             (ps->eOpcode == IINTHW && ps->u.psIntHw->eTestOp != INTHW_TEST_NONE);
        ASSERT_TRUE(bTestConverted) << Dump();
        std::vector<std::vector<std::pair<ARG, uint32_t>>> aasInputs;
        for (int i = 0; i < 40; i++) {
            uint32_t uX = (uint32_t)rng();
            aasInputs.push_back(
                {{mRegs['X'], uX}, {mRegs['Y'], i % 3 == 0 ? ~uX : (uint32_t)rng()}});
        }
        std::vector<uint32_t> auBefore;
        for (const auto &asIn : aasInputs)
            auBefore.push_back(RunAll(asIn, {sOut})[0]);
        Do([&] { FormBitwiseGroups(psState, psBlock); });
        uint32_t uInsts = 0;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            uInsts++;
        EXPECT_EQ(uInsts, sCase.uInsts) << Dump();
        for (size_t i = 0; i < aasInputs.size(); i++)
            ASSERT_EQ(RunAll(aasInputs[i], {sOut})[0], auBefore[i]) << "input " << i << "\n"
                                                                    << Dump();
    }
}

/* A group for its table result and an independent one for its count, under one predicate,
 * become one instruction with both results; dependent ones stay apart. */
TEST_F(FormBitwiseGroupsTest, TableAndCountGroupsPair)
{
    const struct {
        const char *pszName;
        std::vector<Line> asProgram;
        uint32_t uInsts;
    } asCases[] = {
        {"independent", {{IAND, 'A', {R('X'), R('Y')}}, {ILASTSETBIT, 'B', {R('Z')}}}, 1},
        {"count_first",
         {{ILASTSETBIT_FROM_MSB, 'B', {R('Z')}}, {IOR, 'A', {R('X'), I(0x8001)}}},
         1},
        {"count_of_a_shift_beside_a_shifting_table",
         {{ISHR, 'C', {R('X'), R('W')}}, {ISHL, 'D', {R('Z'), I(3)}}, {ILASTSETBIT, 'B', {R('D')}}},
         1},
        /* Five sources in all: no room. */
        {"too_many_sources",
         {{IXOR, 'A', {R('X'), R('Y')}},
          {ISHR, 'C', {R('A'), R('W')}},
          {ISHL, 'D', {R('Z'), I(3)}},
          {ILASTSETBIT, 'B', {R('D')}}},
         2},
        {"count_of_a_shift", {{ISHL, 'D', {R('Z'), I(3)}}, {ILASTSETBIT, 'B', {R('D')}}}, 1},
        {"count_of_the_table_result",
         {{IAND, 'A', {R('X'), R('Y')}}, {ILASTSETBIT, 'B', {R('A')}}},
         2},
    };
    for (const auto &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        Build(sCase.asProgram);
        RegOf('Z');
        RegOf('W');
        std::vector<ARG> asOuts;
        /* A and D feed the others when C or B reads them. */
        for (const Line &sLine : sCase.asProgram) {
            if (sLine.cDest == 'D' || (sLine.cDest == 'A' && sCase.asProgram.size() > 2))
                continue;
            asOuts.push_back(RegOf(sLine.cDest));
            Output(asOuts.back());
        }
        std::vector<std::vector<std::pair<ARG, uint32_t>>> aasInputs;
        for (int i = 0; i < 40; i++)
            aasInputs.push_back({{mRegs['X'], (uint32_t)rng()},
                                 {mRegs['Y'], (uint32_t)rng()},
                                 {mRegs['Z'], i < 4 ? (uint32_t)i : (uint32_t)rng() >> (i % 32)},
                                 {mRegs['W'], (uint32_t)rng()}});
        std::vector<std::vector<uint32_t>> aauBefore;
        for (const auto &asIn : aasInputs)
            aauBefore.push_back(RunAll(asIn, asOuts));
        Do([&] { FormBitwiseGroups(psState, psBlock); });
        uint32_t uInsts = 0;
        for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
            uInsts++;
        EXPECT_EQ(uInsts, sCase.uInsts) << Dump();
        for (size_t i = 0; i < aasInputs.size(); i++)
            ASSERT_EQ(RunAll(aasInputs[i], asOuts), aauBefore[i]) << "input " << i << "\n"
                                                                  << Dump();
    }
}

/* A swallowed instruction must share the group's predicate; a NOT read elsewhere stays. */
TEST_F(FormBitwiseGroupsTest, PredicatesAndOtherReadersKeepInstructionsApart)
{
    Build({{INOT, 'A', {R('Y')}}, {IAND, 'B', {R('X'), R('A')}}, {IOR, 'C', {R('A'), R('Z')}}});
    Output(RegOf('B'));
    Output(RegOf('C'));
    Do([&] { FormBitwiseGroups(psState, psBlock); });
    uint32_t uNots = 0;
    for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
        uNots += ps->eOpcode == INOT ? 1 : 0;
    /* Both users read Y complemented; the NOT itself has a group of its own or stays. */
    EXPECT_LE(uNots, 1u) << Dump();

    std::vector<INST *> apsInsts =
        Build({{IAND, 'A', {R('X'), R('Y')}}, {IOR, 'B', {R('A'), R('Z')}}});
    ARG sPred;
    Do([&] {
        sPred = MakeNewPredicateArg(psState);
        SetInstPredicate(psState, apsInsts[0], &sPred, false);
    });
    Output(RegOf('B'));
    Do([&] { FormBitwiseGroups(psState, psBlock); });
    uint32_t uGroups = 0;
    for (INST *ps = GetFirstInst(psBlock); ps != nullptr; ps = GetNextInst(ps))
        uGroups += ps->eOpcode == IGROUPBITWISE ? 1 : 0;
    EXPECT_EQ(uGroups, 2u) << Dump();
}

} // namespace
