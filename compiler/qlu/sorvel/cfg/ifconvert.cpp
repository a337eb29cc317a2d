/*
 * Rewrites of comparisons: an interval test of a value against [0, 1] or
 * (0, 1) written as two chained float comparisons becomes one comparison of
 * the value with its square or its clamp.
 */
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfgpasses.h"
#include "check.h"
#include "inst.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/comparison.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "usedef.h"

namespace {

/* Test types of the comparisons. */
const uint32_t TEST_GT = 1;
const uint32_t TEST_GE = 2;
const uint32_t TEST_EQ = 3;
const uint32_t TEST_LT = 4;
const uint32_t TEST_LE = 5;
const uint32_t TEST_NEVER_SWAPPED_FIRST = 7;
const uint32_t TEST_NEVER_SWAPPED_LAST = 8;
const uint32_t FLOAT_ONE = 0x3F800000u;

/* A comparison read with its constant, if any, second. */
struct COMPARISON {
    uint32_t eTest;
    ARG sVar;
    ARG sConst;
};

COMPARISON GetComparison(COMPILER_STATE *psState, const INST *psInst)
{
    COMPARISON sComp;
    sComp.eTest = GetInstTestType(psState, psInst);
    sComp.sVar = psInst->asArg[0];
    sComp.sConst = psInst->asArg[1];
    if ((sComp.eTest < TEST_NEVER_SWAPPED_FIRST || sComp.eTest > TEST_NEVER_SWAPPED_LAST) &&
        IsImmediateOrSpecialConstArg(&psInst->asArg[0])) {
        sComp.sVar = psInst->asArg[1];
        sComp.sConst = psInst->asArg[0];
        sComp.eTest = SwapTestType(psState, sComp.eTest);
    }
    return sComp;
}

bool IsTestAgainst(COMPILER_STATE *psState, const COMPARISON &sComp, uint32_t eTest,
                   uint32_t uValue)
{
    return sComp.eTest == eTest && IsImmediateOrSpecialConstArg(&sComp.sConst) &&
           IsImmediateSrcOfValue(psState, &sComp.sConst, uValue);
}

bool IsOpenUnitRangeTest(COMPILER_STATE *psState, const COMPARISON &sA, const COMPARISON &sB)
{
    return (IsTestAgainst(psState, sA, TEST_LT, FLOAT_ONE) &&
            IsTestAgainst(psState, sB, TEST_GT, 0)) ||
           (IsTestAgainst(psState, sA, TEST_GT, 0) &&
            IsTestAgainst(psState, sB, TEST_LT, FLOAT_ONE));
}

bool IsClosedUnitRangeTest(COMPILER_STATE *psState, const COMPARISON &sA, const COMPARISON &sB)
{
    return (IsTestAgainst(psState, sA, TEST_LE, FLOAT_ONE) &&
            IsTestAgainst(psState, sB, TEST_GE, 0)) ||
           (IsTestAgainst(psState, sA, TEST_GE, 0) &&
            IsTestAgainst(psState, sB, TEST_LE, FLOAT_ONE));
}

/* Source modifiers would make equal arguments compare different values. */
bool HasSourceModifiers(const INST *psInst)
{
    for (uint32_t uSrc = 0; uSrc < MAX_FLTCOMPARE_MODIFIER_SOURCES; uSrc++) {
        const SOURCE_MODIFIER *psMod = &psInst->u.psFltCompare->asSrcMod[uSrc];
        if (psMod->bNegate || psMod->bAbsolute || psMod->bFlr || psMod->bClamp ||
            psMod->uComponent != 0)
            return true;
    }
    return false;
}

/* What both comparisons of a range pair must share. */
bool PairMayCombine(const INST *psFirst, const INST *psSecond, const COMPARISON &sFirst,
                    const COMPARISON &sSecond)
{
    return EqualArgs(&sFirst.sVar, &sSecond.sVar) && GetBit(psFirst->auFlag, INST_LOWP) &&
           GetBit(psSecond->auFlag, INST_LOWP) && !InstIsPrecise(psFirst) &&
           !InstIsPrecise(psSecond) && !HasSourceModifiers(psFirst) &&
           !HasSourceModifiers(psSecond);
}

/* F becomes "x test t" with t = eOpcode(x) inserted before it, and takes
 * over G's result; G goes. The variable is written first whichever side F
 * had it on. */
void RewriteRangePair(COMPILER_STATE *psState, INST *psFirst, INST *psSecond, const ARG *psVar,
                      uint32_t eOpcode, uint32_t eTest)
{
    ARG sVar = *psVar;
    ARG sTemp = MakeNewTempArg(psState);
    INST *psDerived = AllocInst(psState, psFirst);
    SetOpcode(psState, psDerived, eOpcode);
    SetBit(psDerived->auFlag, INST_LOWP, true);
    SetDestFromArg(psState, psDerived, 0, &sTemp);
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psDerived); uSrc++)
        SetSrcFromArg(psState, psDerived, uSrc, &sVar);
    InsertInstBefore(psState, psFirst->psBlock, psDerived, psFirst);

    SetSrcFromArg(psState, psFirst, 0, &sVar);
    SetSrcFromArg(psState, psFirst, 1, &sTemp);
    SetInstTestType(psState, psFirst, eTest);
    MoveDest(psState, psFirst, 0, psSecond, 0);
    RemoveAndFreeInst(psState, psSecond);
}

void CombinePair(COMPILER_STATE *psState, INST *psFirst, INST *psSecond)
{
    COMPARISON sFirst = GetComparison(psState, psFirst);
    COMPARISON sSecond = GetComparison(psState, psSecond);
    if (IsOpenUnitRangeTest(psState, sFirst, sSecond))
        RewriteRangePair(psState, psFirst, psSecond, &sFirst.sVar, IFMUL, TEST_GT);
    else if (IsClosedUnitRangeTest(psState, sFirst, sSecond))
        RewriteRangePair(psState, psFirst, psSecond, &sFirst.sVar, IFSAT01, TEST_EQ);
}

std::vector<INST *> InstsWithOpcode(COMPILER_STATE *psState, uint32_t eOpcode)
{
    std::vector<INST *> apsInsts;
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, eOpcode, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter))
        apsInsts.push_back(OpcodeInstIterator_Current(&sIter));
    OpcodeInstIterator_Finalise(&sIter);
    return apsInsts;
}

/* The one instruction that reads C1's predicate, as its predicate and old
 * destination only; NULL when there is not exactly one. */
INST *OnlyPredicateReader(COMPILER_STATE *psState, const INST *psComp)
{
    USEDEF_CHAIN *psChain =
        UseDefGetChain(psState, psComp->asDest[0].uType, psComp->asDest[0].uNumber);
    if (psChain == NULL)
        return NULL;
    INST *psReader = NULL;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (UseDefIsDef(psUse))
            continue;
        if (psUse->eType != USE_TYPE_PREDICATE && psUse->eType != USE_TYPE_OLDDEST)
            return NULL;
        if (psReader != NULL && psReader != psUse->u.psInst)
            return NULL;
        psReader = psUse->u.psInst;
    }
    return psReader;
}

/* C1 unpredicated, C2 predicated by C1's predicate which is also its old
 * destination: C2's predicate is both tests. */
bool IsChainedComparisonPair(COMPILER_STATE *psState, const INST *psFirst, const INST *psSecond)
{
    const ARG *psPred = &psFirst->asDest[0];
    return psSecond->eOpcode == IFCOMP && psFirst->sPredSrc.uType == QLU_REGTYPE_DUMMY &&
           psSecond->sPredSrc.uType == psPred->uType &&
           psSecond->sPredSrc.uNumber == psPred->uNumber &&
           !GetBit(psSecond->auFlag, INST_PRED_NEG) && psSecond->apsOldDest != NULL &&
           psSecond->apsOldDest[0] != NULL && EqualArgs(psSecond->apsOldDest[0], psPred) &&
           PairMayCombine(psFirst, psSecond, GetComparison(psState, psFirst),
                          GetComparison(psState, psSecond));
}

void CombineComparisonPairs(COMPILER_STATE *psState)
{
    std::vector<std::pair<INST *, INST *>> asPairs;
    for (INST *psFirst : InstsWithOpcode(psState, IFCOMP)) {
        QLU_ASSERT(psState, psFirst->asDest[0].uType == QLU_REGTYPE_PREDICATE);
        INST *psSecond = OnlyPredicateReader(psState, psFirst);
        if (psSecond != NULL && psSecond != psFirst &&
            IsChainedComparisonPair(psState, psFirst, psSecond))
            asPairs.push_back({psFirst, psSecond});
    }
    for (const auto &sPair : asPairs)
        CombinePair(psState, sPair.first, sPair.second);
}

/* M = (x test k) ? mask : 0 with mask = (x test' k') as 1.0 or 0. */
INST *MaskedMoveComparison(COMPILER_STATE *psState, INST *psMove)
{
    if (!IsImmediateOrSpecialConstArg(&psMove->asArg[1]) ||
        !IsZeroImmediateSrc(psState, &psMove->asArg[3]))
        return NULL;
    uint32_t uDestIdx = 0;
    INST *psComp = GetSrcSingleUseDefInst(psState, psMove, 2, &uDestIdx);
    if (psComp == NULL || psComp->eOpcode != IFCOMPBOOL)
        return NULL;
    QLU_ASSERT(psState, uDestIdx == 0);
    if (!PredicateContains(psState, psComp, psMove) ||
        IsInstReferencingNonSSAData(psState, psComp) ||
        IsInstReferencingNonSSAData(psState, psMove))
        return NULL;
    /* The combined test takes the move's place at the comparison: an old
     * value the move would have kept cannot move along. */
    if (psMove->apsOldDest != NULL && psMove->apsOldDest[0] != NULL)
        return NULL;
    COMPARISON sComp = GetComparison(psState, psComp);
    if (!IsImmediateOrSpecialConstArg(&sComp.sConst) ||
        !PairMayCombine(psComp, psMove, sComp, GetComparison(psState, psMove)))
        return NULL;
    return psComp;
}

void CombineMaskedMoves(COMPILER_STATE *psState)
{
    std::vector<std::pair<INST *, INST *>> asPairs;
    for (INST *psMove : InstsWithOpcode(psState, IMOVC)) {
        INST *psComp = MaskedMoveComparison(psState, psMove);
        if (psComp != NULL)
            asPairs.push_back({psComp, psMove});
    }
    for (const auto &sPair : asPairs)
        CombinePair(psState, sPair.first, sPair.second);
}

} // namespace

void CombineRangeTests(COMPILER_STATE *psState)
{
    CombineComparisonPairs(psState);
    CombineMaskedMoves(psState);
}

void CombineIfTests(COMPILER_STATE *psState)
{
    CombineRangeTests(psState);
}
