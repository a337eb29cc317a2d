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

/* A partial-element write shifted by whole elements: the write goes to the shifted elements
 * instead, when what the shift brings in from the merge value is zero or unused. */
bool ComboPackShift(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    bool bPack = psInst->eOpcode == IPCKF16F32;
    uint32_t uWidth, uWritten, uMergeSrc;
    if (bPack) {
        uWidth = 16;
        uWritten = 1u << GetPCKMASKDestElem(psState, psInst);
        uMergeSrc = 0;
    } else {
        QLU_ASSERT(psState, psInst->eOpcode == IINTHW);
        const INTHW_PARAMS *psInt = psInst->u.psIntHw;
        uWidth = GetIntHwDataType(psState, psInt->eResultFormat)->uBitWidth;
        /* A whole-register result has no element to move. */
        if (uWidth >= 32)
            return false;
        QLU_ASSERT(psState, psInt->uBypass0 < GetArgumentCount(psInst));
        uWritten = psInt->uWriteMask;
        uMergeSrc = psInt->uBypass0;
    }
    if (!PredicateContains(psState, psInst, psNextInst) ||
        (psNextInst->eOpcode != ISHL && psNextInst->eOpcode != ISHR))
        return false;
    uint32_t uK;
    if (!IsImmediateSrc(psState, &psNextInst->asArg[1], &uK) ||
        !IsSingleUseInSrc(psState, psNextInst, 0, &psInst->asDest[0]) || uK % uWidth != 0 ||
        uK >= 32)
        return false;
    uint32_t uG = uK / uWidth, uN = 32 / uWidth, uFull = (1u << uN) - 1;
    uint32_t uNewWritten, uVacated;
    if (psNextInst->eOpcode == ISHL) {
        uNewWritten = (uWritten << uG) & uFull;
        uVacated = (1u << uG) - 1;
    } else {
        uNewWritten = uWritten >> uG;
        uVacated = uFull & ~(uFull >> uG);
    }
    const ARG *psMerge = &psInst->asArg[uMergeSrc];
    bool bMergeZero = IsZeroImmediateSrc(psState, psMerge);
    bool bMergeUnused = psMerge->uType == QLU_REGTYPE_UNUSEDSOURCE;
    if ((uFull & ~(uNewWritten | uVacated)) != 0 && !bMergeZero && !bMergeUnused)
        return false;

    /* The bytes the shift's readers take of the vacated elements. */
    uint32_t uElemBytes = uWidth / 8, uVacatedBytes = 0;
    for (uint32_t uElem = 0; uElem < uN; uElem++) {
        if ((uVacated >> uElem) & 1u)
            uVacatedBytes |= ((1u << uElemBytes) - 1) << (uElem * uElemBytes);
    }
    bool bVacatedRead =
        (GetRegisterUsesChanMask(psState, &psNextInst->asDest[0]) & uVacatedBytes) != 0;
    uint32_t uNewMergeSrc = uMergeSrc;
    if (!bPack && !bMergeZero && bVacatedRead) {
        bool bHasSelect = false;
        if (!IsINTHWBypassMergeSource(psState, psInst, &bHasSelect)) {
            if (bHasSelect)
                return false;
            uNewMergeSrc = QLU_UNDEF;
            for (uint32_t uSrc = 0; uSrc < 5 && uSrc < GetArgumentCount(psInst); uSrc++) {
                if (psInst->asArg[uSrc].uType == QLU_REGTYPE_UNUSEDSOURCE) {
                    uNewMergeSrc = uSrc;
                    break;
                }
            }
            if (uNewMergeSrc == QLU_UNDEF)
                return false;
        }
    }

    if (uNewWritten != 0) {
        if (bPack) {
            QLU_ASSERT(psState, uNewWritten == 1u || uNewWritten == 2u);
            psInst->u.psPckMask->uDestElem = uNewWritten == 1u ? 0 : 1;
            psInst->u.psPckMask->uLiveBytes = 15;
            SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, 0);
        } else {
            psInst->u.psIntHw->uWriteMask = uNewWritten;
            if (bVacatedRead && !bMergeZero) {
                psInst->u.psIntHw->uBypass0 = uNewMergeSrc;
                SetSrc(psState, psInst, uNewMergeSrc, QLU_REGTYPE_IMMEDIATE, 0);
            }
        }
    } else if (bMergeUnused) {
        SetOpcode(psState, psInst, IUNINIT);
    } else {
        ARG sMerge = *psMerge;
        SetOpcode(psState, psInst, psNextInst->eOpcode);
        SetSrcFromArg(psState, psInst, 0, &sMerge);
        SetSrc(psState, psInst, 1, QLU_REGTYPE_IMMEDIATE, uK);
    }
    CombineInstructions(psState, psInst, psNextInst);
    return true;
}

/* The channels a chain member writes over its merge source, or 0 when it has no merge source to
 * rewire (an IINTHW whose bypass its operation also reads). */
static uint32_t MergingMemberChans(COMPILER_STATE *psState, const INST *psInst)
{
    if (psInst->eOpcode == IPCKF16F32)
        return 3u << (2 * GetPCKMASKDestElem(psState, psInst));
    if (psInst->eOpcode != IINTHW || IsINTHWMaskSrcPassThrough(psState, psInst) == QLU_UNDEF)
        return 0;
    const INTHW_PARAMS *psInt = psInst->u.psIntHw;
    uint32_t uWidth = GetIntHwDataType(psState, psInt->eResultFormat)->uBitWidth;
    if (uWidth >= 32)
        return 0;
    uint32_t uElemChans = (1u << (uWidth / 8)) - 1, uChans = 0;
    for (uint32_t uElem = 0; uElem < 32 / uWidth; uElem++) {
        if ((psInt->uWriteMask >> uElem) & 1u)
            uChans |= uElemChans << (uElem * (uWidth / 8));
    }
    return uChans;
}

/* The channels an IAND or a whole-byte left shift may leave non-zero, the rest being zero; 0 for
 * another instruction. */
static uint32_t ZeroingMemberChans(COMPILER_STATE *psState, INST *psInst)
{
    if (psInst->eOpcode == IAND)
        return GetAndChanMask(psState, psInst);
    uint32_t uShift;
    if (psInst->eOpcode == ISHL && GetShiftAmount(psState, psInst, &uShift) && uShift % 8 == 0)
        return (0xFu << (uShift / 8)) & 0xFu;
    return 0;
}

bool BuildMaskChain(COMPILER_STATE *psState, INST *psInst, MASK_CHAIN *psChain)
{
    psChain->uInstCount = 0;
    psChain->uChanMask = 0;
    psChain->uInitialValue = 0;
    psChain->bImmediateInitial = false;
    for (INST *psMember = psInst; psMember != NULL;) {
        if (psChain->uInstCount == MASK_CHAIN_MAX_INSTS || psMember->uDestCount != 1)
            return false;
        psChain->apsInsts[psChain->uInstCount++] = psMember;
        uint32_t uZeroing = ZeroingMemberChans(psState, psMember);
        if (uZeroing != 0 || psMember->eOpcode == IAND) {
            psChain->uChanMask |= uZeroing;
            return true;
        }
        uint32_t uChans = MergingMemberChans(psState, psMember);
        if (uChans == 0)
            return false;
        psChain->uChanMask |= uChans;
        uint32_t uMergeSrc = psMember->eOpcode == IPCKF16F32 ? 0 : psMember->u.psIntHw->uBypass0;
        const ARG *psMerge = &psMember->asArg[uMergeSrc];
        uint32_t uValue;
        if (IsImmediateSrc(psState, psMerge, &uValue)) {
            psChain->uInitialValue = uValue;
            psChain->bImmediateInitial = true;
            return true;
        }
        /* A member below must be read by this one alone, so that rewiring it changes nothing
         * else. */
        uint32_t uDefDest;
        INST *psBelow =
            GetSrcSingleUseDefInstSamePredicate(psState, psMember, uMergeSrc, &uDefDest);
        if (psBelow == NULL || uDefDest != 0 || !EqualPredicates(psBelow, psMember) ||
            psBelow->psBlock != psMember->psBlock)
            return false;
        psMember = psBelow;
    }
    return false;
}

/* Two mask chains joined by an IOR: an immediate the chain leaves room for goes into its initial
 * value; another chain over other channels is threaded into one with it. Every member but the
 * deepest must take a merge source. */
bool ComboMaskChains(COMPILER_STATE *psState, INST *psInst, INST *psNextInst)
{
    MASK_CHAIN sChain1, sChain2;
    if (psNextInst->eOpcode != IOR || !EqualPredicates(psInst, psNextInst) ||
        !BuildMaskChain(psState, psInst, &sChain1))
        return false;
    int32_t iSrc = GetSingleUseSrcIdxInInst(psState, psNextInst, &psInst->asDest[0]);
    if (iSrc < 0)
        return false;
    const ARG *psOther = &psNextInst->asArg[1 - iSrc];
    INST *psLast1 = sChain1.apsInsts[sChain1.uInstCount - 1];
    uint32_t uValue;
    if (IsImmediateSrc(psState, psOther, &uValue)) {
        if ((ByteMaskToChanMask(uValue) & sChain1.uChanMask) != 0 || !sChain1.bImmediateInitial)
            return false;
        ARG sInitial;
        InitArg(&sInitial);
        sInitial.uType = QLU_REGTYPE_IMMEDIATE;
        sInitial.uNumber = uValue | sChain1.uInitialValue;
        SetMaskSourceArg(psState, psLast1, &sInitial);
        CombineInstructions(psState, psInst, psNextInst);
        return true;
    }
    if (psOther->uType != QLU_REGTYPE_TEMP)
        return false;
    uint32_t uDefDest;
    INST *psHead2 = GetSrcSingleUseDefInstSamePredicate(psState, psNextInst, 1 - iSrc, &uDefDest);
    if (psHead2 == NULL || uDefDest != 0 || psHead2 == psInst ||
        !EqualPredicates(psHead2, psNextInst) || psHead2->psBlock != psInst->psBlock ||
        !BuildMaskChain(psState, psHead2, &sChain2))
        return false;
    if ((sChain1.uChanMask & sChain2.uChanMask) != 0 ||
        (sChain2.uChanMask & ByteMaskToChanMask(sChain1.uInitialValue)) != 0 ||
        (sChain1.uChanMask & ByteMaskToChanMask(sChain2.uInitialValue)) != 0)
        return false;
    /* The members in the order they will merge: the later of the two current ones first. The
     * walk is checked through before anything changes. */
    INST *apsOrder[2 * MASK_CHAIN_MAX_INSTS];
    uint32_t uOrder = 0, u1 = 0, u2 = 0;
    while (u1 < sChain1.uInstCount || u2 < sChain2.uInstCount) {
        INST *ps1 = u1 < sChain1.uInstCount ? sChain1.apsInsts[u1] : NULL;
        INST *ps2 = u2 < sChain2.uInstCount ? sChain2.apsInsts[u2] : NULL;
        bool bFirst;
        if (ps1 == NULL || ps2 == NULL) {
            bFirst = ps2 == NULL;
        } else {
            if (ps1 == ps2)
                return false;
            /* psInst moves to the IOR's place, below everything of chain 2. */
            if (ps1 == psInst)
                bFirst = true;
            else if (InstDominates(psState, ps2, ps1))
                bFirst = true;
            else if (InstDominates(psState, ps1, ps2))
                bFirst = false;
            else
                return false;
        }
        apsOrder[uOrder++] = bFirst ? sChain1.apsInsts[u1++] : sChain2.apsInsts[u2++];
    }
    INST *psDeepest = apsOrder[uOrder - 1];
    for (uint32_t u = 0; u + 1 < uOrder; u++) {
        if (MergingMemberChans(psState, apsOrder[u]) == 0)
            return false;
    }
    bool bDeepestMerges = MergingMemberChans(psState, psDeepest) != 0;
    uint32_t uInitial = sChain1.uInitialValue | sChain2.uInitialValue;
    if (!bDeepestMerges && uInitial != 0)
        return false;

    CombineInstructions(psState, psInst, psNextInst);
    for (uint32_t u = 0; u + 1 < uOrder; u++) {
        SetMaskSourceArg(psState, apsOrder[u], &apsOrder[u + 1]->asDest[0]);
        /* What reads a member's result may have changed: every byte of it counts. */
        if (apsOrder[u + 1]->eOpcode == IPCKF16F32)
            SetLiveBytesInDest(psState, apsOrder[u + 1], 0, 15);
    }
    if (bDeepestMerges) {
        ARG sInitial;
        InitArg(&sInitial);
        sInitial.uType = QLU_REGTYPE_IMMEDIATE;
        sInitial.uNumber = uInitial;
        SetMaskSourceArg(psState, psDeepest, &sInitial);
    }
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
