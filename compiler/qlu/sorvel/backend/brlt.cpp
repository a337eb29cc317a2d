/*
 * Services of the counted-loop branch conversion. A loop counter may step by
 * a value the program reads from a shared register; when the driver loads
 * that register with a literal, the step is known at compile time.
 */
#include "backend/brlt.h"

#include "compiler_state.h"
#include "ir/fixedreg.h"
#include "ir/vregister.h"
#include "opt/regpack.h"
#include "usedef.h"

/* The driver-loaded result whose shared-register input is the binding. */
static const SAPROG_RESULT *FindDriverLoadedResult(COMPILER_STATE *psState,
                                                   const FIXED_REG *psFixedReg)
{
    for (const SAPROG_RESULT *ps = psState->sConstCalcProg.psDriverLoadedHead; ps != NULL;
         ps = ps->sDriverLoadedEntry.psNext)
        if (ps->psInFixedReg == psFixedReg)
            return ps;
    return NULL;
}

bool GetConstInputValue(COMPILER_STATE *psState, uint32_t uTemp, uint32_t *puValue)
{
    VREGISTER *psRegister = GetVRegister(psState, QLU_REGTYPE_TEMP, uTemp);
    QLU_ASSERT(psState, psRegister != NULL);
    const USEDEF *psDef = UseDefChainDefinition(&psRegister->sUseDefChain);
    if (psDef == NULL || psDef->eType != DEF_TYPE_FIXEDREG)
        return false;
    const FIXED_REG *psFixedReg = psDef->u.psFixedReg;
    QLU_ASSERT(psState, psFixedReg != NULL);
    if (psFixedReg->eLocation != FIXED_REG_LOCATION_INPUT ||
        psFixedReg->sPReg.uType != QLU_REGTYPE_SHARED || psFixedReg->uConsecutiveRegsCount != 1)
        return false;
    const SAPROG_RESULT *psResult = FindDriverLoadedResult(psState, psFixedReg);
    if (psResult == NULL)
        return false;
    const IN_REGISTER_CONST *psConst = psResult->psDriverConst;
    QLU_ASSERT(psState, psConst != NULL);
    if (psConst->eFormat != INREGISTER_CONST_FORMAT_STATIC)
        return false;
    *puValue = psConst->uNum;
    return true;
}
