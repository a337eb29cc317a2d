/*
 * Register-allocation services whose code is not part of the library yet.
 * Each ends the compile with UF_ERR_INTERNAL and names itself in the abort
 * line; none pretends to succeed.
 */
#include "regalloc/regalloc.h"
#include "regalloc/regstate.h"
#include "regalloc/spill.h"

/* A feedback in divergent code predicated by a comparison of its discard condition. */
void PredicateFeedbackByDiscard(COMPILER_STATE *psState, INST *)
{
    QLU_SERVICE_NOT_BUILT(psState, "PredicateFeedbackByDiscard");
}
