/*
 * Walks over the blocks and instructions of a graph, of the whole program
 * or of one program kind, and the block orders they can apply first.
 */
#include <string.h>

#include <algorithm>

#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"

void ForEachBlockInCFG(COMPILER_STATE *psState, CFG *psCfg, PFN_BLOCK_ORDER pfnOrder,
                       PFN_BLOCK_CLOSURE pfClosure, bool bIncludeCallBlocks, void *pvUserData)
{
    if (psCfg->psEntry == NULL) {
        QLU_ASSERT(psState, psCfg->uNumBlocks == 0);
        return;
    }
    if (pfnOrder != NULL && pfnOrder != psCfg->pfnBlockOrder) {
        pfnOrder(psState, psCfg);
        psCfg->pfnBlockOrder = pfnOrder;
    }
    if (pfnOrder == NULL)
        QLU_ASSERT(psState, pfClosure);
    if (pfClosure == NULL)
        return;

    /* The count is read again after each call: appended blocks are visited too. */
    for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
        CODEBLOCK *psBlock = psCfg->apsAllBlocks[uIdx];
        if (!bIncludeCallBlocks && IsCall(psState, psBlock, NULL))
            continue;
        pfClosure(psState, psBlock, pvUserData);
    }
}

void ForEachBlockInProgram(COMPILER_STATE *psState, PFN_BLOCK_ORDER pfnOrder,
                           PFN_BLOCK_CLOSURE pfnClosure, bool bIncludeCallBlocks,
                           void *pvUserData)
{
    FUNC *psNext;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psNext) {
        psNext = psFunc->psNextFunc; /* the closure may free the function */
        ForEachBlockInCFG(psState, &psFunc->sCfg, pfnOrder, pfnClosure, bIncludeCallBlocks,
                          pvUserData);
    }
}

void ForEachBlockInSubProgram(COMPILER_STATE *psState, PFN_BLOCK_ORDER pfnOrder,
                              PFN_BLOCK_CLOSURE pfnClosure, void *pvUserData, uint32_t eProgram)
{
    FUNC *psSecondary = psState->psSecAttrProg;
    if (eProgram == PROGRAM_SECONDARY) {
        if (psSecondary != NULL)
            ForEachBlockInCFG(psState, &psSecondary->sCfg, pfnOrder, pfnClosure, false, pvUserData);
        return;
    }
    FUNC *psNext;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psNext) {
        psNext = psFunc->psNextFunc;
        if (psFunc->eProgram == eProgram && psFunc != psSecondary)
            ForEachBlockInCFG(psState, &psFunc->sCfg, pfnOrder, pfnClosure, false, pvUserData);
    }
}

void ForEachInstInProgram(COMPILER_STATE *psState, PFN_INST_CLOSURE pfnClosure, void *pvUserData)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        CFG *psCfg = &psFunc->sCfg;
        for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
            INST *psNext;
            for (INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uIdx]); psInst != NULL;
                 psInst = psNext) {
                psNext = GetNextInst(psInst); /* the closure may remove the instruction */
                pfnClosure(psState, psInst, pvUserData);
            }
        }
    }
}

/* Puts the blocks into apsAllBlocks in the order of apsOrder. */
static void ApplyBlockOrder(CFG *psCfg, CODEBLOCK *const *apsOrder)
{
    for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
        psCfg->apsAllBlocks[uIdx] = apsOrder[uIdx];
        apsOrder[uIdx]->uIdx = uIdx;
    }
}

typedef struct _DEPTH_KEY {
    uint32_t uDepth;
    uint32_t uIdx;
    CODEBLOCK *psBlock;
} DEPTH_KEY;

/* Deepest first; equal depths keep their order. */
static int CompareDepthKeys(const void *pvA, const void *pvB, void *)
{
    const DEPTH_KEY *psA = (const DEPTH_KEY *)pvA;
    const DEPTH_KEY *psB = (const DEPTH_KEY *)pvB;
    if (psA->uDepth != psB->uDepth)
        return psA->uDepth > psB->uDepth ? -1 : 1;
    return psA->uIdx < psB->uIdx ? -1 : (psA->uIdx > psB->uIdx ? 1 : 0);
}

/* Sorts the CFG's blocks by their loop nesting depth and the comparison. */
static void SortBlocksByLoopDepth(COMPILER_STATE *psState, CFG *psCfg,
                                  PFN_QUICKSORT_COMPARE pfnCompare)
{
    ComputeLoopInfo(psState, psCfg);

    uint32_t uNumBlocks = psCfg->uNumBlocks;
    if (uNumBlocks == 0)
        return;
    DEPTH_KEY *asKeys = (DEPTH_KEY *)PoolAlloc(psState, uNumBlocks * (uint32_t)sizeof(DEPTH_KEY));
    for (uint32_t uIdx = 0; uIdx < uNumBlocks; uIdx++) {
        asKeys[uIdx].uDepth = GetLoopNestingDepth(psState, psCfg->apsAllBlocks[uIdx]);
        asKeys[uIdx].uIdx = uIdx;
        asKeys[uIdx].psBlock = psCfg->apsAllBlocks[uIdx];
    }
    /* Both orders are total (the block's place or number ends every tie), so any sort gives
     * the one order; the pool's quicksort takes its first key as the pivot, and blocks mostly
     * come already in order, which made it quadratic. */
    std::sort(asKeys, asKeys + uNumBlocks, [pfnCompare](const DEPTH_KEY &sA, const DEPTH_KEY &sB) {
        return pfnCompare(&sA, &sB, NULL) < 0;
    });

    CODEBLOCK **apsOrder = (CODEBLOCK **)PoolAlloc(psState, uNumBlocks * (uint32_t)sizeof(CODEBLOCK *));
    for (uint32_t uIdx = 0; uIdx < uNumBlocks; uIdx++)
        apsOrder[uIdx] = asKeys[uIdx].psBlock;
    ApplyBlockOrder(psCfg, apsOrder);

    PoolFree(psState, &apsOrder, uNumBlocks * (uint32_t)sizeof(CODEBLOCK *));
    PoolFree(psState, &asKeys, uNumBlocks * (uint32_t)sizeof(DEPTH_KEY));
}

void LoopDepthOrder(COMPILER_STATE *psState, CFG *psCfg)
{
    SortBlocksByLoopDepth(psState, psCfg, CompareDepthKeys);
}

/* Deeper loops first, then PHI-move blocks, fewer edges, lower global index:
 * a total order, so coalescing sees the blocks the same way every time. */
static int CompareCoalescingOrder(const void *pvA, const void *pvB, void *)
{
    const DEPTH_KEY *psKeyA = (const DEPTH_KEY *)pvA;
    const DEPTH_KEY *psKeyB = (const DEPTH_KEY *)pvB;
    if (psKeyA->uDepth != psKeyB->uDepth)
        return psKeyA->uDepth > psKeyB->uDepth ? -1 : 1;
    const CODEBLOCK *psA = (const CODEBLOCK *)psKeyA->psBlock;
    const CODEBLOCK *psB = (const CODEBLOCK *)psKeyB->psBlock;
    bool bPhiA = (psA->uFlags & QLU_CODEBLOCK_PHI_MOVES) != 0;
    bool bPhiB = (psB->uFlags & QLU_CODEBLOCK_PHI_MOVES) != 0;
    if (bPhiA != bPhiB)
        return bPhiA ? -1 : 1;
    uint32_t uEdgesA = psA->uNumPreds + psA->uNumSuccs, uEdgesB = psB->uNumPreds + psB->uNumSuccs;
    if (uEdgesA != uEdgesB)
        return uEdgesA < uEdgesB ? -1 : 1;
    return psA->uGlobalIdx < psB->uGlobalIdx ? -1 : (psA->uGlobalIdx > psB->uGlobalIdx ? 1 : 0);
}

void OrderBlocksByLoopDepth(COMPILER_STATE *psState, CFG *psCfg)
{
    SortBlocksByLoopDepth(psState, psCfg, CompareCoalescingOrder);
}

void DomTreePostOrder(COMPILER_STATE *psState, CFG *psCfg)
{
    uint32_t uNumBlocks = psCfg->uNumBlocks;
    if (uNumBlocks == 0)
        return;
    CODEBLOCK **apsOrder = (CODEBLOCK **)PoolAlloc(psState, uNumBlocks * (uint32_t)sizeof(CODEBLOCK *));
    uint32_t uCount = 0;

    DOMTREE_POSTORDER_ITERATOR sIter;
    sIter.psState = psState;
    sIter.psStack = QluStackCreate(psState, sizeof(DOMTREE_POSTORDER_ENTRY));
    for (DomTreePostOrderIterator_Descend(psCfg->psEntry, &sIter); sIter.psCurrent != NULL;
         DomTreePostOrderIterator_Next(&sIter)) {
        /* Every block must be in the tree: each is reached once. */
        QLU_ASSERT(psState, uCount < uNumBlocks && sIter.psCurrent->psOwner == psCfg);
        apsOrder[uCount++] = sIter.psCurrent;
    }
    DomTreeIterator_Finalise(&sIter);
    QLU_ASSERT(psState, uCount == uNumBlocks);

    ApplyBlockOrder(psCfg, apsOrder);
    PoolFree(psState, &apsOrder, uNumBlocks * (uint32_t)sizeof(CODEBLOCK *));
}

/*
 * The layout order: entry first, exit last, and as many blocks as possible
 * falling through into a successor. The fall-through pairs are a maximum
 * matching of sources to successors (Hopcroft-Karp), which forms chains.
 */

#define LAYOUT_INFINITY 0xFFFFFFFFu

typedef struct _LAYOUT_STATE {
    COMPILER_STATE *psState;
    CFG *psCfg;
    uint32_t uNumBlocks; /* index uNumBlocks is the free sentinel */
    uint32_t *auDist;
    uint32_t *auQueue;
} LAYOUT_STATE;

/* Whether successor edge uSucc of psBlock may be laid out as a fall-through. */
static bool CanFallThrough(LAYOUT_STATE *psLayout, const CODEBLOCK *psBlock, uint32_t uSucc,
                           bool bAllowExit)
{
    const CFG *psCfg = psLayout->psCfg;
    const CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
    if (psSucc == NULL || psSucc->uIdx == psBlock->uIdx || psSucc == psCfg->psEntry ||
        psBlock == psCfg->psExit || (!bAllowExit && psSucc == psCfg->psExit))
        return false;
    if (psBlock->eType == CBTYPE_BRLT) {
        if (uSucc != 1)
            return false;
    } else if (psBlock->eType != CBTYPE_UNCOND && psBlock->eType != CBTYPE_COND) {
        return false;
    }
    return !Dominates(psLayout->psState, psSucc, psBlock);
}

/* The source matched to psSucc, or the sentinel. */
static uint32_t MatchedSource(const LAYOUT_STATE *psLayout, const CODEBLOCK *psSucc)
{
    return psSucc->psLayoutPred != NULL ? psSucc->psLayoutPred->uIdx : psLayout->uNumBlocks;
}

/* Layers the sources by alternating paths; false when no augmenting path is left. */
static bool LayoutBFS(LAYOUT_STATE *psLayout)
{
    CFG *psCfg = psLayout->psCfg;
    uint32_t uSentinel = psLayout->uNumBlocks;
    uint32_t uHead = 0;
    uint32_t uTail = 0;

    for (uint32_t uIdx = 0; uIdx < uSentinel; uIdx++) {
        if (psCfg->apsAllBlocks[uIdx]->psLayoutSucc == NULL) {
            psLayout->auDist[uIdx] = 0;
            psLayout->auQueue[uTail++] = uIdx;
        } else {
            psLayout->auDist[uIdx] = LAYOUT_INFINITY;
        }
    }
    psLayout->auDist[uSentinel] = LAYOUT_INFINITY;

    while (uHead < uTail) {
        uint32_t uSource = psLayout->auQueue[uHead++];
        if (psLayout->auDist[uSource] >= psLayout->auDist[uSentinel])
            continue;
        CODEBLOCK *psBlock = psCfg->apsAllBlocks[uSource];
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
            if (!CanFallThrough(psLayout, psBlock, uSucc, false))
                continue;
            uint32_t uNext = MatchedSource(psLayout, psBlock->asSuccs[uSucc].psDest);
            if (psLayout->auDist[uNext] != LAYOUT_INFINITY)
                continue;
            psLayout->auDist[uNext] = psLayout->auDist[uSource] + 1;
            if (uNext != uSentinel)
                psLayout->auQueue[uTail++] = uNext;
        }
    }
    return psLayout->auDist[uSentinel] != LAYOUT_INFINITY;
}

typedef struct _LAYOUT_FRAME {
    uint32_t uSource;
    uint32_t uNextSucc;
    uint32_t uTakenSucc;
} LAYOUT_FRAME;

/* Looks for an augmenting path from uRoot through the layers and flips the
 * matching along it. */
static void LayoutDFS(LAYOUT_STATE *psLayout, uint32_t uRoot, LAYOUT_FRAME *asFrames)
{
    CFG *psCfg = psLayout->psCfg;
    uint32_t uSentinel = psLayout->uNumBlocks;
    uint32_t uDepth = 0;
    asFrames[0].uSource = uRoot;
    asFrames[0].uNextSucc = 0;
    uDepth = 1;

    while (uDepth > 0) {
        LAYOUT_FRAME *psFrame = &asFrames[uDepth - 1];
        CODEBLOCK *psBlock = psCfg->apsAllBlocks[psFrame->uSource];
        bool bDescended = false;
        bool bFound = false;

        while (psFrame->uNextSucc < psBlock->uNumSuccs) {
            uint32_t uSucc = psFrame->uNextSucc++;
            if (!CanFallThrough(psLayout, psBlock, uSucc, false))
                continue;
            uint32_t uNext = MatchedSource(psLayout, psBlock->asSuccs[uSucc].psDest);
            if (psLayout->auDist[uNext] != psLayout->auDist[psFrame->uSource] + 1)
                continue;
            psFrame->uTakenSucc = uSucc;
            if (uNext == uSentinel) {
                bFound = true;
            } else {
                asFrames[uDepth].uSource = uNext;
                asFrames[uDepth].uNextSucc = 0;
                uDepth++;
                bDescended = true;
            }
            break;
        }
        if (bDescended)
            continue;

        if (bFound) {
            /* Flip the matching along the whole path, innermost first. */
            for (uint32_t uLevel = uDepth; uLevel-- > 0;) {
                CODEBLOCK *psSource = psCfg->apsAllBlocks[asFrames[uLevel].uSource];
                CODEBLOCK *psTarget = psSource->asSuccs[asFrames[uLevel].uTakenSucc].psDest;
                psTarget->psLayoutPred = psSource;
                psSource->psLayoutSucc = psTarget;
            }
            return;
        }

        /* No path through this source in this phase. */
        psLayout->auDist[psFrame->uSource] = LAYOUT_INFINITY;
        uDepth--;
    }
}

static void MatchFallThroughs(LAYOUT_STATE *psLayout)
{
    CFG *psCfg = psLayout->psCfg;
    uint32_t uNumBlocks = psLayout->uNumBlocks;
    LAYOUT_FRAME *asFrames =
        (LAYOUT_FRAME *)PoolAlloc(psLayout->psState, (uNumBlocks + 1) * (uint32_t)sizeof(LAYOUT_FRAME));

    while (LayoutBFS(psLayout)) {
        for (uint32_t uIdx = 0; uIdx < uNumBlocks; uIdx++)
            if (psCfg->apsAllBlocks[uIdx]->psLayoutSucc == NULL)
                LayoutDFS(psLayout, uIdx, asFrames);
    }
    PoolFree(psLayout->psState, &asFrames, (uNumBlocks + 1) * (uint32_t)sizeof(LAYOUT_FRAME));
}

/* Lays out last the chain of the first exit predecessor that may fall
 * through into the exit, unless that chain starts at the entry. */
static void PlaceChainBeforeExit(LAYOUT_STATE *psLayout)
{
    CFG *psCfg = psLayout->psCfg;
    CODEBLOCK *psExit = psCfg->psExit;
    for (uint32_t uPred = 0; uPred < psExit->uNumPreds; uPred++) {
        CODEBLOCK *psPred = psExit->asPreds[uPred].psDest;
        if (!CanFallThrough(psLayout, psPred, psExit->asPreds[uPred].uDestIdx, true))
            continue;
        CODEBLOCK *psHead = psPred;
        bool bHasEntry = psHead == psCfg->psEntry;
        while (psHead->psLayoutPred != NULL && !bHasEntry) {
            psHead = psHead->psLayoutPred;
            bHasEntry = psHead == psCfg->psEntry;
        }
        if (bHasEntry)
            continue;
        SwapBlockIndices(psLayout->psState, psCfg->apsAllBlocks, psHead->uIdx, psLayout->uNumBlocks - 2);
        return;
    }
}

void LayoutOrder(COMPILER_STATE *psState, CFG *psCfg)
{
    uint32_t uNumBlocks = psCfg->uNumBlocks;
    QLU_ASSERT(psState, psCfg->psEntry != NULL);
    /* A fall-through is judged by dominance; a pass that changed the graph
     * may ask for an order before anyone recomputed the trees. */
    if (psCfg->bDominatorsChanged)
        UpdateDominators(psState, psCfg);
    if (psCfg->psEntry != psCfg->psExit) {
        QLU_ASSERT(psState, psCfg->psExit != NULL && psCfg->psExit->psOwner == psCfg && uNumBlocks > 0);
        SwapBlockIndices(psState, psCfg->apsAllBlocks, psCfg->psEntry->uIdx, 0);
        SwapBlockIndices(psState, psCfg->apsAllBlocks, psCfg->psExit->uIdx, uNumBlocks - 1);
    }

    for (uint32_t uIdx = 0; uIdx < uNumBlocks; uIdx++) {
        psCfg->apsAllBlocks[uIdx]->psLayoutPred = NULL;
        psCfg->apsAllBlocks[uIdx]->psLayoutSucc = NULL;
    }

    LAYOUT_STATE sLayout;
    sLayout.psState = psState;
    sLayout.psCfg = psCfg;
    sLayout.uNumBlocks = uNumBlocks;
    sLayout.auDist = (uint32_t *)PoolAlloc(psState, (uNumBlocks + 1) * (uint32_t)sizeof(uint32_t));
    sLayout.auQueue = (uint32_t *)PoolAlloc(psState, (uNumBlocks + 1) * (uint32_t)sizeof(uint32_t));
    MatchFallThroughs(&sLayout);
    if (psCfg->psEntry != psCfg->psExit && uNumBlocks > 2)
        PlaceChainBeforeExit(&sLayout);

    for (uint32_t uPos = 1; uPos + 1 < uNumBlocks; uPos++) {
        CODEBLOCK *psNextBlock = psCfg->apsAllBlocks[uPos - 1]->psLayoutSucc;
        if (psNextBlock == NULL) {
            for (uint32_t uIdx = uPos; uIdx < uNumBlocks && psNextBlock == NULL; uIdx++)
                if (psCfg->apsAllBlocks[uIdx]->psLayoutPred == NULL)
                    psNextBlock = psCfg->apsAllBlocks[uIdx];
            QLU_ASSERT(psState, psNextBlock != NULL);
        }
        QLU_ASSERT(psState, psNextBlock->uIdx >= uPos);
        SwapBlockIndices(psState, psCfg->apsAllBlocks, psNextBlock->uIdx, uPos);
    }

    QLU_ASSERT(psState, psCfg->psEntry->uIdx == 0 || psCfg->psExit->uNumPreds == 0);
    QLU_ASSERT(psState, psCfg->psExit == psCfg->psEntry || psCfg->psExit->uIdx == uNumBlocks - 1);

    PoolFree(psState, &sLayout.auQueue, (uNumBlocks + 1) * (uint32_t)sizeof(uint32_t));
    PoolFree(psState, &sLayout.auDist, (uNumBlocks + 1) * (uint32_t)sizeof(uint32_t));
}
