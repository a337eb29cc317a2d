/* The instruction scheduler: latency and register-pressure reordering inside each block. */
#ifndef QLU_OPT_REORDER_H
#define QLU_OPT_REORDER_H

#include <stdint.h>

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _INST INST;
typedef struct _REGISTER_LIVESET REGISTER_LIVESET;
typedef struct _LIVENESS_INFO LIVENESS_INFO;
/* The scheduler's index from register numbers to its own per-block numbering, kept by the driver
 * across the blocks of a program: a block's dense register tables then cost what the block names,
 * not the program's register count. */
typedef struct _REORDER_REGISTER_INDEX REORDER_REGISTER_INDEX;

/* Throttle: after this many asynchronous instructions the next ones wait for the outstanding
 * latency. */
#define REORDER_ASYNC_THROTTLE 14u
/* A schedule whose temporary pressure passes the limit by more than this is given up. */
#define REORDER_RESTORE_MARGIN 21u
#define REORDER_RESTORE_LIMIT_MANY_SAMPLES 105u
/* The most iterations one iteration group issues. */
#define KVT_MAX_ITERATION_REPEAT_COUNT 16u
/* The temporary budget the driver starts from, at most. */
#define REORDER_MAX_TEMP_LIMIT 21u
#define KVT_QLU_MAX_MSAA_FSR_TEMP_REDUCTION 16u

/* What the driver hands each block. */
typedef struct _REORDER_BLOCK_ARGS {
    uint32_t uHwTempRegLimit;
    LIVENESS_INFO *psLiveness;
    const REGISTER_LIVESET *psPermanent; /* bound to fixed registers; may be none */
    bool bManySamples;
    bool bCheckSelection; /* also run the full comparison chain at each step and require the same
                             choice (for tests) */
    /* For measurements, may be none: called with REORDER_STEP_SCHEDULING once the block's
     * dependency graph and its closure exist, and with REORDER_STEP_TEAR_DOWN once every
     * instruction is placed, before the graph is freed, so that the scheduling between the two can
     * be timed apart from the graph's set-up and tear-down. */
    void (*pfnStepReached)(void *pvContext, uint32_t uStep);
    void *pvStepContext;
    REORDER_REGISTER_INDEX *psRegisterIndex; /* may be none: the block then makes its own */
} REORDER_BLOCK_ARGS;

enum { REORDER_STEP_SCHEDULING, REORDER_STEP_TEAR_DOWN };

/* Block callback (pvArgs: REORDER_BLOCK_ARGS). */
void ReorderBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvArgs);

/* The driver's temporary budget before the measured pressure is taken into account. */
uint32_t GetReorderTempLimit(COMPILER_STATE *psState);
/* Whether the main program is one block of many samples of one kind (the block is then scheduled
 * sample by sample, without a temporary limit). */
bool ProgramHasManySamples(COMPILER_STATE *psState);

#endif /* QLU_OPT_REORDER_H */
