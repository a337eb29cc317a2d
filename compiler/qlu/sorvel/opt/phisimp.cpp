/*
 * PHI and control-flow simplification for the arithmetic simplifier: a PHI
 * that carries one value becomes a move; after `if (p) ... else ...` joins in
 * x = PHI(c0, c1), a later use of x that only a branch on p reaches reads the
 * constant of that branch's direction; a switch on a constant becomes a jump.
 * The last two let constant folding see through control flow that the input
 * program decided statically.
 */
#include "opt/phisimp.h"

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dominators.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "ir/insttab.h"
#include "opt/arithsimp.h"
#include "opt/simplifiers.h"
#include "uniflex.h"
#include "usedef.h"

const CODEBLOCK_EDGE *GetSingleEntryEdge(COMPILER_STATE *psState, const CODEBLOCK *psBlock)
{
    const CODEBLOCK_EDGE *psEntry = NULL;
    for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
        const CODEBLOCK_EDGE *psEdge = &psBlock->asPreds[uPred];
        if (Dominates(psState, psBlock, psEdge->psDest))
            continue; /* a back edge */
        if (psEntry != NULL)
            return NULL;
        psEntry = psEdge;
    }
    return psEntry;
}

namespace {

/* The passes that edit PHIs when edges come and go walk a block's PHIs as the instructions that
 * lead it, so an instruction that stops being a PHI goes behind the ones that stay. */
void KeepPhisLeading(COMPILER_STATE *psState, INST *psInst)
{
    CODEBLOCK *psBlock = psInst->psBlock;
    if (psBlock == NULL)
        return;
    INST *psLastPhi = NULL;
    for (INST *psNext = GetNextInst(psInst); psNext != NULL && psNext->eOpcode == IPHI;
         psNext = GetNextInst(psNext))
        psLastPhi = psNext;
    if (psLastPhi == NULL)
        return;
    RemoveInstFromBlock(psState, psBlock, psInst);
    InsertInstAfter(psState, psBlock, psInst, psLastPhi);
}

} // namespace

void ReducePHIToMove(COMPILER_STATE *psState, INST *psInst)
{
    uint32_t uCount = GetArgumentCount(psInst);
    if (uCount == 0)
        return;
    bool bAllAgree = true;
    for (uint32_t uArg = 1; uArg < uCount && bAllAgree; uArg++) {
        const ARG *psArg = &psInst->asArg[uArg];
        bAllAgree = EqualArgs(psArg, &psInst->asArg[0]) ||
                    EqualImmediateSrcs(psState, psArg, &psInst->asArg[0]);
    }

    uint32_t uChosen = 0;
    if (!bAllAgree) {
        /* A loop-header PHI x = PHI(a, x, x) carries a alone. */
        uint32_t uDiffering = 0;
        for (uint32_t uArg = 0; uArg < uCount; uArg++) {
            if (!EqualArgs(&psInst->asArg[uArg], &psInst->asDest[0])) {
                uChosen = uArg;
                uDiffering++;
            }
        }
        if (uDiffering != 1)
            return;
    }

    if (psInst->asArg[uChosen].uType == QLU_REGTYPE_UNINITIALIZED) {
        SetOpcode(psState, psInst, IUNINIT);
        KeepPhisLeading(psState, psInst);
        return;
    }
    if (uChosen != 0)
        MoveSrc(psState, psInst, 0, psInst, uChosen);
    /* SetOpcode keeps as many sources as the move has, so the other PHI sources are dropped after
     * source 0 has been read into place. */
    ARG sChosen = psInst->asArg[0];
    bool bPredicate = psInst->asDest[0].uType == QLU_REGTYPE_PREDICATE;
    SetOpcode(psState, psInst, bPredicate ? IMOVPRED : IMOV);
    if (!EqualArgs(&psInst->asArg[0], &sChosen))
        SetSrcFromArg(psState, psInst, 0, &sChosen);
    KeepPhisLeading(psState, psInst);
}

void SimplifyPHI(COMPILER_STATE *psState, INST *psInst, WEAK_REF_LIST *psWorkList)
{
    ReducePHIToMove(psState, psInst);
    if (psInst->eOpcode == IMOVPRED || psInst->eOpcode == IMOV)
        FinishAsMove(psState, psInst, psWorkList);
}

namespace {

bool IsBranchOnPredicate(const CODEBLOCK *psBlock, uint32_t uPredNum)
{
    return psBlock->eType == CBTYPE_COND &&
           psBlock->u.sCond.sPredSrc.uType == QLU_REGTYPE_PREDICATE &&
           psBlock->u.sCond.sPredSrc.uNumber == uPredNum;
}

/*
 * The successor of C (0 or 1) through which predecessor edge k of the join J
 * is reached, for both edges; false when an edge cannot be tied to one
 * direction.
 */
bool MapJoinEdgesToDirections(COMPILER_STATE *psState, const CODEBLOCK *psCond,
                              const CODEBLOCK *psJoin, uint32_t auPredEdgeFromCond[2])
{
    for (uint32_t k = 0; k < 2; k++) {
        const CODEBLOCK_EDGE *psPredEdge = &psJoin->asPreds[k];
        if (psPredEdge->psDest == psCond) {
            auPredEdgeFromCond[k] = psPredEdge->uDestIdx;
            continue;
        }
        const CODEBLOCK *psSucc0 = psCond->asSuccs[0].psDest;
        const CODEBLOCK *psSucc1 = psCond->asSuccs[1].psDest;
        if (psSucc0 == psSucc1)
            return false;
        const CODEBLOCK_EDGE *psEntry0 = GetSingleEntryEdge(psState, psSucc0);
        if (psEntry0 == NULL || psEntry0->psDest != psCond)
            return false;
        QLU_ASSERT(psState, psEntry0->uDestIdx == 0);
        if (Dominates(psState, psSucc0, psPredEdge->psDest)) {
            auPredEdgeFromCond[k] = 0;
            continue;
        }
        const CODEBLOCK_EDGE *psEntry1 = GetSingleEntryEdge(psState, psSucc1);
        if (psEntry1 == NULL || psEntry1->psDest != psCond)
            return false;
        QLU_ASSERT(psState, psEntry1->uDestIdx == 1);
        if (!Dominates(psState, psSucc1, psPredEdge->psDest))
            return false;
        auPredEdgeFromCond[k] = 1;
    }
    QLU_ASSERT(psState, auPredEdgeFromCond[0] != auPredEdgeFromCond[1]);
    return true;
}

/* Gives one use of the PHI's result the constant of the branch direction that dominates it. */
void SubstituteUse(COMPILER_STATE *psState, USEDEF *psUse, uint32_t uPredNum,
                   const ARG asEdgeValue[2], WEAK_REF_LIST *psWorkList)
{
    INST *psUser = psUse->u.psInst;
    CODEBLOCK *psAt = psUser->psBlock;
    if (psUser->eOpcode == IPHI) {
        QLU_ASSERT(psState, psUse->uLocation < psAt->uNumPreds);
        psAt = psAt->asPreds[psUse->uLocation].psDest;
    }
    for (; psAt != NULL; psAt = psAt->sDom.psParent) {
        const CODEBLOCK_EDGE *psEntry = GetSingleEntryEdge(psState, psAt);
        if (psEntry == NULL || !IsBranchOnPredicate(psEntry->psDest, uPredNum))
            continue;
        QLU_ASSERT(psState, psEntry->uDestIdx < 2);
        UseDefReplaceRegister(psState, psUse, &asEdgeValue[psEntry->uDestIdx]);
        AddToArithSimpWorkList(psState, psWorkList, psUser);
        return;
    }
}

} // namespace

void SubstituteCorrelatedPHIValues(COMPILER_STATE *psState, CODEBLOCK *psBlock,
                                   WEAK_REF_LIST *psWorkList)
{
    if (psBlock->eType != CBTYPE_COND || psBlock->u.sCond.sPredSrc.uType != QLU_REGTYPE_PREDICATE)
        return;
    uint32_t uPredNum = psBlock->u.sCond.sPredSrc.uNumber;
    USEDEF_CHAIN *psPredChain = UseDefGetChain(psState, QLU_REGTYPE_PREDICATE, uPredNum);
    QLU_ASSERT(psState, psPredChain != NULL);
    /* The definition and this branch alone: no later branch on p to correlate with. */
    if (psPredChain->uUseDefCount < 3)
        return;

    CODEBLOCK *psJoin = psBlock->sPostDom.psParent;
    if (psJoin == NULL || psJoin->uNumPreds != 2)
        return;
    uint32_t auPredEdgeFromCond[2];
    if (!MapJoinEdgesToDirections(psState, psBlock, psJoin, auPredEdgeFromCond))
        return;

    QLU_LIST *psPhis = GetBlockPhiList(psState, psJoin);
    for (QLU_LIST_ENTRY *psEntry = psPhis->psHead; psEntry != NULL; psEntry = psEntry->psNext) {
        INST *psPhi = QLU_CONTAINER_OF(psEntry, PHI_PARAMS, sPhiListLink)->psInst;
        QLU_ASSERT(psState, GetArgumentCount(psPhi) == 2);
        if (!IsImmediateSrc(psState, &psPhi->asArg[0], NULL) ||
            !IsImmediateSrc(psState, &psPhi->asArg[1], NULL))
            continue;
        ARG asEdgeValue[2];
        for (uint32_t k = 0; k < 2; k++)
            asEdgeValue[auPredEdgeFromCond[k]] = psPhi->asArg[k];

        const ARG *psResult = &psPhi->asDest[0];
        USEDEF_ITERATOR sIter;
        for (UseDefIteratorInit(UseDefGetChain(psState, psResult->uType, psResult->uNumber),
                                &sIter);
             sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
            USEDEF *psUse = sIter.psCurrent;
            if (psUse->eType < USE_TYPE_FIRSTINSTUSE || psUse->eType > USE_TYPE_LASTINSTUSE)
                continue;
            SubstituteUse(psState, psUse, uPredNum, asEdgeValue, psWorkList);
        }
    }
}

void FoldConstantSwitch(COMPILER_STATE *psState, CODEBLOCK *psBlock, WEAK_REF_LIST *psWorkList)
{
    uint32_t uValue;
    if (psBlock->eType != CBTYPE_SWITCH ||
        !IsImmediateSrc(psState, &psBlock->u.sSwitch.sSwitchArg, &uValue))
        return;
    const BLOCK_SWITCH *psSwitch = &psBlock->u.sSwitch;
    /* The conversion accepts every selector format with a maximum, narrow
     * ones included; their constant compares in the format's own bits. */
    uint32_t uMax = GetSelectorMaximum((UF_REGFORMAT)psSwitch->eSwitchArgFmt);
    QLU_ASSERT(psState, uMax != 0);
    uValue &= uMax;
    uint32_t uKept = psSwitch->uDefaultSucc;
    for (uint32_t uCase = 0; uCase < psSwitch->uNumCases; uCase++) {
        if (psSwitch->auCaseValues[uCase] == uValue) {
            uKept = psSwitch->auCaseSuccIdx[uCase];
            break;
        }
    }
    ReduceToUnconditional(psState, psBlock, uKept, psWorkList);
}
