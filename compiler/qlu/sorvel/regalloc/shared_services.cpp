/*
 * Small services that passes of several stages share: the overlap-check
 * placement over the main program, the bookkeeping lists of the pixel-rate and
 * sample-rate phase split, and the reads of one instruction as a live set.
 * None keeps state of its own; whatever they allocate comes from the pool.
 */
#include "regalloc/regalloc.h"

#include "compiler_state.h"
#include "inst_groups.h"
#include "opt/liveset.h"
#include "opt/olchk.h"

void PlaceMainProgramOverlapChecks(COMPILER_STATE *psState, const INST_OLCHK *psSelection,
                                   const INST_OLCHK *asLabelOLChk)
{
    bool bCoversExit = false;
    InsertOverlapChecks(psState, psState->psMainFirstFragment, psSelection, asLabelOLChk,
                        &bCoversExit);
    if (psState->psMainLastFragment == psState->psMainFirstFragment)
        return;
    /* Every path through the first fragment has passed a wait: the last one needs none. */
    if (bCoversExit)
        return;
    InsertOverlapChecks(psState, psState->psMainLastFragment, psSelection, asLabelOLChk,
                        &bCoversExit);
}

void AppendSampleRateInst(COMPILER_STATE *psState, SAMPLE_RATE_LIST *psList, INST *psInst)
{
    SetBit(psInst->auFlag, INST_SAMPLERATE, true);
    SAMPLE_RATE_ENTRY *psEntry =
        static_cast<SAMPLE_RATE_ENTRY *>(PoolAlloc(psState, sizeof(SAMPLE_RATE_ENTRY)));
    psEntry->psPrev = psList->psTail;
    psEntry->psNext = nullptr;
    psEntry->psInst = psInst;
    (psList->psTail != nullptr ? psList->psTail->psNext : psList->psHead) = psEntry;
    psList->psTail = psEntry;
}

void AllocAccessRanges(COMPILER_STATE *psState, uint32_t uCount, ACCESS_RANGES *psRanges)
{
    QLU_ASSERT(psState, uCount > 0);
    psRanges->asRange =
        static_cast<ACCESS_RANGE *>(PoolAlloc(psState, uCount * (uint32_t)sizeof(ACCESS_RANGE)));
    psRanges->abFlags = static_cast<uint8_t *>(PoolAlloc(psState, uCount));
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        psRanges->asRange[uIdx].psDom = nullptr;
        psRanges->asRange[uIdx].psPostDom = nullptr;
        psRanges->abFlags[uIdx] = 0;
    }
}

void AddInstInputsToLiveSet(COMPILER_STATE *psState, const INST *psInst, REGISTER_LIVESET *psSet)
{
    const ARG *psPred = &psInst->sPredSrc;
    if (psPred->uType != QLU_REGTYPE_DUMMY)
        LiveSet_SetRegister(psState, psSet, psPred->uType, psPred->uNumber, psPred->uArrayOffset);
    for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++)
        LiveSet_SetArgOrArray(psState, psSet, &psInst->asArg[uArg],
                              IsSrcIndexed(psState, psInst, uArg));
    /* A partial write carries the rest of the old value over: that value is read too. */
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        if (psInst->apsOldDest[uDest] != nullptr)
            LiveSet_SetArg(psState, psSet, psInst->apsOldDest[uDest]);
    }
}
