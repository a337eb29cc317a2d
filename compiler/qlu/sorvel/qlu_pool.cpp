/*
 * The compiler memory pool.
 */
#include <string.h>

#include "check.h"
#include "compiler_state.h"
#include "pool.h"
#include "qlu.h"

// Serves a compile's memory from fixed-size classes, with sizes over POOL_MAX_POOLED_SIZE, and
// every size while no class table exists, going straight to the context's allocator. A pooled
// request takes the class's most recently freed block, else the next element of its current chunk,
// else a new chunk. Freed elements go back to their class's list, and chunks are released only by
// DestroyPool. Chunks and the class table are themselves raw blocks on the state's allocation
// list. The bit-array allocator builds on the pool; the sort at the end is independent of it.
static_assert(sizeof(ALLOCATION_HEADER) == 16, "raw blocks carry a 16-byte header");

/* The classes follow the common record sizes closely (an instruction, its argument and
 * destination blocks for small counts, use-def records), so that a record takes few cache lines
 * beyond its own bytes; a class whose size is a multiple of 64 bytes keeps every block on line
 * boundaries, as chunks start on one. */
static constexpr uint32_t g_auClassSize[POOL_CLASS_COUNT] = {16,  32,  48,  64,  96, 128,
                                                             192, 256, 320, 384, 512};
static const uint32_t g_auClassElements[POOL_CLASS_COUNT] = {8192, 16384, 8192, 8192, 8192, 8192,
                                                             8192, 8192,  8192, 4096, 4096};

#define POOL_SIZE_STEP 16u
#define POOL_CHUNK_ALIGNMENT 64u

/* The class of each pooled size, by 16-byte step: one look-up per allocation and free. */
struct POOL_CLASS_TABLE {
    // One entry per step from 0 to the largest pooled size inclusive, hence the + 1: 512 / 16
    // gives steps 0 to 32.
    uint8_t auClass[POOL_MAX_POOLED_SIZE / POOL_SIZE_STEP + 1] = {};
    constexpr POOL_CLASS_TABLE()
    {
        uint32_t uClass = 0;
        for (uint32_t uStep = 0; uStep <= POOL_MAX_POOLED_SIZE / POOL_SIZE_STEP; uStep++) {
            // Class sizes must ascend, as uClass never goes back. The loop stops in time only
            // because the last class equals the largest pooled size.
            while (uStep * POOL_SIZE_STEP > g_auClassSize[uClass])
                uClass++;
            auClass[uStep] = (uint8_t)uClass;
        }
    }
};
static constexpr POOL_CLASS_TABLE g_sClassTable;

static_assert(g_auClassSize[POOL_CLASS_COUNT - 1] == POOL_MAX_POOLED_SIZE,
              "the last class is the largest pooled size");

// Rounds up to a step, then looks up the smallest class that holds it: 40 gives step 3 (48 bytes)
// and class 2, while 200 gives step 13 (208 bytes), which passes 192 and lands in the 256-byte
// class. Sizes above the pooled maximum would index past the table.
static uint32_t PoolClassOf(uint32_t uSize)
{
    return g_sClassTable.auClass[(uSize + POOL_SIZE_STEP - 1) / POOL_SIZE_STEP];
}

void *AllocRaw(COMPILER_STATE *psState, uint32_t uSize)
{
    /* The header must not wrap the size round to a small request. */
    if (uSize > UINT32_MAX - sizeof(ALLOCATION_HEADER))
        UnwindCompile(psState, UF_ERR_NO_MEMORY);

    const UNIFLEX_CONTEXT *psContext = psState->psContext;
    ALLOCATION_HEADER *psHeader = (ALLOCATION_HEADER *)psContext->pfnAlloc(
        psContext->pvUserData, (uint64_t)uSize + sizeof(ALLOCATION_HEADER));
    if (psHeader == NULL)
        UnwindCompile(psState, UF_ERR_NO_MEMORY);

    psHeader->psPrev = NULL;
    psHeader->psNext = psState->psAllocationListHead;
    if (psHeader->psNext != NULL)
        psHeader->psNext->psPrev = psHeader;
    psState->psAllocationListHead = psHeader;
    // Callers see the memory just past the header; ReleaseLargeAllocation steps back by the same
    // amount. Nothing here clears the block.
    return psHeader + 1;
}

// Takes only blocks that AllocRaw returned, since it reads the header in front of them. The
// caller's pointer is left as it was, so callers that keep it must clear it themselves.
void ReleaseLargeAllocation(COMPILER_STATE *psState, void **ppvBlock)
{
    if (*ppvBlock == NULL)
        return;

    ALLOCATION_HEADER *psHeader = (ALLOCATION_HEADER *)*ppvBlock - 1;
    // No predecessor means the block is the list head, so the head itself must move on.
    if (psHeader->psPrev != NULL)
        psHeader->psPrev->psNext = psHeader->psNext;
    else
        psState->psAllocationListHead = psHeader->psNext;
    if (psHeader->psNext != NULL)
        psHeader->psNext->psPrev = psHeader->psPrev;

    const UNIFLEX_CONTEXT *psContext = psState->psContext;
    psContext->pfnFree(psContext->pvUserData, psHeader);
}

void CreatePool(COMPILER_STATE *psState)
{
    psState->asPoolClass =
        (POOL_CLASS *)AllocRaw(psState, (uint32_t)(POOL_CLASS_COUNT * sizeof(POOL_CLASS)));
    // Zeroed classes have no chunks, no current chunk and an empty free list, which is the state
    // PoolAlloc expects at first use.
    memset(psState->asPoolClass, 0, POOL_CLASS_COUNT * sizeof(POOL_CLASS));
}

void DestroyPool(COMPILER_STATE *psState)
{
    if (psState->asPoolClass == NULL)
        return;
    for (uint32_t uClass = 0; uClass < POOL_CLASS_COUNT; uClass++) {
        POOL_CLASS *psClass = &psState->asPoolClass[uClass];
        POOL_CHUNK *psChunk = psClass->psChunkListHead;
        while (psChunk != NULL) {
            // Read before the chunk header that holds it is released.
            POOL_CHUNK *psNext = psChunk->psNext;
            // Still NULL if the compile unwound while this chunk's memory was being allocated; the
            // release accepts that.
            ReleaseLargeAllocation(psState, &psChunk->puRaw);
            ReleaseLargeAllocation(psState, &psChunk);
            psChunk = psNext;
        }
        memset(psClass, 0, sizeof(*psClass));
    }
    ReleaseLargeAllocation(psState, &psState->asPoolClass);
    psState->asPoolClass = NULL;
}

// Needs a current chunk. puLast is the start of the last element, not the end of the chunk, so
// handing that one out retires the chunk and the next PoolAlloc that finds no free block makes
// another.
static void *TakeFromChunk(POOL_CLASS *psClass)
{
    POOL_CHUNK *psChunk = psClass->psCurrentChunk;
    uint8_t *puElement = psChunk->puNextFree;

    psChunk->puNextFree += psChunk->uElementSize;
    if (puElement == psChunk->puLast) {
        psChunk->bExhausted = 1;
        psClass->psCurrentChunk = NULL;
    }
    return puElement;
}

// The contents of the returned block are undefined: a recycled one still holds old data. A small
// block taken while the pool is absent must not reach PoolFree once the pool exists, because
// PoolFree would put it on a class list.
void *PoolAlloc(COMPILER_STATE *psState, uint32_t uSize)
{
    if (uSize == 0)
        return NULL;
    if (uSize > POOL_MAX_POOLED_SIZE || psState->asPoolClass == NULL)
        return AllocRaw(psState, uSize);

    uint32_t uClass = PoolClassOf(uSize);
    POOL_CLASS *psClass = &psState->asPoolClass[uClass];

    if (psClass->pvFreeListHead != NULL) {
        void *pvBlock = psClass->pvFreeListHead;
        // A free block stores the link to the next one in its own first bytes, so the list costs
        // no extra memory; 16 bytes, the smallest class, is room enough.
        memcpy(&psClass->pvFreeListHead, pvBlock, sizeof(void *));
        return pvBlock;
    }

    if (psClass->psCurrentChunk == NULL) {
        uint32_t uElementSize = g_auClassSize[uClass];
        uint32_t uChunkSize = uElementSize * g_auClassElements[uClass];
        POOL_CHUNK *psChunk = (POOL_CHUNK *)AllocRaw(psState, sizeof(POOL_CHUNK));
        psChunk->uElementSize = uElementSize;
        psChunk->puRaw = NULL;
        psChunk->puBase = NULL;
        psChunk->psNext = psClass->psChunkListHead;
        psChunk->bExhausted = 0;
        /* Linked before its memory is allocated, so that a failure here still
         * leaves the header where the teardown finds it. */
        psClass->psChunkListHead = psChunk;
        psChunk->puRaw = (uint8_t *)AllocRaw(psState, uChunkSize + POOL_CHUNK_ALIGNMENT);
        uintptr_t uRaw = (uintptr_t)psChunk->puRaw;
        // Moves up to the next 64-byte boundary, by at most 63 bytes, which the extra allocation
        // covers. An address 16 past a boundary moves by 48; the outer remainder turns a shift of
        // 64 into 0 when it is already aligned.
        psChunk->puBase = psChunk->puRaw + ((POOL_CHUNK_ALIGNMENT - uRaw % POOL_CHUNK_ALIGNMENT) %
                                            POOL_CHUNK_ALIGNMENT);
        psChunk->puNextFree = psChunk->puBase;
        psChunk->puLast = psChunk->puBase + uChunkSize - uElementSize;
        psClass->psCurrentChunk = psChunk;
    }
    return TakeFromChunk(psClass);
}

static void PushFree(POOL_CLASS *psClass, void *pvBlock)
{
    memcpy(pvBlock, &psClass->pvFreeListHead, sizeof(void *));
    psClass->pvFreeListHead = pvBlock;
}

// uSize must fall in the class the block was allocated from, or the block joins the wrong list and
// is later handed out for a size it may not hold.
void PoolFree(COMPILER_STATE *psState, void **ppvBlock, uint32_t uSize)
{
    if (uSize > POOL_MAX_POOLED_SIZE || psState->asPoolClass == NULL)
        ReleaseLargeAllocation(psState, ppvBlock);
    else if (uSize != 0 && *ppvBlock != NULL)
        PushFree(&psState->asPoolClass[PoolClassOf(uSize)], *ppvBlock);
    *ppvBlock = NULL;
}

// Finds the owner by address, walking the chunks of each class, so the cost grows with their
// number; PoolFree is the cheap route when the size is known. A block inside no chunk is taken to
// be a raw one.
void PoolFreeUnsized(COMPILER_STATE *psState, void **ppvBlock)
{
    uint8_t *puBlock = (uint8_t *)*ppvBlock;

    if (psState->asPoolClass != NULL && puBlock != NULL) {
        for (uint32_t uClass = 0; uClass < POOL_CLASS_COUNT; uClass++) {
            POOL_CLASS *psClass = &psState->asPoolClass[uClass];
            for (POOL_CHUNK *psChunk = psClass->psChunkListHead; psChunk != NULL;
                 psChunk = psChunk->psNext) {
                if (psChunk->puBase <= puBlock && puBlock <= psChunk->puLast) {
                    PushFree(psClass, puBlock);
                    *ppvBlock = NULL;
                    return;
                }
            }
        }
    }
    ReleaseLargeAllocation(psState, ppvBlock);
    *ppvBlock = NULL;
}

// Tells whether a block of the old size can hold the new size without moving: 33 and 48 share the
// 48-byte class, 48 and 49 do not.
bool PoolBlockServes(uint32_t uOldSize, uint32_t uNewSize)
{
    return uOldSize != 0 && uNewSize != 0 && uOldSize <= POOL_MAX_POOLED_SIZE &&
           uNewSize <= POOL_MAX_POOLED_SIZE && PoolClassOf(uOldSize) == PoolClassOf(uNewSize);
}

void *PoolRealloc(COMPILER_STATE *psState, void *pvOld, uint32_t uOldSize, uint32_t uNewSize)
{
    if (uNewSize == 0) {
        PoolFree(psState, &pvOld, uOldSize);
        return NULL;
    }

    /* A large block freed needs no size, so one that stays large shrinks where it is: arrays
     * that lose one entry at a time (a graph's blocks) would otherwise be copied whole each
     * time. */
    if (pvOld != NULL && uNewSize <= uOldSize && uNewSize > POOL_MAX_POOLED_SIZE)
        return pvOld;

    void *pvNew = PoolAlloc(psState, uNewSize);
    // When growing, the whole new block is cleared and the old bytes are copied over it, so the
    // added part reads as zero: from 40 to 100 bytes, bytes 40 to 99 are zero.
    if (uNewSize > uOldSize)
        memset(pvNew, 0, uNewSize);
    if (pvOld != NULL) {
        memcpy(pvNew, pvOld, uOldSize < uNewSize ? uOldSize : uNewSize);
        PoolFree(psState, &pvOld, uOldSize);
    }
    return pvNew;
}

uint32_t *AllocBitArray(COMPILER_STATE *psState, uint32_t uNumBits)
{
    if (uNumBits == 0)
        return NULL;

    // Rounds up to whole words, so 33 bits take 8 bytes. The sum is 64-bit so that counts near the
    // 32-bit limit do not wrap.
    uint32_t uBytes = (uint32_t)((((uint64_t)uNumBits + 31) / 32) * sizeof(uint32_t));
    uint32_t *puArray = (uint32_t *)PoolAlloc(psState, uBytes);
    memset(puArray, 0, uBytes);
    return puArray;
}

static void SwapBytes(uint8_t *puA, uint8_t *puB, size_t uWidth)
{
    for (size_t i = 0; i < uWidth; i++) {
        uint8_t uTemp = puA[i];
        puA[i] = puB[i];
        puB[i] = uTemp;
    }
}

// Sorts in place; pvLast points at the last element, not past it. Elements that compare equal may
// change order. The comparison must not report an element greater than itself, as that is what
// stops the downward scan at the pivot.
void QuickSort(void *pvFirst, void *pvLast, size_t uWidth, PFN_QUICKSORT_COMPARE pfnCompare,
               void *pvUserData)
{
    uint8_t *puFirst = (uint8_t *)pvFirst;
    uint8_t *puLast = (uint8_t *)pvLast;

    while (puFirst < puLast) {
        uint8_t *puPivot = puFirst;
        uint8_t *puI = puFirst;
        uint8_t *puJ = puLast;

        for (;;) {
            while (puI < puJ && pfnCompare(puI, puPivot, pvUserData) <= 0)
                puI += uWidth;
            while (pfnCompare(puJ, puPivot, pvUserData) > 0)
                puJ -= uWidth;
            if (puI >= puJ)
                break;
            SwapBytes(puI, puJ, uWidth);
        }
        // puJ now rests on the last element not greater than the pivot, which is the pivot's final
        // place. With 3, 1, 4, 2 the scans swap 4 and 2, puJ stops at the 2, and this swap gives
        // 2, 1, 3, 4.
        if (puJ != puPivot)
            SwapBytes(puPivot, puJ, uWidth);
        if (puJ > puFirst)
            QuickSort(puFirst, puJ - uWidth, uWidth, pfnCompare, pvUserData);
        // The left part was sorted by recursion; the right part continues in this loop without a
        // further call.
        puFirst = puJ + uWidth;
    }
}
