/*
 * The simplifiers of element moves, packs and unpacks and of the lane
 * operations: constant data is packed or unpacked at compile time with the
 * hardware's conversions, and instructions that only pass a value on become
 * moves.
 */
#include "opt/packsimp.h"

#include <math.h>
#include <string.h>

#include "cfg/cfg.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "opt/liveset.h"
#include "opt/simplifiers.h"
#include "opt/switch_element.h"
#include "uniflex.h"

/* Bit sizes of the channels of each pack format (0: no such channel) and whether they are signed.
 */
constexpr PACK_FORMAT_DESC g_asPackFormatDesc[UF_PCK_FORMAT_COUNT] = {
    /* UF_PCK_FORMAT_U8888 */ {
        .eFormat = UF_PCK_FORMAT_U8888, .auChanBits = {8, 8, 8, 8}, .bSigned = false},
    /* UF_PCK_FORMAT_S8888 */
    {.eFormat = UF_PCK_FORMAT_S8888, .auChanBits = {8, 8, 8, 8}, .bSigned = true},
    /* UF_PCK_FORMAT_U1616 */
    {.eFormat = UF_PCK_FORMAT_U1616, .auChanBits = {16, 16, 0, 0}, .bSigned = false},
    /* UF_PCK_FORMAT_S1616 */
    {.eFormat = UF_PCK_FORMAT_S1616, .auChanBits = {16, 16, 0, 0}, .bSigned = true},
    /* UF_PCK_FORMAT_U32 */
    {.eFormat = UF_PCK_FORMAT_U32, .auChanBits = {32, 0, 0, 0}, .bSigned = false},
    /* UF_PCK_FORMAT_S32 */
    {.eFormat = UF_PCK_FORMAT_S32, .auChanBits = {32, 0, 0, 0}, .bSigned = true},
    /* UF_PCK_FORMAT_U1010102 */
    {.eFormat = UF_PCK_FORMAT_U1010102, .auChanBits = {10, 10, 10, 2}, .bSigned = false},
    /* UF_PCK_FORMAT_S1010102 */
    {.eFormat = UF_PCK_FORMAT_S1010102, .auChanBits = {10, 10, 10, 2}, .bSigned = true},
    /* UF_PCK_FORMAT_F111110 */
    {.eFormat = UF_PCK_FORMAT_F111110, .auChanBits = {11, 11, 10, 0}, .bSigned = false},
    /* UF_PCK_FORMAT_F16F16 */
    {.eFormat = UF_PCK_FORMAT_F16F16, .auChanBits = {16, 16, 16, 16}, .bSigned = false},
    /* UF_PCK_FORMAT_F32 */
    {.eFormat = UF_PCK_FORMAT_F32, .auChanBits = {32, 32, 32, 32}, .bSigned = false},
    /* UF_PCK_FORMAT_COVMASK */
    {.eFormat = UF_PCK_FORMAT_COVMASK, .auChanBits = {8, 0, 0, 0}, .bSigned = false},
    /* UF_PCK_FORMAT_D24S8 */
    {.eFormat = UF_PCK_FORMAT_D24S8, .auChanBits = {24, 8, 0, 0}, .bSigned = false},
    /* UF_PCK_FORMAT_S8D24 */
    {.eFormat = UF_PCK_FORMAT_S8D24, .auChanBits = {8, 24, 0, 0}, .bSigned = false},
    /* UF_PCK_FORMAT_RESERVED */
    {.eFormat = UF_PCK_FORMAT_RESERVED, .auChanBits = {0, 0, 0, 0}, .bSigned = false},
};

constexpr bool PackFormatRowsInOrder()
{
    for (uint32_t uRow = 0; uRow < UF_PCK_FORMAT_COUNT; uRow++)
        if ((uint32_t)g_asPackFormatDesc[uRow].eFormat != uRow)
            return false;
    return true;
}
static_assert(PackFormatRowsInOrder(), "row n of g_asPackFormatDesc is pack format n");

namespace {

/* v >> uShift rounded to nearest, ties to even (or truncated). */
uint32_t ShiftRightRounded(uint32_t uValue, uint32_t uShift, bool bTruncate)
{
    if (uShift == 0)
        return uValue;
    if (uShift >= 32)
        return 0;
    uint32_t uQuotient = uValue >> uShift;
    uint32_t uRemainder = uValue & ((1u << uShift) - 1);
    uint32_t uHalf = 1u << (uShift - 1);
    if (!bTruncate && (uRemainder > uHalf || (uRemainder == uHalf && (uQuotient & 1) != 0)))
        uQuotient++;
    return uQuotient;
}

/* Truncation of a float to an integer, with NaN as 0 and out-of-range values clamped (the C
 * conversion is undefined there). */
int64_t TruncateToInteger(double dValue, double dMin, double dMax)
{
    if (isnan(dValue))
        return 0;
    if (dValue <= dMin)
        return (int64_t)dMin;
    if (dValue >= dMax)
        return (int64_t)dMax;
    return (int64_t)dValue;
}

} // namespace

namespace {

/* How a single-precision value that a half cannot hold exactly becomes one. */
enum F16_CONVERSION {
    F16_ROUND_OVERFLOW_TO_INFINITY,
    F16_ROUND_SATURATE,
    F16_TRUNCATE,
};

uint32_t F32ToF16Bits(uint32_t uFloatBits, F16_CONVERSION eConversion)
{
    const bool bTruncate = eConversion == F16_TRUNCATE;
    const uint32_t uLargest = eConversion == F16_ROUND_OVERFLOW_TO_INFINITY ? 0x7C00u : 0x7BFFu;
    uint32_t uSign = (uFloatBits >> 16) & 0x8000u;
    uint32_t uExponent = (uFloatBits >> 23) & 0xFFu;
    uint32_t uMantissa = uFloatBits & 0x007FFFFFu;
    if (uExponent == 255) {
        /* A NaN whose payload lies only in the low mantissa bits would read as infinity: it
         * stays a NaN, quiet. */
        uint32_t uHalfMantissa = uMantissa >> 13;
        if (uMantissa != 0 && uHalfMantissa == 0)
            uHalfMantissa = 0x200u;
        return uSign | 0x7C00u | uHalfMantissa;
    }
    if (uExponent <= 101)
        return uSign;
    if (uExponent > 142)
        return uSign | uLargest;
    if (uExponent <= 112)
        return uSign | ShiftRightRounded(uMantissa | 0x00800000u, 126 - uExponent, bTruncate);
    uint32_t uHalf = ((uExponent - 112) << 10) + ShiftRightRounded(uMantissa, 13, bTruncate);
    /* The rounding carry may reach the exponent, up to infinity. */
    return uSign | (uHalf >= 0x7C00u ? uLargest : uHalf);
}

} // namespace

uint32_t RoundF32ToF16Bits(uint32_t uFloatBits)
{
    return F32ToF16Bits(uFloatBits, F16_ROUND_OVERFLOW_TO_INFINITY);
}

uint32_t ConvertF32ToF16Bits(uint32_t uFloatBits)
{
    return F32ToF16Bits(uFloatBits, F16_ROUND_SATURATE);
}

uint32_t TruncateF32ToF16Bits(uint32_t uFloatBits)
{
    return F32ToF16Bits(uFloatBits, F16_TRUNCATE);
}

uint32_t ConvertFloatToPackChannel(uint32_t eFormat, uint32_t uChannel, bool bScale,
                                   uint32_t eRoundMode, float fValue)
{
    const PACK_FORMAT_DESC *psDesc = &g_asPackFormatDesc[eFormat];
    uint32_t uBits = psDesc->auChanBits[uChannel];
    double dLimit =
        psDesc->bSigned ? ldexp(1.0, (int)uBits - 1) - 1.0 : ldexp(1.0, (int)uBits) - 1.0;
    double dValue = (double)fValue;
    if (bScale)
        dValue *= dLimit;
    if (dValue > dLimit)
        dValue = dLimit;
    if (!psDesc->bSigned) {
        if (dValue < 0.0)
            dValue = 0.0;
        if (eRoundMode != 1)
            dValue += 0.5;
        return (uint32_t)TruncateToInteger(dValue, 0.0, 4294967295.0);
    }
    if (dValue < -(dLimit + 1.0))
        dValue = -(dLimit + 1.0);
    if (eRoundMode != 1)
        dValue += dValue > 0.0 ? 0.5 : -0.5;
    return (uint32_t)TruncateToInteger(dValue, -2147483648.0, 2147483647.0);
}

/* Bytes of a 4-bit byte mask widened to a 32-bit bit mask. */
uint32_t ByteMaskToBits(uint32_t uByteMask)
{
    uint32_t uBits = 0;
    for (uint32_t uByte = 0; uByte < 4; uByte++)
        if ((uByteMask & (1u << uByte)) != 0)
            uBits |= 0xFFu << (8 * uByte);
    return uBits;
}

namespace {

bool FoldELEMMOV(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IELEMMOV);
    uint32_t uWritten = GetElemMovByteMask(psState, psInst);
    uint32_t uLive = GetLiveBytesInDest(psState, psInst, 0) & 0xFu;
    uint32_t uA, uB;
    if ((uLive & ~uWritten) == 0 || EqualArgs(&psInst->asArg[0], &psInst->asArg[1])) {
        SetOpcode(psState, psInst, IMOV);
        return true;
    }
    if (IsImmediateSrc(psState, &psInst->asArg[0], &uA) &&
        IsImmediateSrc(psState, &psInst->asArg[1], &uB)) {
        uint32_t uMask = ByteMaskToBits(uWritten);
        BecomeMoveOfImmediate(psState, psInst, (uA & uMask) | (uB & ~uMask));
        return true;
    }
    FoldElemMovChain(psState, psInst, NULL);
    return false;
}

bool FoldPCKF16F32(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IPCKF16F32);
    QLU_ASSERT(psState, GetArgumentCount(psInst) == 2);
    if (GetLiveChansInArg(psState, psInst, 1) == 0) {
        SetOpcode(psState, psInst, IMOV);
        return true;
    }
    if (GetLiveChansInArg(psState, psInst, 0) == 0)
        SetSrcUnused(psState, psInst, 0);
    bool bKeepsOtherHalf = psInst->asArg[0].uType != QLU_REGTYPE_UNUSEDSOURCE;
    uint32_t uFloat;
    if (IsImmediateSrc(psState, &psInst->asArg[1], &uFloat)) {
        uint32_t uElem = GetPCKMASKDestElem(psState, psInst);
        uint32_t uHalf = RoundF32ToF16Bits(uFloat) << (16 * uElem);
        if (!bKeepsOtherHalf) {
            BecomeMoveOfImmediate(psState, psInst, uHalf);
            return true;
        }
        /* The other half comes from source 0: an element move of the constant half into it. */
        uint32_t uLive = GetLiveBytesInDest(psState, psInst, 0);
        ARG sKept = psInst->asArg[0];
        SetOpcode(psState, psInst, IELEMMOV);
        psInst->u.psElemMov->uElemStartInBytes = 2 * uElem;
        psInst->u.psElemMov->uElemSizeInBytes = 2;
        SetLiveBytesInDest(psState, psInst, 0, uLive);
        SetSrcFromArg(psState, psInst, 1, &sKept);
        SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, uHalf);
        return FoldELEMMOV(psState, psInst);
    }
    if (psInst->asArg[1].uType == QLU_REGTYPE_UNINITIALIZED) {
        if (!bKeepsOtherHalf)
            SetSrc(psState, psInst, 0, QLU_REGTYPE_UNINITIALIZED, 0);
        SetOpcode(psState, psInst, IMOV);
        return true;
    }
    return false;
}

bool FoldPCK(COMPILER_STATE *psState, INST *psInst)
{
    uint32_t eFormat = GetPCKToDestFormat(psState, psInst);
    uint32_t uCount = GetPCKToChanCount(psState, psInst);
    QLU_ASSERT(psState,
               eFormat < UF_PCK_FORMAT_COUNT && uCount <= 4 && uCount <= GetArgumentCount(psInst));
    if (eFormat == UF_PCK_FORMAT_F111110)
        return false;
    uint32_t auSrcBits[4];
    for (uint32_t uChan = 0; uChan < uCount; uChan++)
        if (!IsImmediateSrc(psState, &psInst->asArg[uChan], &auSrcBits[uChan]))
            return false;

    uint32_t auDword[4] = {0, 0, 0, 0};
    if (eFormat == UF_PCK_FORMAT_COVMASK) {
        if (uCount != 1 || psInst->uDestCount != 1)
            return false;
        float fValue = BitsToFloat(auSrcBits[0]);
        if (fValue >= 1.0f)
            auDword[0] = 0xFF;
        else if (!(fValue <= 0.0f))
            return false;
    } else {
        bool bScale = GetPCKToScale(psState, psInst);
        uint32_t eRoundMode = GetPCKToRoundMode(psState, psInst);
        uint32_t uBitPos = 0;
        for (uint32_t uChan = 0; uChan < uCount; uChan++) {
            float fValue = BitsToFloat(auSrcBits[uChan]);
            uint32_t uBits = g_asPackFormatDesc[eFormat].auChanBits[uChan];
            uint64_t u64Chan;
            switch (eFormat) {
            case UF_PCK_FORMAT_F16F16:
                u64Chan = eRoundMode == 1 ? TruncateF32ToF16Bits(auSrcBits[uChan])
                                          : RoundF32ToF16Bits(auSrcBits[uChan]);
                break;
            case UF_PCK_FORMAT_F32:
                u64Chan = auSrcBits[uChan];
                break;
            case UF_PCK_FORMAT_U32:
                u64Chan =
                    fValue > 0.0f ? (uint64_t)TruncateToInteger(fValue, 0.0, 4294967295.0) : 0;
                break;
            case UF_PCK_FORMAT_S32:
                u64Chan = (uint32_t)TruncateToInteger(fValue, -2147483648.0, 2147483647.0);
                break;
            default:
                u64Chan = ConvertFloatToPackChannel(eFormat, uChan, bScale, eRoundMode, fValue);
                break;
            }
            if (uBits < 32)
                u64Chan &= (1u << uBits) - 1;
            u64Chan <<= uBitPos % 32;
            /* a channel crossing bit 31 straddles two dwords */
            auDword[uBitPos / 32] |= (uint32_t)u64Chan;
            if (uBitPos / 32 + 1 < 4)
                auDword[uBitPos / 32 + 1] |= (uint32_t)(u64Chan >> 32);
            uBitPos += uBits;
        }
    }
    for (uint32_t uDest = 0; uDest < psInst->uDestCount && uDest < 4; uDest++)
        if (psInst->abDestLive[uDest] && psInst->asDest[uDest].uType != QLU_REGTYPE_UNUSEDDEST)
            ReplaceDestWithImmediate(psState, psInst, uDest, auDword[uDest], NULL);
    RemoveAndFreeInst(psState, psInst);
    return false;
}

bool FoldUNPCK(COMPILER_STATE *psState, INST *psInst)
{
    uint32_t uValue;
    if (!IsImmediateSrc(psState, &psInst->asArg[0], &uValue))
        return false;
    uint32_t uComponent = GetUNPCKComponent(psState, psInst);
    bool bScale = GetUNPCKScale(psState, psInst);
    float fResult;
    switch (GetUNPCKSrcFormat(psState, psInst)) {
    case UF_PCK_FORMAT_U8888:
        fResult = (float)((uValue >> (8 * (uComponent & 3))) & 0xFFu) / (bScale ? 255.0f : 1.0f);
        break;
    case UF_PCK_FORMAT_S8888:
        fResult = (float)(int8_t)(uValue >> (8 * (uComponent & 3))) / (bScale ? 127.0f : 1.0f);
        break;
    case UF_PCK_FORMAT_U1616:
        fResult =
            (float)((uValue >> (16 * (uComponent & 1))) & 0xFFFFu) / (bScale ? 65535.0f : 1.0f);
        break;
    case UF_PCK_FORMAT_S1616:
        fResult = (float)(int16_t)(uValue >> (16 * (uComponent & 1))) / (bScale ? 32767.0f : 1.0f);
        break;
    case UF_PCK_FORMAT_U32:
        fResult = (float)uValue / (bScale ? 4294967296.0f : 1.0f);
        break;
    case UF_PCK_FORMAT_S32:
        fResult = (float)(int32_t)uValue / (bScale ? 2147483648.0f : 1.0f);
        break;
    case UF_PCK_FORMAT_F16F16:
        /* the half the component names */
        fResult = BitsToFloat(HalfBitsToFloatBits((uValue >> (16 * (uComponent & 1))) & 0xFFFFu));
        break;
    default:
        return false;
    }
    BecomeMoveOfImmediate(psState, psInst, FloatToBits(fResult));
    return true;
}

bool FoldLaneOp(COMPILER_STATE *psState, INST *psInst)
{
    switch (psInst->eOpcode) {
    case ISELECT_FIRST_VALID:
    case IBROADCAST:
        if (!IsImmediateSrc(psState, &psInst->asArg[0], NULL))
            return false;
        break;
    default:
        QLU_ASSERT(psState, psInst->eOpcode == IBROADCAST_SAFE);
        if (!EqualImmediateSrcs(psState, &psInst->asArg[0], &psInst->asArg[2]))
            return false;
        break;
    }
    SetOpcode(psState, psInst, IMOV);
    return true;
}

} // namespace

bool FoldPackingInst(COMPILER_STATE *psState, INST *psInst)
{
    switch (psInst->eOpcode) {
    case IELEMMOV:
        return FoldELEMMOV(psState, psInst);
    case IPCKF16F32:
        return FoldPCKF16F32(psState, psInst);
    case IPCK:
        return FoldPCK(psState, psInst);
    case IUNPCK:
        return FoldUNPCK(psState, psInst);
    default:
        return FoldLaneOp(psState, psInst);
    }
}

void SimplifyPacking(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, psInst->eOpcode == IELEMMOV || psInst->eOpcode == IPCKF16F32 ||
                            psInst->eOpcode == IPCK || psInst->eOpcode == IUNPCK);
    if (FoldPackingInst(psState, psInst))
        FinishAsMove(psState, psInst, psWorkList);
}

void ReplaceShaderGroupByMove(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == ISHADERGROUP);
    /* The expanded vote writes all bits set for true and 0 for false, whatever non-zero value
     * the instances hold; a vote folded here must give the same word, or a reader of more than
     * its truth (a mask, a store) sees whether the compiler proved the value uniform. */
    switch (psInst->u.psWord->uWord) {
    case SHADER_GROUP_OP_ANY:
    case SHADER_GROUP_OP_ALL: {
        uint32_t uValue = 0;
        if (IsImmediateSrc(psState, &psInst->asArg[0], &uValue)) {
            BecomeMoveOfImmediate(psState, psInst, uValue != 0 ? 0xFFFFFFFFu : 0u);
            return;
        }
        /* A select obeys no instruction predicate, so it writes a new temporary and the vote,
         * predicate and old value kept, becomes a move of it. */
        ARG sZero, sAllOnes;
        MakeConstArg(psState, 0, &sZero);
        MakeConstArg(psState, 0xFFFFFFFFu, &sAllOnes);
        const ARG sValue = psInst->asArg[0];
        const ARG sTruth = MakeNewTempArg(psState);
        INST *psSelect = EmitInst4Src(psState, psInst->psBlock, psInst, psInst, IMOVC_I32, &sTruth,
                                      &sValue, &sZero, &sAllOnes, &sZero);
        SetInstTestType(psState, psSelect, TEST_TYPE_NEQ);
        SetOpcode(psState, psInst, IMOV);
        SetSrcFromArg(psState, psInst, 0, &sTruth);
        return;
    }
    case SHADER_GROUP_OP_EQUAL:
        BecomeMoveOfImmediate(psState, psInst, 0xFFFFFFFFu);
        return;
    case SHADER_GROUP_OP_NOTEQUAL:
        BecomeMoveOfImmediate(psState, psInst, 0);
        return;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "unknown shader group operation");
    }
}

namespace {

/* A group operation over a value that is the same in every lane. */
bool FoldShaderGroupOfConstant(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == ISHADERGROUP);
    if (!IsImmediateSrc(psState, &psInst->asArg[0], NULL))
        return false;
    ReplaceShaderGroupByMove(psState, psInst);
    return true;
}

} // namespace

bool FeedbackKeepsEveryPixel(COMPILER_STATE *psState, const INST *psInst)
{
    const ARG *asArg = psInst->asArg;
    uint32_t uMask;
    if (asArg[1].uType != QLU_REGTYPE_UNUSEDSOURCE || asArg[2].uType != QLU_REGTYPE_UNUSEDSOURCE ||
        !IsImmediateSrc(psState, &asArg[ISPFEEDBACK_PREDICATE_ARGINDEX], &uMask))
        return false;
    /*
     * The byte copied from the feedback inhibition is the one execution predication reads as the
     * discard's inverted sense. Whether it inverts the test here too is not settled, so only the
     * case both readings agree on is folded: the flag clear and a non-zero mask, which keeps
     * every pixel.
     */
    if (psInst->u.psISPFeedback->bFlag5 != 0 || uMask == 0)
        return false;
    QLU_ASSERT(psState, ISPCFB_PREDICATE_DESTINDEX < psInst->uDestCount);
    /* Removing the feedback leaves the feedback-state register as it was: only right when the
     * feedback writes it back in place. */
    if (psInst->uDestCount > ISPFEEDBACK_CFBORDER_DESTINDEX) {
        const ARG *psOrder = &psInst->asDest[ISPFEEDBACK_CFBORDER_DESTINDEX];
        if (psOrder->uType != QLU_REGTYPE_UNUSEDDEST &&
            (GetArgumentCount(psInst) <= ISPFEEDBACK_CFBORDER_ARGINDEX ||
             !EqualArgs(psOrder, &asArg[ISPFEEDBACK_CFBORDER_ARGINDEX])))
            return false;
    }
    return true;
}

void SimplifyISPCoverageFeedback(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, psInst->eOpcode == IISPCFB);
    if (!FeedbackKeepsEveryPixel(psState, psInst))
        return;
    if (psInst->asDest[ISPCFB_PREDICATE_DESTINDEX].uType != QLU_REGTYPE_PREDICATE) {
        RemoveAndFreeInst(psState, psInst);
        return;
    }
    /* Every pixel survives: the predicate result is plainly true. */
    SetOpcode(psState, psInst, IMOVPRED);
    SetSrc(psState, psInst, 0, QLU_REGTYPE_IMMEDIATE, 1);
    FinishAsMove(psState, psInst, psWorkList);
}

void SimplifyShaderGroupOrFeedback(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    if (psInst->eOpcode != ISHADERGROUP) {
        SimplifyISPCoverageFeedback(psState, psInst, psWorkList);
        return;
    }
    if (FoldShaderGroupOfConstant(psState, psInst))
        FinishAsMove(psState, psInst, psWorkList);
}

void SimplifyElemMov(COMPILER_STATE *psState, INST *psInst, void *)
{
    /* Pack folding has just given the move its sources: what its own folding frees up is
     * simplified in turn. */
    WEAK_REF_LIST sWorkList = {NULL, NULL};
    SimplifyPacking(psState, psInst, &sWorkList);
    ProcessArithSimpWorkList(psState, &sWorkList, false);
}

void SimplifyLaneOp(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    if (FoldLaneOp(psState, psInst))
        FinishAsMove(psState, psInst, psWorkList);
}
