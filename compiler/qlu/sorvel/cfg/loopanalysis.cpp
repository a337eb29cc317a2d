/*
 * Loop information: psLoopHeader of every block, computed from the dominator
 * tree, and the queries over it.
 */
#include "cfg/cfg.h"
#include "cfg/loopanalysis.h"

#include <cstring>

#include "data/stack.h"

bool IsLoopHeader(COMPILER_STATE *psState, const CODEBLOCK *psBlock)
{
    QLU_ASSERT(psState, psBlock != NULL);
    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
        const CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
        if (psSucc == psBlock || (psSucc != NULL && psSucc->psLoopHeader == psBlock))
            return true;
    }
    return false;
}

bool InLoop(const CODEBLOCK *psBlock, const CODEBLOCK *psHeader)
{
    if (psBlock == psHeader)
        return true;
    for (const CODEBLOCK *psOuter = psBlock->psLoopHeader; psOuter != NULL;
         psOuter = psOuter->psLoopHeader)
        if (psOuter == psHeader)
            return true;
    return false;
}

bool BlockInLoop(const CODEBLOCK *psBlock, const CODEBLOCK *psHeader)
{
    return InLoop(psBlock, psHeader);
}

bool AllPredsInLoop(const CODEBLOCK *psHeader, const CODEBLOCK *psBlock)
{
    for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
        const CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
        if (!InLoop(psPred, psHeader) && !BlockInLoop(psPred, psBlock))
            return false;
    }
    return true;
}

uint32_t GetLoopNestingDepth(COMPILER_STATE *psState, const CODEBLOCK *psBlock)
{
    uint32_t uDepth = IsLoopHeader(psState, psBlock) ? 1 : 0;
    for (const CODEBLOCK *psOuter = psBlock->psLoopHeader; psOuter != NULL;
         psOuter = psOuter->psLoopHeader)
        uDepth++;
    return uDepth;
}

/*
 * Loop headers from the dominator tree: a back edge P -> H has H dominating
 * P. The tree is walked in post-order, so inner loops are marked before the
 * loops around them; marking climbs from each back-edge source along the
 * headers found so far and gives the outermost unmarked block the header.
 */

namespace {

typedef struct _LOOP_WALK_ENTRY {
    CODEBLOCK *psBlock;
    uint32_t uChild;
} LOOP_WALK_ENTRY;

void MarkLoopBody(COMPILER_STATE *psState, CODEBLOCK *psHeader, CODEBLOCK *psFrom,
                  QLU_STACK *psWork)
{
    QluStackPush(psState, psWork, &psFrom);
    while (!QluStackEmpty(psWork)) {
        CODEBLOCK *psBlock = *(CODEBLOCK **)QluStackTop(psWork);
        QluStackPop(psState, psWork);
        CODEBLOCK *psTop = psBlock;
        while (psTop != psHeader && psTop->psLoopHeader != NULL)
            psTop = psTop->psLoopHeader;
        if (psTop == psHeader)
            continue;
        psTop->psLoopHeader = psHeader;
        for (uint32_t uPred = 0; uPred < psTop->uNumPreds; uPred++)
            QluStackPush(psState, psWork, &psTop->asPreds[uPred].psDest);
    }
}

} // namespace

void ComputeLoopInfo(COMPILER_STATE *psState, CFG *psCfg)
{
    if (psCfg->uNumBlocks == 1) {
        psCfg->apsAllBlocks[0]->psLoopHeader = NULL;
        return;
    }
    uint32_t uCount = psCfg->uNumBlocks;
    uint32_t *auPreOrder = (uint32_t *)PoolAlloc(psState, uCount * (uint32_t)sizeof(uint32_t));
    memset(auPreOrder, 0, uCount * sizeof(uint32_t));
    uint32_t uCounter = 0;

    QLU_STACK *psWalk = QluStackCreate(psState, sizeof(LOOP_WALK_ENTRY));
    QLU_STACK *psWork = QluStackCreate(psState, sizeof(CODEBLOCK *));
    LOOP_WALK_ENTRY sRoot = {psCfg->psEntry, 0};
    psCfg->psEntry->psLoopHeader = NULL;
    auPreOrder[psCfg->psEntry->uIdx] = uCounter++;
    QluStackPush(psState, psWalk, &sRoot);
    while (!QluStackEmpty(psWalk)) {
        LOOP_WALK_ENTRY *psTop = (LOOP_WALK_ENTRY *)QluStackTop(psWalk);
        CODEBLOCK *psBlock = psTop->psBlock;
        if (psTop->uChild < psBlock->sDom.uNumChildren) {
            LOOP_WALK_ENTRY sChild = {psBlock->sDom.apsChildren[psTop->uChild++], 0};
            sChild.psBlock->psLoopHeader = NULL;
            auPreOrder[sChild.psBlock->uIdx] = uCounter++;
            QluStackPush(psState, psWalk, &sChild);
            continue;
        }
        QluStackPop(psState, psWalk);
        /* The block stops the climbs from its own back edges. */
        psBlock->psLoopHeader = psBlock;
        for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
            CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
            if (auPreOrder[psPred->uIdx] >= auPreOrder[psBlock->uIdx])
                MarkLoopBody(psState, psBlock, psPred, psWork);
        }
        psBlock->psLoopHeader = NULL;
    }
    QluStackDelete(psState, psWork);
    QluStackDelete(psState, psWalk);
    PoolFree(psState, &auPreOrder, uCount * (uint32_t)sizeof(uint32_t));
}

void AddSplitBlockToLoops(CODEBLOCK *psNew)
{
    /* The new block reaches only psTo, so it lies in a loop exactly when both ends do. The walk
     * from psTo meets every loop holding psTo, innermost first: psTo's own when it is a header
     * (the edge was then one of its back edges), then those around it. */
    CODEBLOCK *psFrom = psNew->asPreds[0].psDest, *psTo = psNew->asSuccs[0].psDest;
    psNew->psLoopHeader = NULL;
    for (CODEBLOCK *psHeader = psTo; psHeader != NULL; psHeader = psHeader->psLoopHeader)
        if (InLoop(psFrom, psHeader)) {
            psNew->psLoopHeader = psHeader;
            return;
        }
}

void ComputeLoopInfoForAllFunctions(COMPILER_STATE *psState)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        ComputeLoopInfo(psState, &psFunc->sCfg);
}

uint32_t CountLoopEntryEdges(COMPILER_STATE *psState, const CODEBLOCK *psHeader, uint32_t *auIdxOut)
{
    QLU_ASSERT(psState, IsLoopHeader(psState, psHeader));
    uint32_t uCount = 0;
    for (uint32_t uPred = 0; uPred < psHeader->uNumPreds; uPred++) {
        if (BlockInLoop(psHeader->asPreds[uPred].psDest, psHeader))
            continue;
        if (auIdxOut != NULL)
            auIdxOut[uCount] = uPred;
        uCount++;
    }
    return uCount;
}
