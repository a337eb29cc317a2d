/*
 * Services whose code is not part of the library yet. Each ends the compile
 * with UF_ERR_INTERNAL and names itself in the abort line; none pretends to
 * succeed.
 */
#include "frontend/icvt.h"
#include "services.h"

#define SERVICE_NOT_BUILT(psState, pszName)                                                        \
    QLU_ABORT((psState), UF_ERR_INTERNAL, pszName " is not available in this build")

void GenerateIntermediateCode(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *)
{
    SERVICE_NOT_BUILT(psState, "GenerateIntermediateCode");
}

void RunCompilePipeline(COMPILER_STATE *psState)
{
    SERVICE_NOT_BUILT(psState, "RunCompilePipeline");
}

UF_ERR GenerateHardwareCode(COMPILER_STATE *psState, UNIFLEX_HW *)
{
    SERVICE_NOT_BUILT(psState, "GenerateHardwareCode");
}

FUNC *AllocFunction(COMPILER_STATE *psState, const char *)
{
    SERVICE_NOT_BUILT(psState, "AllocFunction");
}

bool FreeFunction(COMPILER_STATE *psState, FUNC *)
{
    SERVICE_NOT_BUILT(psState, "FreeFunction");
}

RBTREE *CreateBlockMap(COMPILER_STATE *psState)
{
    SERVICE_NOT_BUILT(psState, "CreateBlockMap");
}

RBTREE *IntermediateRegisterMapCreate(COMPILER_STATE *psState)
{
    SERVICE_NOT_BUILT(psState, "IntermediateRegisterMapCreate");
}

void RBTree_Destroy(COMPILER_STATE *psState, RBTREE *)
{
    SERVICE_NOT_BUILT(psState, "RBTree_Destroy");
}

void SetupSecondaryUpdateFunction(COMPILER_STATE *psState, uint32_t)
{
    SERVICE_NOT_BUILT(psState, "SetupSecondaryUpdateFunction");
}

void CreateDebugInfoState(COMPILER_STATE *psState)
{
    SERVICE_NOT_BUILT(psState, "CreateDebugInfoState");
}

void FreeDebugInfoState(COMPILER_STATE *psState)
{
    SERVICE_NOT_BUILT(psState, "FreeDebugInfoState");
}

UNIFLEX_INPUT_INST *ExpandF64Floor(COMPILER_STATE *psState, UF_CONVERT_PROGRAM *,
                                   const UNIFLEX_INPUT_INST *, const UNIFLEX_REGISTER *,
                                   const UNIFLEX_REGISTER *)
{
    SERVICE_NOT_BUILT(psState, "ExpandF64Floor");
}

UNIFLEX_INPUT_INST *ExpandUnpackF64(COMPILER_STATE *psState, UF_CONVERT_PROGRAM *,
                                    const UNIFLEX_INPUT_INST *, const UNIFLEX_REGISTER *,
                                    const UNIFLEX_REGISTER *)
{
    SERVICE_NOT_BUILT(psState, "ExpandUnpackF64");
}
