/*
 * The first half of a compile: the Uniflex program becomes the intermediate
 * program, which is then given the shape every later pass relies on
 * (callees before callers, only reachable functions, predicated writes that
 * keep their old value, entry blocks without predecessors) before the early
 * passes run.
 */
#include <string.h>

#include "cfg/cfg.h"
#include "frontend/icvt.h"
#include "inst.h"
#include "ir/insttab.h"
#include "pool.h"
#include "services.h"

namespace {

struct FUNC_ORDER_STATE {
    FUNC *psFunc;
    uint32_t uCallCount; /* calls it makes to functions not yet placed */
};

uint32_t CountCallsMade(FUNC *psFunc)
{
    uint32_t uCount = 0;
    for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
        for (INST *psInst = GetFirstInst(psFunc->sCfg.apsAllBlocks[uBlock]); psInst != NULL;
             psInst = GetNextInst(psInst))
            if (psInst->eOpcode == ICALL)
                uCount++;
    return uCount;
}

FUNC *CallingFunction(const INST *psCallSite)
{
    /* A function's CFG is its first member. */
    return (FUNC *)psCallSite->psBlock->psOwner;
}

void AppendFunction(COMPILER_STATE *psState, FUNC *psFunc)
{
    psFunc->psNextFunc = NULL;
    psFunc->psPrevFunc = psState->psFnListTail;
    if (psState->psFnListTail != NULL)
        psState->psFnListTail->psNextFunc = psFunc;
    else
        psState->psFnListHead = psFunc;
    psState->psFnListTail = psFunc;
}

} // namespace

void OrderFunctionsByCalls(COMPILER_STATE *psState)
{
    uint32_t uSlots = psState->uMaxLabel;
    FUNC_ORDER_STATE *asState =
        (FUNC_ORDER_STATE *)PoolAlloc(psState, uSlots * (uint32_t)sizeof(FUNC_ORDER_STATE));
    memset(asState, 0, uSlots * sizeof(FUNC_ORDER_STATE));
    FUNC **apsQueue = (FUNC **)PoolAlloc(psState, uSlots * (uint32_t)sizeof(FUNC *));
    uint32_t uQueueHead = 0, uQueueTail = 0, uFuncCount = 0;

    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        QLU_ASSERT(psState, psFunc->uLabel < psState->uMaxLabel);
        FUNC_ORDER_STATE *psFuncState = &asState[psFunc->uLabel];
        QLU_ASSERT(psState, psFuncState->psFunc == NULL);
        psFuncState->psFunc = psFunc;
        psFuncState->uCallCount = CountCallsMade(psFunc);
        if (psFuncState->uCallCount == 0)
            apsQueue[uQueueTail++] = psFunc;
        uFuncCount++;
    }

    psState->psFnListHead = psState->psFnListTail = NULL;
    while (uQueueHead < uQueueTail) {
        FUNC *psFunc = apsQueue[uQueueHead++];
        AppendFunction(psState, psFunc);
        for (INST *psCallSite = psFunc->psCallSiteHead; psCallSite != NULL;
             psCallSite = psCallSite->u.psCall->psNextCallSite) {
            FUNC *psCaller = CallingFunction(psCallSite);
            QLU_ASSERT(psState, psCaller->uLabel < psState->uMaxLabel);
            FUNC_ORDER_STATE *psCallerState = &asState[psCaller->uLabel];
            QLU_ASSERT(psState, psCallerState->psFunc == psCaller);
            QLU_ASSERT(psState, psCallerState->uCallCount > 0);
            if (--psCallerState->uCallCount == 0)
                apsQueue[uQueueTail++] = psCaller;
        }
    }
    /* Every function is reached: the conversion refuses recursion. */
    QLU_ASSERT(psState, uQueueTail == uFuncCount);

    PoolFree(psState, &apsQueue, uSlots * (uint32_t)sizeof(FUNC *));
    PoolFree(psState, &asState, uSlots * (uint32_t)sizeof(FUNC_ORDER_STATE));
}

void FreeUncalledFunctions(COMPILER_STATE *psState)
{
    /* Callers follow their callees, so freeing from the end also frees the
     * callees that only freed functions called. */
    FUNC *psFunc = psState->psFnListTail;
    while (psFunc != NULL) {
        FUNC *psPrev = psFunc->psPrevFunc;
        if (psFunc->psCallSiteHead == NULL && psFunc->pchDesc == NULL) {
            bool bFreed = FreeFunction(psState, psFunc);
            QLU_ASSERT(psState, bFreed);
        }
        psFunc = psPrev;
    }
}

void SetPredicatedOldDests(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    for (INST *psInst = GetLastInst(psBlock); psInst != NULL; psInst = GetPrevInst(psInst)) {
        if (psInst->sPredSrc.uType == QLU_REGTYPE_DUMMY)
            continue;
        for (uint32_t uDest = 0; uDest < psInst->uDestCount; uDest++) {
            const ARG *psDest = &psInst->asDest[uDest];
            if (psInst->apsOldDest[uDest] != NULL || psDest->uType == QLU_REGTYPE_UNUSEDDEST)
                continue;
            ARG sOld = *psDest;
            SetOldDest(psState, psInst, uDest, &sOld);
        }
    }
}

void GiveEntryBlocksNoPredecessors(COMPILER_STATE *psState)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        CODEBLOCK *psEntry = psFunc->sCfg.psEntry;
        if (psEntry == NULL || psEntry->uNumPreds == 0)
            continue;
        CODEBLOCK *psNewEntry = AllocateBlock(psState, &psFunc->sCfg);
        SetBlockUncond(psState, psNewEntry, psEntry);
        psFunc->sCfg.psEntry = psNewEntry;
    }
}

void PrepareIntermediateProgram(COMPILER_STATE *psState)
{
    psState->sCurSrcPosition.uLine = QLU_UNDEF;
    psState->sCurSrcPosition.uFile = 0;
    psState->sCurSrcPosition.uColumn = 0;
    QLU_ASSERT(psState, (psState->uFlags & QLU_FLAGS_INTERMEDIATE_CODE_GENERATED) == 0);

    OrderFunctionsByCalls(psState);
    FreeUncalledFunctions(psState);

    /* The block services keep every predecessor list as edges change, so
     * the lists need no rebuilding here. */
    psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
}

void SettleProgramShape(COMPILER_STATE *psState)
{
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc)
        for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++)
            SetPredicatedOldDests(psState, psFunc->sCfg.apsAllBlocks[uBlock]);
    GiveEntryBlocksNoPredecessors(psState);
}

void GenerateIntermediateCode(COMPILER_STATE *psState, const UNIFLEX_INPUT_INST *psFirstInputInst)
{
    ConvertUniflexProgram(psFirstInputInst, psState);
    if (psState->psDwarfState != NULL)
        DescribeProgramForDebugger(psState);
    PrepareIntermediateProgram(psState);
    CleanupAllCFGs(psState);
    SettleProgramShape(psState);
    RunEarlyPasses(psState);
}
