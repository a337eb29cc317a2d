/*
 * Dominator and post-dominator trees of a control-flow graph, the queries
 * over them, walks of the trees, and CFG points: positions in the program
 * between instructions.
 *
 * The trees live in the blocks (sDom, sPostDom). Any change of edges marks
 * them stale (bDominatorsChanged); the queries refuse stale trees until
 * UpdateDominators has run.
 */
#ifndef QLU_CFG_DOMINATORS_H
#define QLU_CFG_DOMINATORS_H

#include <stdint.h>

#include "cfg/cfg.h"
#include "data/stack.h"

void UpdateDominators(COMPILER_STATE *psState, CFG *psCfg);
void ComputeDominatorTree(COMPILER_STATE *psState, CFG *psCfg, bool bDominators);
/* Puts psNew, just made by SplitEdge on an edge between two blocks of trees that were current
 * before the split, where recomputing both trees would: a pass that splits many edges and walks
 * the trees between splits need not recompute them for each. The parents always agree with a
 * recomputation's; true when the order of every block's children does too, so that the trees
 * are a recomputation's. The graph's stale mark is left for the caller. */
bool AddSplitBlockToDominatorTrees(COMPILER_STATE *psState, CODEBLOCK *psNew);

bool Dominates(COMPILER_STATE *psState, const CODEBLOCK *psDom, const CODEBLOCK *psBlock);
bool PostDominated(COMPILER_STATE *psState, const CODEBLOCK *psBlock, const CODEBLOCK *psPostDom);
CODEBLOCK *NearestCommonDominator(COMPILER_STATE *psState, CODEBLOCK *psBlock1, CODEBLOCK *psBlock2,
                                  bool bPostDom);

/* A position in the program. */
#define CFG_POINT_TYPE_START 0u
#define CFG_POINT_TYPE_MIDDLE 1u
#define CFG_POINT_TYPE_END 2u
#define CFG_POINT_TYPE_NONE 3u

/* Sub-positions of a middle point. */
#define CFG_POINT_SUBPOS_SOURCES 1u /* where the instruction reads its sources */
#define CFG_POINT_SUBPOS_RESULTS 2u /* where it writes its results */

typedef struct _CFG_POINT {
    CODEBLOCK *psBlock;
    uint32_t eType;
    INST *psInst;
    uint32_t uSubPos;
} CFG_POINT;

void NearestCommonDominatingPoint(COMPILER_STATE *psState, CFG_POINT *psOut, const CFG_POINT *psA,
                                  const CFG_POINT *psB, bool bPostDom);
bool CFGPointDominates(COMPILER_STATE *psState, const CFG_POINT *psA, const CFG_POINT *psB);
void GetUseCFGPoint(COMPILER_STATE *psState, const USEDEF *psUseDef, CFG_POINT *psOut);
void InsertInstAtCFGPoint(COMPILER_STATE *psState, const CFG_POINT *psPoint, INST *psInst);
void InsertInstAfterCFGPoint(COMPILER_STATE *psState, const CFG_POINT *psPoint, INST *psInst);
void GetCFGPointBlockAndInst(COMPILER_STATE *psState, const CFG_POINT *psPoint,
                             CODEBLOCK **ppsBlock, INST **ppsInst);

/* One block's place in a dominator calculation started from an entry block:
 * its immediate dominator and depth below the entry. The entry and the blocks
 * it does not reach keep a zeroed record. */
typedef struct _BLOCK_DOMINATOR_RECORD {
    uint32_t uDepth;
    CODEBLOCK *psIDom;
} BLOCK_DOMINATOR_RECORD;

/* Fills asRecords (one per block of the entry's graph, by uIdx, zeroed by
 * the caller) for the blocks psEntry reaches; psEntry must be its graph's
 * entry. The graph's dominator trees are brought up to date. */
void CalcDominatorsFromEntry(COMPILER_STATE *psState, CODEBLOCK *psEntry,
                             BLOCK_DOMINATOR_RECORD *asRecords);
/* *pasResult = zeroed records for every block of psFunc, filled from its
 * entry; the caller frees them with PoolFree (uNumBlocks records). */
void StartBlockDominatorCalc(COMPILER_STATE *psState, FUNC *psFunc,
                             BLOCK_DOMINATOR_RECORD **pasResult);

/* One block's dominance frontier. */
typedef struct _DOMINANCE_FRONTIER {
    uint32_t uCount;
    CODEBLOCK **apsBlocks;
} DOMINANCE_FRONTIER;

/* One frontier record per block (by uIdx) from a current dominator tree. */
DOMINANCE_FRONTIER *ComputeDominanceFrontiers(COMPILER_STATE *psState, CFG *psCfg);
/* Frees the frontier records of every block of the graph and their array. */
void FreeDominanceFrontiers(COMPILER_STATE *psState, CFG *psCfg, DOMINANCE_FRONTIER *asFrontiers);

/* A region of blocks between a start block and an end block; empty while
 * the start is NULL. */
typedef struct _BLOCK_REGION {
    CODEBLOCK *psStart;
    CODEBLOCK *psEnd;
} BLOCK_REGION;

void UnionBlockRegions(COMPILER_STATE *psState, BLOCK_REGION *psRegion, const BLOCK_REGION *psOther);

/* Pre-order walks of the dominator tree. */
typedef struct _DOMTREE_ITERATOR {
    COMPILER_STATE *psState;
    CODEBLOCK *psCurrent;
    QLU_STACK *psStack;
    CODEBLOCK *psLoopHeader; /* only blocks of this loop, or NULL */
    CODEBLOCK *psExclude;    /* a child that is not walked, or NULL */
} DOMTREE_ITERATOR;

/* Children of each block are visited last to first. */
void DomTreeIterator_Init(COMPILER_STATE *psState, CODEBLOCK *psRoot, CODEBLOCK *psExclude,
                          bool bLimitToLoop, DOMTREE_ITERATOR *psIter);
void DomTreeIterator_PushChildren(DOMTREE_ITERATOR *psIter, CODEBLOCK *psBlock);
void DomTreeIterator_Next(DOMTREE_ITERATOR *psIter);
void DomTreeIterator_Finish(DOMTREE_ITERATOR *psIter);

/* Children of each block are visited in their order. */
void DomTreeLoopIterator_Init(COMPILER_STATE *psState, CODEBLOCK *psRoot, DOMTREE_ITERATOR *psIter);
void DomTreeLoopIterator_PushChildren(DOMTREE_ITERATOR *psIter, CODEBLOCK *psBlock);
void DomTreeLoopIterator_Next(DOMTREE_ITERATOR *psIter);

/* A post-order walk of the dominator tree. */
typedef struct _DOMTREE_POSTORDER_ENTRY {
    CODEBLOCK *psBlock;
    uint32_t uChildIdx;
} DOMTREE_POSTORDER_ENTRY;

typedef struct _DOMTREE_POSTORDER_ITERATOR {
    COMPILER_STATE *psState;
    QLU_STACK *psStack;
    CODEBLOCK *psCurrent;
} DOMTREE_POSTORDER_ITERATOR;

void DomTreePostOrderIterator_Descend(CODEBLOCK *psBlock, DOMTREE_POSTORDER_ITERATOR *psIter);
void DomTreePostOrderIterator_Next(DOMTREE_POSTORDER_ITERATOR *psIter);
/* The loop headers of a graph, innermost first. */
void LoopHeaderIterator_Init(COMPILER_STATE *psState, CFG *psCfg, DOMTREE_POSTORDER_ITERATOR *psIter);
void LoopHeaderIterator_FindNext(DOMTREE_POSTORDER_ITERATOR *psIter);
void DomTreeIterator_Finalise(DOMTREE_POSTORDER_ITERATOR *psIter);

/* Moves the dominator subtree of psRoot from one graph to another; psPred
 * then falls through to psRoot, or psRoot becomes the new graph's entry. */
void MoveDominatedBlocksToCFG(COMPILER_STATE *psState, CFG *psTo, CFG *psFrom, CODEBLOCK *psRoot,
                              CODEBLOCK *psPred);

#endif /* QLU_CFG_DOMINATORS_H */
