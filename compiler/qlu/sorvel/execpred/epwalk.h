/*
 * Traversal of execution-predicated code. Once loops are collapsed and
 * jumps sit in blocks of their own, a function is a nest of regions marked
 * by control instructions at the start of blocks; both mechanisms here
 * classify a block by its first instruction only.
 *
 * The region walker calls one handler per kind of control instruction and
 * lets the handlers steer (they usually start a nested walk of their own for
 * the body of an if, loop or switch). The structured iterator flattens the
 * nest into program order one element at a time and steps through the cases
 * of switches.
 */
#ifndef QLU_EXECPRED_EPWALK_H
#define QLU_EXECPRED_EPWALK_H

#include <stdint.h>

#include "cfg/cfg.h"
#include "data/stack.h"

/* Handler slots of a region walk, by the first instruction of the block. */
typedef enum _EXECPRED_WALK_SLOT {
    EXECPRED_WALK_BREAK,       /* IBREAK */
    EXECPRED_WALK_CONTINUE,    /* ICONTINUE */
    EXECPRED_WALK_RETURN,      /* IRETURN; required */
    EXECPRED_WALK_CNDST,       /* ICNDST; required */
    EXECPRED_WALK_CNDEF,       /* ICNDEF */
    EXECPRED_WALK_CNDEND,      /* ICNDEND or ICNDEND_NOEMIT */
    EXECPRED_WALK_CNDSTSWITCH, /* ICNDSTSWITCH; required */
    EXECPRED_WALK_CNDSETLSWITCH,
    EXECPRED_WALK_CNDLPCSWITCH,
    EXECPRED_WALK_CNDENDSWITCH,
    EXECPRED_WALK_CNDSTLOOP, /* required */
    EXECPRED_WALK_CNDEFLOOP,
    EXECPRED_WALK_CNDLT,
    EXECPRED_WALK_DEFAULT, /* any other instruction, or none; required */
    EXECPRED_WALK_CNDENDFUNC,
    EXECPRED_WALK_SLOT_COUNT
} EXECPRED_WALK_SLOT;

/* Sets *ppsNext and, to end the walk there, *pbDone. */
typedef void (*PFN_EXECPRED_WALK_STEP)(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *pbDone,
                                       CODEBLOCK **ppsNext, void *pvUserData);
/* Called when the walk reaches no block; its result is the walk's. */
typedef CODEBLOCK *(*PFN_EXECPRED_WALK_END)(COMPILER_STATE *psState, bool *pbDone,
                                            void *pvUserData);

typedef struct _EXECPRED_WALK_HANDLERS {
    PFN_EXECPRED_WALK_STEP apfnStep[EXECPRED_WALK_SLOT_COUNT];
    PFN_EXECPRED_WALK_END pfnEnd; /* given together with EXECPRED_WALK_CNDENDFUNC */
    void *pvUserData;
} EXECPRED_WALK_HANDLERS;

/* Element kinds of the structured iterator. */
typedef enum _EXECPRED_ELEMENT {
    EXECPRED_ELEMENT_BREAK,
    EXECPRED_ELEMENT_CONTINUE,
    EXECPRED_ELEMENT_RETURN,
    EXECPRED_ELEMENT_CNDST,
    EXECPRED_ELEMENT_CNDEF,
    EXECPRED_ELEMENT_CNDEND, /* ICNDEND or ICNDEND_NOEMIT */
    EXECPRED_ELEMENT_CNDSTSWITCH,
    EXECPRED_ELEMENT_SWITCH_OPEN,  /* ICNDSETLSWITCH */
    EXECPRED_ELEMENT_SWITCH_CLOSE, /* ICNDLPCSWITCH after the last case */
    EXECPRED_ELEMENT_CNDENDSWITCH,
    EXECPRED_ELEMENT_CNDSTLOOP,
    EXECPRED_ELEMENT_CNDEFLOOP,
    EXECPRED_ELEMENT_CNDLT,
    EXECPRED_ELEMENT_PLAIN,
    EXECPRED_ELEMENT_CNDENDFUNC,
    EXECPRED_ELEMENT_NONE /* no more elements */
} EXECPRED_ELEMENT;

/* An open switch of the iterator: its ICNDSETLSWITCH block and the index of
 * the case to enter next. */
typedef struct _EXECPRED_SWITCH_ENTRY {
    CODEBLOCK *psSwitch;
    uint32_t uNextCase;
} EXECPRED_SWITCH_ENTRY;

/* The structured iterator; owned by its caller. */
typedef struct _EXECPRED_ITERATOR {
    COMPILER_STATE *psState;
    CODEBLOCK *psStopBlock;   /* iteration ends before it; may be NULL */
    QLU_STACK *psSwitchStack; /* EXECPRED_SWITCH_ENTRY, created on demand */
    EXECPRED_ELEMENT eKind;
    CODEBLOCK *psCurrent;
    CODEBLOCK *psNext;
    QLU_STACK *psUserStack; /* the users'; freed with the iterator */
} EXECPRED_ITERATOR;

/* epwalk.cpp */
CODEBLOCK *WalkExecPredRegion(COMPILER_STATE *psState, CODEBLOCK *psStart, bool *pbDone,
                              CODEBLOCK **ppsResult, const EXECPRED_WALK_HANDLERS *psHandlers);

void ExecPredIterator_Step(EXECPRED_ITERATOR *psIter, CODEBLOCK *psBlock);
/* Starts an iteration at psFirst that ends before psStop (or runs out). */
void ExecPredIterator_Begin(COMPILER_STATE *psState, EXECPRED_ITERATOR *psIter, CODEBLOCK *psFirst,
                            CODEBLOCK *psStop);
/* Moves to the next element, or to EXECPRED_ELEMENT_NONE. */
void ExecPredIterator_Advance(EXECPRED_ITERATOR *psIter);
void ExecPredIterator_Finish(EXECPRED_ITERATOR *psIter);
/* Deletes both stacks of the iterator and clears the two fields. */
void RegionWalk_FreeStacks(COMPILER_STATE *psState, EXECPRED_ITERATOR *psIter);

/* Step handlers the walks share. */
void WalkToSucc0(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *pbDone, CODEBLOCK **ppsNext,
                 void *pvUserData);
void WalkToSucc0AndStop(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *pbDone,
                        CODEBLOCK **ppsNext, void *pvUserData);
void WalkToSucc1AndStop(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *pbDone,
                        CODEBLOCK **ppsNext, void *pvUserData);
void WalkStop(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *pbDone, CODEBLOCK **ppsNext,
              void *pvUserData);
void WalkLinearBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *pbDone, CODEBLOCK **ppsNext,
                     void *pvUserData);
CODEBLOCK *WalkEnd(COMPILER_STATE *psState, bool *pbDone, void *pvUserData);

#endif /* QLU_EXECPRED_EPWALK_H */
