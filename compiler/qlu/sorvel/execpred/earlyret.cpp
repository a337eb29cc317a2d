/*
 * Early-return conversion. A return from the middle of a function becomes
 * an IRETURN block that falls into the code the other instances run on, so
 * that the returning instances are only disabled. Where the return path
 * shares code with the rest of the function after the conditional that
 * controls it, that code is copied for the return path first.
 *
 * Loops are collapsed into loop blocks by now, so the graph is acyclic and
 * the walks below end.
 */
#include "cfg/dominators.h"
#include "cfg/duplicate.h"
#include "check.h"
#include "data/rbtree.h"
#include "execpred/cdg.h"
#include "execpred/execpred.h"
#include "ir/insttab.h"
#include "pool.h"

#include "bit_vector_tree.h"

namespace {

#define EARLYRET_SET_LEAF_BITS 1024u

struct EDGE_REF {
    CODEBLOCK *psBlock; /* none: nullptr */
    uint32_t uSuccIdx;
};

bool IsEdge(const EDGE_REF &sEdge, const CODEBLOCK *psBlock, uint32_t uSuccIdx)
{
    return sEdge.psBlock != nullptr && sEdge.psBlock == psBlock && sEdge.uSuccIdx == uSuccIdx;
}

/* The state of one attempt at one controlling conditional. */
struct RETURN_ATTEMPT {
    COMPILER_STATE *psState;
    CODEBLOCK *psExit;
    CODEBLOCK *psControl;   /* the conditional the return depends on */
    CODEBLOCK *psDominator; /* its successor on the return's side */
    EDGE_REF sReturn;
    EDGE_REF sOther;
    BIT_VECTOR_TREE sShared;
    BIT_VECTOR_TREE sReached;
    bool bFailed;
    RBTREE *psDuplicates;
    RBTREE *psCfgSizeMap;
    EDGE_REF sCopiedReturn;
    EDGE_REF sCopiedOther;
};

bool Get(RETURN_ATTEMPT *psAttempt, BIT_VECTOR_TREE *psSet, const CODEBLOCK *psBlock)
{
    return VectorGet(psAttempt->psState, psSet, psBlock->uGlobalIdx) != 0;
}

void Set(RETURN_ATTEMPT *psAttempt, BIT_VECTOR_TREE *psSet, const CODEBLOCK *psBlock)
{
    BitVectorTree_SetBit(psAttempt->psState, psSet, psBlock->uGlobalIdx, 1);
}

void CheckWalkedBlockType(COMPILER_STATE *psState, const CODEBLOCK *psBlock)
{
    QLU_ASSERT(psState, psBlock->eType == CBTYPE_UNCOND || psBlock->eType == CBTYPE_COND ||
                            psBlock->eType == CBTYPE_SWITCH);
}

/* Marks what the return path reaches; once it leaves the part the
 * controlling side dominates, what it reaches is shared with the rest of
 * the function and will be copied. Reaching the exit other than by the
 * return edge after leaving means this conditional cannot be used. */
void MarkReturnRegion(RETURN_ATTEMPT *psAttempt, CODEBLOCK *psBlock, uint32_t uSucc, bool bLeft)
{
    COMPILER_STATE *psState = psAttempt->psState;
    if (IsEdge(psAttempt->sOther, psBlock, uSucc))
        return;
    CODEBLOCK *psNext = psBlock->asSuccs[uSucc].psDest;
    if (psNext == psAttempt->psExit) {
        if (!IsEdge(psAttempt->sReturn, psBlock, uSucc) && bLeft)
            psAttempt->bFailed = true;
        return;
    }
    bool bDominated = !bLeft && (psNext == psAttempt->psDominator
                                     ? Dominates(psState, psAttempt->psControl, psNext)
                                     : Dominates(psState, psAttempt->psDominator, psNext));
    if (bDominated) {
        if (Get(psAttempt, &psAttempt->sReached, psNext))
            return;
        Set(psAttempt, &psAttempt->sReached, psNext);
    } else {
        if (Get(psAttempt, &psAttempt->sReached, psNext) &&
            Get(psAttempt, &psAttempt->sShared, psNext))
            return;
        Set(psAttempt, &psAttempt->sReached, psNext);
        Set(psAttempt, &psAttempt->sShared, psNext);
        bLeft = true;
    }
    CheckWalkedBlockType(psState, psNext);
    for (uint32_t uNext = 0; uNext < psNext->uNumSuccs && !psAttempt->bFailed; uNext++)
        MarkReturnRegion(psAttempt, psNext, uNext, bLeft);
}

CODEBLOCK *DuplicateFor(RETURN_ATTEMPT *psAttempt, CODEBLOCK *psBlock)
{
    COMPILER_STATE *psState = psAttempt->psState;
    CODEBLOCK *psCopy =
        (CODEBLOCK *)IntermediateRegisterMapGet(psAttempt->psDuplicates, psBlock->uGlobalIdx);
    if (psCopy != nullptr)
        return psCopy;
    psCopy = AllocateBlock(psState, psBlock->psOwner);
    DuplicateBlock(psState, psCopy, psBlock);
    psCopy->psLoopHeader = psBlock->psLoopHeader;
    IntermediateRegisterMapSet(psState, psAttempt->psDuplicates, psBlock->uGlobalIdx, psCopy);
    if ((psCopy->uFlags & QLU_CODEBLOCK_SUBCFG) != 0) {
        CFG_SIZE_ENTRY sKey = {psBlock->psSubCfg, 0, 0, 0};
        CFG_SIZE_ENTRY *psSize = (CFG_SIZE_ENTRY *)RBTree_Find(psAttempt->psCfgSizeMap, &sKey);
        QLU_ASSERT(psState, psSize != nullptr);
        CFG_SIZE_ENTRY sCopy = {psCopy->psSubCfg, psSize->uSize, 0, psSize->bCrossInstance};
        RBTree_Insert(psState, psAttempt->psCfgSizeMap, &sCopy);
    }
    return psCopy;
}

/* Copies, for the return path, the blocks it shares with the rest of the
 * function; returns the block the edge leads to afterwards. */
CODEBLOCK *DuplicateReturnRegion(RETURN_ATTEMPT *psAttempt, CODEBLOCK *psFrom, uint32_t uSucc,
                                 bool bCopying)
{
    COMPILER_STATE *psState = psAttempt->psState;
    CODEBLOCK *psBlock = psFrom->asSuccs[uSucc].psDest;
    if (IsEdge(psAttempt->sOther, psFrom, uSucc) || psBlock == psAttempt->psExit)
        return psBlock;
    CODEBLOCK *psCopy = nullptr;
    if (bCopying) {
        psCopy = DuplicateFor(psAttempt, psBlock);
    } else if (Get(psAttempt, &psAttempt->sShared, psBlock)) {
        psCopy = DuplicateFor(psAttempt, psBlock);
        RedirectEdge(psState, psFrom, uSucc, psCopy);
        bCopying = true;
    }
    CODEBLOCK *psResult = bCopying ? psCopy : psBlock;
    if (Get(psAttempt, &psAttempt->sReached, psBlock))
        return psResult;
    Set(psAttempt, &psAttempt->sReached, psBlock);
    CheckWalkedBlockType(psState, psBlock);

    uint32_t uCount = psBlock->uNumSuccs;
    CODEBLOCK **apsSuccs =
        uCount > 0 ? (CODEBLOCK **)PoolAlloc(psState, uCount * (uint32_t)sizeof(CODEBLOCK *))
                   : nullptr;
    for (uint32_t uNext = 0; uNext < uCount; uNext++)
        apsSuccs[uNext] = DuplicateReturnRegion(psAttempt, psBlock, uNext, bCopying);
    if (bCopying)
        CopyBlockTerminator(psState, psCopy, psBlock, apsSuccs);
    if (psBlock == psAttempt->sReturn.psBlock) {
        psAttempt->sCopiedReturn = {psResult, psAttempt->sReturn.uSuccIdx};
        if (psAttempt->sOther.psBlock != nullptr)
            psAttempt->sCopiedOther = {psResult, psAttempt->sOther.uSuccIdx};
    }
    if (apsSuccs != nullptr)
        PoolFree(psState, &apsSuccs, uCount * (uint32_t)sizeof(CODEBLOCK *));
    return psResult;
}

uint32_t CountList(const CTRL_DEP_LIST *psList)
{
    uint32_t uCount = 0;
    for (CTRL_DEP_LIST_NODE *psNode = psList->psHead; psNode != nullptr; psNode = psNode->psNext)
        uCount++;
    return uCount;
}

CTRL_DEP_ENTRY *BlockEntry(COMPILER_STATE *psState, CTRL_DEP_REGION_GRAPH *psGraph,
                           CODEBLOCK *psBlock)
{
    QLU_ASSERT(psState, psBlock->uIdx < psGraph->uNumBlocks);
    CTRL_DEP_ENTRY *psEntry = &psGraph->asBlocks[psBlock->uIdx];
    QLU_ASSERT(psState, psEntry->eCtrlDepType != CTRL_DEP_TYPE_REGION &&
                            psEntry->u.sBlock.psBlock == psBlock);
    return psEntry;
}

/* Whether the sibling side holds a block that does not depend on that side
 * alone: code the return path may share. */
bool SiblingHasSharedMember(COMPILER_STATE *psState, CTRL_DEP_ENTRY *psSibling)
{
    for (CTRL_DEP_LIST_NODE *psNode = psSibling->u.sRegion.sMembers.psHead; psNode != nullptr;
         psNode = psNode->psNext) {
        CTRL_DEP_ENTRY *psMember = psNode->psEntry;
        QLU_ASSERT(psState, psMember->eCtrlDepType != CTRL_DEP_TYPE_REGION);
        if (CountList(&psMember->u.sBlock.sRegions) != 1)
            return true;
    }
    return false;
}

struct EARLY_RETURNS {
    COMPILER_STATE *psState;
    CFG *psCfg;
    RBTREE *psCfgSizeMap;
    CTRL_DEP_REGION_GRAPH *psGraph;
    BIT_VECTOR_TREE sVisited;
};

void Rebuild(EARLY_RETURNS *psPass)
{
    UpdateDominators(psPass->psState, psPass->psCfg);
    psPass->psGraph = CreateCtrlDepRegionGraph(psPass->psState, psPass->psCfg, false);
}

bool IsExitPred(const CFG *psCfg, const CODEBLOCK *psBlock)
{
    for (uint32_t uPred = 0; uPred < psCfg->psExit->uNumPreds; uPred++)
        if (psCfg->psExit->asPreds[uPred].psDest == psBlock)
            return true;
    return false;
}

/* One attempt at the conditional of region psRegion; true when the
 * return was converted (the graph is rebuilt then). */
bool TryConvertReturn(EARLY_RETURNS *psPass, CODEBLOCK *psReturnBlock, CTRL_DEP_ENTRY *psRegion)
{
    COMPILER_STATE *psState = psPass->psState;
    QLU_ASSERT(psState, psRegion->eCtrlDepType == CTRL_DEP_TYPE_REGION);
    CTRL_DEP_ENTRY *psParent = psRegion->u.sRegion.psParent;
    QLU_ASSERT(psState, psParent != nullptr);
    if (psParent->eCtrlDepType != CTRL_DEP_TYPE_COND_BLOCK)
        return false;
    CODEBLOCK *psControl = psParent->u.sBlock.psBlock;
    QLU_ASSERT(psState, psControl->eType == CBTYPE_COND && psControl->uNumSuccs == 2);
    bool bTrueSide = psParent->u.sBlock.u.sCond.psTrueSucc == psRegion;
    uint32_t uSide = bTrueSide ? 0 : 1;
    CTRL_DEP_ENTRY *psSibling =
        bTrueSide ? psParent->u.sBlock.u.sCond.psFalseSucc : psParent->u.sBlock.u.sCond.psTrueSucc;
    if (psSibling == nullptr)
        return false;
    QLU_ASSERT(psState, psSibling->eCtrlDepType == CTRL_DEP_TYPE_REGION);
    if (!SiblingHasSharedMember(psState, psSibling))
        return false;

    RETURN_ATTEMPT sAttempt = {};
    sAttempt.psState = psState;
    sAttempt.psExit = psPass->psCfg->psExit;
    sAttempt.psControl = psControl;
    sAttempt.psDominator = psControl->asSuccs[uSide].psDest;
    sAttempt.psCfgSizeMap = psPass->psCfgSizeMap;
    for (uint32_t uSucc = 0; uSucc < psReturnBlock->uNumSuccs; uSucc++)
        if (psReturnBlock->asSuccs[uSucc].psDest == sAttempt.psExit)
            sAttempt.sReturn = {psReturnBlock, uSucc};
    QLU_ASSERT(psState, sAttempt.sReturn.psBlock != nullptr);
    if (psReturnBlock->uNumSuccs == 2)
        sAttempt.sOther = {psReturnBlock, 1 - sAttempt.sReturn.uSuccIdx};
    sAttempt.sCopiedReturn = sAttempt.sReturn;
    sAttempt.sCopiedOther = sAttempt.sOther;
    BitVectorTree_Init(&sAttempt.sShared, EARLYRET_SET_LEAF_BITS, 0);
    BitVectorTree_Init(&sAttempt.sReached, EARLYRET_SET_LEAF_BITS, 0);

    MarkReturnRegion(&sAttempt, psControl, uSide, false);
    bool bConverted = false;
    if (!sAttempt.bFailed) {
        BitVectorTree_Clear(psState, &sAttempt.sReached);
        sAttempt.psDuplicates = IntermediateRegisterMapCreate(psState);
        DuplicateReturnRegion(&sAttempt, psControl, uSide, false);
        RBTree_Destroy(psState, sAttempt.psDuplicates);

        FreeCtrlDepRegionGraph(psState, &psPass->psGraph);
        CODEBLOCK *psReturn = AllocJumpBlock(psState, psPass->psCfg, IRETURN,
                                             sAttempt.sCopiedReturn.psBlock->psLoopHeader);
        RedirectEdge(psState, sAttempt.sCopiedReturn.psBlock, sAttempt.sCopiedReturn.uSuccIdx,
                     psReturn);
        CODEBLOCK *psContinue =
            sAttempt.sOther.psBlock != nullptr
                ? sAttempt.sCopiedOther.psBlock->asSuccs[sAttempt.sCopiedOther.uSuccIdx].psDest
                : psControl->asSuccs[1 - uSide].psDest;
        SetBlockUncond(psState, psReturn, psContinue);
        Rebuild(psPass);
        bConverted = true;
    }
    BitVectorTree_Clear(psState, &sAttempt.sShared);
    BitVectorTree_Clear(psState, &sAttempt.sReached);
    return bConverted;
}

/* Tries the conditionals the return block depends on until one converts
 * it; false when none does. */
bool ConvertReturnsOf(EARLY_RETURNS *psPass, CODEBLOCK *psReturnBlock)
{
    CTRL_DEP_ENTRY *psEntry = BlockEntry(psPass->psState, psPass->psGraph, psReturnBlock);
    for (CTRL_DEP_LIST_NODE *psNode = psEntry->u.sBlock.sRegions.psHead; psNode != nullptr;
         psNode = psNode->psNext)
        if (TryConvertReturn(psPass, psReturnBlock, psNode->psEntry))
            return true;
    return false;
}

} // namespace

void ConvertEarlyReturns(COMPILER_STATE *psState, ARG *, CFG *psCfg, RBTREE *psCfgSizeMap)
{
    if (psCfg->psExit->uNumPreds < 2)
        return;
    EARLY_RETURNS sPass = {};
    sPass.psState = psState;
    sPass.psCfg = psCfg;
    sPass.psCfgSizeMap = psCfgSizeMap;
    BitVectorTree_Init(&sPass.sVisited, EARLYRET_SET_LEAF_BITS, 0);
    Rebuild(&sPass);
    for (;;) {
        CODEBLOCK *psChosen = nullptr;
        uint32_t uMostParents = 0;
        CODEBLOCK *psExit = psCfg->psExit;
        for (uint32_t uPred = 0; uPred < psExit->uNumPreds; uPred++) {
            CODEBLOCK *psPred = psExit->asPreds[uPred].psDest;
            if (VectorGet(psState, &sPass.sVisited, psPred->uGlobalIdx) != 0)
                continue;
            uint32_t uParents =
                CountList(&BlockEntry(psState, sPass.psGraph, psPred)->u.sBlock.sRegions);
            if (uParents == 0) {
                BitVectorTree_SetBit(psState, &sPass.sVisited, psPred->uGlobalIdx, 1);
                continue;
            }
            if (psChosen == nullptr || uParents > uMostParents) {
                psChosen = psPred;
                uMostParents = uParents;
            }
        }
        if (psChosen == nullptr)
            break;
        /* A converted return may leave the block returning by another path
         * (its copy took the converted one); it is tried again. */
        while (ConvertReturnsOf(&sPass, psChosen) && IsExitPred(psCfg, psChosen)) {
        }
        BitVectorTree_SetBit(psState, &sPass.sVisited, psChosen->uGlobalIdx, 1);
    }
    FreeCtrlDepRegionGraph(psState, &sPass.psGraph);
    BitVectorTree_Clear(psState, &sPass.sVisited);
}

void BypassReturnBlocks(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    /* Bypassing changes the predecessor list: look again from its start. */
    for (uint32_t uPred = 0; uPred < psBlock->uNumPreds;) {
        CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
        INST *psFirst = GetFirstInst(psPred);
        if (psPred == psBlock || psFirst == nullptr || psFirst->eOpcode != IRETURN) {
            uPred++;
            continue;
        }
        BypassReturnBlocks(psState, psPred);
        MovePredecessorEdges(psState, psPred, psBlock);
        RemoveSuccessorEdges(psState, psPred, nullptr);
        FreeBlockIfUnreferenced(psState, psPred);
        uPred = 0;
    }
}
