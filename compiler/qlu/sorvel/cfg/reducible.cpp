/*
 * Making a function's flow graph reducible by node splitting.
 *
 * Execution predication needs every loop to have a single header. The graph
 * is reduced with the T1 (drop a self-edge) and T2 (absorb a vertex into its
 * only predecessor) transformations; when that stops short of one vertex,
 * the first vertex left with several predecessors is split: its region (the
 * blocks it absorbed) is copied once for every outside edge into it. The
 * copies are bounded: a function whose copies would exceed three times its
 * size (blocks plus instructions) plus REDUCIBLE_GROWTH_ALLOWANCE ends the
 * compile with UF_ERR_GENERIC rather than grow without end.
 */
#include "cfg/reducible.h"

#include "cfg/agraph.h"
#include "cfg/cfg.h"
#include "cfg/duplicate.h"
#include "data/rbtree.h"

namespace {

// For 10 blocks holding 40 instructions the limit is 3 * 50 + 256 = 406 units, a unit being one
// block or one instruction.
const uint32_t REDUCIBLE_GROWTH_FACTOR = 3;
const uint32_t REDUCIBLE_GROWTH_ALLOWANCE = 256;
// Ends a region list, and as the head of an absorbed vertex marks its region as empty.
const uint32_t REGION_END = 0xFFFFFFFFu;

/* The blocks each vertex has absorbed, as lists of block indices. */
typedef struct _REDUCE_REGIONS {
    // auHead and auTail are indexed by vertex, auNext by block. A block sits in one region at a
    // time, so a single link per block is enough, and the tail lets two regions be joined without
    // a walk.
    uint32_t *auHead;
    uint32_t *auTail;
    uint32_t *auNext;
} REDUCE_REGIONS;

// Counts in the same unit as the result of SplitRegionForEdge, so the copies can be compared with
// a limit derived from this.
uint32_t FunctionSize(const CFG *psCfg)
{
    uint32_t uSize = psCfg->uNumBlocks;
    for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++)
        uSize += psCfg->apsAllBlocks[uIdx]->uInstCount;
    return uSize;
}

/* T1 and T2 until nothing changes; returns the number of absorbed vertices. */
uint32_t ReduceGraph(COMPILER_STATE *psState, AGRAPH *psGraph, uint32_t uExit,
                     REDUCE_REGIONS *psRegions)
{
    uint32_t uCount = AGraph_GetNumVertices(psGraph), uRemoved = 0;
    for (bool bChanged = true; bChanged;) {
        bChanged = false;
        for (uint32_t uVertex = 0; uVertex < uCount; uVertex++) {
            uint32_t uSuccs = AGraph_GetNumSuccessors(psState, psGraph, uVertex);
            uint32_t uPreds = AGraph_GetNumPredecessors(psState, psGraph, uVertex);
            // The exit is never absorbed, so no region contains it and SplitRegionForEdge never
            // has to copy it. A vertex without edges has already been absorbed or is isolated.
            if (uVertex == uExit || (uSuccs == 0 && uPreds == 0))
                continue;
            for (uint32_t uEdge = 0; uEdge < uSuccs; uEdge++) {
                if (AGraph_GetSuccessor(psState, psGraph, uVertex, uEdge) == uVertex) {
                    AGraph_RemoveEdge(psState, psGraph, uVertex, uEdge);
                    bChanged = true;
                    break;
                }
            }
            // Asked again because uPreds predates the T1 step: a vertex with a self-edge and one
            // other predecessor had two and can now be absorbed in the same visit.
            if (AGraph_GetNumPredecessors(psState, psGraph, uVertex) != 1)
                continue;
            uint32_t uPred = AGraph_GetPredecessor(psState, psGraph, uVertex, 0);
            // T2: the predecessor inherits the successors before the vertex loses them. With A->B
            // and B->A, absorbing B gives A an edge to itself, which T1 drops on a later visit;
            // bChanged guarantees another pass.
            for (uint32_t uEdge = 0; uEdge < AGraph_GetNumSuccessors(psState, psGraph, uVertex);
                 uEdge++)
                AGraph_AddEdge(psState, psGraph, uPred,
                               AGraph_GetSuccessor(psState, psGraph, uVertex, uEdge), false);
            // Removing from the end needs no index adjustment. Together with the removal of
            // uPred's edge below, this leaves the vertex without edges, so later passes skip it.
            while (AGraph_GetNumSuccessors(psState, psGraph, uVertex) > 0)
                AGraph_RemoveEdge(psState, psGraph, uVertex,
                                  AGraph_GetNumSuccessors(psState, psGraph, uVertex) - 1);
            for (uint32_t uEdge = 0; uEdge < AGraph_GetNumSuccessors(psState, psGraph, uPred);
                 uEdge++) {
                if (AGraph_GetSuccessor(psState, psGraph, uPred, uEdge) == uVertex) {
                    AGraph_RemoveEdge(psState, psGraph, uPred, uEdge);
                    break;
                }
            }
            // Appends the vertex's region to its predecessor's. The predecessor's head does not
            // change, so a nonempty region begins with the vertex's own block.
            psRegions->auNext[psRegions->auTail[uPred]] = psRegions->auHead[uVertex];
            psRegions->auTail[uPred] = psRegions->auTail[uVertex];
            psRegions->auHead[uVertex] = psRegions->auTail[uVertex] = REGION_END;
            uRemoved++;
            bChanged = true;
        }
    }
    return uRemoved;
}

bool InRegion(const REDUCE_REGIONS *psRegions, uint32_t uVertex, uint32_t uBlockIdx)
{
    for (uint32_t uIdx = psRegions->auHead[uVertex]; uIdx != REGION_END;
         uIdx = psRegions->auNext[uIdx])
        if (uIdx == uBlockIdx)
            return true;
    return false;
}

/* Copies the region of S for the edge from its predecessor uPred, which then
 * leads to the copy of S. Returns the size of the copies. */
uint32_t SplitRegionForEdge(COMPILER_STATE *psState, CFG *psCfg, uint32_t uVertex,
                            CODEBLOCK **apsRegion, uint32_t uRegionCount, uint32_t uPred)
{
    // Works in two passes: all copies exist before any terminator is copied, because a region
    // block may lead to one that comes later in the list, or back to S.
    CODEBLOCK *psSplit = psCfg->apsAllBlocks[uVertex];
    RBTREE *psCopies = IntermediateRegisterMapCreate(psState);
    // Starts at one so that the successor array is never empty, even when no region block has
    // successors.
    uint32_t uSize = 0, uMaxSuccs = 1;
    for (uint32_t uBlock = 0; uBlock < uRegionCount; uBlock++) {
        CODEBLOCK *psCopy = AllocateBlock(psState, psCfg);
        DuplicateBlock(psState, psCopy, apsRegion[uBlock]);
        IntermediateRegisterMapSet(psState, psCopies, apsRegion[uBlock]->uGlobalIdx, psCopy);
        uSize += 1 + psCopy->uInstCount;
        if (apsRegion[uBlock]->uNumSuccs > uMaxSuccs)
            uMaxSuccs = apsRegion[uBlock]->uNumSuccs;
    }
    CODEBLOCK **apsSuccs =
        (CODEBLOCK **)PoolAlloc(psState, uMaxSuccs * (uint32_t)sizeof(CODEBLOCK *));
    for (uint32_t uBlock = 0; uBlock < uRegionCount; uBlock++) {
        CODEBLOCK *psBlock = apsRegion[uBlock];
        QLU_ASSERT(psState, psBlock != psCfg->psExit);
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
            // A successor inside the region is replaced by its copy, which keeps loops within the
            // copy; one outside stays the shared original. An edge back to S thus becomes an edge
            // to the copy of S.
            CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
            CODEBLOCK *psCopy =
                (CODEBLOCK *)IntermediateRegisterMapGet(psCopies, psSucc->uGlobalIdx);
            apsSuccs[uSucc] = psCopy != NULL ? psCopy : psSucc;
        }
        CopyBlockTerminator(psState,
                            (CODEBLOCK *)IntermediateRegisterMapGet(psCopies, psBlock->uGlobalIdx),
                            psBlock, apsSuccs);
    }
    PoolFree(psState, &apsSuccs, uMaxSuccs * (uint32_t)sizeof(CODEBLOCK *));

    CODEBLOCK *psSplitCopy = (CODEBLOCK *)IntermediateRegisterMapGet(psCopies, psSplit->uGlobalIdx);
    // Taken by value, since RemovePredecessor changes the array it comes from. Its psDest is the
    // predecessor block and its uDestIdx the successor slot there, both needed to redirect the
    // branch.
    CODEBLOCK_EDGE sEdge = psSplit->asPreds[uPred];
    RemovePredecessor(psState, psSplit, uPred);
    sEdge.psDest->asSuccs[sEdge.uDestIdx].psDest = psSplitCopy;
    sEdge.psDest->asSuccs[sEdge.uDestIdx].uDestIdx =
        AddPredecessorEdge(psState, psSplitCopy, sEdge.psDest, sEdge.uDestIdx);
    RBTree_Destroy(psState, psCopies);
    return uSize;
}

/* One round: true when the graph reduced, else the split was made. */
bool ReduceOrSplit(COMPILER_STATE *psState, FUNC *psFunc, uint32_t *puCopied, uint32_t uLimit)
{
    CFG *psCfg = &psFunc->sCfg;
    uint32_t uCount = psCfg->uNumBlocks;
    // The graph is rebuilt in each round because the previous split and CleanupCFG changed the
    // blocks.
    AGRAPH *psGraph = AGraph_Create(psState);
    QLU_ASSERT(psState, AGraph_GetNumVertices(psGraph) == 0);
    AGraph_AddVertices(psState, psGraph, uCount);
    REDUCE_REGIONS sRegions;
    // One allocation holds the three arrays, so freeing auHead releases them all.
    sRegions.auHead = (uint32_t *)PoolAlloc(psState, 3 * uCount * (uint32_t)sizeof(uint32_t));
    sRegions.auTail = sRegions.auHead + uCount;
    sRegions.auNext = sRegions.auTail + uCount;
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        CODEBLOCK *psBlock = psCfg->apsAllBlocks[uIdx];
        AGraph_SetVertex(psState, psGraph, uIdx, psBlock, psBlock->uNumSuccs);
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++)
            AGraph_AddEdge(psState, psGraph, uIdx, psBlock->asSuccs[uSucc].psDest->uIdx, true);
        sRegions.auHead[uIdx] = sRegions.auTail[uIdx] = uIdx;
        sRegions.auNext[uIdx] = REGION_END;
    }
    AGraph_ComputePredecessors(psState, psGraph, 0, uCount);

    uint32_t uEntry = psCfg->psEntry->uIdx, uExit = psCfg->psExit->uIdx;
    uint32_t uRemoved = ReduceGraph(psState, psGraph, uExit, &sRegions);
    QLU_ASSERT(psState, AGraph_GetNumVertices(psGraph) == uCount);
    QLU_ASSERT(psState, AGraph_GetNumPredecessors(psState, psGraph, uEntry) == 0);
    QLU_ASSERT(psState, AGraph_GetNumSuccessors(psState, psGraph, uExit) == 0);
    // Entry and exit both survive a full reduction: the entry has no predecessor and the exit is
    // skipped. With 5 blocks, 3 absorbed vertices mean success.
    bool bReducible = uRemoved + 2 >= uCount;
    if (bReducible) {
        uint32_t uEntrySuccs = AGraph_GetNumSuccessors(psState, psGraph, uEntry);
        QLU_ASSERT(psState,
                   uEntrySuccs == 0 || (uEntrySuccs == 1 &&
                                        AGraph_GetSuccessor(psState, psGraph, uEntry, 0) == uExit));
    } else {
        // Suppose E leads to A and B, which lead to each other. Neither can be absorbed; if A is
        // split and its edge from B redirected to a copy, A has only E and the copy only B, so the
        // next round can absorb both.
        uint32_t uSplit = 0;
        bool bSplitNodes = false;
        for (; uSplit < uCount; uSplit++) {
            if (uSplit != uExit && AGraph_GetNumPredecessors(psState, psGraph, uSplit) >= 2) {
                bSplitNodes = true;
                break;
            }
        }
        QLU_ASSERT(psState, bSplitNodes);
        CODEBLOCK *psSplit = psCfg->apsAllBlocks[uSplit];
        QLU_ASSERT(psState, psSplit->uNumPreds > 1);
        uint32_t uRegionCount = 0;
        for (uint32_t uIdx = sRegions.auHead[uSplit]; uIdx != REGION_END;
             uIdx = sRegions.auNext[uIdx])
            uRegionCount++;
        CODEBLOCK **apsRegion =
            (CODEBLOCK **)PoolAlloc(psState, uRegionCount * (uint32_t)sizeof(CODEBLOCK *));
        uRegionCount = 0;
        for (uint32_t uIdx = sRegions.auHead[uSplit]; uIdx != REGION_END;
             uIdx = sRegions.auNext[uIdx])
            apsRegion[uRegionCount++] = psCfg->apsAllBlocks[uIdx];
        // Slot 0 is never redirected. The index advances only past edges from inside the region,
        // as a split removes the slot it handled: with three outside edges, slot 1 is split twice
        // and one predecessor remains.
        for (uint32_t uPred = 1; uPred < psSplit->uNumPreds;) {
            CODEBLOCK *psPred = psSplit->asPreds[uPred].psDest;
            if (psPred->psOwner == psCfg && psPred->uIdx < uCount &&
                InRegion(&sRegions, uSplit, psPred->uIdx)) {
                uPred++;
                continue;
            }
            *puCopied += SplitRegionForEdge(psState, psCfg, uSplit, apsRegion, uRegionCount, uPred);
            // Checked after each copy, so the limit is overshot by at most one region before the
            // abort below.
            if (*puCopied > uLimit)
                break;
        }
        PoolFree(psState, &apsRegion, uRegionCount * (uint32_t)sizeof(CODEBLOCK *));
    }
    PoolFree(psState, &sRegions.auHead, 3 * uCount * (uint32_t)sizeof(uint32_t));
    AGraph_Destroy(psState, psGraph);
    if (*puCopied > uLimit)
        QLU_ABORT(
            psState, UF_ERR_GENERIC,
            "the control flow cannot be made reducible without copying more than three times the "
            "function's code");
    return bReducible;
}

} // namespace

void MakeCFGReducible(COMPILER_STATE *psState, FUNC *psFunc)
{
    CFG *psCfg = &psFunc->sCfg;
    // Fixed before the first split, while uCopied accumulates over all rounds; growth therefore
    // cannot raise its own limit.
    uint32_t uLimit = REDUCIBLE_GROWTH_FACTOR * FunctionSize(psCfg) + REDUCIBLE_GROWTH_ALLOWANCE;
    uint32_t uCopied = 0;
    // CleanupCFG runs only after a split, so a graph that reduces at once is left untouched.
    while (psCfg->uNumBlocks > 1 && !ReduceOrSplit(psState, psFunc, &uCopied, uLimit))
        CleanupCFG(psState, psCfg, NULL, NULL);
}
