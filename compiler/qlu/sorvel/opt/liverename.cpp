/*
 * Renaming a register in a block's live set, for the passes that give a
 * value a new register after liveness was computed (the allocator's copies
 * and spill temporaries) and keep the result valid instead of recomputing it.
 * The rename index of ComputeLiveness is not built, so only the set changes.
 */
#include "compiler_state.h"
#include "inst.h"
#include "opt/liveness.h"

void RenameRegisterInBlockLiveSet(COMPILER_STATE *psState, LIVENESS_INFO *psLiveness,
                                  CODEBLOCK *psBlock, uint32_t uWhich, const ARG *psOld,
                                  const ARG *psNew)
{
    QLU_ASSERT(psState, psLiveness->psRenameMap == NULL);
    if (psOld->uType == psNew->uType && psOld->uNumber == psNew->uNumber &&
        psOld->uArrayOffset == psNew->uArrayOffset)
        return;
    REGISTER_LIVESET *psSet = LookupBlockLiveSet(psState, psLiveness, psBlock, uWhich);
    if (!LiveSet_CheckRegister(psState, psSet, psOld->uType, psOld->uNumber, psOld->uArrayOffset))
        return;
    LiveSet_SetRegister(psState, psSet, psNew->uType, psNew->uNumber, psNew->uArrayOffset);
    LiveSet_ClearRegister(psState, psSet, psOld->uType, psOld->uNumber, psOld->uArrayOffset);
}
