/*
 * The predicated rebuild: a CFG becomes a tree of ICNDST ... ICNDEF ...
 * ICNDEND regions shaped by its control dependence, every block placed
 * under the branches that decide whether it runs.
 *
 * A block that several branches decide sits in several regions. It is
 * either copied into each (cheap CFGs), or emitted once: each path that
 * needs it sets a selector temporary, and the block runs under a test of
 * the selector right after the subtree of its immediate dominator, which
 * every such path has passed through. Copying is refused when the CFG
 * holds an instruction whose result depends on other instances, since a
 * copy would run under a different mask. A shared block that cannot be
 * placed there without running after code that follows it is copied all
 * the same; if it holds such an instruction, the compile stops.
 */
#include "execpred/rebuild.h"

#include <cstring>
#include <initializer_list>

#include "cfg/dominators.h"
#include "cfg/duplicate.h"
#include "cfg/loopanalysis.h"
#include "check.h"
#include "execpred/cfa.h"
#include "ir/insttab.h"
#include "ir/vregister.h"
#include "pool.h"

namespace {

uint32_t CountRegions(const CTRL_DEP_ENTRY *psNode)
{
    uint32_t uCount = 0;
    for (const CTRL_DEP_LIST_NODE *psEntry = psNode->u.sBlock.sRegions.psHead; psEntry != nullptr;
         psEntry = psEntry->psNext)
        uCount++;
    return uCount;
}

/* A region of the node is used up: its first entry goes. */
void RemoveFirstRegion(COMPILER_STATE *psState, CTRL_DEP_ENTRY *psNode)
{
    CTRL_DEP_LIST *psList = &psNode->u.sBlock.sRegions;
    CTRL_DEP_LIST_NODE *psFirst = psList->psHead;
    QLU_ASSERT(psState, psFirst != nullptr);
    psList->psHead = psFirst->psNext;
    if (psList->psTail == psFirst)
        psList->psTail = nullptr;
    PoolFree(psState, &psFirst, sizeof(CTRL_DEP_LIST_NODE));
}

uint32_t NodeIndex(CDG_REBUILD *psRebuild, const CTRL_DEP_ENTRY *psNode)
{
    const CTRL_DEP_REGION_GRAPH *psGraph = psRebuild->psGraph;
    QLU_ASSERT(psRebuild->psState,
               psNode >= psGraph->asBlocks && psNode < psGraph->asBlocks + psGraph->uNumBlocks);
    return (uint32_t)(psNode - psGraph->asBlocks);
}

uint32_t GetOrCreateSelector(CDG_REBUILD *psRebuild, const CTRL_DEP_ENTRY *psNode)
{
    uint32_t *puSelector = &psRebuild->auSelector[NodeIndex(psRebuild, psNode)];
    if (*puSelector == QLU_UNDEF)
        *puSelector = GetNextTempRegister(psRebuild->psState);
    return *puSelector;
}

INST *NewSelectorLoad(COMPILER_STATE *psState, uint32_t uSelector, uint32_t uValue,
                      const BLOCK_DEBUG_POS *psPos)
{
    INST *psLoad = AllocInst(psState, nullptr);
    SetOpcode(psState, psLoad, ILOADIMM);
    SetDest(psState, psLoad, 0, QLU_REGTYPE_TEMP, uSelector);
    SetSrc(psState, psLoad, 0, QLU_REGTYPE_IMMEDIATE, uValue);
    psLoad->sSrcPosition.uLine = psPos->uLine;
    psLoad->sSrcPosition.uColumn = psPos->uColumn;
    return psLoad;
}

CODEBLOCK *CreateSelectorSetBlock(COMPILER_STATE *psState, CFG *psCfg, uint32_t uSelector,
                                  const BLOCK_DEBUG_POS *psPos)
{
    CODEBLOCK *psBlock = AllocateBlock(psState, psCfg);
    psBlock->sDebugPos = *psPos;
    AppendInst(psState, psBlock, NewSelectorLoad(psState, uSelector, 1, psPos));
    return psBlock;
}

bool IsGraphNode(CDG_REBUILD *psRebuild, const CTRL_DEP_ENTRY *psNode)
{
    const CTRL_DEP_REGION_GRAPH *psGraph = psRebuild->psGraph;
    return psNode >= psGraph->asBlocks && psNode < psGraph->asBlocks + psGraph->uNumBlocks;
}

bool IsCopiedWhenShared(CDG_REBUILD *psRebuild, const CTRL_DEP_ENTRY *psNode)
{
    return IsGraphNode(psRebuild, psNode) &&
           psRebuild->abCopyShared[NodeIndex(psRebuild, psNode)] != 0;
}

/*
 * A shared node emitted once runs, with the rest of the region of its last
 * occurrence (up to that region's join), right after the subtree of its
 * immediate dominator K, where the enclosing region goes on at K's join.
 * That keeps program order only when every region listing the node joins
 * where K does: otherwise code after a region's join, inside K's subtree,
 * would run before the node although it follows it. Such a node is copied.
 */
void FindNodesToCopy(CDG_REBUILD *psRebuild)
{
    CTRL_DEP_REGION_GRAPH *psGraph = psRebuild->psGraph;
    for (uint32_t uNode = 0; uNode < psGraph->uNumBlocks; uNode++) {
        CTRL_DEP_ENTRY *psNode = &psGraph->asBlocks[uNode];
        psRebuild->abCopyShared[uNode] = 0;
        if (psNode->eCtrlDepType == CTRL_DEP_TYPE_EXIT_BLOCK || CountRegions(psNode) < 2)
            continue;
        CODEBLOCK *psKey = psNode->u.sBlock.psIDom;
        QLU_ASSERT(psRebuild->psState, psKey != nullptr);
        for (const CTRL_DEP_LIST_NODE *psEntry = psNode->u.sBlock.sRegions.psHead;
             psEntry != nullptr; psEntry = psEntry->psNext) {
            const CODEBLOCK *psBranch = psEntry->psEntry->u.sRegion.psParent->u.sBlock.psBlock;
            if (psBranch->sPostDom.psParent != psKey->sPostDom.psParent)
                psRebuild->abCopyShared[uNode] = 1;
        }
    }
}

/* The block new blocks around psBlock's code belong to, loop-wise. */
CODEBLOCK *LoopHeaderFor(COMPILER_STATE *psState, CODEBLOCK *psBlock)
{
    return IsLoopHeader(psState, psBlock) ? psBlock : psBlock->psLoopHeader;
}

/* The sharing rules: false when the node is not emitted here (only its
 * selector is set); *pbDuplicate turns on when it will be emitted again. */
bool ApplySharingRules(CDG_REBUILD *psRebuild, CTRL_DEP_ENTRY *psNode, bool *pbDuplicate,
                       CODEBLOCK **ppsStart, CODEBLOCK **ppsEnd, bool *pbDelayed, bool *pbLast)
{
    COMPILER_STATE *psState = psRebuild->psState;
    if (*pbDuplicate)
        return true;
    CODEBLOCK *psBlock = psNode->u.sBlock.psBlock;
    uint32_t uRegions = CountRegions(psNode);
    uint32_t uSelector = QLU_UNDEF;
    if (uRegions >= 2) {
        RemoveFirstRegion(psState, psNode);
        if (!psRebuild->bAvoid || IsCopiedWhenShared(psRebuild, psNode)) {
            *pbDuplicate = true;
            return true;
        }
        uSelector = GetOrCreateSelector(psRebuild, psNode);
    } else if (psRebuild->bAvoid && uRegions == 1 && IsGraphNode(psRebuild, psNode) &&
               psRebuild->auSelector[NodeIndex(psRebuild, psNode)] != QLU_UNDEF) {
        uSelector = psRebuild->auSelector[NodeIndex(psRebuild, psNode)];
        *pbLast = true;
    } else {
        return true;
    }
    *ppsStart = *ppsEnd =
        CreateSelectorSetBlock(psState, psRebuild->psCfg, uSelector, &psBlock->sDebugPos);
    *pbDelayed = true;
    return false;
}

void RebuildCondNode(CDG_REBUILD *psRebuild, CTRL_DEP_ENTRY *psNode, bool bDuplicate,
                     CODEBLOCK **ppsStart, CODEBLOCK **ppsEnd)
{
    COMPILER_STATE *psState = psRebuild->psState;
    CODEBLOCK *psBlock = psNode->u.sBlock.psBlock;
    CTRL_DEP_ENTRY *psTrue = psNode->u.sBlock.u.sCond.psTrueSucc;
    CTRL_DEP_ENTRY *psFalse = psNode->u.sBlock.u.sCond.psFalseSucc;
    if (psTrue == nullptr && psFalse == nullptr) {
        CODEBLOCK *psOut;
        if (psBlock == psRebuild->psReturnBlock)
            psOut = AllocJumpBlock(psState, psRebuild->psCfg, IRETURN, psBlock->psLoopHeader);
        else
            psOut = bDuplicate ? DuplicateBlockForRebuild(psRebuild, psBlock) : psBlock;
        *ppsStart = *ppsEnd = psOut;
        return;
    }

    QLU_ASSERT(psState, psBlock->eType == CBTYPE_COND);
    /* Read before the block is re-linked, which releases its condition. */
    ARG sPred = psBlock->u.sCond.sPredSrc;
    QLU_ASSERT(psState,
               sPred.uType == QLU_REGTYPE_PREDICATE || sPred.uType == QLU_REGTYPE_IFEXITPRED);
    uint32_t eGroupOp = psBlock->u.sCond.eGroupOp;
    bool bStatic = psBlock->bStatic != 0;
    uint8_t bUniformPred = psBlock->bUniformPred;

    CODEBLOCK *psHead = bDuplicate ? DuplicateBlockForRebuild(psRebuild, psBlock) : psBlock;
    CODEBLOCK *psRegionStart, *psRegionEnd, *psCndst, *psEnd, *psElse = nullptr;
    if (psTrue != nullptr) {
        RebuildCDGRegion(psRebuild, psTrue, bDuplicate, &psRegionStart, &psRegionEnd);
        psCndst = NewCndBlock(psRebuild, psBlock, ICNDST, &sPred, 0);
        psEnd = NewCndBlock(psRebuild, psBlock, ICNDEND, nullptr, 0);
        if (psFalse != nullptr) {
            psElse = NewCndBlock(psRebuild, psBlock, ICNDEF, nullptr, 1);
            CODEBLOCK *psFalseStart, *psFalseEnd;
            RebuildCDGRegion(psRebuild, psFalse, bDuplicate, &psFalseStart, &psFalseEnd);
            SetBlockExecPredCond(psState, psElse, psFalseStart, psEnd, bStatic);
            SetBlockUncond(psState, psRegionEnd, psElse);
            psRegionEnd = psFalseEnd;
        }
    } else {
        bool bNegate;
        eGroupOp = InvertGroupOp(psState, eGroupOp, &bNegate);
        RebuildCDGRegion(psRebuild, psFalse, bDuplicate, &psRegionStart, &psRegionEnd);
        psCndst = NewCndBlock(psRebuild, psBlock, ICNDST, &sPred, bNegate ? 1 : 0);
        psEnd = NewCndBlock(psRebuild, psBlock, ICNDEND, nullptr, 0);
    }
    SetBlockExecPredCond(psState, psCndst, psRegionStart, psElse != nullptr ? psElse : psEnd,
                         bStatic);
    psCndst->u.sCond.eGroupOp = eGroupOp;
    SetBlockUncond(psState, psRegionEnd, psEnd);
    for (CODEBLOCK *psNew : {psCndst, psEnd, psElse})
        if (psNew != nullptr)
            psNew->bUniformPred = bUniformPred;
    SetBlockUncond(psState, psHead, psCndst);
    *ppsStart = psHead;
    *ppsEnd = psEnd;
}

/* Opens the first trail keyed by psKey: the selectors it waits on are reset
 * at the region's start and its nodes become the true region of a new
 * test of the selector; returns that test's node, or none. */
CTRL_DEP_ENTRY *OpenDelayedTrail(CDG_REBUILD *psRebuild, CODEBLOCK *psKey, CTRL_DEP_ENTRY *psRegion,
                                 CODEBLOCK **ppsReset, CODEBLOCK **ppsRegionStart)
{
    COMPILER_STATE *psState = psRebuild->psState;
    DELAYED_TRAIL **ppsTrail = &psRebuild->psTrails;
    while (*ppsTrail != nullptr && (*ppsTrail)->psKey != psKey)
        ppsTrail = &(*ppsTrail)->psNext;
    DELAYED_TRAIL *psTrail = *ppsTrail;
    if (psTrail == nullptr)
        return nullptr;
    *ppsTrail = psTrail->psNext;

    QLU_ASSERT(psState, psTrail->psLink != nullptr);
    CTRL_DEP_ENTRY *psHeadNode = psTrail->psLink->psEntry;
    uint32_t *puSelector = &psRebuild->auSelector[NodeIndex(psRebuild, psHeadNode)];
    QLU_ASSERT(psState, *puSelector != QLU_UNDEF);
    uint32_t uSelector = *puSelector;
    *puSelector = QLU_UNDEF;

    if (*ppsReset == nullptr) {
        CODEBLOCK *psReset = AllocateBlock(psState, psRebuild->psCfg);
        const CTRL_DEP_ENTRY *psParent = psRegion->u.sRegion.psParent;
        if (psParent != nullptr && psParent->eCtrlDepType != CTRL_DEP_TYPE_REGION)
            psReset->sDebugPos = psParent->u.sBlock.psBlock->sDebugPos;
        psReset->psLoopHeader = (*ppsRegionStart)->psLoopHeader;
        SetBlockUncond(psState, psReset, *ppsRegionStart);
        *ppsRegionStart = psReset;
        *ppsReset = psReset;
    }
    AppendInst(psState, *ppsReset, NewSelectorLoad(psState, uSelector, 0, &(*ppsReset)->sDebugPos));

    ARG sPred;
    CODEBLOCK *psTest = CreateSelectorTestBlock(psState, uSelector, 1, &sPred, psRebuild->psCfg,
                                                &psHeadNode->u.sBlock.psBlock->sDebugPos);
    psTest->psLoopHeader = (*ppsRegionStart)->psLoopHeader;
    /* Both edges are replaced when the test is rebuilt; for now it needs a
     * successor pair to carry its condition. */
    SetBlockConditional(psState, psTest, &sPred, psRebuild->psCfg->psExit, psRebuild->psCfg->psExit,
                        false);

    REBUILD_NODE *psNew = (REBUILD_NODE *)PoolAlloc(psState, sizeof(REBUILD_NODE));
    memset(psNew, 0, sizeof(*psNew));
    psNew->psNext = psRebuild->psNewNodes;
    psRebuild->psNewNodes = psNew;
    psNew->sTrail.eCtrlDepType = CTRL_DEP_TYPE_REGION;
    psNew->sTrail.u.sRegion.psParent = &psNew->sTest;
    /* The trail's members stay in the list of the region they came from;
     * the new region borrows them from the link on. */
    psNew->sTrail.u.sRegion.sMembers.psHead = psTrail->psLink;
    psNew->sTest.eCtrlDepType = CTRL_DEP_TYPE_COND_BLOCK;
    psNew->sTest.u.sBlock.psBlock = psTest;
    psNew->sTest.u.sBlock.u.sCond.uPredNum = sPred.uNumber;
    psNew->sTest.u.sBlock.u.sCond.psTrueSucc = &psNew->sTrail;
    PoolFree(psState, &psTrail, sizeof(DELAYED_TRAIL));
    return &psNew->sTest;
}

/* What follows a child of a region: a delayed child ends the region (the
 * rest of it waits for the selector test), and a child that dominates
 * shared nodes is followed by their tests. Returns whether to stop. */
bool ProcessDelayedTrails(CDG_REBUILD *psRebuild, CTRL_DEP_LIST_NODE *psChildLink, bool bDelayed,
                          bool bLast)
{
    COMPILER_STATE *psState = psRebuild->psState;
    CTRL_DEP_ENTRY *psChild = psChildLink->psEntry;
    if (bLast) {
        QLU_ASSERT(psState, psChild->u.sBlock.psIDom != nullptr);
        DELAYED_TRAIL *psTrail = (DELAYED_TRAIL *)PoolAlloc(psState, sizeof(DELAYED_TRAIL));
        psTrail->psKey = psChild->u.sBlock.psIDom;
        psTrail->psLink = psChildLink;
        /* Appended: trails with one key open in the order they closed. */
        DELAYED_TRAIL **ppsTail = &psRebuild->psTrails;
        while (*ppsTail != nullptr)
            ppsTail = &(*ppsTail)->psNext;
        psTrail->psNext = nullptr;
        *ppsTail = psTrail;
        return true;
    }
    if (bDelayed) {
        /* The rest of this region is reached again with the node. */
        for (CTRL_DEP_LIST_NODE *psSibling = psChildLink->psNext; psSibling != nullptr;
             psSibling = psSibling->psNext)
            RemoveFirstRegion(psState, psSibling->psEntry);
        return true;
    }
    return false;
}

} // namespace

CODEBLOCK *NewCndBlock(CDG_REBUILD *psRebuild, CODEBLOCK *psReference, uint32_t eOpcode,
                       const ARG *psCondition, uint32_t uSense)
{
    COMPILER_STATE *psState = psRebuild->psState;
    CODEBLOCK *psBlock = AllocateBlock(psState, psRebuild->psCfg);
    psBlock->psLoopHeader = LoopHeaderFor(psState, psReference);
    AppendCndInst(psState, psRebuild->asEMCReg, psBlock, eOpcode, psCondition, uSense, 0, 1);
    return psBlock;
}

CODEBLOCK *DuplicateBlockForRebuild(CDG_REBUILD *psRebuild, CODEBLOCK *psBlock)
{
    COMPILER_STATE *psState = psRebuild->psState;
    bool bCrossInstance;
    GetBlockRebuildCost(psState, psBlock, psRebuild->psCfgSizeMap, &bCrossInstance);
    if (bCrossInstance)
        QLU_ABORT(psState, UF_ERR_INTERNAL,
                  "a shared block that depends on other instances would have to be copied");
    CODEBLOCK *psCopy = AllocateBlock(psState, psBlock->psOwner);
    DuplicateBlock(psState, psCopy, psBlock);
    psCopy->psLoopHeader = psBlock->psLoopHeader;
    psCopy->bStatic = psBlock->bStatic;
    psCopy->bUniformPred = psBlock->bUniformPred;
    if ((psCopy->uFlags & QLU_CODEBLOCK_SUBCFG) != 0)
        FinaliseSerialSwitches(psState, psRebuild->asEMCReg, psCopy->psSubCfg);
    return psCopy;
}

void RebuildCDGNode(CDG_REBUILD *psRebuild, CTRL_DEP_ENTRY *psNode, bool bDuplicate,
                    CODEBLOCK **ppsStart, CODEBLOCK **ppsEnd, bool *pbDelayed, bool *pbLast)
{
    COMPILER_STATE *psState = psRebuild->psState;
    *pbDelayed = false;
    *pbLast = false;
    QLU_ASSERT(psState, psNode->eCtrlDepType == CTRL_DEP_TYPE_COND_BLOCK ||
                            psNode->eCtrlDepType == CTRL_DEP_TYPE_SWITCH_BLOCK);
    if (!ApplySharingRules(psRebuild, psNode, &bDuplicate, ppsStart, ppsEnd, pbDelayed, pbLast))
        return;
    if (psNode->eCtrlDepType == CTRL_DEP_TYPE_SWITCH_BLOCK)
        BuildSwitchFromCDG(psRebuild, psNode, bDuplicate, ppsStart, ppsEnd);
    else
        RebuildCondNode(psRebuild, psNode, bDuplicate, ppsStart, ppsEnd);
}

void RebuildCDGRegion(CDG_REBUILD *psRebuild, CTRL_DEP_ENTRY *psRegion, bool bDuplicate,
                      CODEBLOCK **ppsStart, CODEBLOCK **ppsEnd)
{
    COMPILER_STATE *psState = psRebuild->psState;
    QLU_ASSERT(psState, psRegion->eCtrlDepType == CTRL_DEP_TYPE_REGION);
    CODEBLOCK *psStart = nullptr, *psEnd = nullptr, *psReset = nullptr;
    auto Append = [&](CODEBLOCK *psFirst, CODEBLOCK *psLast) {
        if (psEnd == nullptr)
            psStart = psFirst;
        else
            SetBlockUncond(psState, psEnd, psFirst);
        psEnd = psLast;
    };
    for (CTRL_DEP_LIST_NODE *psLink = psRegion->u.sRegion.sMembers.psHead; psLink != nullptr;
         psLink = psLink->psNext) {
        CODEBLOCK *psFirst, *psLast;
        bool bDelayed, bLast;
        RebuildCDGNode(psRebuild, psLink->psEntry, bDuplicate, &psFirst, &psLast, &bDelayed,
                       &bLast);
        Append(psFirst, psLast);
        if (ProcessDelayedTrails(psRebuild, psLink, bDelayed, bLast))
            break;
        /* Every trail the child closes opens here, one test after another. */
        CODEBLOCK *psKey = psLink->psEntry->u.sBlock.psBlock;
        CTRL_DEP_ENTRY *psTest;
        while ((psTest = OpenDelayedTrail(psRebuild, psKey, psRegion, &psReset, &psStart)) !=
               nullptr) {
            RebuildCDGNode(psRebuild, psTest, bDuplicate, &psFirst, &psLast, &bDelayed, &bLast);
            QLU_ASSERT(psState, !bDelayed);
            Append(psFirst, psLast);
        }
    }
    if (psStart == nullptr) {
        psStart = psEnd = AllocateBlock(psState, psRebuild->psCfg);
    }
    *ppsStart = psStart;
    *ppsEnd = psEnd;
}

void RebuildCFGFromCDG(COMPILER_STATE *psState, ARG *asEMCReg, CFG *psCfg, uint32_t eMode,
                       RBTREE *psCfgSizeMap)
{
    QLU_ASSERT(psState, eMode == EXECPRED_DUP_MODE_LOOP || eMode == EXECPRED_DUP_MODE_FUNCTION);
    CODEBLOCK *psOldEntry = psCfg->psEntry;
    CODEBLOCK *psOldExit = psCfg->psExit;

    /* A frame whose entry decides the whole CFG: its true region lists the
     * top level in order. */
    CODEBLOCK *psFrameEntry = AllocateBlock(psState, psCfg);
    CODEBLOCK *psFrameExit = AllocateBlock(psState, psCfg);
    SetBlockUncond(psState, psOldExit, psFrameExit);
    ARG sFramePred;
    InitArg(&sFramePred);
    sFramePred.uType = QLU_REGTYPE_PREDICATE;
    sFramePred.uNumber = GetNextPredicateRegister(psState);
    SetBlockConditional(psState, psFrameEntry, &sFramePred, psOldEntry, psFrameExit, false);
    psCfg->psEntry = psFrameEntry;
    SetCFGExit(psState, psFrameExit);
    UpdateDominators(psState, psCfg);

    CDG_REBUILD sRebuild = {};
    sRebuild.psState = psState;
    sRebuild.asEMCReg = asEMCReg;
    sRebuild.psCfg = psCfg;
    sRebuild.psGraph = CreateCtrlDepRegionGraph(psState, psCfg, true);
    sRebuild.psCfgSizeMap = psCfgSizeMap;
    sRebuild.psReturnBlock = eMode == EXECPRED_DUP_MODE_FUNCTION ? psOldExit : nullptr;

    DUP_COST sCost;
    CostCFGForRebuild(psState, sRebuild.psGraph, psCfg, psCfgSizeMap, &sCost);
    sRebuild.bAvoid = ShouldAvoidDuplication(&sCost, DuplicationBudgetSpent(psCfgSizeMap));
    RecordRebuildSize(psState, psCfgSizeMap, psCfg, &sCost, sRebuild.bAvoid);

    uint32_t uNodes = sRebuild.psGraph->uNumBlocks;
    /* A node adds at most a start, an else and an end block (copies of shared nodes may add
     * more): room for them at once rather than a copy of the block array for each. */
    ReserveBlockCapacity(psState, psCfg, 3 * uNodes);
    sRebuild.auSelector = (uint32_t *)PoolAlloc(psState, uNodes * (uint32_t)sizeof(uint32_t));
    for (uint32_t uNode = 0; uNode < uNodes; uNode++)
        sRebuild.auSelector[uNode] = QLU_UNDEF;
    sRebuild.abCopyShared = (uint8_t *)PoolAlloc(psState, uNodes);
    FindNodesToCopy(&sRebuild);

    CTRL_DEP_ENTRY *psTop =
        sRebuild.psGraph->asBlocks[psFrameEntry->uIdx].u.sBlock.u.sCond.psTrueSucc;
    QLU_ASSERT(psState, psTop != nullptr);
    CODEBLOCK *psStart, *psEnd;
    RebuildCDGRegion(&sRebuild, psTop, false, &psStart, &psEnd);
    QLU_ASSERT(psState, sRebuild.psTrails == nullptr);

    psCfg->psEntry = psStart;
    ReleaseBlockTypeData(psState, psFrameExit);
    psFrameExit->eType = CBTYPE_UNDEFINED;
    if (eMode == EXECPRED_DUP_MODE_FUNCTION)
        SetBlockUncond(psState, psEnd, psOldExit);
    else
        QLU_ASSERT(psState, psEnd == psOldExit);
    SetCFGExit(psState, psOldExit);
    RemoveSuccessorEdges(psState, psFrameEntry, nullptr);
    FreeBlockIfUnreferenced(psState, psFrameEntry);
    FreeBlockIfUnreferenced(psState, psFrameExit);
    psCfg->psEntry->sDom.psParent = nullptr;
    psCfg->pfnBlockOrder = nullptr;

    while (sRebuild.psNewNodes != nullptr) {
        REBUILD_NODE *psNew = sRebuild.psNewNodes;
        sRebuild.psNewNodes = psNew->psNext;
        PoolFree(psState, &psNew, sizeof(REBUILD_NODE));
    }
    PoolFree(psState, &sRebuild.auSelector, uNodes * (uint32_t)sizeof(uint32_t));
    PoolFree(psState, &sRebuild.abCopyShared, uNodes);
    FreeCtrlDepRegionGraph(psState, &sRebuild.psGraph);

    if (eMode == EXECPRED_DUP_MODE_FUNCTION)
        BypassReturnBlocks(psState, psOldExit);
    /* The trees still name the frame and the bypassed return blocks, which
     * are gone; a copy of this CFG (a loop block being duplicated) copies
     * its trees. */
    UpdateDominators(psState, psCfg);
    TrimBlockCapacity(psState, psCfg);
}
