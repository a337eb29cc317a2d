/*
 * The bit-matrix graph. A row is created on its first set bit; clearing a
 * bit never creates one, so a graph that is only queried and cleared stays
 * empty.
 */
#include "data/graph.h"

#include "compiler_state.h"

#include <cstring>

namespace
{

BIT_VECTOR_TREE *NewRow(COMPILER_STATE *psState)
{
    BIT_VECTOR_TREE *psRow = static_cast<BIT_VECTOR_TREE *>(PoolAlloc(psState, sizeof(BIT_VECTOR_TREE)));
    BitVectorTree_Init(psRow, GRAPH_ROW_LEAF_BITS, 0);
    return psRow;
}

/* The slot of a row in the rows array, made along with the array. */
BIT_VECTOR_TREE **RowSlot(COMPILER_STATE *psState, GRAPH *psGraph, uint32_t uRow)
{
    // The array is made here, on the first edge or merged row, so a graph that never gains one
    // allocates only its header.
    if (psGraph->psRows == nullptr)
    {
        psGraph->psRows = ArrayCreate(psState, psGraph->uSizeHint);
    }
    // The slot's address is returned, not the row, so the caller can store a new row in it.
    // Callers take a null slot to mean that the row has yet to be made.
    BIT_VECTOR_TREE **ppsElem =
        static_cast<BIT_VECTOR_TREE **>(ArrayGetElementAddress(psState, psGraph->psRows, uRow, true));
    QLU_ASSERT(psState, ppsElem != NULL);
    return ppsElem;
}

/* Puts the ends of an edge where the graph stores it. */
void OrderEnds(const GRAPH *psGraph, uint32_t *puRow, uint32_t *puCol)
{
    // In a symmetric graph the ends 3 and 7 become row 7, column 3 whichever way round they come,
    // so setting and testing meet at the same bit.
    if ((psGraph->uFlags & GRAPH_FLAGS_SYMMETRIC) != 0 && *puRow < *puCol)
    {
        uint32_t uTemp = *puRow;
        *puRow = *puCol;
        *puCol = uTemp;
    }
}

void FreeRowElement(COMPILER_STATE *psState, void *pvElement)
{
    BIT_VECTOR_TREE *psRow;
    memcpy(&psRow, pvElement, sizeof(psRow));
    BitVectorTree_Free(psState, &psRow);
}

} // namespace

GRAPH *Graph_Create(COMPILER_STATE *psState, uint32_t uSizeHint, uint32_t uFlags)
{
    GRAPH *psGraph = static_cast<GRAPH *>(PoolAlloc(psState, sizeof(GRAPH)));
    // The hint is held between 1 and the maximum: 0 becomes 1, 20 stays 20 and 500 becomes 48.
    psGraph->uSizeHint = uSizeHint < GRAPH_MAX_SIZE_HINT ? uSizeHint : GRAPH_MAX_SIZE_HINT;
    if (psGraph->uSizeHint == 0)
    {
        psGraph->uSizeHint = 1;
    }
    psGraph->uFlags = uFlags;
    psGraph->psRows = nullptr;
    return psGraph;
}

BIT_VECTOR_TREE *Graph_FindRow(COMPILER_STATE *psState, GRAPH *psGraph, uint32_t uRow)
{
    if (psGraph->psRows == nullptr)
    {
        return nullptr;
    }
    return static_cast<BIT_VECTOR_TREE *>(ArrayGetPointer(psState, psGraph->psRows, uRow));
}

void Graph_SetEdge(COMPILER_STATE *psState, GRAPH *psGraph, uint32_t uRow, uint32_t uCol, bool bValue)
{
    // A reflexive graph stores no self edge, so clearing one is ignored too and Graph_IsEdge still
    // answers true for it.
    if ((psGraph->uFlags & GRAPH_FLAGS_REFLEXIVE) != 0 && uRow == uCol)
    {
        return;
    }
    OrderEnds(psGraph, &uRow, &uCol);
    if (!bValue)
    {
        BIT_VECTOR_TREE *psRow = Graph_FindRow(psState, psGraph, uRow);
        if (psRow != nullptr)
        {
            BitVectorTree_SetBit(psState, psRow, uCol, 0);
        }
        return;
    }
    BIT_VECTOR_TREE **ppsRow = RowSlot(psState, psGraph, uRow);
    if (*ppsRow == nullptr)
    {
        *ppsRow = NewRow(psState);
    }
    BitVectorTree_SetBit(psState, *ppsRow, uCol, 1);
}

bool Graph_IsEdge(COMPILER_STATE *psState, GRAPH *psGraph, uint32_t uRow, uint32_t uCol)
{
    if ((psGraph->uFlags & GRAPH_FLAGS_REFLEXIVE) != 0 && uRow == uCol)
    {
        return true;
    }
    OrderEnds(psGraph, &uRow, &uCol);
    BIT_VECTOR_TREE *psRow = Graph_FindRow(psState, psGraph, uRow);
    return psRow != nullptr && VectorGet(psState, psRow, uCol) != 0;
}

// Unlike Graph_FindRow, this makes a missing row once the rows array exists. It skips RowSlot,
// which would make the array as well.
BIT_VECTOR_TREE *Graph_GetSuccessors(COMPILER_STATE *psState, GRAPH *psGraph, uint32_t uRow)
{
    if (psGraph->psRows == nullptr)
    {
        return nullptr;
    }
    BIT_VECTOR_TREE **ppsCol =
        static_cast<BIT_VECTOR_TREE **>(ArrayGetElementAddress(psState, psGraph->psRows, uRow, true));
    QLU_ASSERT(psState, ppsCol != NULL);
    if (*ppsCol == nullptr)
    {
        *ppsCol = NewRow(psState);
    }
    return *ppsCol;
}

void Graph_OrRow(COMPILER_STATE *psState, GRAPH *psGraph, uint32_t uRow, BIT_VECTOR_TREE *psSet)
{
    if (psGraph == nullptr || psSet == nullptr)
    {
        return;
    }
    BIT_VECTOR_TREE **ppsRow = RowSlot(psState, psGraph, uRow);
    // ORing a row into itself would change nothing, and stopping here keeps the operations below
    // from having one tree as both source and destination.
    if (*ppsRow == psSet)
    {
        return;
    }
    if (*ppsRow == nullptr)
    {
        *ppsRow = NewRow(psState);
    }
    // A row without a root holds no bits, so the union is simply a copy of the set.
    if ((*ppsRow)->psRoot == nullptr)
    {
        BitVectorTree_Copy(psState, psSet, *ppsRow);
    }
    else
    {
        BitVectorTree_SetOperation(psState, BVT_OP_OR, *ppsRow, *ppsRow, psSet);
    }
}

// The ends are not ordered here: in a symmetric graph, clearing row 5 drops its edge to 2 but
// leaves its edge to 9, which is stored in row 9.
void Graph_ClearRow(COMPILER_STATE *psState, GRAPH *psGraph, uint32_t uRow)
{
    BIT_VECTOR_TREE *psRow = Graph_FindRow(psState, psGraph, uRow);
    if (psRow != nullptr)
    {
        BitVectorTree_Free(psState, &psRow);
        // The free above worked on a local copy of the pointer, so the array's slot must be
        // nulled, or later lookups and Graph_Free would reach the freed row.
        ArraySetPointer(psState, psGraph->psRows, uRow, nullptr);
    }
}

void Graph_Free(COMPILER_STATE *psState, GRAPH **ppsGraph)
{
    if (ppsGraph == nullptr || *ppsGraph == nullptr)
    {
        return;
    }
    GRAPH *psGraph = *ppsGraph;
    if (psGraph->psRows != nullptr)
    {
        // Rows go before the array, which holds the pointers needed to find them.
        ArrayForEachElement(psState, psGraph->psRows, FreeRowElement);
        ArrayFree(psState, &psGraph->psRows);
    }
    PoolFree(psState, ppsGraph, sizeof(GRAPH));
}
