/*
 * Square bit matrix over vertex numbers: a sparse array of rows, each row a
 * sparse bit vector of columns, so that graphs over thousands of vertices
 * cost memory only for the rows and leaves that hold edges.
 */
#ifndef QLU_SORVEL_DATA_GRAPH_H
#define QLU_SORVEL_DATA_GRAPH_H

#include <cstdint>

#include "bit_vector_tree.h"
#include "sparse_array.h"

/* Carried for the dependency graph's edge and closure matrices; not read here. */
#define GRAPH_FLAGS_DIRECTED 0x2U
/* An edge between a and b is stored once, in the row of the larger end. */
#define GRAPH_FLAGS_SYMMETRIC 0x4U
/* Every vertex is connected to itself without storage. */
#define GRAPH_FLAGS_REFLEXIVE 0x8U

/* The most rows-array chunk elements a size hint asks for. */
#define GRAPH_MAX_SIZE_HINT 48U
/* Bits per leaf of a row. */
#define GRAPH_ROW_LEAF_BITS 1024U

typedef struct _GRAPH
{
    uint32_t uSizeHint;
    uint32_t uFlags;
    SPARSE_ARRAY *psRows; /* row number to BIT_VECTOR_TREE *, made on the first edge */
} GRAPH;

GRAPH *Graph_Create(COMPILER_STATE *psState, uint32_t uSizeHint, uint32_t uFlags);
void Graph_SetEdge(COMPILER_STATE *psState, GRAPH *psGraph, uint32_t uRow, uint32_t uCol, bool bValue);
bool Graph_IsEdge(COMPILER_STATE *psState, GRAPH *psGraph, uint32_t uRow, uint32_t uCol);
/* The row's columns, made empty when absent; NULL while the graph has no edge at all. */
BIT_VECTOR_TREE *Graph_GetSuccessors(COMPILER_STATE *psState, GRAPH *psGraph, uint32_t uRow);
/* The row, or NULL when it has never held a bit; never creates anything. */
BIT_VECTOR_TREE *Graph_FindRow(COMPILER_STATE *psState, GRAPH *psGraph, uint32_t uRow);
void Graph_OrRow(COMPILER_STATE *psState, GRAPH *psGraph, uint32_t uRow, BIT_VECTOR_TREE *psSet);
void Graph_ClearRow(COMPILER_STATE *psState, GRAPH *psGraph, uint32_t uRow);
void Graph_Free(COMPILER_STATE *psState, GRAPH **ppsGraph);

#endif
