/* First-in first-out queue of fixed-size elements kept in chunks of eight. */
#ifndef QLU_SORVEL_DATA_QUEUE_H
#define QLU_SORVEL_DATA_QUEUE_H

#include <cstdint>

typedef struct _COMPILER_STATE COMPILER_STATE;

#define QUEUE_CHUNK_SIZE 8U

typedef struct _QUEUE_CHUNK
{
    /* Towards older chunks; null in the oldest. */
    struct _QUEUE_CHUNK *psPrev;
    struct _QUEUE_CHUNK *psNext;
    /* QUEUE_CHUNK_SIZE elements follow. */
} QUEUE_CHUNK;

typedef struct _QUEUE
{
    uint32_t uElementSize;
    QUEUE_CHUNK *psOldest;
    QUEUE_CHUNK *psNewest;
    /* Next slot to read in psOldest. */
    uint32_t uReadOffset;
    /* Next slot to write in psNewest; QUEUE_CHUNK_SIZE when that is full or there is no chunk. */
    uint32_t uWriteOffset;
} QUEUE;

QUEUE *Queue_Create(COMPILER_STATE *psState, uint32_t uElementSize);
uint32_t Queue_Enqueue(COMPILER_STATE *psState, QUEUE *psQueue, const void *pvElement);
/* The queue must not be empty; pvOut receives uElementSize bytes. */
void Queue_Dequeue(COMPILER_STATE *psState, QUEUE *psQueue, void *pvOut);
bool Queue_IsEmpty(const QUEUE *psQueue);
void Queue_Delete(COMPILER_STATE *psState, QUEUE *psQueue);

#endif
