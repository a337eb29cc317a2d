/*
 * Constant-calculation extraction: which instructions compute values that
 * are the same for every thread, so that the secondary update program can
 * compute them once and hand the results over in shared registers.
 */
#ifndef QLU_OPT_CONSTCALC_H
#define QLU_OPT_CONSTCALC_H

#include <stdint.h>

typedef struct _CODEBLOCK CODEBLOCK;
typedef struct _COMPILER_STATE COMPILER_STATE;
typedef struct _INST INST;

typedef struct _CONST_CALC_STATE {
    uint32_t uResultRegisterLimit; /* result registers still free */
} CONST_CALC_STATE;

/* Installs the state with the result budget of the secondary program. */
void InitConstCalcStateRecord(COMPILER_STATE *psState, CONST_CALC_STATE *psCState);
/* Uninstalls it and clears every instruction's mark. */
void DeinitConstCalcStateRecord(COMPILER_STATE *psState, CONST_CALC_STATE *psCState);
/* Marks the instruction when it could be computed in the secondary program and its results fit
 * the budget. */
void TryMarkConstCalcInst(COMPILER_STATE *psState, CONST_CALC_STATE *psCState, INST *psInst);

/* Whether the instruction may move to the secondary program (as part of the region entered at
 * psRegionEntry when given, reading marked instructions' results when bAcceptMarked), and in
 * *puResultCount the number of its used destinations. uSkipArg names a source not checked. */
bool CanComputeInConstCalc(COMPILER_STATE *psState, const INST *psInst,
                           const CODEBLOCK *psRegionEntry, bool bAcceptMarked,
                           uint32_t *puResultCount, uint32_t uSkipArg);
/* Whether the secondary program can read the register. */
bool IsConstCalcArgAvailable(COMPILER_STATE *psState, const CODEBLOCK *psRegionEntry,
                             bool bAcceptMarked, uint32_t eType, uint32_t uNumber);

/* The passes (declared in opt/optpasses.h): InitConstCalcState, MarkConstCalcInsts and
 * DeinitConstCalcState, the marking walk with its own state record. */

#endif /* QLU_OPT_CONSTCALC_H */
