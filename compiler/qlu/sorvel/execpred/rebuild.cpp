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
#include <vector>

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

namespace {

/*
 * The rebuild descends the region graph as deep as the CFG nests, so it
 * keeps its own stack of the regions and nodes it is inside instead of
 * taking the caller's: a program nests as deep as its writer likes. A frame
 * is resumed with the piece the frame above it made, in the order the
 * graph's nesting gives, so blocks are made as one call per region and node
 * would make them.
 */
enum REBUILD_STEP {
    /* A region rebuilding its members, and the trails they close. */
    STEP_REGION,
    /* A conditional node waiting for its true region, its false region
     * after the true one, or its false region alone. */
    STEP_COND_TRUE,
    STEP_COND_FALSE,
    STEP_COND_FALSE_ONLY,
    /* A switch node (the innermost of the switch stack) waiting for a case
     * body. */
    STEP_SWITCH_BODY,
};

/* What a region or node made. Through bDelayed and bLast a node tells that
 * only a selector was set. */
struct REBUILD_PIECE {
    CODEBLOCK *psStart, *psEnd;
    bool bDelayed, bLast;
};

struct REGION_STATE {
    CTRL_DEP_ENTRY *psRegion;
    /* The member being rebuilt, and while bInTrail the test of a trail it
     * closed; psKey is the member's block, which keys its trails. */
    CTRL_DEP_LIST_NODE *psLink;
    bool bInTrail;
    CODEBLOCK *psKey;
    CODEBLOCK *psStart, *psEnd, *psReset;
};

struct COND_STATE {
    CTRL_DEP_ENTRY *psNode;
    /* Read before the block is re-linked, which releases its condition. */
    ARG sPred;
    uint32_t eGroupOp;
    bool bStatic, bNegate;
    uint8_t bUniformPred;
    CODEBLOCK *psHead, *psRegionStart, *psRegionEnd, *psCndst, *psEnd, *psElse;
};

struct REBUILD_FRAME {
    REBUILD_STEP eStep;
    bool bDuplicate;
    union {
        REGION_STATE sRegion;
        COND_STATE sCond;
    } u;
};

struct REBUILD_STACK {
    std::vector<REBUILD_FRAME> asFrames;
    std::vector<SWITCH_REBUILD> asSwitches;
};

void PushRegion(CDG_REBUILD *psRebuild, REBUILD_STACK *psStack, CTRL_DEP_ENTRY *psRegion,
                bool bDuplicate)
{
    QLU_ASSERT(psRebuild->psState, psRegion->eCtrlDepType == CTRL_DEP_TYPE_REGION);
    REBUILD_FRAME sFrame;
    memset(&sFrame, 0, sizeof(sFrame));
    sFrame.eStep = STEP_REGION;
    sFrame.bDuplicate = bDuplicate;
    sFrame.u.sRegion.psRegion = psRegion;
    sFrame.u.sRegion.psLink = psRegion->u.sRegion.sMembers.psHead;
    psStack->asFrames.push_back(sFrame);
}

/* Starts the rebuild of a node: true when its piece is made at once, else
 * the frames that make it are on the stack. */
bool StartNode(CDG_REBUILD *psRebuild, REBUILD_STACK *psStack, CTRL_DEP_ENTRY *psNode,
               bool bDuplicate, REBUILD_PIECE *psPiece)
{
    COMPILER_STATE *psState = psRebuild->psState;
    *psPiece = {};
    QLU_ASSERT(psState, psNode->eCtrlDepType == CTRL_DEP_TYPE_COND_BLOCK ||
                            psNode->eCtrlDepType == CTRL_DEP_TYPE_SWITCH_BLOCK);
    if (!ApplySharingRules(psRebuild, psNode, &bDuplicate, &psPiece->psStart, &psPiece->psEnd,
                           &psPiece->bDelayed, &psPiece->bLast))
        return true;
    if (psNode->eCtrlDepType == CTRL_DEP_TYPE_SWITCH_BLOCK) {
        psStack->asSwitches.emplace_back();
        SWITCH_REBUILD *psSwitch = &psStack->asSwitches.back();
        BeginSwitchRebuild(psRebuild, psNode, bDuplicate, psSwitch);
        CTRL_DEP_ENTRY *psRegion = NextSwitchCaseRegion(psRebuild, psSwitch);
        if (psRegion == nullptr) {
            FinishSwitchRebuild(psRebuild, psSwitch, &psPiece->psStart, &psPiece->psEnd);
            psStack->asSwitches.pop_back();
            return true;
        }
        REBUILD_FRAME sFrame;
        memset(&sFrame, 0, sizeof(sFrame));
        sFrame.eStep = STEP_SWITCH_BODY;
        sFrame.bDuplicate = bDuplicate;
        psStack->asFrames.push_back(sFrame);
        PushRegion(psRebuild, psStack, psRegion, bDuplicate);
        return false;
    }

    CODEBLOCK *psBlock = psNode->u.sBlock.psBlock;
    CTRL_DEP_ENTRY *psTrue = psNode->u.sBlock.u.sCond.psTrueSucc;
    CTRL_DEP_ENTRY *psFalse = psNode->u.sBlock.u.sCond.psFalseSucc;
    if (psTrue == nullptr && psFalse == nullptr) {
        CODEBLOCK *psOut;
        if (psBlock == psRebuild->psReturnBlock)
            psOut = AllocJumpBlock(psState, psRebuild->psCfg, IRETURN, psBlock->psLoopHeader);
        else
            psOut = bDuplicate ? DuplicateBlockForRebuild(psRebuild, psBlock) : psBlock;
        psPiece->psStart = psPiece->psEnd = psOut;
        return true;
    }

    QLU_ASSERT(psState, psBlock->eType == CBTYPE_COND);
    REBUILD_FRAME sFrame;
    memset(&sFrame, 0, sizeof(sFrame));
    sFrame.bDuplicate = bDuplicate;
    COND_STATE *psCond = &sFrame.u.sCond;
    psCond->psNode = psNode;
    psCond->sPred = psBlock->u.sCond.sPredSrc;
    QLU_ASSERT(psState, psCond->sPred.uType == QLU_REGTYPE_PREDICATE ||
                            psCond->sPred.uType == QLU_REGTYPE_IFEXITPRED);
    psCond->eGroupOp = psBlock->u.sCond.eGroupOp;
    psCond->bStatic = psBlock->bStatic != 0;
    psCond->bUniformPred = psBlock->bUniformPred;
    psCond->psHead = bDuplicate ? DuplicateBlockForRebuild(psRebuild, psBlock) : psBlock;
    CTRL_DEP_ENTRY *psRegion = psTrue;
    sFrame.eStep = STEP_COND_TRUE;
    if (psTrue == nullptr) {
        psCond->eGroupOp = InvertGroupOp(psState, psCond->eGroupOp, &psCond->bNegate);
        psRegion = psFalse;
        sFrame.eStep = STEP_COND_FALSE_ONLY;
    }
    psStack->asFrames.push_back(sFrame);
    PushRegion(psRebuild, psStack, psRegion, bDuplicate);
    return false;
}

/* The conditional node of the top frame goes on with the region it waited
 * for: true when its piece is made. */
bool ResumeCond(CDG_REBUILD *psRebuild, REBUILD_STACK *psStack, const REBUILD_PIECE &sRegion,
                REBUILD_PIECE *psPiece)
{
    COMPILER_STATE *psState = psRebuild->psState;
    REBUILD_FRAME *psFrame = &psStack->asFrames.back();
    COND_STATE *psCond = &psFrame->u.sCond;
    CODEBLOCK *psBlock = psCond->psNode->u.sBlock.psBlock;
    switch (psFrame->eStep) {
    case STEP_COND_TRUE: {
        psCond->psRegionStart = sRegion.psStart;
        psCond->psRegionEnd = sRegion.psEnd;
        psCond->psCndst = NewCndBlock(psRebuild, psBlock, ICNDST, &psCond->sPred, 0);
        psCond->psEnd = NewCndBlock(psRebuild, psBlock, ICNDEND, nullptr, 0);
        CTRL_DEP_ENTRY *psFalse = psCond->psNode->u.sBlock.u.sCond.psFalseSucc;
        if (psFalse != nullptr) {
            psCond->psElse = NewCndBlock(psRebuild, psBlock, ICNDEF, nullptr, 1);
            psFrame->eStep = STEP_COND_FALSE;
            PushRegion(psRebuild, psStack, psFalse, psFrame->bDuplicate);
            return false;
        }
        break;
    }
    case STEP_COND_FALSE:
        SetBlockExecPredCond(psState, psCond->psElse, sRegion.psStart, psCond->psEnd,
                             psCond->bStatic);
        SetBlockUncond(psState, psCond->psRegionEnd, psCond->psElse);
        psCond->psRegionEnd = sRegion.psEnd;
        break;
    default:
        QLU_ASSERT(psState, psFrame->eStep == STEP_COND_FALSE_ONLY);
        psCond->psRegionStart = sRegion.psStart;
        psCond->psRegionEnd = sRegion.psEnd;
        psCond->psCndst =
            NewCndBlock(psRebuild, psBlock, ICNDST, &psCond->sPred, psCond->bNegate ? 1 : 0);
        psCond->psEnd = NewCndBlock(psRebuild, psBlock, ICNDEND, nullptr, 0);
        break;
    }
    CODEBLOCK *psCndst = psCond->psCndst;
    SetBlockExecPredCond(psState, psCndst, psCond->psRegionStart,
                         psCond->psElse != nullptr ? psCond->psElse : psCond->psEnd,
                         psCond->bStatic);
    psCndst->u.sCond.eGroupOp = psCond->eGroupOp;
    SetBlockUncond(psState, psCond->psRegionEnd, psCond->psEnd);
    for (CODEBLOCK *psNew : {psCndst, psCond->psEnd, psCond->psElse})
        if (psNew != nullptr)
            psNew->bUniformPred = psCond->bUniformPred;
    SetBlockUncond(psState, psCond->psHead, psCndst);
    *psPiece = {psCond->psHead, psCond->psEnd, false, false};
    psStack->asFrames.pop_back();
    return true;
}

/* The region of the top frame goes on, after the piece of its member or
 * trail test when bPiece: true when its own piece is made, false when it
 * started a node whose frames are on the stack. */
bool ResumeRegion(CDG_REBUILD *psRebuild, REBUILD_STACK *psStack, bool bPiece,
                  REBUILD_PIECE *psPiece)
{
    COMPILER_STATE *psState = psRebuild->psState;
    for (;;) {
        REBUILD_FRAME *psFrame = &psStack->asFrames.back();
        REGION_STATE *psRegion = &psFrame->u.sRegion;
        if (bPiece) {
            bPiece = false;
            if (psRegion->psEnd == nullptr)
                psRegion->psStart = psPiece->psStart;
            else
                SetBlockUncond(psState, psRegion->psEnd, psPiece->psStart);
            psRegion->psEnd = psPiece->psEnd;
            if (psRegion->bInTrail) {
                QLU_ASSERT(psState, !psPiece->bDelayed);
            } else {
                if (ProcessDelayedTrails(psRebuild, psRegion->psLink, psPiece->bDelayed,
                                         psPiece->bLast)) {
                    psRegion->psLink = nullptr;
                    continue;
                }
                psRegion->psKey = psRegion->psLink->psEntry->u.sBlock.psBlock;
            }
            /* Every trail the member closes opens here, one test after
             * another. */
            CTRL_DEP_ENTRY *psTest =
                OpenDelayedTrail(psRebuild, psRegion->psKey, psRegion->psRegion, &psRegion->psReset,
                                 &psRegion->psStart);
            if (psTest != nullptr) {
                psRegion->bInTrail = true;
                if (!StartNode(psRebuild, psStack, psTest, psFrame->bDuplicate, psPiece))
                    return false;
                bPiece = true;
                continue;
            }
            psRegion->bInTrail = false;
            psRegion->psLink = psRegion->psLink->psNext;
        }
        if (psRegion->psLink == nullptr) {
            if (psRegion->psStart == nullptr)
                psRegion->psStart = psRegion->psEnd = AllocateBlock(psState, psRebuild->psCfg);
            *psPiece = {psRegion->psStart, psRegion->psEnd, false, false};
            psStack->asFrames.pop_back();
            return true;
        }
        if (!StartNode(psRebuild, psStack, psRegion->psLink->psEntry, psFrame->bDuplicate, psPiece))
            return false;
        bPiece = true;
    }
}

} // namespace

void RebuildCDGRegion(CDG_REBUILD *psRebuild, CTRL_DEP_ENTRY *psRegion, bool bDuplicate,
                      CODEBLOCK **ppsStart, CODEBLOCK **ppsEnd)
{
    COMPILER_STATE *psState = psRebuild->psState;
    REBUILD_STACK sStack;
    sStack.asFrames.reserve(32);
    PushRegion(psRebuild, &sStack, psRegion, bDuplicate);
    /* The piece the frame on top is resumed with, when bPiece. */
    REBUILD_PIECE sPiece = {};
    bool bPiece = false;
    while (!sStack.asFrames.empty()) {
        REBUILD_FRAME *psFrame = &sStack.asFrames.back();
        switch (psFrame->eStep) {
        case STEP_REGION:
            bPiece = ResumeRegion(psRebuild, &sStack, bPiece, &sPiece);
            break;
        case STEP_SWITCH_BODY: {
            QLU_ASSERT(psState, bPiece && !sStack.asSwitches.empty());
            SWITCH_REBUILD *psSwitch = &sStack.asSwitches.back();
            TakeSwitchCaseBody(psRebuild, psSwitch, sPiece.psStart, sPiece.psEnd);
            CTRL_DEP_ENTRY *psNext = NextSwitchCaseRegion(psRebuild, psSwitch);
            if (psNext != nullptr) {
                PushRegion(psRebuild, &sStack, psNext, psFrame->bDuplicate);
                bPiece = false;
                break;
            }
            sPiece = {};
            FinishSwitchRebuild(psRebuild, psSwitch, &sPiece.psStart, &sPiece.psEnd);
            sStack.asSwitches.pop_back();
            sStack.asFrames.pop_back();
            break;
        }
        default: {
            QLU_ASSERT(psState, bPiece);
            REBUILD_PIECE sRegionPiece = sPiece;
            bPiece = ResumeCond(psRebuild, &sStack, sRegionPiece, &sPiece);
            break;
        }
        }
    }
    QLU_ASSERT(psState, bPiece);
    *ppsStart = sPiece.psStart;
    *ppsEnd = sPiece.psEnd;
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
