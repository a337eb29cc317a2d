/*
 * Cost of the instruction scheduler on one block of 1,000 to 32,000
 * instructions, in three shapes: sixteen arithmetic chains where one
 * instruction in eight is a memory load (the asynchronous work the latency
 * rule pulls forward); a block of short asynchronous integer steps each
 * feeding a load, as a pixel block of iterations feeding samples; and
 * sixteen long independent chains scheduled under a budget of four
 * temporaries, so that the pressure rule chooses every step.
 *
 * Each shape is measured three ways: the whole block (the dependency graph
 * and its closure included; exponent at most 1.3), the graph with its
 * closure alone, and the scheduler alone: the selection, issue and priority
 * updates, timed inside the pass from the moment the graph and its closure
 * exist to the moment every instruction is placed, so that neither the
 * closure's set-up nor its tear-down counts (exponent at most 1.15). Each
 * figure is the quickest of several runs, in processor time
 * (bench_repeat.h), and of three rounds over the sizes (growth_bench.h).
 * Under an
 * instruction counter the scheduler alone executes the same number of
 * instructions per instruction from 1,000 to 32,000 under high pressure,
 * 3 % more for the steps feeding loads and 5 % more for the chains with
 * loads; the rest of what the time adds is the caches. A second argument
 * runs only the series it names, and QLU_BENCH_COLD_CACHE starts the
 * scheduler alone with the block and its graph out of the caches. With
 * QLU_BENCH_SHOW set, each size prints a hash of the order the pass left the
 * block in, so that a change meant to make the pass cheaper can show it
 * schedules as before. A third argument "once" runs the named series once at
 * the size the first names, in this process, for an instruction counter.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_repeat.h"
#include "bench_state.h"
#include "cfg/cfg.h"
#include "compiler_state.h"
#include "dgraph.h"
#include "growth_bench.h"
#include "inst.h"
#include "inst_mem.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/vregister.h"
#include "opt/liveness.h"
#include "opt/reorder.h"

#if defined(__has_include)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif
#endif
#ifndef CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_TOGGLE_COLLECT                                                                   \
    do {                                                                                           \
    } while (0)
#endif

namespace {

const uint32_t CHAINS = 16;
const uint32_t ONE_IN = 8;
const uint32_t FLOAT_ONE = 0x3F800000u;

ARG Imm(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

CODEBLOCK *NewBlock(COMPILER_STATE *psState)
{
    psState->uFlags2 |= QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID | QLU_FLAGS2_PRED_USE_DEF_INFO_VALID |
                        QLU_FLAGS2_SSA_FORM;
    psState->uReorderWindow = QLU_UNDEF;
    FUNC *psMain = NewBenchMainFunction(psState);
    CODEBLOCK *psBlock = AllocateBlock(psState, &psMain->sCfg);
    psMain->sCfg.psEntry = psBlock;
    SetBlockUncond(psState, psBlock, psMain->sCfg.psExit);
    return psBlock;
}

void Output(COMPILER_STATE *psState, const ARG &sValue, uint32_t uIdx)
{
    AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_PIXEL_OUTPUT,
                    uIdx, 1, sValue.uNumber, QLU_UNDEF, 0);
}

/* A load of the word at sAddress (the high half of the address is 0). */
void EmitLoad(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG &sDest, const ARG &sAddress)
{
    INST *psLoad = CreateMemoryInst(psState, NULL, ILD);
    AppendInst(psState, psBlock, psLoad);
    AddInstMemDep(psState, psLoad, LDST_BUFFER_TYPE_MEMORY, 0);
    SetDestFromArg(psState, psLoad, 0, &sDest);
    SetSrcFromArg(psState, psLoad, 0, &sAddress);
    ARG sZero = Imm(psState, 0);
    SetSrcFromArg(psState, psLoad, 1, &sZero);
    SetSrcFromArg(psState, psLoad, 2, &sZero);
}

/* Sixteen chains advanced in turn; every eighth step of a chain loads through its value. */
void BuildChainsWithLoads(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uInsts)
{
    std::vector<ARG> asChain(CHAINS, Imm(psState, 0));
    for (uint32_t uInst = 0; uInst < uInsts; uInst++) {
        ARG &sChain = asChain[uInst % CHAINS];
        ARG sNext = MakeNewTempArg(psState);
        if ((uInst / CHAINS) % ONE_IN == ONE_IN - 1 && sChain.uType == QLU_REGTYPE_TEMP)
            EmitLoad(psState, psBlock, sNext, sChain);
        else
            EmitBenchInst(psState, psBlock, IFADD, sNext, sChain, Imm(psState, FLOAT_ONE));
        sChain = sNext;
    }
    for (uint32_t uChain = 0; uChain < CHAINS; uChain++)
        Output(psState, asChain[uChain], uChain);
}

/* Pairs of an integer step and a load it feeds, the loaded values summed in a chain. */
void BuildStepsFeedingLoads(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uInsts)
{
    ARG sSum = Imm(psState, 0);
    for (uint32_t uPair = 0; uPair < uInsts / 3; uPair++) {
        ARG sAddress = MakeNewTempArg(psState), sLoaded = MakeNewTempArg(psState);
        ARG sNext = MakeNewTempArg(psState);
        EmitBenchInst(psState, psBlock, IIADD32, sAddress, Imm(psState, uPair * 4),
                      Imm(psState, 0x100));
        EmitLoad(psState, psBlock, sLoaded, sAddress);
        EmitBenchInst(psState, psBlock, IFADD, sNext, sSum, sLoaded);
        sSum = sNext;
    }
    Output(psState, sSum, 0);
}

/* Sixteen long chains, each started from its own constant. */
void BuildIndependentChains(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uInsts)
{
    std::vector<ARG> asChain;
    for (uint32_t uChain = 0; uChain < CHAINS; uChain++)
        asChain.push_back(Imm(psState, uChain));
    for (uint32_t uInst = 0; uInst < uInsts; uInst++) {
        ARG &sChain = asChain[(uInst * CHAINS) / uInsts];
        ARG sNext = MakeNewTempArg(psState);
        EmitBenchInst(psState, psBlock, IFADD, sNext, sChain, Imm(psState, FLOAT_ONE));
        sChain = sNext;
    }
    for (uint32_t uChain = 0; uChain < CHAINS; uChain++)
        Output(psState, asChain[uChain], uChain);
}

typedef void (*PFN_BUILD)(COMPILER_STATE *, CODEBLOCK *, uint32_t);

enum MEASURE { MEASURE_WHOLE, MEASURE_GRAPH, MEASURE_SCHEDULER };

/* The processor time at each step the pass reports. */
struct STEP_TIMES {
    double adAt[REORDER_STEP_TEAR_DOWN + 1];
    bool bSchedulerAlone;
};

/* The last run's steps, for the one run a third argument of "once" asks for. */
STEP_TIMES g_sLastSteps;
double g_dLastStart, g_dLastEnd;

/* For the scheduler alone, an instruction counter started with its collection off
 * (--collect-atstart=no) counts from the first step to the second and nothing else: the graph,
 * its closure and the tear-down then stay out of the figures, as they stay out of the time. */
void RecordStep(void *pvTimes, uint32_t uStep)
{
    STEP_TIMES *psTimes = static_cast<STEP_TIMES *>(pvTimes);
    if (uStep == REORDER_STEP_SCHEDULING && psTimes->bSchedulerAlone)
        EvictCachesIfAsked();
    if (uStep == REORDER_STEP_TEAR_DOWN && psTimes->bSchedulerAlone)
        CALLGRIND_TOGGLE_COLLECT;
    psTimes->adAt[uStep] = ProcessSeconds();
    if (uStep == REORDER_STEP_SCHEDULING && psTimes->bSchedulerAlone)
        CALLGRIND_TOGGLE_COLLECT;
}

/* Each instruction's place in the block as built, so that the order left behind can be hashed. */
std::unordered_map<const INST *, uint32_t> BuiltOrder(CODEBLOCK *psBlock)
{
    std::unordered_map<const INST *, uint32_t> mPlace;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst))
        mPlace.emplace(psInst, (uint32_t)mPlace.size());
    return mPlace;
}

/* FNV-1a over the built places in the order the block now holds; an instruction the pass added
 * counts as one value for all. */
uint64_t OrderHash(CODEBLOCK *psBlock, const std::unordered_map<const INST *, uint32_t> &mPlace)
{
    uint64_t uHash = 0xcbf29ce484222325ull;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
        auto itPlace = mPlace.find(psInst);
        uint32_t uPlace = itPlace == mPlace.end() ? UINT32_MAX : itPlace->second;
        for (uint32_t uByte = 0; uByte < 4; uByte++)
            uHash = (uHash ^ ((uPlace >> (8 * uByte)) & 0xFF)) * 0x100000001b3ull;
    }
    return uHash;
}

/* Prints the hash of one size's order the first time that size runs in this process. */
void ShowOrder(const char *pszSeries, uint32_t uInsts, CODEBLOCK *psBlock,
               const std::unordered_map<const INST *, uint32_t> &mPlace)
{
    static std::set<std::pair<std::string, uint32_t>> sShown;
    if (!sShown.insert({pszSeries, uInsts}).second)
        return;
    fprintf(stderr, "%s %u: order hash %016llx\n", pszSeries, uInsts,
            (unsigned long long)OrderHash(psBlock, mPlace));
}

GrowthSample RunShapeOnce(const char *pszSeries, uint32_t uInsts, PFN_BUILD pfnBuild,
                          uint32_t uLimit, MEASURE eMeasure)
{
    BenchState sBench;
    StateFixture &f = sBench.f;
    COMPILER_STATE *psState = sBench.psState;
    LIVENESS_INFO sLiveness;
    CODEBLOCK *psBlock = NULL;
    bool bAccepted = f.Run([&] {
        psBlock = NewBlock(psState);
        pfnBuild(psState, psBlock, uInsts);
        INST *psFirst = GetFirstInst(psBlock);
        ComputeLiveness(psState, &sLiveness, false, false);
        psBlock = psFirst->psBlock;
    }) == UF_OK;
    static const bool bShow = getenv("QLU_BENCH_SHOW") != NULL;
    std::unordered_map<const INST *, uint32_t> mPlace;
    if (bShow && bAccepted && eMeasure != MEASURE_GRAPH)
        mPlace = BuiltOrder(psBlock);
    STEP_TIMES sSteps = {};
    sSteps.bSchedulerAlone = eMeasure == MEASURE_SCHEDULER;
    REORDER_BLOCK_ARGS sArgs = {uLimit, &sLiveness, NULL, false, false, RecordStep, &sSteps, NULL};
    double dStart = ProcessSeconds();
    bAccepted = bAccepted && f.Run([&] {
        if (eMeasure != MEASURE_GRAPH) {
            ReorderBlock(psState, psBlock, &sArgs);
            return;
        }
        DEP_STATE *psDeps = DGraph_Create(psState);
        DGraph_Build(psDeps, psBlock, NULL, false);
        DAGraph_ComputeConnectedMatrix(psState, psDeps->psGraph);
        DGraph_Free(psState, &psDeps);
    }) == UF_OK;
    double dSeconds = ProcessSeconds() - dStart;
    g_sLastSteps = sSteps;
    g_dLastStart = dStart;
    g_dLastEnd = dStart + dSeconds;
    if (eMeasure == MEASURE_SCHEDULER)
        dSeconds = sSteps.adAt[REORDER_STEP_TEAR_DOWN] - sSteps.adAt[REORDER_STEP_SCHEDULING];
    ShowRefusedRun(f, bAccepted);
    if (bShow && bAccepted && eMeasure != MEASURE_GRAPH)
        ShowOrder(pszSeries, uInsts, psBlock, mPlace);
    return GrowthSample{dSeconds, bAccepted};
}

/* The scheduler alone is held to the tighter limit, and its run is a few hundredths of a second
 * beside seconds of building the block and its closure: the quickest of three such runs moved
 * its exponent between 0.97 and 1.32 from one run of the benchmark to the next, so it takes the
 * quickest of five. Every series takes the quickest of three rounds over the sizes: a size's runs
 * share one child process and a few tenths of a second, and on this shared machine all the runs
 * of one child were at times slowed alike (0.52 against 0.95 us per instruction at 4,000 for the
 * whole pass, the quickest of 64 runs each), which more runs in the same child do not mend. */
const uint32_t ROUNDS = 3;

GrowthSample RunShape(const char *pszSeries, uint32_t uInsts, PFN_BUILD pfnBuild, uint32_t uLimit,
                      MEASURE eMeasure)
{
    auto fnOnce = [&] { return RunShapeOnce(pszSeries, uInsts, pfnBuild, uLimit, eMeasure); };
    return eMeasure == MEASURE_SCHEDULER ? QuickestRunOf(fnOnce, 5, 0.5) : QuickestRun(fnOnce);
}

} // namespace

int main(int iArgs, char **ppszArgs)
{
    uint32_t uLargest = iArgs > 1 ? (uint32_t)strtoul(ppszArgs[1], NULL, 10) : 32000;
    const struct {
        const char *pszName;
        PFN_BUILD pfnBuild;
        uint32_t uLimit;
    } asShapes[] = {
        {"chains-with-loads", BuildChainsWithLoads, 21},
        {"steps-feeding-loads", BuildStepsFeedingLoads, 21},
        {"chains-high-pressure", BuildIndependentChains, 4},
    };
    const struct {
        const char *pszSuffix;
        MEASURE eMeasure;
    } asMeasures[] = {
        {"", MEASURE_WHOLE},
        {" graph", MEASURE_GRAPH},
        {" scheduler", MEASURE_SCHEDULER},
    };
    for (const auto &sShape : asShapes) {
        for (const auto &sMeasure : asMeasures) {
            std::string sSeries = std::string(sShape.pszName) + sMeasure.pszSuffix;
            if (!SeriesWanted(iArgs, ppszArgs, sSeries.c_str()))
                continue;
            if (iArgs > 3 && strcmp(ppszArgs[3], "once") == 0) {
                GrowthSample sOnce = RunShapeOnce(sSeries.c_str(), uLargest, sShape.pfnBuild,
                                                  sShape.uLimit, sMeasure.eMeasure);
                printf("%s %u: %.3f s%s\n", sSeries.c_str(), uLargest, sOnce.dSeconds,
                       sOnce.bAccepted ? "" : ", not accepted");
                if (sMeasure.eMeasure == MEASURE_WHOLE)
                    printf("  graph and closure %.3f s, scheduling %.3f s, tear-down %.3f s\n",
                           g_sLastSteps.adAt[REORDER_STEP_SCHEDULING] - g_dLastStart,
                           g_sLastSteps.adAt[REORDER_STEP_TEAR_DOWN] -
                               g_sLastSteps.adAt[REORDER_STEP_SCHEDULING],
                           g_dLastEnd - g_sLastSteps.adAt[REORDER_STEP_TEAR_DOWN]);
                continue;
            }
            RunGrowthSeries(
                sSeries.c_str(), "instructions", 1000, uLargest,
                [&](uint32_t uInsts) {
                    return RunShape(sSeries.c_str(), uInsts, sShape.pfnBuild, sShape.uLimit,
                                    sMeasure.eMeasure);
                },
                ROUNDS);
        }
    }
    return 0;
}
