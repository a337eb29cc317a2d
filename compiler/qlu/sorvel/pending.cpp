/*
 * Services of the compile driver and the support routines of later phases
 * whose code is not part of the library yet. Each ends the compile with
 * UF_ERR_INTERNAL and names itself in the abort line; none pretends to
 * succeed.
 */
#include "inst_alloc.h"
#include "instsupport.h"
#include "ir/instemit.h"
#include "qlu_intcode.h"
#include "qlu_pipeline.h"
#include "services.h"

/* Passes of the compile pipeline. */
QLU_STATE_SERVICE_NOT_BUILT(ExpandComparisonInsts)
QLU_STATE_SERVICE_NOT_BUILT(UpdateMemoryDependencies)

uint64_t GetSrcHwRegMask(COMPILER_STATE *psState, const INST *, uint32_t, uint32_t *)
{
    QLU_SERVICE_NOT_BUILT(psState, "GetSrcHwRegMask");
}

uint64_t GetDestHwRegMask(COMPILER_STATE *psState, const INST *, uint32_t, uint32_t *)
{
    QLU_SERVICE_NOT_BUILT(psState, "GetDestHwRegMask");
}
