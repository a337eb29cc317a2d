/* Hardware code generation: the last phase of a compile. */
#ifndef QLU_BACKEND_BACKEND_H
#define QLU_BACKEND_BACKEND_H

#include "compiler_state.h"

typedef struct _DFG DFG;
typedef struct _INST INST;

/* Passes of the compile pipeline. */
/* Places loads and stores. */
void PlaceLoadStores(COMPILER_STATE *psState);
/* Folds immediate offsets into every load and store. */
void FoldMemAccessImmediateOffsets(COMPILER_STATE *psState);
/* Loop branches for every loop header, in dominator-tree post-order. */
void PlaceAllLoopBranches(COMPILER_STATE *psState);
/* Puts every function's blocks in layout order (backend/layout.cpp). */
void FinishBlockLayout(COMPILER_STATE *psState);
/* Readies the program for hardware code generation. */
void FinaliseProgram(COMPILER_STATE *psState);

/* A memory barrier on the whole buffer type, before psBefore or, when it is NULL, at the end of
 * psBlock. */
INST *InsertMemoryBarrierBefore(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eBufferType,
                                INST *psBefore);
/* The per-block record of the barrier-placement dataflow problem. */
typedef enum _MEM_BARRIER_DATAFLOW_STATE {
    MEM_BARRIER_DATAFLOW_PASSES = 0, /* the block passes its entry value on */
    MEM_BARRIER_DATAFLOW_SETS = 1,   /* the block ends with the fact set */
    MEM_BARRIER_DATAFLOW_CLEARS = 2, /* the block ends with the fact cleared */
} MEM_BARRIER_DATAFLOW_STATE;
typedef struct _MEM_BARRIER_DATAFLOW_BLOCK {
    uint32_t eState;
    uint8_t bEntry; /* the fact holds where the block is entered */
} MEM_BARRIER_DATAFLOW_BLOCK;
/* The join of the barrier-placement dataflow problem over MEM_BARRIER_DATAFLOW_BLOCK records:
 * the fact holds at a block's entry when it holds at the exit of any block before it. Returns
 * whether the entry changed. */
bool MemBarrierDataflowJoin(COMPILER_STATE *psState, DFG *psDfg, CODEBLOCK *psBlock,
                            void *pvBlockData, uint32_t uNumInputs, void **apvInputs,
                            void *pvUserData);

/* The one instruction that writes source uArg as its destination 0 and source uArg + 1 as its
 * destination 1 (under the same predicate as psInst), or none. */
INST *GetArgPairDefInst(COMPILER_STATE *psState, INST *psInst, uint32_t uArg);

#endif /* QLU_BACKEND_BACKEND_H */
