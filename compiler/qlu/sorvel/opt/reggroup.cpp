/*
 * The hardware register an argument is bound to.
 */
#include "opt/reggroup.h"

#include "inst.h"
#include "ir/fixedreg.h"
#include "ir/vregister.h"

static HW_REGISTER MakeHwRegister(uint32_t eType, uint32_t uNumber)
{
    HW_REGISTER sHwReg;
    sHwReg.eType = eType;
    sHwReg.uNumber = uNumber;
    sHwReg.bAnyRegNumber = uNumber == ANY_REG_NUMBER;
    return sHwReg;
}

/* A temporary is bound to a hardware register only through the fixed
 * register of its group; before groups exist it has none. */
static HW_REGISTER TempHwRegister(COMPILER_STATE *psState, uint32_t uTempNum)
{
    if ((psState->uFlags2 & QLU_FLAGS2_REGISTER_GROUPS_TRACKED) != 0) {
        const REGISTER_GROUP *psGroup = FindRegisterGroup(psState, uTempNum);
        if (psGroup != NULL && psGroup->psFixedReg != NULL) {
            const ARG *psPReg = &psGroup->psFixedReg->sPReg;
            if (psPReg->uNumber == ANY_REG_NUMBER)
                return MakeHwRegister(psPReg->uType, ANY_REG_NUMBER);
            return MakeHwRegister(psPReg->uType, psPReg->uNumber + psGroup->uFixedRegOffset);
        }
    }
    return MakeHwRegister(QLU_REGTYPE_TEMP, ANY_REG_NUMBER);
}

HW_REGISTER GetHWRegisterType(COMPILER_STATE *psState, const ARG *psArg)
{
    switch (psArg->uType) {
    case QLU_REGTYPE_REGARRAY:
    case QLU_REGTYPE_WHOLEARRAY: {
        QLU_ASSERT(psState, psArg->uNumber < psState->uNumVecArrayRegs);
        const VEC_ARRAY_REG *psArray = psState->apsVecArrayReg[psArg->uNumber];
        uint32_t uOffset = psArg->uType == QLU_REGTYPE_REGARRAY ? psArg->uArrayOffset : 0;
        if (psArray->uRegType == QLU_REGTYPE_TEMP)
            return TempHwRegister(psState, psArray->uBaseReg + uOffset);
        if (psArray->uBaseReg == ANY_REG_NUMBER)
            return MakeHwRegister(psArray->uRegType, ANY_REG_NUMBER);
        return MakeHwRegister(psArray->uRegType, psArray->uBaseReg + uOffset);
    }
    case QLU_REGTYPE_TEMP:
        return TempHwRegister(psState, psArg->uNumber);
    default:
        return MakeHwRegister(psArg->uType, psArg->uNumber);
    }
}
