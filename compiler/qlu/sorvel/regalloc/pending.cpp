/*
 * Register-allocation services whose code is not part of the library yet.
 * Each ends the compile with UF_ERR_INTERNAL and names itself in the abort
 * line; none pretends to succeed.
 */
#include "regalloc/regalloc.h"
#include "regalloc/regstate.h"
#include "regalloc/spill.h"

/* Passes of the compile pipeline. */
QLU_STATE_SERVICE_NOT_BUILT(ApplyDiscardErratum)
QLU_STATE_SERVICE_NOT_BUILT(PreAllocateRegisters)
void AllocateProgramRegisters(COMPILER_STATE *psState, uint32_t)
{
    QLU_SERVICE_NOT_BUILT(psState, "AllocateProgramRegisters");
}

QLU_STATE_SERVICE_NOT_BUILT(DropConstCalcResults)

bool IsNodeSpillable(REGALLOC_STATE *psRegState, uint32_t, bool)
{
    QLU_SERVICE_NOT_BUILT(psRegState->psState, "IsNodeSpillable");
}

bool IsRematerialisable(REGALLOC_STATE *psRegState, uint32_t)
{
    QLU_SERVICE_NOT_BUILT(psRegState->psState, "IsRematerialisable");
}
