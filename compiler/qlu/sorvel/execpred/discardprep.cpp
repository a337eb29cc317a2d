/*
 * Discards in a program with ISP feedback. A feedback instruction that
 * discards instances no longer steers a branch: its result predicate goes.
 * Where enough work remains after a discard, and no later gradient needs
 * the discarded instances as neighbours, the discarded instances stop
 * right there: the feedback ends its block, and a block of its own after
 * it disables the instances on the feedback's condition (ICNDSMDISCARD,
 * whose adjust the counter-overflow step fills in).
 */
#include <vector>

#include "cfg/cfg.h"
#include "cfg/dataflow.h"
#include "check.h"
#include "execpred/execpred.h"
#include "inst.h"
#include "inst_props.h"
#include "instsupport.h"
#include "ir/insttab.h"
#include "opt/optpasses.h"
#include "usedef.h"

namespace {

/* Opcodes whose results depend on neighbouring instances. */
const uint32_t g_aeGradientOpcodes[] = {IFDSX,     IFDSY, IFDSX_FINE, IFDSY_FINE, IQUADXOR1,
                                        IQUADXOR2, ISMP,  ISMPBIAS,   IBROADCAST, IBROADCAST_SAFE};

/* Work after a discard below which ending the instances early does not pay. */
const uint32_t DISCARD_MIN_CYCLES_LEFT = 4;

bool IsGradientOpcode(uint32_t eOpcode)
{
    for (uint32_t eGradient : g_aeGradientOpcodes)
        if (eGradient == eOpcode)
            return true;
    return false;
}

/* The blocks of the main program from which a gradient may still run. */
std::vector<bool> FindGradientPaths(COMPILER_STATE *psState)
{
    DATAFLOW_INFO *psInfo = Dataflow_Create(psState, 2, false);
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++) {
            CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uIdx];
            uint8_t *puDatum = (uint8_t *)Dataflow_GetBlockData(psState, psInfo, psBlock);
            for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst))
                if (IsGradientOpcode(psInst->eOpcode))
                    puDatum[0] = 1;
        }
    }
    Dataflow_Solve(psState, psInfo, ISPFeedbackGradOnPathTransfer, NULL);
    FUNC *psMain = psState->psMainFirstFragment;
    std::vector<bool> abOnPath(psMain->sCfg.uNumBlocks, false);
    for (uint32_t uIdx = 0; uIdx < psMain->sCfg.uNumBlocks; uIdx++)
        abOnPath[uIdx] = ((uint8_t *)Dataflow_GetBlockData(
                             psState, psInfo, psMain->sCfg.apsAllBlocks[uIdx]))[1] != 0;
    Dataflow_Destroy(psState, psInfo);
    return abOnPath;
}

/* The coverage feedback no longer steers its block's branch. */
void DropFeedbackPredicate(COMPILER_STATE *psState, INST *psCFB, void *)
{
    QLU_ASSERT(psState, psCFB->eOpcode == IISPCFB);
    QLU_ASSERT(psState, ISPCFB_PREDICATE_DESTINDEX < psCFB->uDestCount);
    ARG *psDest = &psCFB->asDest[ISPCFB_PREDICATE_DESTINDEX];
    if (psDest->uType == QLU_REGTYPE_UNUSEDDEST)
        return;
    CODEBLOCK *psCFBBlock = psCFB->psBlock;
    USEDEF_CHAIN *psChain = UseDefGetChain(psState, psDest->uType, psDest->uNumber);
    USEDEF_ITERATOR sIter;
    for (UseDefIteratorInit(psChain, &sIter); sIter.psCurrent != NULL; UseDefIteratorNext(&sIter)) {
        USEDEF *psUse = sIter.psCurrent;
        if (psUse->eType == USE_TYPE_COND) {
            QLU_ASSERT(psState, psDest->uType == QLU_REGTYPE_PREDICATE);
            QLU_ASSERT(psState, psUse->u.psBlock == psCFBBlock);
            ReduceToUnconditional(psState, psCFBBlock, 0, NULL);
        } else {
            QLU_ASSERT(psState, psUse->eType == DEF_TYPE_INST);
            QLU_ASSERT(psState, psUse->u.psInst == psCFB);
            QLU_ASSERT(psState, psUse->uLocation == 0);
        }
    }
    SetDestUnused(psState, psCFB, ISPCFB_PREDICATE_DESTINDEX);
}

/* A discard whose condition is a constant true predicate always happens:
 * nothing is left to end early. */
bool AlwaysDiscards(COMPILER_STATE *psState, INST *psInst)
{
    const ARG *psCond = &psInst->asArg[0];
    if (psCond->uType != QLU_REGTYPE_PREDICATE)
        return false;
    /* Out of SSA form the predicate's one definition, where it has one.
     * Missing a constant only keeps a discard that was not needed. */
    INST *psDef = GetArgUniqueDefInst(psState, psCond);
    if (psDef == NULL || psDef->eOpcode != IMOVPRED || !PredicateContains(psState, psDef, psInst))
        return false;
    QLU_ASSERT(psState, g_psInstDesc[psDef->eOpcode].eType == QLU_INST_TYPE_MOVP);
    uint32_t uValue = 0;
    return IsImmediateSrc(psState, &psDef->asArg[0], &uValue) && uValue != 0 &&
           psDef->u.psMovp->bFlag == 0;
}

uint32_t CyclesAfter(COMPILER_STATE *psState, INST *psInst)
{
    uint32_t uCycles = 0;
    for (INST *ps = GetNextInst(psInst); ps != NULL; ps = GetNextInst(ps))
        uCycles += GetInstCycleCount(psState, ps);
    CODEBLOCK *psBlock = psInst->psBlock;
    if (psBlock->uNumSuccs == 1)
        for (INST *ps = GetFirstInst(psBlock->asSuccs[0].psDest); ps != NULL; ps = GetNextInst(ps))
            uCycles += GetInstCycleCount(psState, ps);
    return uCycles;
}

bool WorthEndingEarly(COMPILER_STATE *psState, INST *psInst, const std::vector<bool> &abOnPath)
{
    CODEBLOCK *psBlock = psInst->psBlock;
    if (psBlock->psOwner != &psState->psMainFirstFragment->sCfg)
        return false;
    for (INST *ps = GetNextInst(psInst); ps != NULL; ps = GetNextInst(ps))
        if ((g_psInstDesc[ps->eOpcode].uFlags & DESC_FLAGS_QUAD_DEPENDENT) != 0 ||
            ps->eOpcode == IBROADCAST || ps->eOpcode == IBROADCAST_SAFE)
            return false;
    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
        const CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
        if (psSucc->psOwner == &psState->psMainFirstFragment->sCfg &&
            psSucc->uIdx < abOnPath.size() && abOnPath[psSucc->uIdx])
            return false;
    }
    return psBlock->uNumSuccs >= 2 || CyclesAfter(psState, psInst) > DISCARD_MIN_CYCLES_LEFT;
}

void EndDiscardedInstances(COMPILER_STATE *psState, ARG *asEMCReg, INST *psInst)
{
    CODEBLOCK *psBlock = psInst->psBlock;
    CFG *psCfg = psBlock->psOwner;
    if (psBlock->uNumSuccs == 1 && psBlock->asSuccs[0].psDest == psCfg->psExit &&
        GetFirstInst(psCfg->psExit) == NULL && (psState->uCompilerFlags & UF_NOENDFLAG) == 0)
        return;
    QLU_ASSERT(psState, g_psInstDesc[psInst->eOpcode].eType == QLU_INST_TYPE_ISPFEEDBACK);
    ARG sCondition = psInst->asArg[0];
    uint32_t uSense = psInst->u.psISPFeedback->bFlag5 != 0 ? 0 : 1;
    CODEBLOCK *psBefore =
        InsertPredecessorBlock(psState, psBlock, INSERT_PRED_MOVE_THROUGH, psInst);
    SetBlockUncond(psState, psBefore, psBlock);
    CODEBLOCK *psMiddle = SplitEdge(psState, psBlock, psBefore->asSuccs[0].uDestIdx);
    INST *psDiscard =
        AppendCndInst(psState, asEMCReg, psMiddle, ICNDSMDISCARD, &sCondition, uSense, 0, 1);
    /* filled in from the counter's bounds */
    SetSrc(psState, psDiscard, CND_SRC_ADJUST, QLU_REGTYPE_IMMEDIATE, QLU_UNDEF);
}

struct DISCARD_CONTEXT {
    ARG *asEMCReg;
    bool bProgramExit;
    std::vector<bool> abOnPath;
};

void PrepareDiscard(COMPILER_STATE *psState, INST *psInst, void *pvContext)
{
    DISCARD_CONTEXT *psContext = (DISCARD_CONTEXT *)pvContext;
    if (AlwaysDiscards(psState, psInst))
        return;
    if (!psContext->bProgramExit && !WorthEndingEarly(psState, psInst, psContext->abOnPath))
        return;
    EndDiscardedInstances(psState, psContext->asEMCReg, psInst);
}

} // namespace

void PrepareFeedbackDiscards(COMPILER_STATE *psState, ARG *asEMCReg)
{
    DISCARD_CONTEXT sContext;
    sContext.asEMCReg = asEMCReg;
    sContext.bProgramExit = (psState->uCompilerFlags & UF_DISCARD_IS_PROGRAM_EXIT) != 0;
    if (!sContext.bProgramExit)
        sContext.abOnPath = FindGradientPaths(psState);
    ForEachInstWithOpcode(psState, IISPCFB, DropFeedbackPredicate, NULL);
    static const uint32_t aeFeedbackOpcodes[] = {IISPCFB, IISPFEEDBACK};
    ForEachInstWithOpcodes(psState, 2, aeFeedbackOpcodes, PrepareDiscard, &sContext);
    CleanupAllCFGs(psState);
}
