/*
 * Loop collapse for execution predication: the steps of turning one natural
 * loop into a loop block whose sub-graph is framed by the loop control
 * instructions, and the services enclosing loops' records are kept with.
 */
#ifndef QLU_EXECPRED_CFA_H
#define QLU_EXECPRED_CFA_H

#include <stdint.h>

#include "execpred/loopfind.h"

/* The loop test ICNDLT makes: a latch's condition, or none (sense 1). */
typedef struct _LOOP_TEST_RESULT {
    bool bHasCondition;
    ARG sCondition;
    uint32_t uSense;
    bool bStatic;
} LOOP_TEST_RESULT;

/* The end of a framed loop body: ICNDEFLOOP, then ICNDLT. */
typedef struct _LOOP_FRAME {
    CODEBLOCK *psEnd;
    CODEBLOCK *psTest;
} LOOP_FRAME;

/* cfa.cpp */
/* Collapses the loop into a new loop block (steps before the body is
 * framed); returns the loop block's sub-graph, the body. */
CFG *CollapseLoopBody(COMPILER_STATE *psState, EXECPRED_FUNC *psRecord, LOOP_INFO *psLoop,
                      LOOP_TEST_RESULT *psTestOut);
/* Frames the body with ICNDSTLOOP, ICNDEFLOOP and ICNDLT and turns its
 * jump blocks into branches on the execution predicate. */
void FrameLoopBody(COMPILER_STATE *psState, ARG *asEMCReg, LOOP_INFO *psLoop, CFG *psSub,
                   const LOOP_TEST_RESULT *psTest);
void WireLoopJumps(COMPILER_STATE *psState, CODEBLOCK *psBlock, const LOOP_FRAME *psFrame);
CODEBLOCK *CreateSelectorTestBlock(COMPILER_STATE *psState, uint32_t uSelector, uint32_t uValue,
                                   ARG *psPredOut, CFG *psCfg, const BLOCK_DEBUG_POS *psPos);
/* Back edges of enclosing loops headed by the group's target that leave
 * from a source of the edge list now leave from the new edge. */
void UpdateEnclosingLoopBackEdges(COMPILER_STATE *psState, LOOP_INFO *psOuter,
                                  const LOOP_EXIT_GROUP *psGroup, const QLU_LIST *psExitEdges,
                                  CODEBLOCK *psNewSrc, uint32_t uNewSuccIdx);

#endif /* QLU_EXECPRED_CFA_H */
