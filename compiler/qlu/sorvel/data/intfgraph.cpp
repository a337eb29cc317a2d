/*
 * Interference graph. The bit of registers a and b lives in the row of the
 * larger at the column of the smaller, so vertex v's row needs only v bits.
 * Removal only moves degrees: lists and bits stay, so a simplified vertex
 * can be restored without rebuilding anything.
 */
#include "data/intfgraph.h"

#include "compiler_state.h"

#include <cstring>

namespace
{

uint32_t WordsBytes(uint32_t uWords)
{
    return uWords * static_cast<uint32_t>(sizeof(uint32_t));
}

/* Widens the vertex's row to hold word uWord of its bits (below uRowLimit, the words of the
 * whole row), at least doubling it so that a row reached from far apart is copied only a few
 * times. */
void CoverRowWord(COMPILER_STATE *psState, INTFGRAPH_VERTEX *psVertex, uint32_t uWord, uint32_t uRowLimit)
{
    uint32_t uFirst = psVertex->uRowFirstWord, uEnd = uFirst + psVertex->uRowWords;
    if (psVertex->puBitRow != nullptr && uWord >= uFirst && uWord < uEnd)
    {
        return;
    }
    uint32_t uNewFirst, uNewEnd;
    if (psVertex->puBitRow == nullptr)
    {
        uNewFirst = uWord;
        uNewEnd = uWord + 1;
    }
    else
    {
        uint32_t uGrow = psVertex->uRowWords;
        uNewFirst = uWord < uFirst ? (uWord + uGrow < uFirst ? uWord : (uFirst > uGrow ? uFirst - uGrow : 0)) : uFirst;
        uNewEnd = uWord >= uEnd ? (uWord + 1 > uEnd + uGrow ? uWord + 1 : uEnd + uGrow) : uEnd;
        if (uNewEnd > uRowLimit)
        {
            uNewEnd = uRowLimit;
        }
    }
    uint32_t *puNew = static_cast<uint32_t *>(PoolAlloc(psState, WordsBytes(uNewEnd - uNewFirst)));
    memset(puNew, 0, WordsBytes(uNewEnd - uNewFirst));
    if (psVertex->puBitRow != nullptr)
    {
        memcpy(&puNew[uFirst - uNewFirst], psVertex->puBitRow, WordsBytes(psVertex->uRowWords));
        PoolFree(psState, &psVertex->puBitRow, WordsBytes(psVertex->uRowWords));
    }
    psVertex->puBitRow = puNew;
    psVertex->uRowFirstWord = uNewFirst;
    psVertex->uRowWords = uNewEnd - uNewFirst;
}

/* The word of a row holding column uCol's bit, or null when the row holds none there. */
uint32_t *RowWord(const INTFGRAPH_VERTEX *psVertex, uint32_t uCol)
{
    uint32_t uWord = uCol / 32;
    if (psVertex->puBitRow == nullptr || uWord < psVertex->uRowFirstWord ||
        uWord >= psVertex->uRowFirstWord + psVertex->uRowWords)
    {
        return nullptr;
    }
    return &psVertex->puBitRow[uWord - psVertex->uRowFirstWord];
}

INTFGRAPH_VERTEX *Vertex(COMPILER_STATE *psState, const INTFGRAPH *psGraph, uint32_t uVertex)
{
    QLU_ASSERT(psState, uVertex < psGraph->uNumRegisters);
    return &psGraph->asVertices[uVertex];
}

/* Adds 1 to the degrees of every listed neighbour still in the graph and to the vertex per such neighbour. */
template <typename F> void ForEachPresentNeighbour(const INTFGRAPH *psGraph, uint32_t uVertex, F fnVisit)
{
    ADJACENCY_LIST_ITERATOR sIter;
    for (AdjacencyListIterator_Initialize(&psGraph->asVertices[uVertex].sNeighbours, &sIter);
         AdjacencyListIterator_Continue(&sIter); AdjacencyListIterator_Next(&sIter))
    {
        INTFGRAPH_VERTEX *psOtherVertex = &psGraph->asVertices[AdjacencyListIterator_Current(&sIter)];
        if (psOtherVertex->uDegree != 0)
        {
            fnVisit(psOtherVertex);
        }
    }
}

} // namespace

INTFGRAPH *IntfGraph_Create(COMPILER_STATE *psState, uint32_t uNumRegisters)
{
    INTFGRAPH *psGraph = static_cast<INTFGRAPH *>(PoolAlloc(psState, sizeof(INTFGRAPH)));
    psGraph->uNumRegisters = uNumRegisters;
    psGraph->bDegreesStale = false;
    psGraph->asVertices = static_cast<INTFGRAPH_VERTEX *>(
        PoolAlloc(psState, uNumRegisters * static_cast<uint32_t>(sizeof(INTFGRAPH_VERTEX))));
    for (uint32_t uVertex = 0; uVertex < uNumRegisters; uVertex++)
    {
        AdjacencyList_Init(&psGraph->asVertices[uVertex].sNeighbours);
        psGraph->asVertices[uVertex].puBitRow = nullptr;
        psGraph->asVertices[uVertex].uRowFirstWord = 0;
        psGraph->asVertices[uVertex].uRowWords = 0;
        psGraph->asVertices[uVertex].uDegree = 1;
    }
    return psGraph;
}

bool IntfGraph_UpdateEdgeBit(COMPILER_STATE *psState, INTFGRAPH_VERTEX *asVertices, uint32_t uA, uint32_t uB,
                             bool bValue)
{
    uint32_t uRow = uA > uB ? uA : uB;
    uint32_t uCol = uA > uB ? uB : uA;
    INTFGRAPH_VERTEX *psVertex = &asVertices[uRow];

    QLU_ASSERT(psState, uRow != uCol);
    uint32_t *puWord = RowWord(psVertex, uCol);
    if (puWord == nullptr)
    {
        if (!bValue)
        {
            return false;
        }
        CoverRowWord(psState, psVertex, uCol / 32, (uRow + 31) / 32);
        puWord = RowWord(psVertex, uCol);
    }
    uint32_t uBit = 1U << (uCol % 32);
    bool bWasSet = (*puWord & uBit) != 0;
    if (bValue)
    {
        *puWord |= uBit;
    }
    else
    {
        *puWord &= ~uBit;
    }
    return bWasSet != bValue;
}

void IntfGraph_AddEdge(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uA, uint32_t uB)
{
    INTFGRAPH_VERTEX *psA = Vertex(psState, psGraph, uA);
    INTFGRAPH_VERTEX *psB = Vertex(psState, psGraph, uB);
    IntfGraph_RecountDegrees(psState, psGraph);
    if (uA == uB || !IntfGraph_UpdateEdgeBit(psState, psGraph->asVertices, uA, uB, true))
    {
        return;
    }
    psA->uDegree++;
    psB->uDegree++;
    AdjacencyList_Append(psState, &psA->sNeighbours, uB);
    AdjacencyList_Append(psState, &psB->sNeighbours, uA);
}

bool IntfGraph_IsEdge(const INTFGRAPH *psGraph, uint32_t uA, uint32_t uB)
{
    uint32_t uRow = uA > uB ? uA : uB;
    uint32_t uCol = uA > uB ? uB : uA;
    if (uA == uB || uRow >= psGraph->uNumRegisters)
    {
        return false;
    }
    const uint32_t *puWord = RowWord(&psGraph->asVertices[uRow], uCol);
    return puWord != nullptr && (*puWord & (1U << (uCol % 32))) != 0;
}

void IntfGraph_RemoveVertex(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uVertex)
{
    INTFGRAPH_VERTEX *psVertex = Vertex(psState, psGraph, uVertex);
    IntfGraph_RecountDegrees(psState, psGraph);
    ForEachPresentNeighbour(psGraph, uVertex,
                            [&](INTFGRAPH_VERTEX *psOtherVertex)
                            {
                                QLU_ASSERT(psState, psVertex->uDegree > 0);
                                QLU_ASSERT(psState, psOtherVertex->uDegree > 0);
                                psVertex->uDegree--;
                                psOtherVertex->uDegree--;
                            });
    QLU_ASSERT(psState, psVertex->uDegree == 1);
    psVertex->uDegree = 0;
}

void IntfGraph_RestoreVertex(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uVertex)
{
    INTFGRAPH_VERTEX *psVertex = Vertex(psState, psGraph, uVertex);
    IntfGraph_RecountDegrees(psState, psGraph);
    QLU_ASSERT(psState, psVertex->uDegree == 0);
    psVertex->uDegree = 1;
    ForEachPresentNeighbour(psGraph, uVertex,
                            [&](INTFGRAPH_VERTEX *psOtherVertex)
                            {
                                psVertex->uDegree++;
                                psOtherVertex->uDegree++;
                            });
}

void IntfGraph_HideVertex(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uVertex)
{
    INTFGRAPH_VERTEX *psVertex = Vertex(psState, psGraph, uVertex);
    QLU_ASSERT(psState, psVertex->uDegree > 0);
    psVertex->uDegree = 0;
    psGraph->bDegreesStale = true;
}

void IntfGraph_ShowVertex(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uVertex)
{
    INTFGRAPH_VERTEX *psVertex = Vertex(psState, psGraph, uVertex);
    QLU_ASSERT(psState, psVertex->uDegree == 0);
    psVertex->uDegree = 1;
    psGraph->bDegreesStale = true;
}

void IntfGraph_RecountDegrees(COMPILER_STATE *psState, INTFGRAPH *psGraph)
{
    (void)psState;
    if (!psGraph->bDegreesStale)
    {
        return;
    }
    psGraph->bDegreesStale = false;
    for (uint32_t uVertex = 0; uVertex < psGraph->uNumRegisters; uVertex++)
    {
        INTFGRAPH_VERTEX *psVertex = &psGraph->asVertices[uVertex];
        if (psVertex->uDegree == 0)
        {
            continue;
        }
        uint32_t uDegree = 1;
        ForEachPresentNeighbour(psGraph, uVertex, [&](INTFGRAPH_VERTEX *) { uDegree++; });
        psVertex->uDegree = uDegree;
    }
}

void IntfGraph_MergeVertices(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uKeep, uint32_t uGone)
{
    INTFGRAPH_VERTEX *psSrc = Vertex(psState, psGraph, uGone);
    (void)Vertex(psState, psGraph, uKeep);
    IntfGraph_RecountDegrees(psState, psGraph);
    ADJACENCY_LIST_ITERATOR sIter;
    for (AdjacencyListIterator_Initialize(&psSrc->sNeighbours, &sIter); AdjacencyListIterator_Continue(&sIter);
         AdjacencyListIterator_Next(&sIter))
    {
        uint32_t uValue = AdjacencyListIterator_Current(&sIter);
        IntfGraph_AddEdge(psState, psGraph, uKeep, uValue);
        QLU_ASSERT(psState, uValue != uGone);
        if (IntfGraph_UpdateEdgeBit(psState, psGraph->asVertices, uGone, uValue, false))
        {
            INTFGRAPH_VERTEX *psVertex1 = psSrc;
            INTFGRAPH_VERTEX *psVertex2 = &psGraph->asVertices[uValue];
            QLU_ASSERT(psState, psVertex1->uDegree > 0);
            QLU_ASSERT(psState, psVertex2->uDegree > 0);
            psVertex1->uDegree--;
            psVertex2->uDegree--;
            AdjacencyList_Remove(psState, &psVertex2->sNeighbours, uGone);
        }
    }
    AdjacencyList_Free(psState, &psSrc->sNeighbours);
    QLU_ASSERT(psState, psSrc->uDegree == 1);
}

void IntfGraph_TrimRows(COMPILER_STATE *psState, INTFGRAPH *psGraph)
{
    for (uint32_t uVertex = 0; uVertex < psGraph->uNumRegisters; uVertex++)
    {
        INTFGRAPH_VERTEX *psVertex = &psGraph->asVertices[uVertex];
        if (psVertex->puBitRow == nullptr)
        {
            continue;
        }
        uint32_t uFirst = 0, uEnd = psVertex->uRowWords;
        while (uFirst < uEnd && psVertex->puBitRow[uFirst] == 0)
        {
            uFirst++;
        }
        while (uEnd > uFirst && psVertex->puBitRow[uEnd - 1] == 0)
        {
            uEnd--;
        }
        if (uFirst == 0 && uEnd == psVertex->uRowWords)
        {
            continue;
        }
        uint32_t *puNew = nullptr;
        if (uEnd > uFirst)
        {
            puNew = static_cast<uint32_t *>(PoolAlloc(psState, WordsBytes(uEnd - uFirst)));
            memcpy(puNew, &psVertex->puBitRow[uFirst], WordsBytes(uEnd - uFirst));
        }
        PoolFree(psState, &psVertex->puBitRow, WordsBytes(psVertex->uRowWords));
        psVertex->puBitRow = puNew;
        psVertex->uRowFirstWord = puNew != nullptr ? psVertex->uRowFirstWord + uFirst : 0;
        psVertex->uRowWords = uEnd - uFirst;
    }
}

void IntfGraph_Free(COMPILER_STATE *psState, INTFGRAPH *psGraph)
{
    if (psGraph == nullptr)
    {
        return;
    }
    for (uint32_t uVertex = 0; uVertex < psGraph->uNumRegisters; uVertex++)
    {
        INTFGRAPH_VERTEX *psVertex = &psGraph->asVertices[uVertex];
        AdjacencyList_Free(psState, &psVertex->sNeighbours);
        if (psVertex->puBitRow != nullptr)
        {
            PoolFree(psState, &psVertex->puBitRow, WordsBytes(psVertex->uRowWords));
        }
    }
    PoolFree(psState, &psGraph->asVertices, psGraph->uNumRegisters * static_cast<uint32_t>(sizeof(INTFGRAPH_VERTEX)));
    PoolFree(psState, &psGraph, sizeof(INTFGRAPH));
}
