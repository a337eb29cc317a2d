/*
 * Services around the ISP feedback of a pixel program: finding its one
 * IISPFEEDBACK, giving it a block of its own that ends with the feedback and
 * what it depends on (so the hardware learns the result before the rest of
 * the program runs), removing a feedback that keeps every pixel when nothing else
 * reports coverage, putting an immediate feedback predicate into a register
 * before hardware code generation, and the transfer of the gradient-path
 * analysis that execution predication runs before it moves a discard.
 */
#include <vector>

#include "cfg/cfg.h"
#include "cfg/cfg_access.h"
#include "cfg/dataflow.h"
#include "check.h"
#include "compiler_state.h"
#include "data/dagraph.h"
#include "dgraph.h"
#include "inst.h"
#include "instsupport.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "opt/arithsimp.h"
#include "opt/optpasses.h"

namespace {

/* The two bytes of a block in the gradient-path analysis. */
const uint32_t GRADIENT_IN_BLOCK = 0u;
const uint32_t GRADIENT_ON_PATH = 1u;

void MoveFeedbackPredicateToRegister(COMPILER_STATE *psState, INST *psInst, void *)
{
    QLU_ASSERT(psState, psInst->eOpcode == IISPFEEDBACK);
    uint32_t uValue;
    if (!IsImmediateSrc(psState, &psInst->asArg[ISPFEEDBACK_PREDICATE_ARGINDEX], &uValue))
        return;
    ARG sPred = MakeNewPredicateArg(psState);
    ARG sImmediate = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, uValue);
    EmitInst1Src(psState, psInst->psBlock, psInst, psInst, IMOVPRED, &sPred, &sImmediate);
    SetSrcFromArg(psState, psInst, ISPFEEDBACK_PREDICATE_ARGINDEX, &sPred);
}

/* The feedback's block and every instruction it needs there, by the block's
 * dependency graph: one flag per block position. PHIs stay at the block's
 * head, so they belong to the part that keeps its predecessors. */
std::vector<bool> FeedbackClosure(COMPILER_STATE *psState, DEP_STATE *psDep, INST *psFeedback)
{
    DAGRAPH *psGraph = psDep->psGraph;
    const uint32_t uCount = psDep->uBlockInstructionCount;
    std::vector<bool> abInClosure(uCount, false);
    QLU_ASSERT(psState, psFeedback->uId < uCount);
    abInClosure[psFeedback->uId] = true;
    for (INST *psInst = GetFirstInst(psFeedback->psBlock); psInst != NULL;
         psInst = GetNextInst(psInst))
        if (psInst->eOpcode == IPHI)
            abInClosure[psInst->uId] = true;
    /* Edges run from earlier to later positions: one backward sweep closes the set. */
    for (uint32_t uLater = uCount; uLater-- > 0;) {
        if (!abInClosure[uLater])
            continue;
        for (uint32_t uEarlier = 0; uEarlier < uLater; uEarlier++)
            if (!abInClosure[uEarlier] && DAGraph_IsEdge(psState, psGraph, uEarlier, uLater))
                abInClosure[uEarlier] = true;
    }
    return abInClosure;
}

/* Splits the feedback's block so that the feedback and its closure end a
 * block of their own, which becomes the pre-feedback block. */
void SplitAtFeedbackClosure(COMPILER_STATE *psState, INST *psFeedback)
{
    CODEBLOCK *psBlock = psFeedback->psBlock;
    DEP_STATE *psDep = DGraph_Create(psState);
    DGraph_Build(psDep, psBlock, NULL, false);
    std::vector<bool> abInClosure = FeedbackClosure(psState, psDep, psFeedback);
    bool bAllInClosure = true;
    for (bool bIn : abInClosure)
        bAllInClosure = bAllInClosure && bIn;
    if (!bAllInClosure) {
        std::vector<INST *> apsInsts;
        for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst))
            apsInsts.push_back(psInst);
        for (INST *psInst : apsInsts)
            RemoveInstFromBlock(psState, psBlock, psInst);
        if (psState->psPreFeedbackBlock != NULL)
            psState->psPreFeedbackBlock->uFlags &= ~QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
        CODEBLOCK *psPre = InsertPredecessorBlock(psState, psBlock, INSERT_PRED_MOVE_ALL, NULL);
        SetBlockUncond(psState, psPre, psBlock);
        psPre->uFlags |= QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
        psState->psPreFeedbackBlock = psPre;
        for (INST *psInst : apsInsts)
            AppendInst(psState, abInClosure[psInst->uId] ? psPre : psBlock, psInst);
    }
    DGraph_Free(psState, &psDep);
    CleanupCFG(psState, &psState->psMainFirstFragment->sCfg, NULL, NULL);
}

} // namespace

void PlaceISPFeedback(COMPILER_STATE *psState)
{
    if ((psState->uFlags & QLU_FLAGS_HAS_FEEDBACK) == 0)
        return;
    INST *psFeedback = GetISPFeedbackInst(psState);
    if (psFeedback == NULL) {
        QLU_ASSERT(psState, (psState->uCompilerFlags & UF_DISCARD_IS_PROGRAM_EXIT) == 0);
        return;
    }
    QLU_ASSERT(psState, psFeedback->psBlock->psOwner->psFunc == psState->psMainFirstFragment);

    if (psState->psPreFeedbackBlock == NULL) {
        CODEBLOCK *psBlock = psFeedback->psBlock;
        CFG *psCfg = psBlock->psOwner;
        if (psBlock == psCfg->psExit && psBlock->eType == CBTYPE_EXIT && psBlock->uNumSuccs == 0) {
            CODEBLOCK *psPre = InsertPredecessorBlock(psState, psBlock, INSERT_PRED_MOVE_ALL, NULL);
            SetBlockUncond(psState, psPre, psBlock);
        }
        QLU_ASSERT(psState, psFeedback->psBlock->eType == CBTYPE_UNCOND);
        psFeedback->psBlock->uFlags |= QLU_CODEBLOCK_DO_NOT_MERGE_WITH_SUCC;
        psState->psPreFeedbackBlock = psFeedback->psBlock;
        CleanupAllCFGs(psState);
    }
    if (psState->uOptimisationLevel == 0)
        return;

    QLU_ASSERT(psState, psFeedback->uDestCount == ISPFEEDBACK_DEST_COUNT);
    QLU_ASSERT(psState,
               psFeedback->asDest[ISPCFB_PREDICATE_DESTINDEX].uType == QLU_REGTYPE_UNUSEDDEST);
    /* The order register written back in place is not checked: once the feedback-state array is
     * lowered, the incoming and outgoing order are two temporaries, and the dependency graph keeps
     * the incoming one's definition with the feedback. */

    /* The feedback stays in its block: moving it earlier is not done yet. */
    SplitAtFeedbackClosure(psState, psFeedback);
}

INST *GetISPFeedbackInst(COMPILER_STATE *psState)
{
    /* Counted first and checked after the walk: an abort inside it would leave the walk
     * registered on the opcode's list. */
    struct FOUND {
        INST *psFeedbackInst;
        uint32_t uCount;
    } sFound = {NULL, 0};
    ForEachInstWithOpcode(
        psState, IISPFEEDBACK,
        [](COMPILER_STATE *, INST *psInst, void *pvFound) {
            FOUND *psFound = static_cast<FOUND *>(pvFound);
            psFound->psFeedbackInst = psInst;
            psFound->uCount++;
        },
        &sFound);
    QLU_ASSERT(psState, sFound.uCount <= 1);
    return sFound.psFeedbackInst;
}

bool RemoveUnneededFeedback(COMPILER_STATE *psState)
{
    INST *psFeedback = GetISPFeedbackInst(psState);
    if (psFeedback == NULL || !FeedbackKeepsEveryPixel(psState, psFeedback))
        return false;
    /* A result someone reads keeps the feedback. */
    for (uint32_t uDest = 0; uDest < psFeedback->uDestCount; uDest++)
        if (uDest != ISPFEEDBACK_CFBORDER_DESTINDEX &&
            psFeedback->asDest[uDest].uType != QLU_REGTYPE_UNUSEDDEST)
            return false;
    RemoveAndFreeInst(psState, psFeedback);
    return true;
}

void FinishISPFeedback(COMPILER_STATE *psState)
{
    ForEachInstWithOpcode(psState, IISPFEEDBACK, MoveFeedbackPredicateToRegister, NULL);
}

bool ISPFeedbackGradOnPathTransfer(COMPILER_STATE *psState, struct _DFG *, CODEBLOCK *,
                                   void *pvBlockData, uint32_t uNumInputs, void **apvInputs, void *)
{
    uint8_t *puDatum = static_cast<uint8_t *>(pvBlockData);
    bool bGradOnPath = puDatum[GRADIENT_IN_BLOCK] != 0;
    for (uint32_t uInput = 0; uInput < uNumInputs && !bGradOnPath; uInput++)
        bGradOnPath = static_cast<const uint8_t *>(apvInputs[uInput])[GRADIENT_ON_PATH] != 0;
    if (bGradOnPath == (puDatum[GRADIENT_ON_PATH] != 0))
        return false;
    /* The flag only rises. */
    QLU_ASSERT(psState, bGradOnPath);
    puDatum[GRADIENT_ON_PATH] = 1;
    return true;
}
