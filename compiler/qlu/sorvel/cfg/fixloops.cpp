/*
 * Loop fixing: every loop gets a single entry edge.
 *
 * Passes that hoist code out of a loop, and execution predication, need one
 * place in front of each loop. A loop entered along several edges gets a new
 * pre-header block that takes those edges; the header's PHIs keep one
 * argument for the pre-header, read from PHIs in the pre-header that merge
 * the values the entry edges brought.
 */
#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "instsupport.h"
#include "ir/instemit.h"
#include "ir/vregister.h"

namespace {

/* One entry edge of a loop being fixed. */
typedef struct _LOOP_ENTRY_EDGE {
    uint32_t uPredIdx; /* index among the header's predecessors, lowered as arguments go */
    CODEBLOCK *psPred;
    uint32_t uSuccIdx; /* the edge's index among psPred's successors */
} LOOP_ENTRY_EDGE;

typedef struct _LOOP_TO_FIX {
    CODEBLOCK *psHeader;
    uint32_t uOrgNumPreds;
    uint32_t uNumEntryEdgePreds;
    uint32_t *auEntryEdgePreds; /* capacity uOrgNumPreds */
    struct _LOOP_TO_FIX *psNext;
} LOOP_TO_FIX;

void FixLoop(COMPILER_STATE *psState, const LOOP_TO_FIX *psLoop)
{
    CODEBLOCK *psHeader = psLoop->psHeader;
    uint32_t uCount = psLoop->uNumEntryEdgePreds;
    QLU_ASSERT(psState, psLoop->uOrgNumPreds >= uCount);

    LOOP_ENTRY_EDGE *asEdges =
        (LOOP_ENTRY_EDGE *)PoolAlloc(psState, uCount * (uint32_t)sizeof(LOOP_ENTRY_EDGE));
    for (uint32_t uEdge = 0; uEdge < uCount; uEdge++) {
        uint32_t uPredIdx = psLoop->auEntryEdgePreds[uEdge];
        asEdges[uEdge].uPredIdx = uPredIdx;
        asEdges[uEdge].psPred = psHeader->asPreds[uPredIdx].psDest;
        asEdges[uEdge].uSuccIdx = psHeader->asPreds[uPredIdx].uDestIdx;
    }

    CODEBLOCK *psPreHeader = AllocateBlock(psState, psHeader->psOwner);
    psPreHeader->psLoopHeader = psHeader->psLoopHeader;
    for (uint32_t uEdge = 0; uEdge < uCount; uEdge++)
        RedirectEdge(psState, asEdges[uEdge].psPred, asEdges[uEdge].uSuccIdx, psPreHeader);
    SetBlockUncond(psState, psPreHeader, psHeader);

    /* The header's PHIs, last first, so that the pre-header's PHIs, each put
     * at its start, come out in the header's order. */
    uint32_t uNumPhis = 0;
    for (INST *psPhi = GetFirstInst(psHeader); psPhi != NULL && psPhi->eOpcode == IPHI;
         psPhi = GetNextInst(psPhi))
        uNumPhis++;
    INST **apsPhis = (INST **)PoolAlloc(psState, (uNumPhis + 1) * (uint32_t)sizeof(INST *));
    uNumPhis = 0;
    for (INST *psPhi = GetFirstInst(psHeader); psPhi != NULL && psPhi->eOpcode == IPHI;
         psPhi = GetNextInst(psPhi))
        apsPhis[uNumPhis++] = psPhi;
    for (uint32_t uPhi = uNumPhis; uPhi-- > 0;) {
        INST *psPhi = apsPhis[uPhi];
        uint32_t uDestType = psPhi->asDest[0].uType;
        QLU_ASSERT(psState, uDestType == QLU_REGTYPE_TEMP || uDestType == QLU_REGTYPE_PREDICATE);
        ARG sMerged =
            uDestType == QLU_REGTYPE_TEMP ? MakeNewTempArg(psState) : MakeNewPredicateArg(psState);
        INST *psMerge = InsertPhiInst(psState, psPreHeader, psPhi, &sMerged);
        SetArgumentCount(psState, psMerge, uCount);
        for (uint32_t uEdge = 0; uEdge < uCount; uEdge++)
            SetSrcFromArg(psState, psMerge, uEdge, &psPhi->asArg[asEdges[uEdge].uPredIdx]);
        SetArgumentCount(psState, psPhi, psLoop->uOrgNumPreds + 1);
        SetSrcFromArg(psState, psPhi, psLoop->uOrgNumPreds, &sMerged);
    }

    for (uint32_t uEdge = 0; uEdge < uCount; uEdge++) {
        uint32_t uRemoved = asEdges[uEdge].uPredIdx;
        for (uint32_t uPhi = 0; uPhi < uNumPhis; uPhi++)
            RemovePHIArgument(psState, apsPhis[uPhi], uRemoved, NULL);
        for (uint32_t uLater = uEdge + 1; uLater < uCount; uLater++)
            if (asEdges[uLater].uPredIdx > uRemoved)
                asEdges[uLater].uPredIdx--;
    }
    QLU_ASSERT(psState, CountLoopEntryEdges(psState, psHeader, NULL) == 1);
    QLU_ASSERT(psState, psHeader->asPreds[psLoop->uOrgNumPreds - uCount].psDest == psPreHeader);

    PoolFree(psState, &apsPhis, (uNumPhis + 1) * (uint32_t)sizeof(INST *));
    PoolFree(psState, &asEdges, uCount * (uint32_t)sizeof(LOOP_ENTRY_EDGE));
}

} // namespace

void FixLoops(COMPILER_STATE *psState, FUNC *psFunc)
{
    CFG *psCfg = &psFunc->sCfg;
    UpdateDominators(psState, psCfg);
    ComputeLoopInfo(psState, psCfg);

    LOOP_TO_FIX *psFirst = NULL, **ppsLast = &psFirst;
    for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++) {
        CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
        if (!IsLoopHeader(psState, psBlock) || CountLoopEntryEdges(psState, psBlock, NULL) <= 1)
            continue;
        LOOP_TO_FIX *psLoop = (LOOP_TO_FIX *)PoolAlloc(psState, sizeof(LOOP_TO_FIX));
        psLoop->psHeader = psBlock;
        psLoop->uOrgNumPreds = psBlock->uNumPreds;
        psLoop->auEntryEdgePreds =
            (uint32_t *)PoolAlloc(psState, psBlock->uNumPreds * (uint32_t)sizeof(uint32_t));
        QLU_ASSERT(psState, psLoop->auEntryEdgePreds != NULL);
        psLoop->uNumEntryEdgePreds =
            CountLoopEntryEdges(psState, psBlock, psLoop->auEntryEdgePreds);
        QLU_ASSERT(psState, psLoop->uNumEntryEdgePreds > 0);
        psLoop->psNext = NULL;
        *ppsLast = psLoop;
        ppsLast = &psLoop->psNext;
    }

    while (psFirst != NULL) {
        LOOP_TO_FIX *psLoop = psFirst;
        FixLoop(psState, psLoop);
        psFirst = psLoop->psNext;
        PoolFree(psState, &psLoop->auEntryEdgePreds,
                 psLoop->uOrgNumPreds * (uint32_t)sizeof(uint32_t));
        PoolFree(psState, &psLoop, sizeof(LOOP_TO_FIX));
    }
}
