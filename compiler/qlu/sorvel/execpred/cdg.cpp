/*
 * Control dependence.
 *
 * A block depends on the edge (B, s) when it post-dominates the edge's
 * target but not B. The region graph lists, per branch edge, the blocks it
 * decides; execution predication turns branches into regions from it. The
 * compact graph stores each edge at its target and at the boundary blocks
 * above it on the post-dominator tree, so that a query walks only the
 * subtree below the queried block down to those boundaries.
 */
#include "execpred/cdg.h"

#include <cstring>

#include "cfg/dominators.h"

namespace {

// Appending through the tail keeps entries in the order they were added. The node only refers to
// psEntry and does not own it.
void ListAppend(COMPILER_STATE *psState, CTRL_DEP_LIST *psList, CTRL_DEP_ENTRY *psEntry)
{
    CTRL_DEP_LIST_NODE *psNode =
        (CTRL_DEP_LIST_NODE *)PoolAlloc(psState, sizeof(CTRL_DEP_LIST_NODE));
    psNode->psNext = NULL;
    psNode->psEntry = psEntry;
    if (psList->psTail != NULL)
        psList->psTail->psNext = psNode;
    else
        psList->psHead = psNode;
    psList->psTail = psNode;
}

bool ListContains(const CTRL_DEP_LIST *psList, const CTRL_DEP_ENTRY *psEntry)
{
    for (const CTRL_DEP_LIST_NODE *psNode = psList->psHead; psNode != NULL; psNode = psNode->psNext)
        if (psNode->psEntry == psEntry)
            return true;
    return false;
}

// Releases the nodes and leaves the entries alone, because one entry can stand in the lists of
// several regions or blocks.
void ListFree(COMPILER_STATE *psState, CTRL_DEP_LIST *psList)
{
    CTRL_DEP_LIST_NODE *psNode = psList->psHead;
    while (psNode != NULL) {
        CTRL_DEP_LIST_NODE *psNext = psNode->psNext;
        PoolFree(psState, &psNode, sizeof(CTRL_DEP_LIST_NODE));
        psNode = psNext;
    }
    psList->psHead = psList->psTail = NULL;
}

// Turns the switch's case-to-successor table round into a list of case values per successor. With
// values 5, 7, 9 going to successors 1, 0, 1 and default 2, successor 0 gets {7}, successor 1 gets
// {5, 9}, and successor 2 gets no values but has bDefault set.
void InitSwitchEntry(COMPILER_STATE *psState, CTRL_DEP_ENTRY *psEntry, CODEBLOCK *psBlock)
{
    const BLOCK_SWITCH *psSwitch = &psBlock->u.sSwitch;
    psEntry->eCtrlDepType = CTRL_DEP_TYPE_SWITCH_BLOCK;
    psEntry->u.sBlock.u.sSwitch.sSwitchArg = psSwitch->sSwitchArg;
    psEntry->u.sBlock.u.sSwitch.eSwitchArgFmt = psSwitch->eSwitchArgFmt;
    psEntry->u.sBlock.u.sSwitch.bStatic = psBlock->bStatic;
    uint32_t uSuccs = psBlock->uNumSuccs;
    psEntry->u.sBlock.u.sSwitch.uSuccCount = uSuccs;
    CTRL_DEP_SWITCH_SUCC *asSuccs =
        (CTRL_DEP_SWITCH_SUCC *)PoolAlloc(psState, uSuccs * (uint32_t)sizeof(CTRL_DEP_SWITCH_SUCC));
    // The zeroes matter: the counts below start from them, and AddCtrlDepRegionEdges asserts that
    // a psSucc slot is NULL before it fills it.
    memset(asSuccs, 0, uSuccs * sizeof(CTRL_DEP_SWITCH_SUCC));
    for (uint32_t uSucc = 0; uSucc < uSuccs; uSucc++) {
        CTRL_DEP_SWITCH_SUCC *psSucc = &asSuccs[uSucc];
        for (uint32_t uCase = 0; uCase < psSwitch->uNumCases; uCase++)
            psSucc->uNumCaseValues += psSwitch->auCaseSuccIdx[uCase] == uSucc ? 1 : 0;
        if (psSucc->uNumCaseValues > 0) {
            psSucc->auCaseValues =
                (uint32_t *)PoolAlloc(psState, psSucc->uNumCaseValues * (uint32_t)sizeof(uint32_t));
            uint32_t uValue = 0;
            for (uint32_t uCase = 0; uCase < psSwitch->uNumCases; uCase++)
                if (psSwitch->auCaseSuccIdx[uCase] == uSucc)
                    psSucc->auCaseValues[uValue++] = psSwitch->auCaseValues[uCase];
        }
        psSucc->bDefault = psSwitch->uDefaultSucc == uSucc;
    }
    psEntry->u.sBlock.u.sSwitch.asSuccs = asSuccs;
}

/* The region slot of successor uSucc of the branching entry. */
CTRL_DEP_ENTRY **RegionSlot(COMPILER_STATE *psState, CTRL_DEP_ENTRY *psBranch, uint32_t uSucc)
{
    if (psBranch->eCtrlDepType == CTRL_DEP_TYPE_SWITCH_BLOCK) {
        QLU_ASSERT(psState, uSucc < psBranch->u.sBlock.u.sSwitch.uSuccCount);
        return &psBranch->u.sBlock.u.sSwitch.asSuccs[uSucc].psSucc;
    }
    // Blocks with an unconditional jump carry the COND type as well, so they pass here; successor
    // 0 is the true side and 1 the false side.
    QLU_ASSERT(psState, psBranch->eCtrlDepType == CTRL_DEP_TYPE_COND_BLOCK);
    QLU_ASSERT(psState, uSucc <= 1);
    return uSucc == 0 ? &psBranch->u.sBlock.u.sCond.psTrueSucc
                      : &psBranch->u.sBlock.u.sCond.psFalseSucc;
}

} // namespace

// The post-dominator tree must be up to date before this call, and with bRecordIDom the dominator
// tree too, since the edge walk reads their parent links. Entries are indexed by block uIdx, so
// the graph fits the CFG only as long as blocks are neither added nor renumbered.
CTRL_DEP_REGION_GRAPH *CreateCtrlDepRegionGraph(COMPILER_STATE *psState, CFG *psCfg,
                                                bool bRecordIDom)
{
    CTRL_DEP_REGION_GRAPH *psGraph =
        (CTRL_DEP_REGION_GRAPH *)PoolAlloc(psState, sizeof(CTRL_DEP_REGION_GRAPH));
    uint32_t uCount = psCfg->uNumBlocks;
    psGraph->uNumBlocks = uCount;
    psGraph->bRecordIDom = bRecordIDom ? 1 : 0;
    psGraph->asBlocks =
        (CTRL_DEP_ENTRY *)PoolAlloc(psState, uCount * (uint32_t)sizeof(CTRL_DEP_ENTRY));
    memset(psGraph->asBlocks, 0, uCount * sizeof(CTRL_DEP_ENTRY));
    for (uint32_t uBlock = 0; uBlock < uCount; uBlock++) {
        CODEBLOCK *psCFGBlock = psCfg->apsAllBlocks[uBlock];
        QLU_ASSERT(psState, psCFGBlock->uIdx == uBlock);
        CTRL_DEP_ENTRY *psEntry = &psGraph->asBlocks[uBlock];
        psEntry->u.sBlock.psBlock = psCFGBlock;
        switch (psCFGBlock->eType) {
        case CBTYPE_UNCOND:
            psEntry->eCtrlDepType = CTRL_DEP_TYPE_COND_BLOCK;
            // QLU_UNDEF as the predicate is what tells an unconditional block from a real two-way
            // branch.
            psEntry->u.sBlock.u.sCond.uPredNum = QLU_UNDEF;
            break;
        case CBTYPE_COND:
            psEntry->eCtrlDepType = CTRL_DEP_TYPE_COND_BLOCK;
            psEntry->u.sBlock.u.sCond.uPredNum = psCFGBlock->u.sCond.sPredSrc.uNumber;
            break;
        case CBTYPE_SWITCH:
            InitSwitchEntry(psState, psEntry, psCFGBlock);
            break;
        case CBTYPE_EXIT:
            psEntry->eCtrlDepType = CTRL_DEP_TYPE_EXIT_BLOCK;
            break;
        default:
            QLU_ABORT(psState, UF_ERR_INTERNAL,
                      "unexpected block kind in a control-dependence region graph");
        }
    }
    psGraph->psRoot = &psGraph->asBlocks[psCfg->psEntry->uIdx];
    // Runs only after every entry has been set up, because a branch may decide blocks that come
    // later in the array and whose type is asserted on the way.
    ForEachBlockInCFG(psState, psCfg, psCfg->pfnBlockOrder, AddCtrlDepRegionEdges, true, psGraph);
    return psGraph;
}

// For each successor edge, climbs the post-dominator tree from the target and stops at the first
// block that post-dominates psBlock; the blocks passed form the region. In a diamond where B
// branches to T and F, which both go to J, edge 0 yields {T} and edge 1 yields {F}, since J
// post-dominates B. The test psC == psBlock keeps a loop's branch in its own region when the back
// edge leads to it.
void AddCtrlDepRegionEdges(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvUserData)
{
    CTRL_DEP_REGION_GRAPH *psGraph = static_cast<CTRL_DEP_REGION_GRAPH *>(pvUserData);
    CTRL_DEP_ENTRY *psBranch = &psGraph->asBlocks[psBlock->uIdx];
    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
        CTRL_DEP_ENTRY *psRegion = NULL;
        for (CODEBLOCK *psC = psBlock->asSuccs[uSucc].psDest;
             psC == psBlock || !PostDominated(psState, psBlock, psC);) {
            // The exit ends every path, so it post-dominates psBlock and the climb has to stop
            // there at the latest.
            QLU_ASSERT(psState, psC != psBlock->psOwner->psExit);
            QLU_ASSERT(psState, psC->uIdx < psGraph->uNumBlocks);
            CTRL_DEP_ENTRY *psMember = &psGraph->asBlocks[psC->uIdx];
            QLU_ASSERT(psState, psMember->eCtrlDepType == CTRL_DEP_TYPE_COND_BLOCK ||
                                    psMember->eCtrlDepType == CTRL_DEP_TYPE_SWITCH_BLOCK);
            QLU_ASSERT(psState, psMember->u.sBlock.psBlock == psC);
            // The region is made on the first member, so an edge that decides nothing leaves its
            // slot NULL, and readers of the slots must allow for that.
            if (psRegion == NULL) {
                CTRL_DEP_ENTRY **ppsSlot = RegionSlot(psState, psBranch, uSucc);
                QLU_ASSERT(psState, *ppsSlot == NULL);
                psRegion = (CTRL_DEP_ENTRY *)PoolAlloc(psState, sizeof(CTRL_DEP_ENTRY));
                memset(psRegion, 0, sizeof(*psRegion));
                psRegion->eCtrlDepType = CTRL_DEP_TYPE_REGION;
                psRegion->u.sRegion.psParent = psBranch;
                *ppsSlot = psRegion;
            }
            // Membership is recorded on both sides, in the region's sMembers and the block's
            // sRegions; the two lists must change together.
            if (!ListContains(&psRegion->u.sRegion.sMembers, psMember)) {
                ListAppend(psState, &psRegion->u.sRegion.sMembers, psMember);
                if (psGraph->bRecordIDom && psMember->u.sBlock.psIDom == NULL)
                    psMember->u.sBlock.psIDom = psC->sDom.psParent;
                ListAppend(psState, &psMember->u.sBlock.sRegions, psRegion);
            }
            psC = psC->sPostDom.psParent;
            QLU_ASSERT(psState, psC != NULL);
        }
    }
}

namespace {

// Accepts NULL for edges without a region. The members are elements of asBlocks, so only the list
// nodes and the region are released.
void FreeRegion(COMPILER_STATE *psState, CTRL_DEP_ENTRY *psRegion)
{
    if (psRegion == NULL)
        return;
    ListFree(psState, &psRegion->u.sRegion.sMembers);
    PoolFree(psState, &psRegion, sizeof(CTRL_DEP_ENTRY));
}

} // namespace

// Each region hangs in exactly one slot of its branch and is freed through it. The sRegions lists
// also point to regions, some of them already freed by then, but ListFree touches only the nodes,
// so the block order does not matter.
void FreeCtrlDepRegionGraph(COMPILER_STATE *psState, CTRL_DEP_REGION_GRAPH **ppsGraph)
{
    CTRL_DEP_REGION_GRAPH *psGraph = *ppsGraph;
    for (uint32_t uBlock = 0; uBlock < psGraph->uNumBlocks; uBlock++) {
        CTRL_DEP_ENTRY *psEntry = &psGraph->asBlocks[uBlock];
        if (psEntry->eCtrlDepType == CTRL_DEP_TYPE_COND_BLOCK) {
            FreeRegion(psState, psEntry->u.sBlock.u.sCond.psTrueSucc);
            FreeRegion(psState, psEntry->u.sBlock.u.sCond.psFalseSucc);
        } else if (psEntry->eCtrlDepType == CTRL_DEP_TYPE_SWITCH_BLOCK) {
            uint32_t uSuccs = psEntry->u.sBlock.u.sSwitch.uSuccCount;
            CTRL_DEP_SWITCH_SUCC *asSuccs = psEntry->u.sBlock.u.sSwitch.asSuccs;
            for (uint32_t uSucc = 0; uSucc < uSuccs; uSucc++) {
                FreeRegion(psState, asSuccs[uSucc].psSucc);
                PoolFree(psState, &asSuccs[uSucc].auCaseValues,
                         asSuccs[uSucc].uNumCaseValues * (uint32_t)sizeof(uint32_t));
            }
            PoolFree(psState, &asSuccs, uSuccs * (uint32_t)sizeof(CTRL_DEP_SWITCH_SUCC));
        }
        if (psEntry->eCtrlDepType != CTRL_DEP_TYPE_REGION)
            ListFree(psState, &psEntry->u.sBlock.sRegions);
    }
    PoolFree(psState, &psGraph->asBlocks, psGraph->uNumBlocks * (uint32_t)sizeof(CTRL_DEP_ENTRY));
    PoolFree(psState, ppsGraph, sizeof(CTRL_DEP_REGION_GRAPH));
}

namespace {

// One level of a tree walk that runs on an explicit stack instead of recursion, so deep trees do
// not use up the native stack. CDGIterator_Next uses the same entry.
typedef struct _CDG_WALK_ENTRY {
    CODEBLOCK *psBlock;
    // Index of the next child to enter; it equals the child count once the subtree is done.
    uint32_t uChild;
} CDG_WALK_ENTRY;

/* Calls pfnVisit for each node of the post-dominator tree below psRoot,
 * before (bPreOrder) or after its children. */
template <typename VISIT>
void WalkPostDomTree(COMPILER_STATE *psState, CODEBLOCK *psRoot, bool bPreOrder, VISIT fnVisit)
{
    QLU_STACK *psStack = QluStackCreate(psState, sizeof(CDG_WALK_ENTRY));
    CDG_WALK_ENTRY sRoot = {psRoot, 0};
    if (bPreOrder)
        fnVisit(psRoot);
    QluStackPush(psState, psStack, &sRoot);
    while (!QluStackEmpty(psStack)) {
        CDG_WALK_ENTRY *psTop = (CDG_WALK_ENTRY *)QluStackTop(psStack);
        if (psTop->uChild < psTop->psBlock->sPostDom.uNumChildren) {
            // uChild is advanced in place before the push, so the walk resumes at the next sibling
            // when the child is popped. psTop is not used after the push and is fetched anew on
            // each round.
            CDG_WALK_ENTRY sChild = {psTop->psBlock->sPostDom.apsChildren[psTop->uChild++], 0};
            if (bPreOrder)
                fnVisit(sChild.psBlock);
            QluStackPush(psState, psStack, &sChild);
            continue;
        }
        // The block is copied out because psTop must not be read once its entry is popped.
        CODEBLOCK *psDone = psTop->psBlock;
        QluStackPop(psState, psStack);
        if (!bPreOrder)
            fnVisit(psDone);
    }
    QluStackDelete(psState, psStack);
}

} // namespace

// Works in passes that build on each other: collect the edges with depths and counts, choose
// boundaries bottom-up, link each block to its nearest boundary above, then store the edges. The
// post-dominator tree must be current and rooted at psExit; blocks outside that tree contribute no
// edges.
CONTROL_DEPENDENCE_GRAPH *CreateControlDependenceGraph(COMPILER_STATE *psState, FUNC *psFunc)
{
    CFG *psCfg = &psFunc->sCfg;
    CONTROL_DEPENDENCE_GRAPH *psGraph =
        (CONTROL_DEPENDENCE_GRAPH *)PoolAlloc(psState, sizeof(CONTROL_DEPENDENCE_GRAPH));
    uint32_t uCount = psCfg->uNumBlocks;
    psGraph->uNumBlocks = uCount;
    psGraph->asNodes = (CDG_NODE *)PoolAlloc(psState, uCount * (uint32_t)sizeof(CDG_NODE));
    memset(psGraph->asNodes, 0, uCount * sizeof(CDG_NODE));
    CDG_NODE *asNodes = psGraph->asNodes;

    /* Edges, in pre-order of their owners. */
    uint32_t uNumEdges = 0;
    // An edge is owned by the post-dominator parent of its branch. An edge straight to the owner
    // decides nothing and is skipped: in the diamond B to T or F, then J, the edges T to J and F
    // to J drop out and two remain. CollectEdges must apply the same test, since this count sizes
    // asEdges.
    auto CountEdges = [&](CODEBLOCK *psOwner) {
        for (uint32_t uChild = 0; uChild < psOwner->sPostDom.uNumChildren; uChild++) {
            CODEBLOCK *psBranch = psOwner->sPostDom.apsChildren[uChild];
            for (uint32_t uSucc = 0; uSucc < psBranch->uNumSuccs; uSucc++)
                uNumEdges += psBranch->asSuccs[uSucc].psDest != psOwner ? 1 : 0;
        }
    };
    WalkPostDomTree(psState, psCfg->psExit, true, CountEdges);
    psGraph->uNumEdges = uNumEdges;
    psGraph->asEdges = (CDG_EDGE *)PoolAlloc(psState, uNumEdges * (uint32_t)sizeof(CDG_EDGE));
    uint32_t uEdge = 0;
    auto CollectEdges = [&](CODEBLOCK *psOwner) {
        // Relies on pre-order, where the parent's depth is already known; the root keeps the 0
        // from the memset.
        if (psOwner->sPostDom.psParent != NULL)
            asNodes[psOwner->uIdx].uDepth = asNodes[psOwner->sPostDom.psParent->uIdx].uDepth + 1;
        for (uint32_t uChild = 0; uChild < psOwner->sPostDom.uNumChildren; uChild++) {
            CODEBLOCK *psBranch = psOwner->sPostDom.apsChildren[uChild];
            for (uint32_t uSucc = 0; uSucc < psBranch->uNumSuccs; uSucc++) {
                CODEBLOCK *psTarget = psBranch->asSuccs[uSucc].psDest;
                if (psTarget == psOwner)
                    continue;
                CDG_EDGE sEdge = {psTarget, psOwner, psBranch, uSucc};
                psGraph->asEdges[uEdge++] = sEdge;
                asNodes[psTarget->uIdx].uNumTargets++;
                asNodes[psOwner->uIdx].uNumOwners++;
            }
        }
    };
    WalkPostDomTree(psState, psCfg->psExit, true, CollectEdges);

    // Needs post-order, as each block sums up its children. An edge covers the blocks from its
    // target up to, but not including, its owner, so targets minus owners over a subtree gives the
    // number of edges covering its root. In the diamond T and F have 1 and B has 0; J starts at 0
    // - 2 and the children bring it back to 0.
    auto FindBoundaries = [&](CODEBLOCK *psBlock) {
        CDG_NODE *psNode = &asNodes[psBlock->uIdx];
        psNode->uNumDeps = psNode->uNumTargets - psNode->uNumOwners;
        psNode->uSubtreeSize = 1;
        for (uint32_t uChild = 0; uChild < psBlock->sPostDom.uNumChildren; uChild++) {
            const CDG_NODE *psChild = &asNodes[psBlock->sPostDom.apsChildren[uChild]->uIdx];
            psNode->uNumDeps += psChild->uNumDeps;
            psNode->uSubtreeSize += psChild->uSubtreeSize;
        }
        // A leaf is always a boundary. An inner block is left open only if its answers pay for
        // walking the subtree: with one leaf child and 1 edge, 1 + 1 >= 2 keeps it open, while J
        // in the diamond, with 0 edges and size 4, becomes a boundary.
        psNode->bBoundary =
            !(psBlock->sPostDom.uNumChildren > 0 && psNode->uNumDeps + 1 >= psNode->uSubtreeSize);
        // A query stops at a boundary, so to the blocks above, the whole subtree costs a single
        // visit.
        if (psNode->bBoundary)
            psNode->uSubtreeSize = 1;
    };
    WalkPostDomTree(psState, psCfg->psExit, false, FindBoundaries);

    // Parents must come first, because a block under an open parent takes over that parent's link.
    // The link thus skips open blocks and reaches the nearest boundary above, or NULL if there is
    // none.
    auto CompressParents = [&](CODEBLOCK *psBlock) {
        CODEBLOCK *psParent = psBlock->sPostDom.psParent;
        if (psParent == NULL)
            asNodes[psBlock->uIdx].psCompressedParent = NULL;
        else if (asNodes[psParent->uIdx].bBoundary)
            asNodes[psBlock->uIdx].psCompressedParent = psParent;
        else
            asNodes[psBlock->uIdx].psCompressedParent = asNodes[psParent->uIdx].psCompressedParent;
    };
    WalkPostDomTree(psState, psCfg->psExit, true, CompressParents);

    // Stores the edge at its target, then at each boundary above it that is deeper than the owner.
    // With the target at depth 5, the owner at 2 and boundaries at 4, 3 and 2, the references go
    // to depths 5, 4 and 3. This is what lets a query at a boundary answer from its own list.
    for (uint32_t uStore = 0; uStore < uNumEdges; uStore++) {
        CDG_EDGE *psEdge = &psGraph->asEdges[uStore];
        uint32_t uOwnerDepth = asNodes[psEdge->psOwner->uIdx].uDepth;
        for (CODEBLOCK *psAt = psEdge->psTarget;
             psAt != NULL && asNodes[psAt->uIdx].uDepth > uOwnerDepth;
             psAt = asNodes[psAt->uIdx].psCompressedParent) {
            CDG_EDGE_REF *psRef = (CDG_EDGE_REF *)PoolAlloc(psState, sizeof(CDG_EDGE_REF));
            psRef->psNext = NULL;
            psRef->psEdge = psEdge;
            CDG_NODE *psNode = &asNodes[psAt->uIdx];
            if (psNode->psRefTail != NULL)
                psNode->psRefTail->psNext = psRef;
            else
                psNode->psRefHead = psRef;
            psNode->psRefTail = psRef;
        }
    }
    return psGraph;
}

// Several references can share one edge, so the references go one by one and the edges as a single
// array. Edges handed out by an iterator point into that array and must not be used afterwards.
void FreeControlDependenceGraph(COMPILER_STATE *psState, CONTROL_DEPENDENCE_GRAPH *psGraph)
{
    for (uint32_t uNode = 0; uNode < psGraph->uNumBlocks; uNode++) {
        CDG_EDGE_REF *psRef = psGraph->asNodes[uNode].psRefHead;
        while (psRef != NULL) {
            CDG_EDGE_REF *psNext = psRef->psNext;
            PoolFree(psState, &psRef, sizeof(CDG_EDGE_REF));
            psRef = psNext;
        }
    }
    PoolFree(psState, &psGraph->asEdges, psGraph->uNumEdges * (uint32_t)sizeof(CDG_EDGE));
    PoolFree(psState, &psGraph->asNodes, psGraph->uNumBlocks * (uint32_t)sizeof(CDG_NODE));
    PoolFree(psState, &psGraph, sizeof(CONTROL_DEPENDENCE_GRAPH));
}

// Only sets the start position; the first edge arrives with the first CDGIterator_Next. The graph
// and the post-dominator tree must stay unchanged while the iterator is in use.
void CDGIterator_Init(COMPILER_STATE *psState, CONTROL_DEPENDENCE_GRAPH *psGraph,
                      CODEBLOCK *psBlock, CDG_ITERATOR *psIter)
{
    QLU_ASSERT(psState, psBlock->uIdx < psGraph->uNumBlocks);
    psIter->psState = psState;
    psIter->psGraph = psGraph;
    psIter->psStack = NULL;
    psIter->uDepthLimit = psGraph->asNodes[psBlock->uIdx].uDepth;
    psIter->psCurrent = psBlock;
    psIter->psNextRef = psGraph->asNodes[psBlock->uIdx].psRefHead;
    psIter->psResult = NULL;
}

// Leaves the next edge in psResult, or NULL at the end. It reads the current block's references
// first and then moves through the open blocks below the start. The stack is released only when
// the end is reached, so a caller should run the iterator until psResult is NULL.
void CDGIterator_Next(CDG_ITERATOR *psIter)
{
    COMPILER_STATE *psState = psIter->psState;
    CDG_NODE *asNodes = psIter->psGraph->asNodes;
    for (;;) {
        while (psIter->psNextRef != NULL) {
            CDG_EDGE *psEdge = psIter->psNextRef->psEdge;
            psIter->psNextRef = psIter->psNextRef->psNext;
            // An edge found here or further down covers the start block only if its owner lies
            // strictly above it. With the start at depth 2, an edge owned at depth 1 counts, while
            // one owned at depth 2 or 3 ends too low.
            if (asNodes[psEdge->psOwner->uIdx].uDepth < psIter->uDepthLimit) {
                psIter->psResult = psEdge;
                return;
            }
        }
        // Nothing below a boundary has to be visited, because edges from there that reach past it
        // are stored at the boundary as well. Stopping here also keeps such an edge from being
        // reported twice.
        if (psIter->psCurrent != NULL && !asNodes[psIter->psCurrent->uIdx].bBoundary) {
            if (psIter->psStack == NULL)
                psIter->psStack = QluStackCreate(psState, sizeof(CDG_WALK_ENTRY));
            CDG_WALK_ENTRY sEntry = {psIter->psCurrent, 0};
            QluStackPush(psState, psIter->psStack, &sEntry);
        }
        // Cleared so that the same block cannot be pushed a second time.
        psIter->psCurrent = NULL;
        /* A start block on a boundary pushes nothing: an empty stack is the end. */
        for (;;) {
            if (psIter->psStack == NULL || QluStackEmpty(psIter->psStack)) {
                if (psIter->psStack != NULL)
                    QluStackDelete(psState, psIter->psStack);
                // With the stack, current block and reference all NULL, further calls simply
                // return NULL again.
                psIter->psStack = NULL;
                psIter->psResult = NULL;
                return;
            }
            CDG_WALK_ENTRY *psTop = (CDG_WALK_ENTRY *)QluStackTop(psIter->psStack);
            if (psTop->uChild < psTop->psBlock->sPostDom.uNumChildren) {
                // The child index advances inside the stack entry, so the position survives a
                // return to the caller between two edges.
                psIter->psCurrent = psTop->psBlock->sPostDom.apsChildren[psTop->uChild++];
                psIter->psNextRef = asNodes[psIter->psCurrent->uIdx].psRefHead;
                break;
            }
            QluStackPop(psState, psIter->psStack);
        }
    }
}
