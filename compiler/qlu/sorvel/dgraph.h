/*
 * The dependency graph of one block: one DAG vertex per instruction, with an
 * edge from A to B whenever B must stay after A (register and resource
 * accesses, ordering points, barriers, feedback). Schedulers take available
 * instructions and remove them; the vectoriser merges two into one.
 */
#ifndef QLU_DGRAPH_H
#define QLU_DGRAPH_H

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "data/dagraph.h"
#include "sparse_array.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _CODEBLOCK CODEBLOCK;

/* The location of an access that is not an argument: predicates, old destinations and resources. */
#define DEP_LOCATION_NONE 0xFFFFFFFFu

/* True when no edge is needed between the earlier and the later access. */
typedef bool (*PFN_DEP_CHECK)(COMPILER_STATE *psState, void *pvUserData, INST *psEarlierInst,
                              uint32_t uEarlierLocation, INST *psLaterInst,
                              uint32_t uLaterLocation);

/*
 * Where a memory access lies: an address class (equal numbers for equal
 * addresses apart from the constant offset) and its bytes [uStart, uEnd).
 * Two accesses that both have a place are ordered only when their classes
 * differ or their bytes overlap; the builder finds such partners through an
 * index instead of asking about every earlier access.
 */
typedef struct _DEP_MEM_PLACE {
    uint32_t uAddress;
    uint32_t uStart;
    uint32_t uEnd;
} DEP_MEM_PLACE;

/* True when the instruction's memory accesses have a place; a place must not wrap (uStart <
 * uEnd). */
typedef bool (*PFN_DEP_MEM_PLACE)(COMPILER_STATE *psState, void *pvUserData, INST *psInst,
                                  DEP_MEM_PLACE *psPlace);

typedef struct _DEP_CALLBACKS {
    void *pvUserData;
    PFN_DEP_CHECK pfnReadThenWrite;
    PFN_DEP_CHECK pfnWriteThenWrite;
    PFN_DEP_CHECK pfnWriteThenRead;
    PFN_DEP_CHECK pfnResourceWrite;
    /* Optional: the place of an instruction's memory accesses. */
    PFN_DEP_MEM_PLACE pfnMemoryPlace;
    /*
     * Optional: true for a writer after which the caller never needs an edge from an earlier
     * access of a register it writes whole: that write then drops every earlier access of the
     * register, those it is ordered after and those the caller vetoed alike, as a whole write
     * drops the ones it is ordered after without callbacks. Predicates and memory keep every
     * access.
     */
    bool (*pfnWholeWriteSupersedes)(COMPILER_STATE *psState, void *pvUserData, INST *psWriter);
    /*
     * Optional: true when the caller has no use for an edge the filters let through, because
     * the edges out of psEarlier it was already given tell it all the edge would. The builder
     * makes the edges into each instruction in turn, in program order, and asks only in the walks
     * of the access lists; false means the edge is made.
     */
    bool (*pfnEdgeImplied)(COMPILER_STATE *psState, void *pvUserData, INST *psEarlier,
                           INST *psLater);
    /*
     * Optional, with pfnEdgeImplied: a class below DEP_EDGE_CLASS_COUNT for an instruction such
     * that once pfnEdgeImplied answers true for an earlier instruction and one of the class, it
     * would for every later one of the class too, once pfnResourceWrite leaves out the edge
     * from an earlier resource access to one of the class it would to every later one of the
     * class (where no places are given), and once pfnWriteThenWrite or pfnReadThenWrite leaves
     * out the edge from an earlier register access to a write of the class it would to every
     * later write of the class; DEP_EDGE_CLASS_NONE for none. The lists of accesses then
     * keep, per class, how far from their start every access is known to need no edge, and a new
     * access of the class walks on from there.
     */
    uint32_t (*pfnEdgeClass)(COMPILER_STATE *psState, void *pvUserData, INST *psInst);
} DEP_CALLBACKS;
#define DEP_EDGE_CLASS_COUNT 64u
#define DEP_EDGE_CLASS_NONE 0xFFFFFFFFu

/* Vertex numbers as sorted runs [first, last], apart and not touching. */
typedef std::vector<std::pair<uint32_t, uint32_t>> DEP_RUNS;
/* The run holding uVertex, or NULL. */
const std::pair<uint32_t, uint32_t> *DGraph_RunHolding(const DEP_RUNS &asRuns, uint32_t uVertex);
/* The runs of asA and asB together, into *pasOut (emptied first; neither input may be it). */
void DGraph_RunsUnionInto(const DEP_RUNS &asA, const DEP_RUNS &asB, DEP_RUNS *pasOut);

/*
 * Who reaches whom, kept as runs of vertex numbers per vertex instead of the
 * closure matrix: on long blocks whose accesses are ordered with nearly all
 * earlier ones both sets are a few runs, while the matrix grows with the
 * square of the block. A build given one keeps only the memory edges that
 * no other path already implies, so the graph's paths stay as they were.
 * The caller owns it (on its stack, so that an abort frees it) and sets
 * psReach before the build. Where the runs fall apart so far that they
 * would cost more than the matrix, the build clears psReach and makes the
 * closure matrix instead.
 */
struct DEP_REACH {
    std::vector<DEP_RUNS> asAncestors, asDescendants; /* by vertex */
    /* Where a union is put together before it takes a row's place: its room is kept, so the
     * upkeep of the rows allocates only when a row grows past what it had. */
    DEP_RUNS asScratch;
};

/*
 * What reaches what once the runs fell apart, for a caller whose questions
 * are about instructions near one another in the block: a topological order
 * of the graph, kept through merges, bounds each search, which never looks
 * past the later instruction's place. One search from an instruction serves
 * every question about it up to uSpan places on. Past uWorkBudget edges
 * walked in all, the closure matrix takes over (psOrder becomes NULL). The
 * caller owns it, like the runs, and sets psOrder before the build, which
 * clears it again when the runs are kept.
 */
struct DEP_ORDER {
    uint32_t uSpan = 128;
    size_t uWorkBudget = 0; /* 0: the build chooses one from the block's size */
    size_t uWork = 0;
    std::vector<uint32_t> auPlace;   /* by vertex */
    std::vector<uint32_t> auAtPlace; /* by place: the vertex there, or none */
    std::vector<uint32_t> auMark;    /* by vertex: the last search that reached it */
    std::vector<uint32_t> auStack;
    uint32_t uSearch = 0;
    uint32_t uSource = 0xFFFFFFFFu; /* the last search's start, or none while it is stale */
    uint32_t uHorizon = 0;          /* the last place it looked at */
};

typedef struct _DEP_STATE {
    COMPILER_STATE *psState;
    uint32_t uBlockInstructionCount;
    uint32_t uRemovedInstructionCount;
    INST **apsInstructions; /* by uId, uBlockInstructionCount of them; NULL once removed */
    DAGRAPH *psGraph;
    uint8_t bCheckSmpDependency;
    uint8_t *pbSmpDependency; /* one byte per instruction, only while bCheckSmpDependency is set */
    DEP_REACH *psReach;       /* or NULL: paths are asked of psOrder or of the closure matrix */
    DEP_ORDER *psOrder;       /* or NULL */
} DEP_STATE;

/* The instruction at uId, or NULL past the block's count and once removed. */
inline INST *DGraph_InstAt(const DEP_STATE *psDepState, uint32_t uId)
{
    return uId < psDepState->uBlockInstructionCount ? psDepState->apsInstructions[uId] : nullptr;
}

typedef struct _DEP_AVAILABLE_ITERATOR {
    DEP_STATE *psDepState;
    DAGRAPH_AVAILABLE_ITERATOR sIter;
    uint8_t bRestricted; /* only instructions within the scheduling window */
    uint8_t bFromFront;  /* the window is counted from the front of the block */
    uint8_t bPass;       /* the current instruction passes whatever the window */
} DEP_AVAILABLE_ITERATOR;

/* The registers whose accesses the graph orders together: one class per register type that
 * creates dependencies (a temporary and a hardware temporary of one number are one register),
 * DEP_CLASS_NONE for the others. */
#define DEP_CLASS_NONE 0xFFFFFFFFu
uint32_t DGraph_RegisterClassOf(uint32_t eType);
/* Whether the graph orders every later instruction of the block after this one. */
bool DGraph_OrdersLaterInsts(const INST *psInst);

DEP_STATE *DGraph_Create(COMPILER_STATE *psState);
void DGraph_Build(DEP_STATE *psDepState, CODEBLOCK *psBlock, const DEP_CALLBACKS *psCallbacks,
                  bool bOrderAllWithFeedback);
/* Called as the build reaches each instruction, with the callbacks' user data, before anything of
 * the instruction is recorded: a caller can make what its callbacks will ask about while the
 * build has the instruction in the caches, and may give the instruction its uId then. */
typedef void (*PFN_DEP_REACHED)(COMPILER_STATE *psState, void *pvUserData, INST *psInst);
/* DGraph_Build over the block's instructions given in order, each numbered by its place (uId) once
 * pfnReached has seen it, for a caller that has walked the block already: its list is not walked
 * again. Given no array (apsInsts NULL), the build walks the list itself. pfnReached may be
 * none. */
void DGraph_BuildInOrder(DEP_STATE *psDepState, CODEBLOCK *psBlock, INST *const *apsInsts,
                         uint32_t uCount, const DEP_CALLBACKS *psCallbacks,
                         bool bOrderAllWithFeedback, PFN_DEP_REACHED pfnReached = nullptr);
INST *DGraph_GetFirstAvailableInst(DEP_STATE *psDepState);

void DGraph_AvailableIterator_Initialize(DEP_STATE *psDepState, DEP_AVAILABLE_ITERATOR *psIter,
                                         bool bRestricted, bool bFromFront);
bool DGraph_AvailableIterator_Continue(const DEP_AVAILABLE_ITERATOR *psIter);
void DGraph_AvailableIterator_Next(DEP_AVAILABLE_ITERATOR *psIter);
INST *DGraph_AvailableIterator_Current(const DEP_AVAILABLE_ITERATOR *psIter);

void DGraph_RemoveInst(COMPILER_STATE *psState, DEP_STATE *psDepState, INST *psInst);
/* The same by vertex number, for a caller that knows it: the instruction is not read. */
void DGraph_RemoveVertex(COMPILER_STATE *psState, DEP_STATE *psDepState, uint32_t uVertex);
/* uKeep takes over uGone's dependences; uKeep may depend on uGone only through their own edge. */
void DGraph_MergeInst(DEP_STATE *psDepState, uint32_t uKeep, uint32_t uGone);
bool DGraph_IsDependent(DEP_STATE *psDepState, uint32_t uA, uint32_t uB);
/* uLater comes to depend on uEarlier (which must not depend on uLater); the closure follows,
 * touching only the rows of uLater and of what depends on it. */
void DGraph_AddDependency(DEP_STATE *psDepState, uint32_t uEarlier, uint32_t uLater);
void DGraph_Free(COMPILER_STATE *psState, DEP_STATE **ppsDepState);
/* Lays the graph's block out again in an order the graph allows, after the instructions of
 * apsMerged have been merged into others: they leave the block and are freed. */
void DGraph_RelayBlockWithout(COMPILER_STATE *psState, DEP_STATE *psDepState, CODEBLOCK *psBlock,
                              INST *const *apsMerged, uint32_t uMergedCount);

#endif /* QLU_DGRAPH_H */
