/*
 * Relinks, searches and converts data that callers own; only the sparse set allocates, from the
 * pool of the compiler state. Sorting is built from ListRemove and InsertSortedListEntry, and the
 * safe list borrows the plain list's link code through a temporary head and tail pair. Safe
 * iterators are chained on their list from initialisation to SafeListIterator_Finalise, so that
 * SafeList_Remove and SafeList_Append can correct the neighbours each one has cached.
 */
#include "data/smallcontainers.h"

#include "compiler_state.h"

#include <cstring>

// Overwrites both links without reading them, so the entry must not be in a list at the time.
void ListAppend(QLU_LIST *psList, QLU_LIST_ENTRY *psEntry)
{
    psEntry->psNext = nullptr;
    psEntry->psPrev = psList->psTail;
    if (psList->psTail != nullptr)
    {
        psList->psTail->psNext = psEntry;
    }
    else
    {
        psList->psHead = psEntry;
    }
    psList->psTail = psEntry;
}

void ListInsertBefore(QLU_LIST *psList, QLU_LIST_ENTRY *psEntry, QLU_LIST_ENTRY *psBefore)
{
    // A null position means the end of the list, which lets InsertSortedListEntry pass on the
    // result of a walk that found no larger entry.
    if (psBefore == nullptr)
    {
        ListAppend(psList, psEntry);
        return;
    }
    psEntry->psNext = psBefore;
    psEntry->psPrev = psBefore->psPrev;
    if (psBefore->psPrev != nullptr)
    {
        psBefore->psPrev->psNext = psEntry;
    }
    else
    {
        psList->psHead = psEntry;
    }
    psBefore->psPrev = psEntry;
}

// The entry must belong to psList: a null link is taken to mean that it is the head or the tail,
// and that end of psList is then rewritten.
void ListRemove(QLU_LIST *psList, QLU_LIST_ENTRY *psEntry)
{
    if (psEntry->psPrev != nullptr)
    {
        psEntry->psPrev->psNext = psEntry->psNext;
    }
    else
    {
        psList->psHead = psEntry->psNext;
    }
    if (psEntry->psNext != nullptr)
    {
        psEntry->psNext->psPrev = psEntry->psPrev;
    }
    else
    {
        psList->psTail = psEntry->psPrev;
    }
    // Cleared links keep no way back into the list, so a walk must fetch its next entry before
    // removing the current one.
    psEntry->psPrev = nullptr;
    psEntry->psNext = nullptr;
}

void InsertSortedListEntry(QLU_LIST *psList, PFN_LIST_COMPARE pfnCompare, QLU_LIST_ENTRY *psEntry)
{
    QLU_LIST_ENTRY *psPos = psList->psHead;
    // Going on past equal entries puts the new one after them, which makes the sort stable: a new
    // 3 put into 1, 3, 5 lands between 3 and 5. The list must already be in the callback's order.
    while (psPos != nullptr && pfnCompare(nullptr, psEntry, psPos) >= 0)
    {
        psPos = psPos->psNext;
    }
    ListInsertBefore(psList, psEntry, psPos);
}

// Insertion sort: takes entries from the head and puts each into a second list. Each insertion
// walks from the front, so input already in order costs the most, a quadratic number of compares.
void SortListWithCallback(QLU_LIST *psList, PFN_LIST_COMPARE pfnCompare)
{
    QLU_LIST sSorted = {nullptr, nullptr};
    while (psList->psHead != nullptr)
    {
        QLU_LIST_ENTRY *psEntry = psList->psHead;
        ListRemove(psList, psEntry);
        InsertSortedListEntry(&sSorted, pfnCompare, psEntry);
    }
    *psList = sSorted;
}

namespace
{

// The list keeps a pointer to the iterator itself, so the iterator must stay at its address until
// it is finalised.
void RegisterIterator(SAFE_LIST *psList, SAFE_LIST_ITERATOR *psIter)
{
    psIter->psList = psList;
    psIter->psNextIter = nullptr;
    psIter->psPrevIter = psList->psLastIter;
    if (psList->psLastIter != nullptr)
    {
        psList->psLastIter->psNextIter = psIter;
    }
    else
    {
        psList->psFirstIter = psIter;
    }
    psList->psLastIter = psIter;
}

// Caches both neighbours along with the current entry. Removal clears an entry's own links, so a
// step taken after the current entry is gone can rely only on these copies.
void SetCurrent(SAFE_LIST_ITERATOR *psIter, SAFE_LIST_ENTRY *psCurrent)
{
    psIter->psCurrent = psCurrent;
    psIter->psNextEntry = psCurrent != nullptr ? psCurrent->psNext : nullptr;
    psIter->psPrevEntry = psCurrent != nullptr ? psCurrent->psPrev : nullptr;
    psIter->bValid = psCurrent != nullptr;
}

} // namespace

void SafeListIterator_Initialize(SAFE_LIST *psList, SAFE_LIST_ITERATOR *psIter)
{
    RegisterIterator(psList, psIter);
    SetCurrent(psIter, psList->psHead);
}

void SafeListIterator_InitializeAtEnd(SAFE_LIST *psList, SAFE_LIST_ITERATOR *psIter)
{
    RegisterIterator(psList, psIter);
    SetCurrent(psIter, psList->psTail);
}

// Steps to the cached neighbour rather than through psCurrent, which is null once the current
// entry was removed. Stepping past the last entry makes the iterator invalid.
void SafeListIterator_Next(SAFE_LIST_ITERATOR *psIter)
{
    SetCurrent(psIter, psIter->psNextEntry);
}

void SafeListIterator_Prev(SAFE_LIST_ITERATOR *psIter)
{
    SetCurrent(psIter, psIter->psPrevEntry);
}

void SafeListIterator_Finalise(SAFE_LIST_ITERATOR *psIter)
{
    SAFE_LIST *psList = psIter->psList;
    // A zeroed iterator has no list, so finalising one a second time does nothing.
    if (psList == nullptr)
    {
        return;
    }
    if (psIter->psPrevIter != nullptr)
    {
        psIter->psPrevIter->psNextIter = psIter->psNextIter;
    }
    else
    {
        psList->psFirstIter = psIter->psNextIter;
    }
    if (psIter->psNextIter != nullptr)
    {
        psIter->psNextIter->psPrevIter = psIter->psPrevIter;
    }
    else
    {
        psList->psLastIter = psIter->psPrevIter;
    }
    memset(psIter, 0, sizeof(*psIter));
}

void SafeList_Remove(SAFE_LIST *psList, SAFE_LIST_ENTRY *psEntry)
{
    // The iterators are corrected before the unlinking, because ListRemove clears the links that
    // are read here.
    for (SAFE_LIST_ITERATOR *psIter = psList->psFirstIter; psIter != nullptr; psIter = psIter->psNextIter)
    {
        if (psIter->psCurrent == psEntry)
        {
            // bValid stays true, so a loop goes on to its step; until then
            // SafeListIterator_Current gives null.
            psIter->psCurrent = nullptr;
        }
        if (psIter->psNextEntry == psEntry)
        {
            psIter->psNextEntry = psEntry->psNext;
        }
        if (psIter->psPrevEntry == psEntry)
        {
            psIter->psPrevEntry = psEntry->psPrev;
        }
    }
    // ListRemove works on a QLU_LIST, so the ends are copied into one and written back, as either
    // may change.
    QLU_LIST sList = {psList->psHead, psList->psTail};
    ListRemove(&sList, psEntry);
    psList->psHead = sList.psHead;
    psList->psTail = sList.psTail;
}

void SafeList_Append(SAFE_LIST *psList, SAFE_LIST_ENTRY *psEntry)
{
    for (SAFE_LIST_ITERATOR *psIter = psList->psFirstIter; psIter != nullptr; psIter = psIter->psNextIter)
    {
        if (psList->psTail != nullptr && psIter->psPrevEntry == psList->psTail)
        {
            psIter->psPrevEntry = psEntry;
        }
        // An iterator standing on the tail has cached a null next entry; without this its walk
        // would end before the appended one.
        if (psIter->psNextEntry == nullptr)
        {
            psIter->psNextEntry = psEntry;
        }
    }
    QLU_LIST sList = {psList->psHead, psList->psTail};
    ListAppend(&sList, psEntry);
    psList->psHead = sList.psHead;
    psList->psTail = sList.psTail;
}

SPARSE_SET *SparseSetCreate(COMPILER_STATE *psState, uint32_t uUniverse)
{
    SPARSE_SET *psSet = static_cast<SPARSE_SET *>(PoolAlloc(psState, sizeof(SPARSE_SET)));
    uint32_t uBytes = uUniverse * static_cast<uint32_t>(sizeof(uint32_t));
    psSet->uCount = 0;
    psSet->uUniverse = uUniverse;
    psSet->puIndexMap = static_cast<uint32_t *>(PoolAlloc(psState, uBytes));
    psSet->puMembers = static_cast<uint32_t *>(PoolAlloc(psState, uBytes));
    /*
     * Membership is decided by the map and member list agreeing, so any start
     * value works; the map is zeroed once so that it is never read unwritten.
     */
    if (uBytes != 0)
    {
        memset(psSet->puIndexMap, 0, uBytes);
    }
    return psSet;
}

// The map gives a position and the member list must confirm it. With 3 as the sole member, an
// untouched map entry for 7 gives position 0, where 3 is found, so 7 is not a member.
bool SparseSetIsMember(const SPARSE_SET *psSet, uint32_t uIndex)
{
    if (uIndex >= psSet->uUniverse)
    {
        return false;
    }
    uint32_t uPos = psSet->puIndexMap[uIndex];
    // The count is tested first, so that only member slots already written are read.
    return uPos < psSet->uCount && psSet->puMembers[uPos] == uIndex;
}

void SparseSetInsert(COMPILER_STATE *psState, SPARSE_SET *psSet, uint32_t uIndex)
{
    QLU_ASSERT(psState, uIndex < psSet->uUniverse);
    if (SparseSetIsMember(psSet, uIndex))
    {
        return;
    }
    // Members are distinct and below uUniverse, so the count is below uUniverse here and the slot
    // exists.
    psSet->puIndexMap[uIndex] = psSet->uCount;
    psSet->puMembers[psSet->uCount] = uIndex;
    psSet->uCount++;
}

// Fills the gap with the last member, so removal takes constant time but changes the order:
// removing 5 from 5, 9, 2 leaves 2, 9. The stale map entry of 5 does no harm, since position 0 now
// holds 2.
void SparseSetRemove(COMPILER_STATE *psState, SPARSE_SET *psSet, uint32_t uIndex)
{
    (void)psState;
    if (!SparseSetIsMember(psSet, uIndex))
    {
        return;
    }
    uint32_t uPos = psSet->puIndexMap[uIndex];
    uint32_t uLast = psSet->puMembers[psSet->uCount - 1];
    psSet->puMembers[uPos] = uLast;
    psSet->puIndexMap[uLast] = uPos;
    psSet->uCount--;
}

void SparseSetFree(COMPILER_STATE *psState, SPARSE_SET *psSet)
{
    // The sizes are worked out again from uUniverse, which must therefore still have its value
    // from creation.
    uint32_t uBytes = psSet->uUniverse * static_cast<uint32_t>(sizeof(uint32_t));
    PoolFree(psState, reinterpret_cast<void **>(&psSet->puIndexMap), uBytes);
    PoolFree(psState, reinterpret_cast<void **>(&psSet->puMembers), uBytes);
    PoolFree(psState, &psSet, sizeof(SPARSE_SET));
}

// Finds the first set bit at or after uPos, so a caller must move uPos past a found bit before
// asking again.
void BitArrayIterator_Next(BIT_ARRAY_ITERATOR *psIter)
{
    uint32_t uWords = (psIter->uNumBits + 31) / 32;
    uint32_t uPos = psIter->uPos;
    while (uPos / 32 < uWords)
    {
        // The shift drops the bits below the position. With uPos 5 and word 0x90 it leaves 4,
        // whose lowest set bit is 2, giving position 7.
        uint32_t uWord = psIter->puArray[uPos / 32] >> (uPos % 32);
        if (uWord != 0)
        {
            psIter->uPos = uPos + static_cast<uint32_t>(__builtin_ctz(uWord));
            return;
        }
        uPos = (uPos / 32 + 1) * 32;
    }
    // The end position is rounded up to whole words: 64 for 40 bits.
    psIter->uPos = uWords * 32;
}

// One set bit is enough for its byte's channel: 0x00FF0001 gives 0x5, which ChanMaskToByteMask
// widens to 0x00FF00FF.
uint32_t ByteMaskToChanMask(uint32_t uByteMask)
{
    uint32_t uChanMask = 0;
    for (uint32_t uByte = 0; uByte < 4; uByte++)
    {
        if (((uByteMask >> (uByte * 8)) & 0xFF) != 0)
        {
            uChanMask |= 1U << uByte;
        }
    }
    return uChanMask;
}

uint32_t ChanMaskToByteMask(uint32_t uChanMask)
{
    uint32_t uByteMask = 0;
    for (uint32_t uChan = 0; uChan < 4; uChan++)
    {
        if ((uChanMask & (1U << uChan)) != 0)
        {
            uByteMask |= 0xFFU << (uChan * 8);
        }
    }
    return uByteMask;
}

int32_t GetListEntryOrder(uint64_t uBase, uint64_t uA, uint64_t uB)
{
    // Unsigned differences wrap, so positions below the base order after those above it: with base
    // 100, 90 comes after 105.
    uint64_t uOffsetA = uA - uBase;
    uint64_t uOffsetB = uB - uBase;
    if (uOffsetA < uOffsetB)
    {
        return -1;
    }
    return uOffsetA > uOffsetB ? 1 : 0;
}

void TreeNode_InsertChildSorted(TREE_NODE *psNode, TREE_NODE *psChild)
{
    // Walking the links rather than the nodes makes insertion at the front the same as anywhere
    // else. A child goes before existing ones with an equal key.
    TREE_NODE **ppsLink = &psNode->psFirstChild;
    while (*ppsLink != nullptr && (*ppsLink)->uKey < psChild->uKey)
    {
        ppsLink = &(*ppsLink)->psNextSibling;
    }
    psChild->psNextSibling = *ppsLink;
    psChild->psParent = psNode;
    *ppsLink = psChild;
}

// Joins a whole sibling chain at the end without looking at keys; only the joined nodes get a new
// parent. A null chain changes nothing.
void TreeNode_AppendChildren(TREE_NODE *psNode, TREE_NODE *psFirstChild)
{
    TREE_NODE **ppsLink = &psNode->psFirstChild;
    while (*ppsLink != nullptr)
    {
        ppsLink = &(*ppsLink)->psNextSibling;
    }
    *ppsLink = psFirstChild;
    for (TREE_NODE *psChild = psFirstChild; psChild != nullptr; psChild = psChild->psNextSibling)
    {
        psChild->psParent = psNode;
    }
}
