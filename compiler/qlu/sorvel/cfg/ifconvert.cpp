/*
 * Rewrites of comparisons and predicated moves. An interval test of a value
 * against [0, 1] or (0, 1) written as two chained float comparisons becomes
 * one comparison of the value with its square or its clamp. After
 * if-conversion, the predicated moves that stand for a join's PHI become
 * selects: on the predicate, or, when the predicate exists only for the
 * select, on an integer mask built from the comparisons themselves, so that
 * the predicate computation disappears.
 */
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfgpasses.h"
#include "cfg/ifconvert.h"
#include "check.h"
#include "dwarf/srcdef.h"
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
// Tests from this value up to TEST_NEVER_SWAPPED_LAST keep their operand order in GetComparison,
// even when the constant comes first.
const uint32_t TEST_NEVER_SWAPPED_FIRST = 7;
const uint32_t TEST_NEVER_SWAPPED_LAST = 8;
const uint32_t FLOAT_ONE = 0x3F800000u;

/* A comparison read with its constant, if any, second. */
struct COMPARISON {
    uint32_t eTest;
    ARG sVar;
    ARG sConst;
};

// Returns a normalised copy and leaves the instruction as it is. With the constant first, 1.0 > x
// is read as x < 1.0, so the range tests below need to know one operand order. When neither
// operand is a constant, sConst simply holds the second argument, so IsTestAgainst and
// MaskedMoveComparison check it before they rely on it.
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

// uValue is a bit pattern, not a number: a float bound is passed as FLOAT_ONE or as 0, the bits of
// 0.0. The constant check comes first because sConst can be a register.
bool IsTestAgainst(COMPILER_STATE *psState, const COMPARISON &sComp, uint32_t eTest,
                   uint32_t uValue)
{
    return sComp.eTest == eTest && IsImmediateOrSpecialConstArg(&sComp.sConst) &&
           IsImmediateSrcOfValue(psState, &sComp.sConst, uValue);
}

// Accepts the two bounds in either order. CombinePair replaces such a pair by x > x*x, which holds
// for the same values: 0.5 gives 0.5 > 0.25, true, while 1.0 > 1.0, 2.0 > 4.0 and -0.5 > 0.25 are
// all false.
bool IsOpenUnitRangeTest(COMPILER_STATE *psState, const COMPARISON &sA, const COMPARISON &sB)
{
    return (IsTestAgainst(psState, sA, TEST_LT, FLOAT_ONE) &&
            IsTestAgainst(psState, sB, TEST_GT, 0)) ||
           (IsTestAgainst(psState, sA, TEST_GT, 0) &&
            IsTestAgainst(psState, sB, TEST_LT, FLOAT_ONE));
}

// The bounds themselves belong to this range, so the replacement is x == clamp(x): 0.0 and 1.0 are
// unchanged by the clamp and pass, while 1.5 becomes 1.0 and -0.25 becomes 0.0, and both fail. One
// open and one closed bound match neither helper, and the pair stays.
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
    // A non-zero uComponent counts as a modifier too, since sources with equal arguments could
    // then read different components.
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
    // The combined test compares x with a computed value instead of the two written bounds, so
    // both comparisons must carry INST_LOWP and neither may be precise. RewriteRangePair puts the
    // same flag on the instruction it inserts.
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
    // The opcode has to be set before the sources, because the loop below takes the argument count
    // from it. Each source gets x, so IFMUL computes x*x and IFSAT01 computes the clamp of x.
    SetOpcode(psState, psDerived, eOpcode);
    SetBit(psDerived->auFlag, INST_LOWP, true);
    SetDestFromArg(psState, psDerived, 0, &sTemp);
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psDerived); uSrc++)
        SetSrcFromArg(psState, psDerived, uSrc, &sVar);
    InsertInstBefore(psState, psFirst->psBlock, psDerived, psFirst);

    // The order matters for TEST_GT, which must read x > x*x; the equality would hold either way
    // round.
    SetSrcFromArg(psState, psFirst, 0, &sVar);
    SetSrcFromArg(psState, psFirst, 1, &sTemp);
    SetInstTestType(psState, psFirst, eTest);
    // Readers of the second comparison now get their value from the first one without being
    // changed. The destination has to move before the second instruction is freed. The first one's
    // old result had no other reader, which the callers have checked.
    MoveDest(psState, psFirst, 0, psSecond, 0);
    RemoveAndFreeInst(psState, psSecond);
}

// The callers pair instructions by shared operands and flags; whether the two tests form a range
// is decided here. A pair such as x > 0 and x < 2.0 matches neither form and is left untouched.
void CombinePair(COMPILER_STATE *psState, INST *psFirst, INST *psSecond)
{
    COMPARISON sFirst = GetComparison(psState, psFirst);
    COMPARISON sSecond = GetComparison(psState, psSecond);
    if (IsOpenUnitRangeTest(psState, sFirst, sSecond))
        RewriteRangePair(psState, psFirst, psSecond, &sFirst.sVar, IFMUL, TEST_GT);
    else if (IsClosedUnitRangeTest(psState, sFirst, sSecond))
        RewriteRangePair(psState, psFirst, psSecond, &sFirst.sVar, IFSAT01, TEST_EQ);
}

// Takes a snapshot, so that callers can insert and free instructions without disturbing a running
// iterator. A pointer in it is good only as long as its instruction lives.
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
        // A use of another type needs C1's own result, which disappears when the pair is combined.
        if (psUse->eType != USE_TYPE_PREDICATE && psUse->eType != USE_TYPE_OLDDEST)
            return NULL;
        // The same reader may turn up twice, once for its predicate and once for its old
        // destination; that is the normal case for a chained comparison. A second instruction ends
        // the search.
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
    // Where C1's test fails, C2 does not run and its result keeps the old value, which is false;
    // where it holds, C2's own test decides. With x > 0 and then x < 1.0, x = -1.0 stops at the
    // first test and x = 2.0 fails the second. A negated predicate would turn this into an or, so
    // it is refused.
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
    // Pairs are collected before the first rewrite, because rewriting frees comparisons that the
    // snapshot still names. Pairs cannot overlap: the first of a pair is unpredicated, and the
    // second is predicated by that first one's result.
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
    // The zero in the last source makes the move an and: its result is 0 when its test fails and
    // the mask otherwise. With mask = (x > 0) and a move that tests x < 1.0, x = 0.5 gives 1.0 and
    // x = 2.0 gives 0, just what an IFCOMPBOOL of the combined test gives.
    if (!IsImmediateOrSpecialConstArg(&psMove->asArg[1]) ||
        !IsZeroImmediateSrc(psState, &psMove->asArg[3]))
        return NULL;
    uint32_t uDestIdx = 0;
    // The move must be the mask's single reader, since the comparison that computes the mask is
    // rewritten to hold the combined result.
    INST *psComp = GetSrcSingleUseDefInst(psState, psMove, 2, &uDestIdx);
    if (psComp == NULL || psComp->eOpcode != IFCOMPBOOL)
        return NULL;
    QLU_ASSERT(psState, uDestIdx == 0);
    // The combined test runs at the comparison and under its predicate, so that predicate must
    // cover the move's. A register outside SSA form could hold another value at the earlier point,
    // so neither instruction may refer to one.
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

/* Selects. */

const uint32_t TEST_NEQ = 6;
const uint32_t ALL_ONES = 0xFFFFFFFFu;

// A row gives three opcodes for the same comparison: eCompare writes a predicate, eMask writes a
// mask to a register, and eMovc compares and picks one of two values in a single instruction. The
// 64-bit rows have a mask form but no conditional move.
struct COMPARE_FORMS {
    uint32_t eCompare;
    uint32_t eMask;
    uint32_t eMovc; /* IINVALID: none */
};

const COMPARE_FORMS g_asCompareForms[] = {
    {IFCOMP, IFCOMPBOOL, IMOVC},         {IUCOMP8, IUCOMPMASK8, IMOVC_U8},
    {IUCOMP16, IUCOMPMASK16, IMOVC_U16}, {IUCOMP32, IUCOMPMASK32, IMOVC_U32},
    {IUCOMP64_PRED, IUCOMP64, IINVALID}, {IICOMP8, IICOMPMASK8, IMOVC_I8},
    {IICOMP16, IICOMPMASK16, IMOVC_I16}, {IICOMP32, IICOMPMASK32, IMOVC_I32},
    {IICOMP64_PRED, IICOMP64, IINVALID},
};

// The search goes by the predicate-writing opcode, so a comparison already in mask or
// conditional-move form gives NULL.
const COMPARE_FORMS *GetCompareForms(uint32_t eOpcode)
{
    for (const COMPARE_FORMS &sForms : g_asCompareForms)
        if (sForms.eCompare == eOpcode)
            return &sForms;
    return NULL;
}

ARG ImmediateArg(uint32_t uValue)
{
    ARG sArg;
    InitArg(&sArg);
    sArg.uType = QLU_REGTYPE_IMMEDIATE;
    sArg.uNumber = uValue;
    return sArg;
}

/* The mask form of C writing psDest, before C: 1.0 (float) or all ones
 * (integer) where C's test holds, else 0. */
INST *ConvertCompToCompMask(COMPILER_STATE *psState, INST *psComp, const ARG *psDest)
{
    // psComp stays in place with its predicate result; the mask is computed next to it from the
    // same sources.
    const COMPARE_FORMS *psForms = GetCompareForms(psComp->eOpcode);
    uint32_t eCompMaskOp = psForms != NULL ? psForms->eMask : (uint32_t)IINVALID;
    QLU_ASSERT(psState, eCompMaskOp != IINVALID);
    INST *psCompMaskInst = AllocInst(psState, psComp);
    SetOpcode(psState, psCompMaskInst, eCompMaskOp);
    SetInstTestType(psState, psCompMaskInst, GetInstTestType(psState, psComp));
    SetDestFromArg(psState, psCompMaskInst, 0, psDest);
    MoveDestSrcDefSet(psState, psCompMaskInst, 0, psComp, 0);
    InsertInstBefore(psState, psComp->psBlock, psCompMaskInst, psComp);
    QLU_ASSERT(psState, GetArgumentCount(psComp) == GetArgumentCount(psCompMaskInst));
    for (uint32_t uSrc = 0; uSrc < GetArgumentCount(psComp); uSrc++)
        CopySrc(psState, psCompMaskInst, uSrc, psComp, uSrc);
    // Float modifiers are held beside the arguments, not in them, so they need a copy of their
    // own; without it, -x < 1.0 would turn into x < 1.0.
    if (psComp->eOpcode == IFCOMP) {
        for (uint32_t uSrc = 0; uSrc < MAX_FLTCOMPARE_MODIFIER_SOURCES; uSrc++)
            psCompMaskInst->u.psFltCompare->asSrcMod[uSrc] = psComp->u.psFltCompare->asSrcMod[uSrc];
        SetBit(psCompMaskInst->auFlag, INST_LOWP, GetBit(psComp->auFlag, INST_LOWP));
    }
    return psCompMaskInst;
}

bool HasOldDest(const INST *psInst)
{
    return psInst->apsOldDest != NULL && psInst->apsOldDest[0] != NULL;
}

// MakeSelect reads the source where the later move stood, so it has to be a value that is the same
// there: a temporary or a constant.
bool IsSelectableMoveSource(const ARG *psArg)
{
    return psArg->uType == QLU_REGTYPE_TEMP || IsImmediateOrSpecialConstArg(psArg);
}

/* The second move of a pair: the only reader of M1's result, reading it as
 * its old destination, under a predicate that leaves M1's value where it
 * does not write. */
INST *GetSecondMove(COMPILER_STATE *psState, INST *psFirst)
{
    uint32_t eType = 0, uLocation = 0;
    INST *psSecond = GetOnlyInstUse(psState, &psFirst->asDest[0], &eType, &uLocation);
    if (psSecond == NULL || psSecond == psFirst || psSecond->eOpcode != IMOV ||
        eType != USE_TYPE_OLDDEST || uLocation != 0 ||
        psSecond->sPredSrc.uType == QLU_REGTYPE_DUMMY)
        return NULL;
    // Take r1 = a, then r2 = b under p with r1 as old destination: r2 is p ? b : a. The same holds
    // if r1 = a runs under the complement of p, because r1 then shows through exactly where that
    // move did write.
    if (psFirst->sPredSrc.uType == QLU_REGTYPE_DUMMY || PredicatesComplementary(psFirst, psSecond))
        return psSecond;
    /* Under the same predicate, M1's own old value would show where neither
     * writes; the select would show M1's source there instead. */
    if (EqualPredicates(psFirst, psSecond) && !HasOldDest(psFirst))
        return psSecond;
    return NULL;
}

/* Rebuilds the chain as integer masks from its root to the test that
 * defines the select's predicate; the final mask. */
ARG BuildChainMask(COMPILER_STATE *psState, const TEST_CHAIN *psChain)
{
    // For tests T0, T1 and T2, with T2 the unpredicated root, the first mask is that of T2 and the
    // loop then visits T1 and T0. An and-chain computes T1 ? mask : 0, an or-chain T1 ? 1.0 :
    // mask. With one test the loop body does not run.
    ARG sMask = MakeNewTempArg(psState);
    ConvertCompToCompMask(psState, psChain->apsTestInsts[psChain->uTestCount - 1], &sMask);
    for (uint32_t uTest = psChain->uTestCount - 1; uTest-- > 0;) {
        ARG sNext = MakeNewTempArg(psState);
        ARG sZero = ImmediateArg(0);
        // The finished mask is only tested for being non-zero, so 1.0 serves as true even in a
        // chain of integer tests whose root mask is all ones.
        ARG sOne = ImmediateArg(FLOAT_ONE);
        INST *psTest = psChain->apsTestInsts[uTest];
        if (psChain->bNegatedChain)
            ConvertCompToMOVC(psState, psTest, &sNext, &sOne, &sMask);
        else
            ConvertCompToMOVC(psState, psTest, &sNext, &sMask, &sZero);
        sMask = sNext;
    }
    return sMask;
}

/* Makes the select for M1 (and M2); true when it made one. */
bool MakeSelect(COMPILER_STATE *psState, INST *psFirst)
{
    if (psFirst->asDest[0].uType != QLU_REGTYPE_TEMP || !IsSelectableMoveSource(&psFirst->asArg[0]))
        return false;
    INST *psSecond = GetSecondMove(psState, psFirst);
    INST *psPredInst = psSecond;
    // Without a second move, the single move must have both a predicate and an old destination:
    // they supply the condition and the other value of the select.
    if (psSecond == NULL) {
        if (psFirst->sPredSrc.uType == QLU_REGTYPE_DUMMY || !HasOldDest(psFirst))
            return false;
        psPredInst = psFirst;
    }
    INST *psOwner = psSecond != NULL ? psSecond : psFirst;
    const ARG sPred = psPredInst->sPredSrc;

    TEST_CHAIN sChain;
    uint32_t eSelectOp = IMOVC_PRED;
    if (GetMaskableTestChain(psState, &sPred, &sChain)) {
        uint32_t eType = 0;
        // The predicate must have psPredInst as its only reader, or the comparisons would have to
        // stay for the others and the masks would be extra work. If both moves are predicated,
        // both read it, and the select is made on the predicate. The chain's array is then
        // released at once; otherwise it is freed after the mask is built.
        if (GetOnlyInstUse(psState, &sPred, &eType, NULL) == psPredInst &&
            eType == USE_TYPE_PREDICATE)
            eSelectOp = IMOVC_I32;
        else
            FreeTestChain(psState, &sChain);
    }
    // f is the index of the first value: IMOVC_PRED takes the predicate in source 0, IMOVC_I32
    // takes two compared values in sources 0 and 1.
    uint32_t f = eSelectOp == IMOVC_PRED ? 1 : 2;
    INST *psSelect = AllocInst(psState, psFirst);
    SetOpcode(psState, psSelect, eSelectOp);
    MoveDest(psState, psSelect, 0, psOwner, 0);
    bool bNeg = GetBit(psPredInst->auFlag, INST_PRED_NEG);
    /* The value when the predicate register is true, then when false. */
    uint32_t uTrue = f + (bNeg ? 1 : 0), uFalse = f + (bNeg ? 0 : 1);
    // uTrue is the slot for the move that runs under the predicate. For IMOVC_I32 with a negated
    // predicate, f is 2, uTrue is 3 and uFalse is 2, so that move's source is picked when the mask
    // is 0. The other slot gets what remains where the move does not write.
    if (psSecond != NULL) {
        CopySrc(psState, psSelect, uTrue, psSecond, 0);
        CopySrc(psState, psSelect, uFalse, psFirst, 0);
    } else {
        CopySrc(psState, psSelect, uTrue, psFirst, 0);
        SetSrcFromArg(psState, psSelect, uFalse, psFirst->apsOldDest[0]);
    }
    InsertInstBefore(psState, psOwner->psBlock, psSelect, psOwner);

    if (eSelectOp == IMOVC_PRED) {
        SetSrcFromArg(psState, psSelect, 0, &sPred);
    } else {
        ARG sZero;
        MakeSpecialConstArg(psState, 0, &sZero);
        SetSrcFromArg(psState, psSelect, 1, &sZero);
        ARG sMask = BuildChainMask(psState, &sChain);
        bool bFloatMask = sChain.apsTestInsts[sChain.uTestCount - 1]->eOpcode == IFCOMP;
        ARG *psDest = &psSelect->asDest[0];
        // If the select would pick the mask's own true value or 0, the mask already is the result:
        // for x < 1.0 choosing between 1.0 and 0, readers take the mask register and the select
        // goes. With a single test the mask comes straight from the mask opcode, so its true value
        // is known from the kind of comparison.
        if (sChain.uTestCount == 1 && psDest->uType == QLU_REGTYPE_TEMP &&
            IsImmediateOrSpecialConstArg(&psSelect->asArg[2]) &&
            IsImmediateSrcOfValue(psState, &psSelect->asArg[2],
                                  bFloatMask ? FLOAT_ONE : ALL_ONES) &&
            IsImmediateOrSpecialConstArg(&psSelect->asArg[3]) &&
            IsImmediateSrcOfValue(psState, &psSelect->asArg[3], 0)) {
            ARG sDest = *psDest;
            ReplaceAllUsesOfRegister(psState, &sDest, &sMask, &psSelect->sSrcPosition, NULL);
            RemoveAndFreeInst(psState, psSelect);
        } else {
            SetSrcFromArg(psState, psSelect, 0, &sMask);
            SetInstTestType(psState, psSelect, TEST_NEQ);
        }
        FreeTestChain(psState, &sChain);
    }
    // The second move goes first, because it reads the first one's result as its old destination.
    if (psSecond != NULL)
        RemoveAndFreeInst(psState, psSecond);
    RemoveAndFreeInst(psState, psFirst);
    return true;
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

// On success the caller owns the chain's array and has to hand it to FreeTestChain. On failure it
// is already freed, whether GetTestChain gave up or a test had no row in the table.
bool GetMaskableTestChain(COMPILER_STATE *psState, const ARG *psPredArg, TEST_CHAIN *psChain)
{
    if (!GetTestChain(psState, psPredArg, psChain))
        return false;
    for (uint32_t uTest = 0; uTest < psChain->uTestCount; uTest++) {
        const COMPARE_FORMS *psForms = GetCompareForms(psChain->apsTestInsts[uTest]->eOpcode);
        if (psForms == NULL) {
            FreeTestChain(psState, psChain);
            return false;
        }
    }
    return true;
}

INST *ConvertCompToMOVC(COMPILER_STATE *psState, INST *psCompInst, const ARG *psDest,
                        const ARG *psTrueVal, const ARG *psFalseVal)
{
    INST *psMovc = AllocInst(psState, psCompInst);
    // The conditional move is not given the comparison's modifiers, so such a comparison first
    // becomes a mask, which does apply them, and the move then tests mask != 0.
    if (psCompInst->eOpcode == IFCOMP && HasSourceModifiers(psCompInst)) {
        ARG sMask = MakeNewTempArg(psState);
        ConvertCompToCompMask(psState, psCompInst, &sMask);
        SetOpcode(psState, psMovc, IMOVC);
        SetSrcFromArg(psState, psMovc, 0, &sMask);
        ARG sZero = ImmediateArg(0);
        SetSrcFromArg(psState, psMovc, 1, &sZero);
        SetInstTestType(psState, psMovc, TEST_NEQ);
    } else {
        const COMPARE_FORMS *psForms = GetCompareForms(psCompInst->eOpcode);
        QLU_ASSERT(psState, psForms != NULL && psForms->eMovc != IINVALID);
        SetOpcode(psState, psMovc, psForms->eMovc);
        CopySrc(psState, psMovc, 0, psCompInst, 0);
        CopySrc(psState, psMovc, 1, psCompInst, 1);
        SetInstTestType(psState, psMovc, GetInstTestType(psState, psCompInst));
    }
    if (psCompInst->eOpcode == IFCOMP)
        SetBit(psMovc->auFlag, INST_LOWP, GetBit(psCompInst->auFlag, INST_LOWP));
    SetDestFromArg(psState, psMovc, 0, psDest);
    SetSrcFromArg(psState, psMovc, 2, psTrueVal);
    SetSrcFromArg(psState, psMovc, 3, psFalseVal);
    CopyDestSrcDefSet(psState, psMovc, 0, psCompInst, 0);
    // psCompInst remains after the move. A mask made above was inserted before the comparison
    // earlier than this, so it precedes the move that reads it.
    InsertInstBefore(psState, psCompInst->psBlock, psMovc, psCompInst);
    return psMovc;
}

// The list is linked through the instructions themselves, so an instruction can be on one such
// list at a time. A result of false leaves the list unchanged.
bool CollectSingleUseSourceDef(COMPILER_STATE *psState, INST_LIST *psList, INST *psInst,
                               uint32_t uSrc)
{
    uint32_t uDestIdx = 0;
    INST *psDef = GetSrcSingleUseDefInst(psState, psInst, uSrc, &uDestIdx);
    if (psDef == NULL || uDestIdx != 0 || !PredicateContains(psState, psDef, psInst))
        return false;
    psDef->sWorkListLink.psPrev = psList->psTail;
    psDef->sWorkListLink.psNext = NULL;
    if (psList->psTail != NULL)
        psList->psTail->sWorkListLink.psNext = psDef;
    else
        psList->psHead = psDef;
    psList->psTail = psDef;
    return true;
}

void ConvertPredicatedMovesToSelects(COMPILER_STATE *psState)
{
    bool bMadeSelect = false;
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, IMOV, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter)) {
        INST *psFirstMoveInst = OpcodeInstIterator_Current(&sIter);
        QLU_ASSERT(psState, psFirstMoveInst->eOpcode == IMOV);
        bMadeSelect |= MakeSelect(psState, psFirstMoveInst);
    }
    OpcodeInstIterator_Finalise(&sIter);
    // Selects built on masks leave comparisons without readers behind, which are cleared here in
    // one go.
    if (bMadeSelect)
        ProcessUnusedDestWorkList(psState);
}
