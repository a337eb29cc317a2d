/*
 * Small instruction services of the late passes: the one instruction that defines both halves of
 * a register pair, a memory barrier on a whole buffer type, and the join of the dataflow problem
 * that decides where memory barriers go.
 */
#include "backend/backend.h"
#include "cfg/cfg.h"
#include "cfg/dataflow.h"
#include "check.h"
#include "inst.h"
#include "inst_mem.h"
#include "ir/insttab.h"
#include "usedef.h"

/* The barrier waits for every earlier access to complete (mode word and both flags). */
static const uint32_t MEMBARRIER_MODE_ALL = 2u;

INST *GetArgPairDefInst(COMPILER_STATE *psState, INST *psInst, uint32_t uArg)
{
    QLU_ASSERT(psState, uArg + 1 < GetArgumentCount(psInst));
    uint32_t uLowDest, uHighDest;
    INST *psLow = GetArgDefInstSamePredicate(psState, psInst, &psInst->asArg[uArg], &uLowDest);
    INST *psHigh =
        GetArgDefInstSamePredicate(psState, psInst, &psInst->asArg[uArg + 1], &uHighDest);
    if (psLow == NULL || psLow != psHigh || uLowDest != 0 || uHighDest != 1)
        return NULL;
    return psLow;
}

INST *InsertMemoryBarrierBefore(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eBufferType,
                                INST *psBefore)
{
    INST *psBarrier = AllocInst(psState, psBefore);
    /* A barrier writes nothing; the opcode's default count would leave it a
     * destination no bank holds. */
    SetOpcodeAndDestCount(psState, psBarrier, IFENCE, 0);
    MEMBARRIER_PARAMS *psParams = psBarrier->u.psMemBarrier;
    psParams->abFlags[0] = 1;
    psParams->abFlags[1] = 1;
    psParams->uWord = MEMBARRIER_MODE_ALL;
    AddInstMemDep(psState, psBarrier, eBufferType, QLU_UNDEF);
    InsertInstBefore(psState, psBlock, psBarrier, psBefore);
    return psBarrier;
}

bool MemBarrierDataflowJoin(COMPILER_STATE *, DFG *, CODEBLOCK *, void *pvBlockData,
                            uint32_t uNumInputs, void **apvInputs, void *)
{
    MEM_BARRIER_DATAFLOW_BLOCK *psBlockData = (MEM_BARRIER_DATAFLOW_BLOCK *)pvBlockData;
    uint8_t bEntry = 0;
    for (uint32_t uInput = 0; uInput < uNumInputs && !bEntry; uInput++) {
        const MEM_BARRIER_DATAFLOW_BLOCK *psPred =
            (const MEM_BARRIER_DATAFLOW_BLOCK *)apvInputs[uInput];
        switch (psPred->eState) {
        case MEM_BARRIER_DATAFLOW_SETS:
            bEntry = 1;
            break;
        case MEM_BARRIER_DATAFLOW_CLEARS:
            break;
        default:
            bEntry = psPred->bEntry;
            break;
        }
    }
    bool bChanged = bEntry != psBlockData->bEntry;
    psBlockData->bEntry = bEntry;
    return bChanged;
}
