/*
 * The DAG under the instruction dependency graph. Edges are kept twice: the
 * lists, for walking and for edge queries, and the counts with the edge-free
 * sets for the scheduler. An edge query reads the shorter of the two lists
 * that would hold the edge; a block's instructions have few edges each, so
 * that is a few words of lists already in use, where a matrix row per
 * vertex was a tree of its own to build, update and free. The optional
 * closure is kept exact on every new edge, so path queries never walk the
 * graph.
 */
#include "data/dagraph.h"
#include "data/cache_line.h"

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

const uint32_t SET_BITS = 64;

uint32_t SummaryWords(uint32_t uWords)
{
    return (uWords + SET_BITS - 1) / SET_BITS;
}

void FreeSet(COMPILER_STATE *psState, DAGRAPH_VERTEX_SET *psSet)
{
    if (psSet->uWordCount != 0)
    {
        PoolFree(psState, &psSet->puWords, psSet->uWordCount * static_cast<uint32_t>(sizeof(uint64_t)));
        PoolFree(psState, &psSet->puSummary, SummaryWords(psSet->uWordCount) * static_cast<uint32_t>(sizeof(uint64_t)));
    }
    psSet->uWordCount = 0;
}

/* Room for vertices below uVertexCount, keeping the members. */
void SizeSet(COMPILER_STATE *psState, DAGRAPH_VERTEX_SET *psSet, uint32_t uVertexCount)
{
    uint32_t uWords = (uVertexCount + SET_BITS - 1) / SET_BITS;
    if (uWords <= psSet->uWordCount)
    {
        return;
    }
    uint32_t uWordBytes = static_cast<uint32_t>(sizeof(uint64_t));
    /* New words come zeroed. */
    psSet->puWords = static_cast<uint64_t *>(PoolRealloc(psState, psSet->uWordCount != 0 ? psSet->puWords : nullptr,
                                                         psSet->uWordCount * uWordBytes, uWords * uWordBytes));
    psSet->puSummary = static_cast<uint64_t *>(PoolRealloc(psState, psSet->uWordCount != 0 ? psSet->puSummary : nullptr,
                                                           SummaryWords(psSet->uWordCount) * uWordBytes,
                                                           SummaryWords(uWords) * uWordBytes));
    psSet->uWordCount = uWords;
}

void InitSet(COMPILER_STATE *psState, DAGRAPH_VERTEX_SET *psSet, uint32_t uVertexCount)
{
    psSet->puWords = nullptr;
    psSet->puSummary = nullptr;
    psSet->uWordCount = 0;
    psSet->uCount = 0;
    SizeSet(psState, psSet, uVertexCount);
}

void AddToSet(COMPILER_STATE *psState, DAGRAPH_VERTEX_SET *psSet, uint32_t uVertex)
{
    uint32_t uWord = uVertex / SET_BITS;
    QLU_ASSERT(psState, uWord < psSet->uWordCount);
    uint64_t uBit = 1ULL << (uVertex % SET_BITS);
    QLU_ASSERT(psState, (psSet->puWords[uWord] & uBit) == 0);
    psSet->puWords[uWord] |= uBit;
    psSet->puSummary[uWord / SET_BITS] |= 1ULL << (uWord % SET_BITS);
    psSet->uCount++;
}

void RemoveFromSet(DAGRAPH_VERTEX_SET *psSet, uint32_t uVertex)
{
    if (!DAGraphSet_Contains(psSet, uVertex))
    {
        return;
    }
    uint32_t uWord = uVertex / SET_BITS;
    psSet->puWords[uWord] &= ~(1ULL << (uVertex % SET_BITS));
    if (psSet->puWords[uWord] == 0)
    {
        psSet->puSummary[uWord / SET_BITS] &= ~(1ULL << (uWord % SET_BITS));
    }
    psSet->uCount--;
}

/* The lowest set bit of puBits at or above uFrom, below uEnd, or uEnd. */
uint32_t FirstBitFrom(const uint64_t *puBits, uint32_t uFrom, uint32_t uEnd)
{
    for (uint32_t uWord = uFrom / SET_BITS; uWord * SET_BITS < uEnd; uWord++)
    {
        uint64_t uBits = puBits[uWord];
        if (uWord == uFrom / SET_BITS)
        {
            uBits &= ~0ULL << (uFrom % SET_BITS);
        }
        if (uBits != 0)
        {
            return std::min(uEnd, uWord * SET_BITS + static_cast<uint32_t>(__builtin_ctzll(uBits)));
        }
    }
    return uEnd;
}

/* The highest set bit of puBits at or below uFrom, or UINT32_MAX. */
uint32_t LastBitFrom(const uint64_t *puBits, uint32_t uFrom)
{
    for (uint32_t uWord = uFrom / SET_BITS + 1; uWord-- > 0;)
    {
        uint64_t uBits = puBits[uWord];
        if (uWord == uFrom / SET_BITS && uFrom % SET_BITS != SET_BITS - 1)
        {
            uBits &= (1ULL << (uFrom % SET_BITS + 1)) - 1;
        }
        if (uBits != 0)
        {
            return uWord * SET_BITS + (SET_BITS - 1 - static_cast<uint32_t>(__builtin_clzll(uBits)));
        }
    }
    return UINT32_MAX;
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
            DAGRAPH_EDGES_ITERATOR sIter;
            for (DAGraphEdgesIterator_Initialize(&psGraph->asVertices[uVertex].sSuccessors, &sIter);
                 DAGraphEdgesIterator_Continue(&sIter); DAGraphEdgesIterator_Next(&sIter))
            {
                uint32_t uSucc = DAGraphEdgesIterator_Current(&sIter);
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

void DropEdgeCount(COMPILER_STATE *psState, uint32_t *puCount, DAGRAPH_VERTEX_SET *psSet, uint32_t uVertex)
{
    (*puCount)--;
    if (*puCount == 0)
    {
        AddToSet(psState, psSet, uVertex);
    }
}

/* The vertex array is line-aligned, so that each vertex is one line. */
uint32_t VertexBlockBytes(uint32_t uMaximumVertexCount)
{
    return LineAlignedBlockBytes(uMaximumVertexCount * static_cast<uint32_t>(sizeof(DAGRAPH_VERTEX)));
}

/* A vertex array of room for uMaximumVertexCount, holding the first uKeep vertices of the old one. */
void SizeVertices(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uMaximumVertexCount, uint32_t uKeep)
{
    void *pvBlock = PoolAlloc(psState, VertexBlockBytes(uMaximumVertexCount));
    DAGRAPH_VERTEX *asVertices = static_cast<DAGRAPH_VERTEX *>(FirstLineIn(pvBlock));
    void **apvData = static_cast<void **>(PoolAlloc(psState, (uMaximumVertexCount != 0 ? uMaximumVertexCount : 1) *
                                                                 static_cast<uint32_t>(sizeof(void *))));
    if (psGraph->pvVertexBlock != nullptr)
    {
        memcpy(asVertices, psGraph->asVertices, uKeep * sizeof(DAGRAPH_VERTEX));
        memcpy(apvData, psGraph->apvData, uKeep * sizeof(void *));
        PoolFree(psState, &psGraph->pvVertexBlock, VertexBlockBytes(psGraph->uMaximumVertexCount));
        PoolFree(psState, &psGraph->apvData,
                 (psGraph->uMaximumVertexCount != 0 ? psGraph->uMaximumVertexCount : 1) *
                     static_cast<uint32_t>(sizeof(void *)));
    }
    psGraph->pvVertexBlock = pvBlock;
    psGraph->asVertices = asVertices;
    psGraph->apvData = apvData;
    psGraph->uMaximumVertexCount = uMaximumVertexCount;
    SizeSet(psState, &psGraph->sNoSuccessors, uMaximumVertexCount);
    SizeSet(psState, &psGraph->sNoPredecessors, uMaximumVertexCount);
}

} // namespace

void DAGraphEdges_Init(DAGRAPH_EDGES *psEdges)
{
    psEdges->uInlineCount = 0;
    psEdges->psList = nullptr;
}

void DAGraphEdges_Append(COMPILER_STATE *psState, DAGRAPH_EDGES *psEdges, uint32_t uValue)
{
    if (psEdges->uInlineCount == DAGRAPH_EDGES_IN_LIST)
    {
        AdjacencyList_Append(psState, psEdges->psList, uValue);
        return;
    }
    if (psEdges->uInlineCount < DAGRAPH_INLINE_EDGES)
    {
        psEdges->auInline[psEdges->uInlineCount++] = uValue;
        return;
    }
    /* The list takes them in the order they are held, so walks keep theirs. */
    psEdges->psList = static_cast<ADJACENCY_LIST *>(PoolAlloc(psState, sizeof(ADJACENCY_LIST)));
    AdjacencyList_Init(psEdges->psList);
    for (uint32_t uAt = 0; uAt < DAGRAPH_INLINE_EDGES; uAt++)
    {
        AdjacencyList_Append(psState, psEdges->psList, psEdges->auInline[uAt]);
    }
    AdjacencyList_Append(psState, psEdges->psList, uValue);
    psEdges->uInlineCount = DAGRAPH_EDGES_IN_LIST;
}

void DAGraphEdges_Remove(COMPILER_STATE *psState, DAGRAPH_EDGES *psEdges, uint32_t uValue)
{
    if (psEdges->uInlineCount == DAGRAPH_EDGES_IN_LIST)
    {
        AdjacencyList_Remove(psState, psEdges->psList, uValue);
        return;
    }
    for (uint32_t uAt = 0; uAt < psEdges->uInlineCount; uAt++)
    {
        if (psEdges->auInline[uAt] == uValue)
        {
            psEdges->auInline[uAt] = psEdges->auInline[--psEdges->uInlineCount];
            return;
        }
    }
    /* Removing a value that was never added means the caller's edge bookkeeping is wrong. */
    AbortCompile(psState, UF_ERR_INTERNAL, nullptr, __FILE__, __LINE__);
}

bool DAGraphEdges_Contains(const DAGRAPH_EDGES *psEdges, uint32_t uValue)
{
    if (psEdges->uInlineCount == DAGRAPH_EDGES_IN_LIST)
    {
        return AdjacencyList_Contains(psEdges->psList, uValue);
    }
    for (uint32_t uAt = 0; uAt < psEdges->uInlineCount; uAt++)
    {
        if (psEdges->auInline[uAt] == uValue)
        {
            return true;
        }
    }
    return false;
}

void DAGraphEdges_Free(COMPILER_STATE *psState, DAGRAPH_EDGES *psEdges)
{
    if (psEdges->psList != nullptr)
    {
        AdjacencyList_Free(psState, psEdges->psList);
        PoolFree(psState, &psEdges->psList, sizeof(ADJACENCY_LIST));
    }
    psEdges->uInlineCount = 0;
}

uint32_t DAGraphSet_Next(const DAGRAPH_VERTEX_SET *psSet, uint32_t uVertex)
{
    uint32_t uFrom = uVertex == DAGRAPH_NO_VERTEX ? 0 : uVertex + 1;
    uint32_t uEnd = psSet->uWordCount * SET_BITS;
    if (psSet->uCount == 0 || uFrom >= uEnd)
    {
        return DAGRAPH_NO_VERTEX;
    }
    uint32_t uWord = uFrom / SET_BITS;
    uint64_t uRest = psSet->puWords[uWord] & (~0ULL << (uFrom % SET_BITS));
    if (uRest == 0)
    {
        uWord = FirstBitFrom(psSet->puSummary, uWord + 1, psSet->uWordCount);
        if (uWord == psSet->uWordCount)
        {
            return DAGRAPH_NO_VERTEX;
        }
        uRest = psSet->puWords[uWord];
    }
    return uWord * SET_BITS + static_cast<uint32_t>(__builtin_ctzll(uRest));
}

uint32_t DAGraphSet_Previous(const DAGRAPH_VERTEX_SET *psSet, uint32_t uVertex)
{
    if (psSet->uCount == 0 || uVertex == 0)
    {
        return DAGRAPH_NO_VERTEX;
    }
    uint32_t uFrom =
        std::min(uVertex == DAGRAPH_NO_VERTEX ? UINT32_MAX : uVertex - 1, psSet->uWordCount * SET_BITS - 1);
    uint32_t uWord = uFrom / SET_BITS;
    uint64_t uRest = psSet->puWords[uWord];
    if (uFrom % SET_BITS != SET_BITS - 1)
    {
        uRest &= (1ULL << (uFrom % SET_BITS + 1)) - 1;
    }
    if (uRest == 0)
    {
        uWord = uWord == 0 ? UINT32_MAX : LastBitFrom(psSet->puSummary, uWord - 1);
        if (uWord == UINT32_MAX)
        {
            return DAGRAPH_NO_VERTEX;
        }
        uRest = psSet->puWords[uWord];
    }
    return uWord * SET_BITS + (SET_BITS - 1 - static_cast<uint32_t>(__builtin_clzll(uRest)));
}

DAGRAPH_CLOSURE *DAGraphClosure_Create(COMPILER_STATE *psState, uint32_t uRowCount)
{
    DAGRAPH_CLOSURE *psClosure = static_cast<DAGRAPH_CLOSURE *>(PoolAlloc(psState, sizeof(DAGRAPH_CLOSURE)));
    psClosure->uRowCount = 0;
    psClosure->asRows = nullptr;
    psClosure->uOrderedCount = 0;
    psClosure->bPartial = 0;
    psClosure->puColumnOf = nullptr;
    psClosure->puVertexAt = nullptr;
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
    if (psClosure->uOrderedCount != 0)
    {
        uint32_t uMapBytes = psClosure->uOrderedCount * static_cast<uint32_t>(sizeof(uint32_t));
        PoolFree(psState, &psClosure->puColumnOf, uMapBytes);
        PoolFree(psState, &psClosure->puVertexAt, uMapBytes);
    }
    PoolFree(psState, ppsClosure, sizeof(DAGRAPH_CLOSURE));
}

bool DAGraphClosure_Test(const DAGRAPH_CLOSURE *psClosure, uint32_t uRow, uint32_t uVertex)
{
    if (uRow >= psClosure->uRowCount)
    {
        return false;
    }
    uint32_t uCol = DAGraphClosure_ColumnOf(psClosure, uVertex);
    const DAGRAPH_CLOSURE_ROW *psRow = &psClosure->asRows[uRow];
    uint32_t uWord = uCol / 64 - psRow->uFirstWord;
    return uCol / 64 >= psRow->uFirstWord && uWord < psRow->uWordCount &&
           ((psRow->puWords[uWord] >> (uCol % 64)) & 1) != 0;
}

void DAGraphClosure_Set(COMPILER_STATE *psState, DAGRAPH_CLOSURE *psClosure, uint32_t uRow, uint32_t uVertex,
                        bool bValue)
{
    if (!bValue && uRow >= psClosure->uRowCount)
    {
        return;
    }
    EnsureRows(psState, psClosure, uRow + 1);
    DAGraphClosureRow_Set(psState, &psClosure->asRows[uRow], DAGraphClosure_ColumnOf(psClosure, uVertex), bValue);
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
    psGraph->uMaximumVertexCount = 0;
    psGraph->asVertices = nullptr;
    psGraph->pvVertexBlock = nullptr;
    psGraph->apvData = nullptr;
    psGraph->psConnectedMatrix = nullptr;
    psGraph->uListCount = 0;
    InitSet(psState, &psGraph->sNoSuccessors, 0);
    InitSet(psState, &psGraph->sNoPredecessors, 0);
    SizeVertices(psState, psGraph, uMaximumVertexCount, 0);
    return psGraph;
}

uint32_t DAGraph_AddVertexOutsideSets(COMPILER_STATE *psState, DAGRAPH *psGraph, void *pvData)
{
    QLU_ASSERT(psState, psGraph->uVertexCount <= psGraph->uMaximumVertexCount);
    if (psGraph->uVertexCount == psGraph->uMaximumVertexCount)
    {
        /* Doubling keeps a graph grown one vertex at a time linear in copying. */
        SizeVertices(psState, psGraph, psGraph->uMaximumVertexCount * 2 + 1, psGraph->uVertexCount);
    }
    uint32_t uVertex = psGraph->uVertexCount++;
    DAGRAPH_VERTEX *psVertex = &psGraph->asVertices[uVertex];
    DAGraphEdges_Init(&psVertex->sPredecessors);
    DAGraphEdges_Init(&psVertex->sSuccessors);
    psVertex->sPredecessors.uEdgeCount = 0;
    psVertex->sSuccessors.uEdgeCount = 0;
    psGraph->apvData[uVertex] = pvData;
    return uVertex;
}

uint32_t DAGraph_AddVertex(COMPILER_STATE *psState, DAGRAPH *psGraph, void *pvData)
{
    uint32_t uVertex = DAGraph_AddVertexOutsideSets(psState, psGraph, pvData);
    AddToSet(psState, &psGraph->sNoSuccessors, uVertex);
    AddToSet(psState, &psGraph->sNoPredecessors, uVertex);
    return uVertex;
}

namespace
{

void EnterEdgeFreeSetsOfVertex(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uVertex)
{
    if (DAGraph_OutgoingEdgeCount(psGraph, uVertex) == 0 && !DAGraphSet_Contains(&psGraph->sNoSuccessors, uVertex))
    {
        AddToSet(psState, &psGraph->sNoSuccessors, uVertex);
    }
    if (DAGraph_IncomingEdgeCount(psGraph, uVertex) == 0 && !DAGraphSet_Contains(&psGraph->sNoPredecessors, uVertex))
    {
        AddToSet(psState, &psGraph->sNoPredecessors, uVertex);
    }
}

} // namespace

void DAGraph_EnterEdgeFreeSets(COMPILER_STATE *psState, DAGRAPH *psGraph)
{
    for (uint32_t uVertex = 0; uVertex < psGraph->uVertexCount; uVertex++)
    {
        EnterEdgeFreeSetsOfVertex(psState, psGraph, uVertex);
    }
}

void DAGraph_EnterEdgeFreeSetsOf(COMPILER_STATE *psState, DAGRAPH *psGraph, const uint32_t *auVertices, uint32_t uCount)
{
    for (uint32_t uAt = 0; uAt < uCount; uAt++)
    {
        QLU_ASSERT(psState, uAt == 0 || auVertices[uAt - 1] < auVertices[uAt]);
        QLU_ASSERT(psState, auVertices[uAt] < psGraph->uVertexCount);
        EnterEdgeFreeSetsOfVertex(psState, psGraph, auVertices[uAt]);
    }
}

bool DAGraph_IsEdge(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex)
{
    CheckVertex(psState, psGraph, uSrcVertex, uDestVertex);
    const DAGRAPH_EDGES *psSuccessors = &psGraph->asVertices[uSrcVertex].sSuccessors;
    const DAGRAPH_EDGES *psPredecessors = &psGraph->asVertices[uDestVertex].sPredecessors;
    return DAGraphEdges_Count(psSuccessors) <= DAGraphEdges_Count(psPredecessors)
               ? DAGraphEdges_Contains(psSuccessors, uDestVertex)
               : DAGraphEdges_Contains(psPredecessors, uSrcVertex);
}

bool DAGraph_IsConnected(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex)
{
    CheckVertex(psState, psGraph, uSrcVertex, uDestVertex);
    QLU_ASSERT(psState, psGraph->psConnectedMatrix != NULL);
    /* A closure of some rows cannot tell what the others lack. */
    QLU_ASSERT(psState, !psGraph->psConnectedMatrix->bPartial);
    return DAGraphClosure_Test(psGraph->psConnectedMatrix, uDestVertex, uSrcVertex);
}

namespace
{

void AppendEdge(COMPILER_STATE *psState, DAGRAPH *psGraph, DAGRAPH_EDGES *psEdges, uint32_t uValue)
{
    bool bHadList = psEdges->psList != nullptr;
    DAGraphEdges_Append(psState, psEdges, uValue);
    if (!bHadList && psEdges->psList != nullptr)
    {
        psGraph->uListCount++;
    }
}

void FreeEdges(COMPILER_STATE *psState, DAGRAPH *psGraph, DAGRAPH_EDGES *psEdges)
{
    if (psEdges->psList != nullptr)
    {
        QLU_ASSERT(psState, psGraph->uListCount > 0);
        psGraph->uListCount--;
    }
    DAGraphEdges_Free(psState, psEdges);
}

} // namespace

void DAGraph_LinkEdge(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex)
{
    DAGRAPH_VERTEX *psSrcVertex = &psGraph->asVertices[uSrcVertex];
    DAGRAPH_VERTEX *psDestVertex = &psGraph->asVertices[uDestVertex];

    if (psSrcVertex->sSuccessors.uEdgeCount == 0)
    {
        RemoveFromSet(&psGraph->sNoSuccessors, uSrcVertex);
    }
    psSrcVertex->sSuccessors.uEdgeCount++;
    AppendEdge(psState, psGraph, &psSrcVertex->sSuccessors, uDestVertex);
    if (psDestVertex->sPredecessors.uEdgeCount == 0)
    {
        RemoveFromSet(&psGraph->sNoPredecessors, uDestVertex);
    }
    psDestVertex->sPredecessors.uEdgeCount++;
    AppendEdge(psState, psGraph, &psDestVertex->sPredecessors, uSrcVertex);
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
 * goes with that end, and that end does not join an edge-free set on the way out. */
void UnlinkEdge(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex,
                uint32_t uLeavingVertex)
{
    CheckVertex(psState, psGraph, uSrcVertex, uDestVertex);
    DAGRAPH_VERTEX *psSrcVertex = &psGraph->asVertices[uSrcVertex];
    DAGRAPH_VERTEX *psDestVertex = &psGraph->asVertices[uDestVertex];

    QLU_ASSERT(psState, psDestVertex->sPredecessors.uEdgeCount > 0);
    QLU_ASSERT(psState, psSrcVertex->sSuccessors.uEdgeCount > 0);
    if (uLeavingVertex != uSrcVertex)
    {
        DAGraphEdges_Remove(psState, &psSrcVertex->sSuccessors, uDestVertex);
    }
    if (uLeavingVertex != uDestVertex)
    {
        DAGraphEdges_Remove(psState, &psDestVertex->sPredecessors, uSrcVertex);
    }
    if (uLeavingVertex == uSrcVertex)
    {
        psSrcVertex->sSuccessors.uEdgeCount--;
    }
    else
    {
        DropEdgeCount(psState, &psSrcVertex->sSuccessors.uEdgeCount, &psGraph->sNoSuccessors, uSrcVertex);
    }
    if (uLeavingVertex == uDestVertex)
    {
        psDestVertex->sPredecessors.uEdgeCount--;
    }
    else
    {
        DropEdgeCount(psState, &psDestVertex->sPredecessors.uEdgeCount, &psGraph->sNoPredecessors, uDestVertex);
    }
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
    DAGRAPH_EDGES *psList =
        bSuccessors ? &psGraph->asVertices[uVertex].sSuccessors : &psGraph->asVertices[uVertex].sPredecessors;
    /* The vertex's own list is not changed by the unlinking, so it is walked in place. */
    DAGRAPH_EDGES_ITERATOR sIter;
    for (DAGraphEdgesIterator_Initialize(psList, &sIter); DAGraphEdgesIterator_Continue(&sIter);
         DAGraphEdgesIterator_Next(&sIter))
    {
        uint32_t uOther = DAGraphEdgesIterator_Current(&sIter);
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
    FreeEdges(psState, psGraph, psList);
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
    RemoveFromSet(&psGraph->sNoSuccessors, uVertex);
    RemoveFromSet(&psGraph->sNoPredecessors, uVertex);
    psVertex->sPredecessors.uEdgeCount = DAGRAPH_REMOVED_VERTEX;
    psVertex->sSuccessors.uEdgeCount = DAGRAPH_REMOVED_VERTEX;
    FreeEdges(psState, psGraph, &psVertex->sPredecessors);
    FreeEdges(psState, psGraph, &psVertex->sSuccessors);
}

namespace
{

/* A vertex's column while its row waits on those of its predecessors, and before it is reached. */
const uint32_t COLUMN_ENTERED = UINT32_MAX - 1;
const uint32_t COLUMN_NONE = UINT32_MAX;

/*
 * Builds the row of a vertex whose predecessors all have theirs. A
 * predecessor already in the row came in with the row of a later one it
 * reaches, and brought its own row with it: only the predecessors that no
 * later predecessor reaches are ORed in. Taking them latest built first
 * finds the most of those that can be skipped, so a block whose
 * instructions each depend on many earlier ones costs about one row OR per
 * edge of its transitive reduction.
 */
void BuildClosureRow(COMPILER_STATE *psState, DAGRAPH_CLOSURE *psClosure, const uint32_t *puPreds, uint32_t uPredCount,
                     uint32_t uVertex, std::vector<uint32_t> *pauByColumn)
{
    if (uPredCount == 0)
    {
        return;
    }
    std::vector<uint32_t> &auByColumn = *pauByColumn;
    auByColumn.clear();
    for (uint32_t uPred = 0; uPred < uPredCount; uPred++)
    {
        auByColumn.push_back(psClosure->puColumnOf[puPreds[uPred]]);
    }
    std::sort(auByColumn.begin(), auByColumn.end(), [](uint32_t uA, uint32_t uB) { return uA > uB; });
    /* The row spans what its predecessors' rows span and the predecessors themselves, so it is made
     * once at that width and the rows are ORed in without widening it. */
    DAGRAPH_CLOSURE_ROW *psRow = &psClosure->asRows[uVertex];
    uint32_t uFirst = UINT32_MAX, uEnd = 0;
    for (uint32_t uPred = 0; uPred < uPredCount; uPred++)
    {
        const DAGRAPH_CLOSURE_ROW *psFrom = &psClosure->asRows[puPreds[uPred]];
        uint32_t uColumn = psClosure->puColumnOf[puPreds[uPred]];
        uFirst = std::min(uFirst, uColumn / 64);
        uEnd = std::max(uEnd, uColumn / 64 + 1);
        if (psFrom->uWordCount != 0)
        {
            uFirst = std::min(uFirst, psFrom->uFirstWord);
            uEnd = std::max(uEnd, psFrom->uFirstWord + psFrom->uWordCount);
        }
    }
    CoverWords(psState, psRow, uFirst, uEnd);
    for (uint32_t uColumn : auByColumn)
    {
        uint64_t *puWord = &psRow->puWords[uColumn / 64 - psRow->uFirstWord];
        uint64_t uBit = 1ULL << (uColumn % 64);
        if ((*puWord & uBit) != 0)
        {
            continue;
        }
        *puWord |= uBit;
        const DAGRAPH_CLOSURE_ROW *psFrom = &psClosure->asRows[psClosure->puVertexAt[uColumn]];
        if (psFrom->uWordCount != 0)
        {
            OrCoveredWords(psRow, psFrom);
        }
    }
}

} // namespace

namespace
{

/*
 * The closure of every vertex pbWanted marks (every vertex without it).
 * Columns go to the vertices in the order a walk up the edges finishes
 * them: from the last wanted vertex back, each takes its column once
 * everything that leads to it has one, its latest predecessor's work first.
 * A chain of dependent instructions so gets consecutive columns however the
 * block interleaves it with others. The rows are then built in column
 * order, each right after the rows it reads; a row only wanted on the way
 * is dropped once the last row that reads it is built. Vertices no wanted
 * one depends on get no row and the last columns.
 */
void ComputeClosure(COMPILER_STATE *psState, DAGRAPH *psGraph, const uint8_t *pbWanted)
{
    DAGraphClosure_Free(psState, &psGraph->psConnectedMatrix);
    uint32_t uCount = psGraph->uVertexCount;
    DAGRAPH_CLOSURE *psClosure = DAGraphClosure_Create(psState, uCount);
    psGraph->psConnectedMatrix = psClosure;
    psClosure->bPartial = pbWanted != nullptr ? 1 : 0;
    if (uCount == 0)
    {
        return;
    }
    uint32_t uMapBytes = uCount * static_cast<uint32_t>(sizeof(uint32_t));
    psClosure->puColumnOf = static_cast<uint32_t *>(PoolAlloc(psState, uMapBytes));
    psClosure->puVertexAt = static_cast<uint32_t *>(PoolAlloc(psState, uMapBytes));
    psClosure->uOrderedCount = uCount;
    uint32_t *puColumnOf = psClosure->puColumnOf;
    uint32_t *puVertexAt = psClosure->puVertexAt;
    std::fill(puColumnOf, puColumnOf + uCount, COLUMN_NONE);

    /* Each vertex's predecessors, latest first, in one array: a count, then the vertices, read
     * from the vertex when the walk first reaches it. The walk reads the vertex anyway to learn
     * whether it has left the graph, and a vertex no wanted row depends on is not read at all. */
    std::vector<uint32_t> auPredsAt(uCount, 0), auPreds;
    auto EnterVertex = [&](uint32_t uVertex)
    {
        puColumnOf[uVertex] = COLUMN_ENTERED;
        auPredsAt[uVertex] = static_cast<uint32_t>(auPreds.size());
        auPreds.push_back(0);
        DAGRAPH_EDGES_ITERATOR sIter;
        for (DAGraphEdgesIterator_Initialize(&psGraph->asVertices[uVertex].sPredecessors, &sIter);
             DAGraphEdgesIterator_Continue(&sIter); DAGraphEdgesIterator_Next(&sIter))
        {
            auPreds.push_back(DAGraphEdgesIterator_Current(&sIter));
        }
        uint32_t uFirst = auPredsAt[uVertex] + 1;
        auPreds[uFirst - 1] = static_cast<uint32_t>(auPreds.size()) - uFirst;
        std::sort(auPreds.begin() + uFirst, auPreds.end(), [](uint32_t uA, uint32_t uB) { return uA > uB; });
    };

    uint32_t uColumn = 0;
    std::vector<std::pair<uint32_t, uint32_t>> asStack; /* a vertex and its next predecessor */
    for (uint32_t uRoot = uCount; uRoot-- > 0;)
    {
        if (puColumnOf[uRoot] != COLUMN_NONE || (pbWanted != nullptr && pbWanted[uRoot] == 0) ||
            DAGraph_IncomingEdgeCount(psGraph, uRoot) == DAGRAPH_REMOVED_VERTEX)
        {
            continue;
        }
        EnterVertex(uRoot);
        asStack.emplace_back(uRoot, auPredsAt[uRoot] + 1);
        while (!asStack.empty())
        {
            uint32_t uVertex = asStack.back().first;
            uint32_t uNext = asStack.back().second;
            if (uNext < auPredsAt[uVertex] + 1 + auPreds[auPredsAt[uVertex]])
            {
                asStack.back().second++;
                uint32_t uPred = auPreds[uNext];
                /* A predecessor still waiting on its own would make a cycle. */
                QLU_ASSERT(psState, puColumnOf[uPred] != COLUMN_ENTERED);
                if (puColumnOf[uPred] == COLUMN_NONE)
                {
                    EnterVertex(uPred);
                    asStack.emplace_back(uPred, auPredsAt[uPred] + 1);
                }
                continue;
            }
            asStack.pop_back();
            puColumnOf[uVertex] = uColumn;
            puVertexAt[uColumn++] = uVertex;
        }
    }
    const uint32_t uBuilt = uColumn;
    for (uint32_t uVertex = 0; uVertex < uCount; uVertex++)
    {
        if (puColumnOf[uVertex] == COLUMN_NONE)
        {
            puColumnOf[uVertex] = uColumn;
            puVertexAt[uColumn++] = uVertex;
        }
    }

    /* How many rows still to build read each row. */
    std::vector<uint32_t> auReaders(pbWanted != nullptr ? uCount : 0, 0);
    for (uint32_t uAt = 0; pbWanted != nullptr && uAt < uBuilt; uAt++)
    {
        uint32_t uVertex = puVertexAt[uAt];
        for (uint32_t uPred = 0; uPred < auPreds[auPredsAt[uVertex]]; uPred++)
        {
            auReaders[auPreds[auPredsAt[uVertex] + 1 + uPred]]++;
        }
    }
    std::vector<uint32_t> auByColumn;
    for (uint32_t uAt = 0; uAt < uBuilt; uAt++)
    {
        uint32_t uVertex = puVertexAt[uAt];
        const uint32_t *puPreds = auPreds.data() + auPredsAt[uVertex] + 1;
        uint32_t uPredCount = auPreds[auPredsAt[uVertex]];
        BuildClosureRow(psState, psClosure, puPreds, uPredCount, uVertex, &auByColumn);
        for (uint32_t uPred = 0; pbWanted != nullptr && uPred < uPredCount; uPred++)
        {
            if (--auReaders[puPreds[uPred]] == 0 && pbWanted[puPreds[uPred]] == 0)
            {
                DAGraphClosureRow_Free(psState, &psClosure->asRows[puPreds[uPred]]);
            }
        }
    }
}

} // namespace

void DAGraph_ComputeConnectedMatrix(COMPILER_STATE *psState, DAGRAPH *psGraph)
{
    ComputeClosure(psState, psGraph, nullptr);
}

void DAGraph_ComputeClosureRowsOf(COMPILER_STATE *psState, DAGRAPH *psGraph, const uint8_t *pbWanted)
{
    ComputeClosure(psState, psGraph, pbWanted);
}

void DAGraph_Free(COMPILER_STATE *psState, DAGRAPH **ppsGraph)
{
    if (ppsGraph == nullptr || *ppsGraph == nullptr)
    {
        return;
    }
    DAGRAPH *psGraph = *ppsGraph;
    for (uint32_t uVertex = 0; uVertex < psGraph->uVertexCount && psGraph->uListCount > 0; uVertex++)
    {
        DAGRAPH_VERTEX *psVertex = &psGraph->asVertices[uVertex];
        FreeEdges(psState, psGraph, &psVertex->sPredecessors);
        FreeEdges(psState, psGraph, &psVertex->sSuccessors);
    }
    PoolFree(psState, &psGraph->pvVertexBlock, VertexBlockBytes(psGraph->uMaximumVertexCount));
    PoolFree(psState, &psGraph->apvData,
             (psGraph->uMaximumVertexCount != 0 ? psGraph->uMaximumVertexCount : 1) *
                 static_cast<uint32_t>(sizeof(void *)));
    FreeSet(psState, &psGraph->sNoSuccessors);
    FreeSet(psState, &psGraph->sNoPredecessors);
    DAGraphClosure_Free(psState, &psGraph->psConnectedMatrix);
    PoolFree(psState, ppsGraph, sizeof(DAGRAPH));
}

uint32_t DAGraph_FirstSuccessor(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uVertex,
                                DAGRAPH_SUCCESSOR_ITERATOR *psIter)
{
    QLU_ASSERT(psState, uVertex < psGraph->uVertexCount);
    DAGraphEdgesIterator_Initialize(&psGraph->asVertices[uVertex].sSuccessors, &psIter->sEdgesIter);
    return DAGraphEdgesIterator_Continue(&psIter->sEdgesIter) ? DAGraphEdgesIterator_Current(&psIter->sEdgesIter)
                                                              : DAGRAPH_NO_VERTEX;
}

uint32_t DAGraph_NextSuccessor(DAGRAPH_SUCCESSOR_ITERATOR *psIter)
{
    DAGraphEdgesIterator_Next(&psIter->sEdgesIter);
    return DAGraphEdgesIterator_Continue(&psIter->sEdgesIter) ? DAGraphEdgesIterator_Current(&psIter->sEdgesIter)
                                                              : DAGRAPH_NO_VERTEX;
}

void DAGraph_AvailableIterator_Initialize(DAGRAPH *psGraph, DAGRAPH_AVAILABLE_ITERATOR *psIter)
{
    psIter->psGraph = psGraph;
    psIter->uVertex = DAGraphSet_Next(&psGraph->sNoPredecessors, DAGRAPH_NO_VERTEX);
}

bool DAGraph_AvailableIterator_Continue(const DAGRAPH_AVAILABLE_ITERATOR *psIter)
{
    return psIter->uVertex != DAGRAPH_NO_VERTEX;
}

void DAGraph_AvailableIterator_Next(DAGRAPH_AVAILABLE_ITERATOR *psIter)
{
    psIter->uVertex = DAGraphSet_Next(&psIter->psGraph->sNoPredecessors, psIter->uVertex);
}

uint32_t DAGraph_IteratorGetVertex(const DAGRAPH_AVAILABLE_ITERATOR *psIter)
{
    return psIter->uVertex;
}

void *DAGraph_IteratorGetInst(const DAGRAPH_AVAILABLE_ITERATOR *psIter)
{
    return DAGraph_VertexData(psIter->psGraph, psIter->uVertex);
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
    /* The samples by column, so that a row meets them a word at a time; a column past the ordered
     * ones is its own vertex. */
    const DAGRAPH_CLOSURE *psClosure = psGraph->psConnectedMatrix;
    std::vector<uint64_t> auSamples((psGraph->uVertexCount + 63) / 64, 0);
    for (uint32_t uSrc = 0; uSrc < uCount; uSrc++)
    {
        const INST *psSrc = DGraph_InstAt(psDepState, uSrc);
        if (psSrc != NULL && g_psInstDesc[psSrc->eOpcode].eType == QLU_INST_TYPE_SMP)
        {
            uint32_t uColumn = DAGraphClosure_ColumnOf(psClosure, uSrc);
            auSamples[uColumn / 64] |= 1ULL << (uColumn % 64);
        }
    }
    for (uint32_t uDest = 0; uDest < uCount; uDest++)
    {
        bool bDepends = false;
        DAGraphClosureRow_ForEachWord(DAGraphClosure_Row(psClosure, uDest),
                                      [&](uint32_t uFirst, uint64_t uWord)
                                      {
                                          /* Only a sample earlier in the block counts. */
                                          for (uint64_t uBits = uWord & auSamples[uFirst / 64]; uBits != 0 && !bDepends;
                                               uBits &= uBits - 1)
                                          {
                                              uint32_t uColumn = uFirst + static_cast<uint32_t>(__builtin_ctzll(uBits));
                                              bDepends = DAGraphClosure_VertexAt(psClosure, uColumn) < uDest;
                                          }
                                      });
        psDepState->pbSmpDependency[uDest] = bDepends ? 1 : 0;
    }
}
