/*
 * Keeps the queue as a doubly linked list of chunks, so an element stays where it was stored until
 * it is read. Enqueue writes at the end of the newest chunk; dequeue reads from the oldest and
 * frees it once it is used up. An empty queue holds no chunk and has its write offset at
 * QUEUE_CHUNK_SIZE, which makes the next enqueue allocate one.
 */
#include "data/queue.h"

#include "compiler_state.h"

#include <cstring>

namespace
{

uint32_t ChunkBytes(const QUEUE *psQueue)
{
    return static_cast<uint32_t>(sizeof(QUEUE_CHUNK)) + QUEUE_CHUNK_SIZE * psQueue->uElementSize;
}

// Elements are packed behind the chunk header: with 12-byte elements, slot 2 starts 24 bytes past
// it.
uint8_t *ChunkSlot(COMPILER_STATE *psState, const QUEUE *psQueue, QUEUE_CHUNK *psChunk, uint32_t uChunkOffset)
{
    QLU_ASSERT(psState, uChunkOffset < QUEUE_CHUNK_SIZE);
    return reinterpret_cast<uint8_t *>(psChunk) + sizeof(QUEUE_CHUNK) + uChunkOffset * psQueue->uElementSize;
}

} // namespace

QUEUE *Queue_Create(COMPILER_STATE *psState, uint32_t uElementSize)
{
    QUEUE *psQueue = static_cast<QUEUE *>(PoolAlloc(psState, sizeof(QUEUE)));
    psQueue->uElementSize = uElementSize;
    psQueue->psOldest = nullptr;
    psQueue->psNewest = nullptr;
    psQueue->uReadOffset = 0;
    psQueue->uWriteOffset = QUEUE_CHUNK_SIZE;
    return psQueue;
}

// Returns the number of slots written in the newest chunk, 1 to 8, not the length of the queue: on
// a new queue the ninth enqueue returns 1.
uint32_t Queue_Enqueue(COMPILER_STATE *psState, QUEUE *psQueue, const void *pvElement)
{
    if (psQueue->uWriteOffset == QUEUE_CHUNK_SIZE)
    {
        QUEUE_CHUNK *psChunk = static_cast<QUEUE_CHUNK *>(PoolAlloc(psState, ChunkBytes(psQueue)));
        psChunk->psPrev = psQueue->psNewest;
        psChunk->psNext = nullptr;
        if (psQueue->psNewest != nullptr)
        {
            psQueue->psNewest->psNext = psChunk;
        }
        else
        {
            psQueue->psOldest = psChunk;
            psQueue->uReadOffset = 0;
        }
        psQueue->psNewest = psChunk;
        psQueue->uWriteOffset = 0;
    }
    memcpy(ChunkSlot(psState, psQueue, psQueue->psNewest, psQueue->uWriteOffset), pvElement, psQueue->uElementSize);
    psQueue->uWriteOffset++;
    return psQueue->uWriteOffset;
}

void Queue_Dequeue(COMPILER_STATE *psState, QUEUE *psQueue, void *pvOut)
{
    QLU_ASSERT(psState, !Queue_IsEmpty(psQueue));
    QUEUE_CHUNK *psOldest = psQueue->psOldest;
    memcpy(pvOut, ChunkSlot(psState, psQueue, psOldest, psQueue->uReadOffset), psQueue->uElementSize);
    psQueue->uReadOffset++;

    // The second test catches a partly filled last chunk: after three enqueues and three dequeues
    // both offsets are 3. Without it Queue_IsEmpty, which looks only at psOldest, would still
    // report an element.
    bool bChunkDone = psQueue->uReadOffset == QUEUE_CHUNK_SIZE ||
                      (psOldest == psQueue->psNewest && psQueue->uReadOffset == psQueue->uWriteOffset);
    if (bChunkDone)
    {
        psQueue->psOldest = psOldest->psNext;
        if (psQueue->psOldest != nullptr)
        {
            psQueue->psOldest->psPrev = nullptr;
        }
        else
        {
            psQueue->psNewest = nullptr;
            psQueue->uWriteOffset = QUEUE_CHUNK_SIZE;
        }
        psQueue->uReadOffset = 0;
        PoolFree(psState, &psOldest, ChunkBytes(psQueue));
    }
}

bool Queue_IsEmpty(const QUEUE *psQueue)
{
    return psQueue->psOldest == nullptr;
}

void Queue_Delete(COMPILER_STATE *psState, QUEUE *psQueue)
{
    QUEUE_CHUNK *psChunk = psQueue->psOldest;
    while (psChunk != nullptr)
    {
        // Read before the chunk that holds it is freed.
        QUEUE_CHUNK *psNext = psChunk->psNext;
        PoolFree(psState, &psChunk, ChunkBytes(psQueue));
        psChunk = psNext;
    }
    PoolFree(psState, &psQueue, sizeof(QUEUE));
}
