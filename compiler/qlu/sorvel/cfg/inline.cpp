/*
 * Inlining of called functions. A cost model weighs each call: the callee's
 * size against the straight-line code around the call and at the callee's
 * ends it can merge with, its constant arguments and how often the call
 * runs (estimated from the loop nesting). Calls are taken cheapest first
 * under a growth limit for the whole program; a call that is the callee's
 * only one moves the callee's body instead of copying it.
 */
#include "cfg/inline.h"

#include <string.h>

#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "cfg/duplicate.h"
#include "cfg/loopanalysis.h"
#include "check.h"
#include "compiler_flags.h"
#include "dwarf/dbginfo.h"
#include "dwarf/dbginline.h"
#include "inst.h"
#include "ir/insttab.h"
#include "opt/dce.h"
#include "opt/moveelim.h"
#include "usedef.h"

namespace {

// ALL_ONES serves as "no limit" for the growth settings: InlineCallSites ignores a growth
// percentage with this value, and ChooseCallSite skips the size test when the limit equals it.
const uint32_t ALL_ONES = 0xFFFFFFFFu;
// As the largest 32-bit value this sorts to the back of the priority list, so refused sites stay
// linked there and can be given a better priority later.
const uint32_t NEVER_INLINE = 0xFFFFFFFFu;
const uint32_t INLINING_STRATEGY_COUNT = 4;

typedef struct _FUNC_INFO FUNC_INFO;

// One call instruction, linked into up to three lists at once: the calls to its callee, the calls
// in its caller and the program-wide priority list. Each list has its own pair of links, so a site
// can leave one of them, as it does when a moved body changes caller, without disturbing the
// others.
struct CALL_SITE {
    INST *psCallInst;
    // Index into the caller's apsAllBlocks. UpdateAfterInlining computes new indices from it, so
    // the blocks of a function must keep their order while sites exist.
    uint32_t uBlockIdx;
    uint32_t uNumConstArgs;
    // Estimated runs of the call per run of its caller. It is -1 when the frequency walk never
    // reached the call's block.
    float fFreq;
    uint32_t uPriority;
    FUNC_INFO *psCalledFuncInfo;
    FUNC_INFO *psCallingFuncInfo;
    CALL_SITE *psNextToFunc, *psPrevToFunc; /* in the callee's list */
    CALL_SITE *psNextInFunc, *psPrevInFunc; /* in the caller's list */
    CALL_SITE *psNextByPrio, *psPrevByPrio; /* in the priority list */
    // Needed as a flag because a site that is alone in the list has two null links, just like one
    // that is not in the list.
    bool bInPriorityList;
};

// What the pass knows about one function. The size fields are a snapshot that UpdateAfterInlining
// refreshes when the function receives a body, and the call counts must match the lengths of the
// two lists beside them.
struct _FUNC_INFO {
    FUNC *psFunc;
    uint32_t uNumInputs;
    uint32_t uNumBlocks;
    uint32_t uNumInsts;
    bool bStraightLine;
    float *pfBlockFrequencies;
    // The length pfBlockFrequencies was allocated with. It is kept apart from uNumBlocks, which
    // grows with inlining, because PoolFree has to be given the allocated size.
    uint32_t uNumFrequencies;
    uint32_t uCallsToFuncCount;
    CALL_SITE *psCallsToFunc;
    uint32_t uCallsInFuncCount;
    CALL_SITE *psCallsInFunc;
    FUNC_INFO *psNext, *psPrev;
};

// State of one run of the pass. The priority list runs from psFirstCallToInline, the lowest
// uPriority, to psLastCallToInline.
struct INLINING_INFO {
    uint32_t uFuncCount;
    FUNC_INFO *psFuncs;
    uint32_t uCallSiteCount;
    uint32_t uCallsInlinedCount;
    CALL_SITE *psFirstCallToInline;
    CALL_SITE *psLastCallToInline;
};

/* The thresholds of each strategy; strategy 1 also stands for inlining
 * turned off. */
const INLINING_PARAMS g_asStrategyParams[INLINING_STRATEGY_COUNT] = {
    {0, ALL_ONES, ALL_ONES, ALL_ONES, ALL_ONES, ALL_ONES, 200, 1000, 4.0f, 0.125f, 1, 5, 40, 1},
    {1, 0, 0, 0, 0, 0, ALL_ONES, ALL_ONES, 4.0f, 0.0f, 0, 0, 0, 1},
    {2, ALL_ONES, ALL_ONES, ALL_ONES, ALL_ONES, ALL_ONES, ALL_ONES, ALL_ONES, 4.0f, 0.0f, 0, 0, 0,
     1},
    {3, 25, 15, 25, 20, 10, ALL_ONES, ALL_ONES, 4.0f, 0.0f, 0, 0, 0, 1},
};

/* ---- Lists ------------------------------------------------------------------------------- */

void AddCallSiteToFunc(COMPILER_STATE *psState, FUNC_INFO *psCaller, CALL_SITE *psSite)
{
    // A site must be detached from its old caller before it is added to a new one, otherwise the
    // old list would keep pointing at it.
    QLU_ASSERT(psState, psSite->psCallingFuncInfo == NULL);
    psSite->psPrevInFunc = NULL;
    psSite->psNextInFunc = psCaller->psCallsInFunc;
    if (psCaller->psCallsInFunc != NULL)
        psCaller->psCallsInFunc->psPrevInFunc = psSite;
    psCaller->psCallsInFunc = psSite;
    psSite->psCallingFuncInfo = psCaller;
    psCaller->uCallsInFuncCount++;
}

// Links the site at the head of the callee's list and counts it. The count feeds the cost model,
// where a callee with a single call gets priority 0, so it must only change together with the
// list.
void AddCallSiteToCalledFunc(COMPILER_STATE *psState, FUNC_INFO *psCallee, CALL_SITE *psSite)
{
    QLU_ASSERT(psState, psSite->psCalledFuncInfo == NULL);
    psSite->psPrevToFunc = NULL;
    psSite->psNextToFunc = psCallee->psCallsToFunc;
    if (psCallee->psCallsToFunc != NULL)
        psCallee->psCallsToFunc->psPrevToFunc = psSite;
    psCallee->psCallsToFunc = psSite;
    psSite->psCalledFuncInfo = psCallee;
    psCallee->uCallsToFuncCount++;
}

void RemoveCallSiteFromFunc(COMPILER_STATE *psState, CALL_SITE *psSite)
{
    FUNC_INFO *psCaller = psSite->psCallingFuncInfo;
    QLU_ASSERT(psState, psCaller != NULL && psCaller->uCallsInFuncCount > 0);
    if (psSite->psPrevInFunc != NULL)
        psSite->psPrevInFunc->psNextInFunc = psSite->psNextInFunc;
    else
        psCaller->psCallsInFunc = psSite->psNextInFunc;
    if (psSite->psNextInFunc != NULL)
        psSite->psNextInFunc->psPrevInFunc = psSite->psPrevInFunc;
    // Clearing the links and the owner lets the site pass the assertion in AddCallSiteToFunc,
    // which is how a moved body's calls are handed to their new caller.
    psSite->psNextInFunc = psSite->psPrevInFunc = NULL;
    psSite->psCallingFuncInfo = NULL;
    psCaller->uCallsInFuncCount--;
}

void RemoveCallSiteFromCalledFunc(COMPILER_STATE *psState, CALL_SITE *psSite)
{
    FUNC_INFO *psCallee = psSite->psCalledFuncInfo;
    QLU_ASSERT(psState, psCallee != NULL && psCallee->uCallsToFuncCount > 0);
    if (psSite->psPrevToFunc != NULL)
        psSite->psPrevToFunc->psNextToFunc = psSite->psNextToFunc;
    else
        psCallee->psCallsToFunc = psSite->psNextToFunc;
    if (psSite->psNextToFunc != NULL)
        psSite->psNextToFunc->psPrevToFunc = psSite->psPrevToFunc;
    psSite->psNextToFunc = psSite->psPrevToFunc = NULL;
    psSite->psCalledFuncInfo = NULL;
    psCallee->uCallsToFuncCount--;
}

void RemoveCallSiteFromPriorityList(INLINING_INFO *psInfo, CALL_SITE *psSite)
{
    // Makes removal harmless for a site that was never prioritised. Without this test its null
    // links would make the code below reset both ends of the list.
    if (!psSite->bInPriorityList)
        return;
    if (psSite->psPrevByPrio != NULL)
        psSite->psPrevByPrio->psNextByPrio = psSite->psNextByPrio;
    else
        psInfo->psFirstCallToInline = psSite->psNextByPrio;
    if (psSite->psNextByPrio != NULL)
        psSite->psNextByPrio->psPrevByPrio = psSite->psPrevByPrio;
    else
        psInfo->psLastCallToInline = psSite->psPrevByPrio;
    psSite->psNextByPrio = psSite->psPrevByPrio = NULL;
    psSite->bInPriorityList = false;
}

/* Sites of equal priority keep the order they were inserted in. */
void InsertCallSiteByPriority(INLINING_INFO *psInfo, CALL_SITE *psSite)
{
    // Unlinking first lets the same function move a site whose priority has changed. The stored
    // uPriority may already be the new value, since removal looks only at the links.
    RemoveCallSiteFromPriorityList(psInfo, psSite);
    CALL_SITE *psLarger = psInfo->psFirstCallToInline;
    // Passing over equal priorities puts the new site behind them. With priorities 0, 9, 9 and 30
    // in the list, a new 9 goes directly before the 30.
    while (psLarger != NULL && psLarger->uPriority <= psSite->uPriority)
        psLarger = psLarger->psNextByPrio;
    psSite->psNextByPrio = psLarger;
    // The predecessor has to be read here, before psLarger's back link is overwritten below. With
    // no larger site the new one follows the current tail, which is null for an empty list.
    psSite->psPrevByPrio = psLarger != NULL ? psLarger->psPrevByPrio : psInfo->psLastCallToInline;
    if (psSite->psPrevByPrio != NULL)
        psSite->psPrevByPrio->psNextByPrio = psSite;
    else
        psInfo->psFirstCallToInline = psSite;
    if (psLarger != NULL)
        psLarger->psPrevByPrio = psSite;
    else
        psInfo->psLastCallToInline = psSite;
    psSite->bInPriorityList = true;
}

// Takes the site off whichever lists still hold it and then releases it. The two owner tests allow
// for a site that has already been detached from its caller or callee.
void FreeCallSite(COMPILER_STATE *psState, INLINING_INFO *psInfo, CALL_SITE *psSite)
{
    RemoveCallSiteFromPriorityList(psInfo, psSite);
    if (psSite->psCallingFuncInfo != NULL)
        RemoveCallSiteFromFunc(psState, psSite);
    if (psSite->psCalledFuncInfo != NULL)
        RemoveCallSiteFromCalledFunc(psState, psSite);
    QLU_ASSERT(psState, psInfo->uCallSiteCount > 0);
    psInfo->uCallSiteCount--;
    PoolFree(psState, &psSite, (uint32_t)sizeof(CALL_SITE));
}

// Returns a zeroed site that is counted but on no list. Its priority starts as NEVER_INLINE and
// has no effect until Reprioritise computes a real one and inserts the site.
CALL_SITE *NewCallSite(COMPILER_STATE *psState, INLINING_INFO *psInfo, INST *psCall,
                       uint32_t uBlockIdx, float fFreq)
{
    CALL_SITE *psSite = static_cast<CALL_SITE *>(PoolAlloc(psState, sizeof(CALL_SITE)));
    memset(psSite, 0, sizeof(*psSite));
    psSite->psCallInst = psCall;
    psSite->uBlockIdx = uBlockIdx;
    psSite->fFreq = fFreq;
    psSite->uPriority = NEVER_INLINE;
    psInfo->uCallSiteCount++;
    return psSite;
}

void FreeFuncInfo(COMPILER_STATE *psState, INLINING_INFO *psInfo, FUNC_INFO *psFuncInfo)
{
    // Each FreeCallSite unlinks the head it is given, so both loops advance without a saved next
    // pointer. Sites are freed from both directions, because one left in another function's list
    // would point to the freed record.
    while (psFuncInfo->psCallsInFunc != NULL)
        FreeCallSite(psState, psInfo, psFuncInfo->psCallsInFunc);
    while (psFuncInfo->psCallsToFunc != NULL)
        FreeCallSite(psState, psInfo, psFuncInfo->psCallsToFunc);
    if (psFuncInfo->psPrev != NULL)
        psFuncInfo->psPrev->psNext = psFuncInfo->psNext;
    else
        psInfo->psFuncs = psFuncInfo->psNext;
    if (psFuncInfo->psNext != NULL)
        psFuncInfo->psNext->psPrev = psFuncInfo->psPrev;
    QLU_ASSERT(psState, psInfo->uFuncCount > 0);
    psInfo->uFuncCount--;
    if (psFuncInfo->pfBlockFrequencies != NULL)
        PoolFree(psState, &psFuncInfo->pfBlockFrequencies,
                 psFuncInfo->uNumFrequencies * (uint32_t)sizeof(float));
    PoolFree(psState, &psFuncInfo, (uint32_t)sizeof(FUNC_INFO));
}

// Linear search over the functions; the result is null when the function has no record, which
// AddCallSites asserts against.
FUNC_INFO *FindFuncInfo(const INLINING_INFO *psInfo, const FUNC *psFunc)
{
    for (FUNC_INFO *psFuncInfo = psInfo->psFuncs; psFuncInfo != NULL;
         psFuncInfo = psFuncInfo->psNext)
        if (psFuncInfo->psFunc == psFunc)
            return psFuncInfo;
    return NULL;
}

/* ---- Function measures ------------------------------------------------------------------- */

uint32_t CountInsts(const CFG *psCfg)
{
    uint32_t uCount = 0;
    for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock++)
        uCount += psCfg->apsAllBlocks[uBlock]->uInstCount;
    return uCount;
}

// Follows the single successor from the entry and succeeds on reaching the exit. A branch, a join
// or a dead end on the way makes it fail, as does a function without blocks, whose entry is null.
// The step bound ends the walk if the blocks form a cycle.
bool IsStraightLine(const CFG *psCfg)
{
    const CODEBLOCK *psBlock = psCfg->psEntry;
    for (uint32_t uStep = 0; psBlock != NULL && uStep <= psCfg->uNumBlocks; uStep++) {
        if (psBlock == psCfg->psExit)
            return true;
        if (psBlock->uNumSuccs >= 2 || psBlock->uNumPreds >= 2 || psBlock->uNumSuccs == 0)
            return false;
        psBlock = psBlock->asSuccs[0].psDest;
    }
    return false;
}

// Loop edges have to be left out of the frequency walk: a block that waited for an edge from its
// own loop's body could never be queued, since the body in turn waits for it.
bool IsForwardEdge(const CODEBLOCK *psPred, const CODEBLOCK *psBlock)
{
    return !BlockInLoop(psPred, psBlock);
}

uint32_t CountForwardSuccs(const CODEBLOCK *psBlock)
{
    uint32_t uCount = 0;
    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++)
        if (IsForwardEdge(psBlock, psBlock->asSuccs[uSucc].psDest))
            uCount++;
    return uCount;
}

/* Forward edges in topological order, each block splitting its frequency
 * evenly between its forward successors; loops multiply by the scale per
 * nesting level. Blocks the order never reaches keep -1. */
void ComputeBlockFrequencies(COMPILER_STATE *psState, const INLINING_PARAMS *psParams,
                             FUNC_INFO *psFuncInfo)
{
    CFG *psCfg = &psFuncInfo->psFunc->sCfg;
    uint32_t uCount = psCfg->uNumBlocks;
    // Stored before the early return so that the size matches the allocation even for a function
    // without blocks.
    psFuncInfo->uNumFrequencies = uCount;
    float *pfFreq = static_cast<float *>(PoolAlloc(psState, uCount * (uint32_t)sizeof(float)));
    psFuncInfo->pfBlockFrequencies = pfFreq;
    if (uCount == 0)
        return;
    uint32_t *auWaiting =
        static_cast<uint32_t *>(PoolAlloc(psState, uCount * (uint32_t)sizeof(uint32_t)));
    CODEBLOCK **apsQueue =
        static_cast<CODEBLOCK **>(PoolAlloc(psState, uCount * (uint32_t)sizeof(CODEBLOCK *)));
    bool *abVisited = static_cast<bool *>(PoolAlloc(psState, uCount * (uint32_t)sizeof(bool)));
    for (uint32_t uBlock = 0; uBlock < uCount; uBlock++) {
        CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
        pfFreq[uBlock] = -1.0f;
        abVisited[uBlock] = false;
        // Counts the forward edges whose sources have no frequency yet. The block is queued when
        // this drops to zero, so every value it sums is known by then.
        auWaiting[uBlock] = 0;
        for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++)
            if (IsForwardEdge(psBlock->asPreds[uPred].psDest, psBlock))
                auWaiting[uBlock]++;
    }

    uint32_t uHead = 0, uTail = 0;
    // The entry is queued without waiting for anything. A block is marked visited when it is
    // queued and so enters at most once, which is why uCount slots are enough.
    apsQueue[uTail++] = psCfg->psEntry;
    abVisited[psCfg->psEntry->uIdx] = true;
    while (uHead < uTail) {
        CODEBLOCK *psBlock = apsQueue[uHead++];
        float fFreq = 0.0f;
        if (psBlock == psCfg->psEntry || psBlock == psCfg->psExit) {
            // The exit is fixed at one run per call like the entry, whatever share the branches
            // before it would add up to.
            fFreq = 1.0f;
        } else {
            for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
                CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
                if (!IsForwardEdge(psPred, psBlock))
                    continue;
                uint32_t uForward = CountForwardSuccs(psPred);
                QLU_ASSERT(psState, uForward > 0);
                QLU_ASSERT(psState, pfFreq[psPred->uIdx] >= 0.0f);
                // An entry with two forward successors gives each 1.0 / 2 = 0.5, and a block where
                // both paths meet again gets 0.5 + 0.5 = 1.0.
                fFreq += pfFreq[psPred->uIdx] / (float)uForward;
            }
        }
        pfFreq[psBlock->uIdx] = fFreq;
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
            CODEBLOCK *psSucc = psBlock->asSuccs[uSucc].psDest;
            if (!IsForwardEdge(psBlock, psSucc) || abVisited[psSucc->uIdx])
                continue;
            QLU_ASSERT(psState, auWaiting[psSucc->uIdx] > 0);
            if (--auWaiting[psSucc->uIdx] == 0) {
                abVisited[psSucc->uIdx] = true;
                apsQueue[uTail++] = psSucc;
            }
        }
    }

    // Loop scaling waits until all shares have been passed on. Done during the walk, the factor
    // would also flow into the blocks after the loop. With a scale of 4, a block of frequency 0.5
    // at depth 2 ends at 0.5 * 4 * 4 = 8.
    for (uint32_t uBlock = 0; uBlock < uCount; uBlock++) {
        if (!abVisited[uBlock])
            continue;
        QLU_ASSERT(psState, pfFreq[uBlock] >= 0.0f);
        uint32_t uDepth = GetLoopNestingDepth(psState, psCfg->apsAllBlocks[uBlock]);
        for (uint32_t uLevel = 0; uLevel < uDepth; uLevel++)
            pfFreq[uBlock] *= psParams->fLoopFreqScale;
    }
    PoolFree(psState, &abVisited, uCount * (uint32_t)sizeof(bool));
    PoolFree(psState, &apsQueue, uCount * (uint32_t)sizeof(CODEBLOCK *));
    PoolFree(psState, &auWaiting, uCount * (uint32_t)sizeof(uint32_t));
}

/* ---- Cost model -------------------------------------------------------------------------- */

bool IsCallBlock(COMPILER_STATE *psState, const CODEBLOCK *psBlock)
{
    return IsCall(psState, psBlock, NULL);
}

/* The instructions of the straight-line blocks before psBlock (stopping at
 * the entry). */
uint32_t CountStraightLineBefore(COMPILER_STATE *psState, const CODEBLOCK *psBlock)
{
    const CFG *psCfg = psBlock->psOwner;
    uint32_t uCount = 0;
    // The step bound stops the walk when single-predecessor blocks form a cycle. The instructions
    // of the block passed in are not counted, only those of the blocks before it.
    for (uint32_t uStep = 0; uStep < psCfg->uNumBlocks; uStep++) {
        if (psBlock == psCfg->psEntry || psBlock->uNumPreds != 1)
            break;
        const CODEBLOCK *psPred = psBlock->asPreds[0].psDest;
        // A call block ends the run, as does a predecessor that can also branch elsewhere, since
        // its code does not lead only here.
        if (IsCallBlock(psState, psPred) || psPred->uNumSuccs != 1)
            break;
        uCount += psPred->uInstCount;
        psBlock = psPred;
    }
    return uCount;
}

/* The instructions of the straight-line blocks after psBlock. */
uint32_t CountStraightLineAfter(COMPILER_STATE *psState, const CODEBLOCK *psBlock)
{
    const CFG *psCfg = psBlock->psOwner;
    uint32_t uCount = 0;
    for (uint32_t uStep = 0; uStep < psCfg->uNumBlocks; uStep++) {
        // An entry block that has predecessors is itself the target of a jump, so the run is not
        // extended past it.
        if (psBlock == psCfg->psExit || psBlock->uNumSuccs != 1 ||
            (psBlock == psCfg->psEntry && psBlock->uNumPreds > 0))
            break;
        const CODEBLOCK *psSucc = psBlock->asSuccs[0].psDest;
        if (IsCallBlock(psState, psSucc) || psSucc->uNumPreds != 1)
            break;
        uCount += psSucc->uInstCount;
        psBlock = psSucc;
    }
    return uCount;
}

/* The callee's instructions that can merge with the code around a call. */
uint32_t CountCalleeMergeable(COMPILER_STATE *psState, const FUNC_INFO *psCallee)
{
    const CFG *psCfg = &psCallee->psFunc->sCfg;
    uint32_t uEntryChain = 0, uExitChain = 0;
    const CODEBLOCK *psEntry = psCfg->psEntry;
    // An entry that is jumped back to, or that holds a call, cannot simply be joined to the
    // caller's code, so it contributes nothing.
    if (!IsCallBlock(psState, psEntry) && psEntry->uNumPreds == 0)
        uEntryChain = psEntry->uInstCount + CountStraightLineAfter(psState, psEntry);
    // In a straight-line callee the entry chain may already run through to the exit. Adding the
    // exit chain would count the same blocks twice and could break the assertion in
    // ComputeCallSitePriority that the mergeable part is no larger than the cost.
    if (psCallee->bStraightLine)
        return uEntryChain;
    const CODEBLOCK *psExit = psCfg->psExit;
    if (!IsCallBlock(psState, psExit))
        uExitChain = psExit->uInstCount + CountStraightLineBefore(psState, psExit);
    return uExitChain + uEntryChain;
}

// Returns 0 for a site to be inlined regardless of the growth limit, NEVER_INLINE for a refused
// one, and otherwise a cost where smaller is better. The result depends on the callee's size and
// call count and on the blocks around the call, so it goes stale when inlining changes any of
// these.
uint32_t ComputeCallSitePriority(COMPILER_STATE *psState, const INLINING_PARAMS *psParams,
                                 const CALL_SITE *psSite)
{
    const FUNC_INFO *psCallee = psSite->psCalledFuncInfo;
    if (psCallee->psFunc->pchDesc != NULL)
        return NEVER_INLINE;
    // The only call can take over the callee's body, so no second copy arises. This is tested
    // before the strategy and the size, so even a large callee gets priority 0 here.
    if (psCallee->uCallsToFuncCount == 1)
        return 0;
    switch (psParams->eStrategy) {
    case 1:
        return NEVER_INLINE;
    case 2:
        return 0;
    case 3: {
        // This strategy accepts only callees of a single block. What it accepts gets priority 0;
        // there is no ranking in between.
        if (psCallee->uNumBlocks >= 2)
            return NEVER_INLINE;
        uint32_t uInsts = psCallee->uNumInsts;
        bool bCompute = psState->psSAOffsets->eShaderType == QLU_SHADERTYPE_COMPUTE;
        if ((bCompute && uInsts < psParams->uSmallComputeSize) ||
            (uInsts < psParams->uSmallSize &&
             uInsts + psCallee->uNumInputs - psSite->uNumConstArgs < psParams->uSmallArgCost) ||
            (uInsts < psParams->uTinySize &&
             uInsts - psSite->uNumConstArgs < psParams->uTinyArgCost))
            return 0;
        return NEVER_INLINE;
    }
    default:
        break;
    }

    // Every input is constant, which also holds for a callee that has no inputs at all (0 == 0).
    if (psSite->uNumConstArgs == psCallee->uNumInputs)
        return 0;
    CODEBLOCK *psCallBlock = psSite->psCallInst->psBlock;
    uint32_t uAround = CountStraightLineBefore(psState, psCallBlock) +
                       CountStraightLineAfter(psState, psCallBlock);
    uint32_t uCallee = CountCalleeMergeable(psState, psCallee);
    // The call is refused only when both sides are short; enough straight-line code on either side
    // keeps it in the running.
    if (uCallee < psParams->uMinMergeableInsts && uAround < psParams->uMinMergeableInsts)
        return NEVER_INLINE;
    // CountConstArgs counts no further than uNumInputs, so the subtraction cannot go below the
    // callee's instruction count.
    uint32_t uCost = psCallee->uNumInputs + psCallee->uNumInsts - psSite->uNumConstArgs;
    // Only the shorter side is credited. With 3 inputs, 40 instructions and 1 constant argument
    // the cost is 42; a callee part of 12 and 8 instructions around the call take off 8, leaving
    // 34. At frequency 4 that becomes 8 after truncation, and with bounds of 5 and 40 the priority
    // is 9.
    uint32_t uMergeable = uCallee < uAround ? uCallee : uAround;
    QLU_ASSERT(psState, uMergeable <= uCost);
    // This also turns away a call whose block the frequency walk never reached, as its frequency
    // is negative, so the divisions below do not see such a value.
    if (psSite->fFreq < psParams->fMinCallFreq)
        return NEVER_INLINE;
    uCost -= uMergeable;
    if (psSite->fFreq > 1.0f)
        uCost = (uint32_t)((float)uCost / psSite->fFreq);
    if (uCost <= psParams->uAlwaysInlineCost)
        return 0;
    if (uCost > psParams->uMaxInlineCost)
        return NEVER_INLINE;
    // A rarely run call is made dearer only after the test against the maximum, so this affects
    // its rank and not whether it is accepted. A cost of 30 at frequency 0.5 ranks as 60.
    if (psSite->fFreq < 1.0f)
        uCost = (uint32_t)((float)uCost / psSite->fFreq);
    // Adding one keeps a ranked site apart from priority 0, which would exempt it from the growth
    // limit.
    return uCost + 1;
}

void Reprioritise(COMPILER_STATE *psState, const INLINING_PARAMS *psParams, INLINING_INFO *psInfo,
                  CALL_SITE *psSite)
{
    psSite->uPriority = ComputeCallSitePriority(psState, psParams, psSite);
    InsertCallSiteByPriority(psInfo, psSite);
}

uint32_t CountConstArgs(const INST *psCall, uint32_t uNumInputs)
{
    uint32_t uCount = 0;
    // Bounded by both counts, so a call with fewer arguments than the callee has inputs is not
    // read past its end.
    for (uint32_t uArg = 0; uArg < uNumInputs && uArg < psCall->uArgumentCount; uArg++)
        if (IsImmediateOrSpecialConstArg(&psCall->asArg[uArg]))
            uCount++;
    return uCount;
}

/* ---- Parameters -------------------------------------------------------------------------- */

/* Sets the parameters of the compile's strategy; returns false when
 * inlining is off. */
bool SetInliningParams(COMPILER_STATE *psState)
{
    uint32_t eStrategy = psState->psSAOffsets->eInliningMode;
    QLU_ASSERT(psState, eStrategy < INLINING_STRATEGY_COUNT);
    // The compiler flag overrides whichever mode was requested.
    if ((psState->uCompilerFlags2 & UF2_NO_INLINING) != 0)
        eStrategy = 1;
    // Copies the whole row, so a growth limit that an earlier run worked out is replaced by the
    // table's value.
    psState->sInliningParams = g_asStrategyParams[eStrategy];
    if (eStrategy == 1) {
        psState->uInlinedCallCount = 0;
        return false;
    }
    return true;
}

/* ---- Inlining one call site -------------------------------------------------------------- */

/* Moves every block of psCallee's graph to the end of psCaller's, in order. */
void MoveBody(COMPILER_STATE *psState, FUNC *psCallee, CFG *psCaller, CODEBLOCK **ppsEntry,
              CODEBLOCK **ppsExit)
{
    CFG *psFrom = &psCallee->sCfg;
    *ppsEntry = psFrom->psEntry;
    *ppsExit = psFrom->psExit;
    ReserveBlockCapacity(psState, psCaller, psFrom->uNumBlocks);
    for (uint32_t uBlock = 0; uBlock < psFrom->uNumBlocks; uBlock++) {
        CODEBLOCK *psBlock = psFrom->apsAllBlocks[uBlock];
        // The block is released from its old graph before AttachBlockToCFG gives it to the new
        // one. Attaching in array order keeps block i of the callee at uFirst + i in the caller,
        // which UpdateAfterInlining relies on to find the inner calls.
        psBlock->psOwner = NULL;
        AttachBlockToCFG(psState, psBlock, psCaller);
    }
    (*ppsExit)->eType = CBTYPE_UNDEFINED;
    PoolFree(psState, &psFrom->apsAllBlocks,
             psFrom->uNumBlocksAllocated * (uint32_t)sizeof(CODEBLOCK *));
    // The callee is left as an empty shell, but its input and output tables stay, because
    // InlineCall still reads them to create the moves.
    psFrom->uNumBlocks = psFrom->uNumBlocksAllocated = 0;
    psFrom->psEntry = psFrom->psExit = NULL;
    psCallee->uCallCount = 0;
}

bool RegisterIsRenamed(uint32_t uType)
{
    return uType == QLU_REGTYPE_TEMP || uType == QLU_REGTYPE_PREDICATE;
}

// Yields the register that holds an input or output inside the inlined body. A copied body has
// fresh temporaries and predicates, looked up by entry index; other register types keep their
// number. After a move auRemap is null and the callee's own register is used.
void GetInOutRegister(const FUNC_INOUT_ENTRY *psEntry, const uint32_t *auRemap, uint32_t uIdx,
                      ARG *psArg)
{
    GetFuncInOutArg(psEntry, psArg);
    if (auRemap != NULL && RegisterIsRenamed(psEntry->uType))
        psArg->uNumber = auRemap[uIdx];
}

INST *NewMove(COMPILER_STATE *psState, uint32_t uType, INST *psModel)
{
    INST *psMove = AllocInst(psState, psModel);
    SetOpcodeAndDestCount(psState, psMove, uType == QLU_REGTYPE_PREDICATE ? IMOVPRED : IMOV, 1);
    return psMove;
}

// The inlined body is entered and left by plain edges, so a saved and restored PC has no purpose.
// Only the very first and very last instruction are examined, so this must run before InlineCall
// adds its moves at those two places.
void RemovePCSaveRestore(COMPILER_STATE *psState, CODEBLOCK *psEntry, CODEBLOCK *psExit)
{
    INST *psFirst = GetFirstInst(psEntry);
    if (psFirst != NULL && psFirst->eOpcode == IPCSAVE)
        RemoveAndFreeInst(psState, psFirst);
    INST *psLast = GetLastInst(psExit);
    if (psLast != NULL && psLast->eOpcode == IPCRESTORE)
        RemoveAndFreeInst(psState, psLast);
}

/* Replaces the call by the callee's body (moved or copied) with moves for
 * the arguments and results; returns the index of the body's first block. */
uint32_t InlineCall(COMPILER_STATE *psState, INST *psCall, bool bMove)
{
    FUNC *psCallee = psCall->u.psCall->psTarget;
    CODEBLOCK *psCallBlock = psCall->psBlock;
    CFG *psCaller = psCallBlock->psOwner;
    QLU_ASSERT(psState, psCallee->sCfg.uNumBlocks > 0);
    QLU_ASSERT(psState, (psState->uFlags & QLU_FLAGS_INTERMEDIATE_CODE_GENERATED) != 0);
    // A function cannot be inlined into itself: moving the body would append a graph to itself,
    // and copying it would extend the graph being read.
    QLU_ASSERT(psState, psCallee != psCaller->psFunc);
    QLU_ASSERT(psState, psCall->uArgumentCount == psCallee->sIn.uCount);
    QLU_ASSERT(psState, psCall->uDestCount == psCallee->sOut.uCount);

    // Must be read before the body is added, since it marks where the new blocks begin. The body
    // also has to be attached before SplitEdge adds its block, so that the callee's blocks come
    // first from this index on.
    uint32_t uFirst = psCaller->uNumBlocks;
    uint32_t uCalleeBlocks = psCallee->sCfg.uNumBlocks;
    CODEBLOCK *psEntry, *psExit;
    FUNC_INOUT_REMAP sRemap = {NULL, NULL};
    if (bMove) {
        MoveBody(psState, psCallee, psCaller, &psEntry, &psExit);
    } else {
        DuplicateCFG(psState, &psCallee->sCfg, psCaller, psCallee, &sRemap, &psEntry, &psExit);
        // The callee's exit is now an ordinary block in the middle of the caller, so it loses its
        // exit type; SetBlockUncond below gives it a successor.
        psExit->eType = CBTYPE_UNDEFINED;
    }

    /* The body runs between the call block and a new block on its outgoing
     * edge, so that PHIs at either end keep their edges. */
    QLU_ASSERT(psState, psCallBlock->uNumSuccs == 1);
    CODEBLOCK *psSucc = psCallBlock->asSuccs[0].psDest;
    CODEBLOCK *psAfter = SplitEdge(psState, psSucc, psCallBlock->asSuccs[0].uDestIdx);
    // The call block now leads into the body and the body's exit into the new block, so the path
    // is call block, body, psAfter, psSucc. The edge into psSucc still exists, now coming from
    // psAfter.
    RedirectEdge(psState, psCallBlock, 0, psEntry);
    SetBlockUncond(psState, psExit, psAfter);
    RemovePCSaveRestore(psState, psEntry, psExit);

    for (uint32_t uOut = 0; uOut < psCallee->sOut.uCount; uOut++) {
        if (psCall->asDest[uOut].uType == QLU_REGTYPE_UNUSEDDEST)
            continue;
        ARG sOut;
        GetInOutRegister(&psCallee->sOut.asArray[uOut], sRemap.auOutput, uOut, &sOut);
        // When the caller already wants the result in the callee's output register, a move would
        // copy the register to itself.
        if (psCall->asDest[uOut].uType == sOut.uType &&
            psCall->asDest[uOut].uNumber == sOut.uNumber)
            continue;
        INST *psMove = NewMove(psState, sOut.uType, psCall);
        MoveDest(psState, psMove, 0, psCall, uOut);
        SetSrcFromArg(psState, psMove, 0, &sOut);
        AppendInst(psState, psExit, psMove);
    }

    for (uint32_t uIn = 0; uIn < psCallee->sIn.uCount; uIn++) {
        ARG sIn;
        // The register is read into sIn before the entry is turned into a dummy below; afterwards
        // the table no longer holds it.
        GetInOutRegister(&psCallee->sIn.asArray[uIn], sRemap.auInput, uIn, &sIn);
        FUNC_INOUT_ENTRY *psInput = &psCallee->sIn.asArray[uIn];
        if (bMove) {
            /* The callee's input stops defining the register: the move does. */
            DropFuncInputUseDef(psState, psCallee, uIn);
            psInput->uType = QLU_REGTYPE_DUMMY;
            psInput->uNumber = ALL_ONES;
        }
        INST *psMove = NewMove(psState, sIn.uType, psCall);
        SetDestFromArg(psState, psMove, 0, &sIn);
        MoveSrc(psState, psMove, 0, psCall, uIn);
        // Prepending puts the moves ahead of all body code, in the reverse of the input order.
        PrependInst(psState, psEntry, psMove);
        /* The input's variables are now defined by the move. */
        if (psState->psDwarfState != NULL) {
            CopySrcDefSetToNewInst(psState, psMove, 0, &psInput->sDbgVars,
                                   FindSrcFunction(psState, psCallee));
            // A copied callee keeps its inputs for its remaining calls, so its variable set is
            // released only when the body has moved.
            if (bMove)
                FreeSrcDefSet(psState, &psInput->sDbgVars);
        }
    }

    CODEBLOCK *psLoopHeader = psCallBlock->psLoopHeader;
    // Blocks inside one of the callee's own loops keep their header. The others now run inside
    // whatever loop surrounds the call and take that loop's header.
    for (uint32_t uBlock = uFirst; uBlock < psCaller->uNumBlocks; uBlock++)
        if (psCaller->apsAllBlocks[uBlock]->psLoopHeader == NULL)
            psCaller->apsAllBlocks[uBlock]->psLoopHeader = psLoopHeader;

    // Comes before the call is freed because the description is built from the call instruction.
    if (psState->psDwarfState != NULL)
        DescribeInlinedCall(psState, psCallee, psCall, psCaller, uFirst);

    RemoveAndFreeInst(psState, psCall);
    if (sRemap.auInput != NULL)
        PoolFree(psState, &sRemap.auInput, psCallee->sIn.uCount * (uint32_t)sizeof(uint32_t));
    if (sRemap.auOutput != NULL)
        PoolFree(psState, &sRemap.auOutput, psCallee->sOut.uCount * (uint32_t)sizeof(uint32_t));
    (void)uCalleeBlocks;
    return uFirst;
}

/* ---- The pass ---------------------------------------------------------------------------- */

void AddFuncInfos(COMPILER_STATE *psState, INLINING_INFO *psInfo)
{
    FUNC_INFO *psLast = NULL;
    for (FUNC *psFunc = psState->psFnListHead; psFunc != NULL; psFunc = psFunc->psNextFunc) {
        FUNC_INFO *psFuncInfo = static_cast<FUNC_INFO *>(PoolAlloc(psState, sizeof(FUNC_INFO)));
        memset(psFuncInfo, 0, sizeof(*psFuncInfo));
        psFuncInfo->psFunc = psFunc;
        psFuncInfo->uNumInputs = psFunc->sIn.uCount;
        psFuncInfo->uNumBlocks = psFunc->sCfg.uNumBlocks;
        psFuncInfo->uNumInsts = CountInsts(&psFunc->sCfg);
        psFuncInfo->bStraightLine = IsStraightLine(&psFunc->sCfg);
        if (psFunc->sCfg.uNumBlocks > 0) {
            // Loop information must be in place before ComputeBlockFrequencies, which uses it to
            // tell forward edges and to find the nesting depth.
            UpdateDominators(psState, &psFunc->sCfg);
            ComputeLoopInfo(psState, &psFunc->sCfg);
        }
        ComputeBlockFrequencies(psState, &psState->sInliningParams, psFuncInfo);
        /* Kept in the program's order. */
        psFuncInfo->psPrev = psLast;
        if (psLast != NULL)
            psLast->psNext = psFuncInfo;
        else
            psInfo->psFuncs = psFuncInfo;
        psLast = psFuncInfo;
        psInfo->uFuncCount++;
    }
}

// Runs after every function has its record, because a call found through its callee may lie in any
// function of the program, and the caller's frequencies are read here as well.
void AddCallSites(COMPILER_STATE *psState, INLINING_INFO *psInfo)
{
    for (FUNC_INFO *psCallee = psInfo->psFuncs; psCallee != NULL; psCallee = psCallee->psNext) {
        for (INST *psCall = psCallee->psFunc->psCallSiteHead; psCall != NULL;
             psCall = psCall->u.psCall->psNextCallSite) {
            CODEBLOCK *psBlock = psCall->psBlock;
            FUNC_INFO *psCaller = FindFuncInfo(psInfo, psBlock->psOwner->psFunc);
            QLU_ASSERT(psState, psCaller != NULL && psCaller->pfBlockFrequencies != NULL);
            CALL_SITE *psSite = NewCallSite(psState, psInfo, psCall, psBlock->uIdx,
                                            psCaller->pfBlockFrequencies[psBlock->uIdx]);
            psSite->uNumConstArgs = CountConstArgs(psCall, psCallee->uNumInputs);
            AddCallSiteToCalledFunc(psState, psCallee, psSite);
            AddCallSiteToFunc(psState, psCaller, psSite);
        }
    }
}

/* The bookkeeping after psSite's call was replaced by its callee's body,
 * which starts at block uFirst of the caller. */
void UpdateAfterInlining(COMPILER_STATE *psState, INLINING_INFO *psInfo, CALL_SITE *psSite,
                         uint32_t uFirst, bool bMoved)
{
    const INLINING_PARAMS *psParams = &psState->sInliningParams;
    FUNC_INFO *psCallee = psSite->psCalledFuncInfo;
    FUNC_INFO *psCaller = psSite->psCallingFuncInfo;
    CFG *psCallerCfg = &psCaller->psFunc->sCfg;
    // Saved now because the site is freed before the end of this function.
    float fFreq = psSite->fFreq;

    /* The callee's own calls now also happen inside the caller. A moved body
     * takes its call sites along; a copy makes new ones. */
    CALL_SITE *psInner = psCallee->psCallsInFunc;
    while (psInner != NULL) {
        // Read ahead, since moving the site to the caller overwrites its psNextInFunc.
        CALL_SITE *psNextInner = psInner->psNextInFunc;
        uint32_t uBlockIdx = uFirst + psInner->uBlockIdx;
        QLU_ASSERT(psState, uBlockIdx < psCallerCfg->uNumBlocks);
        INST *psNewCall = NULL;
        QLU_ASSERT(psState, IsCall(psState, psCallerCfg->apsAllBlocks[uBlockIdx], &psNewCall));
        CALL_SITE *psNew = psInner;
        if (bMoved) {
            RemoveCallSiteFromFunc(psState, psInner);
        } else {
            psNew = NewCallSite(psState, psInfo, psNewCall, uBlockIdx, 0.0f);
            psNew->uNumConstArgs = psInner->uNumConstArgs;
            AddCallSiteToCalledFunc(psState, psInner->psCalledFuncInfo, psNew);
        }
        psNew->psCallInst = psNewCall;
        psNew->uBlockIdx = uBlockIdx;
        // Frequencies multiply along the chain: a call that runs 4 times per run of the callee,
        // inlined at a site of frequency 0.5, runs 4 * 0.5 = 2 times per run of the caller.
        psNew->fFreq = psInner->fFreq * fFreq;
        AddCallSiteToFunc(psState, psCaller, psNew);
        Reprioritise(psState, psParams, psInfo, psNew);
        psInner = psNextInner;
    }
    FreeCallSite(psState, psInfo, psSite);

    // The caller's blocks have changed, so the straight-line code around its other calls may be
    // longer or shorter. Reprioritise touches only the priority links, so the list being walked
    // stays intact.
    for (CALL_SITE *psIn = psCaller->psCallsInFunc; psIn != NULL; psIn = psIn->psNextInFunc)
        Reprioritise(psState, psParams, psInfo, psIn);
    psCaller->uNumBlocks = psCallerCfg->uNumBlocks;
    psCaller->uNumInsts = CountInsts(psCallerCfg);
    if (!psCallee->bStraightLine)
        psCaller->bStraightLine = false;
    // When no call is left the callee's record goes too, together with any sites still listed in
    // it. It must not be used after this point, which is why bStraightLine is read above.
    if (psCallee->uCallsToFuncCount == 0) {
        FUNC *psCalleeFunc = psCallee->psFunc;
        FreeFuncInfo(psState, psInfo, psCallee);
        /* A callee whose body moved is left with nothing: drop it rather than
         * leave a function without blocks for later walkers. */
        if (bMoved && psCalleeFunc->psCallSiteHead == NULL)
            FreeFunction(psState, psCalleeFunc);
    }
    // Calls to the caller now cost more because it has grown. This follows the update of
    // uNumBlocks and uNumInsts, which the new priorities are computed from.
    for (CALL_SITE *psTo = psCaller->psCallsToFunc; psTo != NULL; psTo = psTo->psNextToFunc)
        Reprioritise(psState, psParams, psInfo, psTo);
    psInfo->uCallsInlinedCount++;
}

/* The first site in priority order that may be inlined under the limit. */
CALL_SITE *ChooseCallSite(const INLINING_INFO *psInfo, uint32_t uLimit, uint32_t uTotal)
{
    for (CALL_SITE *psSite = psInfo->psFirstCallToInline; psSite != NULL;
         psSite = psSite->psNextByPrio) {
        if (psSite->uPriority == NEVER_INLINE)
            continue;
        // A site too large for the remaining room is passed over, not taken as the end: with a
        // total of 900 and a limit of 1000, a callee of 100 does not fit, but one of 99 further
        // down the list does.
        if (psSite->uPriority == 0 || uLimit == ALL_ONES ||
            uTotal + psSite->psCalledFuncInfo->uNumInsts < uLimit)
            return psSite;
    }
    return NULL;
}

} // namespace

// Mode 0 always loads the parameters, fixes the growth limit and records the program's statistics.
// Other modes reuse those parameters if they are set, so the limit stays tied to the size the
// program had at the mode 0 run.
void InlineCallSites(COMPILER_STATE *psState, uint32_t uMode)
{
    QLU_ASSERT(psState, (psState->uFlags2 & QLU_FLAGS2_INSERTED_PCSAVERESTORE) == 0);
    // Points into psState, so the values SetInliningParams writes are visible through it.
    INLINING_PARAMS *psParams = &psState->sInliningParams;
    if (uMode == 0 || !psParams->bSet) {
        /* The early call does not run for every strategy: the later ones set
         * the parameters themselves then. */
        if (!SetInliningParams(psState))
            return;
    } else if (psParams->eStrategy == 1) {
        return;
    }

    INLINING_INFO sInfo;
    memset(&sInfo, 0, sizeof(sInfo));
    AddFuncInfos(psState, &sInfo);
    AddCallSites(psState, &sInfo);

    if (uMode == 0) {
        uint32_t uTotal = 0;
        for (FUNC_INFO *psF = sInfo.psFuncs; psF != NULL; psF = psF->psNext)
            uTotal += psF->uNumInsts;
        if (psParams->eStrategy == 0) {
            uint32_t uLimit = psParams->uGrowthLimit;
            if (psParams->uGrowthPercent != ALL_ONES) {
                // The limit becomes the larger of the fixed value and the scaled size. With a
                // fixed 1000 and 200 percent, 300 instructions keep 1000 while 800 raise it to
                // 1600. The 64-bit product keeps the multiplication from overflowing.
                uint32_t uGrown = (uint32_t)((uint64_t)uTotal * psParams->uGrowthPercent / 100);
                if (uGrown > uLimit)
                    uLimit = uGrown;
            }
            psParams->uGrowthLimit = uLimit;
        } else {
            psParams->uGrowthLimit = ALL_ONES;
        }
        psState->uInliningCallSiteCount = sInfo.uCallSiteCount;
        psState->uInliningTotalInsts = uTotal;
        psState->uInliningFuncCount = sInfo.uFuncCount;
    }

    if (sInfo.uCallSiteCount > 0) {
        QLU_ASSERT(psState, sInfo.psFirstCallToInline == NULL && sInfo.uCallsInlinedCount == 0);
        uint32_t uTotal = 0;
        for (FUNC_INFO *psF = sInfo.psFuncs; psF != NULL; psF = psF->psNext)
            uTotal += psF->uNumInsts;
        for (FUNC_INFO *psF = sInfo.psFuncs; psF != NULL; psF = psF->psNext)
            for (CALL_SITE *psSite = psF->psCallsToFunc; psSite != NULL;
                 psSite = psSite->psNextToFunc)
                Reprioritise(psState, psParams, &sInfo, psSite);

        // The search restarts at the head each round, since every inlined call can reorder the
        // list and add sites. It ends when no remaining site is both wanted and within the limit.
        for (;;) {
            CALL_SITE *psSite = ChooseCallSite(&sInfo, psParams->uGrowthLimit, uTotal);
            if (psSite == NULL)
                break;
            // Added before inlining because UpdateAfterInlining frees the site and may free the
            // callee's record.
            uTotal += psSite->psCalledFuncInfo->uNumInsts;
            INST *psCall = psSite->psCallInst;
            FUNC *psCallee = psCall->u.psCall->psTarget;
            // Decided from the callee's actual list of call instructions at this moment, so the
            // last of several calls moves the body even though the earlier ones copied it.
            bool bMove =
                psCallee->psCallSiteHead == psCall && psCall->u.psCall->psNextCallSite == NULL;
            uint32_t uFirst = InlineCall(psState, psCall, bMove);
            UpdateAfterInlining(psState, &sInfo, psSite, uFirst, bMove);
        }
    }

    // Cleanup waits until all inlining is done, because the sites refer to blocks by index. The
    // argument and result moves are then candidates for EliminateMoves, which runs only in SSA
    // form.
    if (sInfo.uCallsInlinedCount > 0) {
        CleanupAllCFGs(psState);
        if ((psState->uFlags2 & QLU_FLAGS2_SSA_FORM) != 0)
            EliminateMoves(psState);
        EliminateDeadCode(psState);
    }
    // Accumulates over the runs of the pass.
    psState->uInlinedCallCount += sInfo.uCallsInlinedCount;
    while (sInfo.psFuncs != NULL)
        FreeFuncInfo(psState, &sInfo, sInfo.psFuncs);
    QLU_ASSERT(psState, sInfo.uFuncCount == 0 && sInfo.psFirstCallToInline == NULL);
}

// Entry point that hands the pass number on as the mode, so pass 0 is the one that sets up the
// parameters and the growth limit.
void InlineFunctions(COMPILER_STATE *psState, uint32_t uPass)
{
    InlineCallSites(psState, uPass);
}
