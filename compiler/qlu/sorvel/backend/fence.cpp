/*
 * Pipeline fences. The shader unit issues in order, but most pipes deliver their results later
 * and in their own time: every instruction of the final program says which completion counter it
 * sets (sSetFence) and which counters must be complete before it issues (uStallFenceMask) or
 * before the thread goes on after it (uDeschedFenceMask). Runs last in finalisation, when no
 * instruction moves or changes pipe any more.
 */
#include "backend/fence.h"

#include "backend/hwfence.h"
#include "cfg/cfg.h"
#include "check.h"
#include "inst.h"
#include "inst_props.h"
#include "ir/insttab.h"

/* Rows in INST_PIPE order: {own-pipe ordered, out of order, always attach a fence}. */
const PIPE_DESC g_asPipeDesc[INST_PIPE_COUNT] = {
    /* INST_PIPE_FLOAT */ {1, 0, 0},
    /* INST_PIPE_INTEGER */ {0, 0, 0},
    /* INST_PIPE_MOVE */ {0, 0, 1},
    /* INST_PIPE_MOVE_SLOT */ {0, 0, 1},
    /* INST_PIPE_ITERATION */ {0, 0, 0},
    /* INST_PIPE_MEMORY */ {0, 1, 1},
    /* INST_PIPE_LOADSTORE */ {0, 0, 1},
    /* INST_PIPE_MEMORY_BUFFER1 */ {0, 1, 1},
    /* INST_PIPE_BARRIER */ {0, 1, 1},
    /* INST_PIPE_BARRIER_ORDERED */ {0, 1, 1},
    /* INST_PIPE_SAMPLE */ {0, 0, 1},
    /* INST_PIPE_RESERVED_11 */ {0, 0, 0},
    /* INST_PIPE_COMPLEX */ {0, 0, 1},
    /* INST_PIPE_COMPLEX_SLOT */ {0, 0, 1},
    /* INST_PIPE_CONTROL */ {0, 0, 0},
    /* INST_PIPE_CONDITION */ {0, 0, 0},
    /* INST_PIPE_SAMPLE_PAIR */ {0, 0, 1},
    /* INST_PIPE_FEEDBACK */ {0, 0, 1},
    /* INST_PIPE_LOCAL_ATOMIC */ {0, 0, 0},
    /* INST_PIPE_OUTPUT_AUX */ {0, 0, 0},
    /* INST_PIPE_PIXEL_OUTPUT */ {0, 0, 0},
};

/* No stall counter pending in the simple scheme. */
static const uint32_t NO_FENCE_OFFSET = 0xFFFFFFFFu;

bool InstIsNoFence(const INST *psInst)
{
    return (g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_CONTROL) != 0;
}

bool InstFenceDeschedules(COMPILER_STATE *psState, const INST *psInst)
{
    return InstHasDelayedResult(psState, psInst);
}

uint32_t GetInstPredicateMode(COMPILER_STATE *psState, const INST *psInst)
{
    uint32_t uPredicate;
    bool bNegate;
    GetInstPredicate(psInst, &uPredicate, &bNegate);
    if (uPredicate == QLU_UNDEF)
        return PREDICATE_MODE_NONE;
    QLU_ASSERT(psState, uPredicate == 0);
    return bNegate ? PREDICATE_MODE_NOT_P0 : PREDICATE_MODE_P0;
}

uint32_t GetInstDistance(const INST *psA, const INST *psB)
{
    uint32_t uCount = 1;
    for (const INST *ps = psA; ps != NULL; ps = GetNextInst(ps), uCount++)
        if (ps == psB)
            return uCount;
    uCount = 1;
    for (const INST *ps = psB; ps != NULL; ps = GetNextInst(ps), uCount++)
        if (ps == psA)
            return uCount;
    return 0;
}

static INST *NewNop(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore)
{
    INST *psNop = AllocInst(psState, psBefore);
    SetOpcode(psState, psNop, INOP);
    InsertInstBefore(psState, psBlock, psNop, psBefore);
    return psNop;
}

void AddDeschedMaskBeforeInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psInst,
                              uint32_t uMask)
{
    INST *psPrev = psInst != NULL ? GetPrevInst(psInst) : GetLastInst(psBlock);
    QLU_ASSERT(psState, psPrev != NULL);
    if (psPrev->eOpcode != INOP &&
        (GetInstPipe(psState, psPrev) == INST_PIPE_CONTROL || psPrev->eOpcode == ILMATOM_BARRIER))
        psPrev = NewNop(psState, psBlock, psInst);
    psPrev->uDeschedFenceMask |= uMask;
}

bool IsBarrierMarker(COMPILER_STATE *psState, const INST *psInst)
{
    return g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_MEMBARRIER &&
           GetInstPipe(psState, psInst) == INST_PIPE_UNDEF;
}

static void SetFence(INST *psInst, uint32_t eKind, uint32_t uNum)
{
    psInst->sSetFence.eKind = eKind;
    psInst->sSetFence.uNum = uNum;
}

void InsertSimpleFences(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    INST *psNext;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = psNext) {
        psNext = GetNextInst(psInst);
        if (IsBarrierMarker(psState, psInst))
            RemoveAndFreeInst(psState, psInst);
    }

    uint32_t uLastFenceOffset = NO_FENCE_OFFSET;
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = psNext) {
        psNext = GetNextInst(psInst);
        if (uLastFenceOffset == NO_FENCE_OFFSET) {
            psInst->uStallFenceMask = 0;
        } else {
            QLU_ASSERT(psState, uLastFenceOffset < ISA_STALL_COUNTER_COUNT);
            psInst->uStallFenceMask = 1u << uLastFenceOffset;
        }
        if (InstIsNoFence(psInst)) {
            SetFence(psInst, INST_FENCE_NONE, 0);
            uLastFenceOffset = NO_FENCE_OFFSET;
        } else if (InstFenceDeschedules(psState, psInst)) {
            SetFence(psInst, INST_FENCE_DESCHED, 0);
            AddDeschedMaskBeforeInst(psState, psBlock, psNext, 1u << 0);
            uLastFenceOffset = NO_FENCE_OFFSET;
        } else {
            uint32_t uCounter = uLastFenceOffset == 0 ? 1u : 0u;
            SetFence(psInst, INST_FENCE_STALL, uCounter);
            uLastFenceOffset = uCounter;
        }
    }
    if (uLastFenceOffset != NO_FENCE_OFFSET) {
        INST *psNop = NewNop(psState, psBlock, NULL);
        psNop->uStallFenceMask = 1u << uLastFenceOffset;
        SetFence(psNop, INST_FENCE_NONE, 0);
    }
}

void InsertBlockEntryFenceWaits(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvPending)
{
    const FENCE_PENDING_MASKS *asPending = (const FENCE_PENDING_MASKS *)pvPending;
    FENCE_PENDING_MASKS sWait = {0, 0};
    for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
        const CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
        sWait.uDeschedMask |= asPending[psPred->uIdx].uDeschedMask;
        sWait.uStallMask |= asPending[psPred->uIdx].uStallMask;
    }
    if (sWait.uDeschedMask == 0 && sWait.uStallMask == 0)
        return;
    INST *psNop = NewNop(psState, psBlock, GetFirstInst(psBlock));
    psNop->uDeschedFenceMask = sWait.uDeschedMask;
    psNop->uStallFenceMask = sWait.uStallMask;
    SetFence(psNop, INST_FENCE_NONE, 0);
}
