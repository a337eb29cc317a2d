/*
 * Cost of converting a register array to SSA form on large generated
 * programs. The program is a chain of if/else diamonds over an array of 16
 * elements: each arm writes a different element, the join reads both and
 * writes a third, so every join needs PHIs and every element has references
 * all along the chain. The temporaries are converted first, as the
 * pipeline does, and only the array conversion is timed. Its cost should
 * follow the number of references: the exponent printed last should be
 * near 1.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench_state.h"
#include "cfg/cfg.h"
#include "compiler_state.h"
#include "growth_bench.h"
#include "inst.h"
#include "ir/fixedreg.h"
#include "ir/vregister.h"
#include "opt/dce.h"
#include "opt/optpasses.h"
#include "opt/ssa.h"

namespace {

const uint32_t kArrayElements = 16;

ARG Element(COMPILER_STATE *psState, uint32_t uArray, uint32_t uElement)
{
    ARG sArg = MakeArg(psState, QLU_REGTYPE_REGARRAY, uArray);
    sArg.uArrayOffset = uElement % kArrayElements;
    return sArg;
}

/* About uInsts instructions: four per diamond. Returns the array. */
uint32_t BuildDiamonds(COMPILER_STATE *psState, uint32_t uInsts)
{
    FUNC *psMain = NewBenchMainFunction(psState);
    uint32_t uArray =
        AddVecArrayReg(psState, ARRAY_TYPE_NORMAL, 0, QLU_REGTYPE_TEMP, kArrayElements);
    ARG sImm = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 1);
    CODEBLOCK *psCurrent = AllocateBlock(psState, &psMain->sCfg);
    psMain->sCfg.psEntry = psCurrent;
    for (uint32_t uElement = 0; uElement < kArrayElements; uElement++)
        EmitBenchInst(psState, psCurrent, IMOV, Element(psState, uArray, uElement), sImm, sImm);
    for (uint32_t uDiamond = 0; uDiamond < uInsts / 4 + 1; uDiamond++) {
        BenchDiamond sDiamond = AddBenchDiamond(psState, psMain, psCurrent);
        CODEBLOCK *psLeft = sDiamond.psLeft, *psRight = sDiamond.psRight;
        CODEBLOCK *psJoin = sDiamond.psJoin;
        EmitBenchInst(psState, psLeft, IMOV, Element(psState, uArray, uDiamond), sImm, sImm);
        EmitBenchInst(psState, psRight, IMOV, Element(psState, uArray, uDiamond + 1), sImm, sImm);
        EmitBenchInst(psState, psJoin, IFADD, Element(psState, uArray, uDiamond + 2),
                      Element(psState, uArray, uDiamond), Element(psState, uArray, uDiamond + 1));
        psCurrent = psJoin;
    }
    ARG sOut = MakeNewTempArg(psState);
    EmitBenchInst(psState, psCurrent, IMOV, sOut, Element(psState, uArray, 0), sImm);
    SetBlockUncond(psState, psCurrent, psMain->sCfg.psExit);
    AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_PIXEL_OUTPUT, 0,
                    1, sOut.uNumber, QLU_UNDEF, 0);
    return uArray;
}

GrowthSample RunArrayToSSA(uint32_t uInsts)
{
    BenchState sBench;
    StateFixture &f = sBench.f;
    COMPILER_STATE *psState = sBench.psState;
    uint32_t uArray = 0;
    bool bAccepted = f.Run([&] {
        uArray = BuildDiamonds(psState, uInsts);
        BuildUseDefInfo(psState);
        ConstructSSA(psState);
    }) == UF_OK;
    auto sStart = std::chrono::steady_clock::now();
    bAccepted = bAccepted && f.Run([&] { ConvertRegisterArrayToSSA(psState, uArray); }) == UF_OK;
    double dSeconds = SecondsSince(sStart);
    ShowRefusedRun(f, bAccepted);
    return GrowthSample{dSeconds, bAccepted};
}

} // namespace

int main(int iArgs, char **ppszArgs)
{
    uint32_t uLargest = iArgs > 1 ? (uint32_t)strtoul(ppszArgs[1], NULL, 10) : 256000;
    RunGrowthSeries("array-if-else-chain", "instructions", 1000, uLargest, RunArrayToSSA);
    return 0;
}
