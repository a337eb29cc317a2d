/*
 * Secondary-program results that allocation left without a purpose.
 *
 * Once every program has its hardware registers, the other programs read a
 * secondary result through its shared register, so what each shared
 * register is still good for can be read off the instructions. A calculated
 * result that the secondary program no longer writes and nobody reads only
 * holds a shared register; a driver-loaded constant that no program reads
 * only costs the driver a load. Both are dropped, which gives the registers
 * back when they are the topmost ones.
 *
 * Whatever cannot be seen from the instructions stays: results of constant
 * ranges (an indexed read may reach any element), every result at or above
 * a shared register that an indexed access starts from, constants whose
 * format asks to keep them, padding, and, in a compute program whose
 * scratch block has a variable length, the driver's block-size constant
 * (the hardware finds each instance's spill slot through it).
 */
#include <vector>

#include "compiler_state.h"
#include "ir/fixedreg.h"
#include "ir/vregister.h"
#include "opt/regpack.h"
#include "regalloc/regalloc.h"
#include "usedef.h"

namespace {

/* What the instructions still do with each shared register. */
struct SHARED_USE {
    std::vector<uint8_t> abReadOutside;   /* by a program other than the secondary one */
    std::vector<uint8_t> abReadInside;    /* by the secondary program */
    std::vector<uint8_t> abWrittenInside; /* by the secondary program */
    uint32_t uLowestIndexedBase = QLU_UNDEF;
};

void Mark(std::vector<uint8_t> *pabSet, uint32_t uNumber)
{
    if (uNumber == ANY_REG_NUMBER)
        return;
    if (pabSet->size() <= uNumber)
        pabSet->resize((size_t)uNumber + 1, 0);
    (*pabSet)[uNumber] = 1;
}

bool AnyMarked(const std::vector<uint8_t> &abSet, uint32_t uFirst, uint32_t uCount)
{
    for (uint32_t uReg = uFirst; uReg < uFirst + uCount; uReg++)
        if (uReg < abSet.size() && abSet[uReg] != 0)
            return true;
    return false;
}

bool IsIndexedAccess(const INST *psInst)
{
    return psInst->eOpcode == IIDXLOAD || psInst->eOpcode == IIDXSTORE;
}

void RecordInst(const INST *psInst, bool bSecondary, SHARED_USE *psUse)
{
    std::vector<uint8_t> *pabRead = bSecondary ? &psUse->abReadInside : &psUse->abReadOutside;
    for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
        const ARG *psArg = &psInst->asArg[uArg];
        if (psArg->uType != QLU_REGTYPE_SHARED)
            continue;
        Mark(pabRead, psArg->uNumber);
        if (IsIndexedAccess(psInst) && psArg->uNumber < psUse->uLowestIndexedBase)
            psUse->uLowestIndexedBase = psArg->uNumber;
    }
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        const ARG *psOld = psInst->apsOldDest != NULL ? psInst->apsOldDest[uDest] : NULL;
        if (psOld != NULL && psOld->uType == QLU_REGTYPE_SHARED)
            Mark(pabRead, psOld->uNumber);
        const ARG *psDest = &psInst->asDest[uDest];
        if (psDest->uType != QLU_REGTYPE_SHARED)
            continue;
        /* Another program writing a shared register is read by the hardware
         * across instances: count it as a use. */
        Mark(bSecondary ? &psUse->abWrittenInside : &psUse->abReadOutside, psDest->uNumber);
        if (IsIndexedAccess(psInst) && psDest->uNumber < psUse->uLowestIndexedBase)
            psUse->uLowestIndexedBase = psDest->uNumber;
    }
}

void RecordFixedReg(COMPILER_STATE *, FIXED_REG *psFixedReg, void *pvUse)
{
    SHARED_USE *psUse = static_cast<SHARED_USE *>(pvUse);
    /* The secondary program's own bindings are the results themselves. */
    if (psFixedReg->eProgram == PROGRAM_SECONDARY)
        return;
    if (psFixedReg->sPReg.uType != QLU_REGTYPE_SHARED ||
        psFixedReg->sPReg.uNumber == ANY_REG_NUMBER)
        return;
    for (uint32_t uReg = 0; uReg < psFixedReg->uConsecutiveRegsCount; uReg++)
        Mark(&psUse->abReadOutside, psFixedReg->sPReg.uNumber + uReg);
}

SHARED_USE CollectSharedUses(COMPILER_STATE *psState)
{
    SHARED_USE sUse;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        bool bSecondary = psFunc == psState->psSecAttrProg;
        const CFG *psCfg = &psFunc->sCfg;
        for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++)
            for (const INST *psInst = GetFirstInst(psCfg->apsAllBlocks[uIdx]); psInst != NULL;
                 psInst = GetNextInst(psInst))
                RecordInst(psInst, bSecondary, &sUse);
    }
    ForAllFixedRegs(psState, RecordFixedReg, &sUse);
    return sUse;
}

bool IsVariableSpillSizeConst(const COMPILER_STATE *psState, const IN_REGISTER_CONST *psConst)
{
    if (psState->psSAOffsets->eShaderType != QLU_SHADERTYPE_COMPUTE ||
        psState->sShader.psCS == NULL || !psState->sShader.psCS->bSpillBufferIsVariableLength)
        return false;
    return psConst->uSrcBuffer == QLU_CONSTBUFFERID_SCRATCH &&
           psConst->eFormat == INREGISTER_CONST_FORMAT_SCRATCH_SIZE;
}

bool ConstFormatKeepsIt(uint32_t eFormat)
{
    return eFormat == INREGISTER_CONST_FORMAT_KEEP_RESULT ||
           eFormat == INREGISTER_CONST_FORMAT_PADDING ||
           eFormat == INREGISTER_CONST_FORMAT_KEEP_PENDING ||
           eFormat == INREGISTER_CONST_FORMAT_KEEP;
}

bool IsResultNeeded(COMPILER_STATE *psState, const SAPROG_RESULT *psResult, const SHARED_USE &sUse)
{
    if (psResult->bPartOfRange)
        return true;
    const FIXED_REG *psFixedReg =
        psResult->psInFixedReg != NULL ? psResult->psInFixedReg : psResult->psOutFixedReg;
    if (psFixedReg == NULL || psFixedReg->sPReg.uType != QLU_REGTYPE_SHARED ||
        psFixedReg->sPReg.uNumber == ANY_REG_NUMBER)
        return true;
    uint32_t uFirst = psFixedReg->sPReg.uNumber, uCount = psResult->uNumHwRegisters;
    if (sUse.uLowestIndexedBase != QLU_UNDEF && uFirst + uCount > sUse.uLowestIndexedBase)
        return true;
    if (AnyMarked(sUse.abReadOutside, uFirst, uCount))
        return true;
    if (psResult->eType == SAPROG_RESULT_TYPE_CALC)
        return AnyMarked(sUse.abWrittenInside, uFirst, uCount);
    QLU_ASSERT(psState, psResult->eType == SAPROG_RESULT_TYPE_DRIVERLOADED);
    const IN_REGISTER_CONST *psConst = psResult->psDriverConst;
    if (psConst != NULL &&
        (ConstFormatKeepsIt(psConst->eFormat) || IsVariableSpillSizeConst(psState, psConst)))
        return true;
    return AnyMarked(sUse.abReadInside, uFirst, uCount);
}

} // namespace

void DropConstCalcResults(COMPILER_STATE *psState)
{
    /* Before the secondary program has its registers the instructions still
     * name temporaries and say nothing about shared registers. */
    if ((psState->uFlags & QLU_FLAGS_SECONDARY_HW_REGISTERS_ASSIGNED) == 0)
        return;
    CONST_CALC_PROG *psProg = &psState->sConstCalcProg;
    if (psProg->psResultHead == NULL)
        return;
    SHARED_USE sUse = CollectSharedUses(psState);
    /* From the top down, so that a run of dropped topmost results gives all
     * of its registers back. */
    SAPROG_RESULT *psPrev;
    for (SAPROG_RESULT *psResult = psProg->psResultTail; psResult != NULL; psResult = psPrev) {
        psPrev = psResult->sListEntry.psPrev;
        if (IsResultNeeded(psState, psResult, sUse))
            continue;
        if (psResult->psDriverConst != NULL)
            DropInRegisterConstant(psState, psResult->psDriverConst);
        else
            DropConstCalcResult(psState, psResult);
    }
}
