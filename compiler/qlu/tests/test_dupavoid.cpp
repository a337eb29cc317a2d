/*
 * Costing a CFG for the predicated rebuild and the choice between copying
 * shared nodes and steering them by selectors.
 */
#include <functional>

#include "cfg/dominators.h"
#include "cfg_fixture.h"
#include "execpred/cdg.h"
#include "execpred/execpred.h"

namespace {

int32_t CompareCfgs(void *, const void *pvA, const void *pvB)
{
    uintptr_t uA = (uintptr_t)(*(const CFG *const *)pvA);
    uintptr_t uB = (uintptr_t)(*(const CFG *const *)pvB);
    return uA < uB ? -1 : (uA > uB ? 1 : 0);
}

class DupAvoidTest : public CfgTest {
protected:
    /* Builds the shape with auInsts[i] moves in block i (missing: none),
     * costs it and frees it; returns the status of the costing. */
    UF_ERR Cost(const CfgShape &sShape, const std::vector<uint32_t> &auInsts, DUP_COST *psCost,
                const std::function<void(std::vector<CODEBLOCK *> &, RBTREE *)> &fnSetUp = nullptr)
    {
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psFunc = nullptr;
        RBTREE *psMap = nullptr;
        CTRL_DEP_REGION_GRAPH *psGraph = nullptr;
        Do([&] {
            psFunc = Build(sShape, &apsBlocks);
            for (size_t uBlock = 0; uBlock < auInsts.size(); uBlock++)
                for (uint32_t uInst = 0; uInst < auInsts[uBlock]; uInst++)
                    AppendInst(psState, apsBlocks[uBlock], NewInst(IMOV));
            psMap = RBTree_Create(psState, sizeof(CFG_SIZE_ENTRY), CompareCfgs, nullptr);
            if (fnSetUp)
                fnSetUp(apsBlocks, psMap);
            UpdateDominators(psState, &psFunc->sCfg);
            psGraph = CreateCtrlDepRegionGraph(psState, &psFunc->sCfg, true);
        });
        f.alloc.printed.clear();
        UF_ERR eResult =
            f.Run([&] { CostCFGForRebuild(psState, psGraph, &psFunc->sCfg, psMap, psCost); });
        Do([&] {
            FreeCtrlDepRegionGraph(psState, &psGraph);
            RBTree_Destroy(psState, psMap);
            for (CODEBLOCK *psBlock : apsBlocks)
                psBlock->uFlags &= ~QLU_CODEBLOCK_SUBCFG;
            FreeFunction(psState, psFunc);
        });
        return eResult;
    }
};

/* 0 branches to 2 or 1, 1 to 2 or 3: block 2 runs when either branch is
 * taken, so it sits in two regions. */
const CfgShape g_sOrShape = {"or", {{2, 1}, {2, 3}, {3}, {}}};

/* Each level's first block and its join are decided by both branches of
 * the level above, so every level doubles the copied size. */
CfgShape DoublingChain(uint32_t uLevels)
{
    CfgShape sShape = {"doubling", {}};
    uint32_t uLeaf = 3 * uLevels, uExit = uLeaf + 1;
    for (uint32_t uLevel = 0; uLevel < uLevels; uLevel++) {
        uint32_t uNext = uLevel + 1 < uLevels ? 3 * (uLevel + 1) : uLeaf;
        uint32_t uJoin = 3 * uLevel + 2;
        sShape.aauSuccs.push_back({uNext, 3 * uLevel + 1});
        sShape.aauSuccs.push_back({uNext, uJoin});
        sShape.aauSuccs.push_back({uLevel == 0 ? uExit : uJoin - 3});
    }
    sShape.aauSuccs.push_back({uLeaf - 1});
    sShape.aauSuccs.push_back({});
    return sShape;
}

TEST_F(DupAvoidTest, CopiedSizeCountsEachRegionOfASharedNode)
{
    struct Case {
        CfgShape sShape;
        std::vector<uint32_t> auInsts;
        uint32_t uSize, uDuplicated;
    };
    const Case asCases[] = {
        {StandardShapes()[0], {1, 2, 3}, 6, 6},
        /* no block depends on more than one branch: nothing to copy */
        {StandardShapes()[1], {1, 2, 3, 4}, 10, 10},
        {StandardShapes()[4], {1, 1, 1, 1, 1}, 5, 5},
        /* block 2 (5 instructions) once more */
        {g_sOrShape, {1, 1, 5, 1}, 8, 13},
        /* two levels: level 1's head (itself, its second branch and the
         * leaf twice: 4) and join (1) sit under both branches of level 0 */
        {DoublingChain(2), {1, 1, 1, 1, 1, 1, 1}, 7, 1 + 1 + 2 * (4 + 1) + 1},
    };
    for (const Case &sCase : asCases) {
        SCOPED_TRACE(sCase.sShape.pszName);
        DUP_COST sCost;
        ASSERT_EQ(Cost(sCase.sShape, sCase.auInsts, &sCost), UF_OK) << f.alloc.printed;
        EXPECT_EQ(sCost.uSize, sCase.uSize);
        EXPECT_EQ(sCost.uDuplicated, sCase.uDuplicated);
        EXPECT_FALSE(sCost.bCrossInstance);
    }
}

TEST_F(DupAvoidTest, CopiedSizeSaturatesInsteadOfWrapping)
{
    /* 2^40 copies of the leaf would wrap a 32-bit count to a small size
     * and let the rebuild copy without bound. */
    CfgShape sShape = DoublingChain(40);
    DUP_COST sCost;
    ASSERT_EQ(Cost(sShape, std::vector<uint32_t>(sShape.aauSuccs.size(), 1), &sCost), UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(sCost.uSize, 3u * 40 + 2);
    EXPECT_EQ(sCost.uDuplicated, UINT32_MAX);
    EXPECT_TRUE(ShouldAvoidDuplication(&sCost, 0));
}

TEST_F(DupAvoidTest, CrossInstanceInstructionsAndSubGraphs)
{
    /* A sample in an unshared block still forbids copying. */
    DUP_COST sCost;
    ASSERT_EQ(Cost(StandardShapes()[1], {}, &sCost,
                   [&](std::vector<CODEBLOCK *> &apsBlocks, RBTREE *) {
                       AppendInst(psState, apsBlocks[3], NewInst(ISMP));
                   }),
              UF_OK)
        << f.alloc.printed;
    EXPECT_TRUE(sCost.bCrossInstance);
    EXPECT_EQ(sCost.uDuplicated, sCost.uSize);
    EXPECT_TRUE(ShouldAvoidDuplication(&sCost, 0));

    /* A collapsed loop counts with its rebuilt size and passes on its flag. */
    CFG sLoopBody = {};
    ASSERT_EQ(Cost(g_sOrShape, {1, 1, 0, 1}, &sCost,
                   [&](std::vector<CODEBLOCK *> &apsBlocks, RBTREE *psMap) {
                       apsBlocks[2]->uFlags |= QLU_CODEBLOCK_SUBCFG;
                       apsBlocks[2]->psSubCfg = &sLoopBody;
                       CFG_SIZE_ENTRY sEntry = {&sLoopBody, 100, 40, 1};
                       RBTree_Insert(psState, psMap, &sEntry);
                   }),
              UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(sCost.uSize, 103u);
    EXPECT_EQ(sCost.uDuplicated, 203u);
    EXPECT_TRUE(sCost.bCrossInstance);

    /* ... and must have been rebuilt first. */
    EXPECT_EQ(Cost(g_sOrShape, {}, &sCost,
                   [&](std::vector<CODEBLOCK *> &apsBlocks, RBTREE *) {
                       apsBlocks[2]->uFlags |= QLU_CODEBLOCK_SUBCFG;
                       apsBlocks[2]->psSubCfg = &sLoopBody;
                   }),
              UF_ERR_INTERNAL);
    EXPECT_NE(f.alloc.printed.find("psElem != NULL"), std::string::npos) << f.alloc.printed;
}

TEST_F(DupAvoidTest, DecisionBoundsAndFunctionBudget)
{
    struct Case {
        uint32_t uSize, uDuplicated, uSpent;
        bool bAvoid;
    };
    const Case asCases[] = {
        {100, 100, 0, false},
        {14000, 24500, 0, false},
        {14000, 24501, 0, true},
        /* beyond the small-CFG bound only the growth factor counts */
        {14001, 24501, 0, false},
        {20000, 35000, 0, false},
        {20000, 35001, 0, true},
        /* the function's budget: what earlier CFGs added counts */
        {100, 5100, 60536, false},
        {100, 5101, 60536, true},
        {100, 100, EXECPRED_DUP_FUNCTION_BUDGET + 1, true},
        {40000, 64000, 45000, true},
    };
    for (const Case &sCase : asCases) {
        SCOPED_TRACE(testing::Message()
                     << sCase.uSize << " -> " << sCase.uDuplicated << " after " << sCase.uSpent);
        DUP_COST sCost = {sCase.uSize, sCase.uDuplicated, false};
        EXPECT_EQ(ShouldAvoidDuplication(&sCost, sCase.uSpent), sCase.bAvoid);
    }
}

TEST_F(DupAvoidTest, RecordedSizesSpendTheBudget)
{
    ASSERT_EQ(f.Run([&] {
        RBTREE *psMap = RBTree_Create(psState, sizeof(CFG_SIZE_ENTRY), CompareCfgs, nullptr);
        CFG asCfgs[4] = {};
        DUP_COST sCopied = {1000, 21000, false};
        RecordRebuildSize(psState, psMap, &asCfgs[0], &sCopied, false);
        DUP_COST sSteered = {1000, 30000, true};
        RecordRebuildSize(psState, psMap, &asCfgs[1], &sSteered, true);
        EXPECT_EQ(DuplicationBudgetSpent(psMap), 20000u);
        CFG_SIZE_ENTRY sKey = {&asCfgs[1], 0, 0, 0};
        CFG_SIZE_ENTRY *psEntry = (CFG_SIZE_ENTRY *)RBTree_Find(psMap, &sKey);
        ASSERT_NE(psEntry, nullptr);
        EXPECT_EQ(psEntry->uSize, 1000u);
        EXPECT_EQ(psEntry->bCrossInstance, 1u);

        /* Alone each of these would be copied; together they pass the
         * budget, and the fourth region takes selectors. */
        RecordRebuildSize(psState, psMap, &asCfgs[2], &sCopied, false);
        RecordRebuildSize(psState, psMap, &asCfgs[3], &sCopied, false);
        EXPECT_EQ(DuplicationBudgetSpent(psMap), 60000u);
        DUP_COST sThird = {1000, 21000, false};
        EXPECT_FALSE(ShouldAvoidDuplication(&sThird, 0));
        EXPECT_TRUE(ShouldAvoidDuplication(&sThird, DuplicationBudgetSpent(psMap)));
        RBTree_Destroy(psState, psMap);
    }),
              UF_OK)
        << f.alloc.printed;
}

} // namespace
