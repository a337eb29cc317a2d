/*
 * Cost of the instruction-selection passes on large generated programs:
 * bit-level constant propagation, constant-calculation marking and
 * extraction, and integer affine combining, each on one long dependency chain and on a wide block
 * of short independent chains; boolean networks, select chains, multiply trees of 4 to 64 leaves
 * and clamp chains for the boolean conversion, the select chain rewrite, reassociation and
 * saturation removal. Every pass visits each instruction a bounded number of times (reassociation
 * sorts each tree once), so the exponents printed should be near 1.
 */
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "bench_state.h"
#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "compiler_state.h"
#include "growth_bench.h"
#include "inst.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/vregister.h"
#include "opt/bitcp.h"
#include "opt/boolconv.h"
#include "opt/constcalc.h"
#include "opt/isel.h"
#include "opt/iselect.h"
#include "opt/optpasses.h"
#include "opt/reassociate.h"
#include "opt/remove_sat.h"
#include "test_state.h"

namespace {

// The order matters: Build hands values from PASS_BOOLEAN on to EmitSelectionLink and makes the
// earlier ones in its own switch, so a new shape has to go on the right side of that boundary.
enum Pass {
    PASS_BITCP,
    PASS_CONSTCALC,
    PASS_CONSTCALC_EXTRACT,
    PASS_COMBINE,
    PASS_BOOLEAN,
    PASS_SELECT_CHAIN,
    PASS_REASSOCIATE,
    PASS_CLAMP,
};

// Appends an instruction with one destination and two sources. The source count stays as SetOpcode
// left it; EmitN sets it explicitly.
INST *Emit(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode, const ARG &sDest,
           const ARG &sA, const ARG &sB)
{
    INST *psInst = AllocInst(psState, NULL);
    SetOpcode(psState, psInst, eOpcode);
    SetDestCount(psState, psInst, 1);
    SetDestFromArg(psState, psInst, 0, &sDest);
    SetSrcFromArg(psState, psInst, 0, &sA);
    SetSrcFromArg(psState, psInst, 1, &sB);
    AppendInst(psState, psBlock, psInst);
    return psInst;
}

// Takes as many sources as the vector holds, setting the count before filling them. An eTest of 0
// means that no test type is set.
INST *EmitN(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode, const ARG &sDest,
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
    return psInst;
}

/* One link of the chains of the selection-pass shapes; the value it leaves in *psValue. */
void EmitSelectionLink(COMPILER_STATE *psState, CODEBLOCK *psBlock, Pass ePass, uint32_t uStep,
                       ARG *psValue, INST **ppsFirst)
{
    ARG sImm0 = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    ARG sNext = MakeNewTempArg(psState);
    // The cases read the old running value through *psValue, which is replaced by sNext only after
    // the switch. A link is 3 instructions for the boolean shape, 2 for the select chain and 1 for
    // the others, and Build's count has to agree with that.
    switch (ePass) {
    case PASS_BOOLEAN: {
        /* acc = acc | (x < y ? 1 : 0), the comparison a float boolean */
        ARG sCmp = MakeNewTempArg(psState), sSel = MakeNewTempArg(psState);
        ARG sInput = MakeArg(psState, QLU_REGTYPE_SHARED, uStep % 64);
        *ppsFirst = EmitN(psState, psBlock, IFCOMPBOOL, sCmp, {sInput, *psValue}, TEST_TYPE_LT);
        EmitN(psState, psBlock, IMOVC_I32, sSel,
              {sCmp, sImm0, MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 1), sImm0}, TEST_TYPE_NEQ);
        // The value entering the first link is a fresh temporary, not a 0 or 1, so that link ORs
        // with 0 instead. Later links OR and compare against the accumulated value, which makes
        // the network one dependency chain.
        EmitN(psState, psBlock, IOR, sNext, {uStep == 0 ? sImm0 : *psValue, sSel});
        break;
    }
    case PASS_SELECT_CHAIN: {
        ARG sMask = MakeNewTempArg(psState);
        *ppsFirst = EmitN(psState, psBlock, IICOMPMASK32, sMask,
                          {MakeArg(psState, QLU_REGTYPE_SHARED, uStep % 64),
                           MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uStep)},
                          TEST_TYPE_LT);
        // A zero mask keeps the running value and any other mask selects 0, so each link depends
        // on the one before it.
        EmitN(psState, psBlock, IMOVC_I32, sNext, {sMask, sImm0, *psValue, sImm0}, TEST_TYPE_EQ);
        break;
    }
    case PASS_CLAMP: {
        // Even links take the maximum with 0, odd ones the minimum with 1.0 (0x3F800000). After
        // max(x, 0) and min(.., 1.0) the value is already in range, so further links change
        // nothing.
        ARG sImm = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uStep % 2 ? 0x3F800000u : 0);
        *ppsFirst = EmitN(psState, psBlock, uStep % 2 ? IFMIN : IFMAX, sNext, {*psValue, sImm});
        break;
    }
    // Reached for PASS_REASSOCIATE: each link multiplies in one new leaf, so 3 links make a
    // product of 4 leaves, counting the starting value, and 63 links one of 64.
    default: {
        ARG sLeaf = MakeNewTempArg(psState);
        *ppsFirst = EmitN(psState, psBlock, IFMUL, sNext, {*psValue, sLeaf});
        break;
    }
    }
    *psValue = sNext;
}

/* uInsts instructions in chains of uChainLength, each ending in an output. */
void Build(COMPILER_STATE *psState, Pass ePass, uint32_t uInsts, uint32_t uChainLength,
           std::vector<INST *> *papsChainStarts)
{
    FUNC *psMain = NewBenchMainFunction(psState);
    CODEBLOCK *psBlock = AllocateBlock(psState, &psMain->sCfg);
    psMain->sCfg.psEntry = psBlock;
    SetBlockUncond(psState, psBlock, psMain->sCfg.psExit);
    uint32_t uOutput = 0;
    for (uint32_t uDone = 0; uDone < uInsts;) {
        // Constant-calculation chains start from a shared register and add only shared registers,
        // so their whole length is computed from shared values. The other shapes start from a
        // temporary that nothing writes.
        const bool bUniform = ePass == PASS_CONSTCALC || ePass == PASS_CONSTCALC_EXTRACT;
        ARG sValue =
            bUniform ? MakeArg(psState, QLU_REGTYPE_SHARED, uDone % 64) : MakeNewTempArg(psState);
        // A chain ends at its length or when the instruction budget is used up, so a length of
        // 0xFFFFFFFF gives one chain of the full size.
        for (uint32_t uStep = 0; uStep < uChainLength && uDone < uInsts; uStep++, uDone++) {
            if (ePass >= PASS_BOOLEAN) {
                INST *psFirst = NULL;
                EmitSelectionLink(psState, psBlock, ePass, uStep, &sValue, &psFirst);
                if (uStep == 0)
                    papsChainStarts->push_back(psFirst);
                // Adds the link's instructions beyond the one the loop header counts. The total
                // can overshoot slightly: with 4000 asked and 8 boolean links a chain, 166 chains
                // count 3984 and six more links end at 4002.
                uDone += ePass == PASS_BOOLEAN ? 2 : (ePass == PASS_SELECT_CHAIN ? 1 : 0);
                continue;
            }
            ARG sNext = MakeNewTempArg(psState);
            INST *psInst;
            switch (ePass) {
            case PASS_BITCP: {
                // One round shifts right by 3, masks, sets bit 4 and shifts left by 2. Afterwards
                // bits 0, 1 and 10 to 17 are known to be 0 and bit 6 to be 1, and the next round
                // moves that knowledge again.
                static const uint32_t aeOps[] = {ISHR, IAND, IOR, ISHL};
                static const uint32_t auImm[] = {3, 0xFFFF00FF, 0x10, 2};
                ARG sImm = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, auImm[uStep % 4]);
                psInst = Emit(psState, psBlock, aeOps[uStep % 4], sNext, sValue, sImm);
                break;
            }
            case PASS_CONSTCALC:
            case PASS_CONSTCALC_EXTRACT: {
                ARG sShared = MakeArg(psState, QLU_REGTYPE_SHARED, uStep % 64);
                psInst = Emit(psState, psBlock, IFADD, sNext, sValue, sShared);
                break;
            }
            default: {
                /* odd multipliers: the composed multiplier never wraps to 0 */
                ARG sImm = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 3 + 2 * (uStep % 3));
                // Even steps add and odd steps multiply, with operands 3, 5, 7 in turn: two steps
                // give (x + 3) * 5, which is 5x + 15.
                psInst = Emit(psState, psBlock, uStep % 2 ? IUMUL32 : IUADD32, sNext, sValue, sImm);
                break;
            }
            }
            if (uStep == 0)
                papsChainStarts->push_back(psInst);
            sValue = sNext;
        }
        if (ePass == PASS_BOOLEAN) {
            /* the network is finally tested against zero */
            ARG sTest = MakeNewTempArg(psState);
            // This closing instruction is not counted in uDone, so a full network of 8 links has
            // 25 instructions, not 24.
            EmitN(psState, psBlock, IMOVC_U32, sTest,
                  {sValue, MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0),
                   MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 7),
                   MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 9)},
                  TEST_TYPE_NEQ);
            sValue = sTest;
        }
        // Binding the last value to an output keeps the chain in use. Output numbers repeat after
        // eight chains.
        AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_PIXEL_OUTPUT,
                        uOutput++ % 8, 1, sValue.uNumber, QLU_UNDEF, 0);
    }
    UpdateDominators(psState, &psMain->sCfg);
}

/* Folds each chain front to back: the first instruction absorbs its user until none is left. */
void CombineChains(COMPILER_STATE *psState, const std::vector<INST *> &apsStarts)
{
    for (INST *psInst : apsStarts) {
        for (;;) {
            // psInst stays where it is while its successor is asked for again, so the loop relies
            // on a successful fold taking psNext out of the block. It stops at the block's end or
            // at the first refused pair, which may be the start of the next chain.
            INST *psNext = GetNextInst(psInst);
            if (psNext == NULL || !TryCombineInstPair(psState, NULL, psInst, psNext))
                break;
        }
    }
}

// Builds and measures one size in a state of its own, so flags set for one shape do not reach
// another run.
GrowthSample Run(Pass ePass, uint32_t uInsts, uint32_t uChainLength)
{
    StateFixture f;
    f.params.eShaderType = QLU_SHADERTYPE_VERTEX;
    f.params.uNumAvailableTemporaries = 100;
    COMPILER_STATE *psState = f.state.get();
    std::vector<INST *> apsStarts;
    bool bAccepted = f.Run([&] {
        SetupCompileState(psState, nullptr, &f.params);
        psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
        CreateVRegisterTables(psState);
        // These flags declare valid use-def information and SSA form. Build has to honour that,
        // and does so by giving each instruction a new temporary to write.
        psState->uFlags2 |= QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID |
                            QLU_FLAGS2_PRED_USE_DEF_INFO_VALID | QLU_FLAGS2_SSA_FORM;
        psState->sConstCalcProg.uInRegisterConstantLimit = 1u << 30;
        psState->sConstCalcProg.uSharedRegisterLimit = 1u << 30;
        psState->sConstCalcProg.uConstSharedRegCount = 0;
        // The secondary program has to exist before the extraction pass runs; the marking series
        // goes without it.
        if (ePass == PASS_CONSTCALC_EXTRACT) {
            psState->uCompilerFlags |= UF_EXTRACTCONSTANTCALCS;
            psState->psSecAttrProg = AllocFunction(psState, "secondary");
            psState->psSecAttrProg->eProgram = PROGRAM_SECONDARY;
        }
        Build(psState, ePass, uInsts, uChainLength, &apsStarts);
    }) == UF_OK;
    // The program is already built here, so building stays out of the measured time. If building
    // failed, the && below skips the pass.
    auto sStart = std::chrono::steady_clock::now();
    bAccepted = bAccepted && f.Run([&] {
        switch (ePass) {
        case PASS_BITCP:
            PropagateBitConstants(psState);
            break;
        case PASS_CONSTCALC:
            // Marking works between the set-up and the release of its state, whereas the
            // extraction case makes a single call.
            InitConstCalcState(psState);
            MarkConstCalcInsts(psState);
            DeinitConstCalcState(psState);
            break;
        case PASS_CONSTCALC_EXTRACT:
            ExtractConstantCalculations(psState);
            break;
        case PASS_COMBINE:
            CombineChains(psState, apsStarts);
            break;
        case PASS_BOOLEAN:
            ConvertBoolValuesToFloat(psState);
            break;
        case PASS_SELECT_CHAIN:
            PushSelectIntoSelectChain(psState);
            break;
        case PASS_REASSOCIATE:
            psState->uCompilerFlags |= UF_GLSL;
            ReassociateMultipliesInBlocks(psState);
            break;
        case PASS_CLAMP:
            RemoveRedundantSaturation(psState);
            break;
        }
    }) == UF_OK;
    ShowRefusedRun(f, bAccepted);
    return GrowthSample{SecondsSince(sStart), bAccepted};
}

} // namespace

int main(int iArgs, char **ppszArgs)
{
    uint32_t uLargest = iArgs > 1 ? (uint32_t)strtoul(ppszArgs[1], NULL, 10) : 256000;
    // uChainLength counts links, not instructions: 16 select links are 32 instructions. The wide
    // combine series uses 2, an add and a multiply, so each full chain offers one fold.
    const struct {
        const char *pszShape;
        Pass ePass;
        uint32_t uChainLength;
    } asSeries[] = {
        {"bitcp-chain", PASS_BITCP, 0xFFFFFFFFu},
        {"bitcp-wide", PASS_BITCP, 4},
        {"constcalc-mark-chain", PASS_CONSTCALC, 0xFFFFFFFFu},
        {"constcalc-mark-wide", PASS_CONSTCALC, 4},
        {"constcalc-extract-chain", PASS_CONSTCALC_EXTRACT, 0xFFFFFFFFu},
        {"constcalc-extract-wide", PASS_CONSTCALC_EXTRACT, 4},
        {"combine-chain", PASS_COMBINE, 0xFFFFFFFFu},
        {"combine-wide", PASS_COMBINE, 2},
        {"boolean-networks", PASS_BOOLEAN, 8},
        {"select-chains", PASS_SELECT_CHAIN, 16},
        {"multiply-trees-4", PASS_REASSOCIATE, 3},
        {"multiply-trees-64", PASS_REASSOCIATE, 63},
        {"clamp-chains", PASS_CLAMP, 0xFFFFFFFFu},
    };
    for (const auto &s : asSeries) {
        Pass ePass = s.ePass;
        uint32_t uChainLength = s.uChainLength;
        RunGrowthSeries(s.pszShape, "instructions", 4000, uLargest,
                        [=](uint32_t uInsts) { return Run(ePass, uInsts, uChainLength); });
    }
    return 0;
}
