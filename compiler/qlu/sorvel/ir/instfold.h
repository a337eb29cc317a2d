/*
 * Where an instruction can be moved so that it sits beside another one
 * (for passes that fold two instructions into one), and the move itself.
 */
#ifndef QLU_IR_INSTFOLD_H
#define QLU_IR_INSTFOLD_H

#include "cfg/dominators.h"
#include "data/smallcontainers.h"

typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;
typedef struct _ARG ARG;

/* A point beside psTargetInst that psMoveInst may be moved to, or a point of type
 * CFG_POINT_TYPE_NONE. */
CFG_POINT GetFoldPosition(COMPILER_STATE *psState, INST *psMoveInst, INST *psTargetInst);
/* Moves the instruction to the point; nothing when it is the point's instruction or just before it.
 */
void MoveInstToPoint(COMPILER_STATE *psState, INST *psInst, const CFG_POINT *psPoint);

/* Where a move of psFirstInst down (bMoveFirst) or of psSecondInst up must stop: the first
 * instruction in the way, or the other instruction when nothing is. */
INST *FindFoldLimit(COMPILER_STATE *psState, INST *psFirstInst, INST *psSecondInst,
                    bool bMoveFirst);
/* The first instruction between psMovingInst and psOtherInst that conflicts with one register of
 * the moving instruction: one that writes it (bDest clear) or reads or writes it (bDest set); or
 * none. */
INST *FindFoldLimitForRegister(COMPILER_STATE *psState, INST *psMovingInst, INST *psOtherInst,
                               const ARG *psReg, bool bDest, bool bDown);
/* The nearer of two limits to the moving instruction. */
INST *ChooseFoldLimit(COMPILER_STATE *psState, INST *psLimit, INST *psCandidate, bool bDown);

/* An entry of the scheduler's list of instructions that wait for their operands. */
typedef struct _SCHED_READY_ENTRY {
    QLU_LIST_ENTRY sListEntry;
    INST *psInst;
    uint32_t uReadyStep; /* the step at which the instruction's operands are ready */
} SCHED_READY_ENTRY;
/* The list's order (a PFN_LIST_COMPARE on SCHED_READY_ENTRY::sListEntry): ascending ready step;
 * InsertSortedListEntry keeps equal steps in insertion order. */
int32_t CompareSchedReadyStep(void *pvUnused, QLU_LIST_ENTRY *psEntryA, QLU_LIST_ENTRY *psEntryB);

#endif /* QLU_IR_INSTFOLD_H */
