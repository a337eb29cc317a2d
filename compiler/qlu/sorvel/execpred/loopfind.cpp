/*
 * Loop finder for execution predication. Each natural loop, innermost
 * first, gets its back edges and its exits grouped by target. A short path
 * that leaves the loop and is entered only from it (the code of a break) is
 * absorbed into the loop, so that its exits leave from the end of the path
 * and the number of distinct exit targets, and with it the exit selector of
 * the loop collapse, stays small.
 *
 * Sets are short lists searched by scanning; the finder runs once per
 * function on graphs of modest size. Which blocks head a loop already found
 * is asked for every edge of every loop, so that one is a mark per block.
 */
#include "execpred/loopfind.h"

#include <vector>

#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "check.h"
#include "data/stack.h"
#include "pool.h"

namespace {

template <typename T> T *NewRecord(COMPILER_STATE *psState)
{
    T *psRecord = (T *)PoolAlloc(psState, sizeof(T));
    *psRecord = T{};
    return psRecord;
}

void AppendEdge(COMPILER_STATE *psState, QLU_LIST *psList, CODEBLOCK *psBlock, uint32_t uSuccIdx)
{
    LOOP_EDGE *psEdge = NewRecord<LOOP_EDGE>(psState);
    psEdge->psBlock = psBlock;
    psEdge->uSuccIdx = uSuccIdx;
    ListAppend(psList, &psEdge->sListEntry);
}

LOOP_EDGE *FindEdge(const QLU_LIST *psList, const CODEBLOCK *psBlock, uint32_t uSuccIdx)
{
    for (QLU_LIST_ENTRY *psEntry = psList->psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
        LOOP_EDGE *psEdge = LoopEdgeFromEntry(psEntry);
        if (psEdge->psBlock == psBlock && psEdge->uSuccIdx == uSuccIdx)
            return psEdge;
    }
    return nullptr;
}

void FreeEdge(COMPILER_STATE *psState, QLU_LIST *psList, LOOP_EDGE *psEdge)
{
    ListRemove(psList, &psEdge->sListEntry);
    PoolFree(psState, &psEdge, sizeof(LOOP_EDGE));
}

void FreeEdgeList(COMPILER_STATE *psState, QLU_LIST *psList)
{
    while (psList->psHead != nullptr)
        FreeEdge(psState, psList, LoopEdgeFromEntry(psList->psHead));
}

CODEBLOCK *EdgeTarget(const CODEBLOCK *psBlock, uint32_t uSuccIdx)
{
    return psBlock->asSuccs[uSuccIdx].psDest;
}

/* Strictly inside: the header occurs on the block's psLoopHeader chain. */
bool InsideLoop(const CODEBLOCK *psBlock, const CODEBLOCK *psHeader)
{
    return psBlock != psHeader && InLoop(psBlock, psHeader);
}

LOOP_EXIT_GROUP *FindOrAppendGroup(COMPILER_STATE *psState, QLU_LIST *psExitGroups,
                                   CODEBLOCK *psTarget)
{
    for (QLU_LIST_ENTRY *psEntry = psExitGroups->psHead; psEntry != nullptr;
         psEntry = psEntry->psNext) {
        LOOP_EXIT_GROUP *psGroup = ExitGroupFromEntry(psEntry);
        if (psGroup->psTarget == psTarget)
            return psGroup;
    }
    LOOP_EXIT_GROUP *psGroup = NewRecord<LOOP_EXIT_GROUP>(psState);
    psGroup->psTarget = psTarget;
    ListAppend(psExitGroups, &psGroup->sListEntry);
    return psGroup;
}

void AppendExitEdge(COMPILER_STATE *psState, LOOP_EXIT_GROUP *psGroup, CODEBLOCK *psRootBlock,
                    uint32_t uRootSuccIdx, CODEBLOCK *psSrcBlock, uint32_t uSrcSuccIdx)
{
    LOOP_EXIT_EDGE *psExit = NewRecord<LOOP_EXIT_EDGE>(psState);
    psExit->psRootBlock = psRootBlock;
    psExit->uRootSuccIdx = uRootSuccIdx;
    psExit->psSrcBlock = psSrcBlock;
    psExit->uSrcSuccIdx = uSrcSuccIdx;
    ListAppend(&psGroup->sExitEdges, &psExit->sListEntry);
}

/* What the walks and the classification of one loop share. */
struct LOOP_FINDER {
    COMPILER_STATE *psState;
    std::vector<uint8_t> *pabHeadsListedLoop; /* by uIdx */
    LOOP_INFO *psLoop;
    CODEBLOCK *psHeader;
    uint32_t uExitCount;
    QLU_LIST sPendingExits; /* LOOP_EDGE: exits found, not yet classified */
    QLU_LIST sAbsorbed;     /* BLOCK_LIST_ENTRY */
    /* The region being explored from one absorbed exit target. */
    QLU_LIST sRegion;
    QLU_LIST sDeferred; /* LOOP_EDGE, newest first */
    CODEBLOCK *psRootBlock;
    uint32_t uRootSuccIdx;
    CODEBLOCK *psRootTarget;
};

/* An inner loop's exits belong to the inner loop. */
bool IsListedInnerHeader(const LOOP_FINDER *psFinder, const CODEBLOCK *psBlock)
{
    return psBlock != psFinder->psHeader && (*psFinder->pabHeadsListedLoop)[psBlock->uIdx] != 0;
}

void CollectLoopExitEdges(LOOP_FINDER *psFinder, CODEBLOCK *psBlock)
{
    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
        if (InLoop(EdgeTarget(psBlock, uSucc), psFinder->psHeader))
            continue;
        if (IsListedInnerHeader(psFinder, psBlock))
            continue;
        if (FindEdge(&psFinder->sPendingExits, psBlock, uSucc) == nullptr)
            AppendEdge(psFinder->psState, &psFinder->sPendingExits, psBlock, uSucc);
        psFinder->uExitCount++;
    }
}

/* Whether the candidate is taken into the loop; psDom must dominate it and
 * (psEdgeSrc, uEdgeSucc) is the edge that leads to it. */
bool IsAbsorbable(LOOP_FINDER *psFinder, CODEBLOCK *psCandidate, CODEBLOCK *psDom,
                  CODEBLOCK *psEdgeSrc, uint32_t uEdgeSucc)
{
    COMPILER_STATE *psState = psFinder->psState;
    CODEBLOCK *psHeader = psFinder->psHeader;
    if (psFinder->uExitCount == 1)
        return false;
    if (!Dominates(psState, psDom, psCandidate))
        return false;
    if (LeavesLoop(psCandidate, psHeader))
        return false;
    if (psCandidate->uNumSuccs == 0)
        return false;
    if (IsAnyPostDominatedBy(psState, psCandidate, &psFinder->psLoop->sExitGroups,
                             &psFinder->sPendingExits))
        return false;
    if (Dominates(psState, psCandidate, psCandidate->psOwner->psExit))
        return false;
    /* A latch that also tests for leaving keeps its exit direct. */
    if (psEdgeSrc->uNumSuccs == 2 && EdgeTarget(psEdgeSrc, 1 - uEdgeSucc) == psHeader)
        return false;
    return AllPredsInLoop(psHeader, psCandidate);
}

void Absorb(LOOP_FINDER *psFinder, CODEBLOCK *psBlock)
{
    psBlock->psLoopHeader = psFinder->psHeader;
    AppendBlockToList(psFinder->psState, &psFinder->sAbsorbed, psBlock);
    AppendBlockToList(psFinder->psState, &psFinder->sRegion, psBlock);
}

bool HasPredOutsideRegion(const LOOP_FINDER *psFinder, const CODEBLOCK *psBlock)
{
    for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
        const CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
        if (!BlockListContains(&psFinder->sRegion, psPred) && !BlockInLoop(psPred, psBlock))
            return true;
    }
    return false;
}

/* Drops the deferred edges that lead to the block; with bAsExits, each one
 * other than (psSkip, uSkipSucc) becomes an exit of the current root. */
void TakeDeferredEdgesTo(LOOP_FINDER *psFinder, CODEBLOCK *psTarget, bool bAsExits,
                         const CODEBLOCK *psSkip, uint32_t uSkipSucc)
{
    QLU_LIST_ENTRY *psNext;
    for (QLU_LIST_ENTRY *psEntry = psFinder->sDeferred.psHead; psEntry != nullptr;
         psEntry = psNext) {
        psNext = psEntry->psNext;
        LOOP_EDGE *psEdge = LoopEdgeFromEntry(psEntry);
        if (EdgeTarget(psEdge->psBlock, psEdge->uSuccIdx) != psTarget)
            continue;
        if (bAsExits && !(psEdge->psBlock == psSkip && psEdge->uSuccIdx == uSkipSucc))
            AddRegionExitEdge(psFinder->psState, &psFinder->psLoop->sExitGroups, psTarget,
                              psFinder->psRootBlock, psFinder->uRootSuccIdx, psEdge->psBlock,
                              psEdge->uSuccIdx);
        FreeEdge(psFinder->psState, &psFinder->sDeferred, psEdge);
    }
}

void ClassifyRegionEdge(LOOP_FINDER *psFinder, CODEBLOCK *psSrc, uint32_t uSucc,
                        CODEBLOCK *psTarget, bool bForced)
{
    if (!bForced) {
        if (BlockListContains(&psFinder->sAbsorbed, psTarget) ||
            InsideLoop(psTarget, psFinder->psHeader)) {
            AppendBlockToList(psFinder->psState, &psFinder->sRegion, psTarget);
            return;
        }
        if (IsAbsorbable(psFinder, psTarget, psFinder->psRootTarget, psSrc, uSucc)) {
            Absorb(psFinder, psTarget);
            return;
        }
    }
    AddRegionExitEdge(psFinder->psState, &psFinder->psLoop->sExitGroups, psTarget,
                      psFinder->psRootBlock, psFinder->uRootSuccIdx, psSrc, uSucc);
    TakeDeferredEdgesTo(psFinder, psTarget, true, psSrc, uSucc);
}

/* The blocks reachable from an absorbed exit target that only the loop
 * enters join it; the edges that leave them are the loop's exits, rooted
 * at the loop edge into the region. */
void ExploreRegion(LOOP_FINDER *psFinder)
{
    COMPILER_STATE *psState = psFinder->psState;
    for (QLU_LIST_ENTRY *psEntry = psFinder->sRegion.psHead; psEntry != nullptr;
         psEntry = psEntry->psNext) {
        CODEBLOCK *psBlock = QLU_CONTAINER_OF(psEntry, BLOCK_LIST_ENTRY, sListEntry)->psBlock;
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
            CODEBLOCK *psTarget = EdgeTarget(psBlock, uSucc);
            if (BlockListContains(&psFinder->sRegion, psTarget))
                continue;
            if (HasPredOutsideRegion(psFinder, psTarget)) {
                /* Decided once the region is complete: other region blocks
                 * may still turn out to be the other predecessors. */
                if (FindEdge(&psFinder->sDeferred, psBlock, uSucc) == nullptr) {
                    LOOP_EDGE *psEdge = NewRecord<LOOP_EDGE>(psState);
                    psEdge->psBlock = psBlock;
                    psEdge->uSuccIdx = uSucc;
                    if (psFinder->sDeferred.psHead != nullptr)
                        ListInsertBefore(&psFinder->sDeferred, &psEdge->sListEntry,
                                         psFinder->sDeferred.psHead);
                    else
                        ListAppend(&psFinder->sDeferred, &psEdge->sListEntry);
                }
                continue;
            }
            ClassifyRegionEdge(psFinder, psBlock, uSucc, psTarget, false);
            TakeDeferredEdgesTo(psFinder, psTarget, false, nullptr, 0);
        }
    }
    while (psFinder->sDeferred.psHead != nullptr) {
        LOOP_EDGE *psEdge = LoopEdgeFromEntry(psFinder->sDeferred.psHead);
        CODEBLOCK *psSrc = psEdge->psBlock;
        uint32_t uSucc = psEdge->uSuccIdx;
        FreeEdge(psState, &psFinder->sDeferred, psEdge);
        CODEBLOCK *psTarget = EdgeTarget(psSrc, uSucc);
        if (!BlockListContains(&psFinder->sRegion, psTarget))
            ClassifyRegionEdge(psFinder, psSrc, uSucc, psTarget, true);
    }
    FreeBlockList(psState, &psFinder->sRegion);
}

void ClassifyLoopBlockEdges(LOOP_FINDER *psFinder, CODEBLOCK *psBlock)
{
    COMPILER_STATE *psState = psFinder->psState;
    CODEBLOCK *psHeader = psFinder->psHeader;
    for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
        CODEBLOCK *psTarget = EdgeTarget(psBlock, uSucc);
        if (psTarget == psHeader) {
            AppendEdge(psState, &psFinder->psLoop->sBackEdges, psBlock, uSucc);
            continue;
        }
        if (InsideLoop(psTarget, psHeader))
            continue;
        if (IsListedInnerHeader(psFinder, psBlock))
            continue;
        LOOP_EDGE *psPending = FindEdge(&psFinder->sPendingExits, psBlock, uSucc);
        if (psPending != nullptr)
            FreeEdge(psState, &psFinder->sPendingExits, psPending);
        if (!IsAbsorbable(psFinder, psTarget, psBlock, psBlock, uSucc)) {
            AddLoopExitEdge(psState, &psFinder->psLoop->sExitGroups, psBlock, uSucc);
            continue;
        }
        psFinder->psRootBlock = psBlock;
        psFinder->uRootSuccIdx = uSucc;
        psFinder->psRootTarget = psTarget;
        Absorb(psFinder, psTarget);
        ExploreRegion(psFinder);
    }
}

/* The natural loop body: the header, then the back-edge sources from
 * predecessor uFirstBackPred on, then their predecessors breadth first,
 * never passing the header. */
void WalkLoopBody(LOOP_FINDER *psFinder, uint32_t uFirstBackPred,
                  void (*pfnStep)(LOOP_FINDER *, CODEBLOCK *))
{
    COMPILER_STATE *psState = psFinder->psState;
    CODEBLOCK *psHeader = psFinder->psHeader;
    QLU_LIST sVisited = {nullptr, nullptr};
    pfnStep(psFinder, psHeader);
    for (uint32_t uPred = uFirstBackPred; uPred < psHeader->uNumPreds; uPred++) {
        CODEBLOCK *psPred = psHeader->asPreds[uPred].psDest;
        if (psPred == psHeader || !Dominates(psState, psHeader, psPred) ||
            BlockListContains(&sVisited, psPred))
            continue;
        pfnStep(psFinder, psPred);
        AppendBlockToList(psState, &sVisited, psPred);
    }
    for (QLU_LIST_ENTRY *psEntry = sVisited.psHead; psEntry != nullptr; psEntry = psEntry->psNext) {
        CODEBLOCK *psBlock = QLU_CONTAINER_OF(psEntry, BLOCK_LIST_ENTRY, sListEntry)->psBlock;
        for (uint32_t uPred = 0; uPred < psBlock->uNumPreds; uPred++) {
            CODEBLOCK *psPred = psBlock->asPreds[uPred].psDest;
            if (psPred == psHeader || BlockListContains(&sVisited, psPred))
                continue;
            pfnStep(psFinder, psPred);
            AppendBlockToList(psState, &sVisited, psPred);
        }
    }
    FreeBlockList(psState, &sVisited);
}

void AddLoop(COMPILER_STATE *psState, QLU_LIST *psLoopList,
             std::vector<uint8_t> *pabHeadsListedLoop, CODEBLOCK *psHeader, uint32_t uFirstBackPred)
{
    LOOP_INFO *psLoop = NewRecord<LOOP_INFO>(psState);
    psLoop->psHeader = psHeader;
    ListAppend(psLoopList, &psLoop->sListEntry);
    (*pabHeadsListedLoop)[psHeader->uIdx] = 1;

    uint32_t uEntryCount = 0;
    CODEBLOCK *psEntrySrc = nullptr;
    for (uint32_t uPred = 0; uPred < psHeader->uNumPreds; uPred++) {
        CODEBLOCK *psPred = psHeader->asPreds[uPred].psDest;
        if (!BlockInLoop(psPred, psHeader)) {
            uEntryCount++;
            psEntrySrc = psPred;
        }
    }
    psLoop->bUniformEntry = uEntryCount == 1 && psEntrySrc->bUniformPred;

    LOOP_FINDER sFinder = {};
    sFinder.psState = psState;
    sFinder.pabHeadsListedLoop = pabHeadsListedLoop;
    sFinder.psLoop = psLoop;
    sFinder.psHeader = psHeader;
    WalkLoopBody(&sFinder, uFirstBackPred, CollectLoopExitEdges);
    WalkLoopBody(&sFinder, uFirstBackPred, ClassifyLoopBlockEdges);
    FreeEdgeList(psState, &sFinder.sPendingExits);
    FreeBlockList(psState, &sFinder.sAbsorbed);
}

} // namespace

void AppendBlockToList(COMPILER_STATE *psState, QLU_LIST *psList, CODEBLOCK *psBlock)
{
    BLOCK_LIST_ENTRY *psNode = NewRecord<BLOCK_LIST_ENTRY>(psState);
    psNode->psBlock = psBlock;
    ListAppend(psList, &psNode->sListEntry);
}

bool BlockListContains(const QLU_LIST *psList, const CODEBLOCK *psBlock)
{
    for (QLU_LIST_ENTRY *psEntry = psList->psHead; psEntry != nullptr; psEntry = psEntry->psNext)
        if (QLU_CONTAINER_OF(psEntry, BLOCK_LIST_ENTRY, sListEntry)->psBlock == psBlock)
            return true;
    return false;
}

/* A block is visited after its whole dominator subtree, children in order.
 * The path down the tree is kept here rather than on the caller's stack: a
 * program nests as deep as its writer likes. */
void FindLoops(COMPILER_STATE *psState, CODEBLOCK *psBlock, QLU_LIST *psLoopList)
{
    struct PATH_ENTRY {
        CODEBLOCK *psBlock;
        uint32_t uNextChild;
    };
    CFG *psCfg = psBlock->psOwner;
    std::vector<uint8_t> abHeadsListedLoop(psCfg->uNumBlocks, 0);
    for (QLU_LIST_ENTRY *psEntry = psLoopList->psHead; psEntry != nullptr;
         psEntry = psEntry->psNext) {
        const CODEBLOCK *psHeader = LoopInfoFromEntry(psEntry)->psHeader;
        if (psHeader->psOwner == psCfg)
            abHeadsListedLoop[psHeader->uIdx] = 1;
    }
    std::vector<PATH_ENTRY> asPath;
    asPath.reserve(32);
    asPath.push_back({psBlock, 0});
    while (!asPath.empty()) {
        PATH_ENTRY &sTop = asPath.back();
        CODEBLOCK *psTop = sTop.psBlock;
        if (sTop.uNextChild < psTop->sDom.uNumChildren) {
            CODEBLOCK *psChild = psTop->sDom.apsChildren[sTop.uNextChild++];
            asPath.push_back({psChild, 0});
            continue;
        }
        asPath.pop_back();
        for (uint32_t uPred = 0; uPred < psTop->uNumPreds; uPred++) {
            if (!Dominates(psState, psTop, psTop->asPreds[uPred].psDest))
                continue;
            if (abHeadsListedLoop[psTop->uIdx] == 0)
                AddLoop(psState, psLoopList, &abHeadsListedLoop, psTop, uPred);
            break;
        }
    }
}

void FreeLoopList(COMPILER_STATE *psState, QLU_LIST *psLoopList)
{
    while (psLoopList->psHead != nullptr) {
        LOOP_INFO *psLoop = LoopInfoFromEntry(psLoopList->psHead);
        while (psLoop->sExitGroups.psHead != nullptr) {
            LOOP_EXIT_GROUP *psGroup = ExitGroupFromEntry(psLoop->sExitGroups.psHead);
            while (psGroup->sExitEdges.psHead != nullptr) {
                LOOP_EXIT_EDGE *psExit = ExitEdgeFromEntry(psGroup->sExitEdges.psHead);
                ListRemove(&psGroup->sExitEdges, &psExit->sListEntry);
                PoolFree(psState, &psExit, sizeof(LOOP_EXIT_EDGE));
            }
            ListRemove(&psLoop->sExitGroups, &psGroup->sListEntry);
            PoolFree(psState, &psGroup, sizeof(LOOP_EXIT_GROUP));
        }
        FreeEdgeList(psState, &psLoop->sBackEdges);
        ListRemove(psLoopList, &psLoop->sListEntry);
        PoolFree(psState, &psLoop, sizeof(LOOP_INFO));
    }
}

void AddLoopExitEdge(COMPILER_STATE *psState, QLU_LIST *psExitGroups, CODEBLOCK *psBlock,
                     uint32_t uSuccIdx)
{
    LOOP_EXIT_GROUP *psGroup =
        FindOrAppendGroup(psState, psExitGroups, EdgeTarget(psBlock, uSuccIdx));
    for (QLU_LIST_ENTRY *psEntry = psGroup->sExitEdges.psHead; psEntry != nullptr;
         psEntry = psEntry->psNext) {
        LOOP_EXIT_EDGE *psExit = ExitEdgeFromEntry(psEntry);
        if (psExit->psRootBlock == psBlock && psExit->uRootSuccIdx == uSuccIdx &&
            psExit->psSrcBlock == psBlock && psExit->uSrcSuccIdx == uSuccIdx)
            return;
    }
    AppendExitEdge(psState, psGroup, psBlock, uSuccIdx, psBlock, uSuccIdx);
}

void AddRegionExitEdge(COMPILER_STATE *psState, QLU_LIST *psExitGroups, CODEBLOCK *psTarget,
                       CODEBLOCK *psRootBlock, uint32_t uRootSuccIdx, CODEBLOCK *psSrcBlock,
                       uint32_t uSrcSuccIdx)
{
    LOOP_EXIT_GROUP *psGroup = FindOrAppendGroup(psState, psExitGroups, psTarget);
    for (QLU_LIST_ENTRY *psEntry = psGroup->sExitEdges.psHead; psEntry != nullptr;
         psEntry = psEntry->psNext) {
        LOOP_EXIT_EDGE *psExit = ExitEdgeFromEntry(psEntry);
        if (psExit->psSrcBlock != psSrcBlock || psExit->uSrcSuccIdx != uSrcSuccIdx)
            continue;
        CODEBLOCK *psOldRoot = psExit->psRootBlock;
        if (psOldRoot == psRootBlock && psExit->uRootSuccIdx == uRootSuccIdx)
            return;
        /* Keep the root that lies later in the flow; with no order between
         * them, the one that branches more. */
        bool bTakeNew;
        if (IsReachable(psState, psOldRoot, psRootBlock))
            bTakeNew = true;
        else if (IsReachable(psState, psRootBlock, psOldRoot))
            bTakeNew = false;
        else
            bTakeNew = psRootBlock->uNumSuccs > psOldRoot->uNumSuccs;
        if (bTakeNew) {
            psExit->psRootBlock = psRootBlock;
            psExit->uRootSuccIdx = uRootSuccIdx;
        }
        return;
    }
    AppendExitEdge(psState, psGroup, psRootBlock, uRootSuccIdx, psSrcBlock, uSrcSuccIdx);
}

bool IsReachable(COMPILER_STATE *psState, CODEBLOCK *psFrom, CODEBLOCK *psTo)
{
    /* The visited list doubles as the work list. */
    QLU_LIST sVisited = {nullptr, nullptr};
    AppendBlockToList(psState, &sVisited, psFrom);
    bool bFound = false;
    for (QLU_LIST_ENTRY *psEntry = sVisited.psHead; psEntry != nullptr && !bFound;
         psEntry = psEntry->psNext) {
        CODEBLOCK *psBlock = QLU_CONTAINER_OF(psEntry, BLOCK_LIST_ENTRY, sListEntry)->psBlock;
        if (psBlock == psTo) {
            bFound = true;
            break;
        }
        for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
            CODEBLOCK *psSucc = EdgeTarget(psBlock, uSucc);
            if (!BlockListContains(&sVisited, psSucc))
                AppendBlockToList(psState, &sVisited, psSucc);
        }
    }
    FreeBlockList(psState, &sVisited);
    return bFound;
}

void MoveReachableBlocksToCFG(COMPILER_STATE *psState, CFG *psTarget, CODEBLOCK *psStop,
                              CODEBLOCK *psStart, QLU_LIST *psVisited)
{
    /* Depth first with an explicit stack, successors pushed last-first, so
     * blocks are met in the pre-order of a recursive walk without its
     * depth limit. */
    QLU_STACK *psStack = QluStackCreate(psState, sizeof(CODEBLOCK *));
    QluStackPush(psState, psStack, &psStart);
    while (!QluStackEmpty(psStack)) {
        CODEBLOCK *psBlock = *(CODEBLOCK **)QluStackTop(psStack);
        QluStackPop(psState, psStack);
        if (BlockListContains(psVisited, psBlock))
            continue;
        AppendBlockToList(psState, psVisited, psBlock);
        if (psBlock->psOwner != psTarget) {
            DetachBlockFromCFG(psState, psBlock, psBlock->psOwner);
            AttachBlockToCFG(psState, psBlock, psTarget);
        }
        if (psBlock == psStop)
            continue;
        for (uint32_t uSucc = psBlock->uNumSuccs; uSucc-- > 0;) {
            CODEBLOCK *psSucc = EdgeTarget(psBlock, uSucc);
            QluStackPush(psState, psStack, &psSucc);
        }
    }
    QluStackDelete(psState, psStack);
}
