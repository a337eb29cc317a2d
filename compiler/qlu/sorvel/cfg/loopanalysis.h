/*
 * Loop information of a control-flow graph: psLoopHeader of every block,
 * and the queries over it.
 */
#ifndef QLU_CFG_LOOPANALYSIS_H
#define QLU_CFG_LOOPANALYSIS_H

#include <stdint.h>

#include "compiler_state.h"

typedef struct _CFG CFG;
typedef struct _FUNC FUNC;

/* Fills psLoopHeader for the blocks of the dominator tree (dominators must
 * be current). */
void ComputeLoopInfo(COMPILER_STATE *psState, CFG *psCfg);

/* Gives psNew, just made by SplitEdge on an edge between two blocks whose loop information was
 * current before the split, the innermost loop header that ComputeLoopInfo would give it: that
 * of the innermost loop holding both ends of the split edge. No other block's changes. */
void AddSplitBlockToLoops(CODEBLOCK *psNew);

/* ComputeLoopInfo for every function, the head of the list first. */
void ComputeLoopInfoForAllFunctions(COMPILER_STATE *psState);

/* The predecessors of a loop header that lie outside its loop; their
 * predecessor indices go to auIdxOut (in order) when it is given. */
uint32_t CountLoopEntryEdges(COMPILER_STATE *psState, const CODEBLOCK *psHeader,
                             uint32_t *auIdxOut);

/* Gives every loop of the function a single entry edge, from a new
 * pre-header whose PHIs merge the values the entry edges brought. */
void FixLoops(COMPILER_STATE *psState, FUNC *psFunc);

/* Whether some successor of the block is the block itself or lies in the
 * loop the block heads. */
bool IsLoopHeader(COMPILER_STATE *psState, const CODEBLOCK *psBlock);

/* Whether the block is the header or lies in its loop. */
bool InLoop(const CODEBLOCK *psBlock, const CODEBLOCK *psHeader);
bool BlockInLoop(const CODEBLOCK *psBlock, const CODEBLOCK *psHeader);
/* Whether every predecessor of the block lies in the loop of psHeader or in
 * a loop the block itself heads. */
bool AllPredsInLoop(const CODEBLOCK *psHeader, const CODEBLOCK *psBlock);

/* The number of loops around the block, counting its own when it heads one. */
uint32_t GetLoopNestingDepth(COMPILER_STATE *psState, const CODEBLOCK *psBlock);

#endif /* QLU_CFG_LOOPANALYSIS_H */
