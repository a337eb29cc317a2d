/* Chunked lists of vertex numbers for the graphs' neighbour and edge lists. */
#include "data/adjacency_list.h"

#include "compiler_state.h"

namespace
{

uint32_t UsedInChunk(const ADJACENCY_LIST *psList, const ADJACENCY_LIST_CHUNK *psChunk)
{
    return psChunk == psList->psLastChunk ? psList->uCountInLastChunk : ADJACENCY_LIST_CHUNK_SIZE;
}

} // namespace

void AdjacencyList_Init(ADJACENCY_LIST *psList)
{
    psList->psFirstChunk = nullptr;
    psList->psLastChunk = nullptr;
    psList->uCountInLastChunk = 0;
}

void AdjacencyList_Append(COMPILER_STATE *psState, ADJACENCY_LIST *psList, uint32_t uValue)
{
    if (psList->psLastChunk == nullptr || psList->uCountInLastChunk == ADJACENCY_LIST_CHUNK_SIZE)
    {
        ADJACENCY_LIST_CHUNK *psChunk =
            static_cast<ADJACENCY_LIST_CHUNK *>(PoolAlloc(psState, sizeof(ADJACENCY_LIST_CHUNK)));
        psChunk->psNext = nullptr;
        if (psList->psLastChunk != nullptr)
        {
            psList->psLastChunk->psNext = psChunk;
        }
        else
        {
            psList->psFirstChunk = psChunk;
        }
        psList->psLastChunk = psChunk;
        psList->uCountInLastChunk = 0;
    }
    psList->psLastChunk->auValues[psList->uCountInLastChunk++] = uValue;
}

void AdjacencyList_Remove(COMPILER_STATE *psState, ADJACENCY_LIST *psList, uint32_t uValue)
{
    ADJACENCY_LIST_CHUNK *psPrev = nullptr;
    ADJACENCY_LIST_CHUNK *psBeforeLast = nullptr;
    uint32_t *puHole = nullptr;

    for (ADJACENCY_LIST_CHUNK *psChunk = psList->psFirstChunk; psChunk != nullptr; psChunk = psChunk->psNext)
    {
        uint32_t uUsed = UsedInChunk(psList, psChunk);
        for (uint32_t uIdx = 0; puHole == nullptr && uIdx < uUsed; uIdx++)
        {
            if (psChunk->auValues[uIdx] == uValue)
            {
                puHole = &psChunk->auValues[uIdx];
            }
        }
        if (psChunk == psList->psLastChunk)
        {
            psBeforeLast = psPrev;
        }
        psPrev = psChunk;
    }
    if (puHole == nullptr)
    {
        /* Removing a value that was never added means the caller's edge bookkeeping is wrong. */
        AbortCompile(psState, UF_ERR_INTERNAL, nullptr, __FILE__, __LINE__);
    }

    QLU_ASSERT(psState, psList->uCountInLastChunk > 0);
    psList->uCountInLastChunk--;
    *puHole = psList->psLastChunk->auValues[psList->uCountInLastChunk];
    if (psList->uCountInLastChunk == 0)
    {
        PoolFree(psState, &psList->psLastChunk, sizeof(ADJACENCY_LIST_CHUNK));
        if (psBeforeLast != nullptr)
        {
            psBeforeLast->psNext = nullptr;
            psList->psLastChunk = psBeforeLast;
            psList->uCountInLastChunk = ADJACENCY_LIST_CHUNK_SIZE;
        }
        else
        {
            psList->psFirstChunk = nullptr;
        }
    }
}

bool AdjacencyList_Contains(const ADJACENCY_LIST *psList, uint32_t uValue)
{
    ADJACENCY_LIST_ITERATOR sIter;
    for (AdjacencyListIterator_Initialize(psList, &sIter); AdjacencyListIterator_Continue(&sIter);
         AdjacencyListIterator_Next(&sIter))
    {
        if (AdjacencyListIterator_Current(&sIter) == uValue)
        {
            return true;
        }
    }
    return false;
}

uint32_t AdjacencyList_Count(const ADJACENCY_LIST *psList)
{
    uint32_t uCount = 0;
    for (const ADJACENCY_LIST_CHUNK *psChunk = psList->psFirstChunk; psChunk != nullptr; psChunk = psChunk->psNext)
    {
        uCount += UsedInChunk(psList, psChunk);
    }
    return uCount;
}

void AdjacencyList_Free(COMPILER_STATE *psState, ADJACENCY_LIST *psList)
{
    ADJACENCY_LIST_CHUNK *psChunk = psList->psFirstChunk;
    while (psChunk != nullptr)
    {
        ADJACENCY_LIST_CHUNK *psNext = psChunk->psNext;
        PoolFree(psState, &psChunk, sizeof(ADJACENCY_LIST_CHUNK));
        psChunk = psNext;
    }
    AdjacencyList_Init(psList);
}

void AdjacencyListIterator_Initialize(const ADJACENCY_LIST *psList, ADJACENCY_LIST_ITERATOR *psIter)
{
    psIter->psList = psList;
    psIter->psChunk = psList->psFirstChunk;
    psIter->uIndex = 0;
}

bool AdjacencyListIterator_Continue(const ADJACENCY_LIST_ITERATOR *psIter)
{
    return psIter->psChunk != nullptr && psIter->uIndex < UsedInChunk(psIter->psList, psIter->psChunk);
}

uint32_t AdjacencyListIterator_Current(const ADJACENCY_LIST_ITERATOR *psIter)
{
    return psIter->psChunk->auValues[psIter->uIndex];
}

void AdjacencyListIterator_Next(ADJACENCY_LIST_ITERATOR *psIter)
{
    psIter->uIndex++;
    if (psIter->uIndex == ADJACENCY_LIST_CHUNK_SIZE && psIter->psChunk != psIter->psList->psLastChunk)
    {
        psIter->psChunk = psIter->psChunk->psNext;
        psIter->uIndex = 0;
    }
}
