/*
 * Conversion services whose code is not part of the library yet. Each ends
 * the compile with UF_ERR_INTERNAL and names itself in the abort line; none
 * pretends to succeed.
 */
#include "frontend/icvt.h"

/* Stage set-up and completion of the pixel and tessellation stages. */

void EmitTIRSamplePosition(COMPILER_STATE *psState, const INST *, ARG *, ARG *)
{
    QLU_SERVICE_NOT_BUILT(psState, "EmitTIRSamplePosition");
}
