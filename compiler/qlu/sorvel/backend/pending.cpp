/*
 * Hardware code-generation services whose code is not part of the library
 * yet. Each ends the compile with UF_ERR_INTERNAL and names itself in the
 * abort line; none pretends to succeed.
 */
#include "backend/backend.h"

UF_ERR GenerateHardwareCode(COMPILER_STATE *psState, UNIFLEX_HW *)
{
    QLU_SERVICE_NOT_BUILT(psState, "GenerateHardwareCode");
}
