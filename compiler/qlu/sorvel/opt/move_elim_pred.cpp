/*
 * Predicate moves: a predicate copied, inverted or set to a constant is
 * replaced at its uses, which may make branches unconditional and drop or
 * remove predicated instructions.
 */
#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "dwarf/srcdef.h"
#include "inst.h"
#include "inst_props.h"
#include "ir/comparison.h"
#include "ir/insttab.h"
#include "opt/arithsimp.h"
#include "opt/liveset.h"
#include "opt/moveelim.h"
#include "opt/simplifiers.h"
#include "qlu_pipeline.h"
#include "usedef.h"

namespace {

/* Whether (check) or how (apply) one use of a predicate reads it inverted. */
bool InvertPredicateUse(COMPILER_STATE *psState, USEDEF *psUse, bool bCheckOnly)
{
    if (psUse->eType == USE_TYPE_COND) {
        CODEBLOCK *psBlock = psUse->u.psBlock;
        QLU_ASSERT(psState, psBlock->eType == CBTYPE_COND);
        if (!bCheckOnly)
            SwapConditionalSuccessors(psState, psBlock);
        return true;
    }
    bool bInvertible = false;
    INST *psInst = UseDefGetInst(psUse);
    if (psUse->eType == USE_TYPE_PREDICATE) {
        bInvertible = true;
        if (!bCheckOnly) {
            ARG sPred = psInst->sPredSrc;
            SetInstPredicate(psState, psInst, &sPred, !GetBit(psInst->auFlag, INST_PRED_NEG));
        }
    } else if (psUse->eType == USE_TYPE_SRC) {
        switch (psInst->eOpcode) {
        case IMOVPRED:
            bInvertible = true;
            if (!bCheckOnly)
                psInst->u.psMovp->bFlag = !psInst->u.psMovp->bFlag;
            break;
        case IMOVC_PRED:
            bInvertible = psUse->uLocation == 0;
            if (bInvertible && !bCheckOnly)
                SwapArgsBetweenInsts(psState, psInst, 1, psInst, 2);
            break;
        case IPREDCOMBINE:
            bInvertible = psUse->uLocation == 1;
            if (bInvertible && !bCheckOnly)
                psInst->u.psPredCombine->bNegateSource1 = !psInst->u.psPredCombine->bNegateSource1;
            break;
        default:
            /* The feedback instructions' predicate negation is not modelled yet: refuse. */
            break;
        }
    }
    if (!bInvertible && !bCheckOnly)
        QLU_ABORT(psState, UF_ERR_INTERNAL, "predicate use cannot be inverted");
    return bInvertible;
}

} // namespace

bool InvertPredicateUses(COMPILER_STATE *psState, const ARG *psPred, bool bCheckOnly)
{
    USEDEF_ITERATOR sIter;
    for (RegUseDefIterator_Init(psState, psPred, &sIter); sIter.psCurrent != NULL;
         UseDefIteratorNext(&sIter)) {
        if (UseDefIsDef(sIter.psCurrent))
            continue;
        if (!InvertPredicateUse(psState, sIter.psCurrent, bCheckOnly))
            return false;
    }
    return true;
}

namespace {

bool CanReplaceByConstant(COMPILER_STATE *psState, const ARG *psPred)
{
    USEDEF_ITERATOR sIter;
    for (RegUseDefIterator_Init(psState, psPred, &sIter); sIter.psCurrent != NULL;
         UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (psUse->eType == USE_TYPE_FIXEDREG)
            return false;
        if ((psState->uFlags2 & QLU_FLAGS2_FEEDBACK_PLACED) != 0 && psUse->eType == USE_TYPE_SRC &&
            g_psInstDesc[psUse->u.psInst->eOpcode].eType == QLU_INST_TYPE_ISPFEEDBACK)
            return false;
    }
    return true;
}

/* An instruction predicated on a now known value: it always runs without its predicate, or
 * never runs and leaves only its old values. */
void ResolveInstPredicate(COMPILER_STATE *psState, INST *psInst, bool bValue,
                          WEAK_REF_LIST *psWorkList)
{
    bool bExecutes = bValue != GetBit(psInst->auFlag, INST_PRED_NEG);
    if (!bExecutes) {
        ExpandOldDestsToMoves(psState, psInst, psWorkList);
        RemoveAndFreeInst(psState, psInst);
        return;
    }
    ClearInstPredicate(psState, psInst);
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        if (psInst->apsOldDest[uDest] != NULL && GetOldDestLiveBytes(psState, psInst, uDest) == 0)
            SetOldDest(psState, psInst, uDest, NULL);
    }
    if (psWorkList != NULL)
        AddToArithSimpWorkList(psState, psWorkList, psInst);
}

void ResolveBranch(COMPILER_STATE *psState, CODEBLOCK *psBlock, bool bValue,
                   WEAK_REF_LIST *psWorkList)
{
    uint32_t uKept;
    switch (psBlock->u.sCond.eGroupOp) {
    case SHADER_GROUP_OP_EQUAL:
        /* Every instance sees the same constant. */
        uKept = 0;
        break;
    case SHADER_GROUP_OP_NOTEQUAL:
        uKept = 1;
        break;
    case SHADER_GROUP_OP_NONE:
    case SHADER_GROUP_OP_ANY:
    case SHADER_GROUP_OP_ALL:
        uKept = bValue ? 0 : 1;
        break;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "unknown shader-group operation");
    }
    ReduceToUnconditional(psState, psBlock, uKept, psWorkList);
}

} // namespace

bool ReplacePredicate(COMPILER_STATE *psState, const ARG *psPred, const ARG *psReplacement,
                      bool bNegate, bool bValue, WEAK_REF_LIST *psWorkList)
{
    if (psReplacement != NULL) {
        if (!UseDefCanReplaceRegister(psState, psPred, psReplacement))
            return false;
        if (bNegate) {
            if (!InvertPredicateUses(psState, psPred, true))
                return false;
            InvertPredicateUses(psState, psPred, false);
        }
        ReplaceAllUsesOfRegister(psState, psPred, psReplacement, NULL, psWorkList);
        return true;
    }
    if (!CanReplaceByConstant(psState, psPred))
        return false;
    ARG sImmediate = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, bValue ? 1u : 0u);
    /* Each step takes one use off the chain (and may remove instructions holding others), so the
     * walk always restarts at the chain's first use. */
    const USEDEF *psPrevious = NULL;
    for (;;) {
        USEDEF *psUse = NULL;
        USEDEF_ITERATOR sIter;
        for (RegUseDefIterator_Init(psState, psPred, &sIter);
             sIter.psCurrent != NULL && psUse == NULL; UseDefIteratorNext(&sIter)) {
            if (!UseDefIsDef(sIter.psCurrent))
                psUse = sIter.psCurrent;
        }
        if (psUse == NULL)
            break;
        QLU_ASSERT(psState, psUse != psPrevious);
        psPrevious = psUse;
        switch (psUse->eType) {
        case USE_TYPE_OLDDEST:
            SetOldDest(psState, psUse->u.psInst, psUse->uLocation, &sImmediate);
            break;
        case USE_TYPE_SRC: {
            INST *psInst = psUse->u.psInst;
            SetSrcFromArg(psState, psInst, psUse->uLocation, &sImmediate);
            if (psWorkList != NULL)
                AddToArithSimpWorkList(psState, psWorkList, psInst);
            break;
        }
        case USE_TYPE_PREDICATE:
            ResolveInstPredicate(psState, psUse->u.psInst, bValue, psWorkList);
            break;
        case USE_TYPE_COND:
            ResolveBranch(psState, psUse->u.psBlock, bValue, psWorkList);
            break;
        default:
            QLU_ABORT(psState, UF_ERR_INTERNAL, "unknown predicate use");
        }
    }
    return true;
}

namespace {

bool InstPredicatedOn(const INST *psInst, bool *pbNegate)
{
    uint32_t uPredNum;
    GetInstPredicate(psInst, &uPredNum, pbNegate);
    return uPredNum != QLU_UNDEF;
}

/* The value of an argument on one side of a move predicated on R: R itself is known there, and
 * so is an immediate. */
bool KnownOnSide(COMPILER_STATE *psState, const ARG *psArg, const ARG *psR, bool bRValue,
                 bool *pbValue)
{
    if (EqualArgs(psArg, psR)) {
        *pbValue = bRValue;
        return true;
    }
    uint32_t uValue;
    if (IsImmediateSrc(psState, psArg, &uValue)) {
        *pbValue = uValue != 0;
        return true;
    }
    return false;
}

/* A predicated move with an old value whose two outcomes are both known becomes unpredicated. */
void ResolveBothOutcomes(COMPILER_STATE *psState, INST *psMove)
{
    bool bRNegated;
    InstPredicatedOn(psMove, &bRNegated);
    ARG sR = psMove->sPredSrc;
    bool bN = psMove->u.psMovp->bFlag != 0;
    /* R's value where the move executes, and where it does not. */
    bool bRWhenExecuting = !bRNegated;
    bool bExec, bSkip;
    if (!KnownOnSide(psState, &psMove->asArg[0], &sR, bRWhenExecuting, &bExec) ||
        !KnownOnSide(psState, psMove->apsOldDest[0], &sR, !bRWhenExecuting, &bSkip))
        return;
    bExec = bExec != bN;
    ClearInstPredicate(psState, psMove);
    SetOldDest(psState, psMove, 0, NULL);
    if (bExec == bSkip) {
        SetSrc(psState, psMove, 0, QLU_REGTYPE_IMMEDIATE, bExec ? 1u : 0u);
        psMove->u.psMovp->bFlag = 0;
    } else {
        /* P is R where R gives the executing outcome. */
        SetSrcFromArg(psState, psMove, 0, &sR);
        psMove->u.psMovp->bFlag = bExec != bRWhenExecuting;
    }
}

/* Whether every use of the register is by psInst. */
bool ReadOnlyBy(COMPILER_STATE *psState, const ARG *psArg, const INST *psInst)
{
    USEDEF_ITERATOR sIter;
    for (RegUseDefIterator_Init(psState, psArg, &sIter); sIter.psCurrent != NULL;
         UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (!UseDefIsDef(psUse) && UseDefGetInst(psUse) != psInst)
            return false;
    }
    return true;
}

/* A comparison whose test may be inverted for the fold: read only by the move, unpredicated. */
bool CanInvertForFold(COMPILER_STATE *psState, const INST *psCompare, const INST *psMove)
{
    bool bNegated;
    return ReadOnlyBy(psState, &psCompare->asDest[0], psMove) &&
           !InstPredicatedOn(psCompare, &bNegated) && CanInvertComparison(psState, psCompare);
}

/*
 * P = (R) S' else O, with O equal to R or a constant, is one comparison predicated on the
 * other: the comparison computed later (L) writes P under the earlier one's result X and keeps X
 * where it does not run.
 */
void FoldPredicatedMoveIntoComparison(COMPILER_STATE *psState, INST *psMove)
{
    ARG sR = psMove->sPredSrc;
    const ARG *psS = &psMove->asArg[0];
    const ARG *psO = psMove->apsOldDest[0];
    bool bN = psMove->u.psMovp->bFlag != 0;
    bool bRNegated;
    InstPredicatedOn(psMove, &bRNegated);
    uint32_t uO = 0;
    bool bOIsR = EqualArgs(psO, &sR);
    if (psS->uType != QLU_REGTYPE_PREDICATE || (!bOIsR && !IsImmediateSrc(psState, psO, &uO)))
        return;
    INST *psA = GetRegisterDefInst(psState, sR.uType, sR.uNumber, NULL);
    INST *psB = GetRegisterDefInst(psState, psS->uType, psS->uNumber, NULL);
    if (psA == NULL || psB == NULL || psA == psB)
        return;
    INST *psL, *psD;
    if (InstDominates(psState, psA, psB)) {
        psD = psA;
        psL = psB;
    } else if (InstDominates(psState, psB, psA)) {
        psD = psB;
        psL = psA;
    } else {
        return;
    }
    bool bLNegated;
    if (InstPredicatedOn(psL, &bLNegated) || !g_psInstDesc[psL->eOpcode].bCanBePredicated ||
        (g_psInstDesc[psL->eOpcode].uFlags & DESC_FLAGS_SIDEEFFECTS) != 0 || psL->uDestCount != 1 ||
        !ReadOnlyBy(psState, &psL->asDest[0], psMove))
        return;
    /* The table of outcomes: which of R's tests to invert and whether L runs where X is false. */
    bool bInvertA, bLOnNotX;
    if (bOIsR) {
        bInvertA = false;
        bLOnNotX = bRNegated;
    } else if (!bRNegated) {
        bInvertA = uO != 0;
        bLOnNotX = uO != 0;
    } else {
        bInvertA = uO == 0;
        bLOnNotX = uO != 0;
    }
    if ((bInvertA && !CanInvertForFold(psState, psA, psMove)) ||
        (bN && !CanInvertForFold(psState, psB, psMove)))
        return;
    if (bInvertA)
        InvertInstTest(psState, psA);
    if (bN)
        InvertInstTest(psState, psB);
    ARG sX = psD->asDest[0];
    MoveDest(psState, psL, 0, psMove, 0);
    SetOldDest(psState, psL, 0, &sX);
    SetInstPredicate(psState, psL, &sX, bLOnNotX);
    RemoveAndFreeInst(psState, psMove);
}

} // namespace

void TryEliminateMOVP(COMPILER_STATE *psState, INST *psMove, WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, psMove->eOpcode == IMOVPRED);
    QLU_ASSERT(psState, psMove->asDest[0].uType == QLU_REGTYPE_PREDICATE);
    bool bNegated;
    if (InstPredicatedOn(psMove, &bNegated)) {
        if (psMove->apsOldDest[0] == NULL)
            return;
        ResolveBothOutcomes(psState, psMove);
        if (InstPredicatedOn(psMove, &bNegated)) {
            FoldPredicatedMoveIntoComparison(psState, psMove);
            return;
        }
    }
    ARG sP = psMove->asDest[0];
    ARG sS = psMove->asArg[0];
    bool bN = psMove->u.psMovp->bFlag != 0;
    bool bDone;
    if (sS.uType == QLU_REGTYPE_PREDICATE) {
        bDone = ReplacePredicate(psState, &sP, &sS, bN, false, psWorkList);
        uint32_t uDefDest = 0;
        INST *psSDef = bDone || !bN
                           ? NULL
                           : GetSrcSingleUseDefInstSamePredicate(psState, psMove, 0, &uDefDest);
        if (psSDef != NULL && CanInvertComparison(psState, psSDef)) {
            /* The uses cannot read S inverted, but S's only reader is this move: S's comparison
             * takes the negation instead. */
            InvertInstTest(psState, psSDef);
            psMove->u.psMovp->bFlag = 0;
            bDone = ReplacePredicate(psState, &sP, &sS, false, false, psWorkList);
        }
    } else {
        uint32_t uValue = 0;
        QLU_ASSERT(psState, IsImmediateSrc(psState, &sS, &uValue) &&
                                "psSrc->uType == QLU_REGTYPE_PREDICATE");
        bDone = ReplacePredicate(psState, &sP, NULL, false, (uValue != 0) != bN, psWorkList);
    }
    if (bDone) {
        ClearDestSrcDefSet(psState, psMove, 0);
        RemoveAndFreeInst(psState, psMove);
    }
}

void FoldShaderGroupTest(COMPILER_STATE *psState, INST *psGroup)
{
    QLU_ASSERT(psState, psGroup->eOpcode == ISHADERGROUP && psGroup->uDestCount == 1);
    bool bNegated;
    if (InstPredicatedOn(psGroup, &bNegated) || psGroup->asDest[0].uType != QLU_REGTYPE_TEMP ||
        IsNonSSAArg(psState, psGroup, &psGroup->asArg[0]))
        return;
    uint32_t eUse = 0, uLocation = 0;
    INST *psTest = GetOnlyInstUse(psState, &psGroup->asDest[0], &eUse, &uLocation);
    if (psTest == NULL || eUse != USE_TYPE_SRC || uLocation > 1 ||
        (psTest->eOpcode != IUCOMP32 && psTest->eOpcode != IICOMP32) ||
        InstPredicatedOn(psTest, &bNegated) ||
        !IsZeroImmediateSrc(psState, &psTest->asArg[1 - uLocation]))
        return;
    uint32_t eTest = GetInstTestType(psState, psTest);
    if (eTest != TEST_TYPE_EQ && eTest != TEST_TYPE_NEQ)
        return;
    QLU_ASSERT(psState,
               psTest->uDestCount == 1 && psTest->asDest[0].uType == QLU_REGTYPE_PREDICATE);
    CODEBLOCK *psBranch = GetSingleBranchUseBlock(psState, &psTest->asDest[0]);
    if (psBranch == NULL || psBranch->u.sCond.eGroupOp != SHADER_GROUP_OP_NONE)
        return;
    /* The branch applies the group operation to the lanes' tests of the source. "== 0" asks for
     * the inverse operation; the negation that inverse needs (not any = all of not) is the "== 0"
     * test itself, so the test stays as it is. */
    uint32_t eGroupOp = psGroup->u.psWord->uWord;
    if (eTest == TEST_TYPE_EQ) {
        bool bNegate = false;
        eGroupOp = InvertGroupOp(psState, eGroupOp, &bNegate);
    }
    psBranch->u.sCond.eGroupOp = eGroupOp;
    MoveSrc(psState, psTest, uLocation, psGroup, 0);
    ClearDestSrcDefSet(psState, psGroup, 0);
    RemoveAndFreeInst(psState, psGroup);
}
