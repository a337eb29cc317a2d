/* Support routines of the later phases that the instruction services call. */
#include "instsupport.h"

#include "cfg/cfg.h"
#include "inst.h"
#include "opt/arithsimp.h"

bool PredicateContains(COMPILER_STATE *, const INST *psInst, const INST *psOther)
{
    if (psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY)
        return true;
    return EqualPredicates(psInst, psOther);
}

/*
 * PHI arguments and new predecessor blocks: the edits the control-flow
 * passes make when edges come and go.
 */

void RemovePHIArgument(COMPILER_STATE *psState, INST *psPhi, uint32_t uArg,
                       WEAK_REF_LIST *psWorkList)
{
    QLU_ASSERT(psState, psPhi->eOpcode == IPHI);
    uint32_t uCount = GetArgumentCount(psPhi);
    QLU_ASSERT(psState, uArg < uCount);
    for (uint32_t uLater = uArg + 1; uLater < uCount; uLater++)
        MoveSrc(psState, psPhi, uLater - 1, psPhi, uLater);
    SetArgumentCount(psState, psPhi, uCount - 1);
    if (uCount - 1 != 1)
        return;

    /* One value is left: a move after the block's PHIs takes the PHI's place. */
    CODEBLOCK *psBlock = psPhi->psBlock;
    INST *psMove = CreateMoveInst(psState, NULL, &psPhi->asArg[0], psPhi);
    MoveDest(psState, psMove, 0, psPhi, 0);
    INST *psAfterPhis = GetFirstInst(psBlock);
    while (psAfterPhis != NULL && psAfterPhis->eOpcode == IPHI)
        psAfterPhis = GetNextInst(psAfterPhis);
    InsertInstBefore(psState, psBlock, psMove, psAfterPhis);
    RemoveAndFreeInst(psState, psPhi);
    if (psWorkList != NULL)
        AddToArithSimpWorkList(psState, psWorkList, psMove);
}

void RemovePHIPredecessorArgs(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t uPred,
                              WEAK_REF_LIST *psWorkList)
{
    INST *psNext;
    for (INST *psPhi = GetFirstInst(psBlock); psPhi != NULL && psPhi->eOpcode == IPHI;
         psPhi = psNext) {
        psNext = GetNextInst(psPhi);
        QLU_ASSERT(psState, psPhi->psBlock == psBlock);
        QLU_ASSERT(psState, GetArgumentCount(psPhi) == psBlock->uNumPreds);
        RemovePHIArgument(psState, psPhi, uPred, psWorkList);
    }
}

CODEBLOCK *InsertPredecessorBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, uint32_t eMode,
                                  INST *psInst)
{
    QLU_ASSERT(psState, eMode <= INSERT_PRED_MOVE_ALL);
    CFG *psCfg = psBlock->psOwner;
    QLU_ASSERT(psState, psCfg != NULL);

    CODEBLOCK *psNew = AllocateBlock(psState, psCfg);
    MovePredecessorEdges(psState, psBlock, psNew);
    psNew->bUniformPred = psBlock->bUniformPred;
    psNew->psLoopHeader = psBlock->psLoopHeader;

    /* The new block is entered first: it heads the block's loop. */
    bool bWasHeader = false;
    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++)
        if (psBlock->asSuccs[uSucc].psDest == psNew)
            bWasHeader = true; /* a self-loop, now through the new block */
    for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
        CODEBLOCK *psMember = psCfg->apsAllBlocks[uIdx];
        if (psMember->psLoopHeader == psBlock) {
            psMember->psLoopHeader = psNew;
            bWasHeader = true;
        }
    }
    if (bWasHeader)
        psBlock->psLoopHeader = psNew;

    if (psInst != NULL && eMode != INSERT_PRED_MOVE_PHIS && eMode != INSERT_PRED_MOVE_ALL)
        QLU_ASSERT(psState, psInst->psBlock == psBlock);
    INST *psMoved;
    while ((psMoved = GetFirstInst(psBlock)) != NULL) {
        bool bMove;
        switch (eMode) {
        case INSERT_PRED_MOVE_PHIS:
            bMove = psMoved->eOpcode == IPHI;
            break;
        case INSERT_PRED_MOVE_BEFORE:
            bMove = psMoved != psInst;
            break;
        case INSERT_PRED_MOVE_THROUGH:
            bMove = true;
            break;
        default:
            bMove = true;
            break;
        }
        if (!bMove)
            break;
        RemoveInstFromBlock(psState, psBlock, psMoved);
        AppendInst(psState, psNew, psMoved);
        if (eMode == INSERT_PRED_MOVE_THROUGH && psMoved == psInst)
            break;
    }
    return psNew;
}
