/*
 * Integer division: remainder tests by a constant, and the destination bookkeeping the division
 * rewrites share.
 *
 * x mod d = f, for W-bit unsigned x and 0 <= f < d, holds exactly when x - f (modulo 2^W) is one
 * of the multiples 0, d, ..., floor((2^W - 1 - f) / d) x d. Multiplying by the inverse of d's odd
 * part and rotating right by d's trailing zero count maps exactly those onto 0 .. that limit and
 * every other value above it, so the test is one multiply-add, a rotate and one comparison; x < f
 * wraps above every multiple and needs no guard. For a signed dividend the bit pattern only
 * answers the question when the dividend is not negative, so a signed comparison of the dividend
 * guards it: x mod d = f needs x >= f as well, x mod d != f holds as soon as x < f. That guard
 * cannot tell the negative multiples of d apart when f is 0, so those tests stay divides.
 */
#include "opt/intdiv.h"

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "usedef.h"

/* A comparison of psSrc0 with the immediate uValue before psCompInst; psDest NULL leaves the
 * destination to be taken over. */
static INST *EmitCompareWithImmediate(COMPILER_STATE *psState, INST *psCompInst, uint32_t eOpcode,
                                      uint32_t eTestType, const ARG *psDest, const ARG *psSrc0,
                                      uint32_t uValue)
{
    const ARG sValue = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
    INST *psInst = EmitInst2Src(psState, psCompInst->psBlock, psCompInst, psCompInst, eOpcode,
                                psDest, psSrc0, &sValue);
    psInst->u.psIntCompare->eTestType = eTestType;
    return psInst;
}

void EmitIntDivRangeTest(COMPILER_STATE *psState, INST *psCompInst, const ARG *psValue,
                         uint32_t uLimit, uint32_t eTestType, uint32_t eCompOpcode,
                         uint32_t eCompMaskOpcode, bool bMask, const INTEGER_DATA_TYPE *psDataType,
                         const ARG *psX, uint32_t uF)
{
    QLU_ASSERT(psState, g_psInstDesc[psCompInst->eOpcode].eType == QLU_INST_TYPE_INTCOMPARE);
    const uint32_t eCompTest = psCompInst->u.psIntCompare->eTestType;
    QLU_ASSERT(psState, eCompTest == TEST_TYPE_EQ || eCompTest == TEST_TYPE_NEQ);
    const bool bEquality = eCompTest == TEST_TYPE_EQ;
    const uint32_t eUOpcode = bMask ? eCompMaskOpcode : eCompOpcode;

    if (!psDataType->bSigned) {
        INST *psU = EmitCompareWithImmediate(psState, psCompInst, eUOpcode, eTestType, NULL,
                                             psValue, uLimit);
        MoveDestWithOldDest(psState, psU, 0, psCompInst, 0);
        CopyInstPredicate(psState, psU, psCompInst);
        RemoveAndFreeInst(psState, psCompInst);
        return;
    }

    const uint32_t eGuardTest = bEquality ? TEST_TYPE_GE : TEST_TYPE_LT;
    if (bMask) {
        const ARG sU = MakeNewTempArg(psState), sG = MakeNewTempArg(psState);
        EmitCompareWithImmediate(psState, psCompInst, eUOpcode, eTestType, &sU, psValue, uLimit);
        INST *psG = EmitCompareWithImmediate(psState, psCompInst, psDataType->eCompareMaskOpcode,
                                             eGuardTest, &sG, psX, uF);
        CopyInstPredicate(psState, psG, psCompInst);
        INST *psCombine = EmitInst2Src(psState, psCompInst->psBlock, psCompInst, psCompInst,
                                       bEquality ? IAND : IOR, NULL, &sG, &sU);
        MoveDestWithOldDest(psState, psCombine, 0, psCompInst, 0);
        CopyInstPredicate(psState, psCombine, psCompInst);
        RemoveAndFreeInst(psState, psCompInst);
        return;
    }

    /* A predicate result: U runs where the guard leaves the answer open and keeps the guard's
     * value elsewhere. */
    QLU_ASSERT(psState, !IsPredicateNegate(psCompInst));
    /* Where the comparison's own predicate is false its old value must survive. U's predicate
     * slot holds the guard, so then the result goes through a move under that predicate, and the
     * guard, whose value only matters where the move runs, needs no predicate. */
    const bool bKeepsOld = psCompInst->sPredSrc.uType != QLU_REGTYPE_DUMMY &&
                           psCompInst->apsOldDest != NULL && psCompInst->apsOldDest[0] != NULL;
    const ARG sG = MakeNewPredicateArg(psState);
    INST *psG = EmitCompareWithImmediate(psState, psCompInst, psDataType->eCompareOpcode,
                                         eGuardTest, &sG, psX, uF);
    if (!bKeepsOld)
        CopyInstPredicate(psState, psG, psCompInst);
    INST *psU =
        EmitCompareWithImmediate(psState, psCompInst, eUOpcode, eTestType, NULL, psValue, uLimit);
    SetInstPredicate(psState, psU, &sG, !bEquality);
    if (!bKeepsOld) {
        MoveDestWithOldDest(psState, psU, 0, psCompInst, 0);
        SetOldDest(psState, psU, 0, &sG);
    } else {
        const ARG sResult = MakeNewPredicateArg(psState);
        SetDestFromArg(psState, psU, 0, &sResult);
        SetOldDest(psState, psU, 0, &sG);
        INST *psMove = EmitInst1Src(psState, psCompInst->psBlock, psCompInst, psCompInst, IMOVPRED,
                                    NULL, &sResult);
        MoveDestWithOldDest(psState, psMove, 0, psCompInst, 0);
        CopyInstPredicate(psState, psMove, psCompInst);
    }
    RemoveAndFreeInst(psState, psCompInst);
}

namespace {

uint32_t WidthMask(uint32_t uWidth)
{
    return uWidth >= 32 ? 0xFFFFFFFFu : (1u << uWidth) - 1;
}

/* The inverse of an odd number modulo 2^32: each Newton step doubles the correct low bits. */
uint32_t InverseOfOdd(uint32_t uOdd)
{
    uint32_t uInverse = uOdd; /* right in the low 3 bits */
    for (uint32_t uStep = 0; uStep < 4; uStep++)
        uInverse *= 2 - uOdd * uInverse;
    return uInverse;
}

/* A comparison that can never hold (bEquality) or always holds becomes a move of its answer;
 * the divide, now unread, is left for dead-code elimination. */
void ReplaceByFixedAnswer(COMPILER_STATE *psState, INST *psCompInst, bool bMask, bool bResult)
{
    if (bMask) {
        SetOpcode(psState, psCompInst, IMOV);
        SetSrc(psState, psCompInst, 0, QLU_REGTYPE_IMMEDIATE, bResult ? 0xFFFFFFFFu : 0);
    } else {
        SetOpcode(psState, psCompInst, IMOVPRED);
        SetSrc(psState, psCompInst, 0, QLU_REGTYPE_IMMEDIATE, bResult ? 1 : 0);
    }
}

} // namespace

bool ReplaceRemainderTest(COMPILER_STATE *psState, INST *psDivideInst, uint32_t uDivisor,
                          const INTEGER_DATA_TYPE *psDataType)
{
    QLU_ASSERT(psState, psDataType->eOtherSignedness < INTEGER_DATA_TYPE_COUNT);
    const bool bSigned = psDataType->bSigned != 0;
    const INTEGER_DATA_TYPE *psUnsigned =
        bSigned ? &g_asIntegerDataType[psDataType->eOtherSignedness] : psDataType;
    const INTEGER_DATA_TYPE *psOther = &g_asIntegerDataType[psDataType->eOtherSignedness];
    const uint32_t uWidth = psUnsigned->uBitWidth;
    const uint32_t uMax = psUnsigned->uMaxUnsignedValue;

    if (uDivisor <= 1 || (bSigned && (int32_t)uDivisor < 0))
        return false;
    if (psDivideInst->uDestCount < 2 || psDivideInst->asDest[0].uType != QLU_REGTYPE_UNUSEDDEST ||
        psDivideInst->asDest[1].uType != QLU_REGTYPE_TEMP)
        return false;
    uint32_t uUseSrc = 0;
    INST *psComp =
        GetSingleUseSrcInstSamePredicate(psState, psDivideInst, &psDivideInst->asDest[1], &uUseSrc);
    if (psComp == NULL)
        return false;
    const uint32_t eComp = psComp->eOpcode;
    const bool bMask =
        eComp == psDataType->eCompareMaskOpcode || eComp == psOther->eCompareMaskOpcode;
    if (!bMask && eComp != psDataType->eCompareOpcode && eComp != psOther->eCompareOpcode)
        return false;
    const uint32_t eTest = GetInstTestType(psState, psComp);
    if (eTest != TEST_TYPE_EQ && eTest != TEST_TYPE_NEQ)
        return false;
    const bool bEquality = eTest == TEST_TYPE_EQ;
    if (HasAnySourceModifier(psState, psComp, uUseSrc))
        return false;
    QLU_ASSERT(psState, uUseSrc < 2);
    uint32_t uF;
    if (!GetImmediateSrcInDataType(psState, &psComp->asArg[1 - uUseSrc], bSigned, uWidth, &uF))
        return false;

    const bool bNeverEqual = bSigned ? (int32_t)uF >= (int32_t)uDivisor : uF >= uDivisor;
    if (bNeverEqual) {
        ReplaceByFixedAnswer(psState, psComp, bMask, !bEquality);
        return true;
    }
    if (bSigned && ((int32_t)uF <= 0 || (!bMask && IsPredicateNegate(psComp))))
        return false;

    const ARG sX = psDivideInst->asArg[0];
    CODEBLOCK *psBlock = psDivideInst->psBlock;
    const ARG sValue = MakeNewTempArg(psState);
    if ((uDivisor & (uDivisor - 1)) == 0) {
        const ARG sMask = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uDivisor - 1);
        INST *psAnd =
            EmitInst2Src(psState, psBlock, psDivideInst, psDivideInst, IAND, &sValue, &sX, &sMask);
        CopyInstPredicate(psState, psAnd, psDivideInst);
        EmitIntDivRangeTest(psState, psComp, &sValue, uF, eTest, psDataType->eCompareOpcode,
                            psDataType->eCompareMaskOpcode, bMask, psDataType, &sX, uF);
        RemoveAndFreeInst(psState, psDivideInst);
        return true;
    }

    uint32_t uShift = 0;
    while (((uDivisor >> uShift) & 1) == 0)
        uShift++;
    const uint32_t uMask = WidthMask(uWidth);
    const uint32_t uInverse = InverseOfOdd(uDivisor >> uShift) & uMask;
    const uint32_t uBias = (0u - uF * uInverse) & uMask;
    const uint32_t uLimit = (uMax - uF) / uDivisor;
    const ARG sInverse = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uInverse);
    const ARG sBias = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uBias);
    const ARG sY = uShift > 0 ? MakeNewTempArg(psState) : sValue;
    const uint32_t eMad = psUnsigned->aeArithOpcodes[3], eMul = psUnsigned->aeArithOpcodes[2];
    INST *psMul = uBias != 0 ? EmitInst3Src(psState, psBlock, psDivideInst, psDivideInst, eMad, &sY,
                                            &sX, &sInverse, &sBias)
                             : EmitInst2Src(psState, psBlock, psDivideInst, psDivideInst, eMul, &sY,
                                            &sX, &sInverse);
    CopyInstPredicate(psState, psMul, psDivideInst);
    if (uShift > 0) {
        uint32_t eRotate;
        switch (uWidth) {
        case 8:
            eRotate = IROL8;
            break;
        case 16:
            eRotate = IROL16;
            break;
        case 32:
            eRotate = IROL32;
            break;
        default:
            QLU_ABORT(psState, UF_ERR_INTERNAL, "a remainder test of 8, 16 or 32 bits");
        }
        const ARG sRotate = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uWidth - uShift);
        INST *psRotate = EmitInst2Src(psState, psBlock, psDivideInst, psDivideInst, eRotate,
                                      &sValue, &sY, &sRotate);
        CopyInstPredicate(psState, psRotate, psDivideInst);
    }
    EmitIntDivRangeTest(psState, psComp, &sValue, uLimit, bEquality ? TEST_TYPE_LE : TEST_TYPE_GT,
                        psUnsigned->eCompareOpcode, psUnsigned->eCompareMaskOpcode, bMask,
                        psDataType, &sX, uF);
    RemoveAndFreeInst(psState, psDivideInst);
    return true;
}

/* ---- Destinations of a divide being rewritten ---- */

void SaveDivideDests(COMPILER_STATE *psState, INST *psDivideInst, INTDIV_DESTS *psDests)
{
    QLU_ASSERT(psState, psDivideInst->uDestCount <= INTDIV_MAX_DESTS);
    psDests->uCount = psDivideInst->uDestCount;
    for (uint32_t uDest = 0; uDest < INTDIV_MAX_DESTS; uDest++) {
        psDests->abUsed[uDest] = false;
        InitArg(&psDests->asDest[uDest]);
        InitArg(&psDests->asOld[uDest]);
        psDests->asOld[uDest].uType = QLU_REGTYPE_UNUSEDDEST;
        psDests->asSet[uDest].psHead = NULL;
        psDests->asSet[uDest].psTail = NULL;
        if (uDest >= psDivideInst->uDestCount ||
            psDivideInst->asDest[uDest].uType == QLU_REGTYPE_UNUSEDDEST)
            continue;
        psDests->abUsed[uDest] = true;
        psDests->asDest[uDest] = psDivideInst->asDest[uDest];
        if (psDivideInst->apsOldDest != NULL && psDivideInst->apsOldDest[uDest] != NULL)
            psDests->asOld[uDest] = *psDivideInst->apsOldDest[uDest];
        if (psDivideInst->apsDestDbgData != NULL) {
            psDests->asSet[uDest] = psDivideInst->apsDestDbgData[uDest];
            psDivideInst->apsDestDbgData[uDest].psHead = NULL;
            psDivideInst->apsDestDbgData[uDest].psTail = NULL;
        }
        SetOldDest(psState, psDivideInst, uDest, NULL);
        SetDestUnused(psState, psDivideInst, uDest);
    }
}

void FinishDivideDests(COMPILER_STATE *psState, const INST *psDivideInst, INTDIV_DESTS *psDests)
{
    /* A predicated divide writes its results only where the predicate holds: the instructions
     * that now write them do the same, keeping the old values elsewhere. */
    if (psDivideInst->sPredSrc.uType != QLU_REGTYPE_DUMMY) {
        for (uint32_t uDest = 0; uDest < psDests->uCount; uDest++) {
            if (!psDests->abUsed[uDest])
                continue;
            uint32_t uDefIdx = 0;
            INST *psDef = GetArgDefInst(psState, &psDests->asDest[uDest], &uDefIdx);
            QLU_ASSERT(psState, psDef != NULL && psDef->sPredSrc.uType == QLU_REGTYPE_DUMMY);
            CopyInstPredicate(psState, psDef, psDivideInst);
            if (psDests->asOld[uDest].uType != QLU_REGTYPE_UNUSEDDEST)
                SetOldDest(psState, psDef, uDefIdx, &psDests->asOld[uDest]);
        }
    }
    TransferSrcDefSetsToDefs(psState, psDests->asDest, psDests->asSet, psDests->uCount);
}
