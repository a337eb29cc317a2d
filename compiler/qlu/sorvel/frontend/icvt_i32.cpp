/*
 * Integer Uniflex instructions: 8-, 16- and 32-bit arithmetic, comparisons
 * into masks and predicates, width changes and the 64-bit operations on
 * register pairs, with the small builders the integer, memory and
 * control-flow conversions share. Integer negation and absolute value are
 * instructions of their own on the narrow formats, so operands read here are
 * made plain before the operation that uses them unless it takes the flags.
 */
#include <string.h>

#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "frontend/uniflex_format.h"
#include "inst.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "texture/qlutexture.h"

namespace {

/* The four-source 64-bit compares. */

/* Rounding of a float-to-integer pack. */
const uint32_t PCK_ROUND_NEAREST_EVEN = 0u;
const uint32_t PCK_ROUND_TO_ZERO = UF_PCK_ARG3_RND_TO_ZERO;

const uint32_t ALL_CHANNELS_FROM_SAME_SLOT = 0xFFFFFFFFu;

ARG ImmArg(COMPILER_STATE *psState, uint32_t uValue)
{
    return MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
}

bool IsSignedFormat(UF_REGFORMAT eFormat)
{
    return eFormat == UF_REGFORMAT_I8_UN || eFormat == UF_REGFORMAT_I16 ||
           eFormat == UF_REGFORMAT_I32;
}

bool IsFloatFormat(UF_REGFORMAT eFormat)
{
    return eFormat == UF_REGFORMAT_F32 || eFormat == UF_REGFORMAT_F16 ||
           eFormat == UF_REGFORMAT_C10;
}

/* Width in bits of an element of a format (0: not an element format). */
uint32_t FormatBitWidth(UF_REGFORMAT eFormat)
{
    switch (eFormat) {
    case UF_REGFORMAT_F32:
    case UF_REGFORMAT_I32:
    case UF_REGFORMAT_U32:
        return 32;
    case UF_REGFORMAT_F16:
    case UF_REGFORMAT_I16:
    case UF_REGFORMAT_U16:
        return 16;
    case UF_REGFORMAT_U8:
    case UF_REGFORMAT_I8_UN:
    case UF_REGFORMAT_U8_UN:
        return 8;
    default:
        return 0;
    }
}

bool IsChannelWritten(const UNIFLEX_REGISTER *psDest, uint32_t uChan)
{
    return (psDest->u.byMask & (1u << uChan)) != 0;
}

/* One of six opcodes by width (8, 16, 32) and signedness. */
uint32_t PickByWidth(COMPILER_STATE *psState, UF_REGFORMAT eFormat, const uint32_t aeUnsigned[3],
                     const uint32_t aeSigned[3])
{
    uint32_t uIdx;
    switch (FormatBitWidth(eFormat)) {
    case 8:
        uIdx = 0;
        break;
    case 16:
        uIdx = 1;
        break;
    case 32:
        uIdx = 2;
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "an integer format of 8, 16 or 32 bits");
    }
    QLU_ASSERT(psState, !IsFloatFormat(eFormat));
    return IsSignedFormat(eFormat) ? aeSigned[uIdx] : aeUnsigned[uIdx];
}

} // namespace

/* ---- Shared builders ---- */

void ConvertIntSourceChannel(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                             const UNIFLEX_REGISTER *psSource, uint32_t uChan, ARG *psArg,
                             UF_REGFORMAT eFormat)
{
    SOURCE_MODIFIER sMod;
    ConvertSourceChannel(psState, psBlock, psSource, uChan, psArg, true, &sMod, false);
    if (sMod.bAbsolute) {
        ARG sIn = *psArg;
        AbsIntegerOperand(psState, psBlock, &sIn, eFormat, psArg);
    }
    if (sMod.bNegate) {
        ARG sIn = *psArg;
        NegateIntegerOperand(psState, psBlock, &sIn, eFormat, psArg);
    }
}

void SetDotSourcesFromChannels(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                               const UNIFLEX_INPUT_INST *psInputInst, INST *psInst,
                               uint32_t uFirstUfSrc, uint32_t uFirstArg, uint32_t uSrcCount,
                               uint32_t uChansPerSrc)
{
    uint32_t uArg = uFirstArg;
    for (uint32_t uSrc = uFirstUfSrc; uSrc < uFirstUfSrc + uSrcCount; uSrc++) {
        const UNIFLEX_REGISTER *psSrc = &psInputInst->asSrc[uSrc];
        /* A constant selector has no following channels to continue into. */
        uint32_t uBaseChan = UFREG_SWIZ_SELECT(psSrc->u.uSwiz, 0);
        QLU_ASSERT(psState, uBaseChan <= UFREG_SWIZ_W);
        for (uint32_t uChan = uBaseChan; uChan < uBaseChan + uChansPerSrc; uChan++) {
            UNIFLEX_REGISTER sReg = *psSrc;
            sReg.uNum += uChan / VECTOR_LENGTH;
            sReg.u.uSwiz = UFREG_SWIZ_NONE;
            ARG sValue;
            ConvertIntSourceChannel(psState, psBlock, &sReg, uChan % VECTOR_LENGTH, &sValue,
                                    psSrc->eFormat);
            SetSrcFromArg(psState, psInst, uArg++, &sValue);
        }
    }
}

void EmitIntTestToPredicate(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode,
                            const ARG *psPredDest, uint32_t eTestType,
                            const UNIFLEX_REGISTER *psSrcA, const UNIFLEX_REGISTER *psSrcB,
                            uint32_t uChan, const ARG *psGuard, bool bGuardNegate)
{
    ARG sA, sB;
    ConvertIntSourceChannel(psState, psBlock, psSrcA, uChan, &sA, psSrcA->eFormat);
    ConvertIntSourceChannel(psState, psBlock, psSrcB, uChan, &sB, psSrcB->eFormat);
    INST *psComp = EmitInst2Src(psState, psBlock, NULL, NULL, eOpcode, psPredDest, &sA, &sB);
    SetInstTestType(psState, psComp, eTestType);
    if (psGuard != NULL && psGuard->uType != QLU_REGTYPE_DUMMY)
        SetInstPredicate(psState, psComp, psGuard, bGuardNegate);
}

void EmitIntCompareToPredicate(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode,
                               uint32_t uPredicate, uint32_t uCompOp,
                               const UNIFLEX_REGISTER *psSrcA, const UNIFLEX_REGISTER *psSrcB,
                               uint32_t uChan, const ARG *psGuard, bool bGuardNegate)
{
    ARG sPred = MakeArg(psState, QLU_REGTYPE_PREDICATE, uPredicate);
    EmitIntTestToPredicate(psState, psBlock, eOpcode, &sPred,
                           ConvertComparisonCode(psState, uCompOp), psSrcA, psSrcB, uChan, psGuard,
                           bGuardNegate);
}

uint32_t GetIntCompareOpcode(COMPILER_STATE *psState, UF_REGFORMAT eFormat)
{
    static const uint32_t aeUnsigned[3] = {IUCOMP8, IUCOMP16, IUCOMP32};
    static const uint32_t aeSigned[3] = {IICOMP8, IICOMP16, IICOMP32};
    return PickByWidth(psState, eFormat, aeUnsigned, aeSigned);
}

void EmitIntCompare32ToPredicate(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uPredicate,
                                 uint32_t uCompOp, const UNIFLEX_REGISTER *psSrcA,
                                 const UNIFLEX_REGISTER *psSrcB, uint32_t uChan, const ARG *psGuard,
                                 bool bGuardNegate)
{
    EmitIntCompareToPredicate(psState, psBlock, GetIntCompareOpcode(psState, psSrcA->eFormat),
                              uPredicate, uCompOp, psSrcA, psSrcB, uChan, psGuard, bGuardNegate);
}

void EmitIntCompare16ToPredicate(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uPredicate,
                                 uint32_t uCompOp, const UNIFLEX_REGISTER *psSrcA,
                                 const UNIFLEX_REGISTER *psSrcB, uint32_t uChan, const ARG *psGuard,
                                 bool bGuardNegate)
{
    EmitIntCompare32ToPredicate(psState, psBlock, uPredicate, uCompOp, psSrcA, psSrcB, uChan,
                                psGuard, bGuardNegate);
}

void EmitIntCompare8ToPredicate(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uPredicate,
                                uint32_t uCompOp, const UNIFLEX_REGISTER *psSrcA,
                                const UNIFLEX_REGISTER *psSrcB, uint32_t uChan, const ARG *psGuard,
                                bool bGuardNegate)
{
    EmitIntCompare32ToPredicate(psState, psBlock, uPredicate, uCompOp, psSrcA, psSrcB, uChan,
                                psGuard, bGuardNegate);
}

void SetSourceWithModifiers(COMPILER_STATE *psState, INST *psInst, uint32_t uSrc, const ARG *psArg,
                            bool bNegate, bool bAbsolute)
{
    SetSrcFromArg(psState, psInst, uSrc, psArg);
    if (bNegate)
        SetSourceNegate(psState, psInst, uSrc, true);
    if (bAbsolute)
        SetSourceAbsolute(psState, psInst, uSrc, true);
}

void EmitBitFieldExtract(COMPILER_STATE *psState, CODEBLOCK *psBlock, INST *psBefore, bool bSigned,
                         uint32_t uWidth, const ARG *psSrc, uint32_t uByteOffset, const ARG *psDest)
{
    const uint32_t BITS_PER_WORD = 32, BITS_PER_BYTE = 8;
    QLU_ASSERT(psState, uWidth > 0 && uWidth + BITS_PER_BYTE * uByteOffset <= BITS_PER_WORD);
    ARG sShifted = MakeNewTempArg(psState);
    if (bSigned) {
        ARG sLeft = ImmArg(psState, BITS_PER_WORD - uWidth - BITS_PER_BYTE * uByteOffset);
        ARG sRight = ImmArg(psState, BITS_PER_WORD - uWidth);
        EmitInst2Src(psState, psBlock, psBefore, psBefore, ISHL, &sShifted, psSrc, &sLeft);
        EmitInst2Src(psState, psBlock, psBefore, psBefore, IASR, psDest, &sShifted, &sRight);
        return;
    }
    if (uByteOffset != 0) {
        ARG sRight = ImmArg(psState, BITS_PER_BYTE * uByteOffset);
        EmitInst2Src(psState, psBlock, psBefore, psBefore, ISHR, &sShifted, psSrc, &sRight);
    } else {
        sShifted = *psSrc;
    }
    ARG sMask = ImmArg(psState, uWidth == BITS_PER_WORD ? 0xFFFFFFFFu : (1u << uWidth) - 1);
    EmitInst2Src(psState, psBlock, psBefore, psBefore, IAND, psDest, &sShifted, &sMask);
}

void ExpandUnpack16To32(COMPILER_STATE *psState, INST *psInst)
{
    QLU_ASSERT(psState, psInst->eOpcode == IUNPCKU32U16 || psInst->eOpcode == IUNPCKS32S16);
    const uint32_t HALF_WORD_BITS = 16;
    ARG sDest = psInst->asDest[0], sSrc = psInst->asArg[0];
    /* The destination's one definition moves to the extraction. */
    SetDestUnused(psState, psInst, 0);
    EmitBitFieldExtract(psState, psInst->psBlock, psInst, psInst->eOpcode == IUNPCKS32S16,
                        HALF_WORD_BITS, &sSrc, 0, &sDest);
    RemoveAndFreeInst(psState, psInst);
}

void GetUniformIndexArg(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                        const UNIFLEX_REGISTER *psSource, ARG *psArg)
{
    if (psSource->eRelativeIndex == UFREG_RELATIVEINDEX_NONE) {
        *psArg = MakeArg(psState, QLU_REGTYPE_UNUSEDSOURCE, 0);
        return;
    }
    ARG sIndex;
    GetScaledRelativeIndex(psState, psBlock, psSource, &sIndex);
    *psArg = MakeNewTempArg(psState);
    EmitInst1Src(psState, psBlock, NULL, NULL, ISELECT_FIRST_VALID, psArg, &sIndex);
}

void WriteDestChannelFromSource(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                                const UNIFLEX_REGISTER *psDest, uint32_t uPredicate, uint32_t uChan,
                                uint32_t uSrcChan, const ARG *asSrc)
{
    ARG sDest;
    ConvertDestChannel(psState, psCtx, psDest, uChan, &sDest);
    const ARG *psValue = &asSrc[uSrcChan == ALL_CHANNELS_FROM_SAME_SLOT ? uChan : uSrcChan];
    INST *psMove = EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, IMOV, &sDest, psValue);
    SetInstPredicateFromInput(psState, psMove, uPredicate, uChan);
}

/* ---- Integer operands ---- */

namespace {

/* out = a new temporary, a move-like add of x with the modifier set. */
void EmitModifiedIntegerMove(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psSrc,
                             UF_REGFORMAT eFormat, ARG *psOut, bool bNegate, bool bAbsolute)
{
    ARG sSrc = *psSrc;
    *psOut = MakeNewTempArg(psState);
    INST *psInst;
    if (FormatBitWidth(eFormat) == 32 && !IsFloatFormat(eFormat)) {
        psInst = EmitInst1Src(psState, psBlock, NULL, NULL,
                              IsSignedFormat(eFormat) ? IIMOV32 : IUMOV32, psOut, &sSrc);
    } else {
        static const uint32_t aeUnsigned[3] = {IUADD8, IUADD16, IUADD32};
        static const uint32_t aeSigned[3] = {IIADD8, IIADD16, IIADD32};
        ARG sZero = ImmArg(psState, 0);
        psInst =
            EmitInst2Src(psState, psBlock, NULL, NULL,
                         PickByWidth(psState, eFormat, aeUnsigned, aeSigned), psOut, &sSrc, &sZero);
    }
    if (bNegate)
        SetSourceNegate(psState, psInst, 0, true);
    if (bAbsolute)
        SetSourceAbsolute(psState, psInst, 0, true);
}

} // namespace

void NegateIntegerOperand(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psSrc,
                          UF_REGFORMAT eFormat, ARG *psOut)
{
    EmitModifiedIntegerMove(psState, psBlock, psSrc, eFormat, psOut, true, false);
}

void AbsIntegerOperand(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG *psSrc,
                       UF_REGFORMAT eFormat, ARG *psOut)
{
    EmitModifiedIntegerMove(psState, psBlock, psSrc, eFormat, psOut, false, true);
}

/* ---- Arithmetic ---- */

INST *EmitSmallIntArithInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, UFOP eUfOp,
                            const ARG *psDest, const UNIFLEX_INPUT_INST *psPredInst, uint32_t uChan,
                            const ARG *asSrc, const SOURCE_MODIFIER *asSrcMod, UF_REGFORMAT eFormat,
                            bool bForceSigned, bool bSaturate)
{
    QLU_ASSERT(psState, eFormat == UF_REGFORMAT_I16 || eFormat == UF_REGFORMAT_U16 ||
                            eFormat == UF_REGFORMAT_I8_UN || eFormat == UF_REGFORMAT_U8_UN);
    bool bSigned = bForceSigned || IsSignedFormat(eFormat);
    bool b16 = FormatBitWidth(eFormat) == 16;
    uint32_t eOpcode, uNumSrcs;
    switch (eUfOp) {
    case UFOP_ADD:
    case UFOP_ADD2:
    case UFOP_MOV:
        eOpcode = b16 ? (bSigned ? IIADD16 : IUADD16) : (bSigned ? IIADD8 : IUADD8);
        uNumSrcs = 2;
        break;
    case UFOP_MUL2:
        eOpcode = b16 ? (bSigned ? IIMUL16 : IUMUL16) : (bSigned ? IIMUL8 : IUMUL8);
        uNumSrcs = 2;
        break;
    case UFOP_MAD:
    case UFOP_MAD2:
        eOpcode = b16 ? (bSigned ? IIMAD16 : IUMAD16) : (bSigned ? IIMAD8 : IUMAD8);
        uNumSrcs = 3;
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a small-integer arithmetic operation");
    }
    INST *psInst = AllocInst(psState, NULL);
    SetOpcode(psState, psInst, eOpcode);
    SetDestFromArg(psState, psInst, 0, psDest);
    for (uint32_t uSrc = 0; uSrc < uNumSrcs; uSrc++) {
        if (eUfOp == UFOP_MOV && uSrc == 1) {
            ARG sZero = ImmArg(psState, 0);
            SetSrcFromArg(psState, psInst, 1, &sZero);
            continue;
        }
        SetSourceWithModifiers(psState, psInst, uSrc, &asSrc[uSrc], asSrcMod[uSrc].bNegate != 0,
                               asSrcMod[uSrc].bAbsolute != 0);
    }
    if (psPredInst != NULL)
        SetInstPredicateFromInput(psState, psInst, psPredInst->uPredicate, uChan);
    if (bSaturate)
        psInst->u.psInt816->bSaturate = 1;
    AppendInst(psState, psBlock, psInst);
    return psInst;
}

INST *EmitInt32ArithInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, UFOP eUfOp, const ARG *psDest,
                         const UNIFLEX_INPUT_INST *psPredInst, uint32_t uChan,
                         const ARG *psDestHigh, const ARG *asSrc, const SOURCE_MODIFIER *asSrcMod,
                         bool bSigned, bool bSaturate)
{
    uint32_t eOpcode, uNumSrcs, uNumDests = 1;
    switch (eUfOp) {
    case UFOP_ADD:
    case UFOP_ADD2:
        eOpcode = bSigned ? IIADD32 : IUADD32;
        uNumSrcs = 2;
        break;
    case UFOP_MUL2:
        eOpcode = bSigned ? IIMUL32 : IUMUL32;
        uNumSrcs = 2;
        uNumDests = psDestHigh != NULL ? 2 : 1;
        break;
    case UFOP_MAD:
    case UFOP_MAD2:
        eOpcode = bSigned ? IIMAD32 : IUMAD32;
        uNumSrcs = 3;
        break;
    case UFOP_MOV:
        eOpcode = bSigned ? IIMOV32 : IUMOV32;
        uNumSrcs = 1;
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "a 32-bit integer arithmetic operation");
    }
    INST *psInst = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psInst, eOpcode, uNumDests);
    if (psDest != NULL)
        SetDestFromArg(psState, psInst, 0, psDest);
    else
        SetDestUnused(psState, psInst, 0);
    if (uNumDests == 2)
        SetDestFromArg(psState, psInst, 1, psDestHigh);
    for (uint32_t uSrc = 0; uSrc < uNumSrcs; uSrc++)
        SetSourceWithModifiers(psState, psInst, uSrc, &asSrc[uSrc], asSrcMod[uSrc].bNegate != 0,
                               asSrcMod[uSrc].bAbsolute != 0);
    if (psPredInst != NULL)
        SetInstPredicateFromInput(psState, psInst, psPredInst->uPredicate, uChan);
    if (bSaturate)
        psInst->u.psModifier->bSaturate = 1;
    AppendInst(psState, psBlock, psInst);
    return psInst;
}

INST *EmitInt64ArithInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eOpcode,
                         const ARG asDest[2], const ARG *asSrc, uint32_t uNumSrcs,
                         const SOURCE_MODIFIER *asSrcMod)
{
    QLU_ASSERT(psState, eOpcode == IADD64 || eOpcode == IUADD6432 || eOpcode == ISADD6432 ||
                            eOpcode == IUMADD64 || eOpcode == ISMADD64);
    INST *psInst = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psInst, eOpcode, 2);
    SetDestFromArg(psState, psInst, 0, &asDest[0]);
    SetDestFromArg(psState, psInst, 1, &asDest[1]);
    for (uint32_t uSrc = 0; uSrc < uNumSrcs; uSrc++)
        SetSourceWithModifiers(psState, psInst, uSrc, &asSrc[uSrc],
                               asSrcMod != NULL && asSrcMod[uSrc].bNegate != 0,
                               asSrcMod != NULL && asSrcMod[uSrc].bAbsolute != 0);
    AppendInst(psState, psBlock, psInst);
    return psInst;
}

void EmitInt64Multiply(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG asDest[2],
                       const ARG asA[2], const ARG asB[2], bool bSigned)
{
    /* (A.hi:A.lo) x (B.hi:B.lo) mod 2^64 from three 32-bit products. */
    SOURCE_MODIFIER asNone[3];
    memset(asNone, 0, sizeof(asNone));
    ARG sT1 = MakeNewTempArg(psState), sT2 = MakeNewTempArg(psState);
    ARG asLow[2] = {asA[0], asB[0]};
    EmitInt32ArithInst(psState, psBlock, UFOP_MUL2, &asDest[0], NULL, 0, &sT1, asLow, asNone, false,
                       false);
    ARG asMid[3] = {asA[0], asB[1], sT1};
    EmitInt32ArithInst(psState, psBlock, UFOP_MAD, &sT2, NULL, 0, NULL, asMid, asNone, bSigned,
                       false);
    ARG asHigh[3] = {asA[1], asB[0], sT2};
    EmitInt32ArithInst(psState, psBlock, UFOP_MAD, &asDest[1], NULL, 0, NULL, asHigh, asNone,
                       bSigned, false);
}

INST *EmitInt64CompareInst(COMPILER_STATE *psState, CODEBLOCK *psBlock, const ARG asSrcA[2],
                           const ARG asSrcB[2], const ARG *psDest, uint32_t eTestType, bool bSigned)
{
    INST *psInst = EmitInst4Src(psState, psBlock, NULL, NULL, bSigned ? IICOMP64 : IUCOMP64, psDest,
                                &asSrcA[0], &asSrcA[1], &asSrcB[0], &asSrcB[1]);
    SetInstTestType(psState, psInst, eTestType);
    return psInst;
}

void ConvertIntegerWidth(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                         const UNIFLEX_INPUT_INST *psPredInst, uint32_t uChan,
                         UF_REGFORMAT eDstFormat, const ARG *psDest, UF_REGFORMAT eSrcFormat,
                         const ARG *psSrc, uint32_t uByteOffset, bool bSaturate)
{
    QLU_ASSERT(psState, eSrcFormat == UF_REGFORMAT_I8_UN || eSrcFormat == UF_REGFORMAT_U8_UN ||
                            eSrcFormat == UF_REGFORMAT_U8 || eSrcFormat == UF_REGFORMAT_I16 ||
                            eSrcFormat == UF_REGFORMAT_U16 || eSrcFormat == UF_REGFORMAT_I32 ||
                            eSrcFormat == UF_REGFORMAT_U32);
    uint32_t uSrcBits = FormatBitWidth(eSrcFormat), uDstBits = FormatBitWidth(eDstFormat);
    bool bSrcSigned = IsSignedFormat(eSrcFormat), bDstSigned = IsSignedFormat(eDstFormat);
    auto Predicate = [&](INST *psInst) {
        if (psPredInst != NULL)
            SetInstPredicateFromInput(psState, psInst, psPredInst->uPredicate, uChan);
    };
    auto LowBits = [](uint32_t uBits) { return uBits >= 32 ? 0xFFFFFFFFu : (1u << uBits) - 1; };

    if (eDstFormat == eSrcFormat) {
        Predicate(EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, psDest, psSrc));
        return;
    }
    if (bSaturate && (uDstBits < uSrcBits || bSrcSigned != bDstSigned)) {
        static const uint32_t aeUMin[3] = {IUMIN8, IUMIN16, IUMIN32};
        static const uint32_t aeIMin[3] = {IIMIN8, IIMIN16, IIMIN32};
        static const uint32_t aeUMax[3] = {IUMAX8, IUMAX16, IUMAX32};
        static const uint32_t aeIMax[3] = {IIMAX8, IIMAX16, IIMAX32};
        ARG sValue = *psSrc;
        if (uByteOffset != 0) {
            ARG sShift = ImmArg(psState, 8 * uByteOffset);
            ARG sShifted = MakeNewTempArg(psState);
            EmitInst2Src(psState, psBlock, NULL, NULL, ISHR, &sShifted, &sValue, &sShift);
            sValue = sShifted;
        }
        uint32_t uLargest = bDstSigned ? LowBits(uDstBits - 1) : LowBits(uDstBits);
        bool bMask = bDstSigned && uDstBits < 32;
        bool bLowerClamp = bSrcSigned;
        ARG sLargest = ImmArg(psState, uLargest);
        ARG sClamped = (bLowerClamp || bMask) ? MakeNewTempArg(psState) : *psDest;
        Predicate(EmitInst2Src(psState, psBlock, NULL, NULL,
                               PickByWidth(psState, eSrcFormat, aeUMin, aeIMin), &sClamped, &sValue,
                               &sLargest));
        if (bLowerClamp) {
            uint32_t uSmallest = bDstSigned ? ~LowBits(uDstBits - 1) : 0u;
            ARG sSmallest = ImmArg(psState, uSmallest);
            ARG sLower = bMask ? MakeNewTempArg(psState) : *psDest;
            Predicate(EmitInst2Src(psState, psBlock, NULL, NULL,
                                   PickByWidth(psState, eSrcFormat, aeUMax, aeIMax), &sLower,
                                   &sClamped, &sSmallest));
            sClamped = sLower;
        }
        if (bMask) {
            ARG sMask = ImmArg(psState, LowBits(uDstBits));
            Predicate(EmitInst2Src(psState, psBlock, NULL, NULL, IAND, psDest, &sClamped, &sMask));
        }
        return;
    }
    if (uSrcBits < uDstBits) {
        ARG sWide = MakeNewTempArg(psState);
        EmitBitFieldExtract(psState, psBlock, NULL, bSrcSigned, uSrcBits, psSrc, uByteOffset,
                            &sWide);
        if (bSrcSigned && uDstBits == 16) {
            ARG sMask = ImmArg(psState, LowBits(16));
            Predicate(EmitInst2Src(psState, psBlock, NULL, NULL, IAND, psDest, &sWide, &sMask));
        } else {
            Predicate(EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, psDest, &sWide));
        }
        return;
    }
    QLU_ASSERT(psState, uDstBits <= uSrcBits);
    ARG sMask = ImmArg(psState, LowBits(uDstBits));
    Predicate(EmitInst2Src(psState, psBlock, NULL, NULL, IAND, psDest, psSrc, &sMask));
}

namespace {

/* The intermediate opcode of a Uniflex integer comparison to a mask. */
uint32_t CompareMaskOpcode(COMPILER_STATE *psState, UF_REGFORMAT eFormat)
{
    static const uint32_t aeUnsigned[3] = {IUCOMPMASK8, IUCOMPMASK16, IUCOMPMASK32};
    static const uint32_t aeSigned[3] = {IICOMPMASK8, IICOMPMASK16, IICOMPMASK32};
    return PickByWidth(psState, eFormat, aeUnsigned, aeSigned);
}

/* The Uniflex comparison code of a SETB opcode. */
uint32_t SetbComparisonCode(UFOP eOpcode)
{
    switch (eOpcode) {
    case UFOP_SETBGT:
        return 1;
    case UFOP_SETBEQ:
    case UFOP_SETBEQ64:
        return 2;
    case UFOP_SETBGE:
    case UFOP_SETBGE64:
        return 3;
    case UFOP_SETBLT:
    case UFOP_SETBLT64:
        return 4;
    case UFOP_SETBNE:
    case UFOP_SETBNE64:
        return 5;
    case UFOP_SETBLE:
        return 6;
    default:
        return 0;
    }
}

/* Whether channel uChan may take the result of an earlier channel. */
int32_t FindEarlierSameChannel(const UNIFLEX_INPUT_INST *psInputInst, uint32_t uChan,
                               const uint8_t *abDone)
{
    if ((psInputInst->uPredicate & UF_PRED_COMP_MASK) >> UF_PRED_COMP_SHIFT == UF_PRED_XYZW)
        return -1;
    if (psInputInst->eOpCode == UFOP_MOV && psInputInst->uPredicate != UF_PRED_NONE)
        return -1;
    uint32_t uNumSrcs = g_asInputInstDesc[psInputInst->eOpCode].uNumSrcArgs;
    for (uint32_t uEarlier = 0; uEarlier < uChan; uEarlier++) {
        if (!abDone[uEarlier])
            continue;
        bool bSame = true;
        for (uint32_t uSrc = 0; uSrc < uNumSrcs && bSame; uSrc++) {
            uint32_t uSwiz = psInputInst->asSrc[uSrc].u.uSwiz;
            bSame = UFREG_SWIZ_SELECT(uSwiz, uEarlier) == UFREG_SWIZ_SELECT(uSwiz, uChan);
        }
        if (bSame)
            return (int32_t)uEarlier;
    }
    return -1;
}

/* asDest = (psLow, psHigh) + psAddend, the addend widened by the signedness. */
void EmitPairPlusWord(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bSigned,
                      const ARG asDest[2], const ARG *psLow, const ARG *psHigh, const ARG *psAddend)
{
    ARG asSrc[3] = {*psLow, *psHigh, *psAddend};
    EmitInt64ArithInst(psState, psBlock, bSigned ? ISADD6432 : IUADD6432, asDest, asSrc, 3, NULL);
}

/*
 * The high 64 bits of the 128-bit product of two pairs. The four 32 x 32
 * products are summed in a 64-bit accumulator whose operands never overflow
 * it: each add puts at most a 32-bit word onto a product below 2^64 - 2^33.
 * The signed high half is the unsigned one less each operand where the other
 * is negative.
 */
void EmitMul64High(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bSigned, const ARG asA[2],
                   const ARG asB[2], const ARG asDest[2])
{
    SOURCE_MODIFIER asNone[2];
    memset(asNone, 0, sizeof(asNone));
    ARG asProduct[2][2][2]; /* [word of A][word of B][low, high] */
    for (uint32_t uA = 0; uA < 2; uA++) {
        for (uint32_t uB = 0; uB < 2; uB++) {
            ARG *asP = asProduct[uA][uB];
            asP[0] = MakeNewTempArg(psState);
            asP[1] = MakeNewTempArg(psState);
            ARG asSrc[2] = {asA[uA], asB[uB]};
            EmitInt32ArithInst(psState, psBlock, UFOP_MUL2, &asP[0], NULL, 0, &asP[1], asSrc,
                               asNone, false, false);
        }
    }
    ARG asMid[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
    EmitPairPlusWord(psState, psBlock, false, asMid, &asProduct[0][1][0], &asProduct[0][1][1],
                     &asProduct[0][0][1]);
    ARG asCross[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
    EmitPairPlusWord(psState, psBlock, false, asCross, &asProduct[1][0][0], &asProduct[1][0][1],
                     &asMid[0]);
    ARG asTop[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
    EmitPairPlusWord(psState, psBlock, false, asTop, &asProduct[1][1][0], &asProduct[1][1][1],
                     &asMid[1]);
    ARG asUnsigned[2] = {asDest[0], asDest[1]};
    if (bSigned) {
        asUnsigned[0] = MakeNewTempArg(psState);
        asUnsigned[1] = MakeNewTempArg(psState);
    }
    EmitPairPlusWord(psState, psBlock, false, asUnsigned, &asTop[0], &asTop[1], &asCross[1]);
    if (!bSigned)
        return;

    /* Less B where A is negative, then less A where B is negative. */
    ARG sZero = ImmArg(psState, 0);
    const ARG *apsSign[2] = {&asA[1], &asB[1]};
    const ARG *apsOther[2] = {asB, asA};
    ARG asRunning[2] = {asUnsigned[0], asUnsigned[1]};
    for (uint32_t uStep = 0; uStep < 2; uStep++) {
        ARG asCorrection[2];
        for (uint32_t uWord = 0; uWord < 2; uWord++) {
            asCorrection[uWord] = MakeNewTempArg(psState);
            EmitTestInst(psState, psBlock, NULL, NULL, IMOVC_I32, &asCorrection[uWord],
                         apsSign[uStep], &apsOther[uStep][uWord], &sZero, TEST_TYPE_LT);
        }
        ARG asNext[2] = {asDest[0], asDest[1]};
        if (uStep == 0) {
            asNext[0] = MakeNewTempArg(psState);
            asNext[1] = MakeNewTempArg(psState);
        }
        ARG asSrc[4] = {asRunning[0], asRunning[1], asCorrection[0], asCorrection[1]};
        SOURCE_MODIFIER asMod[4];
        memset(asMod, 0, sizeof(asMod));
        asMod[2].bNegate = 1;
        EmitInt64ArithInst(psState, psBlock, IADD64, asNext, asSrc, 4, asMod);
        asRunning[0] = asNext[0];
        asRunning[1] = asNext[1];
    }
}

/*
 * The high 64 bits of the 128-bit sum of two pairs: the carry out of the
 * 64-bit sum, plus, when signed, the sign extension of each operand. The
 * carry chain uses 64-bit-plus-32-bit adds on a zero high word, so the
 * second word of each is the carry of a 32-bit add.
 */
void EmitAdd64High(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bSigned, const ARG asA[2],
                   const ARG asB[2], const ARG asDest[2])
{
    ARG sZero = ImmArg(psState, 0);
    ARG asLow[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
    EmitPairPlusWord(psState, psBlock, false, asLow, &asA[0], &sZero, &asB[0]);
    ARG asHigh[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
    EmitPairPlusWord(psState, psBlock, false, asHigh, &asA[1], &sZero, &asB[1]);
    ARG asCarry[2] = {MakeNewTempArg(psState), bSigned ? MakeNewTempArg(psState) : asDest[0]};
    EmitPairPlusWord(psState, psBlock, false, asCarry, &asHigh[0], &asHigh[1], &asLow[1]);
    if (!bSigned) {
        EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &asDest[1], &sZero);
        return;
    }
    const uint32_t SIGN_SHIFT = 31;
    ARG sShift = ImmArg(psState, SIGN_SHIFT);
    ARG asWithA[2] = {MakeNewTempArg(psState), MakeNewTempArg(psState)};
    ARG sSignA = MakeNewTempArg(psState), sSignB = MakeNewTempArg(psState);
    EmitInst2Src(psState, psBlock, NULL, NULL, IASR, &sSignA, &asA[1], &sShift);
    EmitInst2Src(psState, psBlock, NULL, NULL, IASR, &sSignB, &asB[1], &sShift);
    EmitPairPlusWord(psState, psBlock, true, asWithA, &asCarry[1], &sZero, &sSignA);
    EmitPairPlusWord(psState, psBlock, true, asDest, &asWithA[0], &asWithA[1], &sSignB);
}

struct INT_CHANNEL {
    ARG asSrc[4];
    SOURCE_MODIFIER asMod[4];
    ARG sDest; /* a new temporary when the channel is not written */
    ARG sDest2;
    bool bDest;
    bool bDest2;
};

void MakePlain(COMPILER_STATE *psState, CODEBLOCK *psBlock, INT_CHANNEL *psCh, uint32_t uSrc,
               UF_REGFORMAT eFormat)
{
    SOURCE_MODIFIER *psMod = &psCh->asMod[uSrc];
    if (psMod->bAbsolute) {
        ARG sIn = psCh->asSrc[uSrc];
        AbsIntegerOperand(psState, psBlock, &sIn, eFormat, &psCh->asSrc[uSrc]);
        psMod->bAbsolute = 0;
    }
    if (psMod->bNegate) {
        ARG sIn = psCh->asSrc[uSrc];
        NegateIntegerOperand(psState, psBlock, &sIn, eFormat, &psCh->asSrc[uSrc]);
        psMod->bNegate = 0;
    }
}

/* Emits what computes one channel; the results go to psCh's destinations. */
void EmitIntegerArithChannel(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                             const UNIFLEX_INPUT_INST *psInputInst, uint32_t uChan,
                             UF_REGFORMAT eDestFormat, INT_CHANNEL *psCh)
{
    UFOP eOp = psInputInst->eOpCode;
    bool bSigned = IsSignedFormat(eDestFormat);
    bool bNarrow = FormatBitWidth(eDestFormat) < 32;
    bool bSaturate = (psInputInst->sDest.byMod & UFREG_DMOD_SAT_MASK) != 0;
    UF_REGFORMAT eSrcFormat = psInputInst->asSrc[0].eFormat;

    switch (eOp) {
    case UFOP_ADD:
    case UFOP_MUL2:
    case UFOP_MAD:
    case UFOP_ADD2:
    case UFOP_MAD2:
        if (bNarrow) {
            QLU_ASSERT(psState, eOp != UFOP_MUL2 || !psCh->bDest2);
            EmitSmallIntArithInst(psState, psBlock, eOp, &psCh->sDest, psInputInst, uChan,
                                  psCh->asSrc, psCh->asMod, eDestFormat, false, bSaturate);
        } else if (eOp == UFOP_ADD2 && !bSaturate && psInputInst->uPredicate == UF_PRED_NONE &&
                   psCh->asMod[0].bNegate == 0 && psCh->asMod[0].bAbsolute == 0 &&
                   psCh->asMod[1].bNegate == 0 && psCh->asMod[1].bAbsolute == 0) {
            /* The second destination takes the sum's high word (an unsigned add's carry), so
             * the sum is made as a 64-bit one of the first source, extended, and the second.
             * It is written even where this channel's is not: a later channel with the same
             * sources copies this one's results. */
            ARG asDest[2] = {psCh->sDest, psCh->sDest2};
            ARG sHigh = ImmArg(psState, 0);
            if (bSigned) {
                sHigh = MakeNewTempArg(psState);
                ARG sSignShift = ImmArg(psState, 31);
                EmitInst2Src(psState, psBlock, NULL, NULL, IASR, &sHigh, &psCh->asSrc[0],
                             &sSignShift);
            }
            ARG asSrc[3] = {psCh->asSrc[0], sHigh, psCh->asSrc[1]};
            EmitInt64ArithInst(psState, psBlock, bSigned ? ISADD6432 : IUADD6432, asDest, asSrc, 3,
                               NULL);
        } else {
            EmitInt32ArithInst(psState, psBlock, eOp, psCh->bDest ? &psCh->sDest : NULL,
                               psInputInst, uChan,
                               eOp == UFOP_MUL2 && psCh->bDest2 ? &psCh->sDest2 : NULL, psCh->asSrc,
                               psCh->asMod, bSigned, bSaturate);
        }
        return;
    case UFOP_MIN:
    case UFOP_MAX: {
        static const uint32_t aeUMin[3] = {IUMIN8, IUMIN16, IUMIN32};
        static const uint32_t aeIMin[3] = {IIMIN8, IIMIN16, IIMIN32};
        static const uint32_t aeUMax[3] = {IUMAX8, IUMAX16, IUMAX32};
        static const uint32_t aeIMax[3] = {IIMAX8, IIMAX16, IIMAX32};
        for (uint32_t uSrc = 0; uSrc < 2; uSrc++)
            MakePlain(psState, psBlock, psCh, uSrc, psInputInst->asSrc[uSrc].eFormat);
        uint32_t eOpcode = eOp == UFOP_MIN ? PickByWidth(psState, eDestFormat, aeUMin, aeIMin)
                                           : PickByWidth(psState, eDestFormat, aeUMax, aeIMax);
        INST *psInst = EmitInst2Src(psState, psBlock, NULL, NULL, eOpcode, &psCh->sDest,
                                    &psCh->asSrc[0], &psCh->asSrc[1]);
        SetInstPredicateFromInput(psState, psInst, psInputInst->uPredicate, uChan);
        return;
    }
    case UFOP_SETBEQ:
    case UFOP_SETBGE:
    case UFOP_SETBLT:
    case UFOP_SETBNE:
    case UFOP_SETBGT:
    case UFOP_SETBLE: {
        const SOURCE_MODIFIER *asArgMod = psCh->asMod;
        QLU_ASSERT(psState, !asArgMod[0].bNegate);
        QLU_ASSERT(psState, !asArgMod[1].bNegate);
        for (uint32_t uSrc = 0; uSrc < 2; uSrc++)
            MakePlain(psState, psBlock, psCh, uSrc, psInputInst->asSrc[uSrc].eFormat);
        INST *psInst =
            EmitInst2Src(psState, psBlock, NULL, NULL, CompareMaskOpcode(psState, eDestFormat),
                         &psCh->sDest, &psCh->asSrc[0], &psCh->asSrc[1]);
        SetInstTestType(psState, psInst, ConvertComparisonCode(psState, SetbComparisonCode(eOp)));
        SetInstPredicateFromInput(psState, psInst, psInputInst->uPredicate, uChan);
        return;
    }
    case UFOP_DIV:
    case UFOP_DIV2: {
        static const uint32_t aeUDiv[3] = {IUDIV8, IUDIV16, IUDIV32};
        static const uint32_t aeIDiv[3] = {IIDIV8, IIDIV16, IIDIV32};
        for (uint32_t uSrc = 0; uSrc < 2; uSrc++)
            MakePlain(psState, psBlock, psCh, uSrc, psInputInst->asSrc[uSrc].eFormat);
        INST *psInst = AllocInst(psState, NULL);
        SetOpcodeAndDestCount(psState, psInst, PickByWidth(psState, eSrcFormat, aeUDiv, aeIDiv), 2);
        if (psCh->bDest)
            SetDestFromArg(psState, psInst, 0, &psCh->sDest);
        else
            SetDestUnused(psState, psInst, 0);
        if (psCh->bDest2)
            SetDestFromArg(psState, psInst, 1, &psCh->sDest2);
        else
            SetDestUnused(psState, psInst, 1);
        SetSrcFromArg(psState, psInst, 0, &psCh->asSrc[0]);
        SetSrcFromArg(psState, psInst, 1, &psCh->asSrc[1]);
        SetInstPredicateFromInput(psState, psInst, psInputInst->uPredicate, uChan);
        AppendInst(psState, psBlock, psInst);
        return;
    }
    case UFOP_MOV:
    case UFOP_MOV_RTE:
        if (IsFloatFormat(eSrcFormat)) {
            static const uint32_t aeUPck[3] = {UF_PCK_FORMAT_U8888, UF_PCK_FORMAT_U1616,
                                               UF_PCK_FORMAT_U32};
            static const uint32_t aeSPck[3] = {UF_PCK_FORMAT_S8888, UF_PCK_FORMAT_S1616,
                                               UF_PCK_FORMAT_S32};
            ARG sRead = psCh->asSrc[0];
            EmitModifiedMoveIfNeeded(psState, psBlock, &sRead, &psCh->asSrc[0], &psCh->asMod[0]);
            INST *psPack =
                EmitInst1Src(psState, psBlock, NULL, NULL, IPCK, &psCh->sDest, &psCh->asSrc[0]);
            psPack->u.psPckTo->eDestFormat = PickByWidth(psState, eDestFormat, aeUPck, aeSPck);
            psPack->u.psPckTo->uChanCount = 1;
            psPack->u.psPckTo->bScale = 0;
            psPack->u.psPckTo->eRoundMode =
                eOp == UFOP_MOV ? PCK_ROUND_TO_ZERO : PCK_ROUND_NEAREST_EVEN;
            SetInstPredicateFromInput(psState, psPack, psInputInst->uPredicate, uChan);
        } else {
            MakePlain(psState, psBlock, psCh, 0, eSrcFormat);
            ConvertIntegerWidth(psState, psBlock, psInputInst, uChan, eDestFormat, &psCh->sDest,
                                eSrcFormat, &psCh->asSrc[0], 0, bSaturate);
        }
        return;
    case UFOP_ADD6432:
    case UFOP_ADD64:
    case UFOP_SUB64:
    case UFOP_ABS64: {
        ARG asDest[2] = {psCh->sDest, psCh->sDest2};
        if (eOp == UFOP_ADD6432) {
            /* The pair first, then the 32-bit addend. */
            ARG asSrc[3] = {psCh->asSrc[0], psCh->asSrc[1], psCh->asSrc[2]};
            EmitInt64ArithInst(psState, psBlock, bSigned ? ISADD6432 : IUADD6432, asDest, asSrc, 3,
                               NULL);
        } else if (eOp == UFOP_ABS64) {
            ARG sZero = ImmArg(psState, 0);
            ARG asSrc[4] = {sZero, sZero, psCh->asSrc[0], psCh->asSrc[1]};
            SOURCE_MODIFIER asMod[4];
            memset(asMod, 0, sizeof(asMod));
            asMod[2].bAbsolute = 1;
            EmitInt64ArithInst(psState, psBlock, IADD64, asDest, asSrc, 4, asMod);
        } else {
            SOURCE_MODIFIER asMod[4];
            memset(asMod, 0, sizeof(asMod));
            asMod[2].bNegate = eOp == UFOP_SUB64;
            EmitInt64ArithInst(psState, psBlock, IADD64, asDest, psCh->asSrc, 4, asMod);
        }
        return;
    }
    case UFOP_MUL64: {
        ARG asDest[2] = {psCh->sDest, psCh->sDest2};
        EmitInt64Multiply(psState, psBlock, asDest, &psCh->asSrc[0], &psCh->asSrc[2], bSigned);
        return;
    }
    case UFOP_MAD64: {
        /* The 32-bit offset times the 32-bit scale plus the pair. */
        ARG asDest[2] = {psCh->sDest, psCh->sDest2};
        EmitInt64ArithInst(psState, psBlock, bSigned ? ISMADD64 : IUMADD64, asDest, psCh->asSrc, 4,
                           NULL);
        return;
    }
    case UFOP_MUL64HI:
    case UFOP_ADD64HI: {
        ARG asA[2] = {psCh->asSrc[0], psCh->asSrc[1]}, asB[2] = {psCh->asSrc[2], psCh->asSrc[3]};
        ARG asDest[2] = {psCh->sDest, psCh->sDest2};
        if (eOp == UFOP_MUL64HI)
            EmitMul64High(psState, psBlock, bSigned, asA, asB, asDest);
        else
            EmitAdd64High(psState, psBlock, bSigned, asA, asB, asDest);
        return;
    }
    case UFOP_DIV64:
    case UFOP_REM64: {
        QLU_ASSERT(psState, eSrcFormat == UF_REGFORMAT_I32 || eSrcFormat == UF_REGFORMAT_U32);
        INST *psInst = AllocInst(psState, NULL);
        SetOpcodeAndDestCount(psState, psInst, eSrcFormat == UF_REGFORMAT_I32 ? ISDIV64 : IUDIV64,
                              4);
        uint32_t uFirst = eOp == UFOP_DIV64 ? 0 : 2;
        for (uint32_t uDest = 0; uDest < 4; uDest++)
            SetDestUnused(psState, psInst, uDest);
        SetDestFromArg(psState, psInst, uFirst, &psCh->sDest);
        SetDestFromArg(psState, psInst, uFirst + 1, &psCh->sDest2);
        for (uint32_t uSrc = 0; uSrc < 4; uSrc++)
            SetSrcFromArg(psState, psInst, uSrc, &psCh->asSrc[uSrc]);
        AppendInst(psState, psBlock, psInst);
        return;
    }
    case UFOP_SETBEQ64:
    case UFOP_SETBNE64:
    case UFOP_SETBLT64:
    case UFOP_SETBGE64: {
        const SOURCE_MODIFIER *asArgMod = psCh->asMod;
        QLU_ASSERT(psState, !asArgMod[0].bNegate);
        QLU_ASSERT(psState, !asArgMod[1].bNegate);
        QLU_ASSERT(psState, !asArgMod[2].bNegate);
        QLU_ASSERT(psState, !asArgMod[3].bNegate);
        ARG asA[2] = {psCh->asSrc[0], psCh->asSrc[1]}, asB[2] = {psCh->asSrc[2], psCh->asSrc[3]};
        INST *psComp = EmitInt64CompareInst(psState, psBlock, asA, asB, &psCh->sDest,
                                            ConvertComparisonCode(psState, SetbComparisonCode(eOp)),
                                            eSrcFormat == UF_REGFORMAT_I32);
        SetInstPredicateFromInput(psState, psComp, psInputInst->uPredicate, uChan);
        return;
    }
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "");
    }
}

} // namespace

void ConvertIntegerArithInst(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                             const UNIFLEX_INPUT_INST *psInputInst)
{
    const UFOP eOp = psInputInst->eOpCode;
    const UNIFLEX_INPUT_INST_DESC *psDesc = &g_asInputInstDesc[eOp];
    bool bTwoDests = psDesc->uNumDests == 2;
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest;
    const UNIFLEX_REGISTER *psDest2 = &psInputInst->sDest2;
    UF_REGFORMAT eDestFormat = psDest->eFormat;
    if (bTwoDests && psDest->u.byMask == 0)
        eDestFormat = psDest2->eFormat;
    QLU_ASSERT(psState, eDestFormat == UF_REGFORMAT_I8_UN || eDestFormat == UF_REGFORMAT_U8_UN ||
                            eDestFormat == UF_REGFORMAT_I16 || eDestFormat == UF_REGFORMAT_U16 ||
                            eDestFormat == UF_REGFORMAT_I32 || eDestFormat == UF_REGFORMAT_U32);
    bool bNegateFirst = (psState->uCompilerFlags2 & UF2_NEGATE_BEFORE_SIGNEXT) != 0 &&
                        (eOp == UFOP_MUL2 || eOp == UFOP_ADD2 || eOp == UFOP_MAD2);
    bool bOverlap = InputInstDestOverlapsSource(psInputInst) || (bTwoDests && [&] {
                        for (uint32_t uSrc = 0; uSrc < psDesc->uNumSrcArgs; uSrc++)
                            if (psInputInst->asSrc[uSrc].eType == psDest2->eType &&
                                psInputInst->asSrc[uSrc].uNum == psDest2->uNum)
                                return true;
                        return false;
                    }());

    ARG asResult[4], asResult2[4], asTemp[4], asTemp2[4];
    uint8_t abDone[4] = {0, 0, 0, 0};
    CODEBLOCK *psBlock = psCtx->psBlock;
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        bool bDest = IsChannelWritten(psDest, uChan);
        bool bDest2 = bTwoDests && IsChannelWritten(psDest2, uChan);
        if (!bDest && !bDest2)
            continue;
        INT_CHANNEL sCh;
        sCh.bDest = bDest;
        sCh.bDest2 = bDest2;
        int32_t iEarlier = FindEarlierSameChannel(psInputInst, uChan, abDone);
        auto Target = [&](const UNIFLEX_REGISTER *psReg, bool bWritten, ARG *psTemp, ARG *psOut) {
            if (!bWritten) {
                *psOut = MakeNewTempArg(psState);
                return;
            }
            if (bOverlap) {
                *psTemp = MakeNewTempArg(psState);
                *psOut = *psTemp;
            } else {
                ConvertDestChannel(psState, psCtx, psReg, uChan, psOut);
            }
        };
        Target(psDest, bDest, &asTemp[uChan], &sCh.sDest);
        if (bTwoDests)
            Target(psDest2, bDest2, &asTemp2[uChan], &sCh.sDest2);
        asResult[uChan] = sCh.sDest;
        asResult2[uChan] = sCh.sDest2;
        if (iEarlier >= 0 && abDone[iEarlier]) {
            /* The same sources as an earlier channel: its result serves. */
            const ARG *apsFrom[2] = {&asResult[iEarlier], &asResult2[iEarlier]};
            const ARG *apsTo[2] = {&sCh.sDest, &sCh.sDest2};
            bool abWrite[2] = {bDest, bDest2};
            for (uint32_t uWhich = 0; uWhich < 2; uWhich++) {
                if (!abWrite[uWhich])
                    continue;
                INST *psMove = EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, apsTo[uWhich],
                                            apsFrom[uWhich]);
                SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, uChan);
            }
            abDone[uChan] = 1;
            continue;
        }
        for (uint32_t uSrc = 0; uSrc < psDesc->uNumSrcArgs && uSrc < 4; uSrc++) {
            const UNIFLEX_REGISTER *psSrc = &psInputInst->asSrc[uSrc];
            QLU_ASSERT(psState, (uint32_t)psSrc->eFormat < UF_REGFORMAT_COUNT);
            uint32_t uSlot = uChan;
            ConvertSourceChannel(psState, psBlock, psSrc, uSlot, &sCh.asSrc[uSrc], true,
                                 &sCh.asMod[uSrc], false);
            if (bNegateFirst && sCh.asMod[uSrc].bNegate && psSrc->eFormat == UF_REGFORMAT_I32) {
                ARG sIn = sCh.asSrc[uSrc];
                NegateIntegerOperand(psState, psBlock, &sIn, psSrc->eFormat, &sCh.asSrc[uSrc]);
                sCh.asMod[uSrc].bNegate = 0;
            }
        }
        EmitIntegerArithChannel(psState, psBlock, psInputInst, uChan, eDestFormat, &sCh);
        abDone[uChan] = 1;
    }
    if (!bOverlap)
        return;
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        const UNIFLEX_REGISTER *apsDest[2] = {psDest, psDest2};
        const ARG *apsTemp[2] = {&asTemp[uChan], &asTemp2[uChan]};
        for (uint32_t uWhich = 0; uWhich < (bTwoDests ? 2u : 1u); uWhich++) {
            if (!IsChannelWritten(apsDest[uWhich], uChan))
                continue;
            ARG sDest;
            ConvertDestChannel(psState, psCtx, apsDest[uWhich], uChan, &sDest);
            INST *psMove =
                EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &sDest, apsTemp[uWhich]);
            SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, uChan);
        }
    }
}

void ConvertIntegerInst(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                        const UNIFLEX_INPUT_INST *psInputInst)
{
    const UNIFLEX_INPUT_INST *psSrc = psInputInst;
    QLU_ASSERT(psState, psSrc->eOpCode >= 0 && psSrc->eOpCode < UFOP_MAXIMUM);
    if (ConvertSharedFamilyInst(psState, psCtx, psInputInst))
        return;
    switch (psInputInst->eOpCode) {
    case UFOP_DOTU8:
        ConvertDOTU8(psState, psCtx, psInputInst);
        return;
    case UFOP_MOVA_INT:
        ConvertMOVA_INT(psState, psCtx, psInputInst);
        return;
    case UFOP_PACKINT:
    case UFOP_UNPACKINT:
        ConvertPackUnpackInt(psState, psCtx, psInputInst);
        return;
    default:
        /* The image atomics return their old values as sample results do. */
        if (psInputInst->eOpCode >= UFOP_IMAGE_ATOMIC_ADD &&
            psInputInst->eOpCode <= UFOP_IMAGE_ATOMIC_CMPXCHG) {
            MoveSampleResults(psState, psCtx, psInputInst);
            return;
        }
        ConvertIntegerArithInst(psState, psCtx, psInputInst);
        return;
    }
}

void ConvertMOVA_INT(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                     const UNIFLEX_INPUT_INST *psInputInst)
{
    const UNIFLEX_REGISTER *psSrc = &psInputInst->asSrc[0];
    uint32_t eOpcode = psSrc->eFormat == UF_REGFORMAT_I16   ? IUNPCKS32S16
                       : psSrc->eFormat == UF_REGFORMAT_U16 ? IUNPCKU32U16
                                                            : IMOV;
    for (uint32_t uChan = 0; uChan < VECTOR_LENGTH; uChan++) {
        if (!IsChannelWritten(&psInputInst->sDest, uChan))
            continue;
        ARG sValue, sDest;
        ConvertSourceChannel(psState, psCtx->psBlock, psSrc, uChan, &sValue, false, NULL, false);
        ConvertDestChannel(psState, psCtx, &psInputInst->sDest, uChan, &sDest);
        INST *psMove = EmitInst1Src(psState, psCtx->psBlock, NULL, NULL, eOpcode, &sDest, &sValue);
        SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, uChan);
    }
}

void ConvertDOTU8(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                  const UNIFLEX_INPUT_INST *psInputInst)
{
    if (!IsChannelWritten(&psInputInst->sDest, 0))
        return;
    ARG asSrc[3], sDest;
    for (uint32_t uSrc = 0; uSrc < 3; uSrc++)
        ConvertSourceChannel(psState, psCtx->psBlock, &psInputInst->asSrc[uSrc], 0, &asSrc[uSrc],
                             false, NULL, false);
    ConvertDestChannel(psState, psCtx, &psInputInst->sDest, 0, &sDest);
    INST *psDot = AllocInst(psState, NULL);
    SetOpcodeAndDestCount(psState, psDot, IUDOT8, 2);
    SetDestFromArg(psState, psDot, 0, &sDest);
    SetDestUnused(psState, psDot, 1);
    for (uint32_t uSrc = 0; uSrc < 3; uSrc++)
        SetSrcFromArg(psState, psDot, uSrc, &asSrc[uSrc]);
    SetInstPredicateFromInput(psState, psDot, psInputInst->uPredicate, 0);
    AppendInst(psState, psCtx->psBlock, psDot);
}

namespace {

const uint32_t BITS_PER_INT_WORD = 32, BITS_PER_INT_BYTE = 8;

uint32_t LowBitMask(uint32_t uBits)
{
    return uBits >= BITS_PER_INT_WORD ? 0xFFFFFFFFu : (1u << uBits) - 1;
}

/*
 * Write-mask bit i selects element i, which sits at bit i x width of the
 * destination registers; the bits of a register no written element covers
 * keep their old value.
 */
void ConvertPackInt(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                    const UNIFLEX_INPUT_INST *psInputInst)
{
    CODEBLOCK *psBlock = psCtx->psBlock;
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest, *psSrc = &psInputInst->asSrc[0];
    uint32_t uDstBitWidth = FormatBitWidth(psDest->eFormat);
    QLU_ASSERT(psState, uDstBitWidth != 0);

    ARG asWord[VECTOR_LENGTH];
    uint32_t auWrittenBits[VECTOR_LENGTH] = {0, 0, 0, 0};
    for (uint32_t uElem = 0; uElem < VECTOR_LENGTH; uElem++) {
        if (!IsChannelWritten(psDest, uElem))
            continue;
        ARG sValue;
        ConvertIntSourceChannel(psState, psBlock, psSrc, uElem, &sValue, psSrc->eFormat);
        ARG sElem = MakeNewTempArg(psState);
        ConvertIntegerWidth(psState, psBlock, NULL, 0, psDest->eFormat, &sElem, psSrc->eFormat,
                            &sValue, 0, true);
        uint32_t uWord = uElem * uDstBitWidth / BITS_PER_INT_WORD;
        uint32_t uShift = uElem * uDstBitWidth % BITS_PER_INT_WORD;
        if (uDstBitWidth == BITS_PER_INT_WORD) {
            ARG sDest;
            ConvertDestChannel(psState, psCtx, psDest, uWord, &sDest);
            INST *psMove = EmitInst1Src(psState, psBlock, NULL, NULL, IMOV, &sDest, &sElem);
            SetInstPredicateFromInput(psState, psMove, psInputInst->uPredicate, uWord);
            continue;
        }
        ARG sMask = ImmArg(psState, LowBitMask(uDstBitWidth));
        ARG sField = MakeNewTempArg(psState);
        EmitInst2Src(psState, psBlock, NULL, NULL, IAND, &sField, &sElem, &sMask);
        if (uShift != 0) {
            ARG sShift = ImmArg(psState, uShift), sShifted = MakeNewTempArg(psState);
            EmitInst2Src(psState, psBlock, NULL, NULL, ISHL, &sShifted, &sField, &sShift);
            sField = sShifted;
        }
        if (auWrittenBits[uWord] != 0) {
            ARG sMerged = MakeNewTempArg(psState);
            EmitInst2Src(psState, psBlock, NULL, NULL, IOR, &sMerged, &asWord[uWord], &sField);
            sField = sMerged;
        }
        asWord[uWord] = sField;
        auWrittenBits[uWord] |= LowBitMask(uDstBitWidth) << uShift;
    }
    for (uint32_t uWord = 0; uWord < VECTOR_LENGTH; uWord++) {
        if (auWrittenBits[uWord] == 0)
            continue;
        ARG sDest, sOld;
        ConvertDestChannel(psState, psCtx, psDest, uWord, &sDest);
        InitArg(&sOld);
        if (auWrittenBits[uWord] != 0xFFFFFFFFu)
            ConvertSourceRegisterChannel(psState, psBlock, psDest, uWord, &sOld);
        INST *psWrite = EmitMergeWithKeptBits(psState, psBlock, NULL, &sDest, &asWord[uWord], &sOld,
                                              ~auWrittenBits[uWord]);
        SetInstPredicateFromInput(psState, psWrite, psInputInst->uPredicate, uWord);
    }
}

/*
 * Element i of the source sits at bit i x width. It is extracted to a full
 * word of its signedness first, so that the clamp to the destination sees
 * the element alone, whatever its byte within the word.
 */
void ConvertUnpackInt(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                      const UNIFLEX_INPUT_INST *psInputInst)
{
    CODEBLOCK *psBlock = psCtx->psBlock;
    const UNIFLEX_REGISTER *psDest = &psInputInst->sDest, *psSrc = &psInputInst->asSrc[0];
    uint32_t uSrcBitWidth = FormatBitWidth(psSrc->eFormat);
    QLU_ASSERT(psState, uSrcBitWidth != 0);
    bool bSrcSigned = IsSignedFormat(psSrc->eFormat);
    UF_REGFORMAT eWordFormat = bSrcSigned ? UF_REGFORMAT_I32 : UF_REGFORMAT_U32;
    for (uint32_t uElem = 0; uElem < VECTOR_LENGTH; uElem++) {
        if (!IsChannelWritten(psDest, uElem))
            continue;
        uint32_t uSrcBitOffset = uElem * uSrcBitWidth;
        uint32_t uSrcBitOffsetInDword = uSrcBitOffset % BITS_PER_INT_WORD;
        QLU_ASSERT(psState, (uSrcBitOffsetInDword % BITS_PER_INT_BYTE) == 0);
        ARG sWord;
        ConvertSourceChannel(psState, psBlock, psSrc, uSrcBitOffset / BITS_PER_INT_WORD, &sWord,
                             false, NULL, false);
        ARG sElem = sWord;
        if (uSrcBitWidth < BITS_PER_INT_WORD) {
            sElem = MakeNewTempArg(psState);
            EmitBitFieldExtract(psState, psBlock, NULL, bSrcSigned, uSrcBitWidth, &sWord,
                                uSrcBitOffsetInDword / BITS_PER_INT_BYTE, &sElem);
        }
        if ((psSrc->byMod & UFREG_SOURCE_ABS) != 0) {
            ARG sIn = sElem;
            AbsIntegerOperand(psState, psBlock, &sIn, eWordFormat, &sElem);
        }
        if ((psSrc->byMod & UFREG_SOURCE_NEGATE) != 0) {
            ARG sIn = sElem;
            NegateIntegerOperand(psState, psBlock, &sIn, eWordFormat, &sElem);
        }
        ARG sDest;
        ConvertDestChannel(psState, psCtx, psDest, uElem, &sDest);
        ConvertIntegerWidth(psState, psBlock, psInputInst, uElem, psDest->eFormat, &sDest,
                            eWordFormat, &sElem, 0, true);
    }
}

} // namespace

void ConvertPackUnpackInt(COMPILER_STATE *psState, INPUT_CONV_CONTEXT *psCtx,
                          const UNIFLEX_INPUT_INST *psInputInst)
{
    if (psInputInst->eOpCode == UFOP_PACKINT) {
        ConvertPackInt(psState, psCtx, psInputInst);
        return;
    }
    QLU_ASSERT(psState, psInputInst->eOpCode == UFOP_UNPACKINT);
    ConvertUnpackInt(psState, psCtx, psInputInst);
}
