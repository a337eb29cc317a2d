/*
 * Cost of register allocation on one block with thousands of temporaries:
 * every value is read by the next instruction and by one eight places on, so
 * about eight values are live at a time and the program colours without
 * spilling. The series times building the state with both interference
 * graphs and one colouring attempt; an exponent near 1 shows that neither
 * walks the node count once per node.
 *
 * The second series runs the whole allocation driver under high pressure:
 * runs of 64 values defined from immediates are all live at once and summed
 * in reverse, with 8 temporaries available, so every size spills (the values
 * are computed again at their readers) and colours again. In the third
 * series the values are sums of a temporary, which cannot be computed again:
 * they go to scratch memory and come back.
 */
#include <stdio.h>
#include <stdlib.h>

#include <chrono>

#include "bench_state.h"
#include "cfg/cfg.h"
#include "growth_bench.h"
#include "ir/fixedreg.h"
#include "opt/liveness.h"
#include "opt/reggroup.h"
#include "regalloc/regstate.h"
#include "usedef.h"

namespace {

const uint32_t kReadBack = 8;

void Emit(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode, const ARG &sDest,
          const ARG &sSrc0, const ARG &sSrc1)
{
    INST *psInst = AllocInst(psState, NULL);
    SetOpcode(psState, psInst, eOpcode);
    SetDestFromArg(psState, psInst, 0, &sDest);
    SetSrcFromArg(psState, psInst, 0, &sSrc0);
    if (GetArgumentCount(psInst) > 1)
        SetSrcFromArg(psState, psInst, 1, &sSrc1);
    AppendInst(psState, psBlock, psInst);
}

GrowthSample AllocateBlockOfTemps(uint32_t uTemps)
{
    BenchState s;
    COMPILER_STATE *psState = s.psState;
    GrowthSample sSample{0, false};
    LIVENESS_INFO asPair[2] = {};
    REGALLOC_STATE *psRegState = NULL;
    bool bBuilt = s.f.Run([&] {
        psState->uFlags2 |= QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID | QLU_FLAGS2_PRED_USE_DEF_INFO_VALID;
        FUNC *psMain = NewBenchMainFunction(psState);
        CODEBLOCK *psBlock = AllocateBlock(psState, &psMain->sCfg);
        psMain->sCfg.psEntry = psBlock;
        SetBlockUncond(psState, psBlock, psMain->sCfg.psExit);
        ARG sImm;
        InitArg(&sImm);
        sImm.uType = QLU_REGTYPE_IMMEDIATE;
        sImm.uNumber = 1;
        ARG *asTemps = static_cast<ARG *>(PoolAlloc(psState, uTemps * (uint32_t)sizeof(ARG)));
        for (uint32_t u = 0; u < uTemps; u++) {
            asTemps[u] = MakeNewTempArg(psState);
            if (u < kReadBack)
                Emit(psState, psBlock, IMOV, asTemps[u], sImm, sImm);
            else
                Emit(psState, psBlock, IFADD, asTemps[u], asTemps[u - 1], asTemps[u - kReadBack]);
        }
        AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_PIXEL_OUTPUT,
                        0, 1, asTemps[uTemps - 1].uNumber, QLU_UNDEF, 0);
        PoolFree(psState, &asTemps, uTemps * (uint32_t)sizeof(ARG));
        for (LIVENESS_INFO &sInfo : asPair)
            ComputeLiveness(psState, &sInfo, false, false);
    }) == UF_OK;
    auto sStart = std::chrono::steady_clock::now();
    bool bColoured = bBuilt && s.f.Run([&] {
        bool bRestart = false;
        InitRegState(psState, &psRegState, PROGRAM_MAIN, asPair);
        ColourGraph(psState, psRegState, &bRestart);
    }) == UF_OK;
    sSample.dSeconds = SecondsSince(sStart);
    sSample.bAccepted = bColoured && psRegState->sUncoloured.uFirst == QLU_UNDEF;
    ShowRefusedRun(s.f, sSample.bAccepted);
    return sSample;
}

const uint32_t kLiveRun = 64;

/* What the values under pressure are and what the driver may do with them. */
enum PRESSURE_KIND {
    PRESSURE_REMATERIALISE, /* moves of immediates, computed again */
    PRESSURE_GROUP_MOVES,   /* the same, with moves paired into two-destination instructions */
    PRESSURE_MEMORY,        /* sums of a temporary, stored and reloaded */
};

/* uInsts instructions: runs of kLiveRun values, each run read back in
 * reverse by a chain of additions. With group moves the driver also pairs
 * the moves into two-destination instructions, inside allocation and after
 * it. */
GrowthSample AllocateUnderPressure(uint32_t uInsts, PRESSURE_KIND eKind)
{
    const bool bGroupMoves = eKind == PRESSURE_GROUP_MOVES;
    const bool bMemory = eKind == PRESSURE_MEMORY;
    ARG asScratch[3];
    BenchState s;
    COMPILER_STATE *psState = s.psState;
    GrowthSample sSample{0, false};
    LIVENESS_INFO asPair[2] = {};
    bool bBuilt = s.f.Run([&] {
        psState->uFlags2 |= QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID | QLU_FLAGS2_PRED_USE_DEF_INFO_VALID;
        psState->uOptimisationLevel = bGroupMoves ? 1 : 0;
        psState->uCompilerFlags2 |= UF2_NO_INTERNALREGS_ALLOC;
        if (!bMemory)
            psState->uCompilerFlags2 |= UF2_NEVER_SPILL;
        s.f.params.uNumAvailableTemporaries = 8;
        /* The scratch base pair and the per-core size, in shared registers. */
        for (uint32_t u = 0; u < 3; u++) {
            InitArg(&asScratch[u]);
            asScratch[u].uType = QLU_REGTYPE_SHARED;
            asScratch[u].uNumber = 40 + u;
        }
        psState->psPrivateScratchBase = asScratch;
        psState->psPerCoreScratchAreaSizeInBytes = &asScratch[2];
        psState->psRegisterGroups = CreateRegisterGroupIndex(psState);
        FUNC *psMain = NewBenchMainFunction(psState);
        CODEBLOCK *psBlock = AllocateBlock(psState, &psMain->sCfg);
        psMain->sCfg.psEntry = psBlock;
        SetBlockUncond(psState, psBlock, psMain->sCfg.psExit);
        ARG sImm;
        InitArg(&sImm);
        sImm.uType = QLU_REGTYPE_IMMEDIATE;
        ARG asRun[kLiveRun];
        ARG sSum = MakeNewTempArg(psState);
        sImm.uNumber = 0;
        Emit(psState, psBlock, IMOV, sSum, sImm, sImm);
        /* A value read from a temporary cannot be computed again where it is read. */
        ARG sInput = MakeNewTempArg(psState);
        Emit(psState, psBlock, IMOV, sInput, asScratch[2], sImm);
        for (uint32_t uDone = 1; uDone + 2 * kLiveRun <= uInsts; uDone += 2 * kLiveRun) {
            for (uint32_t u = 0; u < kLiveRun; u++) {
                asRun[u] = MakeNewTempArg(psState);
                sImm.uNumber = u + 1;
                if (bMemory)
                    Emit(psState, psBlock, IFADD, asRun[u], sInput, sImm);
                else
                    Emit(psState, psBlock, IMOV, asRun[u], sImm, sImm);
            }
            for (uint32_t u = kLiveRun; u-- > 0;) {
                ARG sNext = MakeNewTempArg(psState);
                Emit(psState, psBlock, IFADD, sNext, sSum, asRun[u]);
                sSum = sNext;
            }
        }
        AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_PIXEL_OUTPUT,
                        0, 1, sSum.uNumber, QLU_UNDEF, 0);
        for (LIVENESS_INFO &sInfo : asPair)
            ComputeLiveness(psState, &sInfo, false, false);
    }) == UF_OK;
    auto sStart = std::chrono::steady_clock::now();
    sSample.bAccepted = bBuilt && s.f.Run([&] {
        AllocateProgramRegistersWith(psState, PROGRAM_MAIN, asPair, REGALLOC_MAX_ITERATIONS);
    }) == UF_OK;
    sSample.dSeconds = SecondsSince(sStart);
    /* The memory series must have reached memory. */
    if (bMemory && psState->uPrivateScratchAreaSizeInDwords == 0)
        sSample.bAccepted = false;
    ShowRefusedRun(s.f, sSample.bAccepted);
    return sSample;
}

} // namespace

int main(int iArgs, char **ppszArgs)
{
    uint32_t uLargest = iArgs > 1 ? (uint32_t)strtoul(ppszArgs[1], NULL, 10) : 16000;
    RunGrowthSeries("state, graphs and colouring", "temporaries", 1000, uLargest,
                    AllocateBlockOfTemps);
    uint32_t uLargestProgram = iArgs > 2 ? (uint32_t)strtoul(ppszArgs[2], NULL, 10) : 64000;
    RunGrowthSeries("driver, spilling", "instructions", 1000, uLargestProgram, [](uint32_t uInsts) {
        return AllocateUnderPressure(uInsts, PRESSURE_REMATERIALISE);
    });
    RunGrowthSeries(
        "driver, group moves", "instructions", 1000, uLargestProgram,
        [](uint32_t uInsts) { return AllocateUnderPressure(uInsts, PRESSURE_GROUP_MOVES); });
    RunGrowthSeries("driver, spilling to memory", "instructions", 1000, uLargestProgram,
                    [](uint32_t uInsts) { return AllocateUnderPressure(uInsts, PRESSURE_MEMORY); });
    return 0;
}
