/*
 * Hardware code-generation services whose code is not part of the library
 * yet. Each ends the compile with UF_ERR_INTERNAL and names itself in the
 * abort line; none pretends to succeed.
 */
#include "backend/backend.h"

/* Passes of the compile pipeline. */
QLU_STATE_SERVICE_NOT_BUILT(PlaceLoadStores)
QLU_STATE_SERVICE_NOT_BUILT(FoldMemAccessImmediateOffsets)
void FoldMemAccessImmediateOffset(COMPILER_STATE *psState, INST *)
{
    QLU_SERVICE_NOT_BUILT(psState, "FoldMemAccessImmediateOffset");
}

INST *GetArgPairDefInst(COMPILER_STATE *psState, INST *, const ARG *)
{
    QLU_SERVICE_NOT_BUILT(psState, "GetArgPairDefInst");
}

QLU_STATE_SERVICE_NOT_BUILT(CombineLoadStores)
QLU_STATE_SERVICE_NOT_BUILT(FinaliseProgram)

/* Memory barriers of the late lowering. */
INST *InsertMemoryBarrierBefore(COMPILER_STATE *psState, CODEBLOCK *, uint32_t, INST *)
{
    QLU_SERVICE_NOT_BUILT(psState, "InsertMemoryBarrierBefore");
}

bool MemBarrierDataflowJoin(COMPILER_STATE *psState, DFG *, CODEBLOCK *, void *, uint32_t, void **,
                            void *)
{
    QLU_SERVICE_NOT_BUILT(psState, "MemBarrierDataflowJoin");
}
