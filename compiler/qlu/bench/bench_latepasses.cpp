/*
 * Cost of the late optimisation passes on large generated programs in SSA
 * form. Loop-invariant code motion runs on a chain of loops nested two deep,
 * each inner loop holding invariant arithmetic and a float induction variable
 * with products of it; bit-level dead-code elimination runs on one long
 * chain of masks and shifts whose every step narrows what the next needs;
 * address-offset folding runs on a long run of 64-bit address arithmetic,
 * each address feeding two memory atomics, with shifted and offset indices;
 * uniformity analysis runs on branches whose arms sample and take gradients,
 * and on loops behind branches, whose every exit edge the pass splits.
 * Only the pass is timed. Each should grow as n log n at most: the exponent
 * printed last should stay below 1.15. A last series reorders one block for
 * register pressure: values made at its top and summed at its bottom around a
 * long chain, so that many registers stay live while the choice is made; the
 * choice must not cost a copy of the live set per candidate (exponent at most
 * 1.3). The fence series places the pipeline fences of one allocated block of
 * uniform loads, each summed into a running value that is stored now and then,
 * with the loaded values cycling through eight registers as an allocator leaves
 * them; it should grow close to linearly. Memory-burst combining runs on one
 * block of one-word loads from one address at offsets shuffled within runs of
 * eight, with a store to a far offset after every seventh load; the partner
 * search is bounded, so it too should stay below 1.15; so should it on loads each
 * feeding four arithmetic chains woven together, as many uniforms added into
 * one vector give. Constant packing runs on
 * a block of constant loads from three buffers at scattered static offsets,
 * summed into one output (exponent at most 1.15). Each figure is the quickest
 * of several runs, in processor time (bench_repeat.h), and for the memory-burst
 * series the quickest of three rounds over the sizes; a second argument runs
 * only the series it names, and QLU_BENCH_COLD_CACHE starts every timed run
 * with its input out of the caches. With QLU_BENCH_SHOW set, each size of the
 * loop-motion, bit-level, offset-folding, uniformity, pressure, constant-packing
 * and memory-burst series prints a hash of the program the pass left (with every
 * block's uniform flag and every temporary's uniform mark), so that a change meant
 * to make a pass cheaper can show it left its result alone.
 */
#include <stdio.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "backend/fence.h"
#include "bench_repeat.h"
#include "bench_state.h"
#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "compiler_state.h"
#include "frontend/icvt.h"
#include "growth_bench.h"
#include "inst.h"
#include "inst_mem.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/vregister.h"
#include "opt/bitdce.h"
#include "opt/dmaburst.h"
#include "opt/fold_address_offset.h"
#include "opt/licm.h"
#include "opt/liveness.h"
#include "opt/optpasses.h"
#include "opt/register_pressure.h"
#include "opt/uniform.h"
#include "texture/qlutexture.h"

namespace {

void StartSSAProgram(COMPILER_STATE *psState)
{
    psState->uFlags2 |= QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID | QLU_FLAGS2_PRED_USE_DEF_INFO_VALID |
                        QLU_FLAGS2_SSA_FORM;
}

/* The program's result: the temporary is bound to pixel output 0, so nothing computing it is
 * dead. */
void BindPixelOutput(COMPILER_STATE *psState, const ARG &sValue)
{
    AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_OUTPUT, QLU_REGTYPE_PIXEL_OUTPUT, 0,
                    1, sValue.uNumber, QLU_UNDEF, 0);
}

/* The last block goes on to the exit, the value becomes the output, and the dominators are made
 * for the finished graph. */
void FinishAtExit(COMPILER_STATE *psState, CFG *psCfg, CODEBLOCK *psLast, const ARG &sValue)
{
    SetBlockUncond(psState, psLast, psCfg->psExit);
    BindPixelOutput(psState, sValue);
    UpdateDominators(psState, psCfg);
}

ARG Imm(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

/* psFrom branches back to psLoop or on to psNext on a new predicate. */
void BranchBackOrOn(COMPILER_STATE *psState, CODEBLOCK *psFrom, CODEBLOCK *psLoop,
                    CODEBLOCK *psNext)
{
    ARG sPred = MakeNewPredicateArg(psState);
    ARG sOne = Imm(psState, 1);
    EmitBenchInst(psState, psFrom, IMOVPRED, sPred, sOne, sOne);
    SetBlockConditional(psState, psFrom, &sPred, psLoop, psNext, false);
}

/* phi(sEntry on the edge from psEntryPred, sLoop on the other) at the start of psHeader. */
void AddPhi(COMPILER_STATE *psState, CODEBLOCK *psHeader, CODEBLOCK *psEntryPred, const ARG &sDest,
            const ARG &sEntry, const ARG &sLoop)
{
    INST *psPhi = AllocInst(psState, NULL);
    SetOpcode(psState, psPhi, IPHI);
    SetArgumentCount(psState, psPhi, 2);
    SetDestFromArg(psState, psPhi, 0, &sDest);
    for (uint32_t uPred = 0; uPred < 2; uPred++)
        SetSrcFromArg(psState, psPhi, uPred,
                      psHeader->asPreds[uPred].psDest == psEntryPred ? &sEntry : &sLoop);
    PrependInst(psState, psHeader, psPhi);
}

/*
 * About uInsts instructions in units of 12: an outer loop around an inner
 * loop that is its own latch. The inner loop holds x * y + z (invariant in
 * both loops), an induction variable i stepped by 0.5 and two products of
 * it, summed into a value the outer loop carries.
 */
void BuildNestedLoops(COMPILER_STATE *psState, uint32_t uInsts)
{
    FUNC *psMain = NewBenchMainFunction(psState);
    CFG *psCfg = &psMain->sCfg;
    ARG sX = MakeNewTempArg(psState), sY = MakeNewTempArg(psState), sZ = MakeNewTempArg(psState);
    CODEBLOCK *psCurrent = AllocateBlock(psState, psCfg);
    psCfg->psEntry = psCurrent;
    ARG sCarried = sX;
    for (uint32_t uUnit = 0; uUnit < uInsts / 12 + 1; uUnit++) {
        CODEBLOCK *psOuter = AllocateBlock(psState, psCfg);
        CODEBLOCK *psInner = AllocateBlock(psState, psCfg);
        CODEBLOCK *psLatch = AllocateBlock(psState, psCfg);
        CODEBLOCK *psNext = AllocateBlock(psState, psCfg);
        SetBlockUncond(psState, psCurrent, psOuter);
        SetBlockUncond(psState, psOuter, psInner);
        BranchBackOrOn(psState, psInner, psInner, psLatch);
        BranchBackOrOn(psState, psLatch, psOuter, psNext);

        ARG sOuterSum = MakeNewTempArg(psState), sOuterNext = MakeNewTempArg(psState);
        ARG sI = MakeNewTempArg(psState), sINext = MakeNewTempArg(psState);
        ARG sInnerSum = MakeNewTempArg(psState), sInnerNext = MakeNewTempArg(psState);
        AddPhi(psState, psOuter, psCurrent, sOuterSum, sCarried, sOuterNext);
        AddPhi(psState, psInner, psOuter, sInnerSum, sOuterSum, sInnerNext);
        AddPhi(psState, psInner, psOuter, sI, sY, sINext);
        ARG sProduct = MakeNewTempArg(psState), sInvariant = MakeNewTempArg(psState);
        EmitBenchInst(psState, psInner, IFMUL, sProduct, sX, sY);
        EmitBenchInst(psState, psInner, IFADD, sInvariant, sProduct, sZ);
        ARG sScaled = MakeNewTempArg(psState), sShifted = MakeNewTempArg(psState);
        EmitBenchInst(psState, psInner, IFMUL, sScaled, sI, sInvariant);
        EmitBenchInst(psState, psInner, IFADD, sShifted, sI, sZ);
        ARG sTerm = MakeNewTempArg(psState);
        EmitBenchInst(psState, psInner, IFADD, sTerm, sScaled, sShifted);
        EmitBenchInst(psState, psInner, IFADD, sInnerNext, sInnerSum, sTerm);
        EmitBenchInst(psState, psInner, IFADD, sINext, sI, Imm(psState, 0x3F000000u) /* 0.5 */);
        EmitBenchInst(psState, psLatch, IFMOV, sOuterNext, sInnerNext, sInnerNext);
        sCarried = sOuterNext;
        psCurrent = psNext;
    }
    FinishAtExit(psState, psCfg, psCurrent, sCarried);
}

/* One arm of a branch: a sample of iterated coordinates (coefficient set uVarying, the same in
 * both arms of a branch, so that the lifted iterations merge) and the
 * derivatives of a uniform and a per-instance value, summed into the arm's result. */
ARG BuildGradientArm(COMPILER_STATE *psState, CODEBLOCK *psArm, uint32_t uVarying,
                     const ARG &sUniform, const ARG &sPerInstance)
{
    ARG sCoord = MakeNewTempArg(psState);
    INST *psIter = AllocInst(psState, NULL);
    SetOpcode(psState, psIter, IFITERATION);
    SetDestFromArg(psState, psIter, 0, &sCoord);
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psIter); uArg++)
        SetSrcUnused(psState, psIter, uArg);
    SetSrc(psState, psIter, FITERATION_COEFF_ARG_START, QLU_REGTYPE_COEFFICIENT, uVarying);
    AppendInst(psState, psArm, psIter);
    ARG sTexel = MakeNewTempArg(psState);
    INST *psSmp = AllocInst(psState, NULL);
    SetOpcode(psState, psSmp, ISMP);
    SetDestFromArg(psState, psSmp, 0, &sTexel);
    for (uint32_t uArg = 0; uArg < GetArgumentCount(psSmp); uArg++)
        SetSrcUnused(psState, psSmp, uArg);
    psSmp->u.psSmp->uCoordCount = 1;
    psSmp->u.psSmp->uDataSize = 1;
    SetSrcFromArg(psState, psSmp, SMP_DATA_ARG_START, &sCoord);
    AppendInst(psState, psArm, psSmp);
    ARG sFlat = MakeNewTempArg(psState), sSlope = MakeNewTempArg(psState);
    ARG sPartial = MakeNewTempArg(psState), sSum = MakeNewTempArg(psState);
    EmitBenchInst(psState, psArm, IFDSX, sFlat, sUniform, sUniform);
    EmitBenchInst(psState, psArm, IFDSY, sSlope, sPerInstance, sPerInstance);
    EmitBenchInst(psState, psArm, IFADD, sPartial, sTexel, sFlat);
    EmitBenchInst(psState, psArm, IFADD, sSum, sPartial, sSlope);
    return sSum;
}

/* About uInsts instructions in units of 16: a branch, on a per-instance value in every other
 * unit, whose two arms meet in a PHI that the next unit's per-instance value adds to. */
void BuildBranchyGradients(COMPILER_STATE *psState, uint32_t uInsts)
{
    FUNC *psMain = NewBenchMainFunction(psState);
    CFG *psCfg = &psMain->sCfg;
    ARG sPerInstance = MakeNewTempArg(psState), sUniform = MakeNewTempArg(psState);
    AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, QLU_REGTYPE_VERTEX_INPUT, 0, 1,
                    sPerInstance.uNumber, QLU_UNDEF, 0);
    AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, QLU_REGTYPE_SHARED, 0, 1,
                    sUniform.uNumber, QLU_UNDEF, 0);
    CODEBLOCK *psCurrent = AllocateBlock(psState, psCfg);
    psCfg->psEntry = psCurrent;
    ARG sCarried = sPerInstance;
    for (uint32_t uUnit = 0; uUnit < uInsts / 16 + 1; uUnit++) {
        BenchDiamond sDiamond = AddBenchDiamond(psState, psMain, psCurrent);
        if (uUnit % 2 == 0) {
            INST *psBranchPred = GetLastInst(psCurrent);
            SetSrcFromArg(psState, psBranchPred, 0, &sCarried);
        }
        ARG sLeft = BuildGradientArm(psState, sDiamond.psLeft, uUnit, sUniform, sCarried);
        ARG sRight = BuildGradientArm(psState, sDiamond.psRight, uUnit, sUniform, sCarried);
        ARG sJoined = MakeNewTempArg(psState), sNext = MakeNewTempArg(psState);
        INST *psPhi = AllocInst(psState, NULL);
        SetOpcode(psState, psPhi, IPHI);
        SetArgumentCount(psState, psPhi, 2);
        SetDestFromArg(psState, psPhi, 0, &sJoined);
        for (uint32_t uPred = 0; uPred < 2; uPred++)
            SetSrcFromArg(psState, psPhi, uPred,
                          sDiamond.psJoin->asPreds[uPred].psDest == sDiamond.psLeft ? &sLeft
                                                                                    : &sRight);
        PrependInst(psState, sDiamond.psJoin, psPhi);
        EmitBenchInst(psState, sDiamond.psJoin, IFADD, sNext, sJoined, sCarried);
        sCarried = sNext;
        psCurrent = sDiamond.psJoin;
    }
    FinishAtExit(psState, psCfg, psCurrent, sCarried);
}

/* About uInsts instructions in units of 8: a branch around a loop that is its own latch and
 * leaves to where the branch's other side arrives, so that every loop's exit edge is split. */
void BuildGuardedLoops(COMPILER_STATE *psState, uint32_t uInsts)
{
    FUNC *psMain = NewBenchMainFunction(psState);
    CFG *psCfg = &psMain->sCfg;
    ARG sPerInstance = MakeNewTempArg(psState);
    AddTempFixedReg(psState, PROGRAM_MAIN, FIXED_REG_LOCATION_INPUT, QLU_REGTYPE_VERTEX_INPUT, 0, 1,
                    sPerInstance.uNumber, QLU_UNDEF, 0);
    CODEBLOCK *psCurrent = AllocateBlock(psState, psCfg);
    psCfg->psEntry = psCurrent;
    ARG sCarried = sPerInstance;
    for (uint32_t uUnit = 0; uUnit < uInsts / 8 + 1; uUnit++) {
        CODEBLOCK *psLoop = AllocateBlock(psState, psCfg);
        CODEBLOCK *psJoin = AllocateBlock(psState, psCfg);
        BranchBackOrOn(psState, psCurrent, psLoop, psJoin);
        BranchBackOrOn(psState, psLoop, psLoop, psJoin);
        ARG sI = MakeNewTempArg(psState), sINext = MakeNewTempArg(psState);
        AddPhi(psState, psLoop, psCurrent, sI, sCarried, sINext);
        EmitBenchInst(psState, psLoop, IFADD, sINext, sI, Imm(psState, 0x3F800000u) /* 1.0 */);
        ARG sJoined = MakeNewTempArg(psState), sNext = MakeNewTempArg(psState);
        AddPhi(psState, psJoin, psCurrent, sJoined, sCarried, sINext);
        EmitBenchInst(psState, psJoin, IFADD, sNext, sJoined, sCarried);
        sCarried = sNext;
        psCurrent = psJoin;
    }
    FinishAtExit(psState, psCfg, psCurrent, sCarried);
}

/* About uInsts instructions in one block: a chain of masks, shifts and ORs of x. */
void BuildMaskChain(COMPILER_STATE *psState, uint32_t uInsts)
{
    FUNC *psMain = NewBenchMainFunction(psState);
    CODEBLOCK *psBlock = AllocateBlock(psState, &psMain->sCfg);
    psMain->sCfg.psEntry = psBlock;
    SetBlockUncond(psState, psBlock, psMain->sCfg.psExit);
    ARG sValue = MakeNewTempArg(psState);
    static const struct {
        uint32_t eOpcode;
        uint32_t uOperand;
    } asSteps[] = {
        {IAND, 0x00FFFFFFu}, {ISHL, 4}, {ISHR, 4}, {IOR, 0xF0000000u},
        {IAND, 0x0FFFFFF0u}, {ISHR, 8}, {ISHL, 8}, {IXOR, 0x00FF00FFu},
    };
    for (uint32_t uInst = 0; uInst < uInsts; uInst++) {
        ARG sNext = MakeNewTempArg(psState);
        const auto &sStep = asSteps[uInst % (sizeof(asSteps) / sizeof(asSteps[0]))];
        EmitBenchInst(psState, psBlock, sStep.eOpcode, sNext, sValue, Imm(psState, sStep.uOperand));
        sValue = sNext;
    }
    ARG sOut = MakeNewTempArg(psState);
    EmitBenchInst(psState, psBlock, IAND, sOut, sValue, Imm(psState, 0xFFu));
    BindPixelOutput(psState, sOut);
}

/*
 * About uInsts instructions in one block, in units of 6: i = (k << 2) or k + 3, an address
 * base + i * 4 (signed) feeding two atomics at one register offset, and base + 16 (unsigned)
 * feeding one at an immediate offset. k is a running count.
 */
void BuildAddressArithmetic(COMPILER_STATE *psState, uint32_t uInsts)
{
    FUNC *psMain = NewBenchMainFunction(psState);
    CODEBLOCK *psBlock = AllocateBlock(psState, &psMain->sCfg);
    psMain->sCfg.psEntry = psBlock;
    SetBlockUncond(psState, psBlock, psMain->sCfg.psExit);
    const ARG asBase[2] = {MakeArg(psState, QLU_REGTYPE_SHARED, 0),
                           MakeArg(psState, QLU_REGTYPE_SHARED, 1)};
    ARG sOffset = MakeNewTempArg(psState);
    EmitBenchInst(psState, psBlock, IMOV, sOffset, Imm(psState, 12), Imm(psState, 0));
    auto Atomic = [&](const ARG asAddr[2], const ARG &sAt) {
        INST *psAtom = AllocInst(psState, NULL);
        SetOpcode(psState, psAtom, IMEMATOM);
        ARG sDest = MakeNewTempArg(psState);
        SetDestFromArg(psState, psAtom, 0, &sDest);
        SetMemBaseAddrArgs(psState, psAtom, asAddr);
        SetSrcFromArg(psState, psAtom, GetMemOffsetArgIndex(psAtom), &sAt);
        AppendInst(psState, psBlock, psAtom);
    };
    for (uint32_t uUnit = 0; uUnit < uInsts / 6; uUnit++) {
        ARG sK = MakeNewTempArg(psState), sI = MakeNewTempArg(psState);
        EmitBenchInst(psState, psBlock, IMOV, sK, Imm(psState, uUnit), Imm(psState, 0));
        INST *psIndex = EmitBenchInst(psState, psBlock, uUnit % 2 == 0 ? ISHL : IIADD32, sI, sK,
                                      Imm(psState, uUnit % 2 == 0 ? 2 : 3));
        for (uint32_t uDest = 1; uDest < psIndex->uDestCount; uDest++)
            SetDestUnused(psState, psIndex, uDest);
        ARG asScaled[2], asPlus16[2];
        MakeNewTempArgPair(psState, asScaled);
        MakeNewTempArgPair(psState, asPlus16);
        ARG sFour = Imm(psState, 4), sSixteen = Imm(psState, 16);
        InsertInt64MADD(psState, psBlock, NULL, asScaled, &sI, &sFour, asBase, true);
        Atomic(asScaled, sOffset);
        Atomic(asScaled, sOffset);
        InsertADD6432Inst(psState, psBlock, NULL, asPlus16, &sSixteen, asBase, false);
        Atomic(asPlus16, Imm(psState, 8));
    }
}

/* One block: uInsts / 4 values, a chain of uInsts / 2 additions, and the values summed. */
CODEBLOCK *BuildLongLivedValues(COMPILER_STATE *psState, uint32_t uInsts)
{
    FUNC *psMain = NewBenchMainFunction(psState);
    CODEBLOCK *psBlock = AllocateBlock(psState, &psMain->sCfg);
    psMain->sCfg.psEntry = psBlock;
    SetBlockUncond(psState, psBlock, psMain->sCfg.psExit);
    std::vector<ARG> asValues;
    for (uint32_t uValue = 0; uValue < uInsts / 4; uValue++) {
        asValues.push_back(MakeNewTempArg(psState));
        EmitBenchInst(psState, psBlock, IFADD, asValues.back(), Imm(psState, uValue),
                      Imm(psState, 0x3F800000u));
    }
    ARG sChain = Imm(psState, 0);
    for (uint32_t uStep = 0; uStep < uInsts / 2; uStep++) {
        ARG sNext = MakeNewTempArg(psState);
        EmitBenchInst(psState, psBlock, IFADD, sNext, sChain, Imm(psState, 0x3F800000u));
        sChain = sNext;
    }
    ARG sSum = sChain;
    for (const ARG &sValue : asValues) {
        ARG sNext = MakeNewTempArg(psState);
        EmitBenchInst(psState, psBlock, IFADD, sNext, sSum, sValue);
        sSum = sNext;
    }
    BindPixelOutput(psState, sSum);
    return psBlock;
}

/* One load or store of one word at sOffset from the address sBase (two registers). */
INST *EmitWordAccess(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode,
                     const ARG asBase[2], uint32_t uOffset)
{
    INST *psInst = CreateMemoryInst(psState, NULL, eOpcode);
    AppendInst(psState, psBlock, psInst);
    AddInstMemDep(psState, psInst, LDST_BUFFER_TYPE_MEMORY, 0);
    const bool bLoad = eOpcode == ILD;
    SetArgumentCount(psState, psInst, MEM_FIXED_SOURCE_COUNT + (bLoad ? 0 : 1));
    for (uint32_t uArg = MEM_INDEX_SOURCE; uArg < MEM_FIXED_SOURCE_COUNT; uArg++)
        SetSrcUnused(psState, psInst, uArg);
    uint32_t uBase = GetMemBaseAddrArgIndex(psInst);
    SetSrcFromArg(psState, psInst, uBase, &asBase[0]);
    SetSrcFromArg(psState, psInst, uBase + 1, &asBase[1]);
    ARG sOffset = Imm(psState, uOffset), sX = Imm(psState, 4), sY = Imm(psState, 1);
    SetSrcFromArg(psState, psInst, GetMemOffsetArgIndex(psInst), &sOffset);
    SetSrcFromArg(psState, psInst, GetMemBurstLengthXArgIndex(psInst), &sX);
    SetSrcFromArg(psState, psInst, GetMemBurstLengthYArgIndex(psInst), &sY);
    psInst->u.psLdSt->uBurstLengthInBytes = 4;
    ARG sValue = MakeNewTempArg(psState);
    if (bLoad) {
        SetDestCount(psState, psInst, 1);
        SetDestFromArg(psState, psInst, 0, &sValue);
    } else {
        SetSrcFromArg(psState, psInst, MEM_FIXED_SOURCE_COUNT, &sValue);
    }
    return psInst;
}

/* Where the stores of a memory-burst block write. */
enum STORE_PLACE { STORES_APART, STORES_OVER_LOADS, STORES_THROUGH_ANOTHER_ADDRESS };

void BuildMemoryAccessesWith(COMPILER_STATE *psState, uint32_t uInsts, STORE_PLACE eStores)
{
    FUNC *psMain = NewBenchMainFunction(psState);
    CODEBLOCK *psBlock = AllocateBlock(psState, &psMain->sCfg);
    psMain->sCfg.psEntry = psBlock;
    SetBlockUncond(psState, psBlock, psMain->sCfg.psExit);
    const ARG asBase[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
    const ARG asOther[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
    const uint32_t uStoreArea = 0x100000;
    for (uint32_t uAccess = 0; uAccess < uInsts; uAccess++) {
        /* 3, 0, 1, 6, 7, 4, 5, 2 within each run of eight words */
        uint32_t uWord = (uAccess & ~7u) | ((uAccess * 5 + 3) & 7u);
        if (uAccess % 8 != 7)
            EmitWordAccess(psState, psBlock, ILD, asBase, 4 * uWord);
        else if (eStores == STORES_OVER_LOADS)
            EmitWordAccess(psState, psBlock, IST, asBase, 4 * (uAccess & ~7u) + 4 * 3);
        else
            EmitWordAccess(psState, psBlock, IST, eStores == STORES_APART ? asBase : asOther,
                           uStoreArea + 4 * uAccess);
    }
}

void BuildMemoryAccesses(COMPILER_STATE *psState, uint32_t uInsts)
{
    BuildMemoryAccessesWith(psState, uInsts, STORES_APART);
}

/* The same, but each store writes the word its run of eight loads first, so it stays after that
 * load and splits the run's burst. */
void BuildStoresOverLoads(COMPILER_STATE *psState, uint32_t uInsts)
{
    BuildMemoryAccessesWith(psState, uInsts, STORES_OVER_LOADS);
}

/* The same, but the stores go through another address of the buffer, which may meet any load. */
void BuildStoresThroughAnotherAddress(COMPILER_STATE *psState, uint32_t uInsts)
{
    BuildMemoryAccessesWith(psState, uInsts, STORES_THROUGH_ANOTHER_ADDRESS);
}

/* One-word loads at rising offsets of one address, each scaling the last of four running values
 * into all four, as a shader adding many uniforms into one vector does: the four chains are woven
 * together, so what reaches an instruction is no short list of runs. uInsts instructions in all. */
void BuildWovenChains(COMPILER_STATE *psState, uint32_t uInsts)
{
    FUNC *psMain = NewBenchMainFunction(psState);
    CODEBLOCK *psBlock = AllocateBlock(psState, &psMain->sCfg);
    psMain->sCfg.psEntry = psBlock;
    SetBlockUncond(psState, psBlock, psMain->sCfg.psExit);
    const ARG asBase[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
    ARG asValue[4];
    for (ARG &sValue : asValue)
        sValue = Imm(psState, 0x3F800000u);
    for (uint32_t uStep = 0; uStep < uInsts / 9; uStep++) {
        const ARG sLoaded = EmitWordAccess(psState, psBlock, ILD, asBase, 4 * uStep)->asDest[0];
        const ARG sLast = asValue[3];
        for (ARG &sValue : asValue) {
            ARG sScaled = MakeNewTempArg(psState), sNext = MakeNewTempArg(psState);
            EmitBenchInst(psState, psBlock, IFMUL, sScaled, sLoaded, sLast);
            EmitBenchInst(psState, psBlock, IFADD, sNext, sValue, sScaled);
            sValue = sNext;
        }
    }
    BindPixelOutput(psState, asValue[0]);
}

void CombineBurstsInEntry(COMPILER_STATE *psState)
{
    CombineMemoryBursts(psState, psState->psMainFirstFragment->sCfg.psEntry, NULL);
}

/* uLoads constant loads from three buffers, each added to a running sum. */
void BuildConstantLoads(COMPILER_STATE *psState, uint32_t uLoads)
{
    FUNC *psMain = NewBenchMainFunction(psState);
    CODEBLOCK *psBlock = AllocateBlock(psState, &psMain->sCfg);
    psMain->sCfg.psEntry = psBlock;
    SetBlockUncond(psState, psBlock, psMain->sCfg.psExit);
    psState->sConstCalcProg.uInRegisterConstantLimit = 64;
    psState->sConstCalcProg.uSharedRegisterLimit = 128;
    const uint32_t uBuffers = 3, uDwordsPerBuffer = 4096;
    /* Sized so that every load reads inside its buffer: a load past the end is replaced by a
     * zero without being packed, and the series would time only that. The parameters are the
     * bench state's own. */
    UNIFLEX_SA_OFFSETS *psParams = const_cast<UNIFLEX_SA_OFFSETS *>(psState->psSAOffsets);
    for (uint32_t uBuffer = 0; uBuffer < uBuffers; uBuffer++)
        psParams->asConstBuffDesc[uBuffer].uSizeInDwords = uDwordsPerBuffer;
    ARG sSum = Imm(psState, 0);
    for (uint32_t uLoad = 0; uLoad < uLoads; uLoad++) {
        uint32_t uBuffer = uLoad % uBuffers, uDword = (uLoad * 7919u) % uDwordsPerBuffer;
        ARG sValue = MakeNewTempArg(psState), sNext = MakeNewTempArg(psState);
        ARG sBuffer = Imm(psState, uBuffer), sStatic = Imm(psState, uDword),
            sNone = Imm(psState, 0);
        INST *psLoad = EmitInst3Src(psState, psBlock, NULL, NULL, ILOADCONST, &sValue, &sBuffer,
                                    &sStatic, &sNone);
        psLoad->u.psLoadConst->eFormat = 0;
        psLoad->u.psLoadConst->uStride = QLU_UNDEF;
        psLoad->u.psLoadConst->uBuffer = 0;
        psLoad->u.psLoadConst->uOffset = uDword;
        EmitBenchInst(psState, psBlock, IFADD, sNext, sSum, sValue);
        sSum = sNext;
    }
    BindPixelOutput(psState, sSum);
}

uint64_t HashText(uint64_t uHash, const char *pszText, size_t uLength)
{
    for (size_t uByte = 0; uByte < uLength; uByte++)
        uHash = (uHash ^ (uint8_t)pszText[uByte]) * 0x100000001b3ull;
    return uHash;
}

/* FNV-1a of the printed program, the blocks' uniform flags, the temporaries' uniform marks and
 * the reported pressure; printed once for each series and size. */
void ShowResultHash(COMPILER_STATE *psState, const char *pszSeries, uint32_t uInsts,
                    uint32_t uPressure)
{
    static std::set<std::pair<std::string, uint32_t>> sShown;
    if (getenv("QLU_BENCH_SHOW") == NULL || !sShown.insert({pszSeries, uInsts}).second)
        return;
    TEXT_BUFFER sBuffer = {NULL, 0, 0, 1};
    DumpIntermediateProgram(psState, &sBuffer);
    std::string sMarks;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++)
            sMarks += psFunc->sCfg.apsAllBlocks[uIdx]->bUniformPred != 0 ? 'U' : 'd';
    for (uint32_t uTemp = 0; uTemp < psState->uNumRegisters; uTemp++) {
        VREGISTER *psVReg = GetVRegister(psState, QLU_REGTYPE_TEMP, uTemp);
        ARG sTemp = {QLU_REGTYPE_TEMP, uTemp, psVReg, 0};
        sMarks += psVReg == NULL                   ? '-'
                  : !IsUniformRegister(&sTemp)     ? 'd'
                  : IsArgRegisterSlotValid(&sTemp) ? 'U'
                                                   : 'u';
    }
    sMarks += std::to_string(uPressure);
    uint64_t uHash = 0xcbf29ce484222325ull;
    if (sBuffer.pszData != NULL)
        uHash = HashText(uHash, sBuffer.pszData, (size_t)sBuffer.uLength);
    uHash = HashText(uHash, sMarks.data(), sMarks.size());
    free(sBuffer.pszData);
    fprintf(stderr, "%s %u: result hash %016llx\n", pszSeries, uInsts, (unsigned long long)uHash);
}

GrowthSample RunPressureOnce(uint32_t uInsts)
{
    BenchState sBench;
    StateFixture &f = sBench.f;
    COMPILER_STATE *psState = sBench.psState;
    LIVENESS_INFO sLiveness;
    CODEBLOCK *psBlock = NULL;
    uint32_t uPressure = 0;
    bool bAccepted = f.Run([&] {
        StartSSAProgram(psState);
        psBlock = BuildLongLivedValues(psState, uInsts);
        ComputeLiveness(psState, &sLiveness, false, false);
        psBlock = GetFirstInst(psState->psMainFirstFragment->sCfg.psEntry)->psBlock;
    }) == UF_OK;
    REGISTER_PRESSURE_PARAMS sParams = {1, NULL, uInsts, 0, &uPressure, &sLiveness};
    EvictCachesIfAsked();
    double dStart = ProcessSeconds();
    bAccepted = bAccepted &&
                f.Run([&] { ReduceRegisterPressureInBlock(psState, psBlock, &sParams); }) == UF_OK;
    double dSeconds = ProcessSeconds() - dStart;
    ShowRefusedRun(f, bAccepted);
    if (bAccepted)
        ShowResultHash(psState, "pressure-one-block", uInsts, uPressure);
    return GrowthSample{dSeconds, bAccepted};
}

GrowthSample RunPressure(uint32_t uInsts)
{
    return QuickestRun([&] { return RunPressureOnce(uInsts); });
}

/* The largest size runs for 15 to 20 ms: within one child, a burst of the others' load can
 * cover all its runs, so every size is measured in three children, at different moments; a
 * count (QLU_BENCH_ONE_RUN) wants one run of each. */
uint32_t PressureRounds()
{
    return getenv("QLU_BENCH_ONE_RUN") != NULL ? 1 : 3;
}

/* Loads into eight registers in turn, each added into a running value; every sixteenth sum is
 * stored. About uInsts instructions. */
CODEBLOCK *BuildUniformLoads(COMPILER_STATE *psState, uint32_t uInsts)
{
    const uint32_t LOADED_REGS = 8, FIRST_LOADED = 10, SUM = 1, STORE_EVERY = 16;
    FUNC *psMain = NewBenchMainFunction(psState);
    CODEBLOCK *psBlock = AllocateBlock(psState, &psMain->sCfg);
    psMain->sCfg.psEntry = psBlock;
    psMain->sCfg.psExit = psBlock;
    psBlock->eType = CBTYPE_EXIT;
    ARG sSum = MakeArg(psState, QLU_REGTYPE_TEMP, SUM);
    for (uint32_t uStep = 0; 2 * uStep < uInsts; uStep++) {
        ARG sLoaded = MakeArg(psState, QLU_REGTYPE_TEMP, FIRST_LOADED + uStep % LOADED_REGS);
        INST *psLoad = CreateMemoryInst(psState, NULL, ILD);
        AppendInst(psState, psBlock, psLoad);
        AddInstMemDep(psState, psLoad, LDST_BUFFER_TYPE_MEMORY, 0);
        SetDestCount(psState, psLoad, 1);
        SetDestFromArg(psState, psLoad, 0, &sLoaded);
        EmitBenchInst(psState, psBlock, IFADD, sSum, sSum, sLoaded);
        if (uStep % STORE_EVERY == STORE_EVERY - 1) {
            INST *psStore = CreateMemoryInst(psState, NULL, IST);
            AppendInst(psState, psBlock, psStore);
            AddInstMemDep(psState, psStore, LDST_BUFFER_TYPE_MEMORY, 0);
            SetSrcFromArg(psState, psStore, 0, &sSum);
        }
    }
    return psBlock;
}

GrowthSample RunFencesOnce(uint32_t uInsts)
{
    BenchState sBench;
    StateFixture &f = sBench.f;
    COMPILER_STATE *psState = sBench.psState;
    CODEBLOCK *psBlock = NULL;
    bool bAccepted = f.Run([&] { psBlock = BuildUniformLoads(psState, uInsts); }) == UF_OK;
    std::vector<FENCE_PENDING_MASKS> asPending(
        bAccepted ? psState->psMainFirstFragment->sCfg.uNumBlocks : 0);
    double dStart = ProcessSeconds();
    bAccepted =
        bAccepted && f.Run([&] { InsertBlockFences(psState, psBlock, asPending.data()); }) == UF_OK;
    double dSeconds = ProcessSeconds() - dStart;
    ShowRefusedRun(f, bAccepted);
    return GrowthSample{dSeconds, bAccepted};
}

GrowthSample RunFences(uint32_t uInsts)
{
    return QuickestRun([&] { return RunFencesOnce(uInsts); });
}

GrowthSample RunPassOnce(uint32_t uInsts, void (*pfnBuild)(COMPILER_STATE *, uint32_t),
                         void (*pfnPass)(COMPILER_STATE *), const char *pszShown = NULL,
                         bool bDrainBuildersQueue = false)
{
    BenchState sBench;
    StateFixture &f = sBench.f;
    COMPILER_STATE *psState = sBench.psState;
    bool bAccepted = f.Run([&] {
        StartSSAProgram(psState);
        pfnBuild(psState, uInsts);
        /* Every register the builder made waits in the unused-register queue; in a compile the
         * passes before this one have emptied it, so the clock does not count checking the whole
         * program's registers once more at the pass's first clean-up. (The burst builders leave
         * results nothing reads on purpose: their queue stays.) */
        if (bDrainBuildersQueue)
            ProcessUnusedDestWorkList(psState);
    }) == UF_OK;
    EvictCachesIfAsked();
    double dStart = ProcessSeconds();
    bAccepted = bAccepted && f.Run([&] { pfnPass(psState); }) == UF_OK;
    double dSeconds = ProcessSeconds() - dStart;
    ShowRefusedRun(f, bAccepted);
    if (bAccepted && pszShown != NULL)
        ShowResultHash(psState, pszShown, uInsts, 0);
    return GrowthSample{dSeconds, bAccepted};
}

GrowthSample RunPass(uint32_t uInsts, void (*pfnBuild)(COMPILER_STATE *, uint32_t),
                     void (*pfnPass)(COMPILER_STATE *), const char *pszShown = NULL,
                     bool bDrainBuildersQueue = false)
{
    return QuickestRun(
        [&] { return RunPassOnce(uInsts, pfnBuild, pfnPass, pszShown, bDrainBuildersQueue); });
}

} // namespace

int main(int iArgs, char **ppszArgs)
{
    uint32_t uLargest = iArgs > 1 ? (uint32_t)strtoul(ppszArgs[1], NULL, 10) : 256000;
    const struct {
        const char *pszName;
        void (*pfnBuild)(COMPILER_STATE *, uint32_t);
        void (*pfnPass)(COMPILER_STATE *);
        bool bShown;
    } asPasses[] = {
        {"licm-nested-loops", BuildNestedLoops, LoopInvariantCodeMotion, true},
        {"bitdce-mask-shift-chain", BuildMaskChain, EliminateDeadBits, true},
        {"fold-address-offsets", BuildAddressArithmetic, FoldAddressOffsets, true},
        {"uniformity-branchy-gradients", BuildBranchyGradients, AnalyseUniformity, true},
        {"uniformity-guarded-loops", BuildGuardedLoops, AnalyseUniformity, true},
    };
    for (const auto &sPass : asPasses)
        if (SeriesWanted(iArgs, ppszArgs, sPass.pszName))
            RunGrowthSeries(sPass.pszName, "instructions", 4000, uLargest, [&](uint32_t uInsts) {
                return RunPass(uInsts, sPass.pfnBuild, sPass.pfnPass,
                               sPass.bShown ? sPass.pszName : NULL, true);
            });
    if (SeriesWanted(iArgs, ppszArgs, "fences-uniform-loads"))
        RunGrowthSeries("fences-uniform-loads", "instructions", 1000, uLargest, RunFences);
    if (SeriesWanted(iArgs, ppszArgs, "pack-constants-three-buffers"))
        RunGrowthSeries("pack-constants-three-buffers", "constant loads", 4000, uLargest,
                        [&](uint32_t uLoads) {
                            return RunPass(uLoads, BuildConstantLoads, PackConstants,
                                           "pack-constants-three-buffers");
                        });
    const struct {
        const char *pszName;
        const char *pszUnit;
        void (*pfnBuild)(COMPILER_STATE *, uint32_t);
    } asBurstSeries[] = {
        /* Should grow about linearly: the stores write bytes no load reads, so the graph orders
         * nothing, and each access finds its partners through the places of its buffer. */
        {"memory-bursts-mixed-offsets", "loads and stores", BuildMemoryAccesses},
        {"memory-bursts-stores-over-loads", "loads and stores", BuildStoresOverLoads},
        /* Every load is ordered after every earlier store and every store after every earlier
         * load: the graph keeps only the edges no other path implies, and what reaches what as
         * runs of instructions, so this too should stay below 1.15. */
        {"memory-bursts-stores-through-another-address", "loads and stores",
         BuildStoresThroughAnotherAddress},
        /* Questions are only asked about accesses within the partner window, and a search
         * bounded by a topological order answers them without the closure matrix. */
        {"memory-bursts-woven-chains", "instructions", BuildWovenChains},
    };
    for (const auto &sSeries : asBurstSeries)
        if (SeriesWanted(iArgs, ppszArgs, sSeries.pszName))
            /* On this machine a child's runs are quick or slow together: the others' load
             * changes over seconds, and one child of the largest size, three runs and half a
             * second, fell in a slow spell or missed it, which moved a series' exponent by 0.3
             * between two runs of one binary while its small sizes, each the quickest of forty
             * runs, barely moved. So every size is the quickest of at least five runs (its
             * first two also fault in the memory the allocator has not handed out before) in
             * each of three rounds over the sizes, as the mixed-offsets series had alone. */
            RunGrowthSeries(
                sSeries.pszName, sSeries.pszUnit, 1000, uLargest < 64000 ? uLargest : 64000,
                [&](uint32_t uInsts) {
                    return QuickestRunOf(
                        [&] {
                            return RunPassOnce(uInsts, sSeries.pfnBuild, CombineBurstsInEntry,
                                               sSeries.pszName);
                        },
                        5, 0.5);
                },
                3);
    if (SeriesWanted(iArgs, ppszArgs, "pressure-one-block"))
        RunGrowthSeries("pressure-one-block", "instructions", 1000,
                        uLargest < 16000 ? uLargest : 16000, RunPressure, PressureRounds());
    return 0;
}
