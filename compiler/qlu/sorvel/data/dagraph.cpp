/*
 * The DAG under the instruction dependency graph. Edges are kept three ways:
 * the lists for walking, the edge matrix for queries, and the counts with the
 * edge-free sets for the scheduler. The optional closure is kept exact on
 * every new edge, so path queries never walk the graph.
 */
#include "data/dagraph.h"

#include <algorithm>
#include <cstring>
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

uint32_t WordBytes(uint32_t uWords)
{
    return uWords * static_cast<uint32_t>(sizeof(uint64_t));
}

/* Widens the row to hold the words from uFirst up to uEnd as well, keeping its bits. */
void CoverWords(COMPILER_STATE *psState, DAGRAPH_CLOSURE_ROW *psRow, uint32_t uFirst, uint32_t uEnd)
{
    if (psRow->uWordCount != 0)
    {
        uint32_t uOldEnd = psRow->uFirstWord + psRow->uWordCount;
        if (uFirst >= psRow->uFirstWord && uEnd <= uOldEnd)
        {
            return;
        }
        uFirst = std::min(uFirst, psRow->uFirstWord);
        uEnd = std::max(uEnd, uOldEnd);
    }
    uint64_t *puWords = static_cast<uint64_t *>(PoolAlloc(psState, WordBytes(uEnd - uFirst)));
    memset(puWords, 0, WordBytes(uEnd - uFirst));
    if (psRow->uWordCount != 0)
    {
        memcpy(puWords + (psRow->uFirstWord - uFirst), psRow->puWords, WordBytes(psRow->uWordCount));
        PoolFree(psState, &psRow->puWords, WordBytes(psRow->uWordCount));
    }
    psRow->puWords = puWords;
    psRow->uFirstWord = uFirst;
    psRow->uWordCount = uEnd - uFirst;
}

/* ORs psFrom into a row already wide enough to hold it. */
void OrCoveredWords(DAGRAPH_CLOSURE_ROW *psRow, const DAGRAPH_CLOSURE_ROW *psFrom)
{
    uint64_t *puTo = psRow->puWords + (psFrom->uFirstWord - psRow->uFirstWord);
    for (uint32_t uWord = 0; uWord < psFrom->uWordCount; uWord++)
    {
        puTo[uWord] |= psFrom->puWords[uWord];
    }
}

void EnsureRows(COMPILER_STATE *psState, DAGRAPH_CLOSURE *psClosure, uint32_t uRowCount)
{
    if (uRowCount <= psClosure->uRowCount)
    {
        return;
    }
    uint32_t uRowBytes = static_cast<uint32_t>(sizeof(DAGRAPH_CLOSURE_ROW));
    uint32_t uNewCount = std::max(uRowCount, psClosure->uRowCount * 2);
    /* New rows come zeroed: no words. */
    psClosure->asRows = static_cast<DAGRAPH_CLOSURE_ROW *>(
        PoolRealloc(psState, psClosure->asRows, psClosure->uRowCount * uRowBytes, uNewCount * uRowBytes));
    psClosure->uRowCount = uNewCount;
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
    DAGRAPH_CLOSURE *psClosure = psGraph->psConnectedMatrix;
    QLU_STACK *psStack = QluStackCreate(psState, sizeof(uint32_t));
    uint32_t uVertex = uDestVertex;

    for (;;)
    {
        if (!DAGraphClosure_Test(psClosure, uVertex, uSrcVertex))
        {
            DAGraphClosure_Set(psState, psClosure, uVertex, uSrcVertex, true);
            DAGraphClosure_OrRowOf(psState, psClosure, uVertex, uSrcVertex);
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

DAGRAPH_CLOSURE *DAGraphClosure_Create(COMPILER_STATE *psState, uint32_t uRowCount)
{
    DAGRAPH_CLOSURE *psClosure = static_cast<DAGRAPH_CLOSURE *>(PoolAlloc(psState, sizeof(DAGRAPH_CLOSURE)));
    psClosure->uRowCount = 0;
    psClosure->asRows = nullptr;
    EnsureRows(psState, psClosure, uRowCount);
    return psClosure;
}

void DAGraphClosure_Free(COMPILER_STATE *psState, DAGRAPH_CLOSURE **ppsClosure)
{
    if (*ppsClosure == nullptr)
    {
        return;
    }
    DAGRAPH_CLOSURE *psClosure = *ppsClosure;
    for (uint32_t uRow = 0; uRow < psClosure->uRowCount; uRow++)
    {
        DAGraphClosureRow_Free(psState, &psClosure->asRows[uRow]);
    }
    PoolFree(psState, &psClosure->asRows, psClosure->uRowCount * static_cast<uint32_t>(sizeof(DAGRAPH_CLOSURE_ROW)));
    PoolFree(psState, ppsClosure, sizeof(DAGRAPH_CLOSURE));
}

bool DAGraphClosure_Test(const DAGRAPH_CLOSURE *psClosure, uint32_t uRow, uint32_t uCol)
{
    if (uRow >= psClosure->uRowCount)
    {
        return false;
    }
    const DAGRAPH_CLOSURE_ROW *psRow = &psClosure->asRows[uRow];
    uint32_t uWord = uCol / 64 - psRow->uFirstWord;
    return uCol / 64 >= psRow->uFirstWord && uWord < psRow->uWordCount &&
           ((psRow->puWords[uWord] >> (uCol % 64)) & 1) != 0;
}

void DAGraphClosure_Set(COMPILER_STATE *psState, DAGRAPH_CLOSURE *psClosure, uint32_t uRow, uint32_t uCol, bool bValue)
{
    if (!bValue && uRow >= psClosure->uRowCount)
    {
        return;
    }
    EnsureRows(psState, psClosure, uRow + 1);
    DAGraphClosureRow_Set(psState, &psClosure->asRows[uRow], uCol, bValue);
}

void DAGraphClosure_OrRow(COMPILER_STATE *psState, DAGRAPH_CLOSURE *psClosure, uint32_t uRow,
                          const DAGRAPH_CLOSURE_ROW *psFrom)
{
    EnsureRows(psState, psClosure, uRow + 1);
    DAGraphClosureRow_Or(psState, &psClosure->asRows[uRow], psFrom);
}

void DAGraphClosure_OrRowOf(COMPILER_STATE *psState, DAGRAPH_CLOSURE *psClosure, uint32_t uRow, uint32_t uFrom)
{
    if (uFrom >= psClosure->uRowCount || uRow == uFrom)
    {
        return;
    }
    EnsureRows(psState, psClosure, uRow + 1);
    DAGraphClosureRow_Or(psState, &psClosure->asRows[uRow], &psClosure->asRows[uFrom]);
}

void DAGraphClosure_ClearRow(COMPILER_STATE *psState, DAGRAPH_CLOSURE *psClosure, uint32_t uRow)
{
    if (uRow < psClosure->uRowCount)
    {
        DAGraphClosureRow_Free(psState, &psClosure->asRows[uRow]);
    }
}

const DAGRAPH_CLOSURE_ROW *DAGraphClosure_Row(const DAGRAPH_CLOSURE *psClosure, uint32_t uRow)
{
    if (uRow >= psClosure->uRowCount || psClosure->asRows[uRow].uWordCount == 0)
    {
        return nullptr;
    }
    return &psClosure->asRows[uRow];
}

void DAGraphClosureRow_Set(COMPILER_STATE *psState, DAGRAPH_CLOSURE_ROW *psRow, uint32_t uCol, bool bValue)
{
    uint32_t uWord = uCol / 64;
    uint64_t uBit = 1ULL << (uCol % 64);
    if (bValue)
    {
        CoverWords(psState, psRow, uWord, uWord + 1);
        psRow->puWords[uWord - psRow->uFirstWord] |= uBit;
    }
    else if (uWord >= psRow->uFirstWord && uWord - psRow->uFirstWord < psRow->uWordCount)
    {
        psRow->puWords[uWord - psRow->uFirstWord] &= ~uBit;
    }
}

void DAGraphClosureRow_Or(COMPILER_STATE *psState, DAGRAPH_CLOSURE_ROW *psRow, const DAGRAPH_CLOSURE_ROW *psFrom)
{
    if (psFrom == nullptr || psFrom->uWordCount == 0 || psFrom == psRow)
    {
        return;
    }
    CoverWords(psState, psRow, psFrom->uFirstWord, psFrom->uFirstWord + psFrom->uWordCount);
    OrCoveredWords(psRow, psFrom);
}

void DAGraphClosureRow_Free(COMPILER_STATE *psState, DAGRAPH_CLOSURE_ROW *psRow)
{
    if (psRow->uWordCount != 0)
    {
        PoolFree(psState, &psRow->puWords, WordBytes(psRow->uWordCount));
    }
    psRow->puWords = nullptr;
    psRow->uFirstWord = 0;
    psRow->uWordCount = 0;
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
    return DAGraphClosure_Test(psGraph->psConnectedMatrix, uDestVertex, uSrcVertex);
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
        /* Nothing asks what reaches a vertex that has left the graph. */
        DAGraphClosure_ClearRow(psState, psGraph->psConnectedMatrix, uVertex);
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
    DAGraphClosure_Free(psState, &psGraph->psConnectedMatrix);
    uint32_t uCount = psGraph->uVertexCount;
    DAGRAPH_CLOSURE *psClosure = DAGraphClosure_Create(psState, uCount);
    psGraph->psConnectedMatrix = psClosure;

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
        /* The row spans what its predecessors' rows span and the predecessors themselves, so it is
         * made once at that width and the rows are ORed in without widening it. */
        DAGRAPH_CLOSURE_ROW *psRow = &psClosure->asRows[uVertex];
        uint32_t uFirst = UINT32_MAX, uEnd = 0;
        for (uint32_t uFromVertex : auPredecessors)
        {
            const DAGRAPH_CLOSURE_ROW *psFrom = &psClosure->asRows[uFromVertex];
            uFirst = std::min(uFirst, uFromVertex / 64);
            uEnd = std::max(uEnd, uFromVertex / 64 + 1);
            if (psFrom->uWordCount != 0)
            {
                uFirst = std::min(uFirst, psFrom->uFirstWord);
                uEnd = std::max(uEnd, psFrom->uFirstWord + psFrom->uWordCount);
            }
        }
        if (!auPredecessors.empty())
        {
            CoverWords(psState, psRow, uFirst, uEnd);
        }
        for (uint32_t uFromVertex : auPredecessors)
        {
            uint64_t *puWord = &psRow->puWords[uFromVertex / 64 - psRow->uFirstWord];
            uint64_t uBit = 1ULL << (uFromVertex % 64);
            if ((*puWord & uBit) != 0)
            {
                continue;
            }
            *puWord |= uBit;
            if (psClosure->asRows[uFromVertex].uWordCount != 0)
            {
                OrCoveredWords(psRow, &psClosure->asRows[uFromVertex]);
            }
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
    DAGraphClosure_Free(psState, &psGraph->psConnectedMatrix);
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

    /* A vertex waits on a sample when any earlier sample reaches it: its closure row meets the
     * samples below it, which a word at a time costs the row's words rather than a bit test for
     * every earlier instruction. */
    uint32_t uCount = psDepState->uBlockInstructionCount;
    QLU_ASSERT(psState, psDepState->pbSmpDependency == NULL);
    QLU_ASSERT(psState, uCount <= psGraph->uVertexCount);
    psDepState->pbSmpDependency = static_cast<uint8_t *>(PoolAlloc(psState, uCount));
    std::vector<uint64_t> auSamples((uCount + 63) / 64, 0);
    for (uint32_t uSrc = 0; uSrc < uCount; uSrc++)
    {
        const INST *psSrc = static_cast<const INST *>(ArrayGetPointer(psState, psDepState->psInstructions, uSrc));
        if (psSrc != NULL && g_psInstDesc[psSrc->eOpcode].eType == QLU_INST_TYPE_SMP)
        {
            auSamples[uSrc / 64] |= 1ULL << (uSrc % 64);
        }
    }
    for (uint32_t uDest = 0; uDest < uCount; uDest++)
    {
        uint8_t bDepends = 0;
        const DAGRAPH_CLOSURE_ROW *psRow = DAGraphClosure_Row(psGraph->psConnectedMatrix, uDest);
        for (uint32_t uWord = 0; psRow != nullptr && uWord < psRow->uWordCount && !bDepends; uWord++)
        {
            uint32_t uAt = psRow->uFirstWord + uWord;
            if (uAt > uDest / 64)
            {
                break;
            }
            uint64_t uBelow = uAt < uDest / 64 ? ~0ULL : (1ULL << (uDest % 64)) - 1;
            bDepends = (psRow->puWords[uWord] & auSamples[uAt] & uBelow) != 0 ? 1 : 0;
        }
        psDepState->pbSmpDependency[uDest] = bDepends;
    }
}
