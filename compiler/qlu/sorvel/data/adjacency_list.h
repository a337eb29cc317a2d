/*
 * A compact unordered list of vertex numbers in chunks of 60 values. Removal
 * moves the last value into the hole, so every chunk but the last stays full
 * and a walk reads 32 values per chunk and the count of the last. A list
 * that outgrows a few chunks gains an index from values to their slots, so
 * removing from a long list costs a hash probe rather than a walk.
 */
#ifndef QLU_SORVEL_DATA_ADJACENCY_LIST_H
#define QLU_SORVEL_DATA_ADJACENCY_LIST_H

#include <cstdint>

typedef struct _COMPILER_STATE COMPILER_STATE;

/* A chunk with its two links fills a 256-byte block of the compile's pool exactly: the pool
 * serves every size from 129 to 256 bytes with such a block, and dense interference graphs hold
 * most of their memory in these chunks. */
#define ADJACENCY_LIST_CHUNK_SIZE 60U

typedef struct _ADJACENCY_LIST_CHUNK
{
    struct _ADJACENCY_LIST_CHUNK *psNext;
    struct _ADJACENCY_LIST_CHUNK *psPrev;
    uint32_t auValues[ADJACENCY_LIST_CHUNK_SIZE];
} ADJACENCY_LIST_CHUNK;

#define ADJACENCY_LIST_NO_POSITION 0xFFFFFFFFU

typedef struct _ADJACENCY_LIST
{
    ADJACENCY_LIST_CHUNK *psFirstChunk;
    ADJACENCY_LIST_CHUNK *psLastChunk;
    uint32_t uCountInLastChunk; /* 1 to ADJACENCY_LIST_CHUNK_SIZE while the list is not empty */
    uint32_t uCount;
    /* The positions of the values in the list, hashed by the value they hold: open addressing
     * with linear probing over a power-of-two table, ADJACENCY_LIST_NO_POSITION in a free entry.
     * NULL while the list is short, and always for a list that keeps partner words (below), which
     * finds its slots through them. */
    uint32_t *puIndex;
    uint32_t uIndexSize;
    /* For a list of a store: the number of its last chunk, so that an append names its slot
     * without reading the chunk's partner words. */
    uint32_t uLastChunkNumber;
    /* While indexed: the chunks in list order, so that a position finds its slot at once. */
    ADJACENCY_LIST_CHUNK **ppsChunks;
    uint32_t uChunkCapacity;
} ADJACENCY_LIST;

typedef struct _ADJACENCY_LIST_ITERATOR
{
    const ADJACENCY_LIST *psList;
    ADJACENCY_LIST_CHUNK *psChunk;
    uint32_t uIndex;
} ADJACENCY_LIST_ITERATOR;

/* Chunks for the lists of one graph, which are all freed together. A graph rebuilt every
 * allocation round took each chunk from the pool's free list and gave each back by walking every
 * list: two reads of a cold block per chunk, most of them cache misses once the graph outgrows
 * the cache. The store hands out chunks in address order from large blocks and frees the blocks
 * at once; a chunk a list gives back waits in the store for the next list that grows. */
typedef struct _ADJACENCY_CHUNK_BLOCK ADJACENCY_CHUNK_BLOCK;

typedef struct _ADJACENCY_CHUNK_STORE
{
    ADJACENCY_CHUNK_BLOCK *psBlocks;
    ADJACENCY_LIST_CHUNK *psNextChunk; /* the newest block's first unused chunk */
    uint32_t uChunksLeft;              /* unused chunks of the newest block */
    uint32_t uNextBlockChunks;
    ADJACENCY_LIST_CHUNK *psFreeChunks; /* given back, linked through psNext */
    /* A store of lists that keep partner words (below): every chunk it has made, by number. */
    bool bKeepsPartners;
    ADJACENCY_LIST_CHUNK **ppsChunks;
    uint32_t uNumChunks;
    uint32_t uChunkTableCapacity;
} ADJACENCY_CHUNK_STORE;

/*
 * Partner words. In a store made for them, each chunk is followed, 256 bytes on, by one word for
 * each of its values, which walks of the values never read. Every slot of a store has a number (the chunk's number
 * times ADJACENCY_SLOTS_PER_CHUNK plus the slot's place), so a list whose values come in pairs
 * across lists, as an undirected graph's neighbour lists do, can keep beside each value the slot
 * of its partner: the slot that holds this list's owner in the value's own list. Removing a value
 * then goes straight to its slot instead of searching the list, and the value that moves into
 * the hole tells its partner where it went. Lists that keep partners use only the calls below
 * that name slots, and every value's partner holds it in turn.
 */
#define ADJACENCY_SLOTS_PER_CHUNK 64U
#define ADJACENCY_NO_SLOT 0xFFFFFFFFU

typedef struct _ADJACENCY_PARTNER_CHUNK
{
    uint32_t auPartners[ADJACENCY_LIST_CHUNK_SIZE];
    uint32_t uChunkNumber;
    uint32_t auUnused[3];
} ADJACENCY_PARTNER_CHUNK;

/* The partner words of a store chunk's values, in the same places. */
inline uint32_t *AdjacencyChunk_Partners(const ADJACENCY_LIST_CHUNK *psChunk)
{
    return reinterpret_cast<ADJACENCY_PARTNER_CHUNK *>(const_cast<ADJACENCY_LIST_CHUNK *>(psChunk) + 1)->auPartners;
}

inline uint32_t *AdjacencyChunkStore_Partner(const ADJACENCY_CHUNK_STORE *psStore, uint32_t uSlot)
{
    return &AdjacencyChunk_Partners(
        psStore->ppsChunks[uSlot / ADJACENCY_SLOTS_PER_CHUNK])[uSlot % ADJACENCY_SLOTS_PER_CHUNK];
}

/* Puts uValue, whose partner is uPartner, in place of the value in slot uSlot. */
inline void AdjacencyChunkStore_Overwrite(const ADJACENCY_CHUNK_STORE *psStore, uint32_t uSlot, uint32_t uValue,
                                          uint32_t uPartner)
{
    ADJACENCY_LIST_CHUNK *psChunk = psStore->ppsChunks[uSlot / ADJACENCY_SLOTS_PER_CHUNK];
    psChunk->auValues[uSlot % ADJACENCY_SLOTS_PER_CHUNK] = uValue;
    AdjacencyChunk_Partners(psChunk)[uSlot % ADJACENCY_SLOTS_PER_CHUNK] = uPartner;
}

/* The slot of the list's last value, in a store that keeps partner words. */
inline uint32_t AdjacencyList_LastSlot(const ADJACENCY_LIST *psList)
{
    return psList->uLastChunkNumber * ADJACENCY_SLOTS_PER_CHUNK + psList->uCountInLastChunk - 1;
}

/* Appends the value and returns the slot it took, whose partner word the caller then sets. */
uint32_t AdjacencyList_AppendSlotInStore(COMPILER_STATE *psState, ADJACENCY_CHUNK_STORE *psStore,
                                         ADJACENCY_LIST *psList, uint32_t uValue);
/* Removes the value in slot uSlot of the list: the list's last value moves into the hole as
 * AdjacencyList_Remove moves it, taking its partner word along, and its partner's word then names
 * the hole. A partner word of ADJACENCY_NO_SLOT has no partner to tell. */
void AdjacencyList_RemoveSlotInStore(COMPILER_STATE *psState, ADJACENCY_CHUNK_STORE *psStore, ADJACENCY_LIST *psList,
                                     uint32_t uSlot);

void AdjacencyChunkStore_Init(ADJACENCY_CHUNK_STORE *psStore);
/* A store whose lists keep partner words. */
void AdjacencyChunkStore_InitWithPartners(ADJACENCY_CHUNK_STORE *psStore);
/* Frees every chunk the store handed out: the lists holding them must be left behind with
 * AdjacencyList_LeaveChunksInStore first. */
void AdjacencyChunkStore_Free(COMPILER_STATE *psState, ADJACENCY_CHUNK_STORE *psStore);

void AdjacencyList_Init(ADJACENCY_LIST *psList);
void AdjacencyList_Append(COMPILER_STATE *psState, ADJACENCY_LIST *psList, uint32_t uValue);
void AdjacencyList_Remove(COMPILER_STATE *psState, ADJACENCY_LIST *psList, uint32_t uValue);
bool AdjacencyList_Contains(const ADJACENCY_LIST *psList, uint32_t uValue);
uint32_t AdjacencyList_Count(const ADJACENCY_LIST *psList);
/* Frees the chunks and leaves the list empty. */
void AdjacencyList_Free(COMPILER_STATE *psState, ADJACENCY_LIST *psList);
/* The same for a list whose chunks come from psStore (every chunk of one list comes from the
 * pool or from one store, never both). */
/* An append that takes a chunk or keeps the index. */
__attribute__((noinline)) void AdjacencyList_AppendTakingChunkOrIndexing(COMPILER_STATE *psState,
                                                                         ADJACENCY_CHUNK_STORE *psStore,
                                                                         ADJACENCY_LIST *psList, uint32_t uValue);
/* Whether the next append is the common one: a store and two counts, in the last chunk. */
inline bool AdjacencyList_HasRoomInLastChunk(const ADJACENCY_LIST *psList)
{
    return psList->psLastChunk != nullptr && psList->uCountInLastChunk != ADJACENCY_LIST_CHUNK_SIZE &&
           psList->puIndex == nullptr;
}
/* The common append, for a list with room in its last chunk. */
inline void AdjacencyList_AppendInLastChunk(ADJACENCY_LIST *psList, uint32_t uValue)
{
    psList->psLastChunk->auValues[psList->uCountInLastChunk++] = uValue;
    psList->uCount++;
}
/* Inline: a graph build appends twice per edge, and the common append is a store and two counts. */
inline void AdjacencyList_AppendInStore(COMPILER_STATE *psState, ADJACENCY_CHUNK_STORE *psStore, ADJACENCY_LIST *psList,
                                        uint32_t uValue)
{
    if (AdjacencyList_HasRoomInLastChunk(psList))
    {
        AdjacencyList_AppendInLastChunk(psList, uValue);
        return;
    }
    AdjacencyList_AppendTakingChunkOrIndexing(psState, psStore, psList, uValue);
}
void AdjacencyList_RemoveInStore(COMPILER_STATE *psState, ADJACENCY_CHUNK_STORE *psStore, ADJACENCY_LIST *psList,
                                 uint32_t uValue);
void AdjacencyList_FreeInStore(COMPILER_STATE *psState, ADJACENCY_CHUNK_STORE *psStore, ADJACENCY_LIST *psList);
/* Empties the list without reading its chunks, which stay the store's until it is freed. */
void AdjacencyList_LeaveChunksInStore(COMPILER_STATE *psState, ADJACENCY_LIST *psList);

/* The walk is inline: colouring and the graph updates walk every edge several times a round,
 * and a call per value cost more than reading it. */
inline void AdjacencyListIterator_Initialize(const ADJACENCY_LIST *psList, ADJACENCY_LIST_ITERATOR *psIter)
{
    psIter->psList = psList;
    psIter->psChunk = psList->psFirstChunk;
    psIter->uIndex = 0;
}

inline bool AdjacencyListIterator_Continue(const ADJACENCY_LIST_ITERATOR *psIter)
{
    if (psIter->psChunk == nullptr)
    {
        return false;
    }
    uint32_t uUsed =
        psIter->psChunk == psIter->psList->psLastChunk ? psIter->psList->uCountInLastChunk : ADJACENCY_LIST_CHUNK_SIZE;
    return psIter->uIndex < uUsed;
}

inline uint32_t AdjacencyListIterator_Current(const ADJACENCY_LIST_ITERATOR *psIter)
{
    return psIter->psChunk->auValues[psIter->uIndex];
}

inline void AdjacencyListIterator_Next(ADJACENCY_LIST_ITERATOR *psIter)
{
    psIter->uIndex++;
    if (psIter->uIndex == ADJACENCY_LIST_CHUNK_SIZE && psIter->psChunk != psIter->psList->psLastChunk)
    {
        psIter->psChunk = psIter->psChunk->psNext;
        psIter->uIndex = 0;
    }
}

#endif
