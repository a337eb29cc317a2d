/*
 * The phases of a compile after its state is set up, and the services of
 * other parts of the back end that the compile entry point calls.
 *
 * Until the code that provides one of them is part of the library, its body
 * (pending.cpp) ends the compile with UF_ERR_INTERNAL and an abort line that
 * names it.
 */
#ifndef QLU_SERVICES_H
#define QLU_SERVICES_H

#include <stdint.h>

#include "cfg/cfg.h"
#include "compiler_state.h"

/* Converts the Uniflex program, runs the early passes up to SSA form and then
 * RunCompilePipeline. */
void GenerateIntermediateCode(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psFirstInputInst);

/* Optimisation, register allocation and finalisation of every program. */
void RunCompilePipeline(COMPILER_STATE *psState);

/* Lays out and encodes the programs into psHw; its result is the compile's. */
UF_ERR GenerateHardwareCode(COMPILER_STATE *psState, UNIFLEX_HW *psHw);

/* The integer-keyed map of intermediate registers, and the release of an
 * allocated tree. */
RBTREE *IntermediateRegisterMapCreate(COMPILER_STATE *psState);
void RBTree_Destroy(COMPILER_STATE *psState, RBTREE *psTree);

/* The secondary-update function "SECONDARY UPDATE" (program kind 1), with a
 * fixed input and a fixed output (register type 3, count 1) for every shared
 * register below uPassThroughCount, so that the secondary program passes the
 * driver's shared registers through. Stored in psSecAttrProg. */
void SetupSecondaryUpdateFunction(COMPILER_STATE *psState, uint32_t uPassThroughCount);

/* The debug-information producer state (psDwarfState), whose allocations go
 * through the pool, and its release at the end of a normal compile. */
void CreateDebugInfoState(COMPILER_STATE *psState);
void FreeDebugInfoState(COMPILER_STATE *psState);

/* The passes after conversion up to SSA form, then RunCompilePipeline. */
void RunEarlyPasses(COMPILER_STATE *psState);

/* Passes of the control-flow, SSA, optimisation and sampling code that the
 * early passes run. Those whose own records (feedback split, liveness,
 * dead-code results) have no code yet take the compile state alone. */
void SplitProgramAtFeedback(COMPILER_STATE *psState);
void MakeCFGReducible(COMPILER_STATE *psState, FUNC *psFunc);
void DescribeVariablesForDebugger(COMPILER_STATE *psState);
void InsertSampleRangeChecks(COMPILER_STATE *psState);
void EmulateTextureFilters(COMPILER_STATE *psState);
void EliminateDeadCode(COMPILER_STATE *psState);
void BuildUseDefInfo(COMPILER_STATE *psState);
/* Gives each loop header entered from more than one block one pre-header
 * block, with PHIs merging the entry values. */
void AddLoopPreHeaders(COMPILER_STATE *psState, FUNC *psFunc);
void PropagatePrecise(COMPILER_STATE *psState);
void EliminateMoves(COMPILER_STATE *psState);
void ConstructSSA(COMPILER_STATE *psState);
void InlineFunctions(COMPILER_STATE *psState, uint32_t uPass);
/* Sources of ISP feedback instructions that nothing the feedback depends on
 * defines become their recorded immediates. */
void KeepFeedbackDependencies(COMPILER_STATE *psState);
void SimplifyArithmetic(COMPILER_STATE *psState);
/* One-channel packs merged with the chain of conversions that feeds them. */
void MergePackConversionChains(COMPILER_STATE *psState);
/* Packs that rebuild a whole register from its unpacked channels become
 * moves of it. True when something changed. */
bool FoldRepackedRegisters(COMPILER_STATE *psState);
/* Packs whose channels are known immediates, alone or beside unpacks of one
 * register, become constants or masked combinations. */
bool FoldConstantPacks(COMPILER_STATE *psState);
void SimplifyElemMov(COMPILER_STATE *psState, INST *psInst, void *pvData);
void BitLevelDeadCodeElimination(COMPILER_STATE *psState);
/* Every instruction of the opcode replaced by its expansion. */
void ExpandInstsWithOpcode(COMPILER_STATE *psState, uint32_t eOpcode);

/* Shaping of the converted program (steps of GenerateIntermediateCode):
 * functions reordered so that callees come before their callers; functions
 * without a caller or a name freed; then, once the CFGs are cleaned up,
 * predicated writes given their own register as old value and entry blocks
 * that have predecessors given a new entry. */
void OrderFunctionsByCalls(COMPILER_STATE *psState);
void FreeUncalledFunctions(COMPILER_STATE *psState);
void PrepareIntermediateProgram(COMPILER_STATE *psState);
void SetPredicatedOldDests(COMPILER_STATE *psState, CODEBLOCK *psBlock);
void GiveEntryBlocksNoPredecessors(COMPILER_STATE *psState);
void SettleProgramShape(COMPILER_STATE *psState);

/* Whether a debug-information entry of this tag owns a range of code. */
bool IsDwarfScopeTag(uint32_t uTag);
/* Sort order of records that start with an unsigned 32-bit count: the
 * larger count first. Returns -1, 0 or 1. */
int CompareCallCounts(const void *pvA, const void *pvB);

/* Sampling addresses computed as x + k (or a x b + k) with an immediate
 * offset beside them: the address becomes x (a x b) and k moves into the
 * offset. True when something changed. */
bool FoldSampleAddressOffsets(COMPILER_STATE *psState);

/* The debug description of the converted program. */
void DescribeProgramForDebugger(COMPILER_STATE *psState);

/* Notes in the debug-information state that the program writes memory
 * buffer uBuffer. */
void DebugStateMarkBufferWritten(COMPILER_STATE *psState, uint32_t uBuffer);

#endif /* QLU_SERVICES_H */
