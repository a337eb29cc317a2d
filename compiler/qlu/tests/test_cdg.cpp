/*
 * Control dependence against its definition by paths on random graphs,
 * and the region graph on the shapes its consumers rely on.
 */
#include <map>

#include "cfg/dominators.h"
#include "cfg_fixture.h"
#include "execpred/cdg.h"

namespace {

// Checks two forms of control dependence, the iterator over the dependence graph and the region
// graph, against a brute-force answer. The helpers turn each form into the same set of (branch
// block, successor index) pairs, so that plain set equality compares them. BruteDeps derives the
// pairs from reachability alone, IterDeps drains an iterator, and RegionDeps walks from a block to
// its regions and back to the branch slots. The tests call UpdateDominators on a built function
// before creating a graph, and free the graph before any FreeFunction on it.
class CdgTest : public CfgTest {
protected:
    /* x post-dominates b: every path from b to the exit meets x. */
    static bool PostDominates(const CFG *psCfg, const CODEBLOCK *psX, const CODEBLOCK *psB)
    {
        // The set is grown from the exit with x blocked, so a block missing from it has no way to
        // the exit around x. Equality is tested first because a block post-dominates itself by
        // definition.
        return psX == psB || ReachableBlocks(psCfg->psExit, psX, false).count(psB) == 0;
    }

    /* The edges (branch, successor index) block x is control dependent on. */
    static std::set<std::pair<const CODEBLOCK *, uint32_t>> BruteDeps(const CFG *psCfg,
                                                                      const CODEBLOCK *psX)
    {
        // An edge counts when x is unavoidable after taking it but was still avoidable at the
        // branch. In a triangle 0>1,2 1>2, block 1 depends on (0, 0), while block 2 post-dominates
        // 0 and depends on nothing.
        std::set<std::pair<const CODEBLOCK *, uint32_t>> sDeps;
        for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
            const CODEBLOCK *psB = psCfg->apsAllBlocks[uIdx];
            for (uint32_t uSucc = 0; uSucc < psB->uNumSuccs; uSucc++) {
                // Strictness matters for loops: with psX == psB this is false, so a latch whose
                // back edge must lead to it again depends on its own branch.
                bool bStrictlyPostDomB = psX != psB && PostDominates(psCfg, psX, psB);
                if (PostDominates(psCfg, psX, psB->asSuccs[uSucc].psDest) && !bStrictlyPostDomB)
                    sDeps.insert({psB, uSucc});
            }
        }
        return sDeps;
    }

    std::set<std::pair<const CODEBLOCK *, uint32_t>> IterDeps(CONTROL_DEPENDENCE_GRAPH *psGraph,
                                                              CODEBLOCK *psX)
    {
        // Filled inside the lambda through the reference capture, so it must outlive the Run call.
        std::set<std::pair<const CODEBLOCK *, uint32_t>> sDeps;
        EXPECT_EQ(f.Run([&] {
            CDG_ITERATOR sIter;
            CDGIterator_Init(psState, psGraph, psX, &sIter);
            // Init yields no result to read yet; Next is called once before the first test, and a
            // null psResult marks the end. The insert must succeed, so an edge reported twice
            // fails here although the set would hide it.
            for (CDGIterator_Next(&sIter); sIter.psResult != NULL; CDGIterator_Next(&sIter))
                EXPECT_TRUE(
                    sDeps.insert({sIter.psResult->psBranch, sIter.psResult->uSuccIdx}).second);
            // A walk that has run to its end must hold no stack, since there is no separate
            // clean-up call.
            EXPECT_EQ(sIter.psStack, nullptr);
        }),
                  UF_OK)
            << f.alloc.printed;
        return sDeps;
    }

    /* The region graph as the same relation. */
    static std::set<std::pair<const CODEBLOCK *, uint32_t>>
    RegionDeps(const CTRL_DEP_REGION_GRAPH *psGraph, const CODEBLOCK *psX)
    {
        std::set<std::pair<const CODEBLOCK *, uint32_t>> sDeps;
        // Entries are indexed by the block's uIdx. The exit's entry is turned away before u.sBlock
        // is read, giving the empty set.
        const CTRL_DEP_ENTRY *psEntry = &psGraph->asBlocks[psX->uIdx];
        if (psEntry->eCtrlDepType == CTRL_DEP_TYPE_EXIT_BLOCK)
            return sDeps;
        for (const CTRL_DEP_LIST_NODE *psNode = psEntry->u.sBlock.sRegions.psHead; psNode;
             psNode = psNode->psNext) {
            const CTRL_DEP_ENTRY *psRegion = psNode->psEntry;
            const CTRL_DEP_ENTRY *psParent = psRegion->u.sRegion.psParent;
            const CODEBLOCK *psBranch = psParent->u.sBlock.psBlock;
            // A region does not give its successor index, so it is recovered by comparing the
            // parent's slots with the region pointer. There is no early break: a region found in
            // two slots yields two pairs.
            for (uint32_t uSucc = 0; uSucc < psBranch->uNumSuccs; uSucc++) {
                // The entry type picks the union member: switches keep an array of slots, other
                // parents one slot for successor 0 (true) and one for successor 1 (false).
                const CTRL_DEP_ENTRY *psSlot =
                    psParent->eCtrlDepType == CTRL_DEP_TYPE_SWITCH_BLOCK
                        ? psParent->u.sBlock.u.sSwitch.asSuccs[uSucc].psSucc
                        : (uSucc == 0 ? psParent->u.sBlock.u.sCond.psTrueSucc
                                      : psParent->u.sBlock.u.sCond.psFalseSucc);
                if (psSlot == psRegion)
                    sDeps.insert({psBranch, uSucc});
            }
        }
        return sDeps;
    }
};

TEST_F(CdgTest, RandomGraphsMatchDependenceByPaths)
{
    for (uint32_t uSeed : RandomShapeSeeds()) {
        SCOPED_TRACE(uSeed);
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psFunc = nullptr;
        CONTROL_DEPENDENCE_GRAPH *psGraph = nullptr;
        CTRL_DEP_REGION_GRAPH *psRegions = nullptr;
        ASSERT_EQ(f.Run([&] {
            psFunc = Build(RandomShape(uSeed), &apsBlocks, "f");
            UpdateDominators(psState, &psFunc->sCfg);
            psGraph = CreateControlDependenceGraph(psState, psFunc);
            psRegions = CreateCtrlDepRegionGraph(psState, &psFunc->sCfg, true);
        }),
                  UF_OK)
            << f.alloc.printed;
        for (size_t uBlock = 0; uBlock < apsBlocks.size(); uBlock++) {
            SCOPED_TRACE(uBlock);
            auto sExpected = BruteDeps(&psFunc->sCfg, apsBlocks[uBlock]);
            EXPECT_EQ(IterDeps(psGraph, apsBlocks[uBlock]), sExpected);
            EXPECT_EQ(RegionDeps(psRegions, apsBlocks[uBlock]), sExpected);
        }
        ASSERT_EQ(f.Run([&] {
            FreeControlDependenceGraph(psState, psGraph);
            FreeCtrlDepRegionGraph(psState, &psRegions);
            EXPECT_EQ(psRegions, nullptr);
            FreeFunction(psState, psFunc);
        }),
                  UF_OK);
        // The EXPECT checks let the remaining blocks of a failing seed report too; then the test
        // stops instead of repeating the trouble for later seeds.
        if (HasFailure())
            return;
    }
}

TEST_F(CdgTest, DiamondTriangleAndSwitchRegions)
{
    ASSERT_EQ(f.Run([&] {
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psFunc = Build(StandardShapes()[1], &apsBlocks); /* diamond */
        UpdateDominators(psState, &psFunc->sCfg);
        CTRL_DEP_REGION_GRAPH *psGraph = CreateCtrlDepRegionGraph(psState, &psFunc->sCfg, false);
        const CTRL_DEP_ENTRY &sBranch = psGraph->asBlocks[apsBlocks[0]->uIdx];
        // A failed ASSERT leaves only the lambda, which is enough to keep the null slot from being
        // dereferenced below.
        ASSERT_NE(sBranch.u.sBlock.u.sCond.psTrueSucc, nullptr);
        ASSERT_NE(sBranch.u.sBlock.u.sCond.psFalseSucc, nullptr);
        const CTRL_DEP_LIST &sTrue = sBranch.u.sBlock.u.sCond.psTrueSucc->u.sRegion.sMembers;
        EXPECT_EQ(sTrue.psHead->psEntry->u.sBlock.psBlock, apsBlocks[1]);
        // Head equal to tail means one member: the arm alone, without the join.
        EXPECT_EQ(sTrue.psHead, sTrue.psTail);
        // Block 3 is reached whichever way block 0 branches, so it belongs to no region.
        EXPECT_EQ(psGraph->asBlocks[apsBlocks[3]->uIdx].u.sBlock.sRegions.psHead, nullptr);
        FreeCtrlDepRegionGraph(psState, &psGraph);

        /* if-then: no region for the edge straight to the join. */
        psFunc = Build({"triangle", {{1, 2}, {2}, {}}}, &apsBlocks);
        UpdateDominators(psState, &psFunc->sCfg);
        psGraph = CreateCtrlDepRegionGraph(psState, &psFunc->sCfg, false);
        EXPECT_NE(psGraph->asBlocks[apsBlocks[0]->uIdx].u.sBlock.u.sCond.psTrueSucc, nullptr);
        // Block 2 post-dominates block 0, so nothing depends on edge (0, 1) and its slot stays
        // null. Readers of the slots have to allow for that.
        EXPECT_EQ(psGraph->asBlocks[apsBlocks[0]->uIdx].u.sBlock.u.sCond.psFalseSucc, nullptr);
        FreeCtrlDepRegionGraph(psState, &psGraph);

        /* A switch: cases 0 and 1 (values 0, 10) share successor 0; the last successor is the
         * default. */
        psFunc = Build({"switch", {{1, 2, 3}, {4}, {4}, {4}, {}}}, &apsBlocks);
        // Has to happen before the region graph is created, as the case values are grouped by
        // successor from this table. Successor 1 keeps its edge but loses its case value.
        apsBlocks[0]->u.sSwitch.auCaseSuccIdx[1] = 0;
        UpdateDominators(psState, &psFunc->sCfg);
        psGraph = CreateCtrlDepRegionGraph(psState, &psFunc->sCfg, false);
        const CTRL_DEP_ENTRY &sSwitch = psGraph->asBlocks[apsBlocks[0]->uIdx];
        // Checked first because the sSwitch union member is only meaningful for this entry type.
        ASSERT_EQ(sSwitch.eCtrlDepType, CTRL_DEP_TYPE_SWITCH_BLOCK);
        const CTRL_DEP_SWITCH_SUCC *asSuccs = sSwitch.u.sBlock.u.sSwitch.asSuccs;
        ASSERT_EQ(asSuccs[0].uNumCaseValues, 2u);
        EXPECT_EQ(asSuccs[0].auCaseValues[0], 0u);
        EXPECT_EQ(asSuccs[0].auCaseValues[1], 10u);
        // Neither a case nor the default selects successor 1, yet it still has an entry with a
        // count of zero.
        EXPECT_EQ(asSuccs[1].uNumCaseValues, 0u);
        EXPECT_TRUE(asSuccs[2].bDefault);
        EXPECT_FALSE(asSuccs[0].bDefault);
        FreeCtrlDepRegionGraph(psState, &psGraph);
    }),
              UF_OK)
        << f.alloc.printed;
}

/* The arms of a diamond are leaves of the post-dominator tree, so boundary
 * blocks: the walk from them must end cleanly after their own edge. */
TEST_F(CdgTest, IterationFromBoundaryAndJoinBlocks)
{
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = nullptr;
    CONTROL_DEPENDENCE_GRAPH *psGraph = nullptr;
    ASSERT_EQ(f.Run([&] {
        psFunc = Build(StandardShapes()[1], &apsBlocks); /* diamond */
        UpdateDominators(psState, &psFunc->sCfg);
        psGraph = CreateControlDependenceGraph(psState, psFunc);
    }),
              UF_OK);
    ASSERT_TRUE(psGraph->asNodes[apsBlocks[1]->uIdx].bBoundary);
    using Deps = std::set<std::pair<const CODEBLOCK *, uint32_t>>;
    // Blocks 1 and 2 are successors 0 and 1 of block 0, hence one pair each, differing only in the
    // index.
    EXPECT_EQ(IterDeps(psGraph, apsBlocks[1]), (Deps{{apsBlocks[0], 0}}));
    EXPECT_EQ(IterDeps(psGraph, apsBlocks[2]), (Deps{{apsBlocks[0], 1}}));
    // The join has no dependences, so the very first Next must already return null.
    EXPECT_EQ(IterDeps(psGraph, apsBlocks[3]), Deps{});
    // Freed in a Run of its own because IterDeps above starts separate runs that still use the
    // graph.
    ASSERT_EQ(f.Run([&] { FreeControlDependenceGraph(psState, psGraph); }), UF_OK);
}

/* A loop latch that branches back on successor 0: its region holds the
 * header, the blocks between and the latch itself. */
TEST_F(CdgTest, LoopLatchRegion)
{
    ASSERT_EQ(f.Run([&] {
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psFunc = Build({"latch", {{1}, {2}, {1, 3}, {}}}, &apsBlocks);
        UpdateDominators(psState, &psFunc->sCfg);
        CTRL_DEP_REGION_GRAPH *psGraph = CreateCtrlDepRegionGraph(psState, &psFunc->sCfg, false);
        // Successor 0 of block 2 is the back edge to block 1. Blocks 1 and 2 post-dominate block 1
        // without strictly post-dominating block 2; block 3 does strictly post-dominate it and so
        // stays out.
        const CTRL_DEP_ENTRY *psRegion =
            psGraph->asBlocks[apsBlocks[2]->uIdx].u.sBlock.u.sCond.psTrueSucc;
        ASSERT_NE(psRegion, nullptr);
        std::set<const CODEBLOCK *> sMembers;
        for (const CTRL_DEP_LIST_NODE *ps = psRegion->u.sRegion.sMembers.psHead; ps;
             ps = ps->psNext)
            sMembers.insert(ps->psEntry->u.sBlock.psBlock);
        // Comparing sets leaves the order of the member list open.
        EXPECT_EQ(sMembers, (std::set<const CODEBLOCK *>{apsBlocks[1], apsBlocks[2]}));
        FreeCtrlDepRegionGraph(psState, &psGraph);
    }),
              UF_OK)
        << f.alloc.printed;
}

} // namespace
