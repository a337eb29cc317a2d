/*
 * Whether the predicated rebuild may copy a node that sits in several
 * regions into each of them, or must emit it once behind a selector.
 *
 * The cost of the copied form is counted on the region graph bottom-up:
 * a block's cost, with everything below it, goes to the parent of every
 * region that lists it, so a node listed k times counts k times.
 */
#include "execpred/execpred.h"

#include "check.h"

namespace {

/* Instructions whose results depend on what other instances compute:
 * a copy run under a different mask would see other neighbours. */
const uint32_t g_aeCrossInstanceOpcodes[] = {
    IFDSX,       IFDSY,           IFDSX_FINE, IFDSY_FINE,          ISMP,         ISMPBIAS,
    IMOVUNIFORM, IBROADCAST_SAFE, IBROADCAST, ISELECT_FIRST_VALID, ISHADERGROUP,
};

// Clamps at UINT32_MAX instead of wrapping. Costs can double at each level of nested sharing, and
// a wrapped total would look small and let a huge rebuild through the limits. The test subtracts
// from the maximum, so it cannot overflow itself.
uint32_t SaturatingAdd(uint32_t uA, uint32_t uB)
{
    return uA > UINT32_MAX - uB ? UINT32_MAX : uA + uB;
}

/* Per-block state of the costing walk. */
typedef struct _BLOCK_COST {
    uint32_t uCost;       /* own cost, then with everything below */
    uint32_t uChildCount; /* region members not yet added */
} BLOCK_COST;

// A null region, a side that controls no block, counts as zero, so callers can pass either side of
// a conditional unchecked.
uint32_t RegionMemberCount(COMPILER_STATE *psState, const CTRL_DEP_ENTRY *psRegion)
{
    if (psRegion == nullptr)
        return 0;
    QLU_ASSERT(psState, psRegion->eCtrlDepType == CTRL_DEP_TYPE_REGION);
    uint32_t uCount = 0;
    for (const CTRL_DEP_LIST_NODE *psNode = psRegion->u.sRegion.sMembers.psHead; psNode != nullptr;
         psNode = psNode->psNext)
        uCount++;
    return uCount;
}

// Counts memberships, not distinct blocks: a block listed under both sides of a conditional counts
// twice. CostCFGForRebuild takes one off per membership, so the two must count alike or the parent
// is queued too early or not at all.
uint32_t ChildCount(COMPILER_STATE *psState, const CODEBLOCK *psBlock, const CTRL_DEP_ENTRY *psNode)
{
    switch (psBlock->eType) {
    case CBTYPE_UNCOND:
        QLU_ASSERT(psState, psNode->eCtrlDepType == CTRL_DEP_TYPE_COND_BLOCK);
        return 0;
    case CBTYPE_COND:
        QLU_ASSERT(psState, psNode->eCtrlDepType == CTRL_DEP_TYPE_COND_BLOCK);
        return RegionMemberCount(psState, psNode->u.sBlock.u.sCond.psTrueSucc) +
               RegionMemberCount(psState, psNode->u.sBlock.u.sCond.psFalseSucc);
    case CBTYPE_SWITCH: {
        QLU_ASSERT(psState, psNode->eCtrlDepType == CTRL_DEP_TYPE_SWITCH_BLOCK);
        uint32_t uCount = 0;
        for (uint32_t uSucc = 0; uSucc < psNode->u.sBlock.u.sSwitch.uSuccCount; uSucc++)
            uCount += RegionMemberCount(psState, psNode->u.sBlock.u.sSwitch.asSuccs[uSucc].psSucc);
        return uCount;
    }
    case CBTYPE_EXIT:
        QLU_ASSERT(psState, psNode->eCtrlDepType == CTRL_DEP_TYPE_EXIT_BLOCK);
        return 0;
    default:
        QLU_ABORT(psState, UF_ERR_INTERNAL, "unexpected block kind when costing a rebuild");
    }
}

// RBTree_ForEach callback; pvSpent points to the running uint32_t total.
void SumSpent(void *pvSpent, void *pvElement)
{
    uint32_t *puSpent = (uint32_t *)pvSpent;
    *puSpent = SaturatingAdd(*puSpent, ((const CFG_SIZE_ENTRY *)pvElement)->uAdded);
}

} // namespace

bool IsCrossInstanceOpcode(uint32_t eOpcode)
{
    for (uint32_t eCross : g_aeCrossInstanceOpcodes)
        if (eOpcode == eCross)
            return true;
    return false;
}

// A plain block costs one per instruction, whatever the opcode, and an empty one costs zero. A
// block with a sub-graph costs what was recorded for that sub-graph, so inner graphs must be in
// psCfgSizeMap before the enclosing graph is costed.
uint32_t GetBlockRebuildCost(COMPILER_STATE *psState, CODEBLOCK *psBlock, RBTREE *psCfgSizeMap,
                             bool *pbCrossInstance)
{
    *pbCrossInstance = false;
    if ((psBlock->uFlags & QLU_CODEBLOCK_SUBCFG) != 0) {
        CFG_SIZE_ENTRY sKey = {psBlock->psSubCfg, 0, 0, 0};
        CFG_SIZE_ENTRY *psElem = (CFG_SIZE_ENTRY *)RBTree_Find(psCfgSizeMap, &sKey);
        QLU_ASSERT(psState, psElem != NULL);
        *pbCrossInstance = psElem->bCrossInstance != 0;
        return psElem->uSize;
    }
    uint32_t uCount = 0;
    for (INST *psInst = GetFirstInst(psBlock); psInst != nullptr; psInst = GetNextInst(psInst)) {
        uCount++;
        if (IsCrossInstanceOpcode(psInst->eOpcode))
            *pbCrossInstance = true;
    }
    return uCount;
}

// Fills psCost with the size when each block is emitted once (uSize) and when shared blocks are
// copied into each region (uDuplicated). Example: conditional A costs 2 and lists B (3) and D (5)
// on one side, C (4) and D on the other, with an empty exit. uSize is 2+3+4+5 = 14; D is added to
// A twice, so uDuplicated is 19.
void CostCFGForRebuild(COMPILER_STATE *psState, const CTRL_DEP_REGION_GRAPH *psGraph, CFG *psCfg,
                       RBTREE *psCfgSizeMap, DUP_COST *psCost)
{
    uint32_t uCount = psCfg->uNumBlocks;
    // Graph entries and blocks are matched by uIdx alone, so the region graph must have been built
    // for the current block numbering.
    QLU_ASSERT(psState, psGraph->uNumBlocks == uCount);
    QLU_ASSERT(psState, psCfg->psEntry->uIdx < psCfg->uNumBlocks);
    psCost->uSize = 0;
    psCost->uDuplicated = 0;
    psCost->bCrossInstance = false;

    BLOCK_COST *asCosts = (BLOCK_COST *)PoolAlloc(psState, uCount * sizeof(BLOCK_COST));
    /* Each block is queued once, when its last child is added. */
    uint32_t *auWork = (uint32_t *)PoolAlloc(psState, uCount * sizeof(uint32_t));
    uint32_t uWorkCount = 0;
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++) {
        CODEBLOCK *psBlock = psCfg->apsAllBlocks[uIdx];
        const CTRL_DEP_ENTRY *psNode = &psGraph->asBlocks[uIdx];
        asCosts[uIdx].uChildCount = ChildCount(psState, psBlock, psNode);
        bool bCrossInstance;
        asCosts[uIdx].uCost = GetBlockRebuildCost(psState, psBlock, psCfgSizeMap, &bCrossInstance);
        psCost->bCrossInstance = psCost->bCrossInstance || bCrossInstance;
        psCost->uSize = SaturatingAdd(psCost->uSize, asCosts[uIdx].uCost);
        if (asCosts[uIdx].uChildCount == 0)
            auWork[uWorkCount++] = uIdx;
    }

    while (uWorkCount > 0) {
        uint32_t uIdx = auWork[--uWorkCount];
        const CTRL_DEP_ENTRY *psNode = &psGraph->asBlocks[uIdx];
        // The exit has no children, so it gets queued like a leaf, but its entry has no region
        // list to follow. Its cost is added after the loop.
        if (psNode->eCtrlDepType == CTRL_DEP_TYPE_EXIT_BLOCK)
            continue;
        const CTRL_DEP_LIST_NODE *psRegion = psNode->u.sBlock.sRegions.psHead;
        if (psRegion == nullptr) {
            /* Decided by no branch: one copy at the top level. */
            psCost->uDuplicated = SaturatingAdd(psCost->uDuplicated, asCosts[uIdx].uCost);
            continue;
        }
        for (; psRegion != nullptr; psRegion = psRegion->psNext) {
            const CTRL_DEP_ENTRY *psParent = psRegion->psEntry->u.sRegion.psParent;
            QLU_ASSERT(psState, psParent->eCtrlDepType == CTRL_DEP_TYPE_COND_BLOCK ||
                                    psParent->eCtrlDepType == CTRL_DEP_TYPE_SWITCH_BLOCK);
            BLOCK_COST *psParentState = &asCosts[psParent->u.sBlock.psBlock->uIdx];
            QLU_ASSERT(psState, psParentState->uChildCount > 0);
            psParentState->uCost = SaturatingAdd(psParentState->uCost, asCosts[uIdx].uCost);
            // A parent is queued only once its last membership is in, so its cost is final before
            // it is passed further up.
            if (--psParentState->uChildCount == 0)
                auWork[uWorkCount++] = psParent->u.sBlock.psBlock->uIdx;
        }
    }
    /* The exit has no regions and nothing below it; it is there once. */
    const CTRL_DEP_ENTRY *psExitNode = &psGraph->asBlocks[psCfg->psExit->uIdx];
    if (psExitNode->eCtrlDepType == CTRL_DEP_TYPE_EXIT_BLOCK)
        psCost->uDuplicated =
            SaturatingAdd(psCost->uDuplicated, asCosts[psCfg->psExit->uIdx].uCost);
    // A count left above zero means a block was never queued and its cost is missing from the
    // total.
    for (uint32_t uIdx = 0; uIdx < uCount; uIdx++)
        QLU_ASSERT(psState, asCosts[uIdx].uChildCount == 0);

    PoolFree(psState, &auWork, uCount * sizeof(uint32_t));
    PoolFree(psState, &asCosts, uCount * sizeof(BLOCK_COST));
}

// Sums the growth already accepted for the recorded graphs. Graphs emitted without copying are
// recorded with zero growth and use up none of the budget.
uint32_t DuplicationBudgetSpent(RBTREE *psCfgSizeMap)
{
    uint32_t uSpent = 0;
    RBTree_ForEach(psCfgSizeMap, SumSpent, &uSpent);
    return uSpent;
}

// True means shared nodes must be emitted once behind a selector. Cross-instance code forces that
// at any size; otherwise the graph's own growth is checked first, then what remains of the
// function's budget.
bool ShouldAvoidDuplication(const DUP_COST *psCost, uint32_t uBudgetSpent)
{
    if (psCost->bCrossInstance)
        return true;
    bool bTooBig;
    if (psCost->uSize <= EXECPRED_DUP_SMALL_CFG_SIZE)
        bTooBig = psCost->uDuplicated > EXECPRED_DUP_SMALL_CFG_LIMIT;
    else
        bTooBig =
            (double)psCost->uSize < (double)psCost->uDuplicated / EXECPRED_DUP_LARGE_CFG_GROWTH;
    if (bTooBig)
        return true;
    // Guards the unsigned subtraction, which would otherwise wrap to a huge growth if uDuplicated
    // were the smaller.
    uint32_t uAdded = psCost->uDuplicated > psCost->uSize ? psCost->uDuplicated - psCost->uSize : 0;
    // The first test also protects the second: past it, the budget minus what is spent cannot
    // wrap.
    return uBudgetSpent > EXECPRED_DUP_FUNCTION_BUDGET ||
           uAdded > EXECPRED_DUP_FUNCTION_BUDGET - uBudgetSpent;
}

// Stores the size the graph will have under the chosen form, which the enclosing graph then reads
// as its loop block's cost. With sizes 14 and 19, avoiding copies records size 14 and growth 0;
// copying records 19 and 5. Call it after the budget decision, or the graph's own growth counts
// against itself.
void RecordRebuildSize(COMPILER_STATE *psState, RBTREE *psCfgSizeMap, CFG *psCfg,
                       const DUP_COST *psCost, bool bAvoid)
{
    QLU_ASSERT(psState, psCost->uDuplicated >= psCost->uSize);
    CFG_SIZE_ENTRY sEntry = {psCfg, bAvoid ? psCost->uSize : psCost->uDuplicated,
                             bAvoid ? 0u : psCost->uDuplicated - psCost->uSize,
                             (uint8_t)(psCost->bCrossInstance ? 1 : 0)};
    RBTree_Insert(psState, psCfgSizeMap, &sEntry);
}
