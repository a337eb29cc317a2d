/*
 * Jumps of execution-predicated code: which loops stay static, and the
 * conversion of each IBREAK, ICONTINUE and IRETURN into a real branch (when
 * every instance takes the same way) or into an ICNDSM that parks the
 * jumping instances for the right number of nesting levels.
 */
#ifndef QLU_EXECPRED_JUMPCONV_H
#define QLU_EXECPRED_JUMPCONV_H

#include <stdint.h>

#include "cfg/cfg.h"

/* What the staticness walk knows about the region it is in. */
typedef struct _STATIC_WALK_FLAGS {
    uint8_t bAllJumpsStatic;    /* every jump met so far is static */
    uint8_t bReturnSeen;        /* an IRETURN was met */
    uint8_t bBreakMayBeStatic;  /* innermost loop static, no non-static if between */
    uint8_t bReturnMayBeStatic; /* all loops static, no non-static if between */
} STATIC_WALK_FLAGS;

/* The level walk's view of the current point. */
typedef struct _SET_BRK_CONT_RET_LEVEL_DATA {
    ARG *asEMCReg;
    int32_t uBrkNestingLevel;  /* levels to the innermost loop; -1 outside loops */
    uint32_t uRetNestingLevel; /* levels to the function's top; 1 at the top */
    uint32_t *puBreakCount;    /* the innermost loop's non-static breaks */
    uint32_t *puContinueCount; /* ... and continues */
    uint8_t bInnermostLoopIsStatic;
    uint8_t bAllLoopsAreStatic;
    uint8_t bNonStaticReturn;
    CODEBLOCK *psClosestReenablePoint; /* where instances parked here wake */
    CODEBLOCK *psPendingReenablePoint; /* ... from the else part on */
    uint8_t bJumpConverted;
} SET_BRK_CONT_RET_LEVEL_DATA;

#define BRK_NESTING_LEVEL_UNDEF (-1)

/* jumpconv.cpp */
bool IsStaticJump(COMPILER_STATE *psState, const INST *psJump);
INST *GetLoopTestInst(COMPILER_STATE *psState, const CODEBLOCK *psLoopStart);
void FindSerialIfHead(COMPILER_STATE *psState, CODEBLOCK *psEnd, CODEBLOCK **ppsElse,
                      CODEBLOCK **ppsHead);
void ConvertJumpToCndsm(COMPILER_STATE *psState, ARG *asEMCReg, CODEBLOCK *psJumpBlock,
                        bool bStatic, CODEBLOCK *psTarget, uint32_t uAdjust,
                        CODEBLOCK *psClosestReenablePoint, uint8_t *pbConverted,
                        CODEBLOCK **ppsNext);
/* Makes psBlock the three-way block of a non-static jump. */
void SetBlockExecPredJump(COMPILER_STATE *psState, CODEBLOCK *psBlock, CODEBLOCK *psNotJumped,
                          CODEBLOCK *psTarget, CODEBLOCK *psReenable);

/* The serial-switch handlers of the two walks, at the ICNDSTSWITCH block. */
void SwitchStaticnessStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *pbDone,
                          CODEBLOCK **ppsNext, void *pvFlags);
void SwitchLevelStep(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool *pbDone, CODEBLOCK **ppsNext,
                     void *pvLevelData);

#endif /* QLU_EXECPRED_JUMPCONV_H */
