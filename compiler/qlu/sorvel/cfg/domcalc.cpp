/*
 * Dominator and post-dominator trees (Lengauer-Tarjan with path
 * compression) and the dominance queries.
 *
 * For post-dominators the graph is walked backwards: its roots are the exit
 * and every no-return block, so the "tree" is a forest, and blocks that
 * reach none of them have no node.
 */
#include <string.h>

#include <vector>

#include "cfg/dominators.h"

static DOMTREE_NODE *TreeNode(CODEBLOCK *psBlock, bool bDominators)
{
    return bDominators ? &psBlock->sDom : &psBlock->sPostDom;
}

static const DOMTREE_NODE *TreeNode(const CODEBLOCK *psBlock, bool bDominators)
{
    return bDominators ? &psBlock->sDom : &psBlock->sPostDom;
}

/* The edges a walk follows: successors, or predecessors when bSuccessors is
 * clear (those must exist then). */
static uint32_t NumEdges(COMPILER_STATE *psState, const CODEBLOCK *psBlock, bool bSuccessors)
{
    if (bSuccessors)
        return psBlock->uNumSuccs;
    QLU_ASSERT(psState, psBlock->asPreds != NULL || psBlock->uNumPreds == 0);
    return psBlock->uNumPreds;
}

static CODEBLOCK *EdgeDest(const CODEBLOCK *psBlock, bool bSuccessors, uint32_t uEdge)
{
    return bSuccessors ? psBlock->asSuccs[uEdge].psDest : psBlock->asPreds[uEdge].psDest;
}

/* One vertex of the computation, indexed by its depth-first number. */
typedef struct _DOM_RECORD {
    CODEBLOCK *psBlock;
    uint32_t uParent;
    uint32_t uAncestor; /* 0 = none */
    uint32_t uLabel;
    uint32_t uSemiDom;
    uint32_t uBucket; /* next vertex in the same bucket, 0 = end */
} DOM_RECORD;

typedef struct _DOM_CALC {
    COMPILER_STATE *psState;
    CFG *psCfg;
    bool bDominators;
    uint32_t *auDfsNum;    /* per block index; 0 = unnumbered */
    DOM_RECORD *asRecord;  /* 1 .. uCount */
    uint32_t uCount;
    uint32_t *auWork;      /* walk and compression stacks */
} DOM_CALC;

typedef struct _DFS_FRAME {
    CODEBLOCK *psBlock;
    uint32_t uNextEdge;
} DFS_FRAME;

static void NumberBlock(DOM_CALC *psCalc, CODEBLOCK *psBlock, uint32_t uParent)
{
    uint32_t uNum = ++psCalc->uCount;
    psCalc->auDfsNum[psBlock->uIdx] = uNum;
    DOM_RECORD *psRecord = &psCalc->asRecord[uNum];
    psRecord->psBlock = psBlock;
    psRecord->uParent = uParent;
    psRecord->uAncestor = 0;
    psRecord->uLabel = uNum;
    psRecord->uSemiDom = uNum;
    psRecord->uBucket = 0;
}

/* Depth-first numbering along the forward edges, taken last to first. */
static void DominatorDFS(DOM_CALC *psCalc, CODEBLOCK *psRoot, DFS_FRAME *asFrames)
{
    COMPILER_STATE *psState = psCalc->psState;
    if (psCalc->auDfsNum[psRoot->uIdx] != 0)
        return;

    uint32_t uDepth = 0;
    NumberBlock(psCalc, psRoot, 0);
    asFrames[uDepth].psBlock = psRoot;
    asFrames[uDepth].uNextEdge = NumEdges(psState, psRoot, psCalc->bDominators);
    uDepth++;

    while (uDepth > 0) {
        DFS_FRAME *psFrame = &asFrames[uDepth - 1];
        if (psFrame->uNextEdge == 0) {
            uDepth--;
            continue;
        }
        psFrame->uNextEdge--;
        CODEBLOCK *psNext = EdgeDest(psFrame->psBlock, psCalc->bDominators, psFrame->uNextEdge);
        if (psNext == NULL)
            continue;
        QLU_ASSERT(psState, psNext->psOwner == psCalc->psCfg);
        if (psCalc->auDfsNum[psNext->uIdx] != 0)
            continue;
        NumberBlock(psCalc, psNext, psCalc->auDfsNum[psFrame->psBlock->uIdx]);
        asFrames[uDepth].psBlock = psNext;
        asFrames[uDepth].uNextEdge = NumEdges(psState, psNext, psCalc->bDominators);
        uDepth++;
    }
}

/* The vertex of least semi-dominator on the linked path above uVertex,
 * compressing the path on the way. */
static uint32_t DominatorEval(DOM_CALC *psCalc, uint32_t uVertex)
{
    DOM_RECORD *asRecord = psCalc->asRecord;
    if (asRecord[uVertex].uAncestor == 0)
        return uVertex;

    uint32_t uDepth = 0;
    uint32_t uTop = uVertex;
    while (asRecord[asRecord[uTop].uAncestor].uAncestor != 0) {
        psCalc->auWork[uDepth++] = uTop;
        uTop = asRecord[uTop].uAncestor;
    }
    while (uDepth > 0) {
        DOM_RECORD *psRecord = &asRecord[psCalc->auWork[--uDepth]];
        DOM_RECORD *psAncestor = &asRecord[psRecord->uAncestor];
        if (asRecord[psAncestor->uLabel].uSemiDom < asRecord[psRecord->uLabel].uSemiDom)
            psRecord->uLabel = psAncestor->uLabel;
        psRecord->uAncestor = psAncestor->uAncestor;
    }
    return asRecord[uVertex].uLabel;
}

static void ResetTree(CFG *psCfg, COMPILER_STATE *psState, bool bDominators)
{
    for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
        DOMTREE_NODE *psNode = TreeNode(psCfg->apsAllBlocks[uIdx], bDominators);
        PoolFree(psState, &psNode->apsChildren, psNode->uNumChildren * (uint32_t)sizeof(CODEBLOCK *));
        psNode->uNumChildren = 0;
        psNode->psParent = NULL;
    }
}

/* Numbers the blocks from the roots of the chosen tree. */
static void NumberFromRoots(DOM_CALC *psCalc, DFS_FRAME *asFrames)
{
    CFG *psCfg = psCalc->psCfg;
    if (psCalc->bDominators) {
        DominatorDFS(psCalc, psCfg->psEntry, asFrames);
        return;
    }
    DominatorDFS(psCalc, psCfg->psExit, asFrames);
    for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
        CODEBLOCK *psBlock = psCfg->apsAllBlocks[uIdx];
        if (psBlock->eType == CBTYPE_NORETURN)
            DominatorDFS(psCalc, psBlock, asFrames);
    }
}

static void ComputeParents(DOM_CALC *psCalc)
{
    COMPILER_STATE *psState = psCalc->psState;
    DOM_RECORD *asRecord = psCalc->asRecord;
    bool bDominators = psCalc->bDominators;

    for (uint32_t uI = psCalc->uCount; uI >= 1; uI--) {
        DOM_RECORD *psRecord = &asRecord[uI];

        for (uint32_t uV = psRecord->uBucket; uV != 0; uV = asRecord[uV].uBucket) {
            QLU_ASSERT(psState, asRecord[uV].uSemiDom == uI);
            uint32_t uU = DominatorEval(psCalc, uV);
            TreeNode(asRecord[uV].psBlock, bDominators)->psParent =
                asRecord[uU].uSemiDom < uI ? asRecord[uU].psBlock : psRecord->psBlock;
        }

        /* The backward edges, last to first, skipping unreached blocks. */
        CODEBLOCK *psBlock = psRecord->psBlock;
        for (uint32_t uEdge = NumEdges(psState, psBlock, !bDominators); uEdge-- > 0;) {
            CODEBLOCK *psPrev = EdgeDest(psBlock, !bDominators, uEdge);
            if (psPrev == NULL || psPrev->psOwner != psCalc->psCfg)
                continue;
            uint32_t uW = psCalc->auDfsNum[psPrev->uIdx];
            if (uW == 0)
                continue;
            uint32_t uSemi = asRecord[DominatorEval(psCalc, uW)].uSemiDom;
            if (uSemi < psRecord->uSemiDom)
                psRecord->uSemiDom = uSemi;
        }

        DOM_RECORD *psSemi = &asRecord[psRecord->uSemiDom];
        if (psRecord->uSemiDom != uI) {
            psRecord->uBucket = psSemi->uBucket;
            psSemi->uBucket = uI;
        }
        psRecord->uAncestor = psRecord->uParent;
    }

    for (uint32_t uI = 2; uI <= psCalc->uCount; uI++) {
        DOM_RECORD *psRecord = &asRecord[uI];
        if (psRecord->uParent == 0)
            continue; /* another root of the post-dominator forest */
        DOMTREE_NODE *psNode = TreeNode(psRecord->psBlock, bDominators);
        if (psNode->psParent != asRecord[psRecord->uSemiDom].psBlock)
            psNode->psParent = TreeNode(psNode->psParent, bDominators)->psParent;
        TreeNode(psNode->psParent, bDominators)->uNumChildren++;
    }
}

/*
 * Fills the child arrays: a depth-first walk along the forward edges from
 * the roots stores each block into its parent's array, from the back, when
 * it is finished.
 */
static void BuildDominatorChildrenFrom(DOM_CALC *psCalc, CODEBLOCK *psRoot, DFS_FRAME *asFrames,
                                       uint8_t *abVisited, uint32_t *auFree)
{
    COMPILER_STATE *psState = psCalc->psState;
    bool bDominators = psCalc->bDominators;
    if (abVisited[psRoot->uIdx])
        return;

    uint32_t uDepth = 0;
    CODEBLOCK *psBlock = psRoot;
    for (;;) {
        if (psBlock != NULL) {
            abVisited[psBlock->uIdx] = 1;
            DOMTREE_NODE *psNode = TreeNode(psBlock, bDominators);
            psNode->apsChildren = (CODEBLOCK **)PoolAlloc(
                psState, psNode->uNumChildren * (uint32_t)sizeof(CODEBLOCK *));
            auFree[psBlock->uIdx] = psNode->uNumChildren;
            asFrames[uDepth].psBlock = psBlock;
            asFrames[uDepth].uNextEdge = 0;
            uDepth++;
        }

        DFS_FRAME *psFrame = &asFrames[uDepth - 1];
        CODEBLOCK *psCurrent = psFrame->psBlock;
        psBlock = NULL;
        if (psFrame->uNextEdge < NumEdges(psState, psCurrent, bDominators)) {
            CODEBLOCK *psNext = EdgeDest(psCurrent, bDominators, psFrame->uNextEdge++);
            if (psNext != NULL && psNext->psOwner == psCalc->psCfg && !abVisited[psNext->uIdx])
                psBlock = psNext;
            continue;
        }

        /* Finished: every child has been stored. */
        QLU_ASSERT(psState, auFree[psCurrent->uIdx] == 0);
        DOMTREE_NODE *psNode = TreeNode(psCurrent, bDominators);
        if (psNode->psParent != NULL) {
            CODEBLOCK *psParent = psNode->psParent;
            QLU_ASSERT(psState, auFree[psParent->uIdx] > 0);
            TreeNode(psParent, bDominators)->apsChildren[--auFree[psParent->uIdx]] = psCurrent;
        }
        if (--uDepth == 0)
            return;
    }
}

static void BuildDominatorChildren(DOM_CALC *psCalc, DFS_FRAME *asFrames)
{
    COMPILER_STATE *psState = psCalc->psState;
    CFG *psCfg = psCalc->psCfg;
    uint32_t uNumBlocks = psCfg->uNumBlocks;
    uint8_t *abVisited = (uint8_t *)PoolAlloc(psState, uNumBlocks);
    memset(abVisited, 0, uNumBlocks);
    uint32_t *auFree = (uint32_t *)PoolAlloc(psState, uNumBlocks * (uint32_t)sizeof(uint32_t));
    memset(auFree, 0, uNumBlocks * sizeof(uint32_t));

    if (psCalc->bDominators) {
        BuildDominatorChildrenFrom(psCalc, psCfg->psEntry, asFrames, abVisited, auFree);
    } else {
        BuildDominatorChildrenFrom(psCalc, psCfg->psExit, asFrames, abVisited, auFree);
        for (uint32_t uIdx = 0; uIdx < uNumBlocks; uIdx++) {
            CODEBLOCK *psBlock = psCfg->apsAllBlocks[uIdx];
            if (psBlock->eType == CBTYPE_NORETURN)
                BuildDominatorChildrenFrom(psCalc, psBlock, asFrames, abVisited, auFree);
        }
    }

    PoolFree(psState, &abVisited, uNumBlocks);
    PoolFree(psState, &auFree, uNumBlocks * (uint32_t)sizeof(uint32_t));
}

void ComputeDominatorTree(COMPILER_STATE *psState, CFG *psCfg, bool bDominators)
{
    uint32_t uNumBlocks = psCfg->uNumBlocks;
    QLU_ASSERT(psState, psCfg->psEntry != NULL && psCfg->psExit != NULL);

    ResetTree(psCfg, psState, bDominators);

    DOM_CALC sCalc;
    sCalc.psState = psState;
    sCalc.psCfg = psCfg;
    sCalc.bDominators = bDominators;
    sCalc.uCount = 0;
    sCalc.auDfsNum = (uint32_t *)PoolAlloc(psState, uNumBlocks * (uint32_t)sizeof(uint32_t));
    memset(sCalc.auDfsNum, 0, uNumBlocks * sizeof(uint32_t));
    sCalc.asRecord = (DOM_RECORD *)PoolAlloc(psState, (uNumBlocks + 1) * (uint32_t)sizeof(DOM_RECORD));
    sCalc.auWork = (uint32_t *)PoolAlloc(psState, (uNumBlocks + 1) * (uint32_t)sizeof(uint32_t));
    DFS_FRAME *asFrames = (DFS_FRAME *)PoolAlloc(psState, uNumBlocks * (uint32_t)sizeof(DFS_FRAME));

    NumberFromRoots(&sCalc, asFrames);

    uint32_t uNumReachableBlocks = sCalc.uCount;
    QLU_ASSERT(psState, uNumReachableBlocks > 0 && uNumReachableBlocks <= uNumBlocks);
    bool bBuild = true;
    if (uNumReachableBlocks < uNumBlocks) {
        if (bDominators) {
            /* Only an exit that nothing reaches (an endless program) may be left out. */
            QLU_ASSERT(psState, psCfg->psExit->uNumPreds == 0);
            QLU_ASSERT(psState, uNumReachableBlocks == psCfg->uNumBlocks - 1);
        } else if (psCfg->psExit->uNumPreds == 0) {
            bBuild = false;
        }
    }

    if (bBuild) {
        ComputeParents(&sCalc);
        BuildDominatorChildren(&sCalc, asFrames);
    }

    PoolFree(psState, &asFrames, uNumBlocks * (uint32_t)sizeof(DFS_FRAME));
    PoolFree(psState, &sCalc.auWork, (uNumBlocks + 1) * (uint32_t)sizeof(uint32_t));
    PoolFree(psState, &sCalc.asRecord, (uNumBlocks + 1) * (uint32_t)sizeof(DOM_RECORD));
    PoolFree(psState, &sCalc.auDfsNum, uNumBlocks * (uint32_t)sizeof(uint32_t));
}

/* Whether psAncestor is psBlock or above it in the dominator tree, stale or not. */
static bool AboveInDominatorTree(const CODEBLOCK *psAncestor, const CODEBLOCK *psBlock)
{
    for (const CODEBLOCK *psWalk = psBlock; psWalk != NULL; psWalk = psWalk->sDom.psParent)
        if (psWalk == psAncestor)
            return true;
    return false;
}

static void AddDominatorChild(COMPILER_STATE *psState, CODEBLOCK *psParent, CODEBLOCK *psChild)
{
    DOMTREE_NODE *psNode = &psParent->sDom;
    uint32_t uOldSize = psNode->uNumChildren * (uint32_t)sizeof(CODEBLOCK *);
    CODEBLOCK **apsChildren =
        (CODEBLOCK **)PoolAlloc(psState, uOldSize + (uint32_t)sizeof(CODEBLOCK *));
    if (uOldSize != 0)
        memcpy(apsChildren, psNode->apsChildren, uOldSize);
    apsChildren[psNode->uNumChildren] = psChild;
    PoolFree(psState, &psNode->apsChildren, uOldSize);
    psNode->apsChildren = apsChildren;
    psNode->uNumChildren++;
    psChild->sDom.psParent = psParent;
}

void AddSplitBlockToDominatorTree(COMPILER_STATE *psState, CODEBLOCK *psNew)
{
    QLU_ASSERT(psState, psNew->uNumPreds == 1 && psNew->uNumSuccs == 1);
    QLU_ASSERT(psState, psNew->sDom.uNumChildren == 0);
    CODEBLOCK *psFrom = psNew->asPreds[0].psDest, *psTo = psNew->asSuccs[0].psDest;
    AddDominatorChild(psState, psFrom, psNew);

    /*
     * psTo's immediate dominator stays, with one exception. It was the nearest common dominator
     * of psTo's reached predecessors; psNew's dominators are psFrom's and psNew itself, so the
     * answer changes only where psNew dominates every other predecessor, which holds when each
     * of them lies below psTo (psNew, psTo's one way in from outside, comes first then) and
     * psFrom was the immediate dominator. psTo and what it dominates then move under psNew.
     */
    if (psTo->sDom.psParent != psFrom)
        return;
    for (uint32_t uPred = 0; uPred < psTo->uNumPreds; uPred++) {
        const CODEBLOCK *psPred = psTo->asPreds[uPred].psDest;
        bool bReached = psPred->sDom.psParent != NULL || psPred == psPred->psOwner->psEntry;
        if (psPred != psNew && bReached && !AboveInDominatorTree(psTo, psPred))
            return;
    }
    DOMTREE_NODE *psFromNode = &psFrom->sDom;
    uint32_t uKept = 0;
    for (uint32_t uChild = 0; uChild < psFromNode->uNumChildren; uChild++)
        if (psFromNode->apsChildren[uChild] != psTo)
            psFromNode->apsChildren[uKept++] = psFromNode->apsChildren[uChild];
    QLU_ASSERT(psState, uKept + 1 == psFromNode->uNumChildren);
    uint32_t uOldSize = psFromNode->uNumChildren * (uint32_t)sizeof(CODEBLOCK *);
    CODEBLOCK **apsKept =
        (CODEBLOCK **)PoolAlloc(psState, uOldSize - (uint32_t)sizeof(CODEBLOCK *));
    if (uKept != 0)
        memcpy(apsKept, psFromNode->apsChildren, uKept * sizeof(CODEBLOCK *));
    PoolFree(psState, &psFromNode->apsChildren, uOldSize);
    psFromNode->apsChildren = apsKept;
    psFromNode->uNumChildren = uKept;
    AddDominatorChild(psState, psNew, psTo);
}

void UpdateDominators(COMPILER_STATE *psState, CFG *psCfg)
{
    ComputeDominatorTree(psState, psCfg, true);
    ComputeDominatorTree(psState, psCfg, false);
    psCfg->bDominatorsChanged = ZUL_FALSE;
}

void CalcDominatorsFromEntry(COMPILER_STATE *psState, CODEBLOCK *psEntry,
                             BLOCK_DOMINATOR_RECORD *asRecords)
{
    CFG *psCfg = psEntry->psOwner;
    QLU_ASSERT(psState, psEntry == psCfg->psEntry);
    UpdateDominators(psState, psCfg);
    /* Pre-order with an explicit stack: the tree may be as deep as the graph. */
    std::vector<CODEBLOCK *> apsStack{psEntry};
    while (!apsStack.empty()) {
        CODEBLOCK *psBlock = apsStack.back();
        apsStack.pop_back();
        const DOMTREE_NODE *psDom = TreeNode(psBlock, true);
        for (uint32_t uChild = 0; uChild < psDom->uNumChildren; uChild++) {
            CODEBLOCK *psChild = psDom->apsChildren[uChild];
            asRecords[psChild->uIdx].uDepth = asRecords[psBlock->uIdx].uDepth + 1;
            asRecords[psChild->uIdx].psIDom = psBlock;
            apsStack.push_back(psChild);
        }
    }
}

void StartBlockDominatorCalc(COMPILER_STATE *psState, FUNC *psFunc,
                             BLOCK_DOMINATOR_RECORD **pasResult)
{
    CFG *psCfg = &psFunc->sCfg;
    uint32_t uSize = psCfg->uNumBlocks * (uint32_t)sizeof(BLOCK_DOMINATOR_RECORD);
    BLOCK_DOMINATOR_RECORD *asRecords = (BLOCK_DOMINATOR_RECORD *)PoolAlloc(psState, uSize);
    for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++)
        asRecords[uBlock] = BLOCK_DOMINATOR_RECORD{0, NULL};
    CalcDominatorsFromEntry(psState, psCfg->psEntry, asRecords);
    *pasResult = asRecords;
}

/* Whether psAncestor is psBlock or above it in the chosen tree; both in one
 * graph whose trees are current. */
static bool IsTreeAncestor(COMPILER_STATE *psState, const CODEBLOCK *psAncestor,
                           const CODEBLOCK *psBlock, bool bDominators)
{
    if (psAncestor->psOwner != psBlock->psOwner)
        return false;
    const CFG *psCfg = psBlock->psOwner;
    QLU_ASSERT(psState, psCfg->bDominatorsChanged == ZUL_FALSE);
    for (const CODEBLOCK *psWalk = psBlock; psWalk != NULL;
         psWalk = TreeNode(psWalk, bDominators)->psParent)
        if (psWalk == psAncestor)
            return true;
    return false;
}

bool Dominates(COMPILER_STATE *psState, const CODEBLOCK *psDom, const CODEBLOCK *psBlock)
{
    QLU_ASSERT(psState, psDom != NULL);
    QLU_ASSERT(psState, psBlock != NULL);
    return IsTreeAncestor(psState, psDom, psBlock, true);
}

bool PostDominated(COMPILER_STATE *psState, const CODEBLOCK *psBlock, const CODEBLOCK *psPostDom)
{
    QLU_ASSERT(psState, psBlock != NULL);
    QLU_ASSERT(psState, psPostDom != NULL);
    return IsTreeAncestor(psState, psPostDom, psBlock, false);
}

#define DOM_MARK 0x80000000u

CODEBLOCK *NearestCommonDominator(COMPILER_STATE *psState, CODEBLOCK *psBlock1, CODEBLOCK *psBlock2,
                                  bool bPostDom)
{
    QLU_ASSERT(psState, psBlock1 != NULL);
    QLU_ASSERT(psState, psBlock2 != NULL);
    QLU_ASSERT(psState, psBlock1->psOwner == psBlock2->psOwner);
    bool bDominators = !bPostDom;

    /* Mark block 1's chain (the top bit of uIdx), up to block 2 if it is on it. */
    CODEBLOCK *psStop = NULL;
    for (CODEBLOCK *psWalk = psBlock1; psWalk != NULL;
         psWalk = TreeNode(psWalk, bDominators)->psParent) {
        psWalk->uIdx |= DOM_MARK;
        if (psWalk == psBlock2) {
            psStop = psWalk;
            break;
        }
    }

    CODEBLOCK *psResult = psBlock2;
    while (psResult != NULL && (psResult->uIdx & DOM_MARK) == 0)
        psResult = TreeNode(psResult, bDominators)->psParent;

    for (CODEBLOCK *psWalk = psBlock1; psWalk != NULL;
         psWalk = TreeNode(psWalk, bDominators)->psParent) {
        psWalk->uIdx &= ~DOM_MARK;
        if (psWalk == psStop)
            break;
    }
    return psResult;
}

static void AppendFrontierBlock(DOMINANCE_FRONTIER *psFrontier, CODEBLOCK *psBlock)
{
    for (uint32_t uIdx = 0; uIdx < psFrontier->uCount; uIdx++) {
        if (psFrontier->apsBlocks[uIdx] == psBlock)
            return;
    }
    psFrontier->apsBlocks[psFrontier->uCount++] = psBlock;
}

/*
 * Children before parents: the blocks in dominator-tree preorder, walked
 * backwards, so that deep trees cost no recursion.
 */
DOMINANCE_FRONTIER *ComputeDominanceFrontiers(COMPILER_STATE *psState, CFG *psCfg)
{
    uint32_t uNumBlocks = psCfg->uNumBlocks;
    QLU_ASSERT(psState, psCfg->psEntry != NULL);
    DOMINANCE_FRONTIER *asFrontiers =
        (DOMINANCE_FRONTIER *)PoolAlloc(psState, uNumBlocks * (uint32_t)sizeof(DOMINANCE_FRONTIER));
    for (uint32_t uIdx = 0; uIdx < uNumBlocks; uIdx++) {
        asFrontiers[uIdx].uCount = 0;
        asFrontiers[uIdx].apsBlocks = NULL;
    }
    if (uNumBlocks == 0)
        return asFrontiers;

    CODEBLOCK **apsOrder =
        (CODEBLOCK **)PoolAlloc(psState, uNumBlocks * (uint32_t)sizeof(CODEBLOCK *));
    uint32_t uOrderCount = 0;
    apsOrder[uOrderCount++] = psCfg->psEntry;
    for (uint32_t uNext = 0; uNext < uOrderCount; uNext++) {
        const DOMTREE_NODE *psDom = &apsOrder[uNext]->sDom;
        for (uint32_t uChild = 0; uChild < psDom->uNumChildren; uChild++) {
            QLU_ASSERT(psState, uOrderCount < uNumBlocks);
            apsOrder[uOrderCount++] = psDom->apsChildren[uChild];
        }
    }

    for (uint32_t uPos = uOrderCount; uPos-- > 0;) {
        CODEBLOCK *psBlock = apsOrder[uPos];
        const DOMTREE_NODE *psDom = &psBlock->sDom;
        uint32_t uCapacity = psBlock->uNumSuccs;
        for (uint32_t uChild = 0; uChild < psDom->uNumChildren; uChild++)
            uCapacity += asFrontiers[psDom->apsChildren[uChild]->uIdx].uCount;

        DOMINANCE_FRONTIER sFrontier = {0, NULL};
        if (uCapacity > 0)
            sFrontier.apsBlocks =
                (CODEBLOCK **)PoolAlloc(psState, uCapacity * (uint32_t)sizeof(CODEBLOCK *));
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
            CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
            if (psSucc->sDom.psParent != psBlock)
                AppendFrontierBlock(&sFrontier, psSucc);
        }
        for (uint32_t uChild = 0; uChild < psDom->uNumChildren; uChild++) {
            const DOMINANCE_FRONTIER *psChild = &asFrontiers[psDom->apsChildren[uChild]->uIdx];
            for (uint32_t uIdx = 0; uIdx < psChild->uCount; uIdx++) {
                if (psChild->apsBlocks[uIdx]->sDom.psParent != psBlock)
                    AppendFrontierBlock(&sFrontier, psChild->apsBlocks[uIdx]);
            }
        }
        /* FreeDominanceFrontiers frees exactly uCount entries. */
        if (sFrontier.uCount != uCapacity)
            sFrontier.apsBlocks = (CODEBLOCK **)PoolRealloc(
                psState, sFrontier.apsBlocks, uCapacity * (uint32_t)sizeof(CODEBLOCK *),
                sFrontier.uCount * (uint32_t)sizeof(CODEBLOCK *));
        asFrontiers[psBlock->uIdx] = sFrontier;
    }
    PoolFree(psState, &apsOrder, uNumBlocks * (uint32_t)sizeof(CODEBLOCK *));
    return asFrontiers;
}

void FreeDominanceFrontiers(COMPILER_STATE *psState, CFG *psCfg, DOMINANCE_FRONTIER *asFrontiers)
{
    for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++)
        PoolFree(psState, &asFrontiers[uIdx].apsBlocks,
                 asFrontiers[uIdx].uCount * (uint32_t)sizeof(CODEBLOCK *));
    PoolFree(psState, &asFrontiers, psCfg->uNumBlocks * (uint32_t)sizeof(DOMINANCE_FRONTIER));
}

void UnionBlockRegions(COMPILER_STATE *psState, BLOCK_REGION *psRegion, const BLOCK_REGION *psOther)
{
    if (psRegion->psStart == NULL) {
        *psRegion = *psOther;
        return;
    }
    psRegion->psStart = NearestCommonDominator(psState, psRegion->psStart, psOther->psStart, false);
    psRegion->psEnd = NearestCommonDominator(psState, psRegion->psEnd, psOther->psEnd, true);
}
