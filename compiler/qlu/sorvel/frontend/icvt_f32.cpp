/*
 * Operands of Uniflex instructions as intermediate arguments, one channel at
 * a time: source channels with their scale and modifiers, destination
 * channels with their result scale and saturation, relative indices, and the
 * register kinds that live in memory or register arrays.
 */
#include <string.h>

#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "frontend/uniflex_format.h"
#include "inst.h"
#include "inst_mem.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/fixedreg.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/regpack.h"
#include "regalloc/regalloc.h"

namespace {

const uint32_t FLOAT_ONE = 0x3F800000u;
const uint32_t FLOAT_HALF = 0x3F000000u;
const uint32_t FLOAT_TWO = 0x40000000u;

/* Constant buffers that hold the memory-buffer addresses and sizes when the
 * parameters place them nowhere else. */
const uint32_t DEFAULT_MEMORY_BUFFER_BASE_CB = 25;
const uint32_t DEFAULT_MEMORY_BUFFER_SIZE_CB = 30;

/* The address register A0 lives in temporaries 4 to 7. */
const uint32_t ADDRESS_REGISTER_FIRST_TEMP = 4;

bool IsLowPrecisionFormat(UF_REGFORMAT eFormat)
{
    return eFormat == UF_REGFORMAT_F16 || eFormat == UF_REGFORMAT_C10;
}

ARG HwConstArg(COMPILER_STATE *psState, uint32_t uValue)
{
    ARG sArg;
    MakeSpecialConstArg(psState, uValue, &sArg);
    return sArg;
}

ARG ImmArg(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

void SetNegate(COMPILER_STATE *psState, INST *psInst, uint32_t uArg, bool bNegate)
{
    SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArg);
    QLU_ASSERT(psState, psMod != NULL);
    psMod->bNegate = bNegate;
}

/* Appends the instruction that applies source scale uScale to *psArg and
 * makes *psArg its result; bPending is a negation still owed to the value. */
void ApplySourceScale(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                      const UNIFLEX_REGISTER *psSource, uint32_t uScale, bool bPending, ARG *psArg)
{
    ARG sDest = MakeArg(psState, QLU_REGTYPE_TEMP, GetNextTempRegister(psState));
    ARG sOne = HwConstArg(psState, FLOAT_ONE);
    ARG sTwo = HwConstArg(psState, FLOAT_TWO);
    ARG sHalf = HwConstArg(psState, FLOAT_HALF);
    INST *psInst;
    switch (uScale) {
    case UFREG_SMOD_COMPLEMENT:
        psInst = EmitInst2Src(psState, psBlock, NULL, NULL, IFADD, &sDest, psArg, &sOne);
        SetNegate(psState, psInst, 0, !bPending);
        break;
    case UFREG_SMOD_SIGNED:
        psInst = EmitInst3Src(psState, psBlock, NULL, NULL, IFMAD, &sDest, psArg, &sTwo, &sOne);
        SetNegate(psState, psInst, 0, bPending);
        SetNegate(psState, psInst, 2, true);
        break;
    case UFREG_SMOD_BIAS:
        psInst = EmitInst2Src(psState, psBlock, NULL, NULL, IFADD, &sDest, psArg, &sHalf);
        SetNegate(psState, psInst, 0, bPending);
        SetNegate(psState, psInst, 1, true);
        break;
    case UFREG_SMOD_X2:
        psInst = EmitInst2Src(psState, psBlock, NULL, NULL, IFMUL, &sDest, psArg, &sTwo);
        SetNegate(psState, psInst, 0, bPending);
        break;
    default:
        /* Scales 5 to 7 have no meaning: the value would be left in a
         * temporary nothing writes. */
        QLU_ASSERT(psState, !"a defined source scale");
        return;
    }
    SetBit(psInst->auFlag, INST_LOWP, IsLowPrecisionFormat(psSource->eFormat));
    *psArg = sDest;
}

/* A constant of the static-constant buffer whose value is known: a hardware
 * constant (negated through *pbNegate when allowed) or an immediate. */
bool FoldStaticConstant(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psSource, uint32_t uChan,
                        bool bAllowNegatedConst, ARG *psArg, bool *pbNegate)
{
    uint32_t uValue;
    if (!GetStaticConstantValue(psState, psSource->uNum, uChan, &uValue))
        return false;
    if ((uValue & 0x80000000u) != 0 && bAllowNegatedConst) {
        uint32_t uConst = FindHardwareConstant(psState, uValue ^ 0x80000000u);
        if (uConst != QLU_UNDEF) {
            *psArg = MakeArg(psState, QLU_REGTYPE_SPECIAL_CONSTANT, uConst);
            *pbNegate = true;
            return true;
        }
    }
    uint32_t uConst = FindHardwareConstant(psState, uValue);
    if (uConst != QLU_UNDEF)
        *psArg = MakeArg(psState, QLU_REGTYPE_SPECIAL_CONSTANT, uConst);
    else
        *psArg = ImmArg(psState, uValue);
    return true;
}

void ConvertConstantChannel(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                            const UNIFLEX_REGISTER *psSource, uint32_t uChan,
                            bool bAllowNegatedConst, ARG *psArg, bool *pbNegate)
{
    uint32_t uConstBuffNum = psSource->uArrayTag;
    QLU_ASSERT(psState, uConstBuffNum < UF_CONSTBUFFERID_COUNT);
    if (psState->psSAOffsets->asConstBuffDesc[uConstBuffNum].uGenericAccess == 0 &&
        psSource->eRelativeIndex == UFREG_RELATIVEINDEX_NONE &&
        uConstBuffNum == UF_CONSTBUFFERID_STATIC_CONSTANTS &&
        FoldStaticConstant(psState, psSource, uChan, bAllowNegatedConst, psArg, pbNegate))
        return;
    ARG sBuffer = ImmArg(psState, uConstBuffNum);
    LoadConstantChannel(psState, psBlock, psSource, uChan, &sBuffer, psArg);
}

ARG GlobalRegisterArg(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psSource, uint32_t uChan)
{
    QLU_ASSERT(psState, psSource->uNum < KVT_FEATURE_QLU_NUM_GLOBAL_REGISTERS);
    QLU_ASSERT(psState, psSource->eRelativeIndex == UFREG_RELATIVEINDEX_NONE);
    if (uChan != 0)
        return ImmArg(psState, 0);
    ARG sArg;
    GetSpecialRegisterFixedReg(psState, QLU_REGTYPE_SPECIAL_REGISTER, psSource->uNum,
                               PROGRAM_SECONDARY, &sArg, false);
    return sArg;
}

uint32_t SharedRegisterArray(COMPILER_STATE *psState)
{
    QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_CTXSWITCH);
    QLU_ASSERT(psState, psState->sShader.psArrayShader != NULL);
    return psState->sShader.psArrayShader->uRegArrayIdx;
}

/* Gives the instruction the model's predicate and the precise flag. */
void CopyPredicateAndPrecise(COMPILER_STATE *psState, INST *psInst, const INST *psModel,
                             bool bPrecise)
{
    if (psModel != NULL && psModel->sPredSrc.uType != QLU_REGTYPE_DUMMY)
        SetInstPredicate(psState, psInst, &psModel->sPredSrc,
                         GetBit(psModel->auFlag, INST_PRED_NEG));
    SetBit(psInst->auFlag, INST_PRECISE, bPrecise);
}

} // namespace

/* ---- Shared operations ---- */

void ConvertRelativeIndex(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                          const UNIFLEX_REGISTER *psSource, ARG *psIndex, uint32_t *puStrideInBytes)
{
    InitArg(psIndex);
    if (psSource->eRelativeIndex == UFREG_RELATIVEINDEX_NONE) {
        psIndex->uType = QLU_REGTYPE_NOINDEX;
        psIndex->uNumber = QLU_UNDEF;
        psIndex->uArrayOffset = QLU_UNDEF;
        *puStrideInBytes = QLU_UNDEF;
        return;
    }
    if (psSource->eRelativeIndex == UFREG_RELATIVEINDEX_REGISTER) {
        /* The channel comes from the program and becomes a swizzle shift. */
        if (psSource->byIndexRegChan > UFREG_SWIZ_W)
            QLU_ABORT(psState, UF_ERR_INVALID_PROG, "Index register channel out of range");
        UNIFLEX_REGISTER sIndexReg;
        memset(&sIndexReg, 0, sizeof(sIndexReg));
        sIndexReg.eType = (UFREG_TYPE)psSource->eIndexRegType;
        sIndexReg.uNum = psSource->uIndexRegNum;
        sIndexReg.eFormat = UF_REGFORMAT_F32;
        sIndexReg.u.uSwiz = UFREG_SWIZ_NONE;
        ConvertSourceChannel(psState, psBlock, &sIndexReg, psSource->byIndexRegChan, psIndex,
                             false, NULL, false);
    } else {
        QLU_ASSERT(psState, psSource->eRelativeIndex >= UFREG_RELATIVEINDEX_A0X &&
                                psSource->eRelativeIndex <= UFREG_RELATIVEINDEX_A0W);
        uint32_t uChan = (uint32_t)psSource->eRelativeIndex - UFREG_RELATIVEINDEX_A0X;
        *psIndex = MakeArg(psState, QLU_REGTYPE_TEMP, ADDRESS_REGISTER_FIRST_TEMP + uChan);
        if (psState->psDwarfState != NULL)
            RecordRegisterDebugMapping(psState, UFREG_TYPE_ADDRESS, 0, uChan, QLU_REGTYPE_TEMP,
                                       psIndex->uNumber, false);
    }

    if ((psState->uCompilerFlags & (UF_GLSL | UF_OPENCL)) != 0)
        *puStrideInBytes = psSource->uIndexStride * LONG_SIZE;
    else if (psSource->eType == UFREG_TYPE_LOCAL || psSource->eType == UFREG_TYPE_CONTROLPOINT)
        *puStrideInBytes = LONG_SIZE;
    else
        *puStrideInBytes = 4 * LONG_SIZE;
}

void GetScaledRelativeIndex(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                            const UNIFLEX_REGISTER *psSource, ARG *psIndex)
{
    QLU_ASSERT(psState, psSource->eRelativeIndex != UFREG_RELATIVEINDEX_NONE);
    uint32_t uIndexStrideInBytes;
    ConvertRelativeIndex(psState, psBlock, psSource, psIndex, &uIndexStrideInBytes);
    QLU_ASSERT(psState, (uIndexStrideInBytes % LONG_SIZE) == 0);
    if (uIndexStrideInBytes == LONG_SIZE)
        return;
    ARG sScaled = MakeNewTempArg(psState);
    ARG sStride = ImmArg(psState, uIndexStrideInBytes / LONG_SIZE);
    EmitInst2Src(psState, psBlock, NULL, NULL, IUMUL16, &sScaled, psIndex, &sStride);
    *psIndex = sScaled;
}

void EmitIndexedRegArrayAccess(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bLoad,
                               const UNIFLEX_REGISTER *psSource, uint32_t uArray,
                               uint32_t uElementOffset, const ARG *psExtraIndex, ARG *psArg)
{
    ARG sIndex = ImmArg(psState, uElementOffset);
    if (psSource->eRelativeIndex != UFREG_RELATIVEINDEX_NONE) {
        ARG sRelative;
        GetScaledRelativeIndex(psState, psBlock, psSource, &sRelative);
        ARG sSum = MakeNewTempArg(psState);
        EmitInst2Src(psState, psBlock, NULL, NULL, IUADD16, &sSum, &sIndex, &sRelative);
        sIndex = sSum;
    }
    if (psExtraIndex != NULL) {
        ARG sSum = MakeNewTempArg(psState);
        EmitInst2Src(psState, psBlock, NULL, NULL, IUADD16, &sSum, psExtraIndex, &sIndex);
        sIndex = sSum;
    }
    *psArg = MakeNewTempArg(psState);
    ARG sElement = MakeArg(psState, QLU_REGTYPE_REGARRAY, uArray);
    sElement.psRegister = GetVecArrayRegUseDef(psState, uArray);
    sElement.uArrayOffset = 0;
    if (bLoad)
        InsertIDXRWInst(psState, psBlock, NULL, NULL, IIDXLOAD, psArg, &sElement, &sIndex);
    else
        InsertIDXRWInst(psState, psBlock, NULL, NULL, IIDXSTORE, &sElement, psArg, &sIndex);
}

void MakeRegArrayElementArg(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                            const UNIFLEX_REGISTER *psSource, uint32_t uElementOffset,
                            const ARG *psExtraIndex, bool bLoad, uint32_t uArray, ARG *psArg)
{
    if (psSource->eRelativeIndex == UFREG_RELATIVEINDEX_NONE && psExtraIndex == NULL) {
        *psArg = MakeArg(psState, QLU_REGTYPE_REGARRAY, uArray);
        psArg->psRegister = GetVecArrayRegUseDef(psState, uArray);
        psArg->uArrayOffset = uElementOffset;
        return;
    }
    EmitIndexedRegArrayAccess(psState, psBlock, bLoad, psSource, uArray, uElementOffset,
                              psExtraIndex, psArg);
}

void EmitConstantLoadInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                          uint32_t uStaticOffset, const ARG *psBuffer, const ARG *psDynIndex,
                          uint32_t uStride, ARG *psArg, uint32_t uExtra)
{
    *psArg = MakeNewTempArg(psState);
    ARG sOffset = ImmArg(psState, uStaticOffset);
    INST *psInst = EmitInst3Src(psState, psBlock, NULL, psBefore, ILOADCONST, psArg, psBuffer,
                                &sOffset, psDynIndex);
    LOADCONST_PARAMS *psParams = psInst->u.psLoadConst;
    psParams->eFormat = 0;
    /* A constant index has no stride: the offset alone locates the word. */
    psParams->uStride = IsImmediateOrSpecialConstArg(psDynIndex) ? QLU_UNDEF : uStride;
    psParams->uBuffer = (psState->uCompilerFlags & UF_GLSL) != 0 ? uExtra : 0;
    psParams->uOffset = uStaticOffset;
}

void EmitLoadConstant(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore,
                      uint32_t uBufferNum, uint32_t uStaticOffset, const ARG *psDynIndex,
                      uint32_t uStride, ARG *psArg)
{
    ARG sBuffer = ImmArg(psState, uBufferNum), sNoIndex = ImmArg(psState, 0);
    EmitConstantLoadInst(psState, psBlock, psBefore, uStaticOffset, &sBuffer,
                         psDynIndex != NULL ? psDynIndex : &sNoIndex, uStride, psArg, 0);
}

void LoadConstantChannel(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                         const UNIFLEX_REGISTER *psSource, uint32_t uChan, const ARG *psBuffer,
                         ARG *psArg)
{
    ARG sIndex;
    uint32_t uStride;
    ConvertRelativeIndex(psState, psBlock, psSource, &sIndex, &uStride);
    const ARG *psDynIndex = psSource->eRelativeIndex != UFREG_RELATIVEINDEX_NONE ? &sIndex : NULL;
    EmitLoadConstant(psState, psBlock, NULL, psBuffer->uNumber, 4 * psSource->uNum + uChan,
                     psDynIndex, uStride, psArg);
}

void LoadMemoryBufferBase(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uTag,
                          ARG asBase[2])
{
    const UNIFLEX_MEMORY_BUFFER_DESC *psTable = psState->psSAOffsets->psMemoryBuffers;
    uint32_t uBuffer = DEFAULT_MEMORY_BUFFER_BASE_CB;
    uint32_t uLocation = 2 * uTag;
    if (psTable != NULL && uTag < psTable->uCount &&
        psTable->asLocations[uTag].uConstBuffer != QLU_UNDEF) {
        uBuffer = psTable->asLocations[uTag].uConstBuffer;
        uLocation = psTable->asLocations[uTag].uBaseLocation;
    }
    for (uint32_t uWord = 0; uWord < 2; uWord++)
        EmitLoadConstant(psState, psBlock, NULL, uBuffer, uLocation + uWord, NULL, QLU_UNDEF,
                         &asBase[uWord]);
}

void ConvertMemoryBufferOperand(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                const UNIFLEX_REGISTER *psSource, uint32_t uChan, bool bLoad,
                                uint32_t uTemp)
{
    QLU_ASSERT(psState, psSource->eType == UFREG_TYPE_MEMORY_BUFFER ||
                            psSource->eType == UFREG_TYPE_MEMORY_BUFFER_COHERENT);
    ARG asBase[2];
    LoadMemoryBufferBase(psState, psBlock, psSource->uArrayTag, asBase);

    ARG sIndex;
    uint32_t uStride;
    ConvertRelativeIndex(psState, psBlock, psSource, &sIndex, &uStride);
    bool bIndexed = psSource->eRelativeIndex != UFREG_RELATIVEINDEX_NONE;

    uint32_t uOffset = LONG_SIZE * (4 * psSource->uNum + uChan);
    uint32_t eOffsetSign = QLU_SIGNEDNESS_UNSIGNED + ((int32_t)uOffset >= 0 ? 1 : 0);

    bool bRangeCheck = (psState->uCompilerFlags2 & UF2_RANGE_CHECK_SSBOS) != 0;
    ARG sSize;
    if (bRangeCheck) {
        const UNIFLEX_MEMORY_BUFFER_DESC *psTable = psState->psSAOffsets->psMemoryBuffers;
        uint32_t uTag = psSource->uArrayTag;
        if (psTable != NULL && uTag < psTable->uCount &&
            psTable->asLocations[uTag].uConstBuffer != QLU_UNDEF)
            EmitLoadConstant(psState, psBlock, NULL, psTable->asLocations[uTag].uConstBuffer,
                             psTable->asLocations[uTag].uSizeLocation, NULL, QLU_UNDEF, &sSize);
        else
            EmitLoadConstant(psState, psBlock, NULL, DEFAULT_MEMORY_BUFFER_SIZE_CB, uTag, NULL,
                             QLU_UNDEF, &sSize);
    }

    INST *psMemInst = EmitLoadStoreInst(psState, psBlock, NULL, NULL, bLoad, false, 1, LONG_SIZE,
                                        asBase, uOffset, eOffsetSign, bIndexed ? &sIndex : NULL,
                                        bIndexed ? uStride : 0, QLU_SIGNEDNESS_UNKNOWN);
    ARG sData = MakeArg(psState, QLU_REGTYPE_TEMP, uTemp);
    if (bLoad)
        SetDestFromArg(psState, psMemInst, 0, &sData);
    else
        SetSrcFromArg(psState, psMemInst, MEM_FIXED_SOURCE_COUNT, &sData);
    if (bRangeCheck) {
        SetMemStartAddrArgs(psState, psMemInst, asBase);
        SetMemBufferSizeArg(psState, psMemInst, &sSize);
    }

    /* Instances whose per-instance condition is off must not store. */
    if (!bLoad && psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_PIXEL) {
        ARG sCondition, sZero = ImmArg(psState, 0), sPred;
        GetMainSpecialRegisterArg(psState, &sCondition);
        EmitTestToNewPredicate(psState, psBlock, NULL, psMemInst, &sPred, IICOMP32, TEST_TYPE_NEQ,
                               &sCondition, &sZero);
        SetInstPredicate(psState, psMemInst, &sPred, false);
    }

    AddInstMemDepWholeBuffer(psState, psMemInst, LDST_BUFFER_TYPE_MEMORY);
    if (psSource->eType == UFREG_TYPE_MEMORY_BUFFER_COHERENT)
        SetMemAccessMode(psState, psMemInst, 1);
}

void CreateLocalMemoryArrays(COMPILER_STATE *psState)
{
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
    QLU_ASSERT(psState, psCS != NULL);
    uint32_t uCount = psSAOffsets->uLocalMemoryCount;
    psCS->uSingleLocalMemArray = QLU_UNDEF;
    psCS->bVariableLengthRegionInMemory = 0;
    QLU_ASSERT(psState, uCount == 0 || psSAOffsets->asLocalMem != NULL);
    for (uint32_t uRegion = 0; uRegion < uCount; uRegion++) {
        const UNIFLEX_LOCAL_MEMORY_REGION *psRegion = &psSAOffsets->asLocalMem[uRegion];
        if (psRegion->bInMemory && psRegion->uSizeInDwords == QLU_UNDEF)
            psCS->bVariableLengthRegionInMemory = 1;
    }
    if (uCount == 0) {
        psCS->uSingleLocalMemArray = AddVecArrayReg(psState, ARRAY_TYPE_LOCAL_MEMORY, -1,
                                                    QLU_REGTYPE_LOCAL_MEM, LOCAL_MEMORY_STORE_WORDS);
        return;
    }
    QLU_ASSERT(psState, psCS->asLocalMem);
    for (uint32_t uRegion = 0; uRegion < uCount; uRegion++) {
        uint32_t uSize =
            uCount == 1 ? LOCAL_MEMORY_STORE_WORDS : psSAOffsets->asLocalMem[uRegion].uSizeInDwords;
        psCS->asLocalMem[uRegion].uArrayIdx =
            AddVecArrayReg(psState, ARRAY_TYPE_LOCAL_MEMORY, -1, QLU_REGTYPE_LOCAL_MEM, uSize);
        psCS->asLocalMem[uRegion].uBase = 0;
        psCS->asLocalMem[uRegion].uPlacement = LOCAL_MEMORY_LOCATION_UNASSIGNED;
    }
}

uint32_t GetLocalMemoryRegion(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psInputArg)
{
    const UNIFLEX_SA_OFFSETS *psSAOffsets = psState->psSAOffsets;
    const COMPUTESHADER_STATE *psCS = psState->sShader.psCS;
    QLU_ASSERT(psState, psCS != NULL);
    if (psCS->uLocalMemRegionCount > 0) {
        uint32_t uRegion = 0;
        while (uRegion < psSAOffsets->uLocalMemoryCount &&
               psSAOffsets->asLocalMem[uRegion].uTag != psInputArg->uArrayTag)
            uRegion++;
        QLU_ASSERT(psState, uRegion < psState->psSAOffsets->uLocalMemoryCount);
        QLU_ASSERT(psState, uRegion < psCS->uLocalMemRegionCount);
        return psCS->asLocalMem[uRegion].uArrayIdx;
    }
    QLU_ASSERT(psState, psInputArg->uArrayTag == 0);
    QLU_ASSERT(psState, psCS->uSingleLocalMemArray != QLU_UNDEF);
    return psCS->uSingleLocalMemArray;
}

void ConvertLocalMemoryOperand(COMPILER_STATE *psState, CODEBLOCK *psBlock, ARG *psArg,
                               const UNIFLEX_REGISTER *psSource, uint32_t uChan, bool bLoad)
{
    uint32_t uArray = GetLocalMemoryRegion(psState, psSource);
    uint32_t uElement = 4 * psSource->uNum + uChan;

    ARG sElement = MakeArg(psState, QLU_REGTYPE_REGARRAY, uArray);
    sElement.psRegister = GetVecArrayRegUseDef(psState, uArray);
    sElement.uArrayOffset = uElement;
    RecordInputRegisterMapping(psState, psSource, uChan, &sElement, !bLoad);

    INST *psAccess;
    if (psSource->eRelativeIndex != UFREG_RELATIVEINDEX_NONE) {
        EmitIndexedRegArrayAccess(psState, psBlock, bLoad, psSource, uArray, uElement, NULL,
                                  psArg);
        psAccess = GetLastInst(psBlock);
    } else {
        *psArg = MakeNewTempArg(psState);
        if (bLoad)
            psAccess = EmitInst1Src(psState, psBlock, NULL, NULL, ILMREAD, psArg, &sElement);
        else
            psAccess = EmitInst1Src(psState, psBlock, NULL, NULL, ILMWRITE, &sElement, psArg);
    }
    uint32_t uTag = psState->psSAOffsets->uLocalMemoryCount > 0 ? psSource->uArrayTag : 0;
    AddInstMemDep(psState, psAccess, LDST_BUFFER_TYPE_LOCALM, uTag);
}

/* ---- Sources ---- */

void ConvertSourceChannel(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                          const UNIFLEX_REGISTER *psSource, uint32_t uSlot, ARG *psArg,
                          bool bWantModifier, SOURCE_MODIFIER *psMod, bool bAllowNegatedConst)
{
    static const uint32_t auSwizConst[4] = {FLOAT_ONE, 0, FLOAT_HALF, FLOAT_TWO};
    static const uint32_t auHwConst[4] = {0, FLOAT_ONE, FLOAT_HALF, FLOAT_TWO};
    InitArg(psArg);
    bool bPending = false;
    uint32_t uSel = UFREG_SWIZ_SELECT(psSource->u.uSwiz, uSlot);
    if (uSel >= 4) {
        *psArg = ImmArg(psState, auSwizConst[uSel - 4]);
    } else {
        bool bRecord = true;
        switch (psSource->eType) {
        case UFREG_TYPE_TEMP:
            QLU_ASSERT(psState, psSource->eRelativeIndex == UFREG_RELATIVEINDEX_NONE);
            *psArg = MakeArg(psState, QLU_REGTYPE_TEMP,
                             GetInputTempRegNum(psState, psSource->uNum, uSel));
            break;
        case UFREG_TYPE_CONST:
            ConvertConstantChannel(psState, psBlock, psSource, uSel, bAllowNegatedConst, psArg,
                                   &bPending);
            break;
        case UFREG_TYPE_HW_CONST:
            QLU_ASSERT(psState, psSource->uNum < 4);
            MakeSpecialConstArg(psState, auHwConst[psSource->uNum], psArg);
            break;
        case UFREG_TYPE_IMMEDIATE:
            *psArg = ImmArg(psState, psSource->uNum);
            break;
        case UFREG_TYPE_VARYING:
        case UFREG_TYPE_VARYING_ARRAY:
        case UFREG_TYPE_MISC:
            ConvertSourceOperandKind(psState, psBlock, psSource, uSel, psArg);
            break;
        case UFREG_TYPE_PSOUTPUT:
            ConvertPixelOutputRegister(psState, NULL, psBlock, psSource, uSel, true, psArg);
            break;
        case UFREG_TYPE_LINK_IN:
        case UFREG_TYPE_LINK_OUT:
            ConvertLinkRegister(psState, NULL, psBlock, psSource, uSel, true, psArg);
            break;
        case UFREG_TYPE_VSINPUT:
            ConvertVertexInputRegister(psState, NULL, psBlock, psSource, uSel, true, psArg);
            break;
        case UFREG_TYPE_OUTPUT:
            ConvertOutputRegister(psState, NULL, psBlock, psSource, uSel, true, psArg);
            break;
        case UFREG_TYPE_COEFFICIENT:
            ConvertCoefficientRegister(psState, NULL, psBlock, psSource, uSel, true, psArg);
            break;
        case UFREG_TYPE_INDEXABLETEMP:
            ConvertTempArrayAccess(psState, psBlock, true, psSource, uSel, psArg);
            break;
        case UFREG_TYPE_GLOBAL:
            *psArg = GlobalRegisterArg(psState, psSource, uSel);
            break;
        case UFREG_TYPE_LOCAL:
            QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_COMPUTE);
            ConvertLocalMemoryOperand(psState, psBlock, psArg, psSource, uSel, true);
            bRecord = false;
            break;
        case UFREG_TYPE_PATCHCONSTANT: {
            uint32_t uFactorTemp = FindTessFactorTemp(psState, psSource->uNum, uSlot);
            if (uFactorTemp != QLU_UNDEF)
                AccessTessFactorTemp(psState, psBlock, psArg, psSource, uSlot, true);
            else
                AccessPatchConstant(psState, psBlock, psArg, psSource, uSel, true);
            break;
        }
        case UFREG_TYPE_MEMORY_BUFFER:
        case UFREG_TYPE_MEMORY_BUFFER_COHERENT: {
            uint32_t uTemp = GetNextTempRegister(psState);
            ConvertMemoryBufferOperand(psState, psBlock, psSource, uSel, true, uTemp);
            *psArg = MakeArg(psState, QLU_REGTYPE_TEMP, uTemp);
            break;
        }
        case UFREG_TYPE_SHARED:
            MakeRegArrayElementArg(psState, psBlock, psSource, 4 * psSource->uNum + uSel, NULL,
                                   true, SharedRegisterArray(psState), psArg);
            break;
        default:
            QLU_ABORT(psState, UF_ERR_INTERNAL, "a source register kind with a conversion");
        }
        if (bRecord)
            RecordInputRegisterMapping(psState, psSource, uSel, psArg, false);
    }

    uint32_t uScale = psSource->byMod & UFREG_SMOD_MASK;
    if (uScale != UFREG_SMOD_NONE) {
        ApplySourceScale(psState, psBlock, psSource, uScale, bPending, psArg);
        bPending = false;
    }

    if (bWantModifier) {
        memset(psMod, 0, sizeof(*psMod));
        bool bAbs = (psSource->byMod & UFREG_SOURCE_ABS) != 0;
        psMod->bAbsolute = bAbs;
        psMod->bNegate = ((psSource->byMod & UFREG_SOURCE_NEGATE) != 0) != (bPending && !bAbs);
    }
}

void ConvertSourceRegisterChannel(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                  const UNIFLEX_REGISTER *psRegister, uint32_t uChan, ARG *psArg)
{
    UNIFLEX_REGISTER sCopy = *psRegister;
    sCopy.u.uSwiz = UFREG_SWIZ_NONE;
    sCopy.byMod = 0;
    ConvertSourceChannel(psState, psBlock, &sCopy, uChan, psArg, false, NULL, false);
}

void ConvertSourceIntoArg(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                          const UNIFLEX_REGISTER *psSource, uint32_t uSlot, INST *psInst,
                          uint32_t uArg)
{
    SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArg);
    SOURCE_MODIFIER sMod;
    ConvertSourceChannel(psState, psBlock, psSource, uSlot, &psInst->asArg[uArg], true,
                         psMod != NULL ? psMod : &sMod, true);
}

void SetArgFromSourceChannel(COMPILER_STATE *psState, const UNIFLEX_REGISTER *psSource,
                             uint32_t uSlot, CODEBLOCK *psBlock, INST *psInst, uint32_t uArg)
{
    SOURCE_MODIFIER *psMod = GetSourceModifier(psState, psInst, uArg);
    QLU_ASSERT(psState, psMod != NULL);
    ARG sArg;
    ConvertSourceChannel(psState, psBlock, psSource, uSlot, &sArg, true, psMod, true);
    SetSrcFromArg(psState, psInst, uArg, &sArg);
}

void EmitSourceMove(COMPILER_STATE *psState, CODEBLOCK *psBlock, const UNIFLEX_REGISTER *psSource,
                    uint32_t uSlot, uint32_t uTemp)
{
    ARG sDest = MakeArg(psState, QLU_REGTYPE_TEMP, uTemp);
    ARG sValue;
    if ((psSource->byMod & (UFREG_SOURCE_NEGATE | UFREG_SOURCE_ABS)) != 0) {
        SOURCE_MODIFIER sMod;
        ConvertSourceChannel(psState, psBlock, psSource, uSlot, &sValue, true, &sMod, true);
        INST *psMove = EmitInst1Src(psState, psBlock, NULL, NULL, IFMOV, &sDest, &sValue);
        *GetSourceModifier(psState, psMove, 0) = sMod;
    } else {
        ConvertSourceChannel(psState, psBlock, psSource, uSlot, &sValue, false, NULL, false);
        EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &sDest, &sValue);
    }
}

void EmitSourceMoveToTemp(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                          const UNIFLEX_REGISTER *psSource, uint32_t uSlot, ARG *psArg)
{
    SOURCE_MODIFIER sMod;
    ARG sValue;
    ConvertSourceChannel(psState, psBlock, psSource, uSlot, &sValue, true, &sMod, true);
    *psArg = MakeNewTempArg(psState);
    INST *psMove = EmitInst1Src(psState, psBlock, NULL, NULL, IFMOV, psArg, &sValue);
    *GetSourceModifier(psState, psMove, 0) = sMod;
}

void ConvertSourceTo32Bit(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                          const UNIFLEX_REGISTER *psInputSource, uint32_t uSlot, ARG *psArg)
{
    QLU_ASSERT(psState, (psInputSource->byMod & UFREG_SOURCE_NEGATE) == 0);
    QLU_ASSERT(psState, (psInputSource->byMod & UFREG_SOURCE_ABS) == 0);
    ARG sValue;
    ConvertSourceChannel(psState, psBlock, psInputSource, uSlot, &sValue, false, NULL, false);
    ARG sTemp = MakeNewTempArg(psState);
    EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &sTemp, &sValue);
    switch (psInputSource->eFormat) {
    case UF_REGFORMAT_F32:
    case UF_REGFORMAT_I32:
    case UF_REGFORMAT_U32:
        *psArg = sTemp;
        break;
    case UF_REGFORMAT_I16:
    case UF_REGFORMAT_U16:
        *psArg = MakeNewTempArg(psState);
        EmitInst1Src(psState, psBlock, NULL, NULL,
                     psInputSource->eFormat == UF_REGFORMAT_I16 ? IUNPCKS32S16 : IUNPCKU32U16,
                     psArg, &sTemp);
        break;
    default:
        QLU_ASSERT(psState, !"a 32-bit or 16-bit integer format");
    }
}

/* ---- Destinations ---- */

static CODEBLOCK *CreateWriteBlock(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx)
{
    if (psCtx->psWriteBlock == NULL)
        psCtx->psWriteBlock = AllocateBlock(psState, &psCtx->psFunc->sCfg);
    return psCtx->psWriteBlock;
}

void ConvertDestChannel(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                        const UNIFLEX_REGISTER *psDest, uint32_t uChan, ARG *psArg)
{
    InitArg(psArg);
    switch (psDest->eType) {
    case UFREG_TYPE_TEMP:
        QLU_ASSERT(psState, psDest->eRelativeIndex == UFREG_RELATIVEINDEX_NONE);
        *psArg = MakeArg(psState, QLU_REGTYPE_TEMP, GetInputTempRegNum(psState, psDest->uNum, uChan));
        break;
    case UFREG_TYPE_ADDRESS:
        *psArg = MakeArg(psState, QLU_REGTYPE_TEMP, ADDRESS_REGISTER_FIRST_TEMP + uChan);
        break;
    case UFREG_TYPE_PSOUTPUT:
        ConvertPixelOutputRegister(psState, psCtx, psCtx->psBlock, psDest, uChan, false, psArg);
        break;
    case UFREG_TYPE_VSINPUT:
        ConvertVertexInputRegister(psState, psCtx, psCtx->psBlock, psDest, uChan, false, psArg);
        break;
    case UFREG_TYPE_LINK_OUT:
        ConvertLinkRegister(psState, psCtx, CreateWriteBlock(psState, psCtx), psDest, uChan,
                            false, psArg);
        break;
    case UFREG_TYPE_OUTPUT:
        ConvertOutputRegister(psState, psCtx, CreateWriteBlock(psState, psCtx), psDest, uChan,
                              false, psArg);
        break;
    case UFREG_TYPE_INDEXABLETEMP:
        ConvertTempArrayAccess(psState, CreateWriteBlock(psState, psCtx), false, psDest, uChan,
                               psArg);
        break;
    case UFREG_TYPE_COEFFICIENT:
        ConvertCoefficientRegister(psState, psCtx, CreateWriteBlock(psState, psCtx), psDest, uChan,
                                   false, psArg);
        break;
    case UFREG_TYPE_GLOBAL:
        QLU_ABORT(psState, UF_ERR_GENERIC, "Global registers can't be written.");
    case UFREG_TYPE_LOCAL:
        QLU_ASSERT(psState, psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_COMPUTE);
        ConvertLocalMemoryOperand(psState, CreateWriteBlock(psState, psCtx), psArg, psDest, uChan,
                                  false);
        return;
    case UFREG_TYPE_PATCHCONSTANT: {
        CODEBLOCK *psWrite = CreateWriteBlock(psState, psCtx);
        if (FindTessFactorTemp(psState, psDest->uNum, uChan) != QLU_UNDEF)
            AccessTessFactorTemp(psState, psWrite, psArg, psDest, uChan, false);
        else
            AccessPatchConstant(psState, psWrite, psArg, psDest, uChan, false);
        break;
    }
    case UFREG_TYPE_MEMORY_BUFFER:
    case UFREG_TYPE_MEMORY_BUFFER_COHERENT: {
        CODEBLOCK *psWrite = CreateWriteBlock(psState, psCtx);
        *psArg = MakeNewTempArg(psState);
        ConvertMemoryBufferOperand(psState, psWrite, psDest, uChan, false, psArg->uNumber);
        break;
    }
    case UFREG_TYPE_SHARED: {
        uint32_t uArray = SharedRegisterArray(psState);
        MakeRegArrayElementArg(psState, CreateWriteBlock(psState, psCtx), psDest,
                               4 * psDest->uNum + uChan, NULL, false, uArray, psArg);
        break;
    }
    default:
        QLU_ASSERT(psState, psDest->eType == UFREG_TYPE_TEMP);
    }
    RecordInputRegisterMapping(psState, psDest, uChan, psArg, true);
}

bool IsPreciseOutputChannel(COMPILER_STATE *psState, uint32_t uNum, uint32_t eType,
                            uint32_t eRelativeIndex, uint32_t uChan)
{
    if (eType != UFREG_TYPE_OUTPUT || psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_GEOMETRY ||
        eRelativeIndex != UFREG_RELATIVEINDEX_NONE)
        return false;
    uint32_t uOutputIndex = uNum + uChan;
    QLU_ASSERT(psState, (uChan < VECTOR_LENGTH) && (uOutputIndex < QLU_MAX_SHADER_OUTPUTS));
    uint32_t uWord = uOutputIndex / 32, uBit = 1u << (uOutputIndex % 32);
    if ((psState->auUsedOutputMask[uWord] & uBit) == 0 ||
        (psState->psSAOffsets->auPreciseOutputMask[uWord] & uBit) == 0)
        return false;
    psState->bPreciseWrite = 1;
    return true;
}

void ApplyDestModifiers(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psWritten,
                        const UNIFLEX_REGISTER *psDest, const INST *psInst, uint32_t uChan)
{
    static const uint32_t auScaleFactor[8] = {
        0, FLOAT_TWO, 0x40800000u, 0x41000000u, 0x3D800000u, 0x3E000000u, 0x3E800000u, FLOAT_HALF};
    uint32_t uSat = psDest->byMod & UFREG_DMOD_SAT_MASK;
    uint32_t uScale = (psDest->byMod & UFREG_DMOD_SCALE_MASK) >> UFREG_DMOD_SCALE_SHIFT;
    bool bPrecise1 = psDest->bPrecise != 0;
    bool bPrecise2 = psDest->bPrecise2 != 0;
    if (psDest->eType == UFREG_TYPE_OUTPUT && !bPrecise2)
        bPrecise2 = IsPreciseOutputChannel(psState, psDest->uNum, psDest->eType,
                                           psDest->eRelativeIndex, uChan);
    bool bLowp = IsLowPrecisionFormat(psDest->eFormat);

    auto Emit = [&](uint32_t eOpcode, const ARG *psTo, const ARG *psA, const ARG *psB,
                    bool bPrecise) {
        INST *psNew = EmitInst2Src(psState, psBlock, psInst, NULL, eOpcode, psTo, psA, psB);
        CopyPredicateAndPrecise(psState, psNew, psInst, bPrecise);
        SetBit(psNew->auFlag, INST_LOWP, bLowp);
        return psNew;
    };

    if (uScale != 0) {
        QLU_ASSERT(psState, uScale < 8);
        ARG sFactor = ImmArg(psState, auScaleFactor[uScale]);
        Emit(IFMUL, psWritten, psWritten, &sFactor, bPrecise1);
    }

    ARG sZero = HwConstArg(psState, 0);
    ARG sOne = HwConstArg(psState, FLOAT_ONE);
    switch (uSat) {
    case UFREG_DMOD_SAT_NONE:
        break;
    case UFREG_DMOD_SAT_ZEROONE:
    case UFREG_DMOD_SAT_NEGONEONE: {
        ARG sTemp = MakeNewTempArg(psState);
        INST *psMax = Emit(IFMAX, &sTemp, psWritten, uSat == UFREG_DMOD_SAT_ZEROONE ? &sZero : &sOne,
                           bPrecise1);
        if (uSat == UFREG_DMOD_SAT_NEGONEONE)
            SetNegate(psState, psMax, 1, true);
        Emit(IFMIN, psWritten, &sTemp, &sOne, bPrecise2);
        break;
    }
    case UFREG_DMOD_SAT_ZEROMAX:
        Emit(IFMAX, psWritten, psWritten, &sZero, bPrecise1);
        break;
    default:
        QLU_ASSERT(psState, !"a defined saturation");
    }
}

void EmitMoveToDestChannel(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                           const UNIFLEX_REGISTER *psDest, uint32_t uChan, const ARG *psValue)
{
    ARG sDest;
    ConvertDestChannel(psState, psCtx, psDest, uChan, &sDest);
    INST *psMove = EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, &sDest, psValue);
    ApplyDestModifiers(psState, psCtx->psBlock, &sDest, psDest, psMove, uChan);
}

/* ---- Modifiers ---- */

void EmitModifiedMove(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psIn, ARG *psOut,
                      const SOURCE_MODIFIER *psMod, bool bLowp)
{
    ARG sTemp = MakeNewTempArg(psState);
    INST *psMove = EmitInst1Src(psState, psBlock, NULL, NULL, IFMOV, &sTemp, psIn);
    SOURCE_MODIFIER *psSrcMod = GetSourceModifier(psState, psMove, 0);
    QLU_ASSERT(psState, psSrcMod != NULL);
    *psSrcMod = *psMod;
    psSrcMod->uComponent = 0;
    SetBit(psMove->auFlag, INST_LOWP, bLowp);
    *psOut = sTemp;
}

void EmitModifiedMoveIfNeeded(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psIn,
                              ARG *psOut, const SOURCE_MODIFIER *psMod)
{
    if (psMod->bNegate || psMod->bAbsolute || psMod->bFlr)
        EmitModifiedMove(psState, psBlock, psIn, psOut, psMod, false);
    else
        *psOut = *psIn;
}

void EmitNegAbsMove(COMPILER_STATE *psState, CODEBLOCK *psBlock, ARG *psArg, uint32_t uByMod)
{
    SOURCE_MODIFIER sMod;
    memset(&sMod, 0, sizeof(sMod));
    sMod.bNegate = (uByMod & UFREG_SOURCE_NEGATE) != 0;
    sMod.bAbsolute = (uByMod & UFREG_SOURCE_ABS) != 0;
    ARG sIn = *psArg;
    EmitModifiedMove(psState, psBlock, &sIn, psArg, &sMod, false);
}

void ApplySourceModifiers(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psInst,
                          const SOURCE_MODIFIER *asSrcMod, bool bLowp)
{
    for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++) {
        QLU_ASSERT(psState, asSrcMod[uArg].uComponent == 0);
        const SOURCE_MODIFIER *psMod = &asSrcMod[uArg];
        if (!psMod->bNegate && !psMod->bAbsolute && !psMod->bFlr)
            continue;
        SOURCE_MODIFIER *psSlot = GetSourceModifier(psState, psInst, uArg);
        SOURCE_MODIFIER sCombined;
        if (psSlot != NULL && CanApplySourceModifier(psState, psInst, uArg, psMod, &sCombined) &&
            IsValidSourceModifier(psState, psInst, uArg, sCombined.bNegate, sCombined.bAbsolute,
                                  sCombined.bFlr, sCombined.uComponent)) {
            *psSlot = sCombined;
            continue;
        }
        ARG sMoved;
        EmitModifiedMove(psState, psBlock, &psInst->asArg[uArg], &sMoved, psMod, bLowp);
        SetSrcFromArg(psState, psInst, uArg, &sMoved);
    }
}

bool InputInstDestOverlapsSource(const UNIFLEX_INPUT_INST *psInst)
{
    const UNIFLEX_REGISTER *psDest = &psInst->sDest;
    uint32_t uNumSrcs = g_asInputInstDesc[psInst->eOpCode].uNumSrcArgs;
    for (uint32_t uSrc = 0; uSrc < uNumSrcs; uSrc++) {
        const UNIFLEX_REGISTER *psSrc = &psInst->asSrc[uSrc];
        if (psSrc->eType == psDest->eType && psSrc->uNum == psDest->uNum)
            return true;
        if (psSrc->eRelativeIndex == UFREG_RELATIVEINDEX_REGISTER &&
            psSrc->eIndexRegType == (uint32_t)psDest->eType && psSrc->uIndexRegNum == psDest->uNum)
            return true;
    }
    return false;
}
