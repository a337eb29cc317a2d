/*
 * Traversal of execution-predicated code. Once loops are collapsed and
 * jumps sit in blocks of their own, a function is a nest of regions marked
 * by control instructions at the start of blocks; both mechanisms here
 * classify a block by its first instruction only.
 *
 * The region walker calls one handler per kind of control instruction and
 * lets the handlers steer; for the body of an if, loop or switch a handler
 * asks the walker for a nested walk, which the walker keeps on a stack of
 * its own, so that a program's nesting takes none of the caller's stack. The structured iterator
 * flattens the nest into program order one element at a time and steps through the cases of
 * switches.
 */
#ifndef QLU_EXECPRED_EPWALK_H
#define QLU_EXECPRED_EPWALK_H

#include <stdint.h>

#include <vector>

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

/* Gets where the nested walk a handler asked for ended, and sets that
 * handler's next block; it may ask for another nested walk. */
typedef void (*PFN_EXECPRED_WALK_RESUME)(COMPILER_STATE *psState, CODEBLOCK *psEnd,
                                         CODEBLOCK **ppsNext, void *pvFrame);

/* One region being walked: its handlers, the block to step next, and what
 * the handler that asked for it resumes with. */
typedef struct _EXECPRED_WALK_LEVEL {
    const EXECPRED_WALK_HANDLERS *psHandlers;
    CODEBLOCK *psBlock;
    bool bDone;
    PFN_EXECPRED_WALK_RESUME pfnResume;
    void *pvFrame;
} EXECPRED_WALK_LEVEL;

/* The nested walks of a region walk; owned by its caller. */
typedef struct _EXECPRED_WALK {
    std::vector<EXECPRED_WALK_LEVEL> asLevels;
    bool bDescend;
    EXECPRED_WALK_LEVEL sRequest;
} EXECPRED_WALK;

/* epwalk.cpp */
/* Walks the region from psStart; psWalk (may be none when no handler asks
 * for a nested walk) keeps the nested walks. */
CODEBLOCK *WalkExecPredRegion(COMPILER_STATE *psState, CODEBLOCK *psStart, bool *pbDone,
                              CODEBLOCK **ppsResult, const EXECPRED_WALK_HANDLERS *psHandlers,
                              EXECPRED_WALK *psWalk = nullptr);
/* From a step handler: once it returns, the region from psStart is walked
 * with *psHandlers, and then pfnResume gets where that walk ended and
 * pvFrame. The handlers and the frame must stay where they are until then. */
void ExecPredWalkDescend(EXECPRED_WALK *psWalk, CODEBLOCK *psStart,
                         const EXECPRED_WALK_HANDLERS *psHandlers,
                         PFN_EXECPRED_WALK_RESUME pfnResume, void *pvFrame);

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
