/*
 * The steps of the intermediate-code generation (qlu_intcode.cpp) that the
 * tests and the early passes reach one by one, and the callbacks it hands to
 * the debug information and to inlining.
 */
#ifndef QLU_QLU_INTCODE_H
#define QLU_QLU_INTCODE_H

#include <stdint.h>

#include "cfg/cfg.h"
#include "compiler_state.h"

/* Shaping of the converted program: functions reordered so that callees
 * come before their callers; functions without a caller or a name freed;
 * then, once the CFGs are cleaned up, predicated writes given their own
 * register as old value and entry blocks that have predecessors given a new
 * entry. */
void OrderFunctionsByCalls(COMPILER_STATE *psState);
void FreeUncalledFunctions(COMPILER_STATE *psState);
void PrepareIntermediateProgram(COMPILER_STATE *psState);
void SetPredicatedOldDests(COMPILER_STATE *psState, CODEBLOCK *psBlock);
void GiveEntryBlocksNoPredecessors(COMPILER_STATE *psState);
void SettleProgramShape(COMPILER_STATE *psState);

/* The passes after conversion up to SSA form, then RunCompilePipeline. */
void RunEarlyPasses(COMPILER_STATE *psState);

/* Gives each loop header entered from more than one block one pre-header
 * block, with PHIs merging the entry values. */
void AddLoopPreHeaders(COMPILER_STATE *psState, FUNC *psFunc);
/* Sources of ISP feedback instructions that nothing the feedback depends on
 * defines become their recorded immediates. */
void KeepFeedbackDependencies(COMPILER_STATE *psState);

/* Sampling addresses computed as x + k (or a x b + k) with an immediate
 * offset beside them: the address becomes x (a x b) and k moves into the
 * offset. True when something changed. */
bool FoldSampleAddressOffsets(COMPILER_STATE *psState);

/* Whether a debug-information entry of this tag owns a range of code. */
bool IsDwarfScopeTag(uint32_t uTag);
/* Sort order of records that start with an unsigned 32-bit count: the
 * larger count first. Returns -1, 0 or 1. */
int CompareCallCounts(const void *pvA, const void *pvB);

#endif /* QLU_QLU_INTCODE_H */
