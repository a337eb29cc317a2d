/*
 * Block liveness over every program of the shader: the registers live at
 * the start and end of every block and the destinations later code reads.
 */
#ifndef QLU_OPT_LIVENESS_H
#define QLU_OPT_LIVENESS_H

#include <stdint.h>

#include "opt/liveset.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _RBTREE RBTREE;
typedef struct _INST INST;
typedef struct _FUNC FUNC;
typedef struct _LIVESET_RENAME_INDEX LIVESET_RENAME_INDEX;

/* The live sets of one block. */
typedef struct _BLOCK_LIVE_INOUT {
    REGISTER_LIVESET sLiveIn;
    REGISTER_LIVESET sLiveOut;
    uint8_t bTerminatorLive; /* the registers the terminator reads are live */
    uint8_t bHasLiveCode;    /* the block holds an instruction that must stay */
} BLOCK_LIVE_INOUT;

/* What a function, with the functions it calls, may do. */
typedef struct _FUNC_SUMMARY {
    uint8_t bHasSideEffects;
    REGISTER_LIVESET sDefs; /* every register it may write */
} FUNC_SUMMARY;

/* The liveness of the whole program, owned by the pass that asked for it. */
struct _LIVENESS_INFO {
    /* By block uGlobalIdx: the block's sets, or NULL. Blocks are numbered densely as they are
     * made, so an array serves every lookup with one read. */
    BLOCK_LIVE_INOUT **apsBlockSets;
    uint32_t uBlockSetsSize;
    uint32_t uNumFuncSummaries;
    FUNC_SUMMARY *asFuncSummary; /* by function label */
    struct _LIVESET_RENAME_INDEX *psRenameMap; /* temporary -> sets holding it, or NULL */
    uint32_t uRenameRegLimit;
};

/* Block-set selectors of LookupBlockLiveSet. */
#define BLOCK_LIVE_IN 0u
#define BLOCK_LIVE_OUT 1u

/* Fills the record for every program; the first flag follows the
 * execution-predicated view of the control flow. */
void ComputeLiveness(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness, bool bExecPred,
                     bool bRenameIndex);
/* Recomputes one program's functions in an existing record. */
void ComputeProgramLiveness(COMPILER_STATE *psState, uint32_t eProgram, LIVENESS_INFO *psLiveness,
                            bool bExecPred);
/* The same, only when the program exists. */
void ComputeProgramLivenessIfUsed(COMPILER_STATE *psState, uint32_t eProgram,
                                  LIVENESS_INFO *psLiveness, bool bExecPred);
void FreeLiveness(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness);
/* The block's record, or NULL. */
BLOCK_LIVE_INOUT *FindBlockLiveInOut(LIVENESS_INFO *psLiveness, const CODEBLOCK *psBlock);
BLOCK_LIVE_INOUT *GetBlockLiveInOutRecord(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                                          CODEBLOCK *psBlock, bool bCreate);
/* sLiveIn (BLOCK_LIVE_IN) or sLiveOut (BLOCK_LIVE_OUT) of a block with a record. */
REGISTER_LIVESET *LookupBlockLiveSet(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                                     CODEBLOCK *psBlock, uint32_t uWhich);
/* sLiveOut plus what the block's terminator reads. */
void GetBlockEndLiveSet(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness, CODEBLOCK *psBlock,
                        REGISTER_LIVESET *psDest);
/* Turns the set live after the instruction into the set live before it. */
void LiveSetStepBackOverInst(COMPILER_STATE *psState, INST *psInst, REGISTER_LIVESET *psSet);
/* Recomputes sLiveIn from sLiveOut (not for call blocks). */
void RecomputeBlockLiveIn(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness, CODEBLOCK *psBlock);
/* Clears the set, then adds the registers of the program's fixed registers
 * at that location (FIXED_REG_LOCATION_*). */
void SetLiveFixedRegs(COMPILER_STATE *psState, REGISTER_LIVESET *psSet, uint32_t eProgram,
                      uint32_t eLocation);
/* The reads of an instruction, added to a set. */
void AddInstReadsToLiveSet(COMPILER_STATE *psState, INST *psInst, REGISTER_LIVESET *psSet);
/* Whether a call must stay, given the set live after it. */
bool CallIsLive(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness, const INST *psCall,
                const REGISTER_LIVESET *psLive);
/* A function no program starts with. */
bool IsSubroutine(COMPILER_STATE *psState, const FUNC *psFunc);
/* Whether an instruction must stay: side effects or a read destination. */
bool InstIsNeeded(COMPILER_STATE *psState, const INST *psInst);

#endif /* QLU_OPT_LIVENESS_H */
