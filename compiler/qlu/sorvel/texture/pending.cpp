/*
 * Texture services whose code is not part of the library yet. Each ends the
 * compile with UF_ERR_INTERNAL and names itself in the abort line; none
 * pretends to succeed.
 */
#include "texture/qlutexture.h"

QLU_STATE_SERVICE_NOT_BUILT(InsertSampleRangeChecks)

void EmitTexelAddress(COMPILER_STATE *psState, CODEBLOCK *, const UNIFLEX_INPUT_INST *,
                      const UNIFLEX_REGISTER *, const UNIFLEX_REGISTER *, ARG *, ARG *)
{
    QLU_SERVICE_NOT_BUILT(psState, "EmitTexelAddress");
}

void EmitStoreTexel(COMPILER_STATE *psState, CODEBLOCK *, const UNIFLEX_INPUT_INST *, const ARG *,
                    const ARG *, const ARG *, bool)
{
    QLU_SERVICE_NOT_BUILT(psState, "EmitStoreTexel");
}
