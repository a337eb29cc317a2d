/*
 * Dominator and post-dominator trees (Lengauer-Tarjan with path
 * compression) and the dominance queries.
 *
 * For post-dominators the graph is walked backwards: its roots are the exit
 * and every no-return block, so the "tree" is a forest, and blocks that
 * reach none of them have no node.
 */
#include <string.h>

#include <memory>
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

/*
 * The graph's edges by block index, gathered in one walk of the blocks: the calculation then
 * reads small dense arrays instead of each block's record and edge arrays on every step, and
 * both trees are made from one gathering. A large graph's blocks are far apart in memory, so
 * each visit of one used to cost a miss or two, several times over for each tree.
 */
#define DOM_EDGE_NONE 0xFFFFFFFFu    /* an edge to no block */
#define DOM_EDGE_FOREIGN 0xFFFFFFFEu /* an edge to a block of another graph */
#define DOM_NO_BLOCK 0xFFFFFFFFu

typedef struct _DOM_EDGE_LISTS {
    std::vector<uint32_t> auStart; /* per block index, and one past the last */
    std::vector<uint32_t> auDest;
} DOM_EDGE_LISTS;

typedef struct _DOM_GRAPH {
    uint32_t uNumBlocks;
    uint32_t uEntry;
    uint32_t uExit;
    DOM_EDGE_LISTS sSuccs;
    DOM_EDGE_LISTS sPreds;
    std::vector<uint32_t> auNoReturn; /* the no-return blocks, by index */
} DOM_GRAPH;

/* A block of the graph is the one its index names in the graph's array: that test reads the
 * index only, not the owner as well, which may lie in another of the block's lines. */
static uint32_t EdgeDestIndex(const CFG *psCfg, const CODEBLOCK *psDest)
{
    if (psDest == NULL)
        return DOM_EDGE_NONE;
    uint32_t uIdx = psDest->uIdx;
    return uIdx < psCfg->uNumBlocks && psCfg->apsAllBlocks[uIdx] == psDest ? uIdx
                                                                           : DOM_EDGE_FOREIGN;
}

static void GatherDominatorGraph(COMPILER_STATE *psState, CFG *psCfg, DOM_GRAPH *psGraph)
{
    uint32_t uNumBlocks = psCfg->uNumBlocks;
    psGraph->uNumBlocks = uNumBlocks;
    psGraph->uEntry = psCfg->psEntry->uIdx;
    psGraph->uExit = psCfg->psExit->uIdx;
    psGraph->sSuccs.auStart.assign(uNumBlocks + 1, 0);
    psGraph->sPreds.auStart.assign(uNumBlocks + 1, 0);
    psGraph->sSuccs.auDest.clear();
    psGraph->sPreds.auDest.clear();
    psGraph->auNoReturn.clear();
    CODEBLOCK **apsBlocks = psCfg->apsAllBlocks;
    for (uint32_t uIdx = 0; uIdx < uNumBlocks; uIdx++) {
        /* The walk goes from one block's record to the next through the block array, and on to
         * each one's edge arrays: ask for the records eight ahead and, once a record is there,
         * for its edges, which the processor cannot guess. */
        if (uIdx + 8 < uNumBlocks)
            __builtin_prefetch(&apsBlocks[uIdx + 8]->asSuccs);
        if (uIdx + 4 < uNumBlocks) {
            __builtin_prefetch(apsBlocks[uIdx + 4]->asSuccs);
            __builtin_prefetch(apsBlocks[uIdx + 4]->asPreds);
        }
        const CODEBLOCK *psBlock = apsBlocks[uIdx];
        QLU_ASSERT(psState, psBlock->uIdx == uIdx);
        psGraph->sSuccs.auStart[uIdx] = (uint32_t)psGraph->sSuccs.auDest.size();
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++)
            psGraph->sSuccs.auDest.push_back(EdgeDestIndex(psCfg, psBlock->asSuccs[uSucc].psDest));
        psGraph->sPreds.auStart[uIdx] = (uint32_t)psGraph->sPreds.auDest.size();
        QLU_ASSERT(psState, psBlock->asPreds != NULL || psBlock->uNumPreds == 0);
        for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++)
            psGraph->sPreds.auDest.push_back(EdgeDestIndex(psCfg, psBlock->asPreds[uPred].psDest));
        if (psBlock->eType == CBTYPE_NORETURN)
            psGraph->auNoReturn.push_back(uIdx);
    }
    psGraph->sSuccs.auStart[uNumBlocks] = (uint32_t)psGraph->sSuccs.auDest.size();
    psGraph->sPreds.auStart[uNumBlocks] = (uint32_t)psGraph->sPreds.auDest.size();
}

/* One vertex of the computation, indexed by its depth-first number. */
typedef struct _DOM_RECORD {
    uint32_t uBlock;
    uint32_t uParent;
    uint32_t uAncestor; /* 0 = none */
    uint32_t uLabel;
    uint32_t uSemiDom;
    uint32_t uBucket; /* next vertex in the same bucket, 0 = end */
} DOM_RECORD;

typedef struct _DFS_FRAME {
    uint32_t uBlock;
    uint32_t uNextEdge; /* the DFS numbering: edges left; the children walk: next edge */
} DFS_FRAME;

/*
 * The scratch of one tree's calculation, used by both trees in turn. None of it needs clearing
 * but the numbers and the visited marks: every other entry is written before it is read.
 */
typedef struct _DOM_WORK {
    std::unique_ptr<uint32_t[]> auDfsNum;   /* per block index; 0 = unnumbered */
    std::unique_ptr<DOM_RECORD[]> asRecord; /* 1 .. uCount */
    std::unique_ptr<uint32_t[]> auWork;     /* the compression stack */
    std::unique_ptr<DFS_FRAME[]> asFrames;
    std::unique_ptr<uint8_t[]> abVisited;
    std::unique_ptr<uint32_t[]> auFree; /* per block index: children still to be placed */
} DOM_WORK;

static void MakeDominatorWork(uint32_t uNumBlocks, DOM_WORK *psWork)
{
    psWork->auDfsNum.reset(new uint32_t[uNumBlocks]);
    psWork->asRecord.reset(new DOM_RECORD[uNumBlocks + 1]);
    psWork->auWork.reset(new uint32_t[uNumBlocks + 1]);
    psWork->asFrames.reset(new DFS_FRAME[uNumBlocks]);
    psWork->abVisited.reset(new uint8_t[uNumBlocks]);
    psWork->auFree.reset(new uint32_t[uNumBlocks]);
}

typedef struct _DOM_CALC {
    COMPILER_STATE *psState;
    const DOM_GRAPH *psGraph;
    bool bDominators;
    bool bBuilt; /* false: the tree is empty (post-dominators of an endless program) */
    const DOM_EDGE_LISTS *psForward;  /* the edges a walk from the roots follows */
    const DOM_EDGE_LISTS *psBackward; /* the others */
    DOM_WORK *psWork;
    uint32_t *auDfsNum;
    DOM_RECORD *asRecord;
    uint32_t uCount;
    uint32_t *auWork;
    std::vector<uint32_t> auIDom; /* per block index: its parent's index, or DOM_NO_BLOCK */
    std::vector<uint32_t> auNumChildren;
    std::vector<uint32_t> auChildStart; /* per block index: where its children start in auChild */
    std::unique_ptr<uint32_t[]> auChild;
} DOM_CALC;

static uint32_t NumForwardEdges(const DOM_CALC *psCalc, uint32_t uBlock)
{
    return psCalc->psForward->auStart[uBlock + 1] - psCalc->psForward->auStart[uBlock];
}

static uint32_t ForwardEdge(const DOM_CALC *psCalc, uint32_t uBlock, uint32_t uEdge)
{
    return psCalc->psForward->auDest[psCalc->psForward->auStart[uBlock] + uEdge];
}

static void NumberBlock(DOM_CALC *psCalc, uint32_t uBlock, uint32_t uParent)
{
    uint32_t uNum = ++psCalc->uCount;
    psCalc->auDfsNum[uBlock] = uNum;
    DOM_RECORD *psRecord = &psCalc->asRecord[uNum];
    psRecord->uBlock = uBlock;
    psRecord->uParent = uParent;
    psRecord->uAncestor = 0;
    psRecord->uLabel = uNum;
    psRecord->uSemiDom = uNum;
    psRecord->uBucket = 0;
}

/* Depth-first numbering along the forward edges, taken last to first. */
static void DominatorDFS(DOM_CALC *psCalc, uint32_t uRoot, DFS_FRAME *asFrames)
{
    COMPILER_STATE *psState = psCalc->psState;
    if (psCalc->auDfsNum[uRoot] != 0)
        return;

    uint32_t uDepth = 0;
    NumberBlock(psCalc, uRoot, 0);
    asFrames[uDepth].uBlock = uRoot;
    asFrames[uDepth].uNextEdge = NumForwardEdges(psCalc, uRoot);
    uDepth++;

    while (uDepth > 0) {
        DFS_FRAME *psFrame = &asFrames[uDepth - 1];
        if (psFrame->uNextEdge == 0) {
            uDepth--;
            continue;
        }
        psFrame->uNextEdge--;
        uint32_t uNext = ForwardEdge(psCalc, psFrame->uBlock, psFrame->uNextEdge);
        if (uNext == DOM_EDGE_NONE)
            continue;
        QLU_ASSERT(psState, uNext != DOM_EDGE_FOREIGN);
        if (psCalc->auDfsNum[uNext] != 0)
            continue;
        NumberBlock(psCalc, uNext, psCalc->auDfsNum[psFrame->uBlock]);
        asFrames[uDepth].uBlock = uNext;
        asFrames[uDepth].uNextEdge = NumForwardEdges(psCalc, uNext);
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

/* Numbers the blocks from the roots of the chosen tree. */
static void NumberFromRoots(DOM_CALC *psCalc, bool bDominators, DFS_FRAME *asFrames)
{
    const DOM_GRAPH *psGraph = psCalc->psGraph;
    if (bDominators) {
        DominatorDFS(psCalc, psGraph->uEntry, asFrames);
        return;
    }
    DominatorDFS(psCalc, psGraph->uExit, asFrames);
    for (uint32_t uBlock : psGraph->auNoReturn)
        DominatorDFS(psCalc, uBlock, asFrames);
}

static void ComputeParents(DOM_CALC *psCalc)
{
    COMPILER_STATE *psState = psCalc->psState;
    DOM_RECORD *asRecord = psCalc->asRecord;
    const DOM_EDGE_LISTS *psBackward = psCalc->psBackward;

    for (uint32_t uI = psCalc->uCount; uI >= 1; uI--) {
        DOM_RECORD *psRecord = &asRecord[uI];

        for (uint32_t uV = psRecord->uBucket; uV != 0; uV = asRecord[uV].uBucket) {
            QLU_ASSERT(psState, asRecord[uV].uSemiDom == uI);
            uint32_t uU = DominatorEval(psCalc, uV);
            psCalc->auIDom[asRecord[uV].uBlock] =
                asRecord[uU].uSemiDom < uI ? asRecord[uU].uBlock : psRecord->uBlock;
        }

        /* The backward edges, last to first, skipping unreached blocks. */
        uint32_t uBlock = psRecord->uBlock;
        for (uint32_t uEdge = psBackward->auStart[uBlock + 1];
             uEdge-- > psBackward->auStart[uBlock];) {
            uint32_t uPrev = psBackward->auDest[uEdge];
            if (uPrev == DOM_EDGE_NONE || uPrev == DOM_EDGE_FOREIGN)
                continue;
            uint32_t uW = psCalc->auDfsNum[uPrev];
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
        uint32_t *puIDom = &psCalc->auIDom[psRecord->uBlock];
        if (*puIDom != asRecord[psRecord->uSemiDom].uBlock)
            *puIDom = psCalc->auIDom[*puIDom];
        psCalc->auNumChildren[*puIDom]++;
    }
}

/*
 * Orders the children: a depth-first walk along the forward edges from a root stores each
 * block into its parent's list, from the back, when it is finished.
 */
static void OrderChildrenFrom(DOM_CALC *psCalc, uint32_t uRoot, DFS_FRAME *asFrames,
                              uint8_t *abVisited, uint32_t *auFree)
{
    COMPILER_STATE *psState = psCalc->psState;
    if (abVisited[uRoot])
        return;

    uint32_t uDepth = 0;
    uint32_t uBlock = uRoot;
    for (;;) {
        if (uBlock != DOM_NO_BLOCK) {
            abVisited[uBlock] = 1;
            auFree[uBlock] = psCalc->auNumChildren[uBlock];
            asFrames[uDepth].uBlock = uBlock;
            asFrames[uDepth].uNextEdge = 0;
            uDepth++;
        }

        DFS_FRAME *psFrame = &asFrames[uDepth - 1];
        uint32_t uCurrent = psFrame->uBlock;
        uBlock = DOM_NO_BLOCK;
        if (psFrame->uNextEdge < NumForwardEdges(psCalc, uCurrent)) {
            uint32_t uNext = ForwardEdge(psCalc, uCurrent, psFrame->uNextEdge++);
            if (uNext != DOM_EDGE_NONE && uNext != DOM_EDGE_FOREIGN && !abVisited[uNext])
                uBlock = uNext;
            continue;
        }

        /* Finished: every child has been stored. */
        QLU_ASSERT(psState, auFree[uCurrent] == 0);
        uint32_t uParent = psCalc->auIDom[uCurrent];
        if (uParent != DOM_NO_BLOCK) {
            QLU_ASSERT(psState, auFree[uParent] > 0);
            psCalc->auChild[psCalc->auChildStart[uParent] + --auFree[uParent]] = uCurrent;
        }
        if (--uDepth == 0)
            return;
    }
}

static void OrderChildren(DOM_CALC *psCalc, bool bDominators, DFS_FRAME *asFrames)
{
    const DOM_GRAPH *psGraph = psCalc->psGraph;
    uint32_t uNumBlocks = psGraph->uNumBlocks;
    psCalc->auChildStart.resize(uNumBlocks + 1);
    uint32_t uTotal = 0;
    for (uint32_t uIdx = 0; uIdx < uNumBlocks; uIdx++) {
        psCalc->auChildStart[uIdx] = uTotal;
        uTotal += psCalc->auNumChildren[uIdx];
    }
    psCalc->auChildStart[uNumBlocks] = uTotal;
    psCalc->auChild.reset(new uint32_t[uTotal]);
    uint8_t *abVisited = psCalc->psWork->abVisited.get();
    uint32_t *auFree = psCalc->psWork->auFree.get();
    memset(abVisited, 0, uNumBlocks);

    if (bDominators) {
        OrderChildrenFrom(psCalc, psGraph->uEntry, asFrames, abVisited, auFree);
    } else {
        OrderChildrenFrom(psCalc, psGraph->uExit, asFrames, abVisited, auFree);
        for (uint32_t uBlock : psGraph->auNoReturn)
            OrderChildrenFrom(psCalc, uBlock, asFrames, abVisited, auFree);
    }
}

/* One tree's node of a block from the calculation. A block's child array is kept where its size
 * class still serves, so that recomputing an unchanged tree frees and allocates nothing. */
static void StoreTreeNode(COMPILER_STATE *psState, CODEBLOCK **apsBlocks, const DOM_CALC *psCalc,
                          uint32_t uIdx)
{
    DOMTREE_NODE *psNode = TreeNode(apsBlocks[uIdx], psCalc->bDominators);
    uint32_t uParent = psCalc->bBuilt ? psCalc->auIDom[uIdx] : DOM_NO_BLOCK;
    uint32_t uCount = psCalc->bBuilt ? psCalc->auNumChildren[uIdx] : 0;
    uint32_t uOldSize = psNode->uNumChildren * (uint32_t)sizeof(CODEBLOCK *);
    uint32_t uNewSize = uCount * (uint32_t)sizeof(CODEBLOCK *);
    if (uOldSize != uNewSize && !PoolBlockServes(uOldSize, uNewSize)) {
        PoolFree(psState, &psNode->apsChildren, uOldSize);
        psNode->apsChildren = (CODEBLOCK **)PoolAlloc(psState, uNewSize);
    }
    psNode->uNumChildren = uCount;
    psNode->psParent = uParent == DOM_NO_BLOCK ? NULL : apsBlocks[uParent];
    for (uint32_t uChild = 0; uChild < uCount; uChild++)
        psNode->apsChildren[uChild] =
            apsBlocks[psCalc->auChild[psCalc->auChildStart[uIdx] + uChild]];
}

/* Writes the trees into the blocks, both in one walk: the nodes of a block lie side by side. */
static void StoreTrees(COMPILER_STATE *psState, CFG *psCfg, const DOM_CALC *asCalcs,
                       uint32_t uNumTrees)
{
    CODEBLOCK **apsBlocks = psCfg->apsAllBlocks;
    for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
        if (uIdx + 4 < psCfg->uNumBlocks)
            __builtin_prefetch(&apsBlocks[uIdx + 4]->sDom);
        for (uint32_t uTree = 0; uTree < uNumTrees; uTree++)
            StoreTreeNode(psState, apsBlocks, &asCalcs[uTree], uIdx);
    }
}

static void ComputeTreeFromGraph(COMPILER_STATE *psState, CFG *psCfg, const DOM_GRAPH *psGraph,
                                 bool bDominators, DOM_WORK *psWork, DOM_CALC *psCalc)
{
    uint32_t uNumBlocks = psGraph->uNumBlocks;

    psCalc->psState = psState;
    psCalc->psGraph = psGraph;
    psCalc->bDominators = bDominators;
    psCalc->psForward = bDominators ? &psGraph->sSuccs : &psGraph->sPreds;
    psCalc->psBackward = bDominators ? &psGraph->sPreds : &psGraph->sSuccs;
    psCalc->uCount = 0;
    psCalc->psWork = psWork;
    psCalc->auDfsNum = psWork->auDfsNum.get();
    memset(psCalc->auDfsNum, 0, uNumBlocks * sizeof(uint32_t));
    psCalc->asRecord = psWork->asRecord.get();
    psCalc->auWork = psWork->auWork.get();
    psCalc->auIDom.assign(uNumBlocks, DOM_NO_BLOCK);
    psCalc->auNumChildren.assign(uNumBlocks, 0);
    DFS_FRAME *asFrames = psWork->asFrames.get();

    NumberFromRoots(psCalc, bDominators, asFrames);

    uint32_t uNumReachableBlocks = psCalc->uCount;
    QLU_ASSERT(psState, uNumReachableBlocks > 0 && uNumReachableBlocks <= uNumBlocks);
    psCalc->bBuilt = true;
    if (uNumReachableBlocks < uNumBlocks) {
        if (bDominators) {
            /* Only an exit that nothing reaches (an endless program) may be left out. */
            QLU_ASSERT(psState, psCfg->psExit->uNumPreds == 0);
            QLU_ASSERT(psState, uNumReachableBlocks == psCfg->uNumBlocks - 1);
        } else if (psCfg->psExit->uNumPreds == 0) {
            psCalc->bBuilt = false;
        }
    }

    if (psCalc->bBuilt) {
        ComputeParents(psCalc);
        OrderChildren(psCalc, bDominators, asFrames);
    }
}

void ComputeDominatorTree(COMPILER_STATE *psState, CFG *psCfg, bool bDominators)
{
    QLU_ASSERT(psState, psCfg->psEntry != NULL && psCfg->psExit != NULL);
    DOM_GRAPH sGraph;
    GatherDominatorGraph(psState, psCfg, &sGraph);
    DOM_WORK sWork;
    MakeDominatorWork(sGraph.uNumBlocks, &sWork);
    DOM_CALC sCalc;
    ComputeTreeFromGraph(psState, psCfg, &sGraph, bDominators, &sWork, &sCalc);
    StoreTrees(psState, psCfg, &sCalc, 1);
}

/* Whether psAncestor is psBlock or above it in the chosen tree, stale or not. */
static bool AboveInTree(const CODEBLOCK *psAncestor, const CODEBLOCK *psBlock, bool bDominators)
{
    for (const CODEBLOCK *psWalk = psBlock; psWalk != NULL;
         psWalk = TreeNode(psWalk, bDominators)->psParent)
        if (psWalk == psAncestor)
            return true;
    return false;
}

/* Whether the block has a node in the chosen tree: a parent, or it is a root. */
static bool InTree(const CODEBLOCK *psBlock, bool bDominators)
{
    if (TreeNode(psBlock, bDominators)->psParent != NULL)
        return true;
    if (bDominators)
        return psBlock == psBlock->psOwner->psEntry;
    /* An exit nothing reaches leaves the post-dominator tree empty. */
    return psBlock->psOwner->psExit->uNumPreds > 0 &&
           (psBlock == psBlock->psOwner->psExit || psBlock->eType == CBTYPE_NORETURN);
}

static void AddTreeChild(COMPILER_STATE *psState, CODEBLOCK *psParent, CODEBLOCK *psChild,
                         bool bDominators)
{
    DOMTREE_NODE *psNode = TreeNode(psParent, bDominators);
    uint32_t uOldSize = psNode->uNumChildren * (uint32_t)sizeof(CODEBLOCK *);
    CODEBLOCK **apsChildren =
        (CODEBLOCK **)PoolAlloc(psState, uOldSize + (uint32_t)sizeof(CODEBLOCK *));
    if (uOldSize != 0)
        memcpy(apsChildren, psNode->apsChildren, uOldSize);
    apsChildren[psNode->uNumChildren] = psChild;
    PoolFree(psState, &psNode->apsChildren, uOldSize);
    psNode->apsChildren = apsChildren;
    psNode->uNumChildren++;
    TreeNode(psChild, bDominators)->psParent = psParent;
}

/*
 * psNew, just made on an edge from psNear to psFar as the chosen tree sees it (for dominators
 * the edge's source and destination, for post-dominators the other way round), with asFarEdges
 * the edges into psFar along the tree's direction. psNew's parent is psNear, its one way in.
 *
 * psFar's parent stays, with one exception. It was the nearest common ancestor of the blocks
 * psFar is reached from; psNew's ancestors are psNear's and psNew itself, so the answer changes
 * only where psNew lies above every other of those blocks, which holds when each of them lies
 * below psFar (psNew, psFar's one way in from outside, comes first then) and psNear was the
 * parent. psFar and what lies below it then move under psNew.
 *
 * A recomputation orders a block's children by the depth-first walk along the tree's
 * direction, the child finished last first. The walk is the old one but for psNew, met where
 * the edge was: psNew is finished right after psFar when psFar is first reached through it,
 * and then takes psFar's place among psNear's children. Where psFar stays, psNew's place among
 * psNear's other children would need the walk; the order is a recomputation's only when there
 * are none. Whether the order is a recomputation's.
 */
static bool AddSplitBlockToTree(COMPILER_STATE *psState, CODEBLOCK *psNew, CODEBLOCK *psNear,
                                CODEBLOCK *psFar, const CODEBLOCK_EDGE *asFarEdges,
                                uint32_t uFarEdges, bool bDominators)
{
    QLU_ASSERT(psState, TreeNode(psNew, bDominators)->uNumChildren == 0);
    /* A block the walk from the roots does not reach has no node, nor has psNew then, and the
     * tree is as it was. */
    if (!InTree(psNear, bDominators))
        return true;
    DOMTREE_NODE *psNearNode = TreeNode(psNear, bDominators);
    bool bMoves = TreeNode(psFar, bDominators)->psParent == psNear;
    for (uint32_t uEdge = 0; bMoves && uEdge < uFarEdges; uEdge++) {
        const CODEBLOCK *psOther = asFarEdges[uEdge].psDest;
        if (psOther != psNew && InTree(psOther, bDominators) &&
            !AboveInTree(psFar, psOther, bDominators))
            bMoves = false;
    }
    if (!bMoves) {
        bool bOrdered = psNearNode->uNumChildren == 0;
        AddTreeChild(psState, psNear, psNew, bDominators);
        return bOrdered;
    }
    uint32_t uSlot = 0;
    while (uSlot < psNearNode->uNumChildren && psNearNode->apsChildren[uSlot] != psFar)
        uSlot++;
    QLU_ASSERT(psState, uSlot < psNearNode->uNumChildren);
    psNearNode->apsChildren[uSlot] = psNew;
    TreeNode(psNew, bDominators)->psParent = psNear;
    AddTreeChild(psState, psNew, psFar, bDominators);
    return true;
}

bool AddSplitBlockToDominatorTrees(COMPILER_STATE *psState, CODEBLOCK *psNew)
{
    QLU_ASSERT(psState, psNew->uNumPreds == 1 && psNew->uNumSuccs == 1);
    CODEBLOCK *psFrom = psNew->asPreds[0].psDest, *psTo = psNew->asSuccs[0].psDest;
    bool bDomOrdered =
        AddSplitBlockToTree(psState, psNew, psFrom, psTo, psTo->asPreds, psTo->uNumPreds, true);
    bool bPostDomOrdered = AddSplitBlockToTree(psState, psNew, psTo, psFrom, psFrom->asSuccs,
                                               psFrom->uNumSuccs, false);
    return bDomOrdered && bPostDomOrdered;
}

void UpdateDominators(COMPILER_STATE *psState, CFG *psCfg)
{
    QLU_ASSERT(psState, psCfg->psEntry != NULL && psCfg->psExit != NULL);
    DOM_GRAPH sGraph;
    GatherDominatorGraph(psState, psCfg, &sGraph);
    DOM_WORK sWork;
    MakeDominatorWork(sGraph.uNumBlocks, &sWork);
    DOM_CALC asCalcs[2];
    ComputeTreeFromGraph(psState, psCfg, &sGraph, true, &sWork, &asCalcs[0]);
    ComputeTreeFromGraph(psState, psCfg, &sGraph, false, &sWork, &asCalcs[1]);
    StoreTrees(psState, psCfg, asCalcs, 2);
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
