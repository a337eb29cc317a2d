/* Chunked lists of vertex numbers for the graphs' neighbour and edge lists. */
#include "data/adjacency_list.h"

#include "compiler_state.h"

// Chunks are laid out back to back on 64-byte boundaries in a store block. At 256 bytes each, a
// chunk covers exactly four cache lines and its successor starts on a boundary too.
static_assert(sizeof(ADJACENCY_LIST_CHUNK) == 256, "a chunk fills one pooled block");
// ChunkNumber finds the partner words at psChunk + 1, and NewChunk steps through a block in whole
// chunks. Both rely on the two structures having the same size.
static_assert(sizeof(ADJACENCY_PARTNER_CHUNK) == sizeof(ADJACENCY_LIST_CHUNK), "partner words follow their chunk");
// A slot number is split by dividing by ADJACENCY_SLOTS_PER_CHUNK: the quotient is the chunk
// number, the remainder the index. A larger index would run into the numbers of the next chunk.
static_assert(ADJACENCY_LIST_CHUNK_SIZE <= ADJACENCY_SLOTS_PER_CHUNK, "a chunk's slots have numbers of their own");

// Header at the front of each block a store takes from the pool. It links the blocks for
// AdjacencyChunkStore_Free; the chunks start at the first aligned address after it.
struct _ADJACENCY_CHUNK_BLOCK
{
    ADJACENCY_CHUNK_BLOCK *psNext;
    // Size of the whole allocation, header and alignment slack included. Blocks differ in size and
    // PoolFree has to be given it.
    uint32_t uBytes;
};

namespace
{

/* A list longer than this gains its index on the first removal; a walk of a few chunks is cheaper
 * than keeping a table for every short list. */
const uint32_t ADJACENCY_LIST_INDEX_THRESHOLD = 128;
// IndexHome masks with the table size minus one, so the size must be a power of two: this one is
// 256, and it changes only by doubling.
const uint32_t ADJACENCY_LIST_INDEX_MINIMUM_SIZE = 2 * ADJACENCY_LIST_INDEX_THRESHOLD;

// Only the last chunk may be partly filled. Removal keeps this true by filling its hole from the
// end of the list, so every earlier chunk counts as full.
uint32_t UsedInChunk(const ADJACENCY_LIST *psList, const ADJACENCY_LIST_CHUNK *psChunk)
{
    return psChunk == psList->psLastChunk ? psList->uCountInLastChunk : ADJACENCY_LIST_CHUNK_SIZE;
}

// Start of the probe run for a value. The shift folds high bits of the product into the low ones,
// which are the only ones the mask keeps.
uint32_t IndexHome(const ADJACENCY_LIST *psList, uint32_t uValue)
{
    uint32_t uMix = uValue * 0x9E3779B1U;
    uMix ^= uMix >> 15;
    return uMix & (psList->uIndexSize - 1);
}

uint32_t IndexBytes(uint32_t uSize)
{
    return uSize * static_cast<uint32_t>(sizeof(uint32_t));
}

uint32_t ChunkTableBytes(uint32_t uChunks)
{
    return uChunks * static_cast<uint32_t>(sizeof(ADJACENCY_LIST_CHUNK *));
}

// Finds a position without walking the chunks. With C values to a chunk, position 2C + 3 is value
// 3 of chunk 2. It reads the chunk table, so it may be called only once BuildIndex has filled
// that.
uint32_t *Slot(const ADJACENCY_LIST *psList, uint32_t uPosition)
{
    return &psList->ppsChunks[uPosition / ADJACENCY_LIST_CHUNK_SIZE]->auValues[uPosition % ADJACENCY_LIST_CHUNK_SIZE];
}

// The index stores positions, not values, so an entry's home is computed from the value now in the
// list. A listed value must therefore not be overwritten while index entries still depend on it.
uint32_t HomeOfEntry(const ADJACENCY_LIST *psList, uint32_t uPosition)
{
    return IndexHome(psList, *Slot(psList, uPosition));
}

// Linear probing from the value's home to the first empty entry. The value must already be in the
// list, and the table must have a free entry or the loop would not end. Equal values at several
// positions get an entry each.
void IndexPut(ADJACENCY_LIST *psList, uint32_t uPosition)
{
    uint32_t uMask = psList->uIndexSize - 1;
    uint32_t uPos = HomeOfEntry(psList, uPosition);
    while (psList->puIndex[uPos] != ADJACENCY_LIST_NO_POSITION)
    {
        uPos = (uPos + 1) & uMask;
    }
    psList->puIndex[uPos] = uPosition;
}

// Releases the index and the chunk table together, as they are built together. Both sizes return
// to zero, so a later RecordChunk starts its table from 8 entries again.
void FreeIndex(COMPILER_STATE *psState, ADJACENCY_LIST *psList)
{
    if (psList->puIndex != nullptr)
    {
        PoolFree(psState, reinterpret_cast<void **>(&psList->puIndex), IndexBytes(psList->uIndexSize));
    }
    if (psList->ppsChunks != nullptr)
    {
        PoolFree(psState, reinterpret_cast<void **>(&psList->ppsChunks), ChunkTableBytes(psList->uChunkCapacity));
    }
    psList->uIndexSize = 0;
    psList->uChunkCapacity = 0;
}

/* Records the uChunk-th chunk of the list in the chunk table, growing it by doubling. */
void RecordChunk(COMPILER_STATE *psState, ADJACENCY_LIST *psList, uint32_t uChunk, ADJACENCY_LIST_CHUNK *psChunk)
{
    if (uChunk >= psList->uChunkCapacity)
    {
        // Starting at 8, chunk number 8 makes the capacity 16. The loop also covers a number
        // several doublings away.
        uint32_t uCapacity = psList->uChunkCapacity == 0 ? 8 : psList->uChunkCapacity;
        while (uCapacity <= uChunk)
        {
            uCapacity *= 2;
        }
        psList->ppsChunks = static_cast<ADJACENCY_LIST_CHUNK **>(PoolRealloc(
            psState, psList->ppsChunks, ChunkTableBytes(psList->uChunkCapacity), ChunkTableBytes(uCapacity)));
        psList->uChunkCapacity = uCapacity;
    }
    psList->ppsChunks[uChunk] = psChunk;
}

/* A new table of uSize entries holding every position of the list. */
void BuildIndex(COMPILER_STATE *psState, ADJACENCY_LIST *psList, uint32_t uSize)
{
    if (psList->puIndex != nullptr)
    {
        PoolFree(psState, reinterpret_cast<void **>(&psList->puIndex), IndexBytes(psList->uIndexSize));
    }
    // The chunk table outlives a resize of the index, because appends keep it up to date. It is
    // filled from the chunk links only for the first index.
    if (psList->ppsChunks == nullptr)
    {
        uint32_t uChunk = 0;
        for (ADJACENCY_LIST_CHUNK *psChunk = psList->psFirstChunk; psChunk != nullptr; psChunk = psChunk->psNext)
        {
            RecordChunk(psState, psList, uChunk++, psChunk);
        }
    }
    psList->puIndex = static_cast<uint32_t *>(PoolAlloc(psState, IndexBytes(uSize)));
    for (uint32_t uPos = 0; uPos < uSize; uPos++)
    {
        psList->puIndex[uPos] = ADJACENCY_LIST_NO_POSITION;
    }
    psList->uIndexSize = uSize;
    // Positions are put in afresh because every home depends on the table size.
    for (uint32_t uPosition = 0; uPosition < psList->uCount; uPosition++)
    {
        IndexPut(psList, uPosition);
    }
}

/* The entry of position uPosition holding uValue; uPosition ADJACENCY_LIST_NO_POSITION: any
 * position holding it. Returns the table size when none. */
uint32_t IndexFind(const ADJACENCY_LIST *psList, uint32_t uValue, uint32_t uPosition)
{
    uint32_t uMask = psList->uIndexSize - 1;
    // Ends at the first empty entry, which exists because the table is kept at most half full.
    // uValue is needed even when a position is sought, since it decides where the probe run
    // starts.
    for (uint32_t uPos = IndexHome(psList, uValue); psList->puIndex[uPos] != ADJACENCY_LIST_NO_POSITION;
         uPos = (uPos + 1) & uMask)
    {
        uint32_t uEntry = psList->puIndex[uPos];
        if (uPosition != ADJACENCY_LIST_NO_POSITION ? uEntry == uPosition : *Slot(psList, uEntry) == uValue)
        {
            return uPos;
        }
    }
    return psList->uIndexSize;
}

/* Empties an entry and moves later entries of its probe run back, so that no search stops short. */
void IndexErase(ADJACENCY_LIST *psList, uint32_t uHole)
{
    // Must run while the list still holds the values of the entries in the run, since their homes
    // are recomputed from them.
    uint32_t uMask = psList->uIndexSize - 1;
    uint32_t uPos = uHole;
    for (;;)
    {
        uPos = (uPos + 1) & uMask;
        uint32_t uEntry = psList->puIndex[uPos];
        if (uEntry == ADJACENCY_LIST_NO_POSITION)
        {
            break;
        }
        /* The entry may fill the hole when the hole lies on its way from home to where it is. */
        uint32_t uHome = HomeOfEntry(psList, uEntry);
        // Distances are taken modulo the table size, so runs may wrap. With 8 entries, a hole at 2
        // and an entry at 4: home 1 gives 3 >= 2 and the entry moves; home 3 gives 1 < 2 and it
        // stays, as a search from 3 never passes the hole.
        if (((uPos - uHome) & uMask) >= ((uPos - uHole) & uMask))
        {
            psList->puIndex[uHole] = uEntry;
            uHole = uPos;
        }
    }
    psList->puIndex[uHole] = ADJACENCY_LIST_NO_POSITION;
}

/* The first block is small, for the many tiny graphs; later ones double up to this, which
 * stays below the size a C library maps and unmaps for each request (freeing the graph every
 * round would then fault its pages in afresh every round). Each chunk takes its partner words
 * beside it. */
const uint32_t ADJACENCY_STORE_FIRST_BLOCK_CHUNKS = 16;
// This is 65536 bytes of chunk room. Without partner words blocks grow 16, 32, 64, 128, 256
// chunks; with them a chunk takes 512 bytes and growth stops at 128.
const uint32_t ADJACENCY_STORE_LARGEST_BLOCK_BYTES = 256 * static_cast<uint32_t>(sizeof(ADJACENCY_LIST_CHUNK));
const uint32_t ADJACENCY_STORE_ALIGNMENT = 64;

/* The store's room for one chunk: the chunk, and its partner words when the store keeps them. */
uint32_t StoreChunkBytes(const ADJACENCY_CHUNK_STORE *psStore)
{
    // The factor is 1 without partner words and 2 with them. The result stays a multiple of the
    // chunk size, which lets NewChunk advance by pointer arithmetic.
    return static_cast<uint32_t>(sizeof(ADJACENCY_LIST_CHUNK)) *
           (psStore->bKeepsPartners ? 1 + sizeof(ADJACENCY_PARTNER_CHUNK) / sizeof(ADJACENCY_LIST_CHUNK) : 1);
}

// The number is kept in the partner words behind the chunk, so this is valid only for chunks of a
// store that keeps partners.
uint32_t *ChunkNumber(ADJACENCY_LIST_CHUNK *psChunk)
{
    return &reinterpret_cast<ADJACENCY_PARTNER_CHUNK *>(psChunk + 1)->uChunkNumber;
}

/* Numbers a chunk the store has just made and records it by that number. */
void NumberChunk(COMPILER_STATE *psState, ADJACENCY_CHUNK_STORE *psStore, ADJACENCY_LIST_CHUNK *psChunk)
{
    // Keeps every slot number below ADJACENCY_NO_SLOT, so that value can stand for no partner.
    QLU_ASSERT(psState, psStore->uNumChunks < ADJACENCY_NO_SLOT / ADJACENCY_SLOTS_PER_CHUNK);
    if (psStore->uNumChunks == psStore->uChunkTableCapacity)
    {
        uint32_t uCapacity = psStore->uChunkTableCapacity == 0 ? 64 : 2 * psStore->uChunkTableCapacity;
        psStore->ppsChunks = static_cast<ADJACENCY_LIST_CHUNK **>(PoolRealloc(
            psState, psStore->ppsChunks, ChunkTableBytes(psStore->uChunkTableCapacity), ChunkTableBytes(uCapacity)));
        psStore->uChunkTableCapacity = uCapacity;
    }
    *ChunkNumber(psChunk) = psStore->uNumChunks;
    psStore->ppsChunks[psStore->uNumChunks++] = psChunk;
}

// Takes a chunk from the pool when there is no store; otherwise from the free list, then from the
// current block, and last from a new block. Links, values and partner words are not initialised
// here.
ADJACENCY_LIST_CHUNK *NewChunk(COMPILER_STATE *psState, ADJACENCY_CHUNK_STORE *psStore)
{
    if (psStore == nullptr)
    {
        return static_cast<ADJACENCY_LIST_CHUNK *>(PoolAlloc(psState, sizeof(ADJACENCY_LIST_CHUNK)));
    }
    // A reused chunk returns before NumberChunk, so it keeps the number it got when it was first
    // made and the store's table stays right.
    if (psStore->psFreeChunks != nullptr)
    {
        ADJACENCY_LIST_CHUNK *psChunk = psStore->psFreeChunks;
        psStore->psFreeChunks = psChunk->psNext;
        return psChunk;
    }
    if (psStore->uChunksLeft == 0)
    {
        uint32_t uChunks = psStore->uNextBlockChunks;
        // The extra 64 bytes leave room to move the first chunk up to a boundary, which skips at
        // most 63 bytes.
        uint32_t uBytes = static_cast<uint32_t>(sizeof(ADJACENCY_CHUNK_BLOCK)) + ADJACENCY_STORE_ALIGNMENT +
                          uChunks * StoreChunkBytes(psStore);
        ADJACENCY_CHUNK_BLOCK *psBlock = static_cast<ADJACENCY_CHUNK_BLOCK *>(PoolAlloc(psState, uBytes));
        psBlock->psNext = psStore->psBlocks;
        psBlock->uBytes = uBytes;
        psStore->psBlocks = psBlock;
        /* Chunks on cache-line boundaries: a walk of one reads four lines, not five. */
        uintptr_t uFirst = reinterpret_cast<uintptr_t>(psBlock + 1);
        // Rounds up to the next multiple of 64: 0x1010 becomes 0x1040, while 0x1040 stays.
        uFirst = (uFirst + ADJACENCY_STORE_ALIGNMENT - 1) & ~static_cast<uintptr_t>(ADJACENCY_STORE_ALIGNMENT - 1);
        psStore->psNextChunk = reinterpret_cast<ADJACENCY_LIST_CHUNK *>(uFirst);
        psStore->uChunksLeft = uChunks;
        if (2 * uChunks * StoreChunkBytes(psStore) <= ADJACENCY_STORE_LARGEST_BLOCK_BYTES)
        {
            psStore->uNextBlockChunks = uChunks * 2;
        }
    }
    psStore->uChunksLeft--;
    ADJACENCY_LIST_CHUNK *psChunk = psStore->psNextChunk;
    // Steps over one chunk, or over two when partner words follow it.
    psStore->psNextChunk += StoreChunkBytes(psStore) / sizeof(ADJACENCY_LIST_CHUNK);
    if (psStore->bKeepsPartners)
    {
        NumberChunk(psState, psStore, psChunk);
    }
    return psChunk;
}

// Must be given the same store, or null, that the chunk came from. A store keeps the chunk on its
// free list, linked through psNext, and returns memory to the pool only when the store itself is
// freed.
void ReleaseChunk(COMPILER_STATE *psState, ADJACENCY_CHUNK_STORE *psStore, ADJACENCY_LIST_CHUNK **ppsChunk)
{
    if (psStore == nullptr)
    {
        PoolFree(psState, ppsChunk, sizeof(ADJACENCY_LIST_CHUNK));
        return;
    }
    (*ppsChunk)->psNext = psStore->psFreeChunks;
    psStore->psFreeChunks = *ppsChunk;
    *ppsChunk = nullptr;
}

/* The list's last chunk has just been emptied: it goes back, and the chunk before it, full, is
 * the last; an only chunk leaves the list empty. */
void DropEmptyLastChunk(COMPILER_STATE *psState, ADJACENCY_CHUNK_STORE *psStore, ADJACENCY_LIST *psList)
{
    // Read before the release, which reuses psNext for the free list or hands the chunk back to
    // the pool.
    ADJACENCY_LIST_CHUNK *psBeforeLast = psList->psLastChunk->psPrev;
    ReleaseChunk(psState, psStore, &psList->psLastChunk);
    if (psBeforeLast != nullptr)
    {
        psBeforeLast->psNext = nullptr;
        psList->psLastChunk = psBeforeLast;
        psList->uCountInLastChunk = ADJACENCY_LIST_CHUNK_SIZE;
        if (psStore != nullptr && psStore->bKeepsPartners)
        {
            // The last chunk's number is cached in the list and must follow each change of last
            // chunk.
            psList->uLastChunkNumber = *ChunkNumber(psBeforeLast);
        }
    }
    else
    {
        psList->psFirstChunk = nullptr;
        // An empty list gives up its index as well. The index is otherwise kept when a list
        // shrinks below the threshold.
        FreeIndex(psState, psList);
    }
}

} // namespace

void AdjacencyList_Init(ADJACENCY_LIST *psList)
{
    psList->psFirstChunk = nullptr;
    psList->psLastChunk = nullptr;
    psList->uCountInLastChunk = 0;
    psList->uCount = 0;
    psList->puIndex = nullptr;
    psList->uIndexSize = 0;
    psList->uLastChunkNumber = 0;
    psList->ppsChunks = nullptr;
    psList->uChunkCapacity = 0;
}

void AdjacencyList_Append(COMPILER_STATE *psState, ADJACENCY_LIST *psList, uint32_t uValue)
{
    AdjacencyList_AppendInStore(psState, nullptr, psList, uValue);
}

// Handles an append that needs a new chunk or has an index to update. The value goes in at the end
// of the last chunk; duplicates are not looked for.
void AdjacencyList_AppendTakingChunkOrIndexing(COMPILER_STATE *psState, ADJACENCY_CHUNK_STORE *psStore,
                                               ADJACENCY_LIST *psList, uint32_t uValue)
{
    if (psList->psLastChunk == nullptr || psList->uCountInLastChunk == ADJACENCY_LIST_CHUNK_SIZE)
    {
        ADJACENCY_LIST_CHUNK *psChunk = NewChunk(psState, psStore);
        psChunk->psNext = nullptr;
        psChunk->psPrev = psList->psLastChunk;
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
        if (psStore != nullptr && psStore->bKeepsPartners)
        {
            psList->uLastChunkNumber = *ChunkNumber(psChunk);
        }
        if (psList->puIndex != nullptr)
        {
            // A new chunk is needed only when all earlier ones are full, so the count before this
            // append is a multiple of the chunk size and the quotient is the new chunk's number.
            // The entry may replace that of a chunk dropped earlier.
            RecordChunk(psState, psList, psList->uCount / ADJACENCY_LIST_CHUNK_SIZE, psChunk);
        }
    }
    // The value and the count come before the index update: IndexPut reads the value through its
    // position, and BuildIndex enters every position below uCount.
    psList->psLastChunk->auValues[psList->uCountInLastChunk++] = uValue;
    psList->uCount++;
    if (psList->puIndex != nullptr)
    {
        /* At most half full, so probe runs stay short. */
        if (psList->uCount * 2 > psList->uIndexSize)
        {
            BuildIndex(psState, psList, psList->uIndexSize * 2);
        }
        else
        {
            IndexPut(psList, psList->uCount - 1);
        }
    }
}

void AdjacencyList_Remove(COMPILER_STATE *psState, ADJACENCY_LIST *psList, uint32_t uValue)
{
    AdjacencyList_RemoveInStore(psState, nullptr, psList, uValue);
}

// Removes one occurrence of the value and moves the last value into its place, so the order of the
// list is not kept. Long lists find the value through the index, short ones by a walk.
void AdjacencyList_RemoveInStore(COMPILER_STATE *psState, ADJACENCY_CHUNK_STORE *psStore, ADJACENCY_LIST *psList,
                                 uint32_t uValue)
{
    if (psList->puIndex == nullptr && psList->uCount > ADJACENCY_LIST_INDEX_THRESHOLD)
    {
        uint32_t uSize = ADJACENCY_LIST_INDEX_MINIMUM_SIZE;
        // At least twice the count, as appends require. With 129 values, 256 is less than 258, so
        // the first table has 512 entries.
        while (uSize < psList->uCount * 2)
        {
            uSize *= 2;
        }
        BuildIndex(psState, psList, uSize);
    }

    uint32_t *puHole = nullptr;
    uint32_t uHolePosition = ADJACENCY_LIST_NO_POSITION;
    if (psList->puIndex != nullptr)
    {
        uint32_t uPos = IndexFind(psList, uValue, ADJACENCY_LIST_NO_POSITION);
        if (uPos < psList->uIndexSize)
        {
            uHolePosition = psList->puIndex[uPos];
            puHole = Slot(psList, uHolePosition);
            // The removed position leaves the index before any value moves, while the homes of its
            // neighbours can still be computed.
            IndexErase(psList, uPos);
        }
    }
    else
    {
        for (ADJACENCY_LIST_CHUNK *psChunk = psList->psFirstChunk; puHole == nullptr && psChunk != nullptr;
             psChunk = psChunk->psNext)
        {
            uint32_t uUsed = UsedInChunk(psList, psChunk);
            for (uint32_t uIdx = 0; puHole == nullptr && uIdx < uUsed; uIdx++)
            {
                if (psChunk->auValues[uIdx] == uValue)
                {
                    puHole = &psChunk->auValues[uIdx];
                }
            }
        }
    }
    if (puHole == nullptr)
    {
        /* Removing a value that was never added means the caller's edge bookkeeping is wrong. */
        AbortCompile(psState, UF_ERR_INTERNAL, nullptr, __FILE__, __LINE__);
    }

    QLU_ASSERT(psState, psList->uCountInLastChunk > 0 && psList->uCount > 0);
    psList->uCountInLastChunk--;
    psList->uCount--;
    uint32_t *puLast = &psList->psLastChunk->auValues[psList->uCountInLastChunk];
    if (puLast != puHole)
    {
        if (psList->puIndex != nullptr)
        {
            // uCount has just been lowered, so it is the old position of the last value. Searching
            // by position picks the right entry even when the value occurs more than once.
            uint32_t uPos = IndexFind(psList, *puLast, psList->uCount);
            QLU_ASSERT(psState, uPos < psList->uIndexSize);
            // The moved value keeps its home, so its entry stays where it is and only the position
            // in it changes.
            psList->puIndex[uPos] = uHolePosition;
        }
        *puHole = *puLast;
    }
    if (psList->uCountInLastChunk == 0)
    {
        DropEmptyLastChunk(psState, psStore, psList);
    }
}

// Appends and returns the slot number of the new entry, by which AdjacencyList_RemoveSlotInStore
// can remove it without a search. Slot removal does not maintain an index, so the list must not
// have one.
uint32_t AdjacencyList_AppendSlotInStore(COMPILER_STATE *psState, ADJACENCY_CHUNK_STORE *psStore,
                                         ADJACENCY_LIST *psList, uint32_t uValue)
{
    QLU_ASSERT(psState, psStore != nullptr && psStore->bKeepsPartners && psList->puIndex == nullptr);
    AdjacencyList_AppendInStore(psState, psStore, psList, uValue);
    return AdjacencyList_LastSlot(psList);
}

// Removes an entry in constant time. The last entry moves into the hole, so the slot number of
// that entry changes; its partner is told, but any other copy of the old number goes stale.
void AdjacencyList_RemoveSlotInStore(COMPILER_STATE *psState, ADJACENCY_CHUNK_STORE *psStore, ADJACENCY_LIST *psList,
                                     uint32_t uSlot)
{
    QLU_ASSERT(psState, psList->uCountInLastChunk > 0 && psList->puIndex == nullptr);
    QLU_ASSERT(psState, uSlot / ADJACENCY_SLOTS_PER_CHUNK < psStore->uNumChunks);
    ADJACENCY_LIST_CHUNK *psHoleChunk = psStore->ppsChunks[uSlot / ADJACENCY_SLOTS_PER_CHUNK];
    uint32_t uHoleIdx = uSlot % ADJACENCY_SLOTS_PER_CHUNK;
    ADJACENCY_LIST_CHUNK *psLast = psList->psLastChunk;
    uint32_t uLastIdx = --psList->uCountInLastChunk;
    psList->uCount--;
    if (psHoleChunk != psLast || uHoleIdx != uLastIdx)
    {
        // The last entry's partner word must have been set by now, to a slot or to
        // ADJACENCY_NO_SLOT.
        uint32_t uMovedPartner = AdjacencyChunk_Partners(psLast)[uLastIdx];
        psHoleChunk->auValues[uHoleIdx] = psLast->auValues[uLastIdx];
        AdjacencyChunk_Partners(psHoleChunk)[uHoleIdx] = uMovedPartner;
        // Keeps partners pointing at each other. If the last entry is in slot 9 with partner 70
        // and moves to slot 5, slot 5 takes over partner 70 and the partner word of slot 70
        // becomes 5.
        if (uMovedPartner != ADJACENCY_NO_SLOT)
        {
            *AdjacencyChunkStore_Partner(psStore, uMovedPartner) = uSlot;
        }
    }
    if (psList->uCountInLastChunk == 0)
    {
        DropEmptyLastChunk(psState, psStore, psList);
    }
}

// Walks the list from the start even when it has an index, so the cost grows with its length.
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
    return psList->uCount;
}

void AdjacencyList_Free(COMPILER_STATE *psState, ADJACENCY_LIST *psList)
{
    AdjacencyList_FreeInStore(psState, nullptr, psList);
}

// Returns each chunk singly, so other lists of the same store can reuse them at once. The list is
// left empty and ready for use.
void AdjacencyList_FreeInStore(COMPILER_STATE *psState, ADJACENCY_CHUNK_STORE *psStore, ADJACENCY_LIST *psList)
{
    ADJACENCY_LIST_CHUNK *psChunk = psList->psFirstChunk;
    while (psChunk != nullptr)
    {
        // Fetched first because ReleaseChunk overwrites the link or frees the chunk.
        ADJACENCY_LIST_CHUNK *psNext = psChunk->psNext;
        ReleaseChunk(psState, psStore, &psChunk);
        psChunk = psNext;
    }
    FreeIndex(psState, psList);
    AdjacencyList_Init(psList);
}

// Empties the list without visiting its chunks, for when the whole store is about to go. They do
// not reach the free list, so their room comes back only with AdjacencyChunkStore_Free. The index
// is the pool's, not the store's, and has to be freed here.
void AdjacencyList_LeaveChunksInStore(COMPILER_STATE *psState, ADJACENCY_LIST *psList)
{
    FreeIndex(psState, psList);
    AdjacencyList_Init(psList);
}

void AdjacencyChunkStore_Init(ADJACENCY_CHUNK_STORE *psStore)
{
    psStore->psBlocks = nullptr;
    psStore->psNextChunk = nullptr;
    psStore->uChunksLeft = 0;
    psStore->uNextBlockChunks = ADJACENCY_STORE_FIRST_BLOCK_CHUNKS;
    psStore->psFreeChunks = nullptr;
    psStore->bKeepsPartners = false;
    psStore->ppsChunks = nullptr;
    psStore->uNumChunks = 0;
    psStore->uChunkTableCapacity = 0;
}

// The choice must be made before the first chunk is taken, since it decides how far apart chunks
// lie in a block.
void AdjacencyChunkStore_InitWithPartners(ADJACENCY_CHUNK_STORE *psStore)
{
    AdjacencyChunkStore_Init(psStore);
    psStore->bKeepsPartners = true;
}

// Frees all chunks at once, whether in use or not. Lists still holding chunks of the store must
// not be read afterwards, and their indexes are not freed here.
void AdjacencyChunkStore_Free(COMPILER_STATE *psState, ADJACENCY_CHUNK_STORE *psStore)
{
    while (psStore->psBlocks != nullptr)
    {
        ADJACENCY_CHUNK_BLOCK *psBlock = psStore->psBlocks;
        // Copied out because the size is stored in the very block being freed.
        uint32_t uBytes = psBlock->uBytes;
        psStore->psBlocks = psBlock->psNext;
        PoolFree(psState, &psBlock, uBytes);
    }
    if (psStore->ppsChunks != nullptr)
    {
        PoolFree(psState, reinterpret_cast<void **>(&psStore->ppsChunks),
                 ChunkTableBytes(psStore->uChunkTableCapacity));
    }
    // The store can be used again after this, with the same choice about partner words; chunk
    // numbers start again from 0.
    bool bKeepsPartners = psStore->bKeepsPartners;
    AdjacencyChunkStore_Init(psStore);
    psStore->bKeepsPartners = bKeepsPartners;
}
