/*
 * Small routines that lie with the instruction model but serve other
 * phases: the internal-register copy pass's source test, the move unit's
 * per-bank-class register limits, and the cursor over the instructions
 * between two instructions that instruction folding walks.
 */
#ifndef QLU_INST_ALLOC_H
#define QLU_INST_ALLOC_H

#include <stdint.h>

typedef struct _INST INST;
typedef struct _CODEBLOCK CODEBLOCK;

/* What MoveUnitMaxInClass answers for a bank class the move unit cannot reach. */
#define MOVE_UNIT_CLASS_REFUSED 0xFFFFFFFFu

/* Whether the source is one the internal-register copy pass must leave alone. */
bool IsIRegCopySpecialSrc(const INST *psInst, uint32_t uSrcIdx);

/* The largest register offset the move unit reaches in a bank class, or MOVE_UNIT_CLASS_REFUSED. */
uint32_t MoveUnitMaxInClass(uint32_t eClass);

/*
 * The instructions strictly between two instructions of one block: backward
 * from the one before psInst1 down to psInst2, or forward from the one after
 * psInst2 up to psInst1. The neighbours are taken when the walk starts and
 * on each step, so the walker may remove the current instruction.
 */
typedef struct _INST_WALK {
    INST *psLimit;
    INST *psNext;
    INST *psPrev;
    INST *psCurrent;
    CODEBLOCK *psBlock;
    uint8_t bBackward;
} INST_WALK;

INST_WALK InstWalkInit(INST *psInst1, INST *psInst2, bool bBackward);

#endif /* QLU_INST_ALLOC_H */
