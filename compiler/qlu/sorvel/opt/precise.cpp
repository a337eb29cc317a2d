/*
 * Precise propagation: every instruction whose result can reach a precise
 * instruction through registers becomes precise too, so that the whole
 * computation of a precise result stays as written.
 *
 * Each sweep visits a function's blocks with every block after the blocks
 * it dominates and each block bottom-up. A value carried round a loop's
 * back edge becomes needed only after its definition in the loop body was
 * visited, so sweeps repeat until one marks nothing new: the needed set and
 * the marks only grow, which bounds the repetitions by the loop nesting.
 */
#include "opt/precise.h"

#include "cfg/cfg.h"
#include "compiler_state.h"
#include "inst.h"
#include "inst_props.h"
#include "ir/insttab.h"
#include "opt/liveness.h"

/* Destination types that can make an instruction precise. */
static bool IsPropagatedType(uint32_t uType)
{
    switch (uType) {
    case QLU_REGTYPE_TEMP:
    case QLU_REGTYPE_VERTEX_INPUT:
    case QLU_REGTYPE_SHARED:
    case QLU_REGTYPE_INTERNAL:
    case QLU_REGTYPE_SLOT:
    case QLU_REGTYPE_PREDICATE:
        return true;
    default:
        return false;
    }
}

/* The reads that make another instruction's result needed: predicate,
 * sources and old destinations, whatever their live bytes. */
static void AddPreciseReads(COMPILER_STATE *psState, const INST *psInst, REGISTER_LIVESET *psNeeded)
{
    if (psInst->sPredSrc.uType != QLU_REGTYPE_DUMMY)
        LiveSet_SetArg(psState, psNeeded, &psInst->sPredSrc);
    for (uint32_t uArg = 0; uArg < psInst->uArgumentCount; uArg++)
        LiveSet_SetArgOrArray(psState, psNeeded, &psInst->asArg[uArg],
                              psInst->asArg[uArg].uType == QLU_REGTYPE_WHOLEARRAY);
    for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
        if (psInst->apsOldDest[uDest] != NULL)
            LiveSet_SetArg(psState, psNeeded, psInst->apsOldDest[uDest]);
    }
}

static bool PropagatePreciseInFunctionOnce(COMPILER_STATE *psState, FUNC *psFunc,
                                           REGISTER_LIVESET *psNeeded);

/* Carries the needed set through a call: the callee's outputs the call's
 * needed destinations name, back to the arguments of the inputs they need. */
static bool PropagatePreciseThroughCall(COMPILER_STATE *psState, INST *psCall,
                                        REGISTER_LIVESET *psNeeded)
{
    QLU_ASSERT(psState, psCall->eOpcode == ICALL);
    FUNC *psTarget = psCall->u.psCall->psTarget;
    REGISTER_LIVESET sLocal;
    LiveSet_InitTypes(psState, &sLocal);
    bool bAny = false;
    for (uint32_t uIdx = 0; uIdx < psCall->uDestCount; uIdx++) {
        const ARG *psDest = &psCall->asDest[uIdx];
        if (!IsPropagatedType(psDest->uType) ||
            !LiveSet_CheckRegister(psState, psNeeded, psDest->uType, psDest->uNumber,
                                   psDest->uArrayOffset))
            continue;
        QLU_ASSERT(psState, psTarget->sOut.uCount > uIdx);
        const FUNC_INOUT_ENTRY *psOut = &psTarget->sOut.asArray[uIdx];
        LiveSet_SetRegister(psState, &sLocal, psOut->uType, psOut->uNumber, psOut->uArrayOffset);
        bAny = true;
    }
    bool bChanged = false;
    if (bAny) {
        /* The callee to its own fixed point for this call. */
        while (PropagatePreciseInFunctionOnce(psState, psTarget, &sLocal))
            bChanged = true;
        for (uint32_t uIdx = 0; uIdx < psTarget->sIn.uCount; uIdx++) {
            const FUNC_INOUT_ENTRY *psIn = &psTarget->sIn.asArray[uIdx];
            if (!LiveSet_CheckRegister(psState, &sLocal, psIn->uType, psIn->uNumber,
                                       psIn->uArrayOffset))
                continue;
            QLU_ASSERT(psState, GetArgumentCount(psCall) > uIdx);
            const ARG *psArg = &psCall->asArg[uIdx];
            LiveSet_SetRegister(psState, psNeeded, psArg->uType, psArg->uNumber,
                                psArg->uArrayOffset);
        }
    }
    LiveSet_DeinitTypes(psState, &sLocal);
    return bChanged;
}

/* One sweep; true when it marked an instruction. */
static bool PropagatePreciseInFunctionOnce(COMPILER_STATE *psState, FUNC *psFunc,
                                           REGISTER_LIVESET *psNeeded)
{
    CFG *psCfg = &psFunc->sCfg;
    uint32_t uNumBlocks = psCfg->uNumBlocks;
    if (uNumBlocks == 0 || psCfg->psEntry == NULL)
        return false;
    /* Dominator-tree preorder, walked backwards. */
    CODEBLOCK **apsOrder =
        static_cast<CODEBLOCK **>(PoolAlloc(psState, uNumBlocks * (uint32_t)sizeof(CODEBLOCK *)));
    uint32_t uCount = 0;
    apsOrder[uCount++] = psCfg->psEntry;
    for (uint32_t uNext = 0; uNext < uCount; uNext++) {
        const DOMTREE_NODE *psDom = &apsOrder[uNext]->sDom;
        for (uint32_t uChild = 0; uChild < psDom->uNumChildren && uCount < uNumBlocks; uChild++)
            apsOrder[uCount++] = psDom->apsChildren[uChild];
    }

    bool bChanged = false;
    for (uint32_t uPos = uCount; uPos-- > 0;) {
        for (INST *psInst = GetLastInst(apsOrder[uPos]); psInst != NULL;
             psInst = GetPrevInst(psInst)) {
            if (psInst->eOpcode == ICALL && psState->bPreciseOutputsUsed) {
                bChanged |= PropagatePreciseThroughCall(psState, psInst, psNeeded);
                continue;
            }
            if (GetBit(psInst->auFlag, INST_PRECISE2)) {
                AddPreciseReads(psState, psInst, psNeeded);
                continue;
            }
            for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
                const ARG *psDest = &psInst->asDest[uDest];
                if (!IsPropagatedType(psDest->uType) ||
                    !LiveSet_IsArgOrArrayLive(psState, psNeeded, psDest,
                                              psDest->uType == QLU_REGTYPE_WHOLEARRAY))
                    continue;
                SetInstPreciseFlags(psState, psInst, GetBit(psInst->auFlag, INST_PRECISE), true);
                AddPreciseReads(psState, psInst, psNeeded);
                bChanged = true;
                break;
            }
        }
    }
    PoolFree(psState, &apsOrder, uNumBlocks * (uint32_t)sizeof(CODEBLOCK *));
    return bChanged;
}

void PropagatePreciseInFunction(COMPILER_STATE *psState, FUNC *psFunc, REGISTER_LIVESET *psNeeded)
{
    while (PropagatePreciseInFunctionOnce(psState, psFunc, psNeeded)) {
    }
}

void PropagatePreciseFlags(COMPILER_STATE *psState)
{
    FUNC *psMain = GetProgramFunction(psState, PROGRAM_MAIN);
    FUNC *psSampleRate = GetProgramFunction(psState, PROGRAM_MAIN_SAMPLERATE);
    FUNC *psOutputFunc = psSampleRate != NULL ? psSampleRate : psMain;
    if (psOutputFunc == NULL)
        return;
    REGISTER_LIVESET sNeeded;
    LiveSet_InitTypes(psState, &sNeeded);
    PropagatePreciseInFunction(psState, psOutputFunc, &sNeeded);
    if (psMain != NULL && psMain != psOutputFunc)
        PropagatePreciseInFunction(psState, psMain, &sNeeded);
    FUNC *psSecondary = GetProgramFunction(psState, PROGRAM_SECONDARY);
    if (psSecondary != NULL)
        PropagatePreciseInFunction(psState, psSecondary, &sNeeded);
    LiveSet_DeinitTypes(psState, &sNeeded);
}
