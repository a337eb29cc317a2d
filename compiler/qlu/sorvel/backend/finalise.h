/* Program finalisation: the last pass over the intermediate program before code generation. */
#ifndef QLU_BACKEND_FINALISE_H
#define QLU_BACKEND_FINALISE_H

#include <stdint.h>

#include "compiler_state.h"

typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _INST INST;

/* Branch conditions (word 0 of a branch's parameters); the encoder takes them unchanged. */
enum {
    BRANCH_COND_ALWAYS = 0,
    BRANCH_COND_EXECPRED_SUCC0 = 1, /* the execution predicate leads to successor 0 */
    BRANCH_COND_EXECPRED_SUCC1 = 2, /* ... to successor 1 */
    BRANCH_COND_ANY_P0 = 4,         /* some lane's P0 is true */
    BRANCH_COND_NO_P0 = 5,          /* no lane's P0 is true */
    BRANCH_COND_ALL_P0 = 6,         /* every lane's P0 is true */
};
/* The words of a branch's parameters: its condition and the successor it goes to. */
#define BRANCH_COND_WORD 0u
#define BRANCH_SUCC_WORD 1u

/* The hardware's slot registers, which hold return addresses. */
#define KVT_FEATURE_QLU_SLOT_REGS 4u

/* finalise.cpp */
/* Adds the block's instruction count to the uint32_t at pvCount (a block walk's step). */
void CountBlockInsts(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvCount);
/* The explicit branches that a block's successors need, given the block after it in layout
 * order. */
void LowerBlockTerminator(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvUnused);
/* Removes the block's instructions that are never emitted; sets the bool at pvEmptied when that
 * leaves the block empty. */
void RemoveMarkedInsts(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvEmptied);
/* An equal or not-equal test over all lanes becomes an all-lanes test followed by an any-lane
 * test. */
void SplitGroupOpCondBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvUnused);
/* An execution-predicated three-way block becomes a conditional block on the execution
 * predicate. */
void LowerExecPredCondBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvUnused);
/* Clears the sampling instructions' own wait where a later instruction of the block waits on
 * their counter anyway. */
void UpdateSampleWaitMarks(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvUnused);

#endif /* QLU_BACKEND_FINALISE_H */
