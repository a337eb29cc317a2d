/*
 * A general directed graph over numbered vertices, with successor and
 * predecessor lists per vertex. A vertex occurs at most once in any
 * successor list.
 */
#ifndef QLU_CFG_AGRAPH_H
#define QLU_CFG_AGRAPH_H

#include <stdint.h>

#include "compiler_state.h"

typedef struct _AGRAPH_EDGE_LIST {
    uint32_t uMaxNumAdjacent;
    uint32_t uNumAdjacent;
    uint32_t *auAdjacent;
} AGRAPH_EDGE_LIST;

typedef struct _AGRAPH_VERTEX {
    void *pvData; /* set once */
    AGRAPH_EDGE_LIST sPredecessors;
    AGRAPH_EDGE_LIST sSuccessors;
} AGRAPH_VERTEX;

typedef struct _AGRAPH {
    uint32_t uNumVertices;
    AGRAPH_VERTEX *asVertices;
} AGRAPH;

AGRAPH *AGraph_Create(COMPILER_STATE *psState);
/* Appends uCount empty vertices; returns the number of the first. */
uint32_t AGraph_AddVertices(COMPILER_STATE *psState, AGRAPH *psGraph, uint32_t uCount);
void AGraph_SetVertex(COMPILER_STATE *psState, AGRAPH *psGraph, uint32_t uVertex, void *pvData,
                      uint32_t uSuccessorCapacity);
void AGraph_AddEdge(COMPILER_STATE *psState, AGRAPH *psGraph, uint32_t uSrc, uint32_t uDst,
                    bool bSuccessorsOnly);
/* Removes the uEdge-th successor edge of uSrc. */
void AGraph_RemoveEdge(COMPILER_STATE *psState, AGRAPH *psGraph, uint32_t uSrc, uint32_t uEdge);
/* Builds exact predecessor lists for the vertices uFirst .. uEnd - 1, whose
 * successors must all lie in that range. */
void AGraph_ComputePredecessors(COMPILER_STATE *psState, AGRAPH *psGraph, uint32_t uFirst,
                                uint32_t uEnd);
uint32_t AGraph_GetNumVertices(const AGRAPH *psGraph);
uint32_t AGraph_GetNumPredecessors(COMPILER_STATE *psState, const AGRAPH *psGraph, uint32_t uVertex);
uint32_t AGraph_GetNumSuccessors(COMPILER_STATE *psState, const AGRAPH *psGraph, uint32_t uVertex);
uint32_t AGraph_GetNumAdjacent(COMPILER_STATE *psState, const AGRAPH *psGraph, uint32_t uVertex,
                               bool bSuccessors);
uint32_t AGraph_GetPredecessor(COMPILER_STATE *psState, const AGRAPH *psGraph, uint32_t uVertex,
                               uint32_t uEdge);
uint32_t AGraph_GetSuccessor(COMPILER_STATE *psState, const AGRAPH *psGraph, uint32_t uVertex,
                             uint32_t uEdge);
void AGraph_Destroy(COMPILER_STATE *psState, AGRAPH *psGraph);

#endif /* QLU_CFG_AGRAPH_H */
