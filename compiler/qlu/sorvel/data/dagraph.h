/*
 * Directed acyclic graph with per-vertex predecessor and successor lists,
 * the sets of vertices without predecessors (a scheduler's ready list, kept
 * in ascending vertex order) and without successors (descending), and an
 * optional transitive closure that answers path queries with one bit test.
 * The instruction dependency graph is built on it.
 */
#ifndef QLU_SORVEL_DATA_DAGRAPH_H
#define QLU_SORVEL_DATA_DAGRAPH_H

#include <cstdint>

#include "data/adjacency_list.h"
#include "data/graph.h"
#include "data/rbtree.h"

/* Both edge counts of a removed vertex. */
#define DAGRAPH_REMOVED_VERTEX 0xFFFFFFFFU
/* What the successor walk returns past the last successor. */
#define DAGRAPH_NO_VERTEX 0xFFFFFFFFU
/* The size hint of the edge and closure matrices. */
#define DAGRAPH_MATRIX_SIZE_HINT 48U

/* A vertex's membership of one edge-free set. */
typedef struct _DAGRAPH_ENTRY
{
    RBTREE_NODE sNode;
    uint32_t uVertex;
} DAGRAPH_ENTRY;

typedef struct _DAGRAPH_VERTEX
{
    uint32_t uIncomingEdgeCount;
    ADJACENCY_LIST sPredecessors;
    uint32_t uOutgoingEdgeCount;
    ADJACENCY_LIST sSuccessors;
    DAGRAPH_ENTRY *psNoSuccessorEntry;   /* present only while uOutgoingEdgeCount is 0 */
    DAGRAPH_ENTRY *psNoPredecessorEntry; /* present only while uIncomingEdgeCount is 0 */
    void *pvData;
} DAGRAPH_VERTEX;

typedef struct _DAGRAPH
{
    uint32_t uVertexCount;
    uint32_t uMaximumVertexCount;
    DAGRAPH_VERTEX *asVertices;
    GRAPH *psEdgeMatrix;      /* bit src of row dest for every edge */
    GRAPH *psConnectedMatrix; /* row v: every vertex with a path to v; or NULL */
    RBTREE sNoSuccessors;     /* descending vertex order */
    RBTREE sNoPredecessors;   /* ascending vertex order */
} DAGRAPH;

typedef struct _DAGRAPH_SUCCESSOR_ITERATOR
{
    ADJACENCY_LIST_ITERATOR sListIter;
} DAGRAPH_SUCCESSOR_ITERATOR;

typedef struct _DAGRAPH_AVAILABLE_ITERATOR
{
    DAGRAPH *psGraph;
    RBTREE_ITERATOR sTreeIter;
} DAGRAPH_AVAILABLE_ITERATOR;

DAGRAPH *DAGraph_Create(COMPILER_STATE *psState, uint32_t uMaximumVertexCount);
uint32_t DAGraph_AddVertex(COMPILER_STATE *psState, DAGRAPH *psGraph, void *pvData);
bool DAGraph_IsEdge(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex);
bool DAGraph_IsConnected(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex);
void DAGraph_AddEdge(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex);
void DAGraph_LinkEdge(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex);
/* Drops the edge's list entries and matrix bit, and puts an end that becomes edge-free into its set. */
void DAGraph_UnlinkEdge(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex);
/* Called with the other end of every edge DAGraph_UnlinkEdgesOf drops, right after dropping it. */
typedef void (*PFN_DAGRAPH_UNLINKED)(void *pvUserData, uint32_t uOtherVertex);
/* Drops every outgoing (bSuccessors) or incoming edge of a vertex, in list order, and leaves that
 * list of the vertex empty. */
void DAGraph_UnlinkEdgesOf(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uVertex, bool bSuccessors,
                           PFN_DAGRAPH_UNLINKED pfnUnlinked, void *pvUserData);
void DAGraph_RemoveVertex(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uVertex);
/* Replaces any closure by one computed from the current edges. */
void DAGraph_ComputeConnectedMatrix(COMPILER_STATE *psState, DAGRAPH *psGraph);
void DAGraph_Free(COMPILER_STATE *psState, DAGRAPH **ppsGraph);
/* The closure of a dependency graph that has none yet and, when the state asks for them, the
 * per-vertex marks of a dependence on an earlier texture sample. */
void ComputeDependencyClosure(struct _DEP_STATE *psDepState);

/* Edge-free set membership, kept by the edge operations. */
void DAGraph_AddEntry(COMPILER_STATE *psState, RBTREE *psSet, DAGRAPH_ENTRY **ppsEntry, uint32_t uVertex);
void DAGraph_RemoveEntry(COMPILER_STATE *psState, RBTREE *psSet, DAGRAPH_ENTRY **ppsEntry);

uint32_t DAGraph_FirstSuccessor(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uVertex,
                                DAGRAPH_SUCCESSOR_ITERATOR *psIter);
uint32_t DAGraph_NextSuccessor(DAGRAPH_SUCCESSOR_ITERATOR *psIter);

void DAGraph_AvailableIterator_Initialize(DAGRAPH *psGraph, DAGRAPH_AVAILABLE_ITERATOR *psIter);
bool DAGraph_AvailableIterator_Continue(const DAGRAPH_AVAILABLE_ITERATOR *psIter);
void DAGraph_AvailableIterator_Next(DAGRAPH_AVAILABLE_ITERATOR *psIter);
uint32_t DAGraph_IteratorGetVertex(const DAGRAPH_AVAILABLE_ITERATOR *psIter);
void *DAGraph_IteratorGetInst(const DAGRAPH_AVAILABLE_ITERATOR *psIter);

#endif
