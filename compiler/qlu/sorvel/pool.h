/*
 * The compiler's memory: raw blocks from the context's callbacks, every one
 * linked into the compile state so that an abort can free a whole compile in
 * one walk, and a size-class pool for the many small records on top of them.
 *
 * No allocation returns NULL for a non-zero size: a failure unwinds the
 * compile with UF_ERR_NO_MEMORY (check.h). Pool blocks are not zeroed.
 */
#ifndef QLU_POOL_H
#define QLU_POOL_H

#include <stddef.h>
#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;

/* In front of every raw block; the list head is psAllocationListHead. */
typedef struct _ALLOCATION_HEADER {
    struct _ALLOCATION_HEADER *psPrev;
    struct _ALLOCATION_HEADER *psNext;
} ALLOCATION_HEADER;

/* One chunk that a size class carves its blocks from. */
typedef struct _POOL_CHUNK {
    uint32_t uElementSize;
    uint8_t *puRaw; /* the raw block, which puBase lies in at a cache-line boundary */
    uint8_t *puBase;
    uint8_t *puNextFree;
    uint8_t *puLast; /* base + chunk size - element size */
    struct _POOL_CHUNK *psNext;
    uint8_t bExhausted;
} POOL_CHUNK;

typedef struct _POOL_CLASS {
    POOL_CHUNK *psChunkListHead;
    POOL_CHUNK *psCurrentChunk; /* the chunk being carved, or NULL */
    void *pvFreeListHead;       /* recycled blocks, linked through their first word */
} POOL_CLASS;

#define POOL_CLASS_COUNT 11u
#define POOL_MAX_POOLED_SIZE 512u

/* A raw block of uSize bytes, linked into the compile's allocation list. */
void *AllocRaw(COMPILER_STATE *psState, uint32_t uSize);

/* Unlinks a raw block and gives it back to the context; NULL does nothing.
 * The caller's pointer is left for the caller to clear. */
void ReleaseLargeAllocation(COMPILER_STATE *psState, void **ppvBlock);

/* NULL for 0 bytes; never NULL otherwise. */
void *PoolAlloc(COMPILER_STATE *psState, uint32_t uSize);

/* Returns a block of the given size and clears the caller's pointer. */
void PoolFree(COMPILER_STATE *psState, void **ppvBlock, uint32_t uSize);

/* The same for a block whose size the caller does not know (slow). */
void PoolFreeUnsized(COMPILER_STATE *psState, void **ppvBlock);

/* A new block of uNewSize bytes holding the old block's first bytes; growth
 * is zero-filled. The old block is freed. */
void *PoolRealloc(COMPILER_STATE *psState, void *pvOld, uint32_t uOldSize, uint32_t uNewSize);
/* Whether a block of uOldSize bytes serves as one of uNewSize bytes: both non-zero sizes fall
 * in one pooled size class, whose blocks are all the same. */
bool PoolBlockServes(uint32_t uOldSize, uint32_t uNewSize);

/* A zeroed array of (uNumBits + 31) / 32 words; NULL for 0 bits. */
uint32_t *AllocBitArray(COMPILER_STATE *psState, uint32_t uNumBits);

/* Pool set-up and the teardown of a normal compile. */
void CreatePool(COMPILER_STATE *psState);
void DestroyPool(COMPILER_STATE *psState);

/*
 * Sorts the elements from psFirst to psLast (both inclusive) in place.
 * pfnCompare(element, pivot, user data) orders them; equal elements are not
 * kept in order.
 */
typedef int (*PFN_QUICKSORT_COMPARE)(const void *pvElement, const void *pvPivot, void *pvUserData);
void QuickSort(void *pvFirst, void *pvLast, size_t uWidth, PFN_QUICKSORT_COMPARE pfnCompare,
               void *pvUserData);

/* Typed forms of the frees, for pointers of any record type. */
template <typename T> inline void PoolFree(COMPILER_STATE *psState, T **ppsBlock, uint32_t uSize)
{
    void *pvBlock = *ppsBlock;
    PoolFree(psState, &pvBlock, uSize);
    *ppsBlock = nullptr;
}

template <typename T> inline void PoolFreeUnsized(COMPILER_STATE *psState, T **ppsBlock)
{
    void *pvBlock = *ppsBlock;
    PoolFreeUnsized(psState, &pvBlock);
    *ppsBlock = nullptr;
}

template <typename T> inline void ReleaseLargeAllocation(COMPILER_STATE *psState, T **ppsBlock)
{
    void *pvBlock = *ppsBlock;
    ReleaseLargeAllocation(psState, &pvBlock);
}

#endif /* QLU_POOL_H */
