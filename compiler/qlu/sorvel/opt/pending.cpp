/*
 * Optimisation services whose code is not part of the library yet. Each ends
 * the compile with UF_ERR_INTERNAL and names itself in the abort line; none
 * pretends to succeed.
 */
#include "compiler_state.h"
#include "ir/fixedreg.h"
#include "opt/arithsimp.h"
#include "opt/dce.h"
#include "opt/fop.h"
#include "opt/liveset.h"
#include "opt/moveelim.h"
#include "opt/movhw.h"
#include "opt/precise.h"
#include "opt/reggroup.h"
#include "opt/regpack.h"
#include "opt/simplifiers.h"
#include "opt/ssa.h"

QLU_STATE_SERVICE_NOT_BUILT(BuildUseDefInfo)
QLU_STATE_SERVICE_NOT_BUILT(ConstructSSA)
QLU_STATE_SERVICE_NOT_BUILT(PropagatePrecise)
QLU_STATE_SERVICE_NOT_BUILT(EliminateDeadCode)
QLU_STATE_SERVICE_NOT_BUILT(BitLevelDeadCodeElimination)
QLU_STATE_SERVICE_NOT_BUILT(EliminateMoves)
QLU_STATE_SERVICE_NOT_BUILT(SimplifyArithmetic)

void SimplifyElemMov(COMPILER_STATE *psState, INST *, void *)
{
    QLU_SERVICE_NOT_BUILT(psState, "SimplifyElemMov");
}

bool GetImmediateIntSrcValue(COMPILER_STATE *psState, const INST *, uint32_t, bool, uint32_t,
                             uint64_t *)
{
    QLU_SERVICE_NOT_BUILT(psState, "GetImmediateIntSrcValue");
}

void AddToArithSimpWorkList(COMPILER_STATE *psState, WEAK_REF_LIST *, INST *)
{
    QLU_SERVICE_NOT_BUILT(psState, "AddToArithSimpWorkList");
}

uint32_t GetLiveChansInArg(COMPILER_STATE *psState, const INST *, uint32_t)
{
    QLU_SERVICE_NOT_BUILT(psState, "GetLiveChansInArg");
}

uint32_t GetSourceChanMask(COMPILER_STATE *psState, const INST *, uint32_t)
{
    QLU_SERVICE_NOT_BUILT(psState, "GetSourceChanMask");
}

uint32_t GetOldDestLiveBytes(COMPILER_STATE *psState, const INST *, uint32_t)
{
    QLU_SERVICE_NOT_BUILT(psState, "GetOldDestLiveBytes");
}

void GetBlockLiveInOut(COMPILER_STATE *psState, LIVENESS_INFO *, CODEBLOCK *, bool,
                       REGISTER_LIVESET **, REGISTER_LIVESET **)
{
    QLU_SERVICE_NOT_BUILT(psState, "GetBlockLiveInOut");
}

void LiveSet_Copy(COMPILER_STATE *psState, const REGISTER_LIVESET *, REGISTER_LIVESET *)
{
    QLU_SERVICE_NOT_BUILT(psState, "LiveSet_Copy");
}

bool DecodeMovConvFormat(COMPILER_STATE *psState, const INST *, uint32_t, uint32_t *)
{
    QLU_SERVICE_NOT_BUILT(psState, "DecodeMovConvFormat");
}

INST *ConvertInstToFOP(COMPILER_STATE *psState, INST *)
{
    QLU_SERVICE_NOT_BUILT(psState, "ConvertInstToFOP");
}

#define QLU_PENDING_SIMPLIFIER(name)                                                               \
    void name(COMPILER_STATE *psState, INST *, WEAK_REF_LIST *)                                    \
    {                                                                                              \
        QLU_SERVICE_NOT_BUILT(psState, #name);                                                     \
    }
QLU_SIMPLIFIERS(QLU_PENDING_SIMPLIFIER)
#undef QLU_PENDING_SIMPLIFIER
