/*
 * Bit-mask and shift combining: immediates of chained logic operations
 * fold into one, masks of one register joined by an OR become one mask, a
 * masked right shift shifted back becomes a mask, consecutive shifts add
 * up, and a left shift undone by an arithmetic right shift becomes a sign
 * extension from a chosen bit.
 */
#include "opt/iselect.h"

#include "check.h"
#include "data/smallcontainers.h"
#include "inst.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/insttab.h"
#include "opt/inthw.h"
#include "usedef.h"

/* The immediate shift of a shift instruction, low five bits; false when it is no immediate. */
static bool GetShiftAmount(COMPILER_STATE *psState, const INST *psInst, uint32_t *puShift)
{
    uint32_t uSrc = psInst->eOpcode == IASRMLB ? 2 : 1;
    if (!IsImmediateSrc(psState, &psInst->asArg[uSrc], puShift))
        return false;
    *puShift &= 31;
    return true;
}

/* The other source of a two-source instruction that reads psDest once, in source 0 or 1. */
static int32_t GetSingleUseOfPair(COMPILER_STATE *psState, INST *psNextInst, const ARG *psDest)
{
    int32_t iUse = GetSingleUseSrcIdxInInst(psState, psNextInst, psDest);
    return iUse == 0 || iUse == 1 ? iUse : -1;
}

static uint32_t ApplyBitwiseOp(uint32_t eOpcode, uint32_t uA, uint32_t uB)
{
    switch (eOpcode) {
    case IAND:
        return uA & uB;
    case IOR:
        return uA | uB;
    default:
        return uA ^ uB;
    }
}

bool ComboBitwiseImmediates(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState,
               psInst->eOpcode == IOR || psInst->eOpcode == IAND || psInst->eOpcode == IXOR);
    uint32_t uA, uB;
    int32_t iImm = FindFirstImmediateSrc(psState, psInst, &uA);
    if (iImm < 0 || psNextInst->eOpcode != psInst->eOpcode || !EqualPredicates(psInst, psNextInst))
        return false;
    int32_t iUse = GetSingleUseOfPair(psState, psNextInst, &psInst->asDest[0]);
    if (iUse < 0 || !IsImmediateSrc(psState, &psNextInst->asArg[1 - iUse], &uB))
        return false;
    ChangeImmediateSrcValue(psState, psInst, (uint32_t)iImm,
                            ApplyBitwiseOp(psInst->eOpcode, uA, uB));
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

/* (x AND a) OR (x AND b) is x AND (a OR b). */
bool ComboAndOrAnd(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IAND);
    uint32_t uA, uB;
    int32_t iImm = FindFirstImmediateSrc(psState, psInst, &uA);
    if (iImm < 0 || iImm > 1 || psNextInst->eOpcode != IOR ||
        !PredicateContains(psState, psInst, psNextInst))
        return false;
    int32_t iUse = GetSingleUseOfPair(psState, psNextInst, &psInst->asDest[0]);
    if (iUse < 0)
        return false;
    uint32_t uX = 1 - (uint32_t)iImm;
    const ARG *psX = &psInst->asArg[uX];
    if (psX->uType != QLU_REGTYPE_TEMP || IsNonSSAArg(psState, psInst, psX))
        return false;
    uint32_t uDestIdx;
    INST *psOtherAnd =
        GetArgDefInstSamePredicate(psState, psNextInst, &psNextInst->asArg[1 - iUse], &uDestIdx);
    if (psOtherAnd == NULL || psOtherAnd == psInst || psOtherAnd->eOpcode != IAND || uDestIdx != 0)
        return false;
    int32_t iOtherImm = FindFirstImmediateSrc(psState, psOtherAnd, &uB);
    if (iOtherImm < 0 || iOtherImm > 1 || !EqualArgs(&psOtherAnd->asArg[1 - iOtherImm], psX))
        return false;
    if ((uA | uB) == 0xFFFFFFFFu) {
        if (uX != 0)
            CopySrc(psState, psInst, 0, psInst, uX);
        SetOpcode(psState, psInst, IMOV);
    } else {
        ChangeImmediateSrcValue(psState, psInst, (uint32_t)iImm, uA | uB);
    }
    /* The second mask is left to dead-code removal. */
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

/* ((y >> s) AND m) << s is y AND (m << s). */
bool ComboAndShr(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IAND);
    uint32_t uMask, uShift, uShrShift;
    int32_t iImm = FindFirstImmediateSrc(psState, psInst, &uMask);
    if (iImm < 0 || iImm > 1 || psNextInst->eOpcode != ISHL ||
        !GetShiftAmount(psState, psNextInst, &uShift) ||
        !IsSingleUseInSrc(psState, psNextInst, 0, &psInst->asDest[0]) ||
        !PredicateContains(psState, psInst, psNextInst))
        return false;
    uint32_t uOther = 1 - (uint32_t)iImm;
    uint32_t uDestIdx;
    INST *psShr = GetArgDefInstSamePredicate(psState, psInst, &psInst->asArg[uOther], &uDestIdx);
    if (psShr == NULL || psShr->eOpcode != ISHR || uDestIdx != 0 ||
        !GetShiftAmount(psState, psShr, &uShrShift) || uShrShift != uShift)
        return false;
    const ARG *psY = &psShr->asArg[0];
    if (psY->uType != QLU_REGTYPE_TEMP || IsNonSSAArg(psState, psShr, psY))
        return false;
    CopySrc(psState, psInst, uOther, psShr, 0);
    ChangeImmediateSrcValue(psState, psInst, (uint32_t)iImm, uMask << uShift);
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

bool ComboOnesShiftXor(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == ISHL);
    if (!IsImmediateSrcOfValue(psState, &psInst->asArg[0], UINT32_MAX) ||
        psNextInst->eOpcode != IXOR || !PredicateContains(psState, psInst, psNextInst))
        return false;
    bool bFound = false;
    for (uint32_t uSrc = 0; uSrc < 2 && !bFound; uSrc++)
        bFound = IsSingleUseInSrc(psState, psNextInst, uSrc, &psInst->asDest[0]) &&
                 IsImmediateSrcOfValue(psState, &psNextInst->asArg[1 - uSrc], UINT32_MAX);
    if (!bFound)
        return false;
    /* Both shift by the count's low five bits, so a count of 32 or more wraps alike. */
    ReplaceShiftByBitMask(psState, psInst, psNextInst);
    return true;
}

bool ComboShiftShift(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    uint32_t eOpcode = psInst->eOpcode;
    QLU_ASSERT(psState, eOpcode == IASR || eOpcode == IASR16 || eOpcode == ISHL ||
                            eOpcode == ISHR || eOpcode == IASRMLB);
    uint32_t uFirst, uSecond, uLimit = 32;
    if (!GetShiftAmount(psState, psInst, &uFirst))
        return false;
    if (eOpcode == IASR16) {
        uLimit = 16;
    } else if (eOpcode == IASRMLB) {
        uint32_t uMsb;
        if (!IsImmediateSrc(psState, &psInst->asArg[1], &uMsb))
            return false;
        uLimit = uMsb + 1;
    }
    uint32_t eNextOpcode = eOpcode == IASRMLB ? (uint32_t)IASR : eOpcode;
    if (psNextInst->eOpcode != eNextOpcode || !GetShiftAmount(psState, psNextInst, &uSecond) ||
        !IsSingleUseInSrc(psState, psNextInst, 0, &psInst->asDest[0]) ||
        !PredicateContains(psState, psInst, psNextInst))
        return false;
    uint32_t uTotal = uFirst + uSecond;
    if ((eOpcode == ISHL || eOpcode == ISHR) && uTotal > 31) {
        SetOpcode(psState, psInst, IMOV);
        SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, 0);
    } else if (uTotal < uLimit) {
        SetSrc(psState, psInst, eOpcode == IASRMLB ? 2 : 1, QLU_REGTYPE_IMMEDIATE, uTotal);
    } else {
        return false;
    }
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

/* (x << s1) >> s2, arithmetically with s2 >= s1: x sign-extended from bit 31 - s1, shifted
 * right by s2 - s1. */
bool ComboShlAsr(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    uint32_t uFirst, uSecond;
    if (psInst->eOpcode != ISHL || !GetShiftAmount(psState, psInst, &uFirst) ||
        psNextInst->eOpcode != IASR || !GetShiftAmount(psState, psNextInst, &uSecond) ||
        uSecond < uFirst || !IsSingleUseInSrc(psState, psNextInst, 0, &psInst->asDest[0]) ||
        !PredicateContains(psState, psInst, psNextInst))
        return false;
    if (uFirst == 16) {
        ModifyOpcode(psState, psInst, IASR16);
        SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, uSecond - 16);
    } else {
        ModifyOpcode(psState, psInst, IASRMLB);
        SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, 31 - uFirst);
        SetSrc(psState, psInst, 2, QLU_REGTYPE_IMMEDIATE, uSecond - uFirst);
    }
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

/* A partial-element write masked by an IAND: the mask goes when it keeps written elements whole
 * and clears only what is zero anyway. */
bool ComboPackMask(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    uint32_t uWidth, uWritten;
    const ARG *psMerge = NULL;
    if (psInst->eOpcode == IPCKF16F32) {
        uWidth = 16;
        uWritten = 1u << GetPCKMASKDestElem(psState, psInst);
        psMerge = &psInst->asArg[0];
    } else {
        uint32_t eType = g_psInstDesc[psInst->eOpcode].eType;
        QLU_ASSERT(psState, eType == QLU_INST_TYPE_INT8ALU || eType == QLU_INST_TYPE_INT16ALU);
        uWidth = eType == QLU_INST_TYPE_INT8ALU ? 8 : 16;
        uWritten = 1;
    }
    if (!PredicateContains(psState, psInst, psNextInst) || psNextInst->eOpcode != IAND)
        return false;
    uint32_t uMask, uMaskSrc = 0;
    if (!IsImmediateSrc(psState, &psNextInst->asArg[0], &uMask)) {
        uMaskSrc = 1;
        if (!IsImmediateSrc(psState, &psNextInst->asArg[1], &uMask))
            return false;
    }
    if (!IsSingleUseInSrc(psState, psNextInst, 1 - uMaskSrc, &psInst->asDest[0]))
        return false;
    uint32_t uElemMask = (1u << uWidth) - 1, uKept = 0;
    for (uint32_t uElem = 0; uElem < 32 / uWidth; uElem++) {
        uint32_t uBits = (uMask >> (uElem * uWidth)) & uElemMask;
        if (uBits == 0)
            continue;
        if ((uWritten >> uElem) & 1u) {
            if (uBits != uElemMask)
                return false;
            uKept |= 1u << uElem;
        } else if (psMerge != NULL && !IsZeroImmediateSrc(psState, psMerge)) {
            return false;
        }
    }
    if (uKept == 0) {
        SetOpcode(psState, psInst, IMOV);
        SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, 0);
    } else if (psInst->eOpcode == IPCKF16F32) {
        QLU_ASSERT(psState, uKept == (uint32_t)(1 << GetPCKMASKDestElem(psState, psInst)));
        SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, 0);
        psInst->u.psPckMask->uLiveBytes = 15;
    } else {
        QLU_ASSERT(psState, uKept == 1u);
    }
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

/* A 16-bit value held zero-extended in 32 bits and unpacked as a 32-bit integer: the unpack
 * reads the 16-bit element instead, and what wrote the value no longer needs its high half. */
bool ComboElemMovUnpack(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    uint32_t uValueSrc = QLU_UNDEF;
    if (psInst->eOpcode == IPCKF16F32) {
        if (!IsZeroImmediateSrc(psState, &psInst->asArg[0]) ||
            GetPCKMASKDestElem(psState, psInst) != 0)
            return false;
    } else {
        QLU_ASSERT(psState, psInst->eOpcode == IELEMMOV);
        QLU_ASSERT(psState, psInst->uDestCount == 1);
        uint32_t uByteMask = GetElemMovByteMask(psState, psInst);
        if (uByteMask == 12 && IsZeroImmediateSrc(psState, &psInst->asArg[0]))
            uValueSrc = 1;
        else if (uByteMask == 3 && IsZeroImmediateSrc(psState, &psInst->asArg[1]))
            uValueSrc = 0;
        else
            return false;
    }
    if (psNextInst->eOpcode != IUNPCK || !EqualPredicates(psInst, psNextInst) ||
        !IsSingleUseInSrc(psState, psNextInst, 0, &psInst->asDest[0]))
        return false;
    uint32_t eFormat = GetUNPCKSrcFormat(psState, psNextInst);
    if (eFormat != UF_PCK_FORMAT_U32 && eFormat != UF_PCK_FORMAT_S32)
        return false;
    /* A 32-bit unpack has no scale and a value below 2^16 converts exactly; the 16-bit format
     * would scale and pick a component, so both are set to what keeps the value. */
    SetUNPCKSrcFormat(psState, psNextInst, UF_PCK_FORMAT_U1616);
    SetUNPCKRoundToZero(psState, psNextInst, false);
    SetUNPCKScale(psState, psNextInst, false);
    SetUNPCKComponent(psState, psNextInst, 0);
    if (psInst->eOpcode == IPCKF16F32) {
        SetLiveBytesInDest(psState, psInst, 0, 3);
        SetSrcUnused(psState, psInst, 0);
    } else {
        if (uValueSrc != 0)
            CopySrc(psState, psInst, 0, psInst, uValueSrc);
        SetOpcode(psState, psInst, IMOV);
    }
    return true;
}

uint32_t GetAndChanMask(COMPILER_STATE *psState, INST *psAndInst)
{
    QLU_ASSERT(psState, psAndInst->eOpcode == IAND);
    uint32_t uMask;
    if (FindFirstImmediateSrc(psState, psAndInst, &uMask) < 0)
        return 15;
    return ByteMaskToChanMask(uMask);
}

uint32_t GetIANDByteMask(COMPILER_STATE *psState, const INST *psInst)
{
    /* The immediate lookup takes no const instruction; nothing is changed. */
    return GetAndChanMask(psState, const_cast<INST *>(psInst));
}

uint32_t IsINTHWMaskSrcPassThrough(COMPILER_STATE *psState, const INST *psInst)
{
    bool bHasSelect = false;
    if (!IsINTHWBypassMergeSource(psState, psInst, &bHasSelect))
        return QLU_UNDEF;
    return psInst->u.psIntHw->uBypass0;
}

uint32_t GetElemMovReadChans(COMPILER_STATE *psState, INST *psElemMovInst)
{
    QLU_ASSERT(psState, psElemMovInst->eOpcode == IELEMMOV);
    QLU_ASSERT(psState, psElemMovInst->uDestCount == 1);
    const ARG *psDest = &psElemMovInst->asDest[0];
    if (psDest->uType != QLU_REGTYPE_TEMP)
        return 15;
    uint32_t uRead = 0;
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, psDest->uType, psDest->uNumber);
    for (USEDEF *psUse = UseDefChainFirst(psChain); psUse != NULL && uRead != 15;
         psUse = UseDefChainNext(psUse)) {
        if (UseDefIsDef(psUse))
            continue;
        /* Only a later element move that keeps these bytes passes the question on. */
        if (psUse->eType == USE_TYPE_SRC && psUse->uLocation == 1 &&
            psUse->u.psInst->eOpcode == IELEMMOV && psUse->u.psInst != psElemMovInst)
            uRead |= GetElemMovReadChans(psState, psUse->u.psInst);
        else
            uRead = 15;
    }
    return uRead & ~GetElemMovByteMask(psState, psElemMovInst) & 15;
}

void SetMaskSourceArg(COMPILER_STATE *psState, INST *psInst, const ARG *psArg)
{
    if (psInst->eOpcode == IPCKF16F32) {
        SetSrcFromArg(psState, psInst, 0, psArg);
        return;
    }
    QLU_ASSERT(psState, psInst->eOpcode == IINTHW);
    uint32_t uMaskSrcId = psInst->u.psIntHw->uBypass0;
    QLU_ASSERT(psState, uMaskSrcId != QLU_UNDEF);
    QLU_ASSERT(psState, uMaskSrcId < GetArgumentCount(psInst));
    SetSrcFromArg(psState, psInst, uMaskSrcId, psArg);
}
