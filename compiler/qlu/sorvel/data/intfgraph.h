/*
 * The register allocator's interference graph: one vertex per register with
 * its neighbour list, a triangular bit row for constant-time queries, and a
 * degree kept up to date as vertices are removed, restored and merged, so
 * that the colouring order never recounts.
 */
#ifndef QLU_SORVEL_DATA_INTFGRAPH_H
#define QLU_SORVEL_DATA_INTFGRAPH_H

#include <cstdint>

#include "data/adjacency_list.h"

/* A word of a row held apart from the row's window, at word uWord of the whole row. */
typedef struct _INTFGRAPH_FARWORD
{
    uint32_t uWord;
    uint32_t uBits;
} INTFGRAPH_FARWORD;

/* A lookup reads the row's window and the degree, a walk or an append the list. The records
 * are 96 bytes from a line boundary, so each starts at the beginning or the middle of a line,
 * and the fields a lookup reads, first, lie in one line either way. */
typedef struct _INTFGRAPH_VERTEX
{
    /* The vertex's row of the triangular matrix, one bit per lower-numbered register. Its
     * window holds the words from uRowFirstWord (uRowWords of them, grown as edges come; none
     * before the first edge); words far outside the window are kept one by one in psFarWords,
     * sorted by word (uFarWords of uFarCapacity used), and never inside the window. Interference
     * is mostly between registers numbered close together, but one value live across the whole
     * program would stretch a single window over every row back to its column; the window
     * widens only while it stays dense in set bits, so the row's memory follows its edges. */
    uint32_t *puBitRow;
    uint32_t uRowFirstWord;
    uint32_t uRowWords;
    /* 1 + the neighbours still in the graph; 0 once the vertex is removed. While the graph's
     * degrees are stale only "0 or not" holds. */
    uint32_t uDegree;
    /* The bits set in the row, window and far words together. */
    uint32_t uRowBits;
    INTFGRAPH_FARWORD *psFarWords;
    uint32_t uFarWords;
    uint32_t uFarCapacity;
    ADJACENCY_LIST sNeighbours;
} INTFGRAPH_VERTEX;

static_assert(sizeof(INTFGRAPH_VERTEX) == 96, "a line and a half");

typedef struct _INTFGRAPH
{
    uint32_t uNumRegisters;
    INTFGRAPH_VERTEX *asVertices; /* on a line boundary within the block below */
    void *pvVertexBlock;
    /* Every neighbour list's chunks: the graph is freed as a whole after each round. */
    ADJACENCY_CHUNK_STORE sChunks;
    /* Set by hiding or showing a vertex: the degrees of present vertices are recounted before
     * anything next reads or moves them. */
    bool bDegreesStale;
    /* A graph that nothing merges keeps bits only for the edges of a few vertices with long
     * lists (one byte each: whether the vertex has taken edges, and whether it keeps its row);
     * any other edge is known by the lists alone. A build offers nearly every edge once, so bits
     * there mostly cost a row lookup and a write in a cold row per edge and find no repeat; what
     * finds a repeat instead is a mark per neighbour, set by walking the vertex's own list when it
     * starts taking edges (auMark, uMark the current pass). NULL in a graph whose rows hold every
     * edge, which every graph becomes before a merge. */
    uint8_t *pbRowKept;
    uint32_t *auMark;
    uint32_t uMark;
} INTFGRAPH;

/* One vertex taking edges: every edge offered goes from uVertex, and nothing else adds edges to
 * uVertex until the next vertex begins (one at a time per graph). */
typedef struct _INTFGRAPH_VERTEX_EDGES
{
    uint32_t uVertex;
    /* Its neighbours are the vertices marked with the graph's uMark; else its row holds them. */
    bool bMarked;
} INTFGRAPH_VERTEX_EDGES;

INTFGRAPH *IntfGraph_Create(COMPILER_STATE *psState, uint32_t uNumRegisters);
/* A graph whose vertices are not expected to merge: its neighbour entries keep no partner words
 * (half the list memory and none of their writes), and its rows hold bits only for a few vertices
 * with long lists (see pbRowKept); a merge, still allowed, first gives every edge its bit and then
 * searches each neighbour's list for the gone vertex. */
INTFGRAPH *IntfGraph_CreateUnmerged(COMPILER_STATE *psState, uint32_t uNumRegisters);
bool IntfGraph_UpdateEdgeBit(COMPILER_STATE *psState, INTFGRAPH_VERTEX *asVertices, uint32_t uA, uint32_t uB,
                             bool bValue);
/* The whole addition, whether or not the edge is there already. */
void IntfGraph_AddNewEdge(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uA, uint32_t uB);
/* A build offers each definition every value live across it, and most of those edges are already
 * there, their bits in the windows of their rows: that answer costs a few loads here instead of
 * a call. Stale degrees, far words and anything out of range take the full path. */
inline void IntfGraph_AddEdge(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uA, uint32_t uB)
{
    uint32_t uRow = uA > uB ? uA : uB;
    uint32_t uCol = uA > uB ? uB : uA;
    if (uRow < psGraph->uNumRegisters && uRow != uCol && !psGraph->bDegreesStale)
    {
        const INTFGRAPH_VERTEX *psVertex = &psGraph->asVertices[uRow];
        uint32_t uWord = uCol / 32 - psVertex->uRowFirstWord;
        if (uCol / 32 >= psVertex->uRowFirstWord && uWord < psVertex->uRowWords &&
            (psVertex->puBitRow[uWord] & (1U << (uCol % 32))) != 0)
        {
            return;
        }
    }
    IntfGraph_AddNewEdge(psState, psGraph, uA, uB);
}
/* Edges from one vertex to many, each added unless it is there already: the build's way, which
 * in a graph that nothing merges reads the vertex's list once instead of a bit per edge. */
void IntfGraph_BeginVertexEdges(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uVertex,
                                INTFGRAPH_VERTEX_EDGES *psEdges);
void IntfGraph_OfferListedEdge(COMPILER_STATE *psState, INTFGRAPH *psGraph, INTFGRAPH_VERTEX_EDGES *psEdges,
                               uint32_t uOther);
/* pbRowKept: a vertex that keeps its row. */
constexpr uint8_t INTFGRAPH_ROW_KEPT = 2;
/* The new edge of a marked vertex as IntfGraph_OfferListedEdge adds it, when neither end keeps
 * its row and both lists have room in their last chunks: nearly every edge of a build, and the
 * call it would take cost a fifth of the edge. False, and nothing done, in any other case. */
inline bool IntfGraph_AddMarkedEdgeInline(INTFGRAPH *psGraph, const INTFGRAPH_VERTEX_EDGES *psEdges, uint32_t uOther)
{
    uint32_t uVertex = psEdges->uVertex;
    if (uOther == uVertex || psGraph->bDegreesStale || psGraph->pbRowKept[uVertex] == INTFGRAPH_ROW_KEPT ||
        psGraph->pbRowKept[uOther] == INTFGRAPH_ROW_KEPT)
    {
        return false;
    }
    INTFGRAPH_VERTEX *psA = &psGraph->asVertices[uVertex];
    INTFGRAPH_VERTEX *psB = &psGraph->asVertices[uOther];
    if (!AdjacencyList_HasRoomInLastChunk(&psA->sNeighbours) || !AdjacencyList_HasRoomInLastChunk(&psB->sNeighbours))
    {
        return false;
    }
    psA->uDegree++;
    psB->uDegree++;
    AdjacencyList_AppendInLastChunk(&psA->sNeighbours, uOther);
    AdjacencyList_AppendInLastChunk(&psB->sNeighbours, uVertex);
    psGraph->auMark[uOther] = psGraph->uMark;
    return true;
}
inline void IntfGraph_OfferVertexEdge(COMPILER_STATE *psState, INTFGRAPH *psGraph, INTFGRAPH_VERTEX_EDGES *psEdges,
                                      uint32_t uOther)
{
    if (psGraph->pbRowKept == nullptr)
    {
        IntfGraph_AddEdge(psState, psGraph, psEdges->uVertex, uOther);
        return;
    }
    if (psEdges->bMarked && uOther < psGraph->uNumRegisters &&
        (psGraph->auMark[uOther] == psGraph->uMark || IntfGraph_AddMarkedEdgeInline(psGraph, psEdges, uOther)))
    {
        return;
    }
    IntfGraph_OfferListedEdge(psState, psGraph, psEdges, uOther);
}
bool IntfGraph_IsEdge(const INTFGRAPH *psGraph, uint32_t uA, uint32_t uB);
void IntfGraph_RemoveVertex(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uVertex);
void IntfGraph_RestoreVertex(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uVertex);
/* Remove and restore for a caller that reads only whether a vertex is present: neither walks
 * the neighbours, so a colouring that takes out and puts back every vertex once does not walk
 * every edge four times over its two graphs. The degrees are recounted in one pass when next
 * needed. */
void IntfGraph_HideVertex(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uVertex);
void IntfGraph_ShowVertex(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uVertex);
/* Brings stale degrees up to date; nothing when they are not stale. */
void IntfGraph_RecountDegrees(COMPILER_STATE *psState, INTFGRAPH *psGraph);
void IntfGraph_MergeVertices(COMPILER_STATE *psState, INTFGRAPH *psGraph, uint32_t uKeep, uint32_t uGone);
/* Cuts every row's window down to the words from its first to its last set bit, and its far
 * words to those still holding bits. Rows grow by doubling while edges come, so once a build is
 * over up to half of each is zeros past its edges; the memory goes back before the next graph is
 * built or coalescing grows the lists. */
void IntfGraph_TrimRows(COMPILER_STATE *psState, INTFGRAPH *psGraph);
void IntfGraph_Free(COMPILER_STATE *psState, INTFGRAPH *psGraph);

#endif
