/*
 * Memory burst combining: the per-block record of candidate accesses. Two
 * accesses can only be merged, or proven apart, when their addresses share
 * everything but the constant offset, so each candidate keeps its address
 * decomposed and is found again by its instruction's id.
 */
#include "opt/dmaburst.h"

#include "compiler_state.h"
#include "data/rbtree.h"

namespace {

int32_t CompareCandidateIds(void *, const void *pvA, const void *pvB)
{
    uint32_t uA = static_cast<const MEM_BURST_CANDIDATE *>(pvA)->uInstId;
    uint32_t uB = static_cast<const MEM_BURST_CANDIDATE *>(pvB)->uInstId;
    return uA < uB ? -1 : uA > uB ? 1 : 0;
}

} // namespace

void InitMemBurstState(COMPILER_STATE *psState, MEM_BURST_STATE *psBurst)
{
    psBurst->psCandidates =
        RBTree_Create(psState, sizeof(MEM_BURST_CANDIDATE), CompareCandidateIds, NULL);
}

void FreeMemBurstState(COMPILER_STATE *psState, MEM_BURST_STATE *psBurst)
{
    if (psBurst->psCandidates != NULL)
        RBTree_Destroy(psState, psBurst->psCandidates);
    psBurst->psCandidates = NULL;
}

MEM_BURST_CANDIDATE *AddMemBurstCandidate(COMPILER_STATE *psState, MEM_BURST_STATE *psBurst,
                                          const MEM_BURST_CANDIDATE *psCandidate)
{
    MEM_BURST_CANDIDATE sRecord = *psCandidate;
    sRecord.uInstId = psCandidate->psInst->uGlobalId;
    QLU_ASSERT(psState, RBTree_Find(psBurst->psCandidates, &sRecord) == NULL);
    return static_cast<MEM_BURST_CANDIDATE *>(
        RBTree_Insert(psState, psBurst->psCandidates, &sRecord));
}

MEM_BURST_CANDIDATE *FindMemBurstCandidate(MEM_BURST_STATE *psBurst, const INST *psInst)
{
    MEM_BURST_CANDIDATE sKey{};
    sKey.uInstId = psInst->uGlobalId;
    return static_cast<MEM_BURST_CANDIDATE *>(RBTree_Find(psBurst->psCandidates, &sKey));
}

int32_t CompareMemAddress(const MEM_BURST_CANDIDATE *psA, const MEM_BURST_CANDIDATE *psB)
{
    const ARG *apsA[] = {&psA->asBaseAddr[0], &psA->asBaseAddr[1], &psA->sFactor, &psA->sIndex};
    const ARG *apsB[] = {&psB->asBaseAddr[0], &psB->asBaseAddr[1], &psB->sFactor, &psB->sIndex};
    for (uint32_t uArg = 0; uArg < 4; uArg++) {
        int32_t iCmp = CompareArgs(apsA[uArg], apsB[uArg]);
        if (iCmp != 0)
            return iCmp;
    }
    return 0;
}
