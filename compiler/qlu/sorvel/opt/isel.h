/*
 * The instruction selection pass: boolean networks become float truth
 * values, tests merge with their users, instructions combine with their one
 * user, select and predicate-test chains become conditional-move chains,
 * single-channel packs merge and move-unit moves sink towards their uses.
 */
#ifndef QLU_OPT_ISEL_H
#define QLU_OPT_ISEL_H

#include <stdint.h>

#include "opt/iselect.h"

typedef struct _RBTREE RBTREE;

/* The selection context the combining patterns see: the instructions connected through
 * temporaries to the input accumulation buffer (NULL when the program has none). */
struct _ISELECT_PASS_STATE {
    RBTREE *psAccumBufferInsts;
};
typedef ISELECT_PASS_STATE SELECT_CONTEXT;

/* isel.cpp */
void SelectInstructions(COMPILER_STATE *psState);
/* Offers each instruction of the block and its only user to the combining; true when the block
 * changed. */
bool CombineWithSingleUser(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                           SELECT_CONTEXT *psSelectContext);
/* Whether a source or old value of psInst outside SSA form may be written before psUser reads
 * psInst's result. */
bool IsSourceWrittenBeforeUser(COMPILER_STATE *psState, INST *psInst, INST *psUser);
/* Indexed register accesses of four 1-byte or two 2-byte elements become one 32-bit access with
 * the index rescaled to 32-bit units. */
void RescaleSubDwordIndexes(COMPILER_STATE *psState);
/* Chains of selects and mask comparisons tested against a constant by an IMOVC_I32 select the
 * final values themselves. */
void PushSelectIntoSelectChain(COMPILER_STATE *psState);
/* An IMOVC_PRED over a chain of predicate tests becomes a chain of conditional moves. */
void ExpandPredicatedSelectChains(COMPILER_STATE *psState);
/* Moves executed by the move unit go to the nearest point dominating all their uses. */
void SinkMoveUnitMoves(COMPILER_STATE *psState);

#endif /* QLU_OPT_ISEL_H */
