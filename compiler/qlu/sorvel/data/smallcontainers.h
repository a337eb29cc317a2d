/*
 * Small containers shared by many passes: doubly linked lists (plain, and
 * safe against removal under registered iterators), stable sorting of short
 * lists, the sparse set, a bit-array iterator, channel/byte mask conversion,
 * instruction-position order and attribute-tree children.
 */
#ifndef QLU_SORVEL_DATA_SMALLCONTAINERS_H
#define QLU_SORVEL_DATA_SMALLCONTAINERS_H

#include <cstddef>
#include <cstdint>

typedef struct _COMPILER_STATE COMPILER_STATE;

typedef struct _QLU_LIST_ENTRY
{
    struct _QLU_LIST_ENTRY *psPrev;
    struct _QLU_LIST_ENTRY *psNext;
} QLU_LIST_ENTRY;

typedef struct _QLU_LIST
{
    QLU_LIST_ENTRY *psHead;
    QLU_LIST_ENTRY *psTail;
} QLU_LIST;

typedef QLU_LIST_ENTRY SAFE_LIST_ENTRY;

struct _SAFE_LIST_ITERATOR;

typedef struct _SAFE_LIST
{
    SAFE_LIST_ENTRY *psHead;
    SAFE_LIST_ENTRY *psTail;
    struct _SAFE_LIST_ITERATOR *psFirstIter;
    struct _SAFE_LIST_ITERATOR *psLastIter;
} SAFE_LIST;

typedef struct _SAFE_LIST_ITERATOR
{
    SAFE_LIST *psList;
    struct _SAFE_LIST_ITERATOR *psPrevIter;
    struct _SAFE_LIST_ITERATOR *psNextIter;
    SAFE_LIST_ENTRY *psNextEntry;
    SAFE_LIST_ENTRY *psPrevEntry;
    SAFE_LIST_ENTRY *psCurrent;
    bool bValid;
} SAFE_LIST_ITERATOR;

/* The record that embeds a list entry. */
#define QLU_CONTAINER_OF(ptr, type, member) \
    (reinterpret_cast<type *>(reinterpret_cast<uint8_t *>(ptr) - offsetof(type, member)))

/* Plain doubly linked lists. */
void ListAppend(QLU_LIST *psList, QLU_LIST_ENTRY *psEntry);
void ListInsertBefore(QLU_LIST *psList, QLU_LIST_ENTRY *psEntry, QLU_LIST_ENTRY *psBefore);
void ListRemove(QLU_LIST *psList, QLU_LIST_ENTRY *psEntry);
inline bool ListIsEmpty(const QLU_LIST *psList)
{
    return psList->psHead == nullptr;
}

/*
 * Doubly linked lists of records whose links are a {psPrev, psNext} member
 * (pLink) of the record, with the head and tail kept by the owner.
 */
template <typename T, typename L> void IntrusiveListAppend(T *&psHead, T *&psTail, T *psItem, L T::*pLink)
{
    (psItem->*pLink).psNext = nullptr;
    (psItem->*pLink).psPrev = psTail;
    if (psTail != nullptr)
        (psTail->*pLink).psNext = psItem;
    else
        psHead = psItem;
    psTail = psItem;
}

template <typename T, typename L> void IntrusiveListRemove(T *&psHead, T *&psTail, T *psItem, L T::*pLink)
{
    L &sLink = psItem->*pLink;
    if (sLink.psPrev != nullptr)
        (sLink.psPrev->*pLink).psNext = sLink.psNext;
    else
        psHead = sLink.psNext;
    if (sLink.psNext != nullptr)
        (sLink.psNext->*pLink).psPrev = sLink.psPrev;
    else
        psTail = sLink.psPrev;
    sLink.psPrev = nullptr;
    sLink.psNext = nullptr;
}

/* Three-way order of unsigned keys for the compare callbacks: keys 2^31 apart
 * would wrap a difference, so callbacks compare instead of subtracting. */
inline int32_t CompareUnsigned(uint32_t uA, uint32_t uB)
{
    return uA < uB ? -1 : (uA > uB ? 1 : 0);
}

typedef int32_t (*PFN_LIST_COMPARE)(void *pvData, QLU_LIST_ENTRY *psA, QLU_LIST_ENTRY *psB);
void InsertSortedListEntry(QLU_LIST *psList, PFN_LIST_COMPARE pfnCompare, QLU_LIST_ENTRY *psEntry);
void SortListWithCallback(QLU_LIST *psList, PFN_LIST_COMPARE pfnCompare);

/* Safe lists. */
void SafeListIterator_Initialize(SAFE_LIST *psList, SAFE_LIST_ITERATOR *psIter);
void SafeListIterator_InitializeAtEnd(SAFE_LIST *psList, SAFE_LIST_ITERATOR *psIter);
void SafeListIterator_Next(SAFE_LIST_ITERATOR *psIter);
void SafeListIterator_Prev(SAFE_LIST_ITERATOR *psIter);
void SafeListIterator_Finalise(SAFE_LIST_ITERATOR *psIter);
inline bool SafeListIterator_Continue(const SAFE_LIST_ITERATOR *psIter)
{
    return psIter->bValid;
}
inline SAFE_LIST_ENTRY *SafeListIterator_Current(const SAFE_LIST_ITERATOR *psIter)
{
    return psIter->psCurrent;
}
void SafeList_Remove(SAFE_LIST *psList, SAFE_LIST_ENTRY *psEntry);
void SafeList_Append(SAFE_LIST *psList, SAFE_LIST_ENTRY *psEntry);
inline bool SafeList_IsEmpty(const SAFE_LIST *psList)
{
    return psList->psHead == nullptr;
}

/* Sparse set over indices below a fixed universe. */
typedef struct _SPARSE_SET
{
    uint32_t *puIndexMap;
    uint32_t *puMembers;
    uint32_t uCount;
    uint32_t uUniverse;
} SPARSE_SET;

SPARSE_SET *SparseSetCreate(COMPILER_STATE *psState, uint32_t uUniverse);
bool SparseSetIsMember(const SPARSE_SET *psSet, uint32_t uIndex);
void SparseSetInsert(COMPILER_STATE *psState, SPARSE_SET *psSet, uint32_t uIndex);
void SparseSetRemove(COMPILER_STATE *psState, SPARSE_SET *psSet, uint32_t uIndex);
void SparseSetFree(COMPILER_STATE *psState, SPARSE_SET *psSet);

/* Iterator over the set bits of a plain array of 32-bit words. */
typedef struct _BIT_ARRAY_ITERATOR
{
    const uint32_t *puArray;
    uint32_t uNumBits;
    uint32_t uPos;
} BIT_ARRAY_ITERATOR;

void BitArrayIterator_Next(BIT_ARRAY_ITERATOR *psIter);

uint32_t ByteMaskToChanMask(uint32_t uByteMask);
uint32_t ChanMaskToByteMask(uint32_t uChanMask);

int32_t GetListEntryOrder(uint64_t uBase, uint64_t uA, uint64_t uB);

/* Attribute trees: children in a singly linked list. */
typedef struct _TREE_NODE
{
    struct _TREE_NODE *psFirstChild;
    struct _TREE_NODE *psParent;
    struct _TREE_NODE *psNextSibling;
    uint32_t uKey;
} TREE_NODE;

void TreeNode_InsertChildSorted(TREE_NODE *psNode, TREE_NODE *psChild);
void TreeNode_AppendChildren(TREE_NODE *psNode, TREE_NODE *psFirstChild);

#endif
