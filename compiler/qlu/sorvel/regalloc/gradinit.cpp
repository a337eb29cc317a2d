/*
 * Gradients read a register in all four instances of a pixel quad, also in
 * instances that did not run the code that wrote it. When the compile asks
 * for it, the hardware temporaries that a gradient may read before every
 * instance of the quad has written them are set to zero at the program
 * start. Runs on hardware registers, after allocation.
 */
#include <memory>
#include <set>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/dataflow.h"
#include "cfg/dominators.h"
#include "check.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_props.h"
#include "ir/instemit.h"
#include "ir/insttab.h"
#include "regalloc/regalloc.h"

namespace {

bool ProgramHasGradient(COMPILER_STATE *psState)
{
    for (uint32_t eOpcode = 0; eOpcode < IOPCODE_MAX; eOpcode++)
        if ((g_psInstDesc[eOpcode].uFlags & DESC_FLAGS_QUAD_DEPENDENT) != 0 &&
            ProgramHasOpcode(psState, eOpcode))
            return true;
    return false;
}

bool HasSeveralBlocks(const FUNC *psFunc)
{
    /* The exit block is always there: a fragment of one block has two. */
    return psFunc != NULL && psFunc->sCfg.uNumBlocks > 2;
}

/* Whether the instances may leave the block by different edges. */
bool CanDiverge(const CODEBLOCK *psBlock)
{
    const INST *psFirst = GetFirstInst(psBlock);
    if (psFirst != NULL && psFirst->eOpcode == ICNDLT)
        return true;
    if (psBlock->uNumSuccs < 2 || psBlock->bStatic)
        return false;
    return !(psBlock->eType == CBTYPE_EXECPRED_COND &&
             psBlock->asSuccs[0].psDest == psBlock->asSuccs[1].psDest);
}

struct UNIFORMITY_WALK {
    std::vector<CODEBLOCK *> apsWork;
    std::set<CODEBLOCK *> sWalked;
};

void MarkDivergent(COMPILER_STATE *psState, UNIFORMITY_WALK *psWalk, CODEBLOCK *psBlock);

void MarkFunctionDivergent(COMPILER_STATE *psState, UNIFORMITY_WALK *psWalk, FUNC *psFunc)
{
    for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++)
        MarkDivergent(psState, psWalk, psFunc->sCfg.apsAllBlocks[uIdx]);
}

/* The block no longer runs on all instances together; nor does anything it calls. */
void MarkDivergent(COMPILER_STATE *psState, UNIFORMITY_WALK *psWalk, CODEBLOCK *psBlock)
{
    if (!psBlock->bUniformPred)
        return;
    psBlock->bUniformPred = 0;
    psWalk->apsWork.push_back(psBlock);
    INST *psCall;
    if (IsCall(psState, psBlock, &psCall))
        MarkFunctionDivergent(psState, psWalk, psCall->u.psCall->psTarget);
}

/* The blocks between a diverging block and the point where its instances meet again. */
void WalkDivergentRegion(COMPILER_STATE *psState, UNIFORMITY_WALK *psWalk, CODEBLOCK *psBlock)
{
    if (!CanDiverge(psBlock) || !psWalk->sWalked.insert(psBlock).second)
        return;
    CODEBLOCK *psJoin = psBlock->sPostDom.psParent;
    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
        if (psBlock->eType == CBTYPE_EXECPRED_COND && uSucc == 2)
            continue;
        for (CODEBLOCK *ps = psBlock->asSuccs[uSucc].psDest; ps != NULL && ps != psJoin;
             ps = ps->sPostDom.psParent)
            MarkDivergent(psState, psWalk, ps);
    }
}

void ComputeUniformity(COMPILER_STATE *psState)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        UpdateDominators(psState, &psFunc->sCfg);
        for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++)
            psFunc->sCfg.apsAllBlocks[uIdx]->bUniformPred = 1;
    }
    UNIFORMITY_WALK sWalk;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        if (psFunc->sCfg.psEntry == NULL || !psFunc->sCfg.psEntry->bUniformPred)
            continue;
        for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++)
            WalkDivergentRegion(psState, &sWalk, psFunc->sCfg.apsAllBlocks[uIdx]);
        while (!sWalk.apsWork.empty()) {
            CODEBLOCK *psBlock = sWalk.apsWork.back();
            sWalk.apsWork.pop_back();
            WalkDivergentRegion(psState, &sWalk, psBlock);
        }
    }
}

/* Hardware temporaries per block: written (uniform blocks), read by gradients (divergent
 * blocks), and read by a gradient before all instances have written them (at the block start). */
struct GRADIENT_SETS {
    std::set<uint32_t> sWritten, sGradientRead, sLive;
};

void GatherLocalSets(COMPILER_STATE *psState, CODEBLOCK *psBlock, GRADIENT_SETS *psSets)
{
    for (INST *psInst = GetFirstInst(psBlock); psInst != NULL; psInst = GetNextInst(psInst)) {
        if (psBlock->bUniformPred) {
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++)
                if (psInst->asDest[uDest].uType == QLU_REGTYPE_HWTEMP)
                    psSets->sWritten.insert(psInst->asDest[uDest].uNumber);
        } else if ((g_psInstDesc[psInst->eOpcode].uFlags & DESC_FLAGS_QUAD_DEPENDENT) != 0) {
            uint32_t uFirst, uCount;
            GetGradientSourceRange(psState, psInst, &uFirst, &uCount);
            for (uint32_t uArg = uFirst; uArg < uFirst + uCount; uArg++)
                if (psInst->asArg[uArg].uType == QLU_REGTYPE_HWTEMP)
                    psSets->sGradientRead.insert(psInst->asArg[uArg].uNumber);
        }
    }
}

bool GradientLiveTransfer(COMPILER_STATE *, DFG *, CODEBLOCK *psBlock, void *pvBlockData,
                          uint32_t uNumInputs, void **apvInputs, void *)
{
    GRADIENT_SETS *psSets = *(GRADIENT_SETS **)pvBlockData;
    std::set<uint32_t> sLive;
    for (uint32_t uInput = 0; uInput < uNumInputs; uInput++)
        if (apvInputs[uInput] != NULL) {
            const GRADIENT_SETS *psSucc = *(GRADIENT_SETS *const *)apvInputs[uInput];
            sLive.insert(psSucc->sLive.begin(), psSucc->sLive.end());
        }
    if (psBlock->bUniformPred)
        for (uint32_t uReg : psSets->sWritten)
            sLive.erase(uReg);
    else
        sLive.insert(psSets->sGradientRead.begin(), psSets->sGradientRead.end());
    if (sLive == psSets->sLive)
        return false;
    psSets->sLive.swap(sLive);
    return true;
}

void ZeroAtEntry(COMPILER_STATE *psState, FUNC *psFunc, const GRADIENT_SETS *psEntrySets)
{
    CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
    INST *psFirst = GetFirstInst(psEntry);
    ARG sZero = MakeArg(psState, QLU_REGTYPE_IMMEDIATE, 0);
    for (uint32_t uReg : psEntrySets->sLive) {
        ARG sDest = MakeArg(psState, QLU_REGTYPE_HWTEMP, uReg);
        EmitInst1Src(psState, psEntry, NULL, psFirst, IMOV, &sDest, &sZero);
    }
}

} // namespace

bool NeedsGradientInitialisation(COMPILER_STATE *psState)
{
    if ((psState->uCompilerFlags2 & UF2_INITIALIZE_GRADIENTS) == 0 ||
        psState->psSAOffsets->eShaderType != QLU_SHADERTYPE_PIXEL)
        return false;
    /* Unwritten quad reads come from divergent control flow, whatever the fragments' rates. */
    if (!HasSeveralBlocks(psState->psMainFirstFragment) &&
        !HasSeveralBlocks(psState->psMainLastFragment))
        return false;
    return ProgramHasGradient(psState);
}

/* The pipeline's gradient-initialisation step. */
void InitialiseGradients(COMPILER_STATE *psState)
{
    ComputeUniformity(psState);
    std::vector<std::unique_ptr<GRADIENT_SETS>> asSets;
    DATAFLOW_INFO *psInfo = Dataflow_Create(psState, sizeof(GRADIENT_SETS *), false);
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        for (uint32_t uIdx = 0; uIdx < psFunc->sCfg.uNumBlocks; uIdx++) {
            CODEBLOCK *psBlock = psFunc->sCfg.apsAllBlocks[uIdx];
            asSets.emplace_back(new GRADIENT_SETS());
            GatherLocalSets(psState, psBlock, asSets.back().get());
            *(GRADIENT_SETS **)Dataflow_GetBlockData(psState, psInfo, psBlock) =
                asSets.back().get();
        }
    }
    Dataflow_Solve(psState, psInfo, GradientLiveTransfer, NULL);
    FUNC *apsFragments[] = {psState->psMainFirstFragment, psState->psMainLastFragment};
    for (uint32_t uIdx = 0; uIdx < 2; uIdx++) {
        FUNC *psFunc = apsFragments[uIdx];
        if (psFunc == NULL || (uIdx == 1 && psFunc == apsFragments[0]))
            continue;
        ZeroAtEntry(
            psState, psFunc,
            *(GRADIENT_SETS **)Dataflow_GetBlockData(psState, psInfo, psFunc->sCfg.psEntry));
    }
    Dataflow_Destroy(psState, psInfo);
}
