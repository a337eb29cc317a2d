/*
 * Cost of the integer-division rewrites on large generated programs: one long chain in SSA form
 * where one instruction in eight is a divide and the others are adds. The divides by constants
 * go through the by-constant rewrite and the rest through the expansion, whose reciprocal cache
 * is one balanced-tree lookup a divide and whose block splits never search the whole graph.
 *
 * Two series: "straight" divides (by constants of 32 and 64 bits, and 32-bit ones by varying
 * divisors) add no blocks; "branching" divides (by uniform 32-bit divisors, whose reciprocal the
 * secondary program computes, and 64-bit ones by varying divisors) add blocks, which the pass
 * makes room for ahead of time, splitting after the divides, last first. Both exponents should
 * be near 1.
 */
#include <stdio.h>
#include <stdlib.h>

#include "bench_state.h"
#include "cfg/cfg.h"
#include "growth_bench.h"
#include "inst.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/vregister.h"
#include "opt/intdiv.h"
#include "opt/intsimp.h"
#include "test_state.h"

namespace {

const uint32_t UNIFORM_DIVISORS = 4;

/* A divide reading sValue (twice for a 64-bit dividend), its quotient's low word into sNext.
 * Kinds: 0 signed 32-bit by 7, 1 unsigned 32-bit by a uniform divisor, 2 signed 32-bit by a
 * varying one, 3 unsigned 64-bit by 7, 4 signed 64-bit by a uniform divisor, 5 unsigned 64-bit
 * by a varying one. */
void EmitDivide(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uKind, const ARG &sValue,
                const ARG *asUniform, const ARG &sNext)
{
    const ARG sImm7 = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 7);
    const ARG sImm0 = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    const ARG sUniform = asUniform[uKind % UNIFORM_DIVISORS];
    const bool bWide = uKind >= 3;
    INST *psDivide = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psDivide,
                          bWide ? (uKind % 2 == 0 ? ISDIV64 : IUDIV64)
                                : (uKind % 2 == 0 ? IIDIV32 : IUDIV32),
                          bWide ? 4 : 2);
    /* dividend: the chain's value (64 bits: with itself as the high word) */
    SetSrcFromArg(psState, psDivide, 0, &sValue);
    const ARG *psDivisor = uKind % 3 == 0 ? &sImm7 : uKind % 3 == 1 ? &sUniform : &sValue;
    if (bWide) {
        SetSrcFromArg(psState, psDivide, 1, &sValue);
        SetSrcFromArg(psState, psDivide, 2, psDivisor);
        SetSrcFromArg(psState, psDivide, 3, uKind % 3 == 2 ? &sValue : &sImm0);
    } else {
        SetSrcFromArg(psState, psDivide, 1, psDivisor);
    }
    SetDestFromArg(psState, psDivide, 0, &sNext);
    for (uint32_t uDest = 1; uDest < psDivide->uDestCount; uDest++) {
        const ARG sOther = MakeNewTempArg(psState);
        SetDestFromArg(psState, psDivide, uDest, &sOther);
    }
    AppendInst(psState, psBlock, psDivide);
}

/* The kinds of divide (see EmitDivide) each series takes by turns. */
const uint32_t g_auStraightKinds[] = {0, 2, 3};
const uint32_t g_auBranchingKinds[] = {1, 4, 5};

void BuildProgram(COMPILER_STATE *psState, uint32_t uInsts, bool bBranching)
{
    FUNC *psMain = NewBenchMainFunction(psState);
    CODEBLOCK *psBlock = AllocateBlock(psState, &psMain->sCfg);
    psMain->sCfg.psEntry = psBlock;
    SetBlockUncond(psState, psBlock, psMain->sCfg.psExit);

    /* The secondary program computes the uniform divisors. */
    FUNC *psSecondary = AllocFunction(psState, NULL);
    psSecondary->eProgram = PROGRAM_SECONDARY;
    psState->psSecAttrProg = psSecondary;
    ARG asUniform[UNIFORM_DIVISORS];
    for (uint32_t u = 0; u < UNIFORM_DIVISORS; u++) {
        asUniform[u] = MakeNewTempArg(psState);
        const ARG sInput = MakeNewTempArg(psState);
        EmitInst1Src(psState, psSecondary->sCfg.psExit, NULL, NULL, IMOV, &asUniform[u], &sInput);
    }

    const ARG sOne = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 1);
    ARG sValue = MakeNewTempArg(psState); /* never written: an input */
    uint32_t uDivides = 0;
    for (uint32_t uInst = 0; uInst < uInsts; uInst++) {
        ARG sNext = MakeNewTempArg(psState);
        if (uInst % 8 == 7)
            EmitDivide(psState, psBlock,
                       (bBranching ? g_auBranchingKinds : g_auStraightKinds)[uDivides++ % 3],
                       sValue, asUniform, sNext);
        else
            EmitBenchInst(psState, psBlock, IUADD32, sNext, sValue, sOne);
        sValue = sNext;
    }
    AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_OUTPUT, 0, 1,
                    sValue.uNumber, QLU_UNDEF, 0);
}

void DivideByConstantInst(COMPILER_STATE *psState, INST *psInst, void *)
{
    SimplifyDivideByConstant(psState, psInst);
}

GrowthSample RunExpansion(uint32_t uInsts, bool bBranching)
{
    StateFixture f;
    f.params.eShaderType = QLU_SHADERTYPE_VERTEX;
    f.params.uNumAvailableTemporaries = 100;
    f.params.uCompilerFlags = UF_EXTRACTCONSTANTCALCS;
    COMPILER_STATE *psState = f.state.get();
    bool bAccepted = f.Run([&] {
        SetupCompileState(psState, nullptr, &f.params);
        psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
        CreateVRegisterTables(psState);
        psState->uFlags2 |= QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID |
                            QLU_FLAGS2_PRED_USE_DEF_INFO_VALID | QLU_FLAGS2_SSA_FORM;
        psState->sConstCalcProg.uInRegisterConstantLimit = 64;
        psState->sConstCalcProg.uSharedRegisterLimit = 64;
        BuildProgram(psState, uInsts, bBranching);
    }) == UF_OK;
    auto sStart = std::chrono::steady_clock::now();
    bAccepted = bAccepted && f.Run([&] {
        for (uint32_t eOpcode : {IUDIV32, IIDIV32, IUDIV64, ISDIV64})
            ForEachInstWithOpcode(psState, eOpcode, DivideByConstantInst, NULL);
        ExpandIntegerDivides(psState);
    }) == UF_OK;
    const double dSeconds = SecondsSince(sStart);
    for (uint32_t eOpcode : {IUDIV32, IIDIV32, IUDIV64, ISDIV64})
        bAccepted = bAccepted && !ProgramHasOpcode(psState, eOpcode);
    ShowRefusedRun(f, bAccepted);
    return GrowthSample{dSeconds, bAccepted};
}

} // namespace

int main(int iArgs, char **ppszArgs)
{
    uint32_t uLargest = iArgs > 1 ? (uint32_t)strtoul(ppszArgs[1], NULL, 10) : 256000;
    RunGrowthSeries("intdiv-straight", "instructions", 4000, uLargest,
                    [](uint32_t uInsts) { return RunExpansion(uInsts, false); });
    RunGrowthSeries("intdiv-branching", "instructions", 4000, uLargest,
                    [](uint32_t uInsts) { return RunExpansion(uInsts, true); });
    return 0;
}
