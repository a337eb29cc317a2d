/* Pipeline fences: which completion counters each instruction sets and waits on. */
#ifndef QLU_BACKEND_FENCE_H
#define QLU_BACKEND_FENCE_H

#include <stdint.h>

#include "compiler_state.h"

typedef struct _INST INST;
typedef struct _CODEBLOCK CODEBLOCK;

/* What a pipe's results need before later instructions may use them. */
typedef struct _PIPE_DESC {
    uint8_t bOwnPipeOrdered;    /* later instructions of the same pipe see results unfenced */
    uint8_t bOutOfOrder;        /* two instructions of the pipe may finish in either order */
    uint8_t bAlwaysAttachFence; /* every fenced instruction of the pipe sets a counter */
} PIPE_DESC;
extern const PIPE_DESC g_asPipeDesc[];

/* The waits still open at a block's end, carried into its successors. */
typedef struct _FENCE_PENDING_MASKS {
    uint32_t uDeschedMask;
    uint32_t uStallMask;
} FENCE_PENDING_MASKS;

/* An instruction's predicate, as far as fences care: none, P0 or its negation. */
enum {
    PREDICATE_MODE_NONE = 0,
    PREDICATE_MODE_P0 = 1,
    PREDICATE_MODE_NOT_P0 = 2,
    PREDICATE_MODE_COUNT = 3,
};

/* fence.cpp */
/* The simple scheme: each fenced instruction alternates between the two stall counters and
 * waits on its predecessor's. */
void InsertSimpleFences(COMPILER_STATE *psState, CODEBLOCK *psBlock);
/* The full scheme for one block (pvPending: the function's FENCE_PENDING_MASKS by block index). */
void InsertBlockFences(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvPending);
/* The same over a dependency graph that keeps every earlier access of each register: slower,
 * the choice InsertBlockFences must reproduce. */
void InsertBlockFencesWithFullGraph(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvPending);
/* Starts a block with the waits its predecessors left open. */
void InsertBlockEntryFenceWaits(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvPending);
/* ORs uMask into the deschedule mask of the instruction before psInst (or of the block's last
 * instruction), through an INOP where that instruction cannot carry it. */
void AddDeschedMaskBeforeInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psInst,
                              uint32_t uMask);
/* Instructions from the earlier to the later of two of one block, both counted. */
uint32_t GetInstDistance(const INST *psA, const INST *psB);
uint32_t GetInstPredicateMode(COMPILER_STATE *psState, const INST *psInst);
/* Whether the instruction neither sets nor needs fences, and whether its consumers deschedule
 * rather than stall. */
bool InstIsNoFence(const INST *psInst);
/* A pseudo-instruction that orders local-memory accesses until the counters take over. */
bool IsBarrierMarker(COMPILER_STATE *psState, const INST *psInst);
bool InstFenceDeschedules(COMPILER_STATE *psState, const INST *psInst);

#endif /* QLU_BACKEND_FENCE_H */
