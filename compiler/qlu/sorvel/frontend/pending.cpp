/*
 * Conversion services whose code is not part of the library yet. Each ends
 * the compile with UF_ERR_INTERNAL and names itself in the abort line; none
 * pretends to succeed.
 */
#include "frontend/icvt.h"

#define CONVERTER_NOT_BUILT(name)                                                                  \
    void name(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *, const UNIFLEX_INPUT_INST *)           \
    {                                                                                              \
        QLU_SERVICE_NOT_BUILT(psState, #name);                                                     \
    }

CONVERTER_NOT_BUILT(ConvertTexWrite)

void EmitProgPack(COMPILER_STATE *psState, CODEBLOCK *, uint32_t, const ARG *, const ARG *, ARG *)
{
    QLU_SERVICE_NOT_BUILT(psState, "EmitProgPack");
}

/* Stage set-up and completion of the pixel and tessellation stages. */

void EmitTIRSamplePosition(COMPILER_STATE *psState, const INST *, ARG *, ARG *)
{
    QLU_SERVICE_NOT_BUILT(psState, "EmitTIRSamplePosition");
}
