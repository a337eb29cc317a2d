/*
 * Texture services whose code is not part of the library yet. Each ends the
 * compile with UF_ERR_INTERNAL and names itself in the abort line; none
 * pretends to succeed.
 */
#include "texture/filteremu.h"
#include "texture/qlutexture.h"

QLU_STATE_SERVICE_NOT_BUILT(InsertSampleRangeChecks)
QLU_STATE_SERVICE_NOT_BUILT(EmulateTextureFilters)

CODEBLOCK *ConvertSampleInst(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *, CODEBLOCK *,
                             const UNIFLEX_INPUT_INST *, uint32_t *)
{
    QLU_SERVICE_NOT_BUILT(psState, "ConvertSampleInst");
}

void ConvertTextureDimensions(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *,
                              const UNIFLEX_INPUT_INST *)
{
    QLU_SERVICE_NOT_BUILT(psState, "ConvertTextureDimensions");
}

void ConvertImageStateQuery(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *,
                            const UNIFLEX_INPUT_INST *)
{
    QLU_SERVICE_NOT_BUILT(psState, "ConvertImageStateQuery");
}

void ConvertSamplerMinMaxQuery(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *,
                               const UNIFLEX_INPUT_INST *)
{
    QLU_SERVICE_NOT_BUILT(psState, "ConvertSamplerMinMaxQuery");
}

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
