/*
 * Control-flow services whose code is not part of the library yet. Each ends
 * the compile with UF_ERR_INTERNAL and names itself in the abort line; none
 * pretends to succeed.
 */
#include "cfg/cfg.h"
#include "cfg/loopanalysis.h"

#define SERVICE_NOT_BUILT(psState, pszName)                                                        \
    QLU_ABORT((psState), UF_ERR_INTERNAL, pszName " is not available in this build")

void ComputeLoopInfo(COMPILER_STATE *psState, CFG *)
{
    SERVICE_NOT_BUILT(psState, "ComputeLoopInfo");
}

void CleanupAllCFGs(COMPILER_STATE *psState)
{
    SERVICE_NOT_BUILT(psState, "CleanupAllCFGs");
}
