/*
 * Directed acyclic graph with per-vertex predecessor and successor lists,
 * the sets of vertices without predecessors (a scheduler's ready list,
 * walked in ascending vertex order) and without successors (walked in either
 * order), and an optional transitive closure that answers path queries with
 * one bit test.
 * The instruction dependency graph is built on it.
 */
#ifndef QLU_SORVEL_DATA_DAGRAPH_H
#define QLU_SORVEL_DATA_DAGRAPH_H

#include <cstdint>

#include "data/adjacency_list.h"
#include "data/graph.h"

/* Both edge counts of a removed vertex. */
#define DAGRAPH_REMOVED_VERTEX 0xFFFFFFFFU
/* What the successor walk returns past the last successor. */
#define DAGRAPH_NO_VERTEX 0xFFFFFFFFU

/*
 * One row of the closure: the words from uFirstWord on, one bit a vertex;
 * every word outside them is zero. A row spans the vertices between the
 * first and the last it holds, which in a block's dependency graph are
 * mostly all of them, so it is kept as plain words: a row is built, ORed
 * and read a machine word at a time, with one allocation, and costs no more
 * memory than its bits.
 */
typedef struct _DAGRAPH_CLOSURE_ROW
{
    uint64_t *puWords;
    uint32_t uFirstWord;
    uint32_t uWordCount;
} DAGRAPH_CLOSURE_ROW;

/*
 * Row v holds every vertex with a path to v. A row's bits are columns, not
 * vertex numbers: a computed closure numbers the vertices in the order it
 * built their rows, each vertex right after what leads to it, latest first,
 * so the vertices that reach one another lie together. A row then spans its
 * own chain of work rather than every vertex since the chain began: sixteen
 * interleaved chains cost a sixteenth of the words they would by vertex
 * number. Vertices from uOrderedCount on (added later, or in a closure that
 * was never computed) are their own columns.
 */
typedef struct _DAGRAPH_CLOSURE
{
    uint32_t uRowCount;
    DAGRAPH_CLOSURE_ROW *asRows;
    uint32_t uOrderedCount;
    uint8_t bPartial;     /* only some rows were asked for: nothing else may be asked of it */
    uint32_t *puColumnOf; /* by vertex below uOrderedCount */
    uint32_t *puVertexAt; /* by column below uOrderedCount */
} DAGRAPH_CLOSURE;

inline uint32_t DAGraphClosure_ColumnOf(const DAGRAPH_CLOSURE *psClosure, uint32_t uVertex)
{
    return uVertex < psClosure->uOrderedCount ? psClosure->puColumnOf[uVertex] : uVertex;
}

inline uint32_t DAGraphClosure_VertexAt(const DAGRAPH_CLOSURE *psClosure, uint32_t uColumn)
{
    return uColumn < psClosure->uOrderedCount ? psClosure->puVertexAt[uColumn] : uColumn;
}

/*
 * A set of vertices, one bit each, with a second level of one bit per word
 * that is not zero: joining and leaving cost a bit or two where the vertex's
 * number says, with nothing to allocate, and a walk in either direction
 * skips 4,096 absent vertices with one word of the second level.
 */
typedef struct _DAGRAPH_VERTEX_SET
{
    uint64_t *puWords;
    uint64_t *puSummary; /* bit w: word w is not zero */
    uint32_t uWordCount;
    uint32_t uCount; /* members */
} DAGRAPH_VERTEX_SET;

inline bool DAGraphSet_Contains(const DAGRAPH_VERTEX_SET *psSet, uint32_t uVertex)
{
    return uVertex / 64 < psSet->uWordCount && ((psSet->puWords[uVertex / 64] >> (uVertex % 64)) & 1) != 0;
}
/* The first member above uVertex (DAGRAPH_NO_VERTEX: from the start), or DAGRAPH_NO_VERTEX. */
uint32_t DAGraphSet_Next(const DAGRAPH_VERTEX_SET *psSet, uint32_t uVertex);
/* The last member below uVertex (DAGRAPH_NO_VERTEX: from the end), or DAGRAPH_NO_VERTEX. */
uint32_t DAGraphSet_Previous(const DAGRAPH_VERTEX_SET *psSet, uint32_t uVertex);

/*
 * The edges at one end of a vertex. Most instructions of a block have one to
 * three edges each way, where a list's first chunk is 256 bytes: so the first
 * few stay in the vertex and only a vertex with more takes a list. Appending
 * and removal behave as the list's do (removal moves the last value into the
 * hole), so a walk sees the same order either way.
 */
#define DAGRAPH_INLINE_EDGES 4U
#define DAGRAPH_EDGES_IN_LIST 0xFFFFFFFFU
typedef struct _DAGRAPH_EDGES
{
    uint32_t uInlineCount; /* DAGRAPH_EDGES_IN_LIST once the list holds them all */
    uint32_t auInline[DAGRAPH_INLINE_EDGES];
    /* The graph's count of the vertex's edges at this end (DAGRAPH_REMOVED_VERTEX once the vertex
     * has left), which the functions below leave alone: it sits where the list pointer's
     * alignment would leave a hole. */
    uint32_t uEdgeCount;
    ADJACENCY_LIST *psList; /* made when the first value past the vertex's own comes */
} DAGRAPH_EDGES;
static_assert(sizeof(DAGRAPH_EDGES) == 32, "half a cache line");

void DAGraphEdges_Init(DAGRAPH_EDGES *psEdges);
void DAGraphEdges_Append(COMPILER_STATE *psState, DAGRAPH_EDGES *psEdges, uint32_t uValue);
void DAGraphEdges_Remove(COMPILER_STATE *psState, DAGRAPH_EDGES *psEdges, uint32_t uValue);
bool DAGraphEdges_Contains(const DAGRAPH_EDGES *psEdges, uint32_t uValue);
void DAGraphEdges_Free(COMPILER_STATE *psState, DAGRAPH_EDGES *psEdges);

inline uint32_t DAGraphEdges_Count(const DAGRAPH_EDGES *psEdges)
{
    return psEdges->uInlineCount == DAGRAPH_EDGES_IN_LIST ? AdjacencyList_Count(psEdges->psList)
                                                          : psEdges->uInlineCount;
}

typedef struct _DAGRAPH_EDGES_ITERATOR
{
    const DAGRAPH_EDGES *psEdges;
    uint32_t uAt; /* in the vertex */
    ADJACENCY_LIST_ITERATOR sListIter;
} DAGRAPH_EDGES_ITERATOR;

inline void DAGraphEdgesIterator_Initialize(const DAGRAPH_EDGES *psEdges, DAGRAPH_EDGES_ITERATOR *psIter)
{
    psIter->psEdges = psEdges;
    psIter->uAt = 0;
    if (psEdges->uInlineCount == DAGRAPH_EDGES_IN_LIST)
    {
        AdjacencyListIterator_Initialize(psEdges->psList, &psIter->sListIter);
    }
    else
    {
        psIter->sListIter = ADJACENCY_LIST_ITERATOR{nullptr, nullptr, 0};
    }
}

inline bool DAGraphEdgesIterator_Continue(const DAGRAPH_EDGES_ITERATOR *psIter)
{
    return psIter->psEdges->uInlineCount == DAGRAPH_EDGES_IN_LIST ? AdjacencyListIterator_Continue(&psIter->sListIter)
                                                                  : psIter->uAt < psIter->psEdges->uInlineCount;
}

inline uint32_t DAGraphEdgesIterator_Current(const DAGRAPH_EDGES_ITERATOR *psIter)
{
    return psIter->psEdges->uInlineCount == DAGRAPH_EDGES_IN_LIST ? AdjacencyListIterator_Current(&psIter->sListIter)
                                                                  : psIter->psEdges->auInline[psIter->uAt];
}

inline void DAGraphEdgesIterator_Next(DAGRAPH_EDGES_ITERATOR *psIter)
{
    if (psIter->psEdges->uInlineCount == DAGRAPH_EDGES_IN_LIST)
    {
        AdjacencyListIterator_Next(&psIter->sListIter);
    }
    else
    {
        psIter->uAt++;
    }
}

/*
 * What a walk of the edges reads of a vertex, in one cache line of the
 * line-aligned array: the counts sit in the edge lists' spare words, and
 * the vertex's data and its edge-free sets are kept apart, by vertex number,
 * for the few who ask.
 */
typedef struct _DAGRAPH_VERTEX
{
    DAGRAPH_EDGES sPredecessors; /* sPredecessors.uEdgeCount: the incoming edges */
    DAGRAPH_EDGES sSuccessors;   /* sSuccessors.uEdgeCount: the outgoing edges */
} DAGRAPH_VERTEX;
static_assert(sizeof(DAGRAPH_VERTEX) == 64, "one cache line");

typedef struct _DAGRAPH
{
    uint32_t uVertexCount;
    uint32_t uMaximumVertexCount;
    DAGRAPH_VERTEX *asVertices; /* line-aligned inside pvVertexBlock */
    void *pvVertexBlock;
    void **apvData;                     /* by vertex */
    DAGRAPH_CLOSURE *psConnectedMatrix; /* or NULL */
    DAGRAPH_VERTEX_SET sNoSuccessors;
    DAGRAPH_VERTEX_SET sNoPredecessors;
    /* Edge lists made past the vertices' inline edges and not yet freed: a graph whose vertices
     * have all left, or never needed one, is freed without reading every vertex again. */
    uint32_t uListCount;
} DAGRAPH;

inline uint32_t DAGraph_IncomingEdgeCount(const DAGRAPH *psGraph, uint32_t uVertex)
{
    return psGraph->asVertices[uVertex].sPredecessors.uEdgeCount;
}

inline uint32_t DAGraph_OutgoingEdgeCount(const DAGRAPH *psGraph, uint32_t uVertex)
{
    return psGraph->asVertices[uVertex].sSuccessors.uEdgeCount;
}

inline void *DAGraph_VertexData(const DAGRAPH *psGraph, uint32_t uVertex)
{
    return psGraph->apvData[uVertex];
}

typedef struct _DAGRAPH_SUCCESSOR_ITERATOR
{
    DAGRAPH_EDGES_ITERATOR sEdgesIter;
} DAGRAPH_SUCCESSOR_ITERATOR;

/* Walks the vertices without predecessors in ascending order; the set may change under it. */
typedef struct _DAGRAPH_AVAILABLE_ITERATOR
{
    DAGRAPH *psGraph;
    uint32_t uVertex; /* DAGRAPH_NO_VERTEX past the last */
} DAGRAPH_AVAILABLE_ITERATOR;

DAGRAPH *DAGraph_Create(COMPILER_STATE *psState, uint32_t uMaximumVertexCount);
uint32_t DAGraph_AddVertex(COMPILER_STATE *psState, DAGRAPH *psGraph, void *pvData);
/* A vertex that joins the edge-free sets only at DAGraph_EnterEdgeFreeSets: a graph built edge by
 * edge so puts there, once, the few vertices left edge-free, instead of every vertex until its
 * first edge. Nothing may walk the sets in between. */
uint32_t DAGraph_AddVertexOutsideSets(COMPILER_STATE *psState, DAGRAPH *psGraph, void *pvData);
void DAGraph_EnterEdgeFreeSets(COMPILER_STATE *psState, DAGRAPH *psGraph);
/* The same for a builder that knows which vertices may be edge-free, listed in ascending order: the
 * others are not read, which on a long graph that has left the caches saves a miss or two a vertex. */
void DAGraph_EnterEdgeFreeSetsOf(COMPILER_STATE *psState, DAGRAPH *psGraph, const uint32_t *auVertices,
                                 uint32_t uCount);
/* Costs a walk of the shorter of the source's successors and the destination's predecessors. */
bool DAGraph_IsEdge(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex);
bool DAGraph_IsConnected(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex);
void DAGraph_AddEdge(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex);
/* An edge the caller knows is new, in a graph without a closure. */
void DAGraph_LinkEdge(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex);
/* Drops the edge's list entries, and puts an end that becomes edge-free into its set. */
void DAGraph_UnlinkEdge(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uSrcVertex, uint32_t uDestVertex);
/* Called with the other end of every edge DAGraph_UnlinkEdgesOf drops, right after dropping it. */
typedef void (*PFN_DAGRAPH_UNLINKED)(void *pvUserData, uint32_t uOtherVertex);
/* Drops every outgoing (bSuccessors) or incoming edge of a vertex that is to leave the graph, in list
 * order, and leaves that list of the vertex empty; the vertex joins no edge-free set. */
void DAGraph_UnlinkEdgesOf(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uVertex, bool bSuccessors,
                           PFN_DAGRAPH_UNLINKED pfnUnlinked, void *pvUserData);
void DAGraph_RemoveVertex(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uVertex);
/* Replaces any closure by one computed from the current edges. */
void DAGraph_ComputeConnectedMatrix(COMPILER_STATE *psState, DAGRAPH *psGraph);
/* The same for the rows of the vertices pbWanted marks (a byte each): a caller that reads only those
 * rows pays for no other, keeps none it needed on the way, and asks nothing else of the closure. */
void DAGraph_ComputeClosureRowsOf(COMPILER_STATE *psState, DAGRAPH *psGraph, const uint8_t *pbWanted);
void DAGraph_Free(COMPILER_STATE *psState, DAGRAPH **ppsGraph);
/* The closure of a dependency graph that has none yet and, when the state asks for them, the
 * per-vertex marks of a dependence on an earlier texture sample. */
void ComputeDependencyClosure(struct _DEP_STATE *psDepState);

/* The closure's rows: none is stored for a row past uRowCount or one that holds nothing. */
DAGRAPH_CLOSURE *DAGraphClosure_Create(COMPILER_STATE *psState, uint32_t uRowCount);
void DAGraphClosure_Free(COMPILER_STATE *psState, DAGRAPH_CLOSURE **ppsClosure);
/* Whether row uRow holds vertex uVertex, and setting or clearing it there. */
bool DAGraphClosure_Test(const DAGRAPH_CLOSURE *psClosure, uint32_t uRow, uint32_t uVertex);
void DAGraphClosure_Set(COMPILER_STATE *psState, DAGRAPH_CLOSURE *psClosure, uint32_t uRow, uint32_t uVertex,
                        bool bValue);
/* Row uRow gains every bit of psFrom, which must not be one of this closure's rows. */
void DAGraphClosure_OrRow(COMPILER_STATE *psState, DAGRAPH_CLOSURE *psClosure, uint32_t uRow,
                          const DAGRAPH_CLOSURE_ROW *psFrom);
/* Row uRow gains every bit of row uFrom. */
void DAGraphClosure_OrRowOf(COMPILER_STATE *psState, DAGRAPH_CLOSURE *psClosure, uint32_t uRow, uint32_t uFrom);
void DAGraphClosure_ClearRow(COMPILER_STATE *psState, DAGRAPH_CLOSURE *psClosure, uint32_t uRow);
/* A row, or NULL for one that holds nothing. */
const DAGRAPH_CLOSURE_ROW *DAGraphClosure_Row(const DAGRAPH_CLOSURE *psClosure, uint32_t uRow);
/* Rows that belong to no closure (a merge's scratch row); uCol is a column. */
void DAGraphClosureRow_Set(COMPILER_STATE *psState, DAGRAPH_CLOSURE_ROW *psRow, uint32_t uCol, bool bValue);
void DAGraphClosureRow_Or(COMPILER_STATE *psState, DAGRAPH_CLOSURE_ROW *psRow, const DAGRAPH_CLOSURE_ROW *psFrom);
void DAGraphClosureRow_Free(COMPILER_STATE *psState, DAGRAPH_CLOSURE_ROW *psRow);

/* Calls fnWord(first column, word) on every word of the row that is not zero, in column order: the
 * 64 columns from that first one. */
template <typename FN_WORD> void DAGraphClosureRow_ForEachWord(const DAGRAPH_CLOSURE_ROW *psRow, FN_WORD fnWord)
{
    if (psRow == nullptr)
    {
        return;
    }
    for (uint32_t uWord = 0; uWord < psRow->uWordCount; uWord++)
    {
        if (psRow->puWords[uWord] != 0)
        {
            fnWord((psRow->uFirstWord + uWord) * 64, psRow->puWords[uWord]);
        }
    }
}

/* Calls fnColumn on every column the row holds, in ascending order. */
template <typename FN_COLUMN> void DAGraphClosureRow_ForEachColumn(const DAGRAPH_CLOSURE_ROW *psRow, FN_COLUMN fnColumn)
{
    DAGraphClosureRow_ForEachWord(psRow,
                                  [&](uint32_t uFirst, uint64_t uWord)
                                  {
                                      for (; uWord != 0; uWord &= uWord - 1)
                                      {
                                          fnColumn(uFirst + static_cast<uint32_t>(__builtin_ctzll(uWord)));
                                      }
                                  });
}

/* Calls fnVertex on every vertex row uRow holds, in column order. */
template <typename FN_VERTEX>
void DAGraphClosure_ForEachVertex(const DAGRAPH_CLOSURE *psClosure, uint32_t uRow, FN_VERTEX fnVertex)
{
    DAGraphClosureRow_ForEachColumn(DAGraphClosure_Row(psClosure, uRow),
                                    [&](uint32_t uColumn) { fnVertex(DAGraphClosure_VertexAt(psClosure, uColumn)); });
}

uint32_t DAGraph_FirstSuccessor(COMPILER_STATE *psState, DAGRAPH *psGraph, uint32_t uVertex,
                                DAGRAPH_SUCCESSOR_ITERATOR *psIter);
uint32_t DAGraph_NextSuccessor(DAGRAPH_SUCCESSOR_ITERATOR *psIter);

void DAGraph_AvailableIterator_Initialize(DAGRAPH *psGraph, DAGRAPH_AVAILABLE_ITERATOR *psIter);
bool DAGraph_AvailableIterator_Continue(const DAGRAPH_AVAILABLE_ITERATOR *psIter);
void DAGraph_AvailableIterator_Next(DAGRAPH_AVAILABLE_ITERATOR *psIter);
uint32_t DAGraph_IteratorGetVertex(const DAGRAPH_AVAILABLE_ITERATOR *psIter);
void *DAGraph_IteratorGetInst(const DAGRAPH_AVAILABLE_ITERATOR *psIter);

#endif
