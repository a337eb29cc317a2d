/*
 * Services around the ISP feedback of a pixel program: finding its one
 * IISPFEEDBACK, removing a feedback that keeps every pixel when nothing else
 * reports coverage, putting an immediate feedback predicate into a register
 * before hardware code generation, and the transfer of the gradient-path
 * analysis that execution predication runs before it moves a discard.
 */
#include "cfg/cfg.h"
#include "cfg/dataflow.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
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

} // namespace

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
