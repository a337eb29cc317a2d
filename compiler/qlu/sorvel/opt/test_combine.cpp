/*
 * Test combining. Shader code often computes booleans as values (a select of
 * a constant and zero, a comparison mask, a float 0.0/1.0 comparison),
 * combines them with IAND and IOR and tests the combination against zero.
 * Such a network becomes a chain of comparisons writing predicates, each
 * predicated on the result of the one before it, so that the integer
 * arithmetic disappears and the final zero tests read one predicate. A
 * network whose shape or placement does not allow the chain is left as it
 * was. The pass also turns a sign extraction (a shift right by 31 and an
 * exclusive-or with 1) into one select.
 */
#include "opt/test_combine.h"

#include <memory>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "check.h"
#include "compiler_state.h"
#include "data/smallcontainers.h"
#include "dwarf/srcdef.h"
#include "inst_props.h"
#include "inst_srcmod.h"
#include "ir/comparison.h"
#include "ir/instemit.h"
#include "ir/instfold.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/fop.h"
#include "opt/simplifiers.h"
#include "usedef.h"

namespace {

const uint32_t F32_BITS_ONE = 0x3F800000u;
const uint32_t ALL_ONES = 0xFFFFFFFFu;
const uint32_t SIGN_BIT = 0x80000000u;

enum : uint32_t {
    COMBINE_OP_OR = 0,
    COMBINE_OP_AND = 1,
    COMBINE_OP_XOR = 2,
};

/* What a leaf contributes: true when its value is nonzero (negated: when it is zero). */
struct LEAF_INFO {
    uint32_t uTrueValue; /* its nonzero value */
    bool bNegate;
    bool bFloat; /* a float select or float boolean */
};

/* The comparison each leaf opcode becomes. */
uint32_t PredicateTestOpcode(uint32_t eOpcode)
{
    switch (eOpcode) {
    case IMOVC:
    case IFCOMPBOOL:
        return IFCOMP;
    case IMOVC_I8:
        return IICOMP8;
    case IMOVC_U8:
        return IUCOMP8;
    case IMOVC_I16:
        return IICOMP16;
    case IMOVC_U16:
        return IUCOMP16;
    case IMOVC_I32:
        return IICOMP32;
    case IMOVC_U32:
        return IUCOMP32;
    case IMOVC_PRED:
        return IMOVPRED;
    case IUCOMPMASK8:
        return IUCOMP8;
    case IUCOMPMASK16:
        return IUCOMP16;
    case IUCOMPMASK32:
        return IUCOMP32;
    case IUCOMP64:
        return IUCOMP64_PRED;
    case IICOMPMASK8:
        return IICOMP8;
    case IICOMPMASK16:
        return IICOMP16;
    case IICOMPMASK32:
        return IICOMP32;
    case IICOMP64:
        return IICOMP64_PRED;
    default:
        return IINVALID;
    }
}

/* A select of two immediates, one of them zero: its nonzero value, and whether the zero is the
 * value when the test holds. */
bool IsConstantSelect(COMPILER_STATE *psState, const INST *psInst, uint32_t uTrueSrc,
                      LEAF_INFO *psLeaf)
{
    uint32_t uTrue, uFalse;
    if (!IsImmediateSrc(psState, &psInst->asArg[uTrueSrc], &uTrue) ||
        !IsImmediateSrc(psState, &psInst->asArg[uTrueSrc + 1], &uFalse) ||
        (uTrue == 0) == (uFalse == 0))
        return false;
    psLeaf->bNegate = uTrue == 0;
    psLeaf->uTrueValue = uTrue != 0 ? uTrue : uFalse;
    return true;
}

bool GetLeafInfo(COMPILER_STATE *psState, const INST *psInst, LEAF_INFO *psLeaf)
{
    if (psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY)
        return false;
    psLeaf->bNegate = false;
    psLeaf->bFloat = psInst->eOpcode == IMOVC || psInst->eOpcode == IFCOMPBOOL;
    bool bLeaf;
    switch (psInst->eOpcode) {
    case IMOVC:
    case IMOVC_I8:
    case IMOVC_U8:
    case IMOVC_I16:
    case IMOVC_U16:
    case IMOVC_I32:
    case IMOVC_U32:
        bLeaf = IsConstantSelect(psState, psInst, 2, psLeaf);
        break;
    case IMOVC_PRED:
        bLeaf = IsConstantSelect(psState, psInst, 1, psLeaf);
        break;
    case IFCOMPBOOL:
        psLeaf->uTrueValue = F32_BITS_ONE;
        bLeaf = true;
        break;
    default:
        psLeaf->uTrueValue = ALL_ONES;
        bLeaf = PredicateTestOpcode(psInst->eOpcode) != IINVALID;
        break;
    }
    if (bLeaf)
        QLU_ASSERT(psState, psInst->uDestCount == 1);
    return bLeaf;
}

/* A leaf below a node: the instruction, or the copy of it that is converted. */
struct COMBINE_LEAF {
    INST *psInst;
    bool bCopy;
    bool bNegate;
};

/* One IAND or IOR of the tree; a child is a node or a leaf. */
struct COMBINE_OP {
    INST *psInst;
    uint32_t eOp;
    COMBINE_OP *apsChildOp[2];
    COMBINE_LEAF asLeaf[2];
};

/* The tree flattened into a chain: step k combines its leaf with the rest of the chain below it;
 * the last step combines its leaf with sLast. */
struct COMBINE_STEP {
    uint32_t eOp;
    COMBINE_LEAF sLeaf;
};
struct COMBINE_CHAIN {
    std::vector<COMBINE_STEP> asSteps;
    COMBINE_LEAF sLast;
};

struct COMBINE_TREE {
    std::vector<std::unique_ptr<COMBINE_OP>> apsOps; /* the root first */
    uint32_t uTrueAnd = ALL_ONES;
    uint32_t uTrueOr = 0;
    bool bAllFloat = true;
};

/* Builds the tree below the bitwise instruction psRoot; false: not a combinable network. */
bool BuildCombineTree(COMPILER_STATE *psState, INST *psRoot, CODEBLOCK *psBlock,
                      COMBINE_TREE *psTree)
{
    std::vector<COMBINE_OP *> apsWork;
    auto NewOp = [&](INST *psInst) {
        psTree->apsOps.push_back(std::unique_ptr<COMBINE_OP>(new COMBINE_OP()));
        COMBINE_OP *psOp = psTree->apsOps.back().get();
        psOp->psInst = psInst;
        apsWork.push_back(psOp);
        return psOp;
    };
    NewOp(psRoot);
    while (!apsWork.empty()) {
        COMBINE_OP *psOp = apsWork.back();
        apsWork.pop_back();
        INST *psInst = psOp->psInst;
        if ((psInst->eOpcode != IAND && psInst->eOpcode != IOR) ||
            psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY || psInst->psBlock != psBlock)
            return false;
        psOp->eOp = psInst->eOpcode == IAND ? COMBINE_OP_AND : COMBINE_OP_OR;
        for (uint32_t uSrc = 0; uSrc < 2; uSrc++) {
            uint32_t uDefDest;
            INST *psDef = GetArgDefInst(psState, &psInst->asArg[uSrc], &uDefDest);
            if (psDef == NULL || psDef->sPredSrc.uType != QLU_REGTYPE_DUMMY ||
                psDef->psBlock != psBlock || uDefDest != 0)
                return false;
            LEAF_INFO sLeaf;
            if (GetLeafInfo(psState, psDef, &sLeaf)) {
                psOp->asLeaf[uSrc] = {psDef,
                                      !IsSingleUseInSrc(psState, psInst, uSrc, &psDef->asDest[0]),
                                      sLeaf.bNegate};
                psTree->uTrueAnd &= sLeaf.uTrueValue;
                psTree->uTrueOr |= sLeaf.uTrueValue;
                psTree->bAllFloat = psTree->bAllFloat && sLeaf.bFloat;
                continue;
            }
            if ((psDef->eOpcode != IAND && psDef->eOpcode != IOR && psDef->eOpcode != IXOR) ||
                !IsSingleUseInSrc(psState, psInst, uSrc, &psDef->asDest[0]))
                return false;
            psOp->apsChildOp[uSrc] = NewOp(psDef);
        }
    }
    return true;
}

/* The chain of a node: a node with one child node extends that child's chain; a node with two
 * extends one of them by the other's leaves when the other is all of this node's operation
 * (the second source's side preferred). False when neither side allows it. */
bool Linearise(const COMBINE_OP *psOp, COMBINE_CHAIN *psOut)
{
    if (psOp->apsChildOp[0] == NULL && psOp->apsChildOp[1] == NULL) {
        psOut->asSteps.assign(1, {psOp->eOp, psOp->asLeaf[0]});
        psOut->sLast = psOp->asLeaf[1];
        return true;
    }
    COMBINE_CHAIN asChild[2];
    for (uint32_t uSide = 0; uSide < 2; uSide++)
        if (psOp->apsChildOp[uSide] != NULL && !Linearise(psOp->apsChildOp[uSide], &asChild[uSide]))
            return false;
    for (uint32_t uSide = 0; uSide < 2; uSide++) {
        if (psOp->apsChildOp[1 - uSide] == NULL) {
            /* The other side is a leaf. */
            psOut->asSteps.assign(1, {psOp->eOp, psOp->asLeaf[1 - uSide]});
            psOut->asSteps.insert(psOut->asSteps.end(), asChild[uSide].asSteps.begin(),
                                  asChild[uSide].asSteps.end());
            psOut->sLast = asChild[uSide].sLast;
            return true;
        }
    }
    for (uint32_t uMoved : {1u, 0u}) {
        const COMBINE_CHAIN &sMoved = asChild[uMoved];
        bool bSameOp = true;
        for (const COMBINE_STEP &sStep : sMoved.asSteps)
            bSameOp = bSameOp && sStep.eOp == psOp->eOp;
        if (!bSameOp)
            continue;
        /* x op (y op (... op z)) op rest == x op (y op (... op (z op rest))). */
        psOut->asSteps.clear();
        for (const COMBINE_STEP &sStep : sMoved.asSteps)
            psOut->asSteps.push_back({psOp->eOp, sStep.sLeaf});
        psOut->asSteps.push_back({psOp->eOp, sMoved.sLast});
        const COMBINE_CHAIN &sKept = asChild[1 - uMoved];
        psOut->asSteps.insert(psOut->asSteps.end(), sKept.asSteps.begin(), sKept.asSteps.end());
        psOut->sLast = sKept.sLast;
        return true;
    }
    return false;
}

bool InstBefore(const INST *psA, const INST *psB)
{
    return GetListEntryOrder(psA->psBlock->sInstList.uBaseOrder, psA->sBlockListLink.uPosition,
                             psB->sBlockListLink.uPosition) < 0;
}

INST *EmitPredMove(COMPILER_STATE *psState, INST *psModel, INST *psBefore, const ARG *psDest,
                   const ARG *psSrc, bool bNegate)
{
    INST *psMove =
        EmitInst1Src(psState, psModel->psBlock, psModel, psBefore, IMOVPRED, psDest, psSrc);
    psMove->u.psMovp->bFlag = bNegate ? 1 : 0;
    return psMove;
}

/* The converted leaf t defines psResult as its test combined (eBitwiseOp) with a new predicate
 * *psSubResult that the rest of the chain defines before t. */
void EmitCombinedTest(COMPILER_STATE *psState, uint32_t eBitwiseOp, INST *psTestInst,
                      const ARG *psResult, bool bNegateTest, ARG *psSubResult,
                      bool bNegateSubResult)
{
    ARG sResult = *psResult;
    if (bNegateTest) {
        QLU_ASSERT(psState, eBitwiseOp != COMBINE_OP_XOR);
        /* R = C op not t is not R = not (not C op' t). */
        const ARG sNegated = MakeNewPredicateArg(psState);
        EmitPredMove(psState, psTestInst, GetNextInst(psTestInst), &sResult, &sNegated, true);
        sResult = sNegated;
        eBitwiseOp = eBitwiseOp == COMBINE_OP_AND ? COMBINE_OP_OR : COMBINE_OP_AND;
        bNegateSubResult = !bNegateSubResult;
    }
    *psSubResult = MakeNewPredicateArg(psState);
    if (eBitwiseOp == COMBINE_OP_XOR || (bNegateSubResult && psTestInst->eOpcode != IFCOMP)) {
        QLU_ASSERT(psState, eBitwiseOp != COMBINE_OP_XOR || !bNegateSubResult);
        const ARG sTest = MakeNewPredicateArg(psState);
        SetDestFromArg(psState, psTestInst, 0, &sTest);
        INST *psCombine =
            EmitInst2Src(psState, psTestInst->psBlock, psTestInst, GetNextInst(psTestInst),
                         IPREDCOMBINE, &sResult, &sTest, psSubResult);
        psCombine->u.psPredCombine->eCombineOp = eBitwiseOp == COMBINE_OP_AND  ? PREDCOMBINE_OP_AND
                                                 : eBitwiseOp == COMBINE_OP_OR ? PREDCOMBINE_OP_OR
                                                                               : PREDCOMBINE_OP_XOR;
        psCombine->u.psPredCombine->bNegateSource1 = bNegateSubResult ? 1 : 0;
        return;
    }
    ARG sGuard = *psSubResult;
    if (bNegateSubResult) {
        sGuard = MakeNewPredicateArg(psState);
        EmitPredMove(psState, psTestInst, psTestInst, &sGuard, psSubResult, true);
    }
    /* AND: where the guard holds the test decides, else the guard's false stands; OR: where it
     * fails the test decides, else its true stands. */
    SetInstPredicate(psState, psTestInst, &sGuard, eBitwiseOp == COMBINE_OP_OR);
    SetDestFromArg(psState, psTestInst, 0, &sResult);
    SetOldDest(psState, psTestInst, 0, &sGuard);
}

/* Rewrites the zero tests reading the network's result to read the predicate P0 (true when the
 * network is nonzero). */
void RewriteZeroTests(COMPILER_STATE *psState, const ARG *psNetwork, const ARG *psP0)
{
    std::vector<INST *> apsReaders;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(UseDefGetChain(psState, psNetwork->uType, psNetwork->uNumber), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        if (sIter.psCurrent->eType == DEF_TYPE_INST)
            continue;
        QLU_ASSERT(psState, sIter.psCurrent->eType == USE_TYPE_SRC);
        apsReaders.push_back(sIter.psCurrent->u.psInst);
    }
    for (INST *psTest : apsReaders) {
        uint32_t uTested;
        bool bSign;
        QLU_ASSERT(psState, IsTestAgainstZero(psState, psTest, &uTested, &bSign));
        const uint32_t eTestType = GetInstTestType(psState, psTest);
        bool bWhenZero;
        if (eTestType == TEST_TYPE_EQ || (bSign && eTestType == TEST_TYPE_GE))
            bWhenZero = true;
        else if (eTestType == TEST_TYPE_NEQ || (bSign && eTestType == TEST_TYPE_LT))
            bWhenZero = false;
        else
            QLU_ABORT(psState, UF_ERR_INTERNAL, "a zero test of an unexpected test type");
        if (psTest->eOpcode == IUCOMP32 || psTest->eOpcode == IICOMP32) {
            SetOpcode(psState, psTest, IMOVPRED);
            SetSrcFromArg(psState, psTest, 0, psP0);
            psTest->u.psMovp->bFlag = bWhenZero ? 1 : 0;
            continue;
        }
        const ARG sHolds = psTest->asArg[2], sFails = psTest->asArg[3];
        SetOpcode(psState, psTest, IMOVC_PRED);
        SetSrcFromArg(psState, psTest, 0, psP0);
        SetSrcFromArg(psState, psTest, 1, bWhenZero ? &sFails : &sHolds);
        SetSrcFromArg(psState, psTest, 2, bWhenZero ? &sHolds : &sFails);
    }
}

/* A network of float booleans (every leaf 1.0 or 0.0) that has no chain: each node computes 1.0
 * or 0.0 from a float test of its children, and the zero tests become float tests. */
bool FloatFallback(COMPILER_STATE *psState, COMBINE_TREE *psTree, INST *psRoot)
{
    if (!psTree->bAllFloat || psTree->uTrueAnd != F32_BITS_ONE || psTree->uTrueOr != F32_BITS_ONE)
        return false;
    ARG sZero, sOne;
    MakeConstArg(psState, 0, &sZero);
    MakeConstArg(psState, F32_BITS_ONE, &sOne);
    for (auto psIter = psTree->apsOps.rbegin(); psIter != psTree->apsOps.rend(); ++psIter) {
        COMBINE_OP *psOp = psIter->get();
        INST *psInst = psOp->psInst;
        const ARG asOld[2] = {psInst->asArg[0], psInst->asArg[1]};
        const bool bAnd = psOp->eOp == COMBINE_OP_AND;
        if (psOp->apsChildOp[0] != NULL && psOp->apsChildOp[1] != NULL) {
            /* src0 != 0 ? (AND: src1, OR: 1.0) : (AND: 0, OR: src1) */
            SetOpcode(psState, psInst, IMOVC);
            SetSrcFromArg(psState, psInst, 0, &asOld[0]);
            SetSrcFromArg(psState, psInst, 1, &sZero);
            SetSrcFromArg(psState, psInst, 2, bAnd ? &asOld[1] : &sOne);
            SetSrcFromArg(psState, psInst, 3, bAnd ? &sZero : &asOld[1]);
            SetInstTestType(psState, psInst, TEST_TYPE_NEQ);
            continue;
        }
        uint32_t uLeaf = psOp->apsChildOp[0] == NULL ? 0 : 1;
        if (psOp->apsChildOp[0] == NULL && psOp->apsChildOp[1] == NULL &&
            !IsCombinableTest(psState, psOp->asLeaf[0].psInst) &&
            IsCombinableTest(psState, psOp->asLeaf[1].psInst))
            uLeaf = 1;
        COMBINE_LEAF *psLeaf = &psOp->asLeaf[uLeaf];
        INST *psTest = psLeaf->psInst;
        if (psLeaf->bCopy) {
            psTest = DuplicateInst(psState, psLeaf->psInst);
            SetDestUnused(psState, psTest, 0);
            InsertInstAfter(psState, psLeaf->psInst->psBlock, psTest, psLeaf->psInst);
        }
        ConvertCompMaskToPredTest(psState, psTest);
        QLU_ASSERT(psState, psTest->eOpcode == IFCOMP && psTest->uDestCount == 1);
        const ARG sPred = MakeNewPredicateArg(psState);
        SetDestFromArg(psState, psTest, 0, &sPred);
        const ARG *psOther = &asOld[1 - uLeaf];
        const ARG *psHolds = bAnd ? psOther : &sOne;
        const ARG *psFails = bAnd ? &sZero : psOther;
        if (psLeaf->bNegate)
            std::swap(psHolds, psFails);
        SetOpcode(psState, psInst, IMOVC_PRED);
        SetSrcFromArg(psState, psInst, 0, &sPred);
        SetSrcFromArg(psState, psInst, 1, psHolds);
        SetSrcFromArg(psState, psInst, 2, psFails);
    }
    /* The zero tests compare the network's 1.0 or 0.0 as a float. */
    std::vector<INST *> apsReaders;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(
             UseDefGetChain(psState, psRoot->asDest[0].uType, psRoot->asDest[0].uNumber), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter))
        if (sIter.psCurrent->eType == USE_TYPE_SRC)
            apsReaders.push_back(sIter.psCurrent->u.psInst);
    for (INST *psTest : apsReaders) {
        const uint32_t eTestType = GetInstTestType(psState, psTest);
        QLU_ASSERT(psState, eTestType == TEST_TYPE_EQ || eTestType == TEST_TYPE_NEQ);
        std::vector<ARG> asArgs(psTest->asArg, psTest->asArg + GetArgumentCount(psTest));
        const bool bSelect = psTest->eOpcode != IUCOMP32 && psTest->eOpcode != IICOMP32;
        SetOpcode(psState, psTest, bSelect ? IMOVC : IFCOMP);
        for (uint32_t uArg = 0; uArg < GetArgumentCount(psTest); uArg++)
            SetSrcFromArg(psState, psTest, uArg, &asArgs[uArg]);
        SetInstTestType(psState, psTest, eTestType);
    }
    return true;
}

/* The network below psRoot as a predicate chain; false (nothing changed) when it cannot be. */
bool CombineNetwork(COMPILER_STATE *psState, INST *psRoot, bool bSignTest)
{
    CODEBLOCK *psBlock = psRoot->psBlock;
    COMBINE_TREE sTree;
    if (!BuildCombineTree(psState, psRoot, psBlock, &sTree))
        return false;
    /* Every true combination must be nonzero (and negative for a sign test). */
    if (sTree.uTrueAnd == 0 || (bSignTest && (sTree.uTrueAnd & SIGN_BIT) == 0))
        return false;
    COMBINE_CHAIN sChain;
    if (!Linearise(sTree.apsOps[0].get(), &sChain))
        return FloatFallback(psState, &sTree, psRoot);

    /* The tests run deepest first: the two leaves of the last step (the earlier of them
     * unpredicated), then each step's leaf up to the root's. A leaf that comes too early in the
     * block moves down, which data outside SSA form forbids. */
    COMBINE_LEAF *psE = &sChain.asSteps.back().sLeaf, *psL = &sChain.sLast;
    if (InstBefore(psL->psInst, psE->psInst))
        std::swap(psE, psL);
    std::vector<COMBINE_LEAF *> apsOrder = {psE, psL};
    for (size_t uStep = sChain.asSteps.size() - 1; uStep-- > 0;)
        apsOrder.push_back(&sChain.asSteps[uStep].sLeaf);
    if (psE->psInst == psL->psInst)
        return FloatFallback(psState, &sTree, psRoot);
    const INST *psLatest = apsOrder[1]->psInst;
    for (size_t uIdx = 2; uIdx < apsOrder.size(); uIdx++) {
        const INST *psLeaf = apsOrder[uIdx]->psInst;
        if (InstBefore(psLeaf, psLatest)) {
            if (IsInstReferencingNonSSAData(psState, psLeaf))
                return FloatFallback(psState, &sTree, psRoot);
        } else {
            psLatest = psLeaf;
        }
        for (size_t uOther = 0; uOther < uIdx; uOther++)
            if (apsOrder[uOther]->psInst == psLeaf)
                return FloatFallback(psState, &sTree, psRoot);
    }

    /* Copies of leaves with other readers, then the leaves in chain order. */
    for (COMBINE_LEAF *psLeaf : apsOrder) {
        if (!psLeaf->bCopy)
            continue;
        INST *psCopy = DuplicateInst(psState, psLeaf->psInst);
        SetDestUnused(psState, psCopy, 0);
        InsertInstAfter(psState, psBlock, psCopy, psLeaf->psInst);
        psLeaf->psInst = psCopy;
    }
    INST *psAfter = psL->psInst;
    for (size_t uIdx = 2; uIdx < apsOrder.size(); uIdx++) {
        INST *psLeaf = apsOrder[uIdx]->psInst;
        if (InstBefore(psLeaf, psAfter)) {
            RemoveInstFromBlock(psState, psBlock, psLeaf);
            InsertInstAfter(psState, psBlock, psLeaf, psAfter);
        }
        psAfter = psLeaf;
    }

    /* Root down: each step's leaf defines its target from its test and the target of the step
     * below. */
    const ARG sP0 = MakeNewPredicateArg(psState);
    ARG sTarget = sP0;
    for (size_t uStep = 0; uStep + 1 < sChain.asSteps.size(); uStep++) {
        COMBINE_LEAF *psLeaf = &sChain.asSteps[uStep].sLeaf;
        ConvertCompMaskToPredTest(psState, psLeaf->psInst);
        ARG sBelow;
        EmitCombinedTest(psState, sChain.asSteps[uStep].eOp, psLeaf->psInst, &sTarget,
                         psLeaf->bNegate, &sBelow, false);
        sTarget = sBelow;
    }
    ConvertCompMaskToPredTest(psState, psE->psInst);
    ConvertCompMaskToPredTest(psState, psL->psInst);
    ARG sEarlier;
    EmitCombinedTest(psState, sChain.asSteps.back().eOp, psL->psInst, &sTarget, psL->bNegate,
                     &sEarlier, psE->bNegate);
    SetDestFromArg(psState, psE->psInst, 0, &sEarlier);

    const ARG sNetwork = psRoot->asDest[0];
    RewriteZeroTests(psState, &sNetwork, &sP0);
    for (auto &psOp : sTree.apsOps) {
        ClearDestSrcDefSet(psState, psOp->psInst, 0);
        RemoveAndFreeInst(psState, psOp->psInst);
    }
    return true;
}

/* A candidate zero test T: the network defining its tested source, when every reader of the
 * network's result is a zero test of T's block. */
bool TryCombineCandidate(COMPILER_STATE *psState, INST *psTest)
{
    uint32_t uTested;
    bool bSign;
    if (!IsTestAgainstZero(psState, psTest, &uTested, &bSign))
        return false;
    uint32_t uDefDest;
    INST *psRoot = GetArgDefInstSamePredicate(psState, psTest, &psTest->asArg[uTested], &uDefDest);
    if (psRoot == NULL || uDefDest != 0 || psRoot->psBlock != psTest->psBlock ||
        (psRoot->eOpcode != IAND && psRoot->eOpcode != IOR))
        return false;
    bool bAnySign = false;
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(
             UseDefGetChain(psState, psRoot->asDest[0].uType, psRoot->asDest[0].uNumber), &sIter);
         sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        const USEDEF *psUse = sIter.psCurrent;
        if (psUse->eType == DEF_TYPE_INST)
            continue;
        if (psUse->eType != USE_TYPE_SRC)
            return false;
        const INST *psReader = psUse->u.psInst;
        uint32_t uReaderTested;
        bool bReaderSign;
        if (psReader->psBlock != psTest->psBlock ||
            !IsTestAgainstZero(psState, psReader, &uReaderTested, &bReaderSign) ||
            uReaderTested != psUse->uLocation)
            return false;
        bAnySign = bAnySign || bReaderSign;
    }
    return CombineNetwork(psState, psRoot, bAnySign);
}

/* ISHR x, 31 read only by IXOR with 1: x >= 0 ? 1 : 0. */
bool FoldSignExtraction(COMPILER_STATE *psState, INST *psShift)
{
    QLU_ASSERT(psState, psShift->eOpcode == ISHR);
    if (!IsImmediateSrcOfValue(psState, &psShift->asArg[1], 31))
        return false;
    uint32_t uUseSrc;
    INST *psXor = GetSingleUseSrcInstSamePredicate(psState, psShift, &psShift->asDest[0], &uUseSrc);
    if (psXor == NULL || psXor->eOpcode != IXOR || uUseSrc > 1 ||
        !IsImmediateSrcOfValue(psState, &psXor->asArg[1 - uUseSrc], 1))
        return false;
    const ARG sValue = psShift->asArg[0];
    ARG sZero, sOne;
    MakeConstArg(psState, 0, &sZero);
    MakeConstArg(psState, 1, &sOne);
    SetOpcode(psState, psShift, IMOVC_I32);
    SetSrcFromArg(psState, psShift, 0, &sValue);
    SetSrcFromArg(psState, psShift, 1, &sZero);
    SetSrcFromArg(psState, psShift, 2, &sOne);
    SetSrcFromArg(psState, psShift, 3, &sZero);
    SetInstTestType(psState, psShift, TEST_TYPE_GE);
    MoveDestWithOldDest(psState, psShift, 0, psXor, 0);
    CopyInstPredicate(psState, psShift, psXor);
    RemoveAndFreeInst(psState, psXor);
    return true;
}

void EliminatePredicateMove(COMPILER_STATE *psState, INST *psMove, void *)
{
    TryEliminateMOVP(psState, psMove, NULL);
}

} // namespace

bool IsTestAgainstZero(COMPILER_STATE *psState, const INST *psInst, uint32_t *puTestedSrc,
                       bool *pbSignTest)
{
    switch (psInst->eOpcode) {
    case IMOVC:
    case IMOVC_I32:
    case IMOVC_U32:
    case IUCOMP32:
    case IICOMP32:
        break;
    default:
        return false;
    }
    if (psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY)
        return false;
    const uint32_t eTestType = GetInstTestType(psState, psInst);
    const bool bZero0 = IsZeroImmediateSrc(psState, &psInst->asArg[0]);
    const bool bZero1 = IsZeroImmediateSrc(psState, &psInst->asArg[1]);
    *pbSignTest = false;
    if (eTestType == TEST_TYPE_EQ || eTestType == TEST_TYPE_NEQ) {
        if (!bZero0 && !bZero1)
            return false;
        *puTestedSrc = bZero0 ? 1 : 0;
        return true;
    }
    const bool bSigned = psInst->eOpcode == IMOVC_I32 || psInst->eOpcode == IICOMP32;
    if (bSigned && (eTestType == TEST_TYPE_GE || eTestType == TEST_TYPE_LT) && !bZero0 && bZero1) {
        *puTestedSrc = 0;
        *pbSignTest = true;
        return true;
    }
    return false;
}

bool IsCombinableTest(COMPILER_STATE *psState, const INST *psInst)
{
    switch (psInst->eOpcode) {
    case IMOVC_PRED:
    case IMOVPRED:
        return false;
    case IFCOMP:
        break;
    default:
        if (PredicateTestOpcode(psInst->eOpcode) == IINVALID &&
            !(psInst->eOpcode >= IUCOMP8 && psInst->eOpcode <= IICOMP64_PRED))
            return false;
        break;
    }
    const uint32_t eTestType = GetInstTestType(psState, psInst);
    if (IsZeroImmediateSrc(psState, &psInst->asArg[1]) && eTestType != TEST_TYPE_MIN &&
        eTestType != TEST_TYPE_MAX)
        return true;
    return eTestType == TEST_TYPE_NEQ && EqualArgs(&psInst->asArg[0], &psInst->asArg[1]);
}

void ConvertCompMaskToPredTest(COMPILER_STATE *psState, INST *psCompMaskInst)
{
    const uint32_t eNew = PredicateTestOpcode(psCompMaskInst->eOpcode);
    QLU_ASSERT(psState, eNew != IINVALID);
    switch (psCompMaskInst->eOpcode) {
    case IMOVC_PRED: {
        const ARG sPred = psCompMaskInst->asArg[0];
        SetOpcode(psState, psCompMaskInst, IMOVPRED);
        SetSrcFromArg(psState, psCompMaskInst, 0, &sPred);
        psCompMaskInst->u.psMovp->bFlag = 0;
        return;
    }
    case IMOVC:
    case IMOVC_I8:
    case IMOVC_U8:
    case IMOVC_I16:
    case IMOVC_U16:
    case IMOVC_I32:
    case IMOVC_U32: {
        LEAF_INFO sLeaf;
        QLU_ASSERT(psState, IsConstantSelect(psState, psCompMaskInst, 2, &sLeaf));
        break;
    }
    default:
        break;
    }
    const uint32_t eTestType = GetInstTestType(psState, psCompMaskInst);
    ModifyOpcodeKeepFlag(psState, psCompMaskInst, eNew);
    SetInstTestType(psState, psCompMaskInst, eTestType);
}

void CombineTests(COMPILER_STATE *psState)
{
    CleanupAllCFGs(psState);
    bool bChanged = false;
    OPCODE_INST_ITERATOR sIter;
    for (OpcodeInstIterator_Init(psState, ISHR, &sIter); OpcodeInstIterator_Continue(&sIter);
         OpcodeInstIterator_Next(&sIter)) {
        INST *psShift = OpcodeInstIterator_Current(&sIter);
        if (psShift != NULL && FoldSignExtraction(psState, psShift))
            bChanged = true;
    }
    OpcodeInstIterator_Finalise(&sIter);

    static const uint32_t aeCandidateOpcodes[] = {IUCOMP32, IICOMP32, IMOVC_I32, IMOVC_U32, IMOVC};
    for (uint32_t eOpcode : aeCandidateOpcodes) {
        for (OpcodeInstIterator_Init(psState, eOpcode, &sIter); OpcodeInstIterator_Continue(&sIter);
             OpcodeInstIterator_Next(&sIter)) {
            INST *psTest = OpcodeInstIterator_Current(&sIter);
            if (psTest != NULL && TryCombineCandidate(psState, psTest))
                bChanged = true;
        }
        OpcodeInstIterator_Finalise(&sIter);
    }
    if (bChanged)
        ForEachInstWithOpcode(psState, IMOVPRED, EliminatePredicateMove, NULL);
}

bool FindPredCombineUser(COMPILER_STATE *psState, INST *psTestInst, PREDCOMBINE_FOLD *psFold)
{
    if (psTestInst->uDestCount <= FOP_PREDICATE_DEST_IDX ||
        psTestInst->asDest[FOP_PREDICATE_DEST_IDX].uType != QLU_REGTYPE_PREDICATE)
        return false;
    uint32_t uUseSrc;
    INST *psUser = GetSingleUseSrcInstSamePredicate(
        psState, psTestInst, &psTestInst->asDest[FOP_PREDICATE_DEST_IDX], &uUseSrc);
    if (psUser == NULL)
        return false;
    CFG_POINT sPoint = GetFoldPosition(psState, psTestInst, psUser);
    if (sPoint.eType == CFG_POINT_TYPE_NONE)
        return false;
    if (!EqualPredicates(psTestInst, psUser)) {
        for (uint32_t uDest = 0; uDest < psTestInst->uDestCount; uDest++) {
            const uint32_t eType = psTestInst->asDest[uDest].uType;
            if (eType != QLU_REGTYPE_PREDICATE && eType != QLU_REGTYPE_UNUSEDDEST)
                return false;
        }
    }
    psFold->psTestInst = psTestInst;
    psFold->uTestDestIdx = FOP_PREDICATE_DEST_IDX;
    psFold->psUseInst = psUser;
    psFold->uUseSrc = uUseSrc;
    psFold->sFoldPoint = sPoint;
    return true;
}

bool FoldPredCombineIntoTest(COMPILER_STATE *psState, const PREDCOMBINE_FOLD *psFold,
                             bool bAllowXor, bool bAllowNegatedOther, uint32_t *peCombineOp,
                             bool *pbNegateSource1)
{
    INST *psCombine = psFold->psUseInst;
    if (psCombine->eOpcode != IPREDCOMBINE)
        return false;
    QLU_ASSERT(psState, psFold->uUseSrc <= 1);
    const PREDCOMBINE_PARAMS *psParams = psCombine->u.psPredCombine;
    if (psParams->eCombineOp == PREDCOMBINE_OP_XOR && !bAllowXor)
        return false;
    if (psFold->uUseSrc == 1) {
        if (psParams->bNegateSource1)
            return false;
        *pbNegateSource1 = false;
    } else {
        if (psParams->bNegateSource1 && !bAllowNegatedOther)
            return false;
        *pbNegateSource1 = psParams->bNegateSource1 != 0;
    }
    *peCombineOp = psParams->eCombineOp;
    const uint32_t uOtherSrc = 1 - psFold->uUseSrc;
    QLU_ASSERT(psState, psCombine->asArg[uOtherSrc].uType == QLU_REGTYPE_PREDICATE);
    INST *psTest = psFold->psTestInst;
    MoveSrc(psState, psTest, FOP_PREDICATE_SOURCE_IDX, psCombine, uOtherSrc);
    MoveDestWithOldDest(psState, psTest, psFold->uTestDestIdx, psCombine, 0);
    CopyInstPredicate(psState, psTest, psCombine);
    MoveInstToPoint(psState, psTest, &psFold->sFoldPoint);
    RemoveAndFreeInst(psState, psCombine);
    return true;
}
