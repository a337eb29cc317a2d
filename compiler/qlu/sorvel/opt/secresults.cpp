/*
 * Secondary-program results nobody reads.
 *
 * The secondary program computes values once for the main program and
 * hands them over in shared registers. Once the other programs' liveness is
 * known, a result that none of them reads at its entry only costs a shared
 * register: a calculated result is dropped, a driver-loaded one loses the
 * secondary program's copy and is read straight from where the driver puts
 * it. Results tied to neighbours in a register group stay, since the group
 * needs the whole run.
 */
#include "cfg/cfg.h"
#include "compiler_state.h"
#include "ir/fixedreg.h"
#include "ir/vregister.h"
#include "opt/dce.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"
#include "usedef.h"

namespace {

/* Whether temporary uTemp is live at the entry of a program other than the
 * secondary one. */
bool ReadByAnotherProgram(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness, uint32_t uTemp)
{
    FUNC *psMain = GetProgramFunction(psState, PROGRAM_MAIN);
    FUNC *apsReaders[3] = {psMain, NULL, GetProgramFunction(psState, PROGRAM_LOCAL_MEMORY_UPDATE)};
    if ((psState->uFlags2 & QLU_FLAGS2_PHASE_SPLIT) != 0) {
        FUNC *psSampleRate = GetProgramFunction(psState, PROGRAM_MAIN_SAMPLERATE);
        if (psSampleRate != psMain)
            apsReaders[1] = psSampleRate;
    }
    for (FUNC *psReader : apsReaders) {
        if (psReader == NULL)
            continue;
        const REGISTER_LIVESET *psLiveIn =
            LookupBlockLiveSet(psState, psLiveness, psReader->sCfg.psEntry, BLOCK_LIVE_IN);
        if (LiveSet_CheckRegister(psState, psLiveIn, QLU_REGTYPE_TEMP, uTemp, 0))
            return true;
    }
    return false;
}

void DropResult(COMPILER_STATE *psState, SAPROG_RESULT *psResult, uint32_t uTemp,
                REGISTER_GROUP *psGroup)
{
    if (psResult->eType == SAPROG_RESULT_TYPE_CALC) {
        /* The main program computes the value itself again. */
        ARG sTemp = MakeArg(psState, QLU_REGTYPE_TEMP, uTemp);
        SetArgRegisterSlotValid(&sTemp, true);
        SetRegisterUniform(psState, QLU_REGTYPE_TEMP, uTemp);
        DropConstCalcResult(psState, psResult);
        return;
    }
    QLU_ASSERT(psState, psResult->eType == SAPROG_RESULT_TYPE_DRIVERLOADED);
    FIXED_REG *psOutFixedReg = psResult->psOutFixedReg;
    if (psGroup != NULL) {
        /* The group may still be bound through the output being freed:
         * it must not keep pointing at it. */
        QLU_ASSERT(psState, psGroup->psFixedReg == NULL || psGroup->psFixedReg == psOutFixedReg);
        QLU_ASSERT(psState,
                   psGroup->psFixedReg == psOutFixedReg || psGroup->uFixedRegOffset == QLU_UNDEF);
        QLU_ASSERT(psState, psResult->psInFixedReg != NULL);
        psGroup->psFixedReg = psResult->psInFixedReg;
        psGroup->uFixedRegOffset = 0;
    }
    FreeFixedReg(psState, psOutFixedReg);
    psResult->psOutFixedReg = NULL;
}

} // namespace

void DropUnusedSecondaryResults(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness)
{
    if ((psState->uFlags & QLU_FLAGS_ASSIGNED_SHARED_REGNUMS) != 0)
        return;
    SAPROG_RESULT *psNext;
    for (SAPROG_RESULT *psResult = psState->sConstCalcProg.psResultHead; psResult != NULL;
         psResult = psNext) {
        psNext = psResult->sListEntry.psNext;
        FIXED_REG *psFixedReg = psResult->psOutFixedReg;
        if (psFixedReg == NULL)
            continue;
        if (psResult->eType == SAPROG_RESULT_TYPE_DRIVERLOADED && psResult->psDriverConst != NULL &&
            psResult->psDriverConst->eFormat == INREGISTER_CONST_FORMAT_KEEP_RESULT)
            continue;
        QLU_ASSERT(psState, psFixedReg->uConsecutiveRegsCount == 1);
        QLU_ASSERT(psState, psFixedReg->uVRegType == QLU_REGTYPE_TEMP);
        uint32_t uTemp = psFixedReg->auVRegNum[0];
        REGISTER_GROUP *psGroup = FindRegisterGroup(psState, uTemp);
        if (ReadByAnotherProgram(psState, psLiveness, uTemp) ||
            (psGroup != NULL && (psGroup->psPrev != NULL || psGroup->psNext != NULL)))
            continue;
        DropResult(psState, psResult, uTemp, psGroup);
    }
}
