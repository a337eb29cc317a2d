/*
 * Cost of forming IFOPs and of test combining on large generated programs
 * in SSA form. The float series is many blocks of float arithmetic whose
 * results are saturated, converted to halves and compared with zero; the
 * select series is one long block of general selects over a few compared
 * pairs, so that equal compares are found again and again; the combining
 * series is many blocks each holding a network of comparison masks joined by
 * AND and OR and tested against zero. Only the passes are timed; each should
 * grow as n log n at most: the exponent printed last should stay below 1.15. The low-precision
 * series time the IMOVC pass with the low-precision-uses record, and many small F16 replacement
 * sets, over blocks of half-precision arithmetic and selects. The vectoriser series pairs F16
 * selects: one long block of selects reading the two halves of a few registers (each pair read
 * by two half moves), two interleaved chains of selects whose i-th members pair, and many
 * blocks of such pairs; the last series is one long block of pairs whose selects read values
 * computed into the low halves of registers of their own, which the later definition packs.
 */
#include <stdio.h>
#include <stdlib.h>

#include "bench_state.h"
#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "compiler_state.h"
#include "growth_bench.h"
#include "inst.h"
#include "inst_props.h"
#include "ir/comparison.h"
#include "ir/vregister.h"
#include "opt/f16replace.h"
#include "opt/floathw.h"
#include "opt/fop.h"
#include "opt/fop/f16pack.h"
#include "opt/fopform.h"
#include "opt/fopphase.h"
#include "opt/lowp.h"
#include "opt/optpasses.h"
#include "opt/test_combine.h"

namespace {

ARG Imm(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

INST *Emit4(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode, const ARG &sDest,
            const ARG *pasSrcs, uint32_t uSrcs)
{
    INST *psInst = AllocInst(psState, NULL);
    SetOpcode(psState, psInst, eOpcode);
    SetArgumentCount(psState, psInst, uSrcs);
    SetDestFromArg(psState, psInst, 0, &sDest);
    for (uint32_t uSrc = 0; uSrc < uSrcs; uSrc++)
        SetSrcFromArg(psState, psInst, uSrc, &pasSrcs[uSrc]);
    AppendInst(psState, psBlock, psInst);
    return psInst;
}

/* A function of uBlocks chained blocks; returns them in order. */
std::vector<CODEBLOCK *> ChainOfBlocks(COMPILER_STATE *psState, uint32_t uBlocks)
{
    psState->uFlags2 |= QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID | QLU_FLAGS2_PRED_USE_DEF_INFO_VALID |
                        QLU_FLAGS2_SSA_FORM;
    FUNC *psMain = NewBenchMainFunction(psState);
    std::vector<CODEBLOCK *> apsBlocks;
    for (uint32_t uBlock = 0; uBlock < uBlocks; uBlock++)
        apsBlocks.push_back(AllocateBlock(psState, &psMain->sCfg));
    psMain->sCfg.psEntry = apsBlocks[0];
    for (uint32_t uBlock = 0; uBlock < uBlocks; uBlock++)
        SetBlockUncond(psState, apsBlocks[uBlock],
                       uBlock + 1 < uBlocks ? apsBlocks[uBlock + 1] : psMain->sCfg.psExit);
    return apsBlocks;
}

/* Per block (about 8 instructions): t = a * b + c; s = sat(t); h = half of s; p = (u + v > 0). */
void BuildFloatBlocks(COMPILER_STATE *psState, uint32_t uInsts)
{
    const uint32_t uBlocks = uInsts / 8 + 1;
    std::vector<CODEBLOCK *> apsBlocks = ChainOfBlocks(psState, uBlocks);
    ARG sA = MakeNewTempArg(psState), sB = MakeNewTempArg(psState);
    for (CODEBLOCK *psBlock : apsBlocks) {
        ARG sT = MakeNewTempArg(psState), sS = MakeNewTempArg(psState);
        ARG sH = MakeNewTempArg(psState), sU = MakeNewTempArg(psState);
        ARG sF = MakeNewTempArg(psState), sP = MakeNewPredicateArg(psState);
        ARG asMad[] = {sA, sB, sA};
        Emit4(psState, psBlock, IFMAD, sT, asMad, 3);
        Emit4(psState, psBlock, IFSAT01, sS, &sT, 1);
        INST *psHalf = CreateFOPMove(psState, NULL, &sH, F16_ELEMENT_LOW, &sS, FLOAT_FMT_F32, 0);
        AppendInst(psState, psBlock, psHalf);
        INST *psFloor = Emit4(psState, psBlock, IFMOV, sF, &sB, 1);
        psFloor->u.psModifier->asSrcMod[0].bFlr = 1;
        ARG asAdd[] = {sA, sF};
        Emit4(psState, psBlock, IFADD, sU, asAdd, 2);
        ARG asComp[] = {sU, Imm(psState, 0)};
        INST *psComp = Emit4(psState, psBlock, IFCOMP, sP, asComp, 2);
        SetInstTestType(psState, psComp, TEST_TYPE_GT);
        ARG sSel = MakeNewTempArg(psState);
        ARG asSel[] = {sP, sH, sA};
        Emit4(psState, psBlock, IMOVC_PRED, sSel, asSel, 3);
        sA = sSel;
        sB = sU;
    }
}

/* One block of general selects over eight compared pairs. */
void BuildSelectBlock(COMPILER_STATE *psState, uint32_t uInsts)
{
    std::vector<CODEBLOCK *> apsBlocks = ChainOfBlocks(psState, 1);
    std::vector<ARG> asValues;
    for (uint32_t uValue = 0; uValue < 16; uValue++)
        asValues.push_back(MakeNewTempArg(psState));
    for (uint32_t uInst = 0; uInst < uInsts; uInst++) {
        const uint32_t uPair = uInst % 8;
        ARG sDest = MakeNewTempArg(psState);
        ARG asSrcs[] = {asValues[2 * uPair], asValues[2 * uPair + 1], asValues[uInst % 16],
                        asValues[(uInst + 5) % 16]};
        INST *psSelect = Emit4(psState, apsBlocks[0], IMOVC, sDest, asSrcs, 4);
        SetInstTestType(psState, psSelect, TEST_TYPE_LT);
        asValues[uInst % 16] = sDest;
    }
}

/* Per block (about 8 instructions): a network of three masks and a select, tested against 0. */
void BuildNetworks(COMPILER_STATE *psState, uint32_t uInsts)
{
    const uint32_t uBlocks = uInsts / 8 + 1;
    std::vector<CODEBLOCK *> apsBlocks = ChainOfBlocks(psState, uBlocks);
    ARG sX = MakeNewTempArg(psState);
    for (CODEBLOCK *psBlock : apsBlocks) {
        ARG asLeaf[4];
        for (uint32_t uLeaf = 0; uLeaf < 4; uLeaf++) {
            asLeaf[uLeaf] = MakeNewTempArg(psState);
            ARG asSrcs[] = {sX, Imm(psState, uLeaf + 1), Imm(psState, 1), Imm(psState, 0)};
            INST *psLeaf = Emit4(psState, psBlock, uLeaf == 3 ? IMOVC_U32 : IUCOMPMASK32,
                                 asLeaf[uLeaf], asSrcs, uLeaf == 3 ? 4 : 2);
            SetInstTestType(psState, psLeaf, TEST_TYPE_GE);
        }
        ARG sOr = MakeNewTempArg(psState), sAnd = MakeNewTempArg(psState);
        ARG sNet = MakeNewTempArg(psState), sOut = MakeNewTempArg(psState);
        ARG asOr[] = {asLeaf[0], asLeaf[1]}, asAnd[] = {sOr, asLeaf[2]},
            asNet[] = {sAnd, asLeaf[3]};
        Emit4(psState, psBlock, IOR, sOr, asOr, 2);
        Emit4(psState, psBlock, IOR, sAnd, asAnd, 2);
        Emit4(psState, psBlock, IOR, sNet, asNet, 2);
        ARG asTest[] = {sNet, Imm(psState, 0), Imm(psState, 7), Imm(psState, 9)};
        INST *psTest = Emit4(psState, psBlock, IMOVC_U32, sOut, asTest, 4);
        SetInstTestType(psState, psTest, TEST_TYPE_NEQ);
        sX = sOut;
    }
}

/* The built steps of the float-operation phase, in its order. */
void FormFOPs(COMPILER_STATE *psState)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        UpdateDominators(psState, &psFunc->sCfg);
    ForEachInstWithOpcode(psState, IFADD, CommuteFADDFloorSource, NULL);
    ForEachInstWithOpcode(psState, IFCOMP, FoldCompareIntoMOVC, NULL);
    {
        FOP_COMPARE_SET sCompares(psState);
        ForEachInstWithOpcode(psState, IMOVC, ExpandSelectToMOVCPRED, &sCompares);
    }
    ForEachInstWithOpcodes(psState, ARRAY_SIZE(g_auFOPConvertibleOpcodes),
                           g_auFOPConvertibleOpcodes, ConvertInstToFOPCallback, NULL);
    ForEachInstWithOpcode(psState, IFOP, NarrowMOVCPREDToF16, NULL);
    ForEachInstWithOpcode(psState, IFOP, FoldFOPTestIntoDef, NULL);
    ForEachInstWithOpcode(psState, IFOP, FoldFOPConversionUsers, NULL);
    ForEachInstWithOpcode(psState, IFOP, FoldFloatSourceMoves, NULL);
    ForEachInstWithOpcode(psState, IFOP, FoldFOPConversionUsers, NULL);
    ForEachInstWithOpcode(psState, IFOP, FoldFOPPredicateTest, NULL);
    FoldFMOVs(psState);
    ForEachInstWithOpcode(psState, IFOP, DropUnneededFOPOldDest, NULL);
    ForEachInstWithOpcode(psState, IFOP, FoldFOPOldDestUses, NULL);
    ForEachInstWithOpcode(psState, IFOP, SwapFMOVOldDest, NULL);
}

/* Per block (about 8 instructions) of half-precision arithmetic: a product and a sum, a select
 * between an inexact constant and the product, a select of that, a copy, and every fourth block
 * a full-precision reader that sends its need back through the copies and selects. */
void BuildLowpBlocks(COMPILER_STATE *psState, uint32_t uInsts)
{
    const uint32_t uBlocks = uInsts / 8 + 1;
    std::vector<CODEBLOCK *> apsBlocks = ChainOfBlocks(psState, uBlocks);
    ARG sA = MakeNewTempArg(psState), sB = MakeNewTempArg(psState);
    uint32_t uBlock = 0;
    for (CODEBLOCK *psBlock : apsBlocks) {
        ARG sP = MakeNewTempArg(psState), sS = MakeNewTempArg(psState);
        ARG sM1 = MakeNewTempArg(psState), sM2 = MakeNewTempArg(psState);
        ARG sCopy = MakeNewTempArg(psState), sOut = MakeNewTempArg(psState);
        ARG asMul[] = {sA, sB}, asAdd[] = {sA, sB};
        std::vector<INST *> apsLowp;
        apsLowp.push_back(Emit4(psState, psBlock, IFMUL, sP, asMul, 2));
        apsLowp.push_back(Emit4(psState, psBlock, IFADD, sS, asAdd, 2));
        ARG asSel1[] = {sS, Imm(psState, 0), Imm(psState, 0x3DCCCCCDu), sP};
        apsLowp.push_back(Emit4(psState, psBlock, IMOVC, sM1, asSel1, 4));
        ARG asSel2[] = {sP, Imm(psState, 0), sM1, sS};
        apsLowp.push_back(Emit4(psState, psBlock, IMOVC, sM2, asSel2, 4));
        Emit4(psState, psBlock, IMOV, sCopy, &sM2, 1);
        ARG asOut[] = {sCopy, sS};
        INST *psOut = Emit4(psState, psBlock, IFADD, sOut, asOut, 2);
        if (uBlock++ % 4 != 0)
            apsLowp.push_back(psOut);
        for (INST *psInst : apsLowp)
            SetBit(psInst->auFlag, INST_LOWP, true);
        SetInstTestType(psState, apsLowp[2], TEST_TYPE_GT);
        SetInstTestType(psState, apsLowp[3], TEST_TYPE_GT);
        sA = sOut;
        sB = sS;
    }
}

/* Per block (about 6 instructions) of half-precision arithmetic feeding a sample: a product
 * and two sums allowed half precision, the sums the sample's two coordinates and the next
 * block's inputs, so that the whole program is one connected set of halves. */
void BuildHalfSampleBlocks(COMPILER_STATE *psState, uint32_t uInsts)
{
    const uint32_t uBlocks = uInsts / 6 + 1;
    std::vector<CODEBLOCK *> apsBlocks = ChainOfBlocks(psState, uBlocks);
    ARG sA = MakeNewTempArg(psState), sB = MakeNewTempArg(psState);
    const ARG sState = MakeNewTempArg(psState);
    for (CODEBLOCK *psBlock : apsBlocks) {
        ARG sT = MakeNewTempArg(psState), sU = MakeNewTempArg(psState);
        ARG sV = MakeNewTempArg(psState);
        ARG asMul[] = {sA, sB}, asAdd1[] = {sT, sA}, asAdd2[] = {sU, sB};
        for (INST *psInst : {Emit4(psState, psBlock, IFMUL, sT, asMul, 2),
                             Emit4(psState, psBlock, IFADD, sU, asAdd1, 2),
                             Emit4(psState, psBlock, IFADD, sV, asAdd2, 2)})
            SetBit(psInst->auFlag, INST_LOWP, true);
        ARG asCoords[] = {sU, sV, sState};
        INST *psSmp = Emit4(psState, psBlock, ISMP, MakeNewTempArg(psState), asCoords, 3);
        psSmp->u.psSmp->uCoordCount = 2;
        psSmp->u.psSmp->uDataSize = 3;
        sA = sU;
        sB = sV;
    }
}

void LowPrecisionAnalyses(COMPILER_STATE *psState)
{
    MovcLowPrecision(psState);
    FreeLowpUses(psState, BuildLowpUses(psState));
}

/* Many small sets: each temporary of the program alone, then paired with the next one. */
void BuildManySets(COMPILER_STATE *psState)
{
    ARG sPrevious = {};
    for (uint32_t uTemp = 0; uTemp < psState->uNumRegisters; uTemp++) {
        ARG sTemp = MakeArg(psState, QLU_REGTYPE_TEMP, uTemp);
        F16_REPLACE_SET sSet;
        F16Replace_InitSet(psState, &sSet, NULL, NULL);
        F16Replace_AddArg(psState, &sSet, &sTemp, FLOAT_FMT_F32, F32_ELEMENT_SELECT,
                          VF16_ANY_ELEMENT);
        if (uTemp > 0)
            F16Replace_AddRegisterPair(psState, &sSet, &sPrevious, &sTemp, FLOAT_FMT_F32,
                                       F32_ELEMENT_SELECT, FLOAT_FMT_F32, F32_ELEMENT_SELECT,
                                       false);
        VF16_LinkedSet_Link(psState, &sSet, &sTemp, &sTemp);
        F16Replace_DeinitSet(psState, &sSet);
        sPrevious = sTemp;
    }
}

/* Selects of the low and of the high halves of registers X and Y into the low halves of two
 * new registers, each result read by a half move: four instructions that pair into three. With
 * bComputed, each half of Y is first moved into the low half of a register of its own, which the
 * select reads: the pair's definitions are then packed by the later one. */
void EmitSelectPair(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG &sPred, const ARG &sX,
                    const ARG &sY, bool bComputed = false)
{
    for (uint32_t uHalf = 0; uHalf < F16_PER_REGISTER; uHalf++) {
        ARG sResult = MakeNewTempArg(psState), sRead = MakeNewTempArg(psState);
        ARG sTrue = sY;
        uint32_t uTrueHalf = uHalf;
        if (bComputed) {
            sTrue = MakeNewTempArg(psState);
            uTrueHalf = F16_ELEMENT_LOW;
            INST *psValue =
                CreateFOPMove(psState, NULL, &sTrue, F16_ELEMENT_LOW, &sY, FLOAT_FMT_F16, uHalf);
            SetLiveBytesInDest(psState, psValue, FOP_DST0_DEST_IDX, 0x3u);
            AppendInst(psState, psBlock, psValue);
        }
        INST *psSelect = CreateFOPMove(psState, NULL, &sResult, F16_ELEMENT_LOW, &sTrue,
                                       FLOAT_FMT_F16, uTrueHalf);
        psSelect->u.psFOP->eOp = FOP_OP_MOVC_PRED;
        SetSrcFromArg(psState, psSelect, 0, &sX);
        psSelect->u.psFOP->asSrcMod[0].sMod.eFmt = FLOAT_FMT_F16;
        psSelect->u.psFOP->asSrcMod[0].uElement = uHalf;
        SetSrcFromArg(psState, psSelect, FOP_PREDICATE_SOURCE_IDX, &sPred);
        SetLiveBytesInDest(psState, psSelect, FOP_DST0_DEST_IDX, 0x3u);
        AppendInst(psState, psBlock, psSelect);
        INST *psRead =
            CreateFOPMove(psState, NULL, &sRead, F16_ELEMENT_LOW, &sResult, FLOAT_FMT_F16, 0);
        SetLiveBytesInDest(psState, psRead, FOP_DST0_DEST_IDX, 0x3u);
        AppendInst(psState, psBlock, psRead);
    }
}

void BuildSelectPairs(COMPILER_STATE *psState, uint32_t uInsts, uint32_t uBlocks)
{
    std::vector<CODEBLOCK *> apsBlocks = ChainOfBlocks(psState, uBlocks);
    const ARG sPred = MakeNewPredicateArg(psState);
    std::vector<ARG> asValues;
    for (uint32_t uValue = 0; uValue < 8; uValue++)
        asValues.push_back(MakeNewTempArg(psState));
    for (uint32_t uPair = 0; uPair < uInsts / 4; uPair++)
        EmitSelectPair(psState, apsBlocks[uPair % uBlocks], sPred, asValues[uPair % 8],
                       asValues[(uPair + 3) % 8]);
}

/* Two chains of selects, interleaved: each select reads the previous select of its chain in
 * the low half and a register's half, so that the i-th selects of the two chains pair. */
void BuildSelectChains(COMPILER_STATE *psState, uint32_t uInsts)
{
    std::vector<CODEBLOCK *> apsBlocks = ChainOfBlocks(psState, 1);
    const ARG sPred = MakeNewPredicateArg(psState), sX = MakeNewTempArg(psState);
    ARG asLast[] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
    for (uint32_t uInst = 0; uInst < uInsts; uInst++) {
        const uint32_t uChain = uInst % 2;
        ARG sResult = MakeNewTempArg(psState);
        INST *psSelect =
            CreateFOPMove(psState, NULL, &sResult, F16_ELEMENT_LOW, &sX, FLOAT_FMT_F16, uChain);
        psSelect->u.psFOP->eOp = FOP_OP_MOVC_PRED;
        SetSrcFromArg(psState, psSelect, 0, &asLast[uChain]);
        psSelect->u.psFOP->asSrcMod[0].sMod.eFmt = FLOAT_FMT_F16;
        psSelect->u.psFOP->asSrcMod[0].uElement = F16_ELEMENT_LOW;
        SetSrcFromArg(psState, psSelect, FOP_PREDICATE_SOURCE_IDX, &sPred);
        SetLiveBytesInDest(psState, psSelect, FOP_DST0_DEST_IDX, 0x3u);
        AppendInst(psState, apsBlocks[0], psSelect);
        asLast[uChain] = sResult;
    }
}

void BuildComputedSelectPairBlock(COMPILER_STATE *psState, uint32_t uInsts)
{
    std::vector<CODEBLOCK *> apsBlocks = ChainOfBlocks(psState, 1);
    const ARG sPred = MakeNewPredicateArg(psState);
    std::vector<ARG> asValues;
    for (uint32_t uValue = 0; uValue < 8; uValue++)
        asValues.push_back(MakeNewTempArg(psState));
    for (uint32_t uPair = 0; uPair < uInsts / 6; uPair++)
        EmitSelectPair(psState, apsBlocks[0], sPred, asValues[uPair % 8], asValues[(uPair + 3) % 8],
                       true);
}

void BuildSelectPairBlock(COMPILER_STATE *psState, uint32_t uInsts)
{
    BuildSelectPairs(psState, uInsts, 1);
}

void BuildSelectPairBlocks(COMPILER_STATE *psState, uint32_t uInsts)
{
    BuildSelectPairs(psState, uInsts, uInsts / 16 + 1);
}

void RunFOPPhase(COMPILER_STATE *psState)
{
    OptimiseFOPs(psState);
}

void CombineAllTests(COMPILER_STATE *psState)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        UpdateDominators(psState, &psFunc->sCfg);
    CombineTests(psState);
}

GrowthSample RunPass(uint32_t uInsts, void (*pfnBuild)(COMPILER_STATE *, uint32_t),
                     void (*pfnPass)(COMPILER_STATE *))
{
    BenchState sBench;
    StateFixture &f = sBench.f;
    COMPILER_STATE *psState = sBench.psState;
    bool bAccepted = f.Run([&] { pfnBuild(psState, uInsts); }) == UF_OK;
    auto sStart = std::chrono::steady_clock::now();
    bAccepted = bAccepted && f.Run([&] { pfnPass(psState); }) == UF_OK;
    double dSeconds = SecondsSince(sStart);
    ShowRefusedRun(f, bAccepted);
    return GrowthSample{dSeconds, bAccepted};
}

} // namespace

int main(int iArgs, char **ppszArgs)
{
    uint32_t uLargest = iArgs > 1 ? (uint32_t)strtoul(ppszArgs[1], NULL, 10) : 256000;
    RunGrowthSeries("fop-formation-float-blocks", "instructions", 4000, uLargest,
                    [](uint32_t uInsts) { return RunPass(uInsts, BuildFloatBlocks, FormFOPs); });
    RunGrowthSeries("fop-formation-select-block", "instructions", 4000, uLargest,
                    [](uint32_t uInsts) { return RunPass(uInsts, BuildSelectBlock, FormFOPs); });
    RunGrowthSeries("combine-tests-networks", "instructions", 4000, uLargest, [](uint32_t uInsts) {
        return RunPass(uInsts, BuildNetworks, CombineAllTests);
    });
    RunGrowthSeries("lowp-movc-and-uses", "instructions", 4000, uLargest, [](uint32_t uInsts) {
        return RunPass(uInsts, BuildLowpBlocks, LowPrecisionAnalyses);
    });
    RunGrowthSeries("f16-replace-small-sets", "instructions", 4000, uLargest, [](uint32_t uInsts) {
        return RunPass(uInsts, BuildLowpBlocks, BuildManySets);
    });
    RunGrowthSeries("fop-phase-half-samples", "instructions", 4000, uLargest, [](uint32_t uInsts) {
        return RunPass(uInsts, BuildHalfSampleBlocks, RunFOPPhase);
    });
    RunGrowthSeries("vectorise-select-block", "instructions", 4000, uLargest, [](uint32_t uInsts) {
        return RunPass(uInsts, BuildSelectPairBlock, VectoriseProgram);
    });
    /* The closure of a block of chains holds every earlier instruction of the chain in each row:
     * its memory grows with the square of the block, so this series stops at 64,000. */
    RunGrowthSeries(
        "vectorise-select-chains", "instructions", 4000, uLargest < 64000 ? uLargest : 64000,
        [](uint32_t uInsts) { return RunPass(uInsts, BuildSelectChains, VectoriseProgram); });
    RunGrowthSeries("vectorise-select-blocks", "instructions", 4000, uLargest, [](uint32_t uInsts) {
        return RunPass(uInsts, BuildSelectPairBlocks, VectoriseProgram);
    });
    RunGrowthSeries("vectorise-computed-values", "instructions", 4000, uLargest,
                    [](uint32_t uInsts) {
                        return RunPass(uInsts, BuildComputedSelectPairBlock, VectoriseProgram);
                    });
    return 0;
}
