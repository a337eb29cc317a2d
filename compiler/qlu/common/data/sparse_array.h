/*
 * Array of 64-bit elements over the words of a bit vector tree: only chunks
 * holding something other than the default value take memory.
 */
#ifndef QLU_COMMON_DATA_SPARSE_ARRAY_H
#define QLU_COMMON_DATA_SPARSE_ARRAY_H

#include "bit_vector_tree.h"

typedef struct _SPARSE_ARRAY
{
    uint64_t uDefaultValue;
    uint32_t uElementBits;
    uint64_t uElementMask;
    BIT_VECTOR_TREE sTree;
} SPARSE_ARRAY;

typedef void (*PFN_SPARSE_ARRAY_ELEMENT)(COMPILER_STATE *psState, void *pvElement);

SPARSE_ARRAY *ArrayCreate(COMPILER_STATE *psState, uint32_t uElementsPerChunk);
uint64_t ArrayGet(COMPILER_STATE *psState, SPARSE_ARRAY *psArray, uint32_t uIndex);
SPARSE_ARRAY *ArraySet(COMPILER_STATE *psState, SPARSE_ARRAY *psArray, uint32_t uIndex, uint64_t uValue);
void *ArrayGetElementAddress(COMPILER_STATE *psState, SPARSE_ARRAY *psArray, uint32_t uIndex, bool bCreate);
void ArrayFree(COMPILER_STATE *psState, SPARSE_ARRAY **ppsArray);
void ArrayForEachElement(COMPILER_STATE *psState, SPARSE_ARRAY *psArray, PFN_SPARSE_ARRAY_ELEMENT pfnCallback);

/* Pointer-valued convenience forms used by the register tables. */
inline void *ArrayGetPointer(COMPILER_STATE *psState, SPARSE_ARRAY *psArray, uint32_t uIndex)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(ArrayGet(psState, psArray, uIndex)));
}

inline void ArraySetPointer(COMPILER_STATE *psState, SPARSE_ARRAY *psArray, uint32_t uIndex, void *pvValue)
{
    ArraySet(psState, psArray, uIndex, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pvValue)));
}

#endif
