/*
 * Indexable temporary arrays: every access of the Uniflex program becomes an
 * array load or store on a per-array record, so that the pipeline can later
 * decide, array by array, between constants, registers and scratch memory.
 */
#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "pool.h"

void ConvertTempArrayAccess(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bLoad,
                            const UNIFLEX_REGISTER *psReg, uint32_t uChan, ARG *psData)
{
    psState->uFlags |= QLU_FLAGS_INDEXABLE_TEMPS_ACCESSED;
    const UNIFLEX_INDEXABLE_TEMP_SIZE *asSizes = psState->psSAOffsets->psIndexableTempArraySize;
    uint32_t uArrayNum = 0;
    while (uArrayNum < psState->uIndexableTempArrayCount &&
           asSizes[uArrayNum].uTag != psReg->uArrayTag)
        uArrayNum++;
    QLU_ASSERT(psState, uArrayNum < psState->uIndexableTempArrayCount);

    ARG sIndex;
    uint32_t uDynOffsetStrideInBytes = 0;
    bool bDynamic = psReg->eRelativeIndex != UFREG_RELATIVEINDEX_NONE;
    if (bDynamic) {
        ConvertRelativeIndex(psState, psBlock, psReg, &sIndex, &uDynOffsetStrideInBytes);
        QLU_ASSERT(psState, (uDynOffsetStrideInBytes % LONG_SIZE) == 0);
    } else {
        sIndex = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    }

    TEMP_VEC_ARRAY *psArray = psState->apsTempVecArray[uArrayNum];
    if (psArray == NULL) {
        psArray = (TEMP_VEC_ARRAY *)PoolAlloc(psState, sizeof(TEMP_VEC_ARRAY));
        psArray->uTag = asSizes[uArrayNum].uTag;
        psArray->uSize = asSizes[uArrayNum].uSize;
        psArray->uRegCount = psArray->uSize;
        psArray->uLoads = 0;
        psArray->uStores = 0;
        psArray->uRegArray = QLU_UNDEF;
        psArray->bStaticIndex = 1;
        psArray->bInRegs = 0;
        psArray->uScratchOffset = 0;
        psArray->uBlockSizeInDwords = VECTOR_LENGTH;
        psState->apsTempVecArray[uArrayNum] = psArray;
    }
    if (bLoad)
        psArray->uLoads++;
    else
        psArray->uStores++;
    if (bDynamic)
        psArray->bStaticIndex = 0;

    *psData = MakeNewTempArg(psState);
    INST *psInst = AllocInst(psState, NULL);
    SetOpcode(psState, psInst, bLoad ? ILDARR : ISTARR);
    psInst->u.psLdStArray->uWord = VECTOR_LENGTH * psReg->uNum + uChan;
    psInst->u.psLdStArray->uArrayNum = uArrayNum;
    psInst->u.psLdStArray->uRelativeStrideInComponents =
        bDynamic ? uDynOffsetStrideInBytes / LONG_SIZE : 0;
    SetSrcFromArg(psState, psInst, 0, &sIndex);
    if (bLoad)
        SetDestFromArg(psState, psInst, 0, psData);
    else
        SetSrcFromArg(psState, psInst, 1, psData);
    AppendInst(psState, psBlock, psInst);
}
