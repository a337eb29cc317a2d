/*
 * The loop finder of execution predication: per natural loop, the header,
 * the back edges and the exit edges grouped by the block they lead to, with
 * the short paths that only the loop enters (the code of a break) taken
 * into the loop so that the exits leave from their ends.
 */
#ifndef QLU_EXECPRED_LOOPFIND_H
#define QLU_EXECPRED_LOOPFIND_H

#include <stdint.h>

#include "cfg/cfg.h"
#include "execpred/execpred.h"

/* An edge: a block and one of its successor indices. */
typedef struct _LOOP_EDGE {
    CODEBLOCK *psBlock;
    uint32_t uSuccIdx;
    QLU_LIST_ENTRY sListEntry;
} LOOP_EDGE;

/* One way out of a loop. The root is the loop edge through which it is
 * first reached, the source the edge that actually leaves; the two are the
 * same edge for an exit taken directly from the loop body. */
typedef struct _LOOP_EXIT_EDGE {
    CODEBLOCK *psRootBlock;
    uint32_t uRootSuccIdx;
    CODEBLOCK *psSrcBlock;
    uint32_t uSrcSuccIdx;
    QLU_LIST_ENTRY sListEntry;
} LOOP_EXIT_EDGE;

/* The exits that lead to one block outside the loop. */
typedef struct _LOOP_EXIT_GROUP {
    CODEBLOCK *psTarget;
    QLU_LIST sExitEdges; /* of LOOP_EXIT_EDGE */
    QLU_LIST_ENTRY sListEntry;
} LOOP_EXIT_GROUP;

struct _LOOP_INFO {
    CODEBLOCK *psHeader;
    QLU_LIST sExitGroups; /* of LOOP_EXIT_GROUP, by first meeting of the target */
    QLU_LIST sBackEdges;  /* of LOOP_EDGE */
    LOOP_INFO *psEnclosingLoopInfo;
    uint8_t bDone;
    /* One entry edge, from a block with bUniformPred. */
    uint8_t bUniformEntry;
    QLU_LIST_ENTRY sListEntry;
};

inline LOOP_INFO *LoopInfoFromEntry(QLU_LIST_ENTRY *psEntry)
{
    return psEntry == nullptr ? nullptr : QLU_CONTAINER_OF(psEntry, LOOP_INFO, sListEntry);
}
inline LOOP_EXIT_GROUP *ExitGroupFromEntry(QLU_LIST_ENTRY *psEntry)
{
    return psEntry == nullptr ? nullptr : QLU_CONTAINER_OF(psEntry, LOOP_EXIT_GROUP, sListEntry);
}
inline LOOP_EXIT_EDGE *ExitEdgeFromEntry(QLU_LIST_ENTRY *psEntry)
{
    return psEntry == nullptr ? nullptr : QLU_CONTAINER_OF(psEntry, LOOP_EXIT_EDGE, sListEntry);
}
inline LOOP_EDGE *LoopEdgeFromEntry(QLU_LIST_ENTRY *psEntry)
{
    return psEntry == nullptr ? nullptr : QLU_CONTAINER_OF(psEntry, LOOP_EDGE, sListEntry);
}

/* loopfind.cpp */
/* Appends a record per loop whose header lies in the dominator subtree of
 * the block, inner loops first. Dominators, post-dominators and
 * psLoopHeader must be current. */
void FindLoops(COMPILER_STATE *psState, CODEBLOCK *psBlock, QLU_LIST *psLoopList);
/* Frees every record of the list, leaving it empty. */
void FreeLoopList(COMPILER_STATE *psState, QLU_LIST *psLoopList);
void AddLoopExitEdge(COMPILER_STATE *psState, QLU_LIST *psExitGroups, CODEBLOCK *psBlock,
                     uint32_t uSuccIdx);
void AddRegionExitEdge(COMPILER_STATE *psState, QLU_LIST *psExitGroups, CODEBLOCK *psTarget,
                       CODEBLOCK *psRootBlock, uint32_t uRootSuccIdx, CODEBLOCK *psSrcBlock,
                       uint32_t uSrcSuccIdx);
/* Whether B is A or can be reached from A along successor edges. */
bool IsReachable(COMPILER_STATE *psState, CODEBLOCK *psFrom, CODEBLOCK *psTo);
/* Moves every block reachable from psStart into psTarget, not following
 * the successors of psStop; psVisited (the caller's, freed by it) collects
 * the blocks met, in depth-first pre-order. */
void MoveReachableBlocksToCFG(COMPILER_STATE *psState, CFG *psTarget, CODEBLOCK *psStop,
                              CODEBLOCK *psStart, QLU_LIST *psVisited);
void AppendBlockToList(COMPILER_STATE *psState, QLU_LIST *psList, CODEBLOCK *psBlock);
bool BlockListContains(const QLU_LIST *psList, const CODEBLOCK *psBlock);

/* cfa.cpp: the loop-level tests the finder classifies exits with. */
/* Whether the block, or one of its successors, lies neither inside the
 * loop of psHeader nor at that loop's own level. */
bool LeavesLoop(const CODEBLOCK *psBlock, const CODEBLOCK *psHeader);
/* Whether the block post-dominates the target of some exit group, or of
 * some edge (LOOP_EDGE) of the edge list. */
bool IsAnyPostDominatedBy(COMPILER_STATE *psState, const CODEBLOCK *psBlock,
                          const QLU_LIST *psExitGroups, const QLU_LIST *psEdges);

#endif /* QLU_EXECPRED_LOOPFIND_H */
