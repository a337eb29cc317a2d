/*
 * Block labels of the layout. A branch names its target by label before
 * anything is placed, so labels are fixed up front: walking the function
 * list, each function takes the next run of labels, two per block (start
 * and end), and a block's labels follow from its index in its function.
 */
#include "backend/layout.h"

#include "cfg/cfg.h"
#include "check.h"
#include "pool.h"

namespace {

const uint32_t LABELS_PER_BLOCK = 2;

uint32_t *AllocUndefWords(COMPILER_STATE *psState, uint32_t uCount)
{
    if (uCount == 0)
        return NULL;
    uint32_t *auWords = (uint32_t *)PoolAlloc(psState, uCount * (uint32_t)sizeof(uint32_t));
    for (uint32_t u = 0; u < uCount; u++)
        auWords[u] = QLU_UNDEF;
    return auWords;
}

} // namespace

void InitLayoutLabels(COMPILER_STATE *psState, LAYOUT_STATE *psLayout)
{
    psLayout->auLabelBase = AllocUndefWords(psState, psState->uMaxLabel);
    uint32_t uTotal = 0;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        QLU_ASSERT(psState, psFunc->uLabel < psState->uMaxLabel);
        psLayout->auLabelBase[psFunc->uLabel] = uTotal;
        uint64_t uNext = (uint64_t)uTotal + LABELS_PER_BLOCK * (uint64_t)psFunc->sCfg.uNumBlocks;
        QLU_ASSERT(psState, uNext < QLU_UNDEF);
        uTotal = (uint32_t)uNext;
    }
    psLayout->uLabelCount = uTotal;
    psLayout->auLabels = AllocUndefWords(psState, uTotal);
}

void FreeLayoutLabels(COMPILER_STATE *psState, LAYOUT_STATE *psLayout)
{
    if (psLayout->auLabelBase != NULL)
        PoolFree(psState, (void **)&psLayout->auLabelBase,
                 psState->uMaxLabel * (uint32_t)sizeof(uint32_t));
    if (psLayout->auLabels != NULL)
        PoolFree(psState, (void **)&psLayout->auLabels,
                 psLayout->uLabelCount * (uint32_t)sizeof(uint32_t));
    psLayout->uLabelCount = 0;
}

uint32_t GetBlockLabel(COMPILER_STATE *psState, LAYOUT_STATE *psLayout, const CODEBLOCK *psBlock)
{
    QLU_ASSERT(psState, psLayout != NULL && psBlock != NULL && psBlock->psOwner != NULL);
    const FUNC *psBlockFunc = psBlock->psOwner->psFunc;
    QLU_ASSERT(psState, psBlockFunc->uLabel < psState->uMaxLabel);
    uint32_t uBase = psLayout->auLabelBase[psBlockFunc->uLabel];
    QLU_ASSERT(psState, uBase != QLU_UNDEF);
    uint32_t uLabel = uBase + LABELS_PER_BLOCK * psBlock->uIdx;
    QLU_ASSERT(psState, uLabel < psLayout->uLabelCount);
    return uLabel;
}

uint32_t GetBlockAddressInBytes(COMPILER_STATE *psState, LAYOUT_STATE *psLayout,
                                const CODEBLOCK *psBlock)
{
    uint32_t uBlockAddress = psLayout->auLabels[GetBlockLabel(psState, psLayout, psBlock)];
    QLU_ASSERT(psState, uBlockAddress != QLU_UNDEF);
    return 4 * uBlockAddress;
}
