/*
 * Execution-predication sub-passes whose code is not part of the library
 * yet. Each ends the compile with UF_ERR_INTERNAL and names itself in the
 * abort line; none pretends to succeed.
 */
#include "check.h"
#include "execpred/execpred.h"
#include "execpred/jumpconv.h"
#include "execpred/rebuild.h"

void PrepareLoopHeaderSwitch(COMPILER_STATE *psState, ARG *, CODEBLOCK *)
{
    QLU_SERVICE_NOT_BUILT(psState, "PrepareLoopHeaderSwitch");
}
