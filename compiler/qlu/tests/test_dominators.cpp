/*
 * Checks dominator and post-dominator trees, and the code that reads or updates them, against
 * answers worked out in simpler ways. Control-flow graphs come from small shape tables; their
 * trees are then compared with path searches that take one block out of the graph, with recursive
 * walks, or with a full recomputation after an edge split. Library calls run inside f.Run, whose
 * result is compared with UF_OK, while calls meant to fail go through ExpectInternalError with a
 * piece of the expected message. Queries need trees that match the current edges, so a test that
 * changes a graph calls UpdateDominators before asking again. Later tests cover points inside
 * blocks, tree iterators, block regions and moving a subtree to another function.
 */
#include <functional>
#include <string>
#include <vector>

#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "cfg_fixture.h"

namespace {

// Shared helpers for the tests below. The expectations in them that are not fatal let a test go on
// after a failure, so a helper can return its starting value (null or false) as well as a computed
// one.
class DominatorTest : public CfgTest {
protected:
    /* Builds a shape and computes both trees. */
    FUNC *BuildWithTrees(const CfgShape &sShape, std::vector<CODEBLOCK *> *papsBlocks)
    {
        // Assigned inside the lambda, so it stays null if Build does not complete.
        FUNC *psFunc = nullptr;
        EXPECT_EQ(f.Run([&] {
                      psFunc = Build(sShape, papsBlocks);
                      // The trees come last because they describe the edges Build has just made; a
                      // test that later alters edges has to call this again.
                      UpdateDominators(psState, &psFunc->sCfg);
                  }),
                  UF_OK)
            << f.alloc.printed;
        return psFunc;
    }

    /* d dominates b: every path from the entry to b meets d. */
    static bool BruteDominates(const CFG *psCfg, const CODEBLOCK *psD, const CODEBLOCK *psB)
    {
        // Collects what the entry reaches with psD taken out; psB missing from that set means psD
        // cuts every path. In the diamond 0->1, 0->2, 1->3, 2->3, taking out 1 still reaches 3
        // through 2, so 1 does not dominate 3. A psB the entry cannot reach at all is missing too
        // and so counts as dominated by every block; callers must keep such blocks out or handle
        // them apart.
        return psD == psB || Reachable(psCfg->psEntry, psD, true).count(psB) == 0;
    }

    /* p post-dominates b: every path from b to the exit meets p. */
    static bool BrutePostDominates(const CFG *psCfg, const CODEBLOCK *psP, const CODEBLOCK *psB)
    {
        // The same test run backwards over predecessors from the exit. A psB with no path to the
        // exit counts as post-dominated by every block, so shapes with endless loops or blocks
        // that never return do not suit it.
        return psP == psB || Reachable(psCfg->psExit, psP, false).count(psB) == 0;
    }

    // Runs a yes-or-no query under f.Run and hands its answer out through the captured bResult. A
    // query that does not complete gives false next to a failed expectation, so a false answer
    // means something only when that expectation held.
    bool Query(const std::function<bool()> &fn)
    {
        bool bResult = false;
        EXPECT_EQ(f.Run([&] { bResult = fn(); }), UF_OK) << f.alloc.printed;
        return bResult;
    }

    // bPostDom picks the tree: false for dominators, true for post-dominators. Null is a proper
    // answer when the two blocks lie in different post-dominator trees.
    CODEBLOCK *Nearest(CODEBLOCK *psA, CODEBLOCK *psB, bool bPostDom)
    {
        CODEBLOCK *psResult = nullptr;
        EXPECT_EQ(f.Run([&] { psResult = NearestCommonDominator(psState, psA, psB, bPostDom); }), UF_OK);
        return psResult;
    }

    /* The children arrays agree with the parent links. */
    static void ExpectChildrenMatchParents(const CFG *psCfg, bool bDominators)
    {
        // Counts, for each block, how many blocks name it as parent, then follows its children
        // back to it. The count finds a child too many or too few, the walk finds a child that
        // belongs elsewhere. It is quadratic in the number of blocks, which the small shapes
        // allow.
        for (uint32_t u = 0; u < psCfg->uNumBlocks; u++) {
            const CODEBLOCK *psBlock = psCfg->apsAllBlocks[u];
            const DOMTREE_NODE &sNode = bDominators ? psBlock->sDom : psBlock->sPostDom;
            uint32_t uChildren = 0;
            for (uint32_t v = 0; v < psCfg->uNumBlocks; v++) {
                const CODEBLOCK *psOther = psCfg->apsAllBlocks[v];
                const DOMTREE_NODE &sOther = bDominators ? psOther->sDom : psOther->sPostDom;
                uChildren += sOther.psParent == psBlock ? 1 : 0;
            }
            // Fatal, so a wrong count leaves this helper before the array is indexed by it. It
            // ends the helper alone: the calling test carries on.
            ASSERT_EQ(sNode.uNumChildren, uChildren);
            for (uint32_t c = 0; c < sNode.uNumChildren; c++) {
                const CODEBLOCK *psChild = sNode.apsChildren[c];
                EXPECT_EQ((bDominators ? psChild->sDom : psChild->sPostDom).psParent, psBlock);
            }
        }
    }
};

// In a shape, list i holds the successors of block i in edge order; block 0 is the entry and the
// last block the exit. In irreducible_long, 2 and 3 form a cycle entered at 3 straight from 0 and
// at 2 through 1, so neither dominates the other and both have 0 as immediate dominator.
std::vector<CfgShape> DominatorShapes()
{
    // The standard shapes come first, so their indices are the same in both lists. The iterator
    // test picks tangle by its index, 8, so adding a standard shape or putting one in front of
    // tangle breaks that pick.
    std::vector<CfgShape> asShapes = StandardShapes();
    /* Two loops sharing a body, a branch around them and a late join. */
    asShapes.push_back({"tangle", {{1, 5}, {2, 3}, {4}, {4, 1}, {2, 6}, {6}, {7, 1}, {}}});
    /* The irreducible pair with a longer path into one side. */
    asShapes.push_back({"irreducible_long", {{1, 3}, {2}, {3, 4}, {2, 4}, {}}});
    return asShapes;
}

/* The fixed shapes and the seeded random ones. */
std::vector<CfgShape> DominatorAndRandomShapes()
{
    std::vector<CfgShape> asShapes = DominatorShapes();
    for (uint32_t uSeed : RandomShapeSeeds())
        asShapes.push_back(RandomShape(uSeed));
    return asShapes;
}

// Compares each ordered pair of blocks, a block with itself included, with the path search. The
// shapes used here must have every block reached from the entry and able to reach the exit: the
// path search is no guide otherwise, and the nearest common block is required to exist in both
// trees.
TEST_F(DominatorTest, TreesAgreeWithPathsOnEveryShape)
{
    for (const CfgShape &sShape : DominatorShapes()) {
        SCOPED_TRACE(sShape.pszName);
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psFunc = BuildWithTrees(sShape, &apsBlocks);
        CFG *psCfg = &psFunc->sCfg;
        EXPECT_FALSE(psCfg->bDominatorsChanged);
        ExpectChildrenMatchParents(psCfg, true);
        ExpectChildrenMatchParents(psCfg, false);
        // The roots have no parent: the entry in one tree, the exit in the other.
        EXPECT_EQ(psCfg->psEntry->sDom.psParent, nullptr);
        EXPECT_EQ(psCfg->psExit->sPostDom.psParent, nullptr);

        for (CODEBLOCK *psA : apsBlocks) {
            for (CODEBLOCK *psB : apsBlocks) {
                EXPECT_EQ(Query([&] { return Dominates(psState, psA, psB); }), BruteDominates(psCfg, psA, psB));
                // The arguments run the other way round from Dominates: the block asked about
                // comes first and the post-dominator second. That is why psB and psA are swapped
                // here but not in the path search.
                EXPECT_EQ(Query([&] { return PostDominated(psState, psB, psA); }),
                          BrutePostDominates(psCfg, psA, psB));

                /* The nearest common dominator: a common one that every common one dominates. */
                for (bool bPost : {false, true}) {
                    // For blocks 1 and 2 of the diamond this is 0 among dominators and 3 among
                    // post-dominators. For a block paired with itself it is the block.
                    CODEBLOCK *psNearest = Nearest(psA, psB, bPost);
                    auto Brute = bPost ? BrutePostDominates : BruteDominates;
                    ASSERT_NE(psNearest, nullptr);
                    EXPECT_TRUE(Brute(psCfg, psNearest, psA) && Brute(psCfg, psNearest, psB));
                    // Being common is not enough, since the entry is a common dominator of every
                    // pair. Each common dominator must also dominate the one returned, which
                    // leaves the lowest. For 1 paired with 1 in the diamond, 0 and 1 are both
                    // common; 0 dominates 1, so 1 is the answer and 0 would fail.
                    for (CODEBLOCK *psC : apsBlocks) {
                        if (Brute(psCfg, psC, psA) && Brute(psCfg, psC, psB)) {
                            EXPECT_TRUE(Brute(psCfg, psC, psNearest));
                        }
                    }
                }
            }
        }
        // Other tests index their own arrays by uIdx, so it has to equal the block's place in
        // apsAllBlocks again once the trees are built.
        for (uint32_t u = 0; u < psCfg->uNumBlocks; u++)
            EXPECT_EQ(psCfg->apsAllBlocks[u]->uIdx, u); /* the walk's marks are gone */
        ASSERT_EQ(f.Run([&] { FreeFunction(psState, psFunc); }), UF_OK);
    }
}

/* Both trees of a graph as the blocks hold them: each block's parent and its children in order,
 * by block index. */
struct TreeSnapshot {
    // Entry u belongs to apsAllBlocks[u]; null stands for a root or a block outside the tree.
    std::vector<const CODEBLOCK *> apsParents;
    // Kept in order, so comparing two lists also compares the order of the children.
    std::vector<std::vector<const CODEBLOCK *>> aapsChildren;
};

TreeSnapshot SnapshotTree(const CFG *psCfg, bool bDominators)
{
    TreeSnapshot sSnapshot;
    for (uint32_t u = 0; u < psCfg->uNumBlocks; u++) {
        const CODEBLOCK *psBlock = psCfg->apsAllBlocks[u];
        const DOMTREE_NODE &sNode = bDominators ? psBlock->sDom : psBlock->sPostDom;
        sSnapshot.apsParents.push_back(sNode.psParent);
        // Copies the pointers out of the block's own array, because a recomputation rewrites that
        // array. A block without children gives an empty list.
        sSnapshot.aapsChildren.emplace_back(sNode.apsChildren,
                                            sNode.apsChildren + sNode.uNumChildren);
    }
    return sSnapshot;
}

/* Every edge of a shape split in turn, each new block placed without recomputing: the parents
 * of both trees and the loop headers agree with a recomputation after each split, and so does
 * every block's order of children wherever the placing says it does. */
TEST_F(DominatorTest, SplitBlocksJoinTheTreesAndTheLoopsAsARecomputationWould)
{
    /* Splits the edge, places the new block, and compares with a recomputation; whether the
     * placing said the order was kept. */
    auto SplitAndCompare = [&](CFG *psCfg, CODEBLOCK *psFrom, uint32_t uSucc) {
        SCOPED_TRACE(psFrom->uIdx);
        SCOPED_TRACE(uSucc);
        bool bOrdered = false;
        EXPECT_EQ(f.Run([&] {
            // SplitEdge names an edge from its far end: the destination and the edge's index among
            // that block's predecessors. The index tells apart two edges that join the same pair
            // of blocks.
            const CODEBLOCK_EDGE &sSucc = psFrom->asSuccs[uSucc];
            CODEBLOCK *psNew = SplitEdge(psState, sSucc.psDest, sSucc.uDestIdx);
            // The new block goes into the trees before anything recomputes them. The result says
            // whether the order of children also matches a recomputation; the parents have to
            // match either way.
            bOrdered = AddSplitBlockToDominatorTrees(psState, psNew);
            AddSplitBlockToLoops(psNew);
        }),
                  UF_OK)
            << f.alloc.printed;
        ExpectChildrenMatchParents(psCfg, true);
        ExpectChildrenMatchParents(psCfg, false);
        // Taken after the placing and before the recomputation, which overwrites the nodes.
        // Element 0 holds the dominators and element 1 the post-dominators, as the choice of sKept
        // below expects.
        TreeSnapshot asKept[2] = {SnapshotTree(psCfg, true), SnapshotTree(psCfg, false)};
        std::vector<const CODEBLOCK *> apsHeaders;
        for (uint32_t u = 0; u < psCfg->uNumBlocks; u++)
            apsHeaders.push_back(psCfg->apsAllBlocks[u]->psLoopHeader);
        // Besides giving the answer to compare with, this leaves trees and headers freshly
        // computed, so the next split of the same graph starts from them and one wrong placing
        // does not carry over into later ones. The trees come first because loop information walks
        // them.
        EXPECT_EQ(f.Run([&] {
            UpdateDominators(psState, psCfg);
            ComputeLoopInfo(psState, psCfg);
        }),
                  UF_OK);
        for (bool bDominators : {true, false}) {
            SCOPED_TRACE(bDominators ? "dominators" : "post-dominators");
            TreeSnapshot sRecomputed = SnapshotTree(psCfg, bDominators);
            const TreeSnapshot &sKept = asKept[bDominators ? 0 : 1];
            for (uint32_t u = 0; u < psCfg->uNumBlocks; u++) {
                EXPECT_EQ(sKept.apsParents[u], sRecomputed.apsParents[u]) << "block " << u;
                // Without the promise of order, a differing list of children is allowed; the check
                // of children against parents above still covers its contents.
                if (bOrdered) {
                    EXPECT_EQ(sKept.aapsChildren[u], sRecomputed.aapsChildren[u]) << "block " << u;
                }
            }
        }
        for (uint32_t u = 0; u < psCfg->uNumBlocks; u++) {
            // Headers are compared for every block, the new one included, whatever was said about
            // the order.
            EXPECT_EQ(apsHeaders[u], psCfg->apsAllBlocks[u]->psLoopHeader) << "block " << u;
        }
        /* The recomputation keeps the child arrays whose size still serves: they hold the new
         * children, not the old. */
        ExpectChildrenMatchParents(psCfg, true);
        ExpectChildrenMatchParents(psCfg, false);
        return bOrdered;
    };

    std::vector<CfgShape> asShapes = DominatorAndRandomShapes();
    /* Blocks that never reach the exit have no post-dominator node, nor has a block split into
     * their edges; an exit nothing reaches leaves the post-dominator tree empty. */
    asShapes.push_back({"endless_inner", {{1, 3}, {2}, {1}, {}}});
    asShapes.push_back({"unreached exit", {{1}, {1}, {}}});
    // Tallies of the two answers over all shapes, so that a placing which gave the same answer
    // each time would fail at the end.
    uint32_t uOrdered = 0, uUnordered = 0;
    for (const CfgShape &sShape : asShapes) {
        SCOPED_TRACE(sShape.pszName);
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psFunc = BuildWithTrees(sShape, &apsBlocks);
        CFG *psCfg = &psFunc->sCfg;
        ASSERT_EQ(f.Run([&] { ComputeLoopInfo(psState, psCfg); }), UF_OK);
        // Listed before the first split, so edges out of the blocks the splits add are not split
        // in their turn. An edge is kept as source and successor index, not by destination,
        // because splitting changes the destination. The diamond gives four entries, hence four
        // splits.
        std::vector<std::pair<CODEBLOCK *, uint32_t>> asEdges;
        for (CODEBLOCK *psBlock : apsBlocks)
            for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++)
                asEdges.push_back({psBlock, uSucc});
        // The conditional picks one of the two counters as an lvalue, and the increment applies to
        // whichever it picked.
        for (const auto &sEdge : asEdges)
            (SplitAndCompare(psCfg, sEdge.first, sEdge.second) ? uOrdered : uUnordered)++;
        ASSERT_EQ(f.Run([&] { FreeFunction(psState, psFunc); }), UF_OK);
    }
    /* Both answers occur, so that both are checked. */
    EXPECT_GT(uOrdered, 0u);
    EXPECT_GT(uUnordered, 0u);

    /* A branch around a loop that is its own latch and leaves to where the branch's other side
     * arrives: the exit edge, split as a pass making loop-exit copies splits it, keeps both
     * trees in order (the loop moves below the new block in the post-dominator tree). */
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = BuildWithTrees({"guarded_self_loop", {{1, 2}, {1, 2}, {3}, {}}}, &apsBlocks);
    ASSERT_EQ(f.Run([&] { ComputeLoopInfo(psState, &psFunc->sCfg); }), UF_OK);
    // Successor 1 of block 1 is the edge to 2. Before the split, 0 and 1 are both children of 2 in
    // the post-dominator tree; afterwards the new block takes the place of 1 there and 1 hangs
    // below it. Among dominators the new block goes under 1, while 2 stays under 0 because the
    // edge 0->2 still passes the loop by.
    EXPECT_TRUE(SplitAndCompare(&psFunc->sCfg, apsBlocks[1], 1));
    ASSERT_EQ(f.Run([&] { FreeFunction(psState, psFunc); }), UF_OK);
}

// StartBlockDominatorCalc is called on a graph that has only been built, with no UpdateDominators
// before it, and fills one record per block, indexed by uIdx.
TEST_F(DominatorTest, RecordsFromTheEntryGiveImmediateDominatorAndDepth)
{
    std::vector<CfgShape> asShapes = DominatorShapes();
    asShapes.push_back({"unreached exit", {{1}, {1}, {}}});
    for (const CfgShape &sShape : asShapes) {
        SCOPED_TRACE(sShape.pszName);
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psFunc = nullptr;
        ASSERT_EQ(f.Run([&] { psFunc = Build(sShape, &apsBlocks); }), UF_OK);
        BLOCK_DOMINATOR_RECORD *asRecords = nullptr;
        ASSERT_EQ(f.Run([&] { StartBlockDominatorCalc(psState, psFunc, &asRecords); }), UF_OK);
        const CFG *psCfg = &psFunc->sCfg;
        // No block is taken out here, so this is plainly everything the entry reaches.
        std::set<const CODEBLOCK *> apsReached = Reachable(psCfg->psEntry, nullptr, true);
        for (const CODEBLOCK *psBlock : apsBlocks) {
            const BLOCK_DOMINATOR_RECORD &sRecord = asRecords[psBlock->uIdx];
            // The entry and blocks it cannot reach share the empty record: no immediate dominator
            // and depth 0. They must skip the checks below: for the exit of "unreached exit" the
            // path search would call both other blocks strict dominators and ask for a depth of 2.
            if (psBlock == psCfg->psEntry || apsReached.count(psBlock) == 0) {
                EXPECT_EQ(sRecord.psIDom, nullptr);
                EXPECT_EQ(sRecord.uDepth, 0u);
                continue;
            }
            /* The immediate dominator is the strict dominator every other one dominates. */
            ASSERT_NE(sRecord.psIDom, nullptr);
            EXPECT_NE(sRecord.psIDom, psBlock);
            EXPECT_TRUE(BruteDominates(psCfg, sRecord.psIDom, psBlock));
            // The depth equals the number of strict dominators, since these form a chain up to the
            // entry. In tangle, 7 is entered from 6 alone, and 6 is reached both through 4 and
            // through 5, so the strict dominators of 7 are 6 and 0 and its depth is 2.
            uint32_t uStrictDominators = 0;
            for (const CODEBLOCK *psOther : apsBlocks)
                if (psOther != psBlock && BruteDominates(psCfg, psOther, psBlock)) {
                    uStrictDominators++;
                    EXPECT_TRUE(BruteDominates(psCfg, psOther, sRecord.psIDom));
                }
            EXPECT_EQ(sRecord.uDepth, uStrictDominators);
        }
        ASSERT_EQ(f.Run([&] {
            // The records belong to the caller and are given back with their full size. This comes
            // before FreeFunction because the size is read from psCfg, which is part of psFunc.
            PoolFree(psState, &asRecords,
                     psCfg->uNumBlocks * (uint32_t)sizeof(BLOCK_DOMINATOR_RECORD));
            FreeFunction(psState, psFunc);
        }),
                  UF_OK);
    }
}

// A worked case of the order that the next test checks in general. From 0 the walk takes 1, then
// 3; 3 finishes first, then 1, and 2 finds 3 already done and finishes last before 0. All three
// are children of 0, since 3 can be reached by either side, so reversing gives 2, 1, 3.
TEST_F(DominatorTest, ChildrenAreInReverseFinishingOrder)
{
    std::vector<CODEBLOCK *> apsBlocks;
    BuildWithTrees(StandardShapes()[1], &apsBlocks); /* diamond: finished 3, 1, 2 */
    const DOMTREE_NODE &sEntry = apsBlocks[0]->sDom;
    ASSERT_EQ(sEntry.uNumChildren, 3u);
    EXPECT_EQ(sEntry.apsChildren[0], apsBlocks[2]);
    EXPECT_EQ(sEntry.apsChildren[1], apsBlocks[1]);
    EXPECT_EQ(sEntry.apsChildren[2], apsBlocks[3]);
}

/* Both trees, on every shape: a block's children are ordered by when a depth-first walk from the
 * roots, taking each block's edges in order, finishes them, last finished first. Passes that walk
 * the trees (the exit copies of uniformity, loop information) depend on this order. */
TEST_F(DominatorTest, ChildrenOfBothTreesFollowTheWalkFromTheRoots)
{
    for (const CfgShape &sShape : DominatorAndRandomShapes()) {
        SCOPED_TRACE(sShape.pszName);
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psFunc = BuildWithTrees(sShape, &apsBlocks);
        const CFG *psCfg = &psFunc->sCfg;
        for (bool bDominators : {true, false}) {
            SCOPED_TRACE(bDominators ? "dominators" : "post-dominators");
            // 0 means not visited, ~0u means still being walked, and other values are finishing
            // times. The clock is raised before it is stored, so the first time is 1 and cannot be
            // taken for 0.
            std::vector<uint32_t> auFinished(psCfg->uNumBlocks, 0);
            uint32_t uClock = 0;
            // Held in a std::function so that the lambda can call itself through the captured
            // name.
            std::function<void(const CODEBLOCK *)> Walk = [&](const CODEBLOCK *psBlock) {
                // Marked before following edges, otherwise a loop in the graph would recurse
                // without end.
                auFinished[psBlock->uIdx] = ~0u; /* on the walk */
                // The post-dominator walk follows predecessors from the exit, the dominator walk
                // successors from the entry.
                uint32_t uEdges = bDominators ? psBlock->uNumSuccs : psBlock->uNumPreds;
                for (uint32_t uEdge = 0; uEdge < uEdges; uEdge++) {
                    const CODEBLOCK *psNext = bDominators ? psBlock->asSuccs[uEdge].psDest
                                                          : psBlock->asPreds[uEdge].psDest;
                    if (auFinished[psNext->uIdx] == 0)
                        Walk(psNext);
                }
                auFinished[psBlock->uIdx] = ++uClock;
            };
            if (bDominators) {
                Walk(psCfg->psEntry);
            } else {
                // The exit is walked first, then the no-return blocks not yet visited, in block
                // order. The clock runs on across the roots, so changing this sequence would
                // change the times compared below.
                Walk(psCfg->psExit);
                for (uint32_t u = 0; u < psCfg->uNumBlocks; u++)
                    if (psCfg->apsAllBlocks[u]->eType == CBTYPE_NORETURN && auFinished[u] == 0)
                        Walk(psCfg->apsAllBlocks[u]);
            }
            for (uint32_t u = 0; u < psCfg->uNumBlocks; u++) {
                const CODEBLOCK *psBlock = psCfg->apsAllBlocks[u];
                const DOMTREE_NODE &sNode = bDominators ? psBlock->sDom : psBlock->sPostDom;
                // Compares neighbours, which is enough to order the whole list; a block with one
                // child or none has nothing to compare.
                for (uint32_t c = 1; c < sNode.uNumChildren; c++)
                    EXPECT_GT(auFinished[sNode.apsChildren[c - 1]->uIdx],
                              auFinished[sNode.apsChildren[c]->uIdx])
                        << "block " << u << ", child " << c;
            }
        }
        ASSERT_EQ(f.Run([&] { FreeFunction(psState, psFunc); }), UF_OK);
    }
}

// Block 1 loops to itself, so nothing enters the exit, block 2. The walk from the exit then finds
// no other block, and each post-dominator node must be left without parent or children, while the
// dominator tree still holds 0 and 1.
TEST_F(DominatorTest, AnEndlessProgramHasNoPostDominators)
{
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = BuildWithTrees({"endless", {{1}, {1}, {}}}, &apsBlocks);
    EXPECT_EQ(apsBlocks[1]->sDom.psParent, apsBlocks[0]);
    EXPECT_EQ(apsBlocks[2]->sDom.psParent, nullptr); /* the exit is out of the tree */
    EXPECT_EQ(apsBlocks[0]->sDom.uNumChildren, 1u);
    for (const CODEBLOCK *psBlock : apsBlocks) {
        EXPECT_EQ(psBlock->sPostDom.psParent, nullptr);
        EXPECT_EQ(psBlock->sPostDom.uNumChildren, 0u);
    }
    EXPECT_FALSE(psFunc->sCfg.bDominatorsChanged);

    /* Only the exit may be left out of the dominator tree. */
    ASSERT_EQ(f.Run([&] { AllocateBlock(psState, &psFunc->sCfg); }), UF_OK);
    ExpectInternalError([&] { UpdateDominators(psState, &psFunc->sCfg); }, "uNumReachableBlocks");
}

TEST_F(DominatorTest, NoReturnBlocksRootTheirOwnPostDominatorTrees)
{
    std::vector<CODEBLOCK *> apsBlocks;
    /* 1 never returns; 2 reaches only 1; the entry reaches the exit too. */
    BuildWithTrees({"noreturn", {{2, 3}, {}, {1}, {}}}, &apsBlocks);
    EXPECT_EQ(apsBlocks[1]->sPostDom.psParent, nullptr);
    EXPECT_EQ(apsBlocks[2]->sPostDom.psParent, apsBlocks[1]);
    // The way 0->2->1 never gets to the exit and so does not count against 3, which remains the
    // parent of the entry.
    EXPECT_EQ(apsBlocks[0]->sPostDom.psParent, apsBlocks[3]);
    // 2 lies in the tree rooted at 1 and 3 is the root of another, so they have no common
    // post-dominator.
    EXPECT_EQ(Nearest(apsBlocks[2], apsBlocks[3], true), nullptr);
    EXPECT_EQ(Nearest(apsBlocks[2], apsBlocks[1], true), apsBlocks[1]);
    EXPECT_EQ(Nearest(apsBlocks[2], apsBlocks[2], true), apsBlocks[2]);
    // No path from 2 leads to the exit, and the query says no. The path search of the fixture
    // would say yes here, so the answer is written out by hand.
    EXPECT_FALSE(Query([&] { return PostDominated(psState, apsBlocks[2], apsBlocks[3]); }));
}

// Covers what a query does when it has no tree to answer from. Blocks of two functions give a
// plain false from Dominates and PostDominated but an internal error from NearestCommonDominator;
// a null block or trees older than the edges are internal errors.
TEST_F(DominatorTest, QueriesRefuseStaleTreesAndMissingBlocks)
{
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = BuildWithTrees(StandardShapes()[1], &apsBlocks);
    std::vector<CODEBLOCK *> apsOther;
    FUNC *psOther = BuildWithTrees(StandardShapes()[0], &apsOther);
    EXPECT_FALSE(Query([&] { return Dominates(psState, apsOther[0], apsBlocks[3]); }));
    EXPECT_FALSE(Query([&] { return PostDominated(psState, apsOther[0], apsBlocks[3]); }));
    ExpectInternalError([&] { NearestCommonDominator(psState, apsOther[0], apsBlocks[3], false); },
                        "psBlock1->psOwner == psBlock2->psOwner");
    ExpectInternalError([&] { Dominates(psState, nullptr, apsBlocks[3]); }, "psDom != NULL");

    // Turns the edge 1->3 into 1->2, which leaves 2 as the one way into 3. Changing the edge sets
    // the flag that makes the queries below refuse.
    ASSERT_EQ(f.Run([&] { RedirectEdge(psState, apsBlocks[1], 0, apsBlocks[2]); }), UF_OK);
    EXPECT_TRUE(psFunc->sCfg.bDominatorsChanged);
    ExpectInternalError([&] { Dominates(psState, apsBlocks[0], apsBlocks[3]); },
                        "psCfg->bDominatorsChanged == ZUL_FALSE");
    ExpectInternalError([&] { PostDominated(psState, apsBlocks[0], apsBlocks[3]); },
                        "psCfg->bDominatorsChanged == ZUL_FALSE");
    ASSERT_EQ(f.Run([&] { UpdateDominators(psState, &psFunc->sCfg); }), UF_OK);
    // False for the diamond as built, where 3 could also be entered from 1, so a true answer shows
    // that the trees were computed again.
    EXPECT_TRUE(Query([&] { return Dominates(psState, apsBlocks[2], apsBlocks[3]); }));
    (void)psOther;
}

// The instruction and sub-position have a meaning for middle points; for the start or end of a
// block the defaults do.
CFG_POINT Point(CODEBLOCK *psBlock, uint32_t eType, INST *psInst = nullptr, uint32_t uSubPos = 0)
{
    return CFG_POINT{psBlock, eType, psInst, uSubPos};
}

bool SamePoint(const CFG_POINT &sA, const CFG_POINT &sB)
{
    // Start and end points compare by block and type alone. Their other two fields are left out
    // because a point filled in by the library need not set them, and the tests pass in
    // uninitialised ones.
    return sA.psBlock == sB.psBlock && sA.eType == sB.eType &&
           (sA.eType != CFG_POINT_TYPE_MIDDLE || (sA.psInst == sB.psInst && sA.uSubPos == sB.uSubPos));
}

TEST_F(DominatorTest, CfgPointsOrderAndDominate)
{
    std::vector<CODEBLOCK *> apsBlocks;
    INST *psI = nullptr;
    INST *psJ = nullptr;
    ASSERT_EQ(f.Run([&] {
                  Build(StandardShapes()[1], &apsBlocks); /* diamond */
                  psI = NewInst(IMOV);
                  psJ = NewInst(IMOV);
                  AppendInst(psState, apsBlocks[1], psI);
                  AppendInst(psState, apsBlocks[1], psJ);
                  // Build's return value is not kept, so the graph is found again through a
                  // block's owner.
                  UpdateDominators(psState, &apsBlocks[0]->psOwner->psFunc->sCfg);
              }),
              UF_OK);

    // Two points with their expected nearest common dominating and post-dominating points.
    struct Case {
        const char *pszName;
        CFG_POINT sA, sB;
        CFG_POINT sDom, sPostDom;
    };
    // Within a block the order is start, then each instruction's sources before its results, then
    // the end. Both sub-positions of psI therefore come before psJ.
    CFG_POINT sReads = Point(apsBlocks[1], CFG_POINT_TYPE_MIDDLE, psI, CFG_POINT_SUBPOS_SOURCES);
    CFG_POINT sWrites = Point(apsBlocks[1], CFG_POINT_TYPE_MIDDLE, psI, CFG_POINT_SUBPOS_RESULTS);
    CFG_POINT sLater = Point(apsBlocks[1], CFG_POINT_TYPE_MIDDLE, psJ, CFG_POINT_SUBPOS_SOURCES);
    CFG_POINT sStart1 = Point(apsBlocks[1], CFG_POINT_TYPE_START);
    CFG_POINT sEnd2 = Point(apsBlocks[2], CFG_POINT_TYPE_END);
    CFG_POINT sEntryEnd = Point(apsBlocks[0], CFG_POINT_TYPE_END);
    CFG_POINT sJoinStart = Point(apsBlocks[3], CFG_POINT_TYPE_START);
    // In one block the earlier point dominates and the later one post-dominates; several rows give
    // the later point first, so the answer cannot come from argument order. When the common block
    // is neither point's own, the result is its end for dominators and its start for
    // post-dominators: for 1 and 2 that is the end of 0 and the start of 3.
    const Case asCases[] = {
        {"one instruction", sWrites, sReads, sReads, sWrites},
        {"two instructions", sLater, sReads, sReads, sLater},
        {"start and middle", sReads, sStart1, sStart1, sReads},
        {"tie", sStart1, sStart1, sStart1, sStart1},
        {"sibling blocks", sReads, sEnd2, sEntryEnd, sJoinStart},
        {"dominating block", sEntryEnd, sLater, sEntryEnd, sJoinStart},
        {"post-dominating block", sJoinStart, sLater, sEntryEnd, sJoinStart},
    };
    for (const Case &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        CFG_POINT sDom, sPostDom;
        ASSERT_EQ(f.Run([&] {
                      NearestCommonDominatingPoint(psState, &sDom, &sCase.sA, &sCase.sB, false);
                      NearestCommonDominatingPoint(psState, &sPostDom, &sCase.sA, &sCase.sB, true);
                  }),
                  UF_OK);
        EXPECT_TRUE(SamePoint(sDom, sCase.sDom));
        EXPECT_TRUE(SamePoint(sPostDom, sCase.sPostDom));
        // One point dominates another exactly when it is itself their nearest common dominating
        // point, so no separate column is needed. This holds for two rows, "tie" and "dominating
        // block".
        bool bADominates = SamePoint(sCase.sDom, sCase.sA);
        EXPECT_EQ(Query([&] { return CFGPointDominates(psState, &sCase.sA, &sCase.sB); }), bADominates);
    }
}

TEST_F(DominatorTest, UsesAndDefinitionsHaveTheirPoints)
{
    std::vector<CODEBLOCK *> apsBlocks;
    ASSERT_EQ(f.Run([&] {
                  FUNC *psFunc = Build(StandardShapes()[1], &apsBlocks); /* diamond */
                  // The fixed-register records below are set up with a null owner, so they do not
                  // say which function they belong to; their expected points are in this
                  // function's entry and exit. The field is cleared again once the points have
                  // been checked.
                  psState->psMainLastFragment = psFunc;
                  INST *psPhi = AddPhi(apsBlocks[3], {5, 6});
                  INST *psMove = NewInst(IMOV);
                  SetDest(psState, psMove, 0, QLU_REGTYPE_TEMP, 7);
                  SetSrc(psState, psMove, 0, QLU_REGTYPE_TEMP, 5);
                  AppendInst(psState, apsBlocks[1], psMove);

                  USEDEF sFixedUse, sFixedDef, sOther;
                  UseDefInitRecord(&sFixedUse, nullptr, USE_TYPE_FIXEDREG, 0);
                  UseDefInitRecord(&sFixedDef, nullptr, DEF_TYPE_FIXEDREG, 0);
                  UseDefInitRecord(&sOther, psFunc, DEF_TYPE_FUNCINPUT, 0);
                  struct Case {
                      const USEDEF *psRecord;
                      CFG_POINT sPoint;
                  };
                  // A phi's argument is read at the end of the matching predecessor, not in the
                  // phi's own block. The move reads at sub-position 1 and writes at 2, a branch's
                  // predicate is read at the end of its block, a fixed register is used at the end
                  // of the exit and defined at the start of the entry.
                  const Case asCases[] = {
                      {&psPhi->asArgUseDef[1], Point(apsBlocks[3]->asPreds[1].psDest, CFG_POINT_TYPE_END)},
                      {&psMove->asArgUseDef[0], Point(apsBlocks[1], CFG_POINT_TYPE_MIDDLE, psMove, 1)},
                      {&psMove->asDestUseDef[0], Point(apsBlocks[1], CFG_POINT_TYPE_MIDDLE, psMove, 2)},
                      {&apsBlocks[0]->u.sCond.sPredSrcUse, Point(apsBlocks[0], CFG_POINT_TYPE_END)},
                      {&sFixedUse, Point(psFunc->sCfg.psExit, CFG_POINT_TYPE_END)},
                      {&sFixedDef, Point(psFunc->sCfg.psEntry, CFG_POINT_TYPE_START)},
                  };
                  for (const Case &sCase : asCases) {
                      CFG_POINT sPoint;
                      GetUseCFGPoint(psState, sCase.psRecord, &sPoint);
                      EXPECT_TRUE(SamePoint(sPoint, sCase.sPoint)) << sCase.psRecord->eType;
                  }
                  psState->psMainLastFragment = nullptr;

                  /* Inserting at and after points. */
                  INST *psAtEnd = NewInst(IMOV);
                  INST *psAtStart = NewInst(IMOV);
                  INST *psBefore = NewInst(IMOV);
                  INST *psAfter = NewInst(IMOV);
                  // Names psMove itself and not a place in a list, so it still means the same spot
                  // after other instructions are inserted around it.
                  CFG_POINT sMiddle = Point(apsBlocks[1], CFG_POINT_TYPE_MIDDLE, psMove, 1);
                  CFG_POINT sStart = Point(apsBlocks[1], CFG_POINT_TYPE_START);
                  CFG_POINT sEnd = Point(apsBlocks[1], CFG_POINT_TYPE_END);
                  // Starting from psMove alone, the four calls put psAtEnd last, psAtStart first,
                  // psBefore directly ahead of psMove and psAfter directly behind it. They are
                  // made in a different order from the final one, so the result depends on the
                  // points and not on the sequence of calls.
                  InsertInstAtCFGPoint(psState, &sEnd, psAtEnd);
                  InsertInstAfterCFGPoint(psState, &sStart, psAtStart);
                  InsertInstAtCFGPoint(psState, &sMiddle, psBefore);
                  InsertInstAfterCFGPoint(psState, &sMiddle, psAfter);
                  std::vector<INST *> apsOrder;
                  for (INST *ps = GetFirstInst(apsBlocks[1]); ps != nullptr; ps = GetNextInst(ps))
                      apsOrder.push_back(ps);
                  EXPECT_EQ(apsOrder, (std::vector<INST *>{psAtStart, psBefore, psMove, psAfter, psAtEnd}));

                  CODEBLOCK *psBlock = nullptr;
                  INST *psInst = nullptr;
                  // A start point gives the block's first instruction at the time of the call,
                  // here the one just inserted. An end point gives its block with a null
                  // instruction.
                  GetCFGPointBlockAndInst(psState, &sStart, &psBlock, &psInst);
                  EXPECT_EQ(psInst, psAtStart);
                  GetCFGPointBlockAndInst(psState, &sMiddle, &psBlock, &psInst);
                  EXPECT_EQ(psInst, psMove);
                  GetCFGPointBlockAndInst(psState, &sEnd, &psBlock, &psInst);
                  EXPECT_EQ(psInst, nullptr);
                  EXPECT_EQ(psBlock, apsBlocks[1]);
              }),
              UF_OK)
        << f.alloc.printed;
    CFG_POINT sPoint;
    USEDEF sInput;
    UseDefInitRecord(&sInput, nullptr, DEF_TYPE_FUNCINPUT, 0);
    // A function input has no point in the graph, so asking for one is an internal error.
    ExpectInternalError([&] { GetUseCFGPoint(psState, &sInput, &sPoint); }, "Unexpected use");
}

/* The dominator tree walked by recursion, for comparison with the iterators. */
void PreOrder(CODEBLOCK *psBlock, bool bLastChildFirst, const CODEBLOCK *psExclude, std::vector<CODEBLOCK *> *papsOut)
{
    // Stored before the children are visited, so a parent precedes its whole subtree.
    papsOut->push_back(psBlock);
    uint32_t uCount = psBlock->sDom.uNumChildren;
    for (uint32_t u = 0; u < uCount; u++) {
        // With three children, last-first takes indices 2, 1, 0.
        CODEBLOCK *psChild = psBlock->sDom.apsChildren[bLastChildFirst ? uCount - 1 - u : u];
        // Skipping the call drops the excluded block together with everything below it. The block
        // the walk starts from is not tested.
        if (psChild != psExclude)
            PreOrder(psChild, bLastChildFirst, psExclude, papsOut);
    }
}

// Children from first to last, each with its subtree, then the block itself; a leaf gives just
// itself.
void PostOrder(CODEBLOCK *psBlock, std::vector<CODEBLOCK *> *papsOut)
{
    for (uint32_t u = 0; u < psBlock->sDom.uNumChildren; u++)
        PostOrder(psBlock->sDom.apsChildren[u], papsOut);
    papsOut->push_back(psBlock);
}

TEST_F(DominatorTest, IteratorsWalkTheTreeInTheirOrders)
{
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = BuildWithTrees(DominatorShapes()[8], &apsBlocks); /* tangle */
    CODEBLOCK *psEntry = apsBlocks[0];
    // Counted before any iterator exists, for comparison after all of them have been finished.
    uint64_t uBefore = LiveBlocks();

    std::vector<CODEBLOCK *> apsExpected, apsWalked, apsLoopWalked, apsPostWalked, apsExcluded;
    // DomTreeIterator visits the last child first, so the recursive walk is told to do the same.
    // The loop iterator further down takes the first child first.
    PreOrder(psEntry, true, nullptr, &apsExpected);
    ASSERT_EQ(f.Run([&] {
                  DOMTREE_ITERATOR sIter;
                  for (DomTreeIterator_Init(psState, psEntry, nullptr, false, &sIter); sIter.psCurrent != nullptr;
                       DomTreeIterator_Next(&sIter))
                      apsWalked.push_back(sIter.psCurrent);
                  DomTreeIterator_Finish(&sIter);
                  // Excluding 1 drops 1, 2, 3 and 4, since 2, 3 and 4 can be entered only by way
                  // of 1. The blocks 0, 5, 6 and 7 remain. sIter is used again here because the
                  // walk before it was finished.
                  for (DomTreeIterator_Init(psState, psEntry, apsBlocks[1], false, &sIter); sIter.psCurrent != nullptr;
                       DomTreeIterator_Next(&sIter))
                      apsExcluded.push_back(sIter.psCurrent);
                  DomTreeIterator_Finish(&sIter);
                  for (DomTreeLoopIterator_Init(psState, psEntry, &sIter); sIter.psCurrent != nullptr;
                       DomTreeLoopIterator_Next(&sIter))
                      apsLoopWalked.push_back(sIter.psCurrent);
                  DomTreeIterator_Finish(&sIter);

                  DOMTREE_POSTORDER_ITERATOR sPost;
                  // This iterator has no Init call here: the state and an empty stack must be in
                  // place before Descend, which goes down from the entry to the first block of the
                  // post-order.
                  sPost.psState = psState;
                  sPost.psStack = QluStackCreate(psState, sizeof(DOMTREE_POSTORDER_ENTRY));
                  for (DomTreePostOrderIterator_Descend(psEntry, &sPost); sPost.psCurrent != nullptr;
                       DomTreePostOrderIterator_Next(&sPost))
                      apsPostWalked.push_back(sPost.psCurrent);
                  DomTreeIterator_Finalise(&sPost);
              }),
              UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(apsWalked, apsExpected);
    // Every block of tangle is reached from the entry, so the walk has to meet them all.
    EXPECT_EQ(apsWalked.size(), apsBlocks.size());
    apsExpected.clear();
    PreOrder(psEntry, true, apsBlocks[1], &apsExpected);
    EXPECT_EQ(apsExcluded, apsExpected);
    apsExpected.clear();
    PreOrder(psEntry, false, nullptr, &apsExpected);
    EXPECT_EQ(apsLoopWalked, apsExpected);
    apsExpected.clear();
    PostOrder(psEntry, &apsExpected);
    EXPECT_EQ(apsPostWalked, apsExpected);
    EXPECT_EQ(LiveBlocks(), uBefore); /* every stack went */
    (void)psFunc;
}

// Sets the loop headers by hand, so the walks are tested apart from the loop computation. A
// header's own psLoopHeader names the loop around it, which is why 2 points to 1.
TEST_F(DominatorTest, LoopWalksUseTheLoopInformation)
{
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = BuildWithTrees(StandardShapes()[7], &apsBlocks); /* nested_loops */
    /* Loop information as its computation would leave it: 1 heads the outer
     * loop {1, 2, 3}, 2 the inner self-loop. */
    apsBlocks[2]->psLoopHeader = apsBlocks[1];
    apsBlocks[3]->psLoopHeader = apsBlocks[1];

    std::vector<CODEBLOCK *> apsHeaders, apsInLoop;
    ASSERT_EQ(f.Run([&] {
                  DOMTREE_POSTORDER_ITERATOR sIter;
                  // Each step needs both calls: Next moves to the following block in post-order,
                  // and FindNext goes on from there to a loop header. Without the second, the loop
                  // would also stop at ordinary blocks.
                  for (LoopHeaderIterator_Init(psState, &psFunc->sCfg, &sIter); sIter.psCurrent != nullptr;
                       DomTreePostOrderIterator_Next(&sIter), LoopHeaderIterator_FindNext(&sIter))
                      apsHeaders.push_back(sIter.psCurrent);
                  DomTreeIterator_Finalise(&sIter);

                  DOMTREE_ITERATOR sLoop;
                  // The true argument keeps the walk to the loop headed by 1, so blocks outside
                  // that loop are left out.
                  for (DomTreeIterator_Init(psState, apsBlocks[1], nullptr, true, &sLoop); sLoop.psCurrent != nullptr;
                       DomTreeIterator_Next(&sLoop))
                      apsInLoop.push_back(sLoop.psCurrent);
                  DomTreeIterator_Finish(&sLoop);
              }),
              UF_OK)
        << f.alloc.printed;
    // The inner header comes first because the post-order yields a block after those it dominates.
    EXPECT_EQ(apsHeaders, (std::vector<CODEBLOCK *>{apsBlocks[2], apsBlocks[1]}));
    EXPECT_EQ(apsInLoop, (std::vector<CODEBLOCK *>{apsBlocks[1], apsBlocks[2], apsBlocks[3]}));
}

TEST_F(DominatorTest, SubtreesMoveAndRegionsJoin)
{
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = BuildWithTrees(StandardShapes()[1], &apsBlocks); /* diamond */
    ASSERT_EQ(f.Run([&] {
                  // Null at both ends is the empty region: joining 1 to it gives 1 alone.
                  BLOCK_REGION sRegion = {nullptr, nullptr};
                  BLOCK_REGION sLeft = {apsBlocks[1], apsBlocks[1]};
                  BLOCK_REGION sRight = {apsBlocks[2], apsBlocks[2]};
                  UnionBlockRegions(psState, &sRegion, &sLeft);
                  EXPECT_EQ(sRegion.psStart, apsBlocks[1]);
                  // The union reaches from the nearest common dominator to the nearest common
                  // post-dominator, so joining 1 and 2 takes in 0 and 3 as well.
                  UnionBlockRegions(psState, &sRegion, &sRight);
                  EXPECT_EQ(sRegion.psStart, apsBlocks[0]);
                  EXPECT_EQ(sRegion.psEnd, apsBlocks[3]);

                  uint64_t uBefore = LiveBlocks();
                  uint32_t uN = psFunc->sCfg.uNumBlocks;
                  DOMINANCE_FRONTIER *asFrontiers =
                      (DOMINANCE_FRONTIER *)PoolAlloc(psState, uN * (uint32_t)sizeof(DOMINANCE_FRONTIER));
                  for (uint32_t u = 0; u < uN; u++) {
                      // Counts run 0, 1, 0, 1 over the four blocks, so both empty and filled
                      // frontiers are freed. The live count must then return to its value from
                      // before, with the outer array gone too.
                      asFrontiers[u].uCount = u % 2;
                      asFrontiers[u].apsBlocks =
                          (CODEBLOCK **)PoolAlloc(psState, asFrontiers[u].uCount * (uint32_t)sizeof(CODEBLOCK *));
                  }
                  FreeDominanceFrontiers(psState, &psFunc->sCfg, asFrontiers);
                  EXPECT_EQ(LiveBlocks(), uBefore);

                  /* The dominator subtree of 1 (1 alone) moves behind the other function's entry. */
                  FUNC *psTo = AllocFunction(psState, nullptr);
                  CODEBLOCK *psPred = AllocateBlock(psState, &psTo->sCfg);
                  // Set by hand, as the move needs psPred in place as the block to link from; the
                  // last check shows the move leaves the entry alone.
                  psTo->sCfg.psEntry = psPred;
                  uint32_t uFromBlocks = psFunc->sCfg.uNumBlocks;
                  MoveDominatedBlocksToCFG(psState, &psTo->sCfg, &psFunc->sCfg, apsBlocks[1], psPred);
                  EXPECT_EQ(apsBlocks[1]->psOwner, &psTo->sCfg);
                  // One block fewer, because 3 is a child of 0 and not of 1 and so stays behind.
                  EXPECT_EQ(psFunc->sCfg.uNumBlocks, uFromBlocks - 1);
                  // Three blocks: the one AllocFunction brought along, psPred and the moved block.
                  EXPECT_EQ(psTo->sCfg.uNumBlocks, 3u);
                  EXPECT_EQ(psPred->asSuccs[0].psDest, apsBlocks[1]);
                  // Index 1, because the new edge goes behind the edge from 0 that slot 0 already
                  // held.
                  EXPECT_EQ(apsBlocks[1]->asPreds[1].psDest, psPred);
                  EXPECT_EQ(psTo->sCfg.psEntry, psPred);
              }),
              UF_OK)
        << f.alloc.printed;
}

} // namespace
