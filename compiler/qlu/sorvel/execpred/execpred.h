/*
 * Execution predication: the control instructions that move the per-instance
 * execution-mask counter (EMC), and the per-function conversion that turns
 * structured control flow into blocks steered by them.
 *
 * Every control instruction except ICNDBREAKTARGET is the only instruction
 * of its block, so later passes classify a block by its first instruction
 * (execpred/epwalk.h). Counter-changing instructions read source 0 and write
 * destination 0 from the program's EMC register, so the counter is an
 * ordinary register for liveness and allocation.
 */
#ifndef QLU_EXECPRED_EXECPRED_H
#define QLU_EXECPRED_EXECPRED_H

#include <stdint.h>

#include "cfg/cfg.h"
#include "data/rbtree.h"
#include "execpred/cdg.h"

/* The largest number of nesting levels one control instruction moves. */
#define KVT_QLUINST_COND_MAXIMUM_ADJUST_VALUE 6u

/* Source slots of the conditional control instructions (ICNDST, ICNDEF,
 * ICNDSM, ICNDLT, ICNDSTSWITCH, ICNDSTLOOP, ICNDEFLOOP ...). */
#define CND_SRC_EMC 0u
#define CND_SRC_CONDITION 1u
#define CND_SRC_SENSE 2u
#define CND_SRC_ADJUST 3u
#define CND_SRC_COUNT 4u
/* ... and of the ending ones (ICNDEND, ICNDEND_NOEMIT, ICNDENDSWITCH,
 * ICNDENDFUNC). */
#define CNDEND_SRC_ADJUST 1u
#define CNDEND_SRC_COUNT 2u
/* Parameters of the counter-changing instructions (CND_PARAMS): abFlags
 * entries, and uWord, the source limit of an ICNDST inside a folded nest
 * (the most levels the counter can be above the nest's start there). */
#define CND_FLAG_EMC_INIT 0u      /* starts a program's counter */
#define CND_FLAG_SRC_LIMIT_SET 1u /* uWord holds the source limit */
/* ICNDLT's second destination: the predicate of the loop branch. */
#define CNDLT_DEST_PRED 1u
/* ICNDSETLSWITCH's second source: element 0 of the switch's jump table. */
#define CNDSETLSWITCH_SRC_TABLE 1u
#define CNDSETLSWITCH_SRC_COUNT 2u

/* One EMC register per program kind; QLU_REGTYPE_DUMMY until first used. */
typedef ARG EMC_REG_TABLE[PROGRAM_MAX];

/* The loop finder's record of one natural loop. */
typedef struct _LOOP_INFO LOOP_INFO;

/* What the conversion gets per function: its graph and its natural loops,
 * innermost first, as FindLoops lists them (execpred/loopfind.h). */
typedef struct _EXECPRED_FUNC {
    FUNC *psFunc;
    QLU_LIST sLoops;
} EXECPRED_FUNC;

/* An element of the map of CFG sizes in instructions that the sub-passes
 * which may copy code share; keyed by the CFG pointer. */
typedef struct _CFG_SIZE_ENTRY {
    CFG *psCfg;
    uint32_t uSize;
    /* Instructions that copying shared nodes added to this CFG; their sum
     * over the map is what the function has spent of its budget. */
    uint32_t uAdded;
    /* Holds an instruction whose result depends on other instances, so
     * the CFG must not be copied. */
    uint8_t bCrossInstance;
} CFG_SIZE_ENTRY;

/* Duplication-avoiding modes: over a loop body, or over a function. */
#define EXECPRED_DUP_MODE_LOOP 0u
#define EXECPRED_DUP_MODE_FUNCTION 1u

/* execpred.cpp */
void InitEMCRegTable(EMC_REG_TABLE asEMCReg);
INST *AppendCndInst(COMPILER_STATE *psState, ARG *asEMCReg, CODEBLOCK *psBlock, uint32_t eOpcode,
                    const ARG *psCondition, uint32_t uSense, uint32_t uPredNum, uint32_t uAdjust);
/* A new block holding only the jump (IBREAK, ICONTINUE or IRETURN). */
CODEBLOCK *AllocJumpBlock(COMPILER_STATE *psState, CFG *psCfg, uint32_t eOpcode,
                          CODEBLOCK *psLoopHeader);
INST *GetBlockCndst(COMPILER_STATE *psState, const CODEBLOCK *psBlock);
void RemoveNoEmitCndInst(COMPILER_STATE *psState, INST *psInst, void *pvUnused);
/* Runs RemoveNoEmitCndInst over every counter-changing opcode, in order. */
void RemoveAllNoEmitCndInsts(COMPILER_STATE *psState);
bool RegionHasExecPredInsts(COMPILER_STATE *psState, CODEBLOCK *psStart, CODEBLOCK *psEnd);
void FoldNestedIfs(COMPILER_STATE *psState, FUNC *psFunc);
void FoldEndRuns(COMPILER_STATE *psState, FUNC *psFunc);
void ConvertFunctionsToExecPred(COMPILER_STATE *psState, ARG *asEMCReg, EXECPRED_FUNC *asFuncs,
                                uint32_t uNumFuncs);

/* The sub-passes of the conversion, by the file that will hold them. */
/* cfa.cpp: loop collapse, innermost loop first. */
void CollapseFunctionLoops(COMPILER_STATE *psState, ARG *asEMCReg, EXECPRED_FUNC *psRecord,
                           RBTREE *psCfgSizeMap);
/* earlyret.cpp */
void ConvertEarlyReturns(COMPILER_STATE *psState, ARG *asEMCReg, CFG *psCfg, RBTREE *psCfgSizeMap);
/* The IRETURN blocks right in front of the block give their predecessors
 * to it and go. */
void BypassReturnBlocks(COMPILER_STATE *psState, CODEBLOCK *psBlock);
/* dupavoid.cpp */
/* What one CFG costs in instructions as it is (T) and with every node that
 * sits in several regions copied into each of them (U). */
typedef struct _DUP_COST {
    uint32_t uSize;
    uint32_t uDuplicated; /* saturates at UINT32_MAX */
    bool bCrossInstance;
} DUP_COST;
/* Growth the whole rebuild may accept in one CFG: up to this many
 * instructions after copying while the CFG is small ... */
#define EXECPRED_DUP_SMALL_CFG_SIZE 14000u
#define EXECPRED_DUP_SMALL_CFG_LIMIT 24500u
/* ... and this factor over its size beyond that. */
#define EXECPRED_DUP_LARGE_CFG_GROWTH 1.75
/* Instructions that copying may add over all the CFGs of one function.
 * Each CFG alone stays within the bounds above, but nested loop bodies are
 * rebuilt one after another and each may grow by them again; past this
 * the rebuild uses selectors. Well above what one small CFG may add
 * (24500), so that a single region never hits it first. */
#define EXECPRED_DUP_FUNCTION_BUDGET 65536u
bool IsCrossInstanceOpcode(uint32_t eOpcode);
/* A block's instructions, or its collapsed sub-graph's rebuilt size; and
 * whether it must not be copied. */
uint32_t GetBlockRebuildCost(COMPILER_STATE *psState, CODEBLOCK *psBlock, RBTREE *psCfgSizeMap,
                             bool *pbCrossInstance);
/* psGraph must describe psCfg; psCfgSizeMap holds the collapsed sub-graphs. */
void CostCFGForRebuild(COMPILER_STATE *psState, const CTRL_DEP_REGION_GRAPH *psGraph, CFG *psCfg,
                       RBTREE *psCfgSizeMap, DUP_COST *psCost);
/* The instructions copying has added so far in the CFGs of the map. */
uint32_t DuplicationBudgetSpent(RBTREE *psCfgSizeMap);
bool ShouldAvoidDuplication(const DUP_COST *psCost, uint32_t uBudgetSpent);
/* Enters the CFG's rebuilt size in the map and spends the budget. */
void RecordRebuildSize(COMPILER_STATE *psState, RBTREE *psCfgSizeMap, CFG *psCfg,
                       const DUP_COST *psCost, bool bAvoid);
/* rebuild.cpp */
/* Rebuilds the CFG as nested predicated regions from its control
 * dependence (eMode: EXECPRED_DUP_MODE_*), and enters its size in the map. */
void RebuildCFGFromCDG(COMPILER_STATE *psState, ARG *asEMCReg, CFG *psCfg, uint32_t eMode,
                       RBTREE *psCfgSizeMap);
/* switch.cpp: a collapsed loop whose header is a switch block. */
void PrepareLoopHeaderSwitch(COMPILER_STATE *psState, ARG *asEMCReg, CODEBLOCK *psHeader);
/* Whether a switch value of the format is compared and indexed with the
 * 32-bit instructions (else with the 16-bit ones). */
bool IsWideSwitchFormat(COMPILER_STATE *psState, uint32_t eFormat);
/* The table of a switch: one entry per value from the smallest case value
 * to the largest, and one for the default. */
uint64_t GetSwitchTableSize(const BLOCK_SWITCH *psSwitch);
/* A per-block step of the main pipeline: a switch dense enough for a jump
 * table is marked so. */
void MarkJumpTableSwitch(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvUnused);
/* Jump tables: a register array of constants, one per table entry. */
typedef struct _JUMP_TABLE {
    uint32_t uSwitchConstArrayIdx;
    IN_REGISTER_CONST **apsSuccAddrConstReg;
    uint32_t uNumEntries;
} JUMP_TABLE;
/* Whether uEntries more constants fit in the shared registers. */
bool SwitchTableFitsBudget(COMPILER_STATE *psState, uint64_t uEntries);
/* A new table of uEntries zero entries; with bPadding they are placeholders
 * whose format is set when a switch takes the table. */
void AllocSwitchJumpTable(COMPILER_STATE *psState, uint32_t uEntries, uint32_t uBuffer,
                          bool bPadding, JUMP_TABLE *psTable);
/* Appends to the block a load of element *psIndex of a register array
 * into *psDest. */
INST *AppendTableLoad(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psDest,
                      uint32_t uArrayIdx, const ARG *psIndex);
/* The register-array argument of table element uEntry. */
ARG JumpTableElement(COMPILER_STATE *psState, uint32_t uArrayIdx, uint32_t uEntry);
/* Moves the table into the block's switch record (which must have none). */
void SetSwitchJumpTable(COMPILER_STATE *psState, CODEBLOCK *psSwitch, const JUMP_TABLE *psTable);
/* A per-block step of shared-register numbering: a switch marked for a
 * jump table reserves it, or loses the mark when constants run out. */
void ReserveSwitchJumpTable(COMPILER_STATE *psState, CODEBLOCK *psBlock, void *pvUnused);
/* A per-block step of the main pipeline: a switch whose cases only choose
 * constants for the PHIs of its join becomes a lookup of constant tables. */
void ConvertSwitchToTableLookup(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *pbChanged);
/* The last step of predication for one serial switch: one instance's value
 * is taken, and the instances holding it run the round. */
void LowerCndSetlSwitch(COMPILER_STATE *psState, ARG *asEMCReg, INST *psSetl);
/* switchjt.cpp: one ICNDLPCSWITCH block with its ICNDSETLSWITCH successor. */
void LowerSerialSwitchToJumpTable(COMPILER_STATE *psState, ARG *asEMCReg, CODEBLOCK *psLoopBlock);
/* jumpconv.cpp */
void MarkStaticLoops(COMPILER_STATE *psState, FUNC *psFunc);
void MergeSerialIf(COMPILER_STATE *psState, INST *psCndEnd, void *pvUnused);
/* Converts every jump of the function; true when a return was non-static. */
bool ConvertJumpLevels(COMPILER_STATE *psState, ARG *asEMCReg, FUNC *psFunc);

/* The execution-mask counter's overflow lowering, run after register allocation over every
 * IRESETEMC and then every IRESTOREEMC. */
void ExpandResetEMC(COMPILER_STATE *psState, INST *psInst, void *pvUnused);
void ExpandRestoreEMC(COMPILER_STATE *psState, INST *psInst, void *pvUnused);

#endif /* QLU_EXECPRED_EXECPRED_H */
