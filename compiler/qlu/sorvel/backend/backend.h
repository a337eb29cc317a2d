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
/* Moves an immediate dynamic offset below 2049 into the access's static offset. */
void FoldMemAccessImmediateOffset(COMPILER_STATE *psState, INST *psInst);
/* The instruction writing the two registers of asPair as its destinations 0 and 1, or none. */
INST *GetArgPairDefInst(COMPILER_STATE *psState, INST *psInst, const ARG asPair[2]);
/* Loop branches for every loop header, in dominator-tree post-order. */
void PlaceAllLoopBranches(COMPILER_STATE *psState);
/* Combines neighbouring loads and stores. */
void CombineLoadStores(COMPILER_STATE *psState);
/* Puts every function's blocks in layout order (backend/layout.cpp). */
void FinishBlockLayout(COMPILER_STATE *psState);
/* Readies the program for hardware code generation. */
void FinaliseProgram(COMPILER_STATE *psState);

/* A memory barrier on the whole buffer type, before psBefore or, when it is NULL, at the end of
 * psBlock. */
INST *InsertMemoryBarrierBefore(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eBufferType,
                                INST *psBefore);
/* The join of the barrier-placement dataflow problem over {state word, flag byte} records. */
bool MemBarrierDataflowJoin(COMPILER_STATE *psState, DFG *psDfg, CODEBLOCK *psBlock,
                            void *pvBlockData, uint32_t uNumInputs, void **apvInputs,
                            void *pvUserData);

#endif /* QLU_BACKEND_BACKEND_H */
