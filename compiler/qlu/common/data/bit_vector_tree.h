/*
 * Sparse bit vector over unsigned 32-bit indices. Words of 64 bits live in
 * leaves of a 32-way tree that grows upwards as higher indices are touched;
 * every index no leaf stores reads as the fill bit. All leaves are also
 * chained in index order so that whole-set operations walk them linearly.
 */
#ifndef QLU_COMMON_DATA_BIT_VECTOR_TREE_H
#define QLU_COMMON_DATA_BIT_VECTOR_TREE_H

#include <cstdint>

typedef struct _COMPILER_STATE COMPILER_STATE;

typedef struct _BIT_VECTOR_TREE_NODE
{
    uint32_t uValidMask;
    uint32_t uFirstIndex;
    uint32_t uLastIndex;
    uint32_t uShift;
    uint32_t uOffsetMask;
    uint32_t uLevel;
    struct _BIT_VECTOR_TREE_NODE *psParentNode;
    uint32_t uSlotInParent;
    void *pvData;
    struct _BIT_VECTOR_TREE_NODE *psNextLeaf;
    struct _BIT_VECTOR_TREE_NODE *psPrevLeaf;
} BIT_VECTOR_TREE_NODE;

typedef struct _BIT_VECTOR_TREE
{
    uint32_t uWordsPerLeaf;
    uint32_t uWordsPerLeafLog2;
    uint32_t uSparseScanThreshold;
    uint32_t uFanOut;
    uint32_t uFanOutLog2;
    uint64_t uFill;
    uint32_t uFullValidMask;
    BIT_VECTOR_TREE_NODE *psCursor;
    BIT_VECTOR_TREE_NODE *psFirstLeaf;
    BIT_VECTOR_TREE_NODE *psLastLeaf;
    BIT_VECTOR_TREE_NODE *psRoot;
} BIT_VECTOR_TREE;

typedef struct _BIT_VECTOR_ITERATOR
{
    BIT_VECTOR_TREE *psIterTree;
    BIT_VECTOR_TREE_NODE *psIterLeaf;
    uint32_t uIterWord;
    uint32_t uIterBit;
    uint32_t uIterValidRest;
    uint64_t uIterWordRest;
} BIT_VECTOR_ITERATOR;

enum
{
    BVT_OP_AND = 1,
    BVT_OP_OR = 2,
    BVT_OP_AND_NOT = 3,
};

#define BVT_ITERATOR_END 0xFFFFFFFFU

void BitVectorTree_Init(BIT_VECTOR_TREE *psTree, uint32_t uLeafBits, uint32_t uFillBit);
void BitVectorTree_Clear(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree);
void BitVectorTree_ClearWithFill(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, uint64_t uNewFill);
void BitVectorTree_Free(COMPILER_STATE *psState, BIT_VECTOR_TREE **ppsTree);

uint32_t VectorGet(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, uint32_t uIndex);
void BitVectorTree_SetBit(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, uint32_t uIndex, uint32_t uValue);
void BitVectorTree_SetRange(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, uint32_t uLast, uint32_t uFirst);

uint64_t *BitVectorTree_FindWord(BIT_VECTOR_TREE_NODE **ppsCursor, BIT_VECTOR_TREE_NODE **ppsRoot, uint32_t uIndex);
uint64_t *BitVectorTree_GetWordForWrite(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, uint32_t uIndex);

void BitVectorTree_Copy(COMPILER_STATE *psState, BIT_VECTOR_TREE *psSrc, BIT_VECTOR_TREE *psDst);
bool BitVectorTree_Equal(COMPILER_STATE *psState, BIT_VECTOR_TREE *psA, BIT_VECTOR_TREE *psB);
void BitVectorTree_SetOperation(COMPILER_STATE *psState, uint32_t uOp, BIT_VECTOR_TREE *psDst,
                                BIT_VECTOR_TREE *psSrc1, BIT_VECTOR_TREE *psSrc2);
bool BitVectorTree_IsDisjoint(COMPILER_STATE *psState, BIT_VECTOR_TREE *psA, BIT_VECTOR_TREE *psB);
uint32_t BitVectorTree_LeafBitCount(COMPILER_STATE *psState, BIT_VECTOR_TREE *psTree, BIT_VECTOR_TREE_NODE *psNode);
bool BitVectorTree_NodesOverlap(BIT_VECTOR_TREE_NODE *psRootA, BIT_VECTOR_TREE_NODE *psRootB);

/* Whether the loops over one leaf's words may follow its valid mask. */
bool BitVectorTree_UseMaskScan(const BIT_VECTOR_TREE *psTree, uint32_t uMask);

void BitVectorTree_IteratorInit(BIT_VECTOR_TREE *psTree, BIT_VECTOR_ITERATOR *psIter);
void BitVectorTree_IteratorNext(BIT_VECTOR_ITERATOR *psIter);
uint32_t BitVectorTree_IteratorCurrent(const BIT_VECTOR_ITERATOR *psIter);

/* Calls fnWord(first index, word) on every word a leaf holds, in index order: the 64 indices
 * from that first one. The words it passes over hold the tree's fill, so for a tree filled
 * with zeros this visits every set bit, 64 at a time. */
template <typename FN_WORD> void BitVectorTree_ForEachStoredWord(const BIT_VECTOR_TREE *psTree, FN_WORD fnWord)
{
    for (const BIT_VECTOR_TREE_NODE *psLeaf = psTree->psFirstLeaf; psLeaf != nullptr; psLeaf = psLeaf->psNextLeaf)
    {
        const uint64_t *puWords = static_cast<const uint64_t *>(psLeaf->pvData);
        for (uint32_t uMask = psLeaf->uValidMask; uMask != 0; uMask &= uMask - 1)
        {
            uint32_t uWord = static_cast<uint32_t>(__builtin_ctz(uMask));
            fnWord(psLeaf->uFirstIndex + (uWord << 6), puWords[uWord]);
        }
    }
}

#endif
