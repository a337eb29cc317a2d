/*
 * The split of a pixel program at its feedback point and the join that
 * undoes it.
 */
#include "cfg/feedbacksplit.h"

#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "check.h"
#include "instsupport.h"

// Cuts a function's graph in two at a block and puts such parts together again.
// SplitFunctionAtBlock moves the blocks that the successor dominates into a new function;
// AppendFunctionAtBlock moves a function's blocks behind another graph's exit. SplitAtFeedback
// splits twice, cutting off the last part first, and JoinAtFeedback appends twice in program
// order. SplitAtFeedback clears the feedback mark and the state's block pointer, and
// JoinAtFeedback sets both again.
FUNC *SplitFunctionAtBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, const char *pszDesc)
{
    QLU_ASSERT(psState, psBlock->eType == CBTYPE_UNCOND && psBlock->uNumSuccs == 1);
    CODEBLOCK *psSucc = psBlock->asSuccs[0].psDest;
    CFG *psOldCfg = psBlock->psOwner;
    FUNC *psOld = psOldCfg->psFunc;

    FUNC *psNew = AllocFunction(psState, pszDesc);
    psNew->eProgram = psOld->eProgram;
    CFG *psNewCfg = &psNew->sCfg;
    QLU_ASSERT(psState, psNewCfg->psEntry == psNewCfg->psExit);
    CODEBLOCK *psNewExit = psNewCfg->psExit;
    psNewExit->bUniformPred = 1;

    UpdateDominators(psState, psOldCfg);
    CODEBLOCK *psOldExit = psOldCfg->psExit;
    CODEBLOCK *psNewEntry = AllocateBlock(psState, psNewCfg);
    // The move follows the dominator tree updated above, so psSucc must dominate the old exit; a
    // path around it would leave the exit behind. The new entry block is made to jump to psSucc.
    MoveDominatedBlocksToCFG(psState, psNewCfg, psOldCfg, psSucc, psNewEntry);
    psNewCfg->psEntry = psNewEntry;
    /* The old exit followed the split point, so it moved with the rest. */
    QLU_ASSERT(psState, psOldExit->psOwner == psNewCfg);
    SetBlockUncond(psState, psOldExit, psNewExit);
    SetCFGExit(psState, psBlock);
    return psNew;
}

void AppendFunctionAtBlock(COMPILER_STATE *psState, CODEBLOCK *psBlock, FUNC *psFunc)
{
    CFG *psCfg = psBlock->psOwner;
    CFG *psFrom = &psFunc->sCfg;
    QLU_ASSERT(psState, psCfg->psExit == psBlock);
    CODEBLOCK *psEntry = psFrom->psEntry;
    CODEBLOCK *psExit = psFrom->psExit;
    ReserveBlockCapacity(psState, psCfg, psFrom->uNumBlocks);
    while (psFrom->uNumBlocks > 0) {
        CODEBLOCK *psMoved = psFrom->apsAllBlocks[0];
        DetachBlockFromCFG(psState, psMoved, psFrom);
        AttachBlockToCFG(psState, psMoved, psCfg);
    }
    TrimBlockCapacity(psState, psCfg);
    // The blocks now belong to psCfg, so the emptied function gives up its entry and exit before
    // it is freed.
    psFrom->psEntry = psFrom->psExit = NULL;
    SetBlockUncond(psState, psBlock, psEntry);
    SetCFGExit(psState, psExit);
    FreeFunction(psState, psFunc);
}

void SplitAtFeedback(COMPILER_STATE *psState, FUNC **ppsMain, FUNC **ppsFeedback,
                     FUNC **ppsPostFeedback)
{
    CODEBLOCK *psPreFeedback = psState->psPreFeedbackBlock;
    QLU_ASSERT(psState, psPreFeedback != NULL);
    QLU_ASSERT(psState, (psPreFeedback->uFlags & QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC) != 0);

    CleanupAllCFGs(psState);
    FUNC *psMain = psPreFeedback->psOwner->psFunc;
    FUNC *psPost = SplitFunctionAtBlock(psState, psPreFeedback, "POST-FEEDBACK");

    /* The feedback chain: the straight line of blocks that ends at the
     * pre-feedback block. */
    CODEBLOCK *psChainStart = psPreFeedback;
    // Steps back while there is a single, unconditional predecessor. If A branches to B, and B, C
    // and the pre-feedback block form a line, the chain starts at B. The step count bounds the
    // walk should the blocks form a ring.
    for (uint32_t uStep = 0; uStep < psMain->sCfg.uNumBlocks; uStep++) {
        if (psChainStart->uNumPreds != 1)
            break;
        CODEBLOCK *psPred = psChainStart->asPreds[0].psDest;
        if (psPred->eType != CBTYPE_UNCOND)
            break;
        QLU_ASSERT(psState, psPred->uNumSuccs == 1);
        psChainStart = psPred;
    }
    // The new block gives SplitFunctionAtBlock the unconditional, single-successor block it
    // asserts, even where the chain start has several predecessors.
    CODEBLOCK *psBefore =
        InsertPredecessorBlock(psState, psChainStart, INSERT_PRED_MOVE_PHIS, NULL);
    SetBlockUncond(psState, psBefore, psChainStart);
    FUNC *psFeedback = SplitFunctionAtBlock(psState, psBefore, "FEEDBACK");

    psPreFeedback->uFlags &= ~QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
    psState->psPreFeedbackBlock = NULL;
    CleanupAllCFGs(psState);
    *ppsMain = psMain;
    *ppsFeedback = psFeedback;
    *ppsPostFeedback = psPost;
}

void JoinAtFeedback(COMPILER_STATE *psState, FUNC *psMain, FUNC *psFeedback, FUNC *psPostFeedback)
{
    // Read before the append, which clears the exit and frees psFeedback.
    CODEBLOCK *psPreFeedback = psFeedback->sCfg.psExit;
    psPreFeedback->uFlags |= QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
    psState->psPreFeedbackBlock = psPreFeedback;
    AppendFunctionAtBlock(psState, psMain->sCfg.psExit, psFeedback);
    // The main exit is now the feedback part's exit, so the rest lands behind it.
    AppendFunctionAtBlock(psState, psMain->sCfg.psExit, psPostFeedback);
    CleanupAllCFGs(psState);
}
