/*
 * Stores 64-bit elements as whole words of a bit vector tree, so element n is the word that starts
 * at bit n x 64. Reads look the word up and fall back to the default value when no leaf holds it,
 * while writes of other values create the word on demand. Storing the default gives the slot back,
 * which keeps memory tied to the elements in use. Walking the elements also empties the array.
 */
#include "sparse_array.h"

#include "compiler_state.h"

#include <cstring>

namespace
{

const uint32_t ELEMENT_BITS = 64;

/*
 * Element n lives at bit index n x 64 of the tree, so indices from 2^26 up
 * would wrap onto lower elements: they can never be stored.
 */
bool IndexFits(uint32_t uIndex)
{
    // The last index that fits, 2^26 - 1, starts at bit 4294967232 and its word ends exactly at
    // the top of the 32-bit range; 2^26 x 64 would wrap to bit 0.
    return uIndex < (1U << 26);
}

} // namespace

SPARSE_ARRAY *ArrayCreate(COMPILER_STATE *psState, uint32_t uElementsPerChunk)
{
    SPARSE_ARRAY *psArray = static_cast<SPARSE_ARRAY *>(PoolAlloc(psState, sizeof(SPARSE_ARRAY)));
    memset(psArray, 0, sizeof(*psArray));
    psArray->uDefaultValue = 0;
    psArray->uElementBits = ELEMENT_BITS;
    psArray->uElementMask = ~0ULL;
    BitVectorTree_Init(&psArray->sTree, ELEMENT_BITS * uElementsPerChunk, 0);
    return psArray;
}

uint64_t ArrayGet(COMPILER_STATE *psState, SPARSE_ARRAY *psArray, uint32_t uIndex)
{
    (void)psState;
    if (!IndexFits(uIndex))
    {
        return psArray->uDefaultValue;
    }
    const uint64_t *puWord =
        BitVectorTree_FindWord(&psArray->sTree.psCursor, &psArray->sTree.psRoot, uIndex * ELEMENT_BITS);
    return puWord != nullptr ? *puWord : psArray->uDefaultValue;
}

SPARSE_ARRAY *ArraySet(COMPILER_STATE *psState, SPARSE_ARRAY *psArray, uint32_t uIndex, uint64_t uValue)
{
    QLU_ASSERT(psState, uIndex < (1U << 26));
    uint32_t uBitIndex = uIndex * ELEMENT_BITS;
    BIT_VECTOR_TREE *psTree = &psArray->sTree;
    uint64_t *puWord;

    if (uValue == psArray->uDefaultValue)
    {
        // A plain lookup, so that storing the default over an absent element allocates nothing.
        puWord = BitVectorTree_FindWord(&psTree->psCursor, &psTree->psRoot, uBitIndex);
        if (puWord == nullptr)
        {
            return psArray;
        }
    }
    else
    {
        puWord = BitVectorTree_GetWordForWrite(psState, psTree, uBitIndex);
    }
    *puWord = uValue;
    if (uValue == psArray->uDefaultValue)
    {
        /* Back to the value an absent word reads: release the slot, and the chunk once empty. */
        BitVectorTree_SetBit(psState, psTree, uBitIndex, 0);
    }
    return psArray;
}

void *ArrayGetElementAddress(COMPILER_STATE *psState, SPARSE_ARRAY *psArray, uint32_t uIndex, bool bCreate)
{
    BIT_VECTOR_TREE *psTree = &psArray->sTree;
    if (!IndexFits(uIndex))
    {
        // A lookup out of range just finds nothing, but a create request has no word it could
        // return.
        QLU_ASSERT(psState, !bCreate);
        return nullptr;
    }
    if (bCreate)
    {
        return BitVectorTree_GetWordForWrite(psState, psTree, uIndex * ELEMENT_BITS);
    }
    return BitVectorTree_FindWord(&psTree->psCursor, &psTree->psRoot, uIndex * ELEMENT_BITS);
}

void ArrayFree(COMPILER_STATE *psState, SPARSE_ARRAY **ppsArray)
{
    if (ppsArray == nullptr || *ppsArray == nullptr)
    {
        return;
    }
    // The tree is embedded in the array's block, so its nodes must go while that block still
    // exists.
    BitVectorTree_Clear(psState, &(*ppsArray)->sTree);
    PoolFree(psState, ppsArray, sizeof(SPARSE_ARRAY));
    *ppsArray = nullptr;
}

void ArrayForEachElement(COMPILER_STATE *psState, SPARSE_ARRAY *psArray, PFN_SPARSE_ARRAY_ELEMENT pfnCallback)
{
    BIT_VECTOR_TREE *psTree = &psArray->sTree;
    for (BIT_VECTOR_TREE_NODE *psLeaf = psTree->psFirstLeaf; psLeaf != nullptr; psLeaf = psLeaf->psNextLeaf)
    {
        uint64_t *puWords = static_cast<uint64_t *>(psLeaf->pvData);
        // When the mask scan is declined every word of the leaf is visited, so the callback must
        // cope with elements that were never set.
        uint32_t uSlots = BitVectorTree_UseMaskScan(psTree, psLeaf->uValidMask) ? psLeaf->uValidMask
                                                                                 : psTree->uFullValidMask;
        while (uSlots != 0)
        {
            uint32_t uWord = static_cast<uint32_t>(__builtin_ctz(uSlots));
            uSlots &= uSlots - 1;
            pfnCallback(psState, &puWords[uWord]);
        }
    }
    BitVectorTree_Clear(psState, psTree);
}
