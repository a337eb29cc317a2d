/*
 * Compute local memory: the update program that zeroes the regions that ask
 * for it at the start of every work-group.
 *
 * The update program is compiled beside the main program and runs once per
 * work-group before it. Each call adds its zeroing code in front of what the
 * program already does, so the code of a later call runs first.
 */
#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "regalloc/regalloc.h"

namespace {

/* Words zeroed by one round of the zeroing loop. */
const uint32_t COEFF_UPDATE_UNROLL = 16u;

ARG ArrayElement(COMPILER_STATE *psState, uint32_t uArray, uint32_t uOffset)
{
    ARG sElement = MakeArg(psState, QLU_REGTYPE_REGARRAY, uArray);
    sElement.psRegister = GetVecArrayRegUseDef(psState, uArray);
    sElement.uArrayOffset = uOffset;
    return sElement;
}

/* Zeroes words [0, n) of an array from psBlock on; returns the block where code goes on. */
CODEBLOCK *EmitZeroArray(COMPILER_STATE *psState, FUNC *psFunc, CODEBLOCK *psBlock, uint32_t uArray,
                         uint32_t uSizeInDwords)
{
    ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    uint32_t uLooped = uSizeInDwords / COEFF_UPDATE_UNROLL * COEFF_UPDATE_UNROLL;
    if (uLooped != 0) {
        CFG *psCfg = &psFunc->sCfg;
        CODEBLOCK *psLoop = AllocateBlock(psState, psCfg);
        CODEBLOCK *psExit = AllocateBlock(psState, psCfg);
        SetBlockUncond(psState, psBlock, psLoop);
        ARG sCounter = MakeNewTempArg(psState), sNext = MakeNewTempArg(psState);
        INST *psPhi = InsertPhiInst(psState, psLoop, NULL, &sCounter);
        for (uint32_t uWord = 0; uWord < COEFF_UPDATE_UNROLL; uWord++) {
            ARG sElement = ArrayElement(psState, uArray, uWord);
            InsertIDXRWInst(psState, psLoop, NULL, NULL, IIDXSTORE, &sElement, &sZero, &sCounter);
        }
        ARG sOne = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 1);
        ARG sStep = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, COEFF_UPDATE_UNROLL);
        ARG sLimit = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uLooped);
        EmitInst3Src(psState, psLoop, NULL, NULL, IUMAD32, &sNext, &sCounter, &sOne, &sStep);
        ARG sMore;
        EmitTestToNewPredicate(psState, psLoop, NULL, NULL, &sMore, IUCOMP32, TEST_TYPE_LT, &sNext,
                               &sLimit);
        SetBlockConditional(psState, psLoop, &sMore, psLoop, psExit, false);
        SetPhiSourceForEdge(psState, psPhi, psBlock, 0, &sZero);
        SetPhiSourceForEdge(psState, psPhi, psLoop, 0, &sNext);
        psBlock = psExit;
    }
    for (uint32_t uWord = uLooped; uWord < uSizeInDwords; uWord++) {
        ARG sElement = ArrayElement(psState, uArray, uWord);
        EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &sElement, &sZero);
    }
    return psBlock;
}

} // namespace

void CreateCoeffUpdateProgram(COMPILER_STATE *psState)
{
    /* The input program may have had an update function of its own (label -3): it is the
     * update program, and the zeroing goes in front of its code. */
    FUNC *psProg = psState->psCoeffUpdateProg;
    if (psProg == NULL) {
        psProg = AllocFunction(psState, "COEFF_UPDATE");
        SetupCoeffUpdateProgram(psState, psProg);
    }
    CODEBLOCK *psOldEntry = psProg->sCfg.psEntry;
    CODEBLOCK *psEntry = AllocateBlock(psState, &psProg->sCfg);
    psProg->sCfg.psEntry = psEntry;
    CODEBLOCK *psBlock = psEntry;

    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    const COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
    for (uint32_t uRegion = 0; uRegion < psSAOffsets->uLocalMemoryCount; uRegion++) {
        const UNIFLEX_LOCAL_MEMORY_REGION *psSize = &psSAOffsets->asLocalMem[uRegion];
        if (!psSize->bZeroInit)
            continue;
        const LOCAL_MEMORY_REGION_STATE *psRegion = &psCS->asLocalMem[uRegion];
        QLU_ASSERT(psState, psRegion->uArrayIdx < psState->uNumVecArrayRegs);
        QLU_ASSERT(psState, psSize->uSizeInDwords != QLU_UNDEF);
        psBlock =
            EmitZeroArray(psState, psProg, psBlock, psRegion->uArrayIdx, psSize->uSizeInDwords);
    }
    SetBlockUncond(psState, psBlock, psOldEntry);
}
