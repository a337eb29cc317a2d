/* Indexed register reads and writes. */
#include "regalloc/regalloc.h"

#include "ir/insttab.h"

// Builds one IIDXLOAD or IIDXSTORE modelled on psModel, links it into psBlock before psBefore and
// returns it. The operands are filled in before the instruction is linked, and destinations 1 and
// 2 and source 2 are marked unused.
INST *InsertIDXRWInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const INST *psModel,
                      INST *psBefore, uint32_t eOpcode, const ARG *psDest, const ARG *psSrc0,
                      const ARG *psSrc1)
{
    QLU_ASSERT(psState, eOpcode == IIDXLOAD || eOpcode == IIDXSTORE);
    INST *psInst = AllocInst(psState, psModel);
    SetOpcodeAndDestCount(psState, psInst, eOpcode, 3);
    // A null psDest, psSrc0 or psSrc1 skips its setter, so that operand stays as the allocation
    // and opcode setup left it.
    if (psDest != NULL)
        SetDestFromArg(psState, psInst, 0, psDest);
    SetDestUnused(psState, psInst, 1);
    SetDestUnused(psState, psInst, 2);
    if (psSrc0 != NULL)
        SetSrcFromArg(psState, psInst, 0, psSrc0);
    if (psSrc1 != NULL)
        SetSrcFromArg(psState, psInst, 1, psSrc1);
    SetSrcUnused(psState, psInst, 2);
    psInst->u.psIdxRW->eIdxOperation = ISA_MOV_IDX_OP_NONE;
    psInst->u.psIdxRW->eTestOperation = ISA_MOV_TST_OP_ECOUNT;
    InsertInstBefore(psState, psBlock, psInst, psBefore);
    return psInst;
}
