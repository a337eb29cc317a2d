/*
 * Barrier re-initialisation flags. A local-memory atomic barrier flagged for
 * re-initialisation resets the atomic for its next use; the last barrier of
 * an atomic on every path needs no reset. A backward dataflow collects, for
 * each block, which atomics a flagged barrier can still reach after it, and a
 * walk of each block from its end clears the flag of every barrier no later
 * flagged barrier of the same atomic can follow.
 */
#include "opt/barrier_reinit.h"

#include "cfg/cfg.h"
#include "cfg/dataflow.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_groups.h"
#include "ir/insttab.h"

namespace {

/* Atomics above this number share one bit of the sets. */
const uint32_t MAX_SEPARATE_ATOMIC = 30;
const uint32_t SHARED_ATOMIC_BIT = 1u << 3;

typedef struct _BARRIER_BLOCK_DATA {
    uint32_t uOwn;   /* atomics of the flagged barriers in the block */
    uint32_t uAfter; /* atomics of the flagged barriers that can run after the block */
} BARRIER_BLOCK_DATA;

bool IsFlaggedBarrier(const INST *psInst)
{
    return psInst->eOpcode == ILMATOM_BARRIER && psInst->u.psLMAtom->bReinitBarrier;
}

uint32_t BarrierKey(COMPILER_STATE *psState, const INST *psInst, uint32_t uAllSet)
{
    if (IsSrcIndexed(psState, psInst, 0))
        return uAllSet;
    uint32_t uAtomic = psInst->asArg[0].uNumber;
    return uAtomic > MAX_SEPARATE_ATOMIC ? SHARED_ATOMIC_BIT : 1u << uAtomic;
}

uint32_t ComputeAllSet(COMPILER_STATE *psState)
{
    bool bAnyFlagged = false;
    uint32_t uMax = 0;
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, ILMATOM_BARRIER, &sIter);
         OpcodeInstIterator_Continue(&sIter); OpcodeInstIterator_Next(&sIter)) {
        INST *psInst = OpcodeInstIterator_Current(&sIter);
        if (!IsFlaggedBarrier(psInst))
            continue;
        if (!bAnyFlagged || psInst->asArg[0].uNumber > uMax)
            uMax = psInst->asArg[0].uNumber;
        bAnyFlagged = true;
    }
    OpcodeInstIterator_Finalise(&sIter);
    if (!bAnyFlagged)
        return 1;
    return uMax <= MAX_SEPARATE_ATOMIC ? (2u << uMax) - 1 : 0xFFFFFFFFu;
}

bool TransferAfter(COMPILER_STATE *, DFG *, CODEBLOCK *, void *pvBlockData, uint32_t uNumInputs,
                   void **apvInputs, void *)
{
    BARRIER_BLOCK_DATA *psData = (BARRIER_BLOCK_DATA *)pvBlockData;
    uint32_t uAfter = psData->uAfter;
    for (uint32_t uInput = 0; uInput < uNumInputs; uInput++) {
        const BARRIER_BLOCK_DATA *psNext = (const BARRIER_BLOCK_DATA *)apvInputs[uInput];
        uAfter |= psNext->uOwn | psNext->uAfter;
    }
    bool bChanged = uAfter != psData->uAfter;
    psData->uAfter = uAfter;
    return bChanged;
}

typedef struct _CLEAR_CONTEXT {
    DATAFLOW_INFO *psInfo;
    uint32_t uAllSet;
} CLEAR_CONTEXT;

void ClearBlockFinalBarriers(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvContext)
{
    const CLEAR_CONTEXT *psContext = (const CLEAR_CONTEXT *)pvContext;
    const BARRIER_BLOCK_DATA *psData =
        (const BARRIER_BLOCK_DATA *)Dataflow_GetBlockData(psState, psContext->psInfo, psBlock);
    const uint32_t uOwn = psData->uOwn, uAfter = psData->uAfter;
    if (uOwn == 0 || uAfter == psContext->uAllSet || (uOwn & ~uAfter) == 0)
        return;
    uint32_t uSeen = 0;
    for (INST *psInst = GetLastInst(psBlock); psInst != NULL; psInst = GetPrevInst(psInst)) {
        if (!IsFlaggedBarrier(psInst))
            continue;
        if (IsSrcIndexed(psState, psInst, 0)) {
            /* It stands for every atomic: the barriers before it are followed by it. */
            if (uSeen == 0 && uAfter == 0)
                psInst->u.psLMAtom->bReinitBarrier = false;
            return;
        }
        uint32_t uAtomic = psInst->asArg[0].uNumber;
        if (uAtomic > MAX_SEPARATE_ATOMIC) {
            uSeen |= SHARED_ATOMIC_BIT;
            continue;
        }
        uint32_t uBit = 1u << uAtomic;
        if ((uSeen & uBit) != 0 || (uAfter & uBit) != 0)
            continue;
        psInst->u.psLMAtom->bReinitBarrier = false;
        uSeen |= uBit;
        if (uSeen == uOwn)
            return;
    }
}

} // namespace

void ClearFinalBarrierReinits(COMPILER_STATE *psState)
{
    uint32_t uAllSet = ComputeAllSet(psState);
    DATAFLOW_INFO *psInfo = Dataflow_Create(psState, sizeof(BARRIER_BLOCK_DATA), false);
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, ILMATOM_BARRIER, &sIter);
         OpcodeInstIterator_Continue(&sIter); OpcodeInstIterator_Next(&sIter)) {
        INST *psInst = OpcodeInstIterator_Current(&sIter);
        if (!IsFlaggedBarrier(psInst))
            continue;
        BARRIER_BLOCK_DATA *psData =
            (BARRIER_BLOCK_DATA *)Dataflow_GetBlockData(psState, psInfo, psInst->psBlock);
        psData->uOwn |= BarrierKey(psState, psInst, uAllSet);
    }
    OpcodeInstIterator_Finalise(&sIter);
    Dataflow_Solve(psState, psInfo, TransferAfter, NULL);
    CLEAR_CONTEXT sContext = {psInfo, uAllSet};
    ForEachBlockInProgram(psState, NULL, ClearBlockFinalBarriers, false, &sContext);
    Dataflow_Destroy(psState, psInfo);
}

void ConvertBoolImmediateToFloat(COMPILER_STATE *psState, uint8_t *pbInvert, ARG *psArg)
{
    uint32_t uValue;
    if (!IsImmediateSrc(psState, psArg, &uValue))
        return;
    bool bTrue = (uValue != 0) != (*pbInvert != 0);
    InitArg(psArg);
    psArg->uType = QLU_REGTYPE_IMMEDIATE;
    psArg->uNumber = bTrue ? 0x3F800000u : 0;
}
