/*
 * Hardware constant registers.
 */
#include "opt/regpack.h"

#include "data/rbtree.h"
#include "ir/fixedreg.h"
#include "ir/vregister.h"
#include "opt/reggroup.h"
#include "usedef.h"
#include <cstring>

#include "inst.h"

/* Byte selects index the four bytes of a 32-bit constant. */
static const uint32_t HW_CONST_LAST_BYTE_SELECT = 3;

uint32_t FindHardwareConstantEx(COMPILER_STATE *psState, uint32_t uValue, uint32_t uMask,
                                uint32_t uCount, uint32_t uByteStep, uint32_t *puByteSelect)
{
    QLU_ASSERT(psState, uCount <= ISA_C_ECOUNT);
    QLU_ASSERT(psState, uByteStep > 0);
    for (uint32_t uConstIdx = 0; uConstIdx < uCount; uConstIdx++) {
        uint32_t uConst = GetHardwareConstantValue(psState, uConstIdx);
        /* A select of 4 would shift by the whole word: stop at the last byte. */
        for (uint32_t uSelect = 0; uSelect <= HW_CONST_LAST_BYTE_SELECT; uSelect += uByteStep) {
            if ((((uConst >> (8 * uSelect)) ^ uValue) & uMask) != 0)
                continue;
            if (puByteSelect != NULL)
                *puByteSelect = uSelect;
            else
                QLU_ASSERT(psState, uSelect == 0);
            return uConstIdx;
        }
    }
    return QLU_UNDEF;
}

uint32_t FindHardwareConstant(COMPILER_STATE *psState, uint32_t uValue)
{
    return FindHardwareConstantEx(psState, uValue, 0xFFFFFFFFu, ISA_C_ECOUNT, 4, NULL);
}

uint32_t FindHardwareConstantF32(COMPILER_STATE *psState, float fValue)
{
    uint32_t uBits;
    memcpy(&uBits, &fValue, sizeof(uBits));
    return FindHardwareConstant(psState, uBits);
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

/*
 * In-register constants and the results of the constant-calculation program.
 *
 * Values the same for every instance live in shared registers: loaded by the
 * driver (literals, buffer words) or computed once by the secondary program.
 * Each such value is a SAPROG_RESULT bound through fixed registers of the
 * secondary program to the temporary that stands for it; the shared-register
 * budget is counted here and handed out by the reservations of SHADD_SET.
 */

namespace {

/*
 * The three record lists here (results, driver-loaded results, constants)
 * are doubly linked through links of their own; LINKS gives the record's
 * previous and next fields.
 */
template <typename T, typename LINKS>
void DListAppend(T **ppsHead, T **ppsTail, T *psItem, LINKS fnLinks)
{
    fnLinks(psItem).first = *ppsTail;
    fnLinks(psItem).second = NULL;
    if (*ppsTail != NULL)
        fnLinks(*ppsTail).second = psItem;
    else
        *ppsHead = psItem;
    *ppsTail = psItem;
}

template <typename T, typename LINKS>
void DListRemove(T **ppsHead, T **ppsTail, T *psItem, LINKS fnLinks)
{
    T *psPrev = fnLinks(psItem).first, *psNext = fnLinks(psItem).second;
    if (psPrev != NULL)
        fnLinks(psPrev).second = psNext;
    else
        *ppsHead = psNext;
    if (psNext != NULL)
        fnLinks(psNext).first = psPrev;
    else
        *ppsTail = psPrev;
}

template <typename T> struct LINK_REFS {
    T *&first;
    T *&second;
};

LINK_REFS<SAPROG_RESULT> ResultLinks(SAPROG_RESULT *psResult)
{
    return {psResult->sListEntry.psPrev, psResult->sListEntry.psNext};
}

LINK_REFS<SAPROG_RESULT> DriverLoadedLinks(SAPROG_RESULT *psResult)
{
    return {psResult->sDriverLoadedEntry.psPrev, psResult->sDriverLoadedEntry.psNext};
}

LINK_REFS<IN_REGISTER_CONST> ConstLinks(IN_REGISTER_CONST *psConst)
{
    return {psConst->psPrev, psConst->psNext};
}

CONST_CALC_PROG *CalcProg(COMPILER_STATE *psState)
{
    return &psState->sConstCalcProg;
}

bool SharedNumbersAssigned(const COMPILER_STATE *psState)
{
    return (psState->uFlags & QLU_FLAGS_ASSIGNED_SHARED_REGNUMS) != 0;
}

bool SecondaryRegistersAssigned(const COMPILER_STATE *psState)
{
    return (psState->uFlags & QLU_FLAGS_SECONDARY_HW_REGISTERS_ASSIGNED) != 0;
}

FIXED_REG *AddResultFixedReg(COMPILER_STATE *psState, uint32_t eLocation, uint32_t uHwNum,
                             uint32_t uTemp, bool bPartOfRange, uint32_t uArrayNum,
                             uint32_t uArrayOffset)
{
    FIXED_REG *psFixedReg =
        AddFixedReg(psState, PROGRAM_SECONDARY, eLocation, QLU_REGTYPE_SHARED, uHwNum, 1);
    psFixedReg->uVRegType = QLU_REGTYPE_TEMP;
    psFixedReg->auVRegNum[0] = uTemp;
    if (bPartOfRange) {
        psFixedReg->uRegArrayIdx = uArrayNum;
        psFixedReg->uRegArrayOffset = uArrayOffset;
    }
    if (eLocation == FIXED_REG_LOCATION_INPUT)
        UseDefAddFixedRegDef(psState, psFixedReg, 0);
    else
        UseDefAddFixedRegUse(psState, psFixedReg, 0);
    return psFixedReg;
}

const FIXED_REG *ResultFixedReg(const SAPROG_RESULT *psResult)
{
    return psResult->psInFixedReg != NULL ? psResult->psInFixedReg : psResult->psOutFixedReg;
}

void FreeResultFixedReg(COMPILER_STATE *psState, FIXED_REG *psFixedReg)
{
    if (psFixedReg == NULL)
        return;
    if (psFixedReg->eLocation == FIXED_REG_LOCATION_INPUT)
        UseDefDropFixedRegDef(psState, psFixedReg, 0);
    else
        UseDefDropFixedRegUse(psState, psFixedReg, 0);
    FreeFixedReg(psState, psFixedReg);
}

} // namespace

SAPROG_RESULT *AddConstCalcResult(COMPILER_STATE *psState, uint32_t uTemp, uint32_t eType,
                                  bool bPartOfRange, uint32_t uArrayNum, uint32_t uArrayOffset)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    QLU_ASSERT(psState,
               eType == SAPROG_RESULT_TYPE_CALC || eType == SAPROG_RESULT_TYPE_DRIVERLOADED);
    uint32_t uHwNum = ANY_REG_NUMBER;
    if (SharedNumbersAssigned(psState) && eType == SAPROG_RESULT_TYPE_DRIVERLOADED) {
        bool bTaken = AllocSharedHwRegs(psState, 1, &uHwNum, NULL);
        QLU_ASSERT(psState, bTaken);
    }
    SAPROG_RESULT *psResult = (SAPROG_RESULT *)PoolAlloc(psState, sizeof(SAPROG_RESULT));
    memset(psResult, 0, sizeof(*psResult));
    if (eType != SAPROG_RESULT_TYPE_CALC)
        psResult->psInFixedReg = AddResultFixedReg(psState, FIXED_REG_LOCATION_INPUT, uHwNum, uTemp,
                                                   bPartOfRange, uArrayNum, uArrayOffset);
    psResult->psOutFixedReg = AddResultFixedReg(psState, FIXED_REG_LOCATION_OUTPUT, uHwNum, uTemp,
                                                bPartOfRange, uArrayNum, uArrayOffset);
    psResult->bPartOfRange = bPartOfRange ? 1 : 0;
    psResult->uNumHwRegisters = 1;
    psResult->eType = eType;
    if (eType == SAPROG_RESULT_TYPE_DRIVERLOADED) {
        DListAppend(&psProg->psDriverLoadedHead, &psProg->psDriverLoadedTail, psResult,
                    DriverLoadedLinks);
        if (psProg->psInRegisterConstSharedRegister != NULL)
            IntermediateRegisterMapSet(psState, psProg->psInRegisterConstSharedRegister, uTemp,
                                       psResult);
    }
    if (psState->psRegisterGroups != NULL && !bPartOfRange) {
        REGISTER_GROUP *psNode = FindOrCreateRegisterGroup(psState, uTemp);
        psNode->psFixedReg = psResult->psOutFixedReg;
        psNode->uFixedRegOffset = 0;
        VREGISTER *psVReg = GetVRegister(psState, QLU_REGTYPE_TEMP, uTemp);
        if (psVReg != NULL)
            psVReg->sValidHwRegisterMask = 1u << QLU_REGTYPE_SHARED;
    }
    DListAppend(&psProg->psResultHead, &psProg->psResultTail, psResult, ResultLinks);
    psProg->uNumResults++;
    if (eType == SAPROG_RESULT_TYPE_CALC)
        psProg->uNumInstResults++;
    if (bPartOfRange)
        SetRegisterUniform(psState, QLU_REGTYPE_REGARRAY, uArrayNum);
    else
        SetRegisterUniform(psState, QLU_REGTYPE_TEMP, uTemp);
    psProg->uConstSharedRegCount++;
    return psResult;
}

uint32_t AddConstCalcResultTemp(COMPILER_STATE *psState)
{
    uint32_t uTemp = GetNextTempRegister(psState);
    AddConstCalcResult(psState, uTemp, SAPROG_RESULT_TYPE_CALC, false, QLU_UNDEF, 0);
    return uTemp;
}

void DropConstCalcResult(COMPILER_STATE *psState, SAPROG_RESULT *psResult)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    uint32_t uWindowStart = psState->psSAOffsets->uInRegisterConstantOffset;
    if (SharedNumbersAssigned(psState)) {
        const FIXED_REG *psFixedReg = ResultFixedReg(psResult);
        QLU_ASSERT(psState, psFixedReg->sPReg.uType == QLU_REGTYPE_SHARED);
        QLU_ASSERT(psState, psFixedReg->sPReg.uNumber >= uWindowStart);
        uint32_t uOffset = psFixedReg->sPReg.uNumber - uWindowStart;
        QLU_ASSERT(psState, uOffset + psResult->uNumHwRegisters <= psProg->uConstSharedRegCount);
        /* Only the topmost registers can be given back. */
        if (uOffset + psResult->uNumHwRegisters == psProg->uConstSharedRegCount) {
            QLU_ASSERT(psState, psResult == psProg->psResultTail);
            if (psProg->uConstSharedRegCount - psResult->uNumHwRegisters >=
                psProg->uMinConstSharedRegCount)
                psProg->uConstSharedRegCount -= psResult->uNumHwRegisters;
        }
    } else {
        QLU_ASSERT(psState, psProg->uConstSharedRegCount >= psResult->uNumHwRegisters);
        psProg->uConstSharedRegCount -= psResult->uNumHwRegisters;
    }

    DListRemove(&psProg->psResultHead, &psProg->psResultTail, psResult, ResultLinks);
    QLU_ASSERT(psState, psProg->uNumResults > 0);
    psProg->uNumResults--;

    if (psResult->eType == SAPROG_RESULT_TYPE_DRIVERLOADED) {
        if (psResult->psDriverConst != NULL) {
            QLU_ASSERT(psState, psResult->psDriverConst->psResult == psResult);
            psResult->psDriverConst->psResult = NULL;
        }
        DListRemove(&psProg->psDriverLoadedHead, &psProg->psDriverLoadedTail, psResult,
                    DriverLoadedLinks);
        const FIXED_REG *psFixedReg = ResultFixedReg(psResult);
        if (psProg->psInRegisterConstSharedRegister != NULL &&
            psFixedReg->uVRegType == QLU_REGTYPE_TEMP && psFixedReg->uConsecutiveRegsCount == 1)
            IntermediateRegisterMapSet(psState, psProg->psInRegisterConstSharedRegister,
                                       psFixedReg->auVRegNum[0], NULL);
    } else {
        QLU_ASSERT(psState, psResult->eType == SAPROG_RESULT_TYPE_CALC);
        QLU_ASSERT(psState, psProg->uNumInstResults > 0);
        psProg->uNumInstResults--;
    }
    if (psState->psRegisterGroups != NULL) {
        REGISTER_GROUP *psNode = FindRegisterGroup(psState, ResultFixedReg(psResult)->auVRegNum[0]);
        if (psNode != NULL && (psNode->psFixedReg == psResult->psOutFixedReg ||
                               psNode->psFixedReg == psResult->psInFixedReg)) {
            psNode->psFixedReg = NULL;
            psNode->uFixedRegOffset = QLU_UNDEF;
        }
    }
    FreeResultFixedReg(psState, psResult->psInFixedReg);
    FreeResultFixedReg(psState, psResult->psOutFixedReg);
    PoolFree(psState, &psResult, sizeof(SAPROG_RESULT));
}

IN_REGISTER_CONST *GetOrAddBufferConstant(COMPILER_STATE *psState, uint32_t uNum, uint32_t eFormat,
                                          uint32_t uBuffer, uint32_t uReg, uint32_t uArray,
                                          uint32_t uArrayOffset, uint32_t *puRegOut)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_ASSIGNED_TEMPORARY_REGNUMS) == 0);
    QLU_ASSERT(psState, uBuffer < QLU_CONSTBUFFERID_COUNT);
    if (uBuffer == UF_CONSTBUFFERID_QLU_UNDEF) {
        QLU_ASSERT(psState, SharedNumbersAssigned(psState));
        psState->bUndefConstsBufferInUse = 1;
    } else if (uBuffer == UF_CONSTBUFFERID_STATIC && SharedNumbersAssigned(psState) &&
               psState->bUndefConstsBufferInUse) {
        uBuffer = UF_CONSTBUFFERID_QLU_UNDEF;
    }
    if (uReg == QLU_UNDEF)
        uReg = GetNextTempRegister(psState);
    bool bPartOfRange = uArray != QLU_UNDEF;
    SAPROG_RESULT *psResult = AddConstCalcResult(psState, uReg, SAPROG_RESULT_TYPE_DRIVERLOADED,
                                                 bPartOfRange, uArray, uArrayOffset);
    IN_REGISTER_CONST *psConst = (IN_REGISTER_CONST *)PoolAlloc(psState, sizeof(IN_REGISTER_CONST));
    memset(psConst, 0, sizeof(*psConst));
    psConst->eFormat = eFormat;
    psConst->uNum = uNum;
    psConst->uSrcBuffer = uBuffer;
    psConst->psResult = psResult;
    psResult->psDriverConst = psConst;
    DListAppend(&psProg->psInRegisterConstHead, &psProg->psInRegisterConstTail, psConst,
                ConstLinks);
    psProg->uInRegisterConstantCount++;
    if (eFormat == INREGISTER_CONST_FORMAT_STATIC) {
        if (psProg->psValueMap == NULL)
            psProg->psValueMap = IntermediateRegisterMapCreate(psState);
        IN_REGISTER_CONST *psFirst =
            (IN_REGISTER_CONST *)IntermediateRegisterMapGet(psProg->psValueMap, uNum);
        if (psFirst == NULL) {
            IntermediateRegisterMapSet(psState, psProg->psValueMap, uNum, psConst);
        } else {
            while (psFirst->psNextSameValue != NULL)
                psFirst = psFirst->psNextSameValue;
            psFirst->psNextSameValue = psConst;
        }
    }
    if (puRegOut != NULL)
        *puRegOut = uReg;
    return psConst;
}

void DropInRegisterConstant(COMPILER_STATE *psState, IN_REGISTER_CONST *psConst)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    if (psConst->psResult != NULL)
        DropConstCalcResult(psState, psConst->psResult);
    if (psConst->eFormat == INREGISTER_CONST_FORMAT_STATIC && psProg->psValueMap != NULL) {
        IN_REGISTER_CONST *psFirst =
            (IN_REGISTER_CONST *)IntermediateRegisterMapGet(psProg->psValueMap, psConst->uNum);
        if (psFirst == psConst) {
            IntermediateRegisterMapSet(psState, psProg->psValueMap, psConst->uNum,
                                       psConst->psNextSameValue);
        } else {
            while (psFirst != NULL && psFirst->psNextSameValue != psConst)
                psFirst = psFirst->psNextSameValue;
            if (psFirst != NULL)
                psFirst->psNextSameValue = psConst->psNextSameValue;
        }
    }
    DListRemove(&psProg->psInRegisterConstHead, &psProg->psInRegisterConstTail, psConst,
                ConstLinks);
    QLU_ASSERT(psState, psProg->uInRegisterConstantCount > 0);
    psProg->uInRegisterConstantCount--;
    PoolFree(psState, &psConst, sizeof(IN_REGISTER_CONST));
}

/* Formats whose constants are kept when unused, and the state that moves to one. */
#define INREGISTER_CONST_FORMAT_KEEP_PENDING 10u
#define INREGISTER_CONST_FORMAT_KEEP 11u

bool DropUnusedInRegisterConstant(COMPILER_STATE *psState, IN_REGISTER_CONST *psConst)
{
    const FIXED_REG *psFixedReg = ResultFixedReg(psConst->psResult);
    QLU_ASSERT(psState, psFixedReg->uConsecutiveRegsCount == 1);
    QLU_ASSERT(psState, psFixedReg->uVRegType == QLU_REGTYPE_TEMP);
    USEDEF_CHAIN *psChain =
        UseDefGetChainIfValid(psState, QLU_REGTYPE_TEMP, psFixedReg->auVRegNum[0]);
    if (psChain != NULL && UseDefChainGetLiveChanMask(psState, psChain) != 0)
        return false;
    if (psConst->eFormat == INREGISTER_CONST_FORMAT_KEEP)
        return false;
    if (psConst->eFormat == INREGISTER_CONST_FORMAT_KEEP_PENDING) {
        psConst->eFormat = INREGISTER_CONST_FORMAT_KEEP;
        return false;
    }
    DropInRegisterConstant(psState, psConst);
    return true;
}

void InitArgFromConst(COMPILER_STATE *psState, const IN_REGISTER_CONST *psConst, ARG *psArgOut)
{
    const FIXED_REG *psFixedReg = ResultFixedReg(psConst->psResult);
    QLU_ASSERT(psState, psFixedReg->uConsecutiveRegsCount == 1);
    InitArg(psArgOut);
    if (SecondaryRegistersAssigned(psState)) {
        psArgOut->uType = psFixedReg->sPReg.uType;
        psArgOut->uNumber = psFixedReg->sPReg.uNumber;
        return;
    }
    psArgOut->uType = psFixedReg->uVRegType;
    psArgOut->uNumber = psFixedReg->auVRegNum[0];
    if (psFixedReg->uRegArrayIdx != QLU_UNDEF) {
        psArgOut->uType = QLU_REGTYPE_REGARRAY;
        psArgOut->uNumber = psFixedReg->uRegArrayIdx;
        psArgOut->uArrayOffset = psFixedReg->uRegArrayOffset;
    }
}

bool AllocSharedHwRegs(COMPILER_STATE *psState, uint32_t uCount, uint32_t *puTake, uint32_t *puTest)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    uint32_t uWindowStart = psState->psSAOffsets->uInRegisterConstantOffset;
    if (psProg->uNextSharedRegisterHardwareNum < uWindowStart)
        psProg->uNextSharedRegisterHardwareNum = uWindowStart;
    uint32_t uNext = psProg->uNextSharedRegisterHardwareNum;
    bool bFits =
        (uint64_t)uNext + uCount <= (uint64_t)uWindowStart + psProg->uInRegisterConstantLimit;
    if (puTest != NULL)
        *puTest = uNext;
    if (puTake != NULL) {
        QLU_ASSERT(psState, bFits);
        *puTake = uNext;
        psProg->uNextSharedRegisterHardwareNum = uNext + uCount;
    }
    return bFits;
}

bool CanAddSharedRegs(COMPILER_STATE *psState, uint32_t uCount, uint32_t *puFirstHwNum)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    uint32_t uFirst = QLU_UNDEF;
    if (SharedNumbersAssigned(psState) && !AllocSharedHwRegs(psState, uCount, NULL, &uFirst))
        return false;
    if (puFirstHwNum != NULL)
        *puFirstHwNum = uFirst;
    return (uint64_t)psProg->uConstSharedRegCount + uCount <= psProg->uInRegisterConstantLimit;
}

/* The calculated-result budget is the shared-register window above the
 * in-register constant offset (uSharedRegisterLimit). */
bool SHAdd_CanAdd(COMPILER_STATE *psState, const SHADD_SET *psSet)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    return (uint64_t)psProg->uConstSharedRegCount + psSet->uNewSHCount + 1 <=
               psProg->uInRegisterConstantLimit &&
           (uint64_t)psProg->uNumInstResults + psSet->uNewCCResultCount + 1 <=
               psProg->uSharedRegisterLimit;
}

void SHAdd_Add(COMPILER_STATE *, SHADD_SET *psSet)
{
    psSet->uNewSHCount++;
    psSet->uNewCCResultCount++;
}

static void SHAdd_Consume(COMPILER_STATE *psState, SHADD_SET *psSet)
{
    QLU_ASSERT(psState, psSet->uNewSHCount > 0 && psSet->uNewCCResultCount > 0);
    psSet->uNewSHCount--;
    psSet->uNewCCResultCount--;
}

void SHAdd_NewSharedTemp(COMPILER_STATE *psState, SHADD_SET *psSet, ARG *psArgOut)
{
    SHAdd_Consume(psState, psSet);
    InitArg(psArgOut);
    psArgOut->uType = QLU_REGTYPE_TEMP;
    psArgOut->uNumber = AddConstCalcResultTemp(psState);
}

void SHAdd_AddResult(COMPILER_STATE *psState, SHADD_SET *psSet, const ARG *psTemp)
{
    SHAdd_Consume(psState, psSet);
    QLU_ASSERT(psState, psTemp->uType == QLU_REGTYPE_TEMP);
    AddConstCalcResult(psState, psTemp->uNumber, SAPROG_RESULT_TYPE_CALC, false, QLU_UNDEF, 0);
}

void SHAdd_NewBufferConstant(COMPILER_STATE *psState, SHADD_SET *psSet,
                             const IN_REGISTER_CONST *psModel, ARG *psArgOut)
{
    QLU_ASSERT(psState, psSet->uNewSHCount >= 1);
    psSet->uNewSHCount--;
    IN_REGISTER_CONST *psConst =
        GetOrAddBufferConstant(psState, psModel->uNum, psModel->eFormat, psModel->uSrcBuffer,
                               QLU_UNDEF, QLU_UNDEF, 0, NULL);
    InitArgFromConst(psState, psConst, psArgOut);
}

bool TryAllocSharedTemp(COMPILER_STATE *psState, ARG *psArgOut)
{
    SHADD_SET sSet = {0, 0};
    if ((psState->uCompilerFlags & UF_EXTRACTCONSTANTCALCS) == 0 || !SHAdd_CanAdd(psState, &sSet))
        return false;
    SHAdd_Add(psState, &sSet);
    SHAdd_NewSharedTemp(psState, &sSet, psArgOut);
    return true;
}

namespace {

/* The k-th constant after psFirst in creation order holds value k of the run
 * and its temporary is the k-th group member after psFirst's. */
bool RunMatches(COMPILER_STATE *psState, const IN_REGISTER_CONST *psFirst, const uint32_t *auValues,
                uint32_t uCount)
{
    const REGISTER_GROUP *psNode =
        FindRegisterGroup(psState, ResultFixedReg(psFirst->psResult)->auVRegNum[0]);
    const IN_REGISTER_CONST *psConst = psFirst;
    for (uint32_t uValue = 1; uValue < uCount; uValue++) {
        psConst = psConst->psNext;
        psNode = psNode != NULL ? psNode->psNext : NULL;
        if (psConst == NULL || psNode == NULL || psConst->psResult == NULL)
            return false;
        if (ResultFixedReg(psConst->psResult)->auVRegNum[0] != psNode->uRegister)
            return false;
        uint32_t uHeld;
        if (psConst->eFormat == INREGISTER_CONST_FORMAT_STATIC)
            uHeld = psConst->uNum;
        else if (psConst->eFormat != 1u || psConst->uSrcBuffer != UF_CONSTBUFFERID_STATIC ||
                 !GetStaticConstantValue(psState, psConst->uNum / 4, psConst->uNum % 4, &uHeld))
            return false;
        if (uHeld != auValues[uValue])
            return false;
    }
    return true;
}

} // namespace

bool LookupInRegisterConstants(COMPILER_STATE *psState, const uint32_t *auValues, uint32_t uCount,
                               uint32_t *puFirstRegNum, IN_REGISTER_CONST **apsConstsOut,
                               ARG *asArgsOut)
{
    CONST_CALC_PROG *psProg = CalcProg(psState);
    QLU_ASSERT(psState, uCount >= 1);
    IN_REGISTER_CONST *psFound = NULL;
    if (psProg->psValueMap != NULL) {
        for (IN_REGISTER_CONST *psCandidate =
                 (IN_REGISTER_CONST *)IntermediateRegisterMapGet(psProg->psValueMap, auValues[0]);
             psCandidate != NULL && psFound == NULL; psCandidate = psCandidate->psNextSameValue)
            if (uCount == 1 || RunMatches(psState, psCandidate, auValues, uCount))
                psFound = psCandidate;
    }
    if (psFound != NULL) {
        if (puFirstRegNum != NULL)
            *puFirstRegNum = SharedNumbersAssigned(psState)
                                 ? ResultFixedReg(psFound->psResult)->sPReg.uNumber
                                 : QLU_UNDEF;
        const IN_REGISTER_CONST *psConst = psFound;
        for (uint32_t uValue = 0; uValue < uCount; uValue++, psConst = psConst->psNext) {
            if (asArgsOut != NULL)
                InitArgFromConst(psState, psConst, &asArgsOut[uValue]);
            if (apsConstsOut != NULL)
                apsConstsOut[uValue] = NULL;
        }
        return true;
    }
    uint32_t uFirst = QLU_UNDEF;
    if (SecondaryRegistersAssigned(psState) || !CanAddSharedRegs(psState, uCount, &uFirst))
        return false;
    if (puFirstRegNum != NULL)
        *puFirstRegNum = uFirst;
    if (asArgsOut != NULL) {
        for (uint32_t uValue = 0; uValue < uCount; uValue++) {
            IN_REGISTER_CONST *psConst =
                GetOrAddBufferConstant(psState, auValues[uValue], INREGISTER_CONST_FORMAT_STATIC,
                                       UF_CONSTBUFFERID_STATIC, QLU_UNDEF, QLU_UNDEF, 0, NULL);
            InitArgFromConst(psState, psConst, &asArgsOut[uValue]);
            if (apsConstsOut != NULL)
                apsConstsOut[uValue] = psConst;
        }
    }
    return true;
}

bool LookupInRegisterConstant(COMPILER_STATE *psState, uint32_t uValue, uint32_t *puRegNum,
                              ARG *psArgOut)
{
    return LookupInRegisterConstants(psState, &uValue, 1, puRegNum, NULL, psArgOut);
}
