/*
 * Texture services whose code is not part of the library yet. Each ends the
 * compile with UF_ERR_INTERNAL and names itself in the abort line; none
 * pretends to succeed.
 */
#include "texture/filteremu.h"
#include "texture/qlutexture.h"

QLU_STATE_SERVICE_NOT_BUILT(InsertSampleRangeChecks)
QLU_STATE_SERVICE_NOT_BUILT(EmulateTextureFilters)

void EmitTexelAddress(COMPILER_STATE *psState, CODEBLOCK *, const UNIFLEX_INPUT_INST *,
                      const UNIFLEX_REGISTER *, const UNIFLEX_REGISTER *, ARG *, ARG *)
{
    QLU_SERVICE_NOT_BUILT(psState, "EmitTexelAddress");
}

void EmitExtractStateField(COMPILER_STATE *psState, CODEBLOCK *, INST *, const ARG *, const ARG *,
                           uint32_t, uint32_t)
{
    QLU_SERVICE_NOT_BUILT(psState, "EmitExtractStateField");
}

void EmitStoreTexel(COMPILER_STATE *psState, CODEBLOCK *, const UNIFLEX_INPUT_INST *, const ARG *,
                    const ARG *, const ARG *, bool)
{
    QLU_SERVICE_NOT_BUILT(psState, "EmitStoreTexel");
}

/* Passes of the compile pipeline. */
QLU_STATE_SERVICE_NOT_BUILT(FoldProjectionIntoSamples)
QLU_STATE_SERVICE_NOT_BUILT(CheckSampleInstructions)
QLU_STATE_SERVICE_NOT_BUILT(ProcessImageInstructions)
QLU_STATE_SERVICE_NOT_BUILT(SetSampleStateWithoutImages)
QLU_STATE_SERVICE_NOT_BUILT(SolveImageStateDataflow)
QLU_STATE_SERVICE_NOT_BUILT(FinishSampleInstructions)
