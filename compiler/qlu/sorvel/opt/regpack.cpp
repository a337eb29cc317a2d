/*
 * Hardware constant registers.
 */
#include "opt/regpack.h"

#include "data/rbtree.h"
#include "inst.h"

uint32_t FindHardwareConstant(COMPILER_STATE *psState, uint32_t uValue)
{
    for (uint32_t uConstIdx = 0; uConstIdx < ISA_C_ECOUNT; uConstIdx++)
        if (GetHardwareConstantValue(psState, uConstIdx) == uValue)
            return uConstIdx;
    return QLU_UNDEF;
}

bool FindConstCalcResult(COMPILER_STATE *psState, uint32_t uTempNum, SAPROG_RESULT **ppsResult)
{
    RBTREE *psMap = psState->sConstCalcProg.psInRegisterConstSharedRegister;
    SAPROG_RESULT *psResult =
        psMap != NULL ? (SAPROG_RESULT *)IntermediateRegisterMapGet(psMap, uTempNum) : NULL;
    if (ppsResult != NULL)
        *ppsResult = psResult;
    return psResult != NULL;
}

/* Buffers whose words are described by range records share classes. */
#define CONST_BUFFER_CLASS_RANGE_LOW 31u
#define CONST_BUFFER_CLASS_RANGE_HIGH 39u
#define CONST_BUFFER_CLASS_RANGED 43u
#define CONST_BUFFER_CLASS_PLAIN 40u

uint32_t GetConstBufferClass(COMPILER_STATE *psState, const IN_REGISTER_CONST *psConst)
{
    QLU_ASSERT(psState, psConst != NULL);
    QLU_ASSERT(psState, psConst->uSrcBuffer < QLU_CONSTBUFFERID_COUNT);
    if (psConst->eFormat == INREGISTER_CONST_FORMAT_BUFFER_WORD ||
        psConst->eFormat == INREGISTER_CONST_FORMAT_CONSTS_BUFFER_RANGE) {
        bool bRanged = psConst->uSrcBuffer >= CONST_BUFFER_CLASS_RANGE_LOW &&
                       psConst->uSrcBuffer <= CONST_BUFFER_CLASS_RANGE_HIGH;
        return bRanged ? CONST_BUFFER_CLASS_RANGED : CONST_BUFFER_CLASS_PLAIN;
    }
    return psConst->uSrcBuffer;
}
