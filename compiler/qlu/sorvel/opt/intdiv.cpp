/*
 * Integer division: the comparison that ends a remainder test by a constant. The rewritten test
 * compares a value derived from the dividend's bit pattern with a limit; for a signed dividend that
 * pattern only answers the question when the dividend is not negative, so a signed comparison of
 * the dividend guards it: x mod d = f needs x >= f as well, x mod d != f holds as soon as x < f.
 */
#include "opt/intdiv.h"

#include "compiler_state.h"
#include "inst.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"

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
