/*
 * The adjacency graph: successor lists grow one entry at a time, and
 * predecessor lists are built once with exact sizes.
 */
#include <string.h>

#include "cfg/agraph.h"

// Stores a directed graph as an array of vertices, each with a growable successor list and
// predecessor list of vertex numbers. Vertices are appended first, then filled in once and joined
// by edges. An edge can be recorded on both sides as it is added, or on the successor side alone,
// with one later pass building the predecessor lists for a range. Resizing goes through a single
// helper that keeps the recorded capacity equal to the allocated size, because the pool is told
// the old size on each resize. Vertex numbers and edge positions are asserted before use.
static void ResizeEdgeList(COMPILER_STATE *psState, AGRAPH_EDGE_LIST *psList, uint32_t uCapacity)
{
    psList->auAdjacent = (uint32_t *)PoolRealloc(psState, psList->auAdjacent,
                                                 psList->uMaxNumAdjacent * (uint32_t)sizeof(uint32_t),
                                                 uCapacity * (uint32_t)sizeof(uint32_t));
    psList->uMaxNumAdjacent = uCapacity;
}

static void EdgeList_Append(COMPILER_STATE *psState, AGRAPH_EDGE_LIST *psList, uint32_t uVertex)
{
    // A full list grows by exactly one slot, so a list that was not presized is reallocated on
    // each append; AGraph_SetVertex can reserve successor slots to avoid this.
    if (psList->uNumAdjacent == psList->uMaxNumAdjacent)
        ResizeEdgeList(psState, psList, psList->uMaxNumAdjacent + 1);
    psList->auAdjacent[psList->uNumAdjacent++] = uVertex;
}

/* The last entry fills the hole; the list shrinks to its length. */
static void EdgeList_Remove(COMPILER_STATE *psState, AGRAPH_EDGE_LIST *psList, uint32_t uEdge)
{
    psList->auAdjacent[uEdge] = psList->auAdjacent[psList->uNumAdjacent - 1];
    psList->uNumAdjacent--;
    // Shrinking to the exact length also gives up any capacity reserved through AGraph_SetVertex,
    // and the position of the former last entry changes, so positions held across a removal go
    // stale.
    ResizeEdgeList(psState, psList, psList->uNumAdjacent);
}

static void FreeEdgeList(COMPILER_STATE *psState, AGRAPH_EDGE_LIST *psList)
{
    ResizeEdgeList(psState, psList, 0);
    psList->uNumAdjacent = 0;
}

static AGRAPH_VERTEX *GetVertex(COMPILER_STATE *psState, const AGRAPH *psGraph, uint32_t uVertex)
{
    QLU_ASSERT(psState, uVertex < psGraph->uNumVertices);
    return &psGraph->asVertices[uVertex];
}

AGRAPH *AGraph_Create(COMPILER_STATE *psState)
{
    AGRAPH *psGraph = (AGRAPH *)PoolAlloc(psState, sizeof(AGRAPH));
    psGraph->uNumVertices = 0;
    psGraph->asVertices = NULL;
    return psGraph;
}

uint32_t AGraph_AddVertices(COMPILER_STATE *psState, AGRAPH *psGraph, uint32_t uCount)
{
    uint32_t uFirst = psGraph->uNumVertices;
    // Bounds the new total so that the byte size computed below fits in 32 bits.
    QLU_ASSERT(psState, uCount <= UINT32_MAX / sizeof(AGRAPH_VERTEX) - uFirst);
    /* The growth comes zeroed. */
    psGraph->asVertices = (AGRAPH_VERTEX *)PoolRealloc(
        psState, psGraph->asVertices, uFirst * (uint32_t)sizeof(AGRAPH_VERTEX),
        (uFirst + uCount) * (uint32_t)sizeof(AGRAPH_VERTEX));
    // The array may have moved, so an AGRAPH_VERTEX pointer taken before this call must be fetched
    // again by number.
    psGraph->uNumVertices = uFirst + uCount;
    return uFirst;
}

void AGraph_SetVertex(COMPILER_STATE *psState, AGRAPH *psGraph, uint32_t uVertex, void *pvData,
                      uint32_t uSuccessorCapacity)
{
    AGRAPH_VERTEX *psVertex = GetVertex(psState, psGraph, uVertex);
    // New vertices start with null data, so this catches a second setting of the same vertex,
    // provided the first one stored a non-null pointer.
    QLU_ASSERT(psState, psVertex->pvData == NULL);
    psVertex->pvData = pvData;
    if (uSuccessorCapacity != 0)
        ResizeEdgeList(psState, &psVertex->sSuccessors, uSuccessorCapacity);
}

void AGraph_AddEdge(COMPILER_STATE *psState, AGRAPH *psGraph, uint32_t uSrc, uint32_t uDst,
                    bool bSuccessorsOnly)
{
    AGRAPH_VERTEX *psSrc = GetVertex(psState, psGraph, uSrc);
    AGRAPH_VERTEX *psDst = GetVertex(psState, psGraph, uDst);
    // The linear search keeps successor lists free of duplicates. A repeated edge returns before
    // either list is touched, so adding an edge again with bSuccessorsOnly false does not supply a
    // predecessor entry that the first call left out.
    for (uint32_t uEdge = 0; uEdge < psSrc->sSuccessors.uNumAdjacent; uEdge++)
        if (psSrc->sSuccessors.auAdjacent[uEdge] == uDst)
            return;
    EdgeList_Append(psState, &psSrc->sSuccessors, uDst);
    if (!bSuccessorsOnly)
        EdgeList_Append(psState, &psDst->sPredecessors, uSrc);
}

void AGraph_RemoveEdge(COMPILER_STATE *psState, AGRAPH *psGraph, uint32_t uSrc, uint32_t uEdge)
{
    AGRAPH_VERTEX *psSrc = GetVertex(psState, psGraph, uSrc);
    QLU_ASSERT(psState, uEdge < psSrc->sSuccessors.uNumAdjacent);
    AGRAPH_VERTEX *psDst = GetVertex(psState, psGraph, psSrc->sSuccessors.auAdjacent[uEdge]);

    // Not finding uSrc here is accepted: the edge may have been added with bSuccessorsOnly, in
    // which case there is no predecessor entry to drop.
    for (uint32_t uPred = 0; uPred < psDst->sPredecessors.uNumAdjacent; uPred++) {
        if (psDst->sPredecessors.auAdjacent[uPred] == uSrc) {
            EdgeList_Remove(psState, &psDst->sPredecessors, uPred);
            break;
        }
    }
    EdgeList_Remove(psState, &psSrc->sSuccessors, uEdge);
}

void AGraph_ComputePredecessors(COMPILER_STATE *psState, AGRAPH *psGraph, uint32_t uFirst,
                                uint32_t uEnd)
{
    QLU_ASSERT(psState, uFirst <= uEnd && uEnd <= psGraph->uNumVertices);

    // Emptying the lists first sets both counters to zero, which the counting below relies on.
    // Predecessors from outside the range are dropped too and are not rebuilt.
    for (uint32_t uVertex = uFirst; uVertex < uEnd; uVertex++)
        FreeEdgeList(psState, &psGraph->asVertices[uVertex].sPredecessors);
    for (uint32_t uVertex = uFirst; uVertex < uEnd; uVertex++) {
        AGRAPH_EDGE_LIST *psSuccs = &psGraph->asVertices[uVertex].sSuccessors;
        for (uint32_t uEdge = 0; uEdge < psSuccs->uNumAdjacent; uEdge++) {
            uint32_t uSucc = psSuccs->auAdjacent[uEdge];
            QLU_ASSERT(psState, uSucc >= uFirst && uSucc < uEnd);
            // The capacity field serves as the counter here, before any storage exists. With edges
            // 0->2 and 1->2, vertex 2 counts to 2, gets two slots, and is then filled with 0 and
            // 1.
            psGraph->asVertices[uSucc].sPredecessors.uMaxNumAdjacent++;
        }
    }
    for (uint32_t uVertex = uFirst; uVertex < uEnd; uVertex++) {
        AGRAPH_EDGE_LIST *psPreds = &psGraph->asVertices[uVertex].sPredecessors;
        psPreds->auAdjacent =
            (uint32_t *)PoolAlloc(psState, psPreds->uMaxNumAdjacent * (uint32_t)sizeof(uint32_t));
    }
    for (uint32_t uVertex = uFirst; uVertex < uEnd; uVertex++) {
        AGRAPH_EDGE_LIST *psSuccs = &psGraph->asVertices[uVertex].sSuccessors;
        for (uint32_t uEdge = 0; uEdge < psSuccs->uNumAdjacent; uEdge++) {
            AGRAPH_EDGE_LIST *psPreds = &psGraph->asVertices[psSuccs->auAdjacent[uEdge]].sPredecessors;
            // The slots were counted from these same successor lists, so the fill ends exactly at
            // capacity. Sources are visited in rising order, which leaves each predecessor list
            // sorted by vertex number.
            psPreds->auAdjacent[psPreds->uNumAdjacent++] = uVertex;
        }
    }
}

uint32_t AGraph_GetNumVertices(const AGRAPH *psGraph)
{
    return psGraph->uNumVertices;
}

uint32_t AGraph_GetNumAdjacent(COMPILER_STATE *psState, const AGRAPH *psGraph, uint32_t uVertex,
                               bool bSuccessors)
{
    const AGRAPH_VERTEX *psVertex = GetVertex(psState, psGraph, uVertex);
    return bSuccessors ? psVertex->sSuccessors.uNumAdjacent : psVertex->sPredecessors.uNumAdjacent;
}

uint32_t AGraph_GetNumPredecessors(COMPILER_STATE *psState, const AGRAPH *psGraph, uint32_t uVertex)
{
    return AGraph_GetNumAdjacent(psState, psGraph, uVertex, false);
}

uint32_t AGraph_GetNumSuccessors(COMPILER_STATE *psState, const AGRAPH *psGraph, uint32_t uVertex)
{
    return AGraph_GetNumAdjacent(psState, psGraph, uVertex, true);
}

static uint32_t GetAdjacent(COMPILER_STATE *psState, const AGRAPH *psGraph, uint32_t uVertex,
                            bool bSuccessors, uint32_t uEdge)
{
    const AGRAPH_VERTEX *psVertex = GetVertex(psState, psGraph, uVertex);
    const AGRAPH_EDGE_LIST *psList = bSuccessors ? &psVertex->sSuccessors : &psVertex->sPredecessors;
    QLU_ASSERT(psState, uEdge < psList->uNumAdjacent);
    return psList->auAdjacent[uEdge];
}

uint32_t AGraph_GetPredecessor(COMPILER_STATE *psState, const AGRAPH *psGraph, uint32_t uVertex,
                               uint32_t uEdge)
{
    return GetAdjacent(psState, psGraph, uVertex, false, uEdge);
}

uint32_t AGraph_GetSuccessor(COMPILER_STATE *psState, const AGRAPH *psGraph, uint32_t uVertex,
                             uint32_t uEdge)
{
    return GetAdjacent(psState, psGraph, uVertex, true, uEdge);
}

// Frees the lists before the array that holds them, and the array before the graph that knows its
// size. The pvData pointers are not freed, and the caller's own graph pointer is left dangling.
void AGraph_Destroy(COMPILER_STATE *psState, AGRAPH *psGraph)
{
    for (uint32_t uVertex = 0; uVertex < psGraph->uNumVertices; uVertex++) {
        FreeEdgeList(psState, &psGraph->asVertices[uVertex].sPredecessors);
        FreeEdgeList(psState, &psGraph->asVertices[uVertex].sSuccessors);
    }
    PoolFree(psState, &psGraph->asVertices, psGraph->uNumVertices * (uint32_t)sizeof(AGRAPH_VERTEX));
    PoolFree(psState, &psGraph, sizeof(AGRAPH));
}
