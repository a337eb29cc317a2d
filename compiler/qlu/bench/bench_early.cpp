/*
 * Cost of the early passes on large generated programs: liveness with
 * dead-code elimination, use-def chains, SSA construction and precise
 * propagation, one after another as the pipeline runs them. The program is
 * a chain of if/else diamonds: each arm writes the same temporary, the join
 * adds it into a running sum (so every join needs a PHI), and each arm also
 * computes a value nobody reads. The sum is the program's output and its
 * last addition is precise, so precise propagation walks the whole chain.
 * Every phase should grow linearly: the exponent printed last should be
 * near 1.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench_state.h"
#include "cfg/cfg.h"
#include "growth_bench.h"
#include "inst.h"
#include "inst_props.h"
#include "ir/fixedreg.h"
#include "ir/vregister.h"
#include "opt/dce.h"
#include "opt/precise.h"
#include "opt/ssa.h"

namespace {

/* About uInsts instructions: eight per diamond. */
void BuildDiamonds(COMPILER_STATE *psState, uint32_t uInsts)
{
    FUNC *psMain = NewBenchMainFunction(psState);
    ARG sImm = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 1);
    ARG sSum = MakeNewTempArg(psState);
    ARG sX = MakeNewTempArg(psState);
    CODEBLOCK *psCurrent = AllocateBlock(psState, &psMain->sCfg);
    psMain->sCfg.psEntry = psCurrent;
    EmitBenchInst(psState, psCurrent, IMOV, sSum, sImm, sImm);
    INST *psLast = NULL;
    for (uint32_t uDiamond = 0; uDiamond < uInsts / 8 + 1; uDiamond++) {
        BenchDiamond sDiamond = AddBenchDiamond(psState, psMain, psCurrent);
        CODEBLOCK *psLeft = sDiamond.psLeft, *psRight = sDiamond.psRight;
        CODEBLOCK *psJoin = sDiamond.psJoin;
        EmitBenchInst(psState, psLeft, IFADD, sX, sSum, sImm);
        EmitBenchInst(psState, psLeft, IFMUL, MakeNewTempArg(psState), sSum, sSum);
        EmitBenchInst(psState, psRight, IFMUL, sX, sSum, sImm);
        EmitBenchInst(psState, psRight, IFADD, MakeNewTempArg(psState), sSum, sSum);
        psLast = EmitBenchInst(psState, psJoin, IFADD, sSum, sSum, sX);
        EmitBenchInst(psState, psJoin, IMOV, MakeNewTempArg(psState), sX, sX);
        psCurrent = psJoin;
    }
    SetBlockUncond(psState, psCurrent, psMain->sCfg.psExit);
    SetInstPreciseFlags(psState, psLast, false, true);
    AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_PIXEL_OUTPUT, 0,
                    1, sSum.uNumber, QLU_UNDEF, 0);
}

GrowthSample RunEarlyPasses(uint32_t uInsts)
{
    StateFixture f;
    f.params.eShaderType = QLU_SHADERTYPE_VERTEX;
    f.params.uNumAvailableTemporaries = 100;
    COMPILER_STATE *psState = f.state.get();
    bool bAccepted = f.Run([&] {
        SetupCompileState(psState, nullptr, &f.params);
        psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
        BuildDiamonds(psState, uInsts);
    }) == UF_OK;
    auto sStart = std::chrono::steady_clock::now();
    bAccepted = bAccepted && f.Run([&] {
        LIVENESS_INFO sLiveness;
        EliminateDeadCode(psState, &sLiveness);
        BuildUseDefInfo(psState);
        ConvertToSSA(psState, &sLiveness);
        FreeLiveness(psState, &sLiveness);
        PropagatePreciseFlags(psState);
    }) == UF_OK;
    ShowRefusedRun(f, bAccepted);
    /* The fixture's allocator frees what the passes made. */
    return GrowthSample{SecondsSince(sStart), bAccepted};
}

} // namespace

int main(int iArgs, char **ppszArgs)
{
    uint32_t uLargest = iArgs > 1 ? (uint32_t)strtoul(ppszArgs[1], NULL, 10) : 256000;
    RunGrowthSeries("if-else-chain", "instructions", 1000, uLargest, RunEarlyPasses);
    return 0;
}
