/*
 * Cost of bitwise-group formation and of the integer sequence on generated
 * programs rich in mask, shift and logic chains: one block of units, each a
 * masked right shift, an or, a complemented operand, an exclusive or, a left
 * shift, a test against zero, a bit mask and a count, every unit reading
 * the one before; and the same units spread over many short chains. For the
 * integer sequence the test's predicate chooses the unit's result, as a
 * shader's comparisons are read; a test nothing reads is removed as dead
 * code, and the sequence would then be timed converting dead tests only to
 * delete them. Formation visits
 * each instruction a bounded number of times (a group swallows at most the
 * instructions computing its four sources), so the exponents printed should
 * be near 1; under an instruction counter formation executes the same
 * number of instructions per instruction from 4,000 to 64,000. Each figure
 * is the quickest of several runs, in processor time (bench_repeat.h); a
 * second argument runs only the series it names, a third sets the smallest
 * size (so that a profile of one size holds that size alone), and
 * QLU_BENCH_COLD_CACHE starts every timed run with its input out of the
 * caches. QLU_BENCH_SHOW prints a hash of each size's program after the pass,
 * so that a change meant to make a pass cheaper can show it left the program
 * as it was.
 */
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>

#include <vector>

#include "bench_repeat.h"
#include "bench_state.h"
#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "compiler_state.h"
#include "growth_bench.h"
#include "inst.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/groupbitwise.h"
#include "opt/optpasses.h"
#include "test_state.h"

namespace {

enum Pass {
    PASS_GROUPS,
    PASS_INTEGER_SEQUENCE,
};

const uint32_t kUnitInsts = 11;

void EmitN(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode, const ARG &sDest,
           const std::vector<ARG> &asSrcs, uint32_t eTest = 0)
{
    INST *psInst = AllocInst(psState, NULL);
    SetOpcode(psState, psInst, eOpcode);
    SetDestCount(psState, psInst, 1);
    SetDestFromArg(psState, psInst, 0, &sDest);
    SetArgumentCount(psState, psInst, (uint32_t)asSrcs.size());
    for (uint32_t uSrc = 0; uSrc < asSrcs.size(); uSrc++)
        SetSrcFromArg(psState, psInst, uSrc, &asSrcs[uSrc]);
    if (eTest != 0)
        SetInstTestType(psState, psInst, eTest);
    AppendInst(psState, psBlock, psInst);
}

/* One unit over the value before it: its result, chosen by its test with bChoose. */
ARG EmitUnit(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG &sIn, uint32_t uStep,
             bool bChoose)
{
    auto fnImm = [&](uint32_t u) { return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, u); };
    ARG sOther = MakeNewTempArg(psState);
    ARG asT[10];
    for (ARG &s : asT)
        s = MakeNewTempArg(psState);
    ARG sPred = MakeNewPredicateArg(psState);
    EmitN(psState, psBlock, ISHR, asT[0], {sIn, fnImm(4 + uStep % 8)});
    EmitN(psState, psBlock, IAND, asT[1], {asT[0], fnImm(0xFF)});
    EmitN(psState, psBlock, IOR, asT[2], {asT[1], sOther});
    EmitN(psState, psBlock, INOT, asT[3], {sIn});
    EmitN(psState, psBlock, IXOR, asT[4], {asT[2], asT[3]});
    EmitN(psState, psBlock, ISHL, asT[5], {asT[4], fnImm(3)});
    EmitN(psState, psBlock, IUCOMP32, sPred, {asT[5], fnImm(0)}, TEST_TYPE_NEQ);
    EmitN(psState, psBlock, IOPCODE_140, asT[6], {sOther, fnImm(uStep % 32)});
    EmitN(psState, psBlock, IAND, asT[7], {asT[6], asT[5]});
    /* A count beside the table results, which pairing may join to one of them. */
    EmitN(psState, psBlock, ILASTSETBIT, asT[8], {sOther});
    EmitN(psState, psBlock, IOR, asT[9], {asT[7], asT[8]});
    if (!bChoose)
        return asT[9];
    ARG sChosen = MakeNewTempArg(psState);
    EmitN(psState, psBlock, IMOVC_PRED, sChosen, {sPred, asT[9], asT[7]});
    return sChosen;
}

void Build(COMPILER_STATE *psState, uint32_t uInsts, uint32_t uChainUnits, bool bChoose)
{
    FUNC *psMain = NewBenchMainFunction(psState);
    CODEBLOCK *psBlock = AllocateBlock(psState, &psMain->sCfg);
    psMain->sCfg.psEntry = psBlock;
    SetBlockUncond(psState, psBlock, psMain->sCfg.psExit);
    uint32_t uOutput = 0;
    for (uint32_t uDone = 0; uDone < uInsts;) {
        ARG sValue = MakeNewTempArg(psState);
        for (uint32_t uUnit = 0; uUnit < uChainUnits && uDone < uInsts; uUnit++) {
            sValue = EmitUnit(psState, psBlock, sValue, uDone / kUnitInsts, bChoose);
            uDone += kUnitInsts + (bChoose ? 1 : 0);
        }
        AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_PIXEL_OUTPUT,
                        uOutput++ % 8, 1, sValue.uNumber, QLU_UNDEF, 0);
    }
    UpdateDominators(psState, &psMain->sCfg);
}

void HashWord(uint64_t *puHash, uint64_t uWord)
{
    for (uint32_t uByte = 0; uByte < 8; uByte++)
        *puHash = (*puHash ^ ((uWord >> (8 * uByte)) & 0xFF)) * 0x100000001b3ull;
}

void HashArg(uint64_t *puHash, const ARG *psArg)
{
    HashWord(puHash, psArg->uType);
    HashWord(puHash, psArg->uNumber);
    HashWord(puHash, psArg->uArrayOffset);
}

/* A hash (FNV-1a) of the program in program order: opcodes, predicates, operands, old
 * destinations, comparison tests and the integer pipeline parameters. */
uint64_t ProgramHash(COMPILER_STATE *psState)
{
    uint64_t uHash = 0xcbf29ce484222325ull;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
            for (INST *psInst = GetFirstInst(psFunc->sCfg.apsAllBlocks[uBlock]); psInst != NULL;
                 psInst = GetNextInst(psInst)) {
                HashWord(&uHash, psInst->eOpcode);
                HashArg(&uHash, &psInst->sPredSrc);
                HashWord(&uHash, GetBit(psInst->auFlag, INST_PRED_NEG));
                for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
                    HashArg(&uHash, &psInst->asDest[uDest]);
                    bool bOld = psInst->apsOldDest != NULL && psInst->apsOldDest[uDest] != NULL;
                    HashWord(&uHash, bOld);
                    if (bOld)
                        HashArg(&uHash, psInst->apsOldDest[uDest]);
                }
                for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++)
                    HashArg(&uHash, &psInst->asArg[uArg]);
                if (g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_INTCOMPARE)
                    HashWord(&uHash, GetInstTestType(psState, psInst));
                if (psInst->eOpcode == IINTHW) {
                    const INTHW_PARAMS *psParams = psInst->u.psIntHw;
                    for (const INTHW_SOURCE_MODIFIER &sMod : psParams->asSrcMod)
                        for (uint32_t uField : {sMod.eFormat, (uint32_t)sMod.bNegate,
                                                (uint32_t)sMod.bAbsolute, sMod.uElement})
                            HashWord(&uHash, uField);
                    for (uint32_t uField :
                         {psParams->eOp, (uint32_t)psParams->bSaturate, psParams->uBypass0,
                          psParams->uBypass1, psParams->uWriteMask, psParams->eResultFormat,
                          psParams->eMOVC, psParams->eTestOp, psParams->ePredCombine,
                          psParams->uTestRHS, (uint32_t)psParams->bFlag,
                          (uint32_t)psParams->bDestPair})
                        HashWord(&uHash, uField);
                }
            }
    return uHash;
}

GrowthSample RunOnce(Pass ePass, uint32_t uInsts, uint32_t uChainUnits)
{
    BenchState s;
    COMPILER_STATE *psState = s.psState;
    bool bAccepted = s.f.Run([&] {
        psState->uFlags2 |= QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID |
                            QLU_FLAGS2_PRED_USE_DEF_INFO_VALID | QLU_FLAGS2_SSA_FORM;
        Build(psState, uInsts, uChainUnits, ePass == PASS_INTEGER_SEQUENCE);
        /* Every register the builder made waits in the unused-register queue; in a compile the
         * dead-code removal before the sequence has emptied it, so the clock does not count
         * checking the whole program's registers once more. */
        if (ePass == PASS_INTEGER_SEQUENCE)
            ProcessUnusedDestWorkList(psState);
    }) == UF_OK;
    EvictCachesIfAsked();
    double dStart = ProcessSeconds();
    bAccepted = bAccepted && s.f.Run([&] {
        if (ePass == PASS_GROUPS)
            FormBitwiseGroupsInProgram(psState);
        else
            ConvertIntegerInstsToHardware(psState);
    }) == UF_OK;
    double dSeconds = ProcessSeconds() - dStart;
    ShowRefusedRun(s.f, bAccepted);
    if (bAccepted && getenv("QLU_BENCH_SHOW") != NULL)
        fprintf(stderr, "%u instructions: program hash %016llx\n", uInsts,
                (unsigned long long)ProgramHash(psState));
    return GrowthSample{dSeconds, bAccepted};
}

/* One run in wall-clock time per size moved these exponents between 0.93 and 1.24 from one run
 * of the benchmark to the next; the quickest of several in processor time, in each of three
 * rounds over the sizes, counts neither the time other processes hold the processor nor a run
 * their use of the caches slowed. */
GrowthSample Run(Pass ePass, uint32_t uInsts, uint32_t uChainUnits)
{
    return QuickestRunOf([&] { return RunOnce(ePass, uInsts, uChainUnits); }, 3, 0.3);
}

} // namespace

int main(int iArgs, char **ppszArgs)
{
    uint32_t uLargest = iArgs > 1 ? (uint32_t)strtoul(ppszArgs[1], NULL, 10) : 256000;
    uint32_t uSmallest = iArgs > 3 ? (uint32_t)strtoul(ppszArgs[3], NULL, 10) : 4000;
    const struct {
        const char *pszShape;
        Pass ePass;
        uint32_t uChainUnits;
    } asSeries[] = {
        {"groups-chain", PASS_GROUPS, 0xFFFFFFFFu},
        {"groups-wide", PASS_GROUPS, 2},
        {"integer-sequence-chain", PASS_INTEGER_SEQUENCE, 0xFFFFFFFFu},
        {"integer-sequence-wide", PASS_INTEGER_SEQUENCE, 2},
    };
    for (const auto &s : asSeries) {
        if (!SeriesWanted(iArgs, ppszArgs, s.pszShape))
            continue;
        Pass ePass = s.ePass;
        uint32_t uChainUnits = s.uChainUnits;
        RunGrowthSeries(
            s.pszShape, "instructions", uSmallest, uLargest,
            [=](uint32_t uInsts) { return Run(ePass, uInsts, uChainUnits); }, 3);
    }
    return 0;
}
