/*
 * Cost of arithmetic simplification on large generated programs: one long
 * chain in SSA form where every third instruction is a float multiply-add
 * by 0.0 (it becomes a multiply), a float add of a value to itself (a
 * multiply by 2.0) or an 8-bit multiply-add of two constants (an add), and
 * each reads the one before. The driver queues every instruction once per
 * round and each change queues only its readers, so both the first run and
 * a second run that finds nothing to do should grow linearly: the exponents
 * printed should be near 1.
 */
#include <stdio.h>
#include <stdlib.h>

#include "bench_state.h"
#include "cfg/cfg.h"
#include "growth_bench.h"
#include "inst.h"
#include "ir/fixedreg.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "test_state.h"

namespace {

INST *Emit(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode, const ARG &sDest,
           std::initializer_list<ARG> asSrcs)
{
    INST *psInst = AllocInst(psState, NULL);
    SetOpcode(psState, psInst, eOpcode);
    SetArgumentCount(psState, psInst, (uint32_t)asSrcs.size());
    SetDestFromArg(psState, psInst, 0, &sDest);
    uint32_t uSrc = 0;
    for (const ARG &sSrc : asSrcs)
        SetSrcFromArg(psState, psInst, uSrc++, &sSrc);
    AppendInst(psState, psBlock, psInst);
    return psInst;
}

void BuildChain(COMPILER_STATE *psState, uint32_t uInsts)
{
    FUNC *psMain = NewBenchMainFunction(psState);
    CODEBLOCK *psBlock = AllocateBlock(psState, &psMain->sCfg);
    psMain->sCfg.psEntry = psBlock;
    SetBlockUncond(psState, psBlock, psMain->sCfg.psExit);
    ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    ARG sTwo = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 2);
    ARG sThree = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 3);
    ARG sValue = MakeNewTempArg(psState); /* never written: an input */
    for (uint32_t uInst = 0; uInst < uInsts; uInst++) {
        ARG sNext = MakeNewTempArg(psState);
        switch (uInst % 3) {
        case 0:
            Emit(psState, psBlock, IFMAD, sNext, {sValue, sValue, sZero});
            break;
        case 1:
            Emit(psState, psBlock, IFADD, sNext, {sValue, sValue});
            break;
        default:
            Emit(psState, psBlock, IUMAD8, sNext, {sTwo, sThree, sValue});
            break;
        }
        sValue = sNext;
    }
    AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_PIXEL_OUTPUT, 0,
                    1, sValue.uNumber, QLU_UNDEF, 0);
}

GrowthSample RunSimplify(uint32_t uInsts, bool bSecondRun)
{
    StateFixture f;
    f.params.eShaderType = QLU_SHADERTYPE_VERTEX;
    f.params.uNumAvailableTemporaries = 100;
    COMPILER_STATE *psState = f.state.get();
    bool bAccepted = f.Run([&] {
        SetupCompileState(psState, nullptr, &f.params);
        psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
        CreateVRegisterTables(psState);
        psState->uFlags2 |= QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID |
                            QLU_FLAGS2_PRED_USE_DEF_INFO_VALID | QLU_FLAGS2_SSA_FORM;
        BuildChain(psState, uInsts);
        if (bSecondRun)
            SimplifyArithmetic(psState);
    }) == UF_OK;
    auto sStart = std::chrono::steady_clock::now();
    bAccepted = bAccepted && f.Run([&] { SimplifyArithmetic(psState); }) == UF_OK;
    ShowRefusedRun(f, bAccepted);
    return GrowthSample{SecondsSince(sStart), bAccepted};
}

} // namespace

int main(int iArgs, char **ppszArgs)
{
    uint32_t uLargest = iArgs > 1 ? (uint32_t)strtoul(ppszArgs[1], NULL, 10) : 256000;
    RunGrowthSeries("simplify-chain", "instructions", 1000, uLargest,
                    [](uint32_t uInsts) { return RunSimplify(uInsts, false); });
    RunGrowthSeries("simplify-chain-again", "instructions", 1000, uLargest,
                    [](uint32_t uInsts) { return RunSimplify(uInsts, true); });
    return 0;
}
