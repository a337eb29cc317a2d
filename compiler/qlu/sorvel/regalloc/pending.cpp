/*
 * Register-allocation services whose code is not part of the library yet.
 * Each ends the compile with UF_ERR_INTERNAL and names itself in the abort
 * line; none pretends to succeed.
 */
#include "regalloc/regalloc.h"
#include "regalloc/regstate.h"
#include "regalloc/spill.h"

/* An indexed hardware move (IMOVHW) of a register array moved to scratch memory. */
void SpillIndexedMoveHW(COMPILER_STATE *psState, REGALLOC_STATE *, INST *, uint32_t)
{
    QLU_SERVICE_NOT_BUILT(psState, "SpillIndexedMoveHW");
}
