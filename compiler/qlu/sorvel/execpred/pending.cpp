/*
 * Execution-predication services whose code is not part of the library
 * yet. Each ends the compile with UF_ERR_INTERNAL and names itself in the
 * abort line; none pretends to succeed.
 */
#include "check.h"
#include "execpred/execpred.h"

void PrepareFeedbackDiscards(COMPILER_STATE *psState)
{
    QLU_SERVICE_NOT_BUILT(psState, "PrepareFeedbackDiscards");
}
