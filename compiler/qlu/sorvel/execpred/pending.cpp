/*
 * Execution-predication sub-passes whose code is not part of the library
 * yet. Each ends the compile with UF_ERR_INTERNAL and names itself in the
 * abort line; none pretends to succeed.
 */
#include "check.h"
#include "execpred/execpred.h"
#include "execpred/jumpconv.h"

void PrepareLoopHeaderSwitch(COMPILER_STATE *psState, ARG *, CODEBLOCK *)
{
    QLU_SERVICE_NOT_BUILT(psState, "PrepareLoopHeaderSwitch");
}

void AvoidDuplication(COMPILER_STATE *psState, ARG *, CFG *, uint32_t, RBTREE *)
{
    QLU_SERVICE_NOT_BUILT(psState, "AvoidDuplication");
}

void LowerSerialSwitchToJumpTable(COMPILER_STATE *psState, ARG *, CODEBLOCK *)
{
    QLU_SERVICE_NOT_BUILT(psState, "LowerSerialSwitchToJumpTable");
}

void SwitchStaticnessStep(COMPILER_STATE *psState, CODEBLOCK *, bool *, CODEBLOCK **, void *)
{
    QLU_SERVICE_NOT_BUILT(psState, "SwitchStaticnessStep");
}

void SwitchLevelStep(COMPILER_STATE *psState, CODEBLOCK *, bool *, CODEBLOCK **, void *)
{
    QLU_SERVICE_NOT_BUILT(psState, "SwitchLevelStep");
}
