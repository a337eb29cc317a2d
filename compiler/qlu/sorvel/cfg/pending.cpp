/*
 * Control-flow services whose code is not part of the library yet. Each ends
 * the compile with UF_ERR_INTERNAL and names itself in the abort line; none
 * pretends to succeed.
 */
#include "cfg/cfg.h"
#include "cfg/cfgpasses.h"
#include "cfg/inline.h"
#include "cfg/loopanalysis.h"
#include "cfg/reducible.h"
#include "execpred/execpred.h"

/* The debug-information side of inlining. */
void CloneInlinedVariables(COMPILER_STATE *psState, FUNC *, INST *, CFG *, uint32_t)
{
    QLU_SERVICE_NOT_BUILT(psState, "CloneInlinedVariables");
}
