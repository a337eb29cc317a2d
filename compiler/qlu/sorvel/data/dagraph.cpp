/*
 * The DAG under the instruction dependency graph. Edges are kept three ways:
 * the lists for walking, the edge matrix for queries, and the counts with the
 * edge-free sets for the scheduler. The optional closure is kept exact on
 * every new edge, so path queries never walk the graph.
 */
#include "data/dagraph.h"

#include <algorithm>
#include <vector>

#include "compiler_state.h"
#include "data/stack.h"
#include "dgraph.h"
#include "inst.h"
#include "ir/insttab.h"

namespace
{

int32_t CompareAscending(void *pvData, const RBTREE_NODE *psA, const RBTREE_NODE *psB)
{
    (void)pvData;
    return CompareUnsigned(reinterpret_cast<const DAGRAPH_ENTRY *>(psA)->uVertex,
                           reinterpret_cast<const DAGRAPH_ENTRY *>(psB)->uVertex);
}

int32_t CompareDescending(void *pvData, const RBTREE_NODE *psA, const RBTREE_NODE *psB)
{
    return CompareAscending(pvData, psB, psA);
}

void CheckVertex(COMPILER_STATE *psState, const DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex)
{
    QLU_ASSERT(psState, uSrcVertex < psGraph->uVertexCount);
    QLU_ASSERT(psState, uDestVertex < psGraph->uVertexCount);
}

/*
 * A new path from src to dest: dest and every vertex dest reaches gain src
 * and everything that reaches src. A vertex whose row already holds src has
 * all of that, and so have the vertices it reaches, so the walk stops there.
 */
void ExtendClosure(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex)
{
    GRAPH *psClosure = psGraph->psConnectedMatrix;
    QLU_STACK *psStack = QluStackCreate(psState, sizeof(uint32_t));
    uint32_t uVertex = uDestVertex;

    for (;;)
    {
        if (!Graph_IsEdge(psState, psClosure, uVertex, uSrcVertex))
        {
            Graph_SetEdge(psState, psClosure, uVertex, uSrcVertex, true);
            Graph_OrRow(psState, psClosure, uVertex, Graph_FindRow(psState, psClosure, uSrcVertex));
            ADJACENCY_LIST_ITERATOR sIter;
            for (AdjacencyListIterator_Initialize(&psGraph->asVertices[uVertex].sSuccessors, &sIter);
                 AdjacencyListIterator_Continue(&sIter); AdjacencyListIterator_Next(&sIter))
            {
                uint32_t uSucc = AdjacencyListIterator_Current(&sIter);
                QluStackPush(psState, psStack, &uSucc);
            }
        }
        if (QluStackEmpty(psStack))
        {
            break;
        }
        uVertex = *static_cast<uint32_t *>(QluStackTop(psStack));
        QluStackPop(psState, psStack);
    }
    QluStackDelete(psState, psStack);
}

void DropEdgeCount(COMPILER_STATE *psState, uint32_t *puCount, RBTREE *psSet, DAGRAPH_ENTRY **ppsEntry,
                   uint32_t uVertex)
{
    (*puCount)--;
    if (*puCount == 0)
    {
        DAGraph_AddEntry(psState, psSet, ppsEntry, uVertex);
    }
}

} // namespace

void DAGraph_AddEntry(COMPILER_STATE *psState, RBTREE *psSet, DAGRAPH_ENTRY **ppsEntry, uint32_t uVertex)
{
    QLU_ASSERT(psState, (*ppsEntry) == NULL);
    DAGRAPH_ENTRY *psEntry = static_cast<DAGRAPH_ENTRY *>(PoolAlloc(psState, sizeof(DAGRAPH_ENTRY)));
    psEntry->uVertex = uVertex;
    RBTree_InsertNode(psState, psSet, &psEntry->sNode);
    *ppsEntry = psEntry;
}

void DAGraph_RemoveEntry(COMPILER_STATE *psState, RBTREE *psSet, DAGRAPH_ENTRY **ppsEntry)
{
    if (*ppsEntry == nullptr)
    {
        return;
    }
    RBTree_RemoveNode(psState, psSet, &(*ppsEntry)->sNode);
    PoolFree(psState, ppsEntry, sizeof(DAGRAPH_ENTRY));
}

DAGRAPH *DAGraph_Create(COMPILER_STATE *psState, uint32_t uMaximumVertexCount)
{
    DAGRAPH *psGraph = static_cast<DAGRAPH *>(PoolAlloc(psState, sizeof(DAGRAPH)));
    psGraph->uVertexCount = 0;
    psGraph->uMaximumVertexCount = uMaximumVertexCount;
    psGraph->asVertices = static_cast<DAGRAPH_VERTEX *>(
        PoolAlloc(psState, uMaximumVertexCount * static_cast<uint32_t>(sizeof(DAGRAPH_VERTEX))));
    psGraph->psEdgeMatrix = Graph_Create(psState, DAGRAPH_MATRIX_SIZE_HINT, GRAPH_FLAGS_DIRECTED);
    psGraph->psConnectedMatrix = nullptr;
    RBTree_InitIntrusive(&psGraph->sNoSuccessors, CompareDescending, nullptr);
    RBTree_InitIntrusive(&psGraph->sNoPredecessors, CompareAscending, nullptr);
    return psGraph;
}

uint32_t DAGraph_AddVertex(COMPILER_STATE *psState, DAGRAPH *psGraph, void *pvData)
{
    QLU_ASSERT(psState, psGraph->uVertexCount <= psGraph->uMaximumVertexCount);
    if (psGraph->uVertexCount == psGraph->uMaximumVertexCount)
    {
        /* Doubling keeps a graph grown one vertex at a time linear in copying. */
        uint32_t uNewMaximum = psGraph->uMaximumVertexCount * 2 + 1;
        uint32_t uVertexBytes = static_cast<uint32_t>(sizeof(DAGRAPH_VERTEX));
        psGraph->asVertices = static_cast<DAGRAPH_VERTEX *>(PoolRealloc(
            psState, psGraph->asVertices, psGraph->uMaximumVertexCount * uVertexBytes, uNewMaximum * uVertexBytes));
        psGraph->uMaximumVertexCount = uNewMaximum;
    }
    uint32_t uVertex = psGraph->uVertexCount++;
    DAGRAPH_VERTEX *psVertex = &psGraph->asVertices[uVertex];
    psVertex->uIncomingEdgeCount = 0;
    psVertex->uOutgoingEdgeCount = 0;
    AdjacencyList_Init(&psVertex->sPredecessors);
    AdjacencyList_Init(&psVertex->sSuccessors);
    psVertex->psNoSuccessorEntry = nullptr;
    psVertex->psNoPredecessorEntry = nullptr;
    psVertex->pvData = pvData;
    DAGraph_AddEntry(psState, &psGraph->sNoSuccessors, &psVertex->psNoSuccessorEntry, uVertex);
    DAGraph_AddEntry(psState, &psGraph->sNoPredecessors, &psVertex->psNoPredecessorEntry, uVertex);
    return uVertex;
}

bool DAGraph_IsEdge(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex)
{
    CheckVertex(psState, psGraph, uSrcVertex, uDestVertex);
    return Graph_IsEdge(psState, psGraph->psEdgeMatrix, uDestVertex, uSrcVertex);
}

bool DAGraph_IsConnected(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex)
{
    CheckVertex(psState, psGraph, uSrcVertex, uDestVertex);
    QLU_ASSERT(psState, psGraph->psConnectedMatrix != NULL);
    return Graph_IsEdge(psState, psGraph->psConnectedMatrix, uDestVertex, uSrcVertex);
}

void DAGraph_LinkEdge(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex)
{
    DAGRAPH_VERTEX *psSrcVertex = &psGraph->asVertices[uSrcVertex];
    DAGRAPH_VERTEX *psDestVertex = &psGraph->asVertices[uDestVertex];

    if (psSrcVertex->uOutgoingEdgeCount == 0)
    {
        DAGraph_RemoveEntry(psState, &psGraph->sNoSuccessors, &psSrcVertex->psNoSuccessorEntry);
    }
    psSrcVertex->uOutgoingEdgeCount++;
    AdjacencyList_Append(psState, &psSrcVertex->sSuccessors, uDestVertex);
    if (psDestVertex->uIncomingEdgeCount == 0)
    {
        DAGraph_RemoveEntry(psState, &psGraph->sNoPredecessors, &psDestVertex->psNoPredecessorEntry);
    }
    psDestVertex->uIncomingEdgeCount++;
    AdjacencyList_Append(psState, &psDestVertex->sPredecessors, uSrcVertex);
    Graph_SetEdge(psState, psGraph->psEdgeMatrix, uDestVertex, uSrcVertex, true);
}

void DAGraph_AddEdge(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex)
{
    CheckVertex(psState, psGraph, uSrcVertex, uDestVertex);
    QLU_ASSERT(psState, uSrcVertex != uDestVertex);
    QLU_ASSERT(psState, !DAGraph_IsEdge(psState, psGraph, uDestVertex, uSrcVertex));
    QLU_ASSERT(psState,
               psGraph->psConnectedMatrix == NULL || !DAGraph_IsConnected(psState, psGraph, uDestVertex, uSrcVertex));
    if (DAGraph_IsEdge(psState, psGraph, uSrcVertex, uDestVertex))
    {
        return;
    }
    DAGraph_LinkEdge(psState, psGraph, uSrcVertex, uDestVertex);
    if (psGraph->psConnectedMatrix != nullptr && !DAGraph_IsConnected(psState, psGraph, uSrcVertex, uDestVertex))
    {
        ExtendClosure(psState, psGraph, uSrcVertex, uDestVertex);
    }
}

namespace
{

/* Drops an edge; the list of an end that is leaving the graph keeps its entry, since the whole list
 * goes with that end. */
void UnlinkEdge(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex,
                uint32_t uLeavingVertex)
{
    CheckVertex(psState, psGraph, uSrcVertex, uDestVertex);
    DAGRAPH_VERTEX *psSrcVertex = &psGraph->asVertices[uSrcVertex];
    DAGRAPH_VERTEX *psDestVertex = &psGraph->asVertices[uDestVertex];

    QLU_ASSERT(psState, psDestVertex->uIncomingEdgeCount > 0);
    QLU_ASSERT(psState, psSrcVertex->uOutgoingEdgeCount > 0);
    if (uLeavingVertex != uSrcVertex)
    {
        AdjacencyList_Remove(psState, &psSrcVertex->sSuccessors, uDestVertex);
    }
    if (uLeavingVertex != uDestVertex)
    {
        AdjacencyList_Remove(psState, &psDestVertex->sPredecessors, uSrcVertex);
    }
    DropEdgeCount(psState, &psSrcVertex->uOutgoingEdgeCount, &psGraph->sNoSuccessors, &psSrcVertex->psNoSuccessorEntry,
                  uSrcVertex);
    DropEdgeCount(psState, &psDestVertex->uIncomingEdgeCount, &psGraph->sNoPredecessors,
                  &psDestVertex->psNoPredecessorEntry, uDestVertex);
    Graph_SetEdge(psState, psGraph->psEdgeMatrix, uDestVertex, uSrcVertex, false);
}

} // namespace

void DAGraph_UnlinkEdge(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex)
{
    UnlinkEdge(psState, psGraph, uSrcVertex, uDestVertex, DAGRAPH_NO_VERTEX);
}

void DAGraph_UnlinkEdgesOf(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uVertex, bool bSuccessors,
                           PFN_DAGRAPH_UNLINKED pfnUnlinked, void *pvUserData)
{
    QLU_ASSERT(psState, uVertex < psGraph->uVertexCount);
    ADJACENCY_LIST *psList =
        bSuccessors ? &psGraph->asVertices[uVertex].sSuccessors : &psGraph->asVertices[uVertex].sPredecessors;
    /* The vertex's own list is not changed by the unlinking, so it is walked in place. */
    ADJACENCY_LIST_ITERATOR sIter;
    for (AdjacencyListIterator_Initialize(psList, &sIter); AdjacencyListIterator_Continue(&sIter);
         AdjacencyListIterator_Next(&sIter))
    {
        uint32_t uOther = AdjacencyListIterator_Current(&sIter);
        if (bSuccessors)
        {
            UnlinkEdge(psState, psGraph, uVertex, uOther, uVertex);
        }
        else
        {
            UnlinkEdge(psState, psGraph, uOther, uVertex, uVertex);
        }
        if (pfnUnlinked != nullptr)
        {
            pfnUnlinked(pvUserData, uOther);
        }
    }
    AdjacencyList_Free(psState, psList);
}

void DAGraph_RemoveVertex(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uVertex)
{
    CheckVertex(psState, psGraph, uVertex, uVertex);
    DAGRAPH_VERTEX *psVertex = &psGraph->asVertices[uVertex];
    if (psGraph->psConnectedMatrix != nullptr)
    {
        /* The scheduler removes every vertex in turn: freeing each closure row as it goes would
         * walk the closure's n^2 bits inside the scheduling loop. */
        Graph_RetireRow(psState, psGraph->psConnectedMatrix, uVertex);
    }
    DAGraph_RemoveEntry(psState, &psGraph->sNoSuccessors, &psVertex->psNoSuccessorEntry);
    DAGraph_RemoveEntry(psState, &psGraph->sNoPredecessors, &psVertex->psNoPredecessorEntry);
    psVertex->uIncomingEdgeCount = DAGRAPH_REMOVED_VERTEX;
    psVertex->uOutgoingEdgeCount = DAGRAPH_REMOVED_VERTEX;
    AdjacencyList_Free(psState, &psVertex->sPredecessors);
    AdjacencyList_Free(psState, &psVertex->sSuccessors);
    Graph_ClearRow(psState, psGraph->psEdgeMatrix, uVertex);
}

void DAGraph_ComputeConnectedMatrix(COMPILER_STATE *psState, DAGRAPH *psGraph)
{
    Graph_Free(psState, &psGraph->psConnectedMatrix);
    GRAPH *psClosure = Graph_Create(psState, DAGRAPH_MATRIX_SIZE_HINT, GRAPH_FLAGS_DIRECTED);
    psGraph->psConnectedMatrix = psClosure;

    uint32_t uCount = psGraph->uVertexCount;
    uint32_t uWordBytes = static_cast<uint32_t>(sizeof(uint32_t));
    uint32_t *puRemaining = static_cast<uint32_t *>(PoolAlloc(psState, uCount * uWordBytes));
    uint32_t *puReady = static_cast<uint32_t *>(PoolAlloc(psState, uCount * uWordBytes));
    uint32_t *puPlace = static_cast<uint32_t *>(PoolAlloc(psState, uCount * uWordBytes));
    uint32_t uReadyHead = 0, uReadyTail = 0;

    for (uint32_t uVertex = 0; uVertex < uCount; uVertex++)
    {
        puRemaining[uVertex] = psGraph->asVertices[uVertex].uIncomingEdgeCount;
        if (puRemaining[uVertex] == 0)
        {
            puReady[uReadyTail++] = uVertex;
        }
    }
    /*
     * A predecessor already in the row came in with the row of a later one
     * it reaches, and brought its own row with it: only the predecessors
     * that no later predecessor reaches are ORed in. Taking them latest
     * first (by their place in the walk) finds the most of those that can
     * be skipped, so a block whose instructions each depend on many earlier
     * ones costs about one row OR per edge of its transitive reduction.
     */
    std::vector<uint32_t> auPredecessors;
    while (uReadyHead < uReadyTail)
    {
        uint32_t uVertex = puReady[uReadyHead];
        puPlace[uVertex] = uReadyHead++;
        ADJACENCY_LIST_ITERATOR sIter;
        auPredecessors.clear();
        for (AdjacencyListIterator_Initialize(&psGraph->asVertices[uVertex].sPredecessors, &sIter);
             AdjacencyListIterator_Continue(&sIter); AdjacencyListIterator_Next(&sIter))
        {
            uint32_t uFromVertex = AdjacencyListIterator_Current(&sIter);
            QLU_ASSERT(psState, puRemaining[uFromVertex] == 0);
            auPredecessors.push_back(uFromVertex);
        }
        std::sort(auPredecessors.begin(), auPredecessors.end(),
                  [puPlace](uint32_t uA, uint32_t uB) { return puPlace[uA] > puPlace[uB]; });
        for (uint32_t uFromVertex : auPredecessors)
        {
            if (Graph_IsEdge(psState, psClosure, uVertex, uFromVertex))
            {
                continue;
            }
            Graph_SetEdge(psState, psClosure, uVertex, uFromVertex, true);
            Graph_OrRow(psState, psClosure, uVertex, Graph_FindRow(psState, psClosure, uFromVertex));
        }
        for (AdjacencyListIterator_Initialize(&psGraph->asVertices[uVertex].sSuccessors, &sIter);
             AdjacencyListIterator_Continue(&sIter); AdjacencyListIterator_Next(&sIter))
        {
            uint32_t uToVertex = AdjacencyListIterator_Current(&sIter);
            QLU_ASSERT(psState, puRemaining[uToVertex] > 0);
            if (--puRemaining[uToVertex] == 0)
            {
                puReady[uReadyTail++] = uToVertex;
            }
        }
    }
    PoolFree(psState, &puPlace, uCount * uWordBytes);
    PoolFree(psState, &puReady, uCount * uWordBytes);
    PoolFree(psState, &puRemaining, uCount * uWordBytes);
}

void DAGraph_Free(COMPILER_STATE *psState, DAGRAPH **ppsGraph)
{
    if (ppsGraph == nullptr || *ppsGraph == nullptr)
    {
        return;
    }
    DAGRAPH *psGraph = *ppsGraph;
    for (uint32_t uVertex = 0; uVertex < psGraph->uVertexCount; uVertex++)
    {
        DAGRAPH_VERTEX *psVertex = &psGraph->asVertices[uVertex];
        DAGraph_RemoveEntry(psState, &psGraph->sNoSuccessors, &psVertex->psNoSuccessorEntry);
        DAGraph_RemoveEntry(psState, &psGraph->sNoPredecessors, &psVertex->psNoPredecessorEntry);
        AdjacencyList_Free(psState, &psVertex->sPredecessors);
        AdjacencyList_Free(psState, &psVertex->sSuccessors);
    }
    PoolFree(psState, &psGraph->asVertices,
             psGraph->uMaximumVertexCount * static_cast<uint32_t>(sizeof(DAGRAPH_VERTEX)));
    Graph_Free(psState, &psGraph->psEdgeMatrix);
    Graph_Free(psState, &psGraph->psConnectedMatrix);
    PoolFree(psState, ppsGraph, sizeof(DAGRAPH));
}

uint32_t DAGraph_FirstSuccessor(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uVertex,
                                DAGRAPH_SUCCESSOR_ITERATOR *psIter)
{
    QLU_ASSERT(psState, uVertex < psGraph->uVertexCount);
    AdjacencyListIterator_Initialize(&psGraph->asVertices[uVertex].sSuccessors, &psIter->sListIter);
    return AdjacencyListIterator_Continue(&psIter->sListIter) ? AdjacencyListIterator_Current(&psIter->sListIter)
                                                              : DAGRAPH_NO_VERTEX;
}

uint32_t DAGraph_NextSuccessor(DAGRAPH_SUCCESSOR_ITERATOR *psIter)
{
    AdjacencyListIterator_Next(&psIter->sListIter);
    return AdjacencyListIterator_Continue(&psIter->sListIter) ? AdjacencyListIterator_Current(&psIter->sListIter)
                                                              : DAGRAPH_NO_VERTEX;
}

void DAGraph_AvailableIterator_Initialize(DAGRAPH *psGraph, DAGRAPH_AVAILABLE_ITERATOR *psIter)
{
    psIter->psGraph = psGraph;
    RBTree_IteratorInitialize(&psGraph->sNoPredecessors, &psIter->sTreeIter);
}

bool DAGraph_AvailableIterator_Continue(const DAGRAPH_AVAILABLE_ITERATOR *psIter)
{
    return RBTree_IteratorContinue(&psIter->sTreeIter);
}

void DAGraph_AvailableIterator_Next(DAGRAPH_AVAILABLE_ITERATOR *psIter)
{
    RBTree_IteratorNext(&psIter->sTreeIter);
}

uint32_t DAGraph_IteratorGetVertex(const DAGRAPH_AVAILABLE_ITERATOR *psIter)
{
    return reinterpret_cast<const DAGRAPH_ENTRY *>(RBTree_IteratorCurrent(&psIter->sTreeIter))->uVertex;
}

void *DAGraph_IteratorGetInst(const DAGRAPH_AVAILABLE_ITERATOR *psIter)
{
    return psIter->psGraph->asVertices[DAGraph_IteratorGetVertex(psIter)].pvData;
}

void ComputeDependencyClosure(DEP_STATE *psDepState)
{
    COMPILER_STATE *psState = psDepState->psState;
    DAGRAPH *psGraph = psDepState->psGraph;
    QLU_ASSERT(psState, psGraph->psConnectedMatrix == NULL);
    DAGraph_ComputeConnectedMatrix(psState, psGraph);
    if (!psDepState->bCheckSmpDependency)
    {
        return;
    }

    /* A vertex waits on a sample when any earlier sample reaches it. */
    uint32_t uCount = psDepState->uBlockInstructionCount;
    QLU_ASSERT(psState, psDepState->pbSmpDependency == NULL);
    psDepState->pbSmpDependency = static_cast<uint8_t *>(PoolAlloc(psState, uCount));
    for (uint32_t uDest = 0; uDest < uCount; uDest++)
    {
        uint8_t bDepends = 0;
        for (uint32_t uSrc = 0; uSrc < uDest && !bDepends; uSrc++)
        {
            const INST *psSrc = static_cast<const INST *>(ArrayGetPointer(psState, psDepState->psInstructions, uSrc));
            if (psSrc != NULL && g_psInstDesc[psSrc->eOpcode].eType == QLU_INST_TYPE_SMP &&
                DAGraph_IsConnected(psState, psGraph, uSrc, uDest))
            {
                bDepends = 1;
            }
        }
        psDepState->pbSmpDependency[uDest] = bDepends;
    }
}
