/*
 * The special register an argument reads. A temporary reads one when its
 * only definition is a fixed register bound to special registers: the
 * temporary's place in that fixed register picks the register.
 */
#include "regalloc/regalloc.h"

#include "compiler_state.h"
#include "ir/fixedreg.h"
#include "usedef.h"

uint32_t GetArgInputRegisterNumber(COMPILER_STATE *psState, const ARG *psArg)
{
    if (psArg->uType == QLU_REGTYPE_SPECIAL_REGISTER)
        return psArg->uNumber;
    if (psArg->uType != QLU_REGTYPE_TEMP)
        return NO_INPUT_REGISTER;
    USEDEF_CHAIN *psArgChain = UseDefGetChain(psState, psArg->uType, psArg->uNumber);
    QLU_ASSERT(psState, psArgChain != NULL);
    const USEDEF *psDef = psArgChain->psDef;
    if (psDef == NULL || psDef->eType != DEF_TYPE_FIXEDREG)
        return NO_INPUT_REGISTER;
    const FIXED_REG *psFixedReg = psDef->u.psFixedReg;
    if (psFixedReg->sPReg.uType != QLU_REGTYPE_SPECIAL_REGISTER)
        return NO_INPUT_REGISTER;
    return psFixedReg->sPReg.uNumber + psDef->uLocation;
}
