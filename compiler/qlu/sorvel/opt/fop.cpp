/*
 * Queries of the floating-point operation IFOP: which of its three results
 * it writes, and which bytes of its destination and sources the operation
 * touches. Liveness and register allocation ask them of every IFOP, so they
 * read only the parameter block and the operand slots.
 */
#include "opt/fop.h"

#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_props.h"
#include "ir/insttab.h"
#include "opt/floathw.h"

namespace {

const FOP_PARAMS *FOPParams(COMPILER_STATE *psState, const INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode < IOPCODE_MAX &&
                            g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_FOP);
    return psInst->u.psFOP;
}

bool WritesDest(const INST *psInst, uint32_t uDest)
{
    return psInst->uDestCount > uDest && psInst->asDest[uDest].uType != QLU_REGTYPE_UNUSEDDEST;
}

} // namespace

bool FOP_WritesALUDest(COMPILER_STATE *psState, const INST *psInst)
{
    return FOPParams(psState, psInst)->eOp != FOP_OP_FCOMP && WritesDest(psInst, FOP_DST0_DEST_IDX);
}

bool FOP_WritesMaskDest(COMPILER_STATE *psState, const INST *psInst)
{
    FOPParams(psState, psInst);
    return WritesDest(psInst, FOP_MASK_DEST_IDX);
}

bool FOP_WritesPredicate(COMPILER_STATE *psState, const INST *psInst)
{
    FOPParams(psState, psInst);
    return WritesDest(psInst, FOP_PREDICATE_DEST_IDX);
}

uint32_t GetFOPALUBytesWritten(COMPILER_STATE *psState, const INST *psInst)
{
    const FOP_PARAMS *psParams = FOPParams(psState, psInst);
    return FOP_GetFormatByteMask(psState, psParams->eDestFormat, psParams->uDestElement);
}

uint32_t GetFOPLiveChansInArg(COMPILER_STATE *psState, const INST *psInst, uint32_t uArg)
{
    const FOP_PARAMS *psParams = FOPParams(psState, psInst);
    QLU_ASSERT(psState, uArg < GetArgumentCount(psInst));
    if (psInst->asArg[uArg].uType == QLU_REGTYPE_UNUSEDSOURCE)
        return 0;
    if (uArg == FOP_PREDICATE_SOURCE_IDX)
        return 0xFu;
    if (uArg == FOP_MASKDEST_SOURCE_IDX)
        return ~GetFOPALUBytesWritten(psState, psInst) & 0xFu;
    QLU_ASSERT(psState, uArg < FOP_ALU_SOURCE_COUNT);
    const FOP_SOURCE *psSrc = &psParams->asSrcMod[uArg];
    return FOP_GetFormatByteMask(psState, psSrc->sMod.eFmt, psSrc->uElement);
}
