/*
 * The execution switch: how switches take their execution-predicated forms
 * (serial switches with a jump table, or chains of tests).
 */
#include "execpred/rebuild.h"

#include "check.h"

void FinaliseSerialSwitches(COMPILER_STATE *psState, ARG *asEMCReg, CFG *psSubCfg)
{
    /* Finalising may add blocks; only the ones there now are the copy's. */
    uint32_t uCount = psSubCfg->uNumBlocks;
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        CODEBLOCK *psBlock = psSubCfg->apsAllBlocks[uIdx];
        if (psBlock->eType == CBTYPE_SWITCH)
            FinaliseSerialSwitch(psState, asEMCReg, psBlock);
        if ((psBlock->uFlags & QLU_CODEBLOCK_SUBCFG) != 0)
            FinaliseSerialSwitches(psState, asEMCReg, psBlock->psSubCfg);
    }
}
