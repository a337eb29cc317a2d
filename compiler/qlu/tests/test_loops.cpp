/*
 * Loop information against brute force on random graphs, and loop fixing.
 */
#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "cfg/cfg.h"
#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "cfg_fixture.h"
#include "instsupport.h"
#include "ir/vregister.h"

namespace {

// Checks the loop analysis and the passes that rest on it by building small control-flow graphs
// from lists of successors and comparing results with independently worked-out answers.
// ComputeLoops runs dominators and then loop information on a built function; the random tests set
// its output against BruteLoops, which finds loops by plain reachability, and against block orders
// sorted in the test. The FixLoopsTest cases turn on use-def tracking first, then edit the graph
// or its PHIs and check predecessor order, PHI arguments and instruction counts. Calls into the
// compiler mostly go through f.Run, whose result must be UF_OK.
class LoopTest : public CfgTest {
protected:
    /* The natural loop of each header: the header and every block that reaches
     * the source of a back edge to it without passing the header. */
    static std::map<const CODEBLOCK *, std::set<const CODEBLOCK *>> BruteLoops(const CFG *psCfg)
    {
        std::map<const CODEBLOCK *, std::set<const CODEBLOCK *>> sLoops;
        for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
            const CODEBLOCK *psSource = psCfg->apsAllBlocks[uIdx];
            for (uint32_t uSucc = 0; uSucc < psSource->uNumSuccs; uSucc++) {
                const CODEBLOCK *psHeader = psSource->asSuccs[uSucc].psDest;
                // An edge is a back edge when its target dominates its source, tested here without
                // the dominator tree: walk from the entry with the target block barred, and see
                // whether the source is still found. A self edge is accepted directly. A source
                // that the entry cannot reach at all would pass too, so the answer is meaningful
                // for graphs whose blocks are all reachable.
                bool bBackEdge =
                    psHeader == psSource ||
                    ReachableBlocks(psCfg->psEntry, psHeader, true).count(psSource) == 0;
                if (!bBackEdge)
                    continue;
                // Indexing by header merges back edges that share one: two sources jumping to the
                // same header add to one body and count as one loop, not as two nested ones.
                std::set<const CODEBLOCK *> &sBody = sLoops[psHeader];
                // The backward walk below stops at the header, so the header has to be put in by
                // hand.
                sBody.insert(psHeader);
                for (const CODEBLOCK *psBlock : ReachableBlocks(psSource, psHeader, false))
                    sBody.insert(psBlock);
            }
        }
        return sLoops;
    }

    void ComputeLoops(FUNC *psFunc)
    {
        // Dominators come first because a natural loop is defined by them: a back edge is one
        // whose target dominates its source.
        ASSERT_EQ(f.Run([&] {
            UpdateDominators(psState, &psFunc->sCfg);
            ComputeLoopInfo(psState, &psFunc->sCfg);
        }),
                  UF_OK)
            << f.alloc.printed;
    }
};

TEST_F(LoopTest, RandomGraphsMatchNaturalLoops)
{
    for (uint32_t uSeed : RandomShapeSeeds()) {
        CfgShape sShape = RandomShape(uSeed);
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psFunc = nullptr;
        ASSERT_EQ(f.Run([&] { psFunc = Build(sShape, &apsBlocks); }), UF_OK);
        ComputeLoops(psFunc);
        auto sLoops = BruteLoops(&psFunc->sCfg);
        for (size_t uBlock = 0; uBlock < apsBlocks.size(); uBlock++) {
            const CODEBLOCK *psBlock = apsBlocks[uBlock];
            SCOPED_TRACE("seed " + std::to_string(uSeed) + " block " + std::to_string(uBlock));
            // The expected depth is the number of brute-force loops holding the block. A header
            // belongs to its own loop, so it counts that loop as well.
            uint32_t uDepth = 0;
            for (const auto &sLoop : sLoops) {
                bool bIn = sLoop.second.count(psBlock) != 0;
                uDepth += bIn ? 1 : 0;
                // Membership is asked for every pair of block and header, so a block wrongly
                // placed in an unrelated loop fails here even if its depth happens to be right.
                EXPECT_EQ(InLoop(psBlock, sLoop.first), bIn);
            }
            bool bHeader = false;
            ASSERT_EQ(f.Run([&] { bHeader = IsLoopHeader(psState, psBlock); }), UF_OK);
            EXPECT_EQ(bHeader, sLoops.count(psBlock) != 0);
            uint32_t uGot = 0;
            ASSERT_EQ(f.Run([&] { uGot = GetLoopNestingDepth(psState, psBlock); }), UF_OK);
            EXPECT_EQ(uGot, uDepth);
            // One wrong graph can fail for many blocks, so the test stops at the first block with
            // a failure and the trace names its seed.
            if (HasFailure())
                return;
        }
        ASSERT_EQ(f.Run([&] { FreeFunction(psState, psFunc); }), UF_OK);
    }
}

/*
 * The two loop-depth orders on random graphs, each applied twice in a row so that the second
 * sort meets blocks already in order: deepest first with ties in the current order, and the
 * coalescing order (deepest, PHI-move blocks, fewer edges, lower global index).
 */
TEST_F(LoopTest, LoopDepthOrdersSortDeepestFirst)
{
    for (uint32_t uSeed : RandomShapeSeeds()) {
        CfgShape sShape = RandomShape(uSeed);
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psFunc = nullptr;
        ASSERT_EQ(f.Run([&] { psFunc = Build(sShape, &apsBlocks); }), UF_OK);
        ComputeLoops(psFunc);
        CFG *psCfg = &psFunc->sCfg;
        // This copy must be taken before LoopDepthOrder runs, since that call rearranges
        // apsAllBlocks in place and ties are judged by the order found beforehand.
        std::vector<CODEBLOCK *> apsExpected(psCfg->apsAllBlocks,
                                             psCfg->apsAllBlocks + psCfg->uNumBlocks);
        // Depths are keyed by block pointer, not by index, so they stay valid after the array has
        // been reordered and serve for both orders.
        std::map<const CODEBLOCK *, uint32_t> sDepth;
        ASSERT_EQ(f.Run([&] {
            for (CODEBLOCK *psBlock : apsExpected)
                sDepth[psBlock] = GetLoopNestingDepth(psState, psBlock);
        }),
                  UF_OK);
        // A stable sort is needed here: blocks of equal depth must keep their present order, which
        // is the tie rule expected of LoopDepthOrder.
        std::stable_sort(
            apsExpected.begin(), apsExpected.end(),
            [&](const CODEBLOCK *psA, const CODEBLOCK *psB) { return sDepth[psA] > sDepth[psB]; });
        SCOPED_TRACE("seed " + std::to_string(uSeed));
        for (int iRound = 0; iRound < 2; iRound++) {
            ASSERT_EQ(f.Run([&] { LoopDepthOrder(psState, psCfg); }), UF_OK);
            for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
                EXPECT_EQ(psCfg->apsAllBlocks[uIdx], apsExpected[uIdx]) << "place " << uIdx;
                // The stored index has to follow the block to its new place; code that looks a
                // block up by uIdx would otherwise find a different one.
                EXPECT_EQ(psCfg->apsAllBlocks[uIdx]->uIdx, uIdx);
            }
        }
        // Smaller keys come first. The depth is widened to a signed type before it is negated,
        // because negating uint32_t 2 gives 4294967294 while 0 stays 0, which would put the blocks
        // outside loops first. The flag test yields false for blocks with PHI moves, and false
        // sorts before true.
        auto Key = [&](const CODEBLOCK *ps) {
            return std::make_tuple(-(int64_t)sDepth[ps],
                                   (ps->uFlags & QLU_CODEBLOCK_PHI_MOVES) == 0,
                                   ps->uNumPreds + ps->uNumSuccs, ps->uGlobalIdx);
        };
        // The global index settles the remaining ties, so with distinct indices the order is total
        // and an unstable sort gives one result.
        std::sort(apsExpected.begin(), apsExpected.end(),
                  [&](const CODEBLOCK *psA, const CODEBLOCK *psB) { return Key(psA) < Key(psB); });
        for (int iRound = 0; iRound < 2; iRound++) {
            ASSERT_EQ(f.Run([&] { OrderBlocksByLoopDepth(psState, psCfg); }), UF_OK);
            for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++)
                EXPECT_EQ(psCfg->apsAllBlocks[uIdx], apsExpected[uIdx]) << "place " << uIdx;
        }
        if (HasFailure())
            return;
        ASSERT_EQ(f.Run([&] { FreeFunction(psState, psFunc); }), UF_OK);
    }
}

TEST_F(LoopTest, SelfAndNestedLoops)
{
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = nullptr;
    ASSERT_EQ(f.Run([&] { psFunc = Build({"self", {{1}, {1, 2}, {}}}, &apsBlocks); }), UF_OK);
    ComputeLoops(psFunc);
    // For a header, psLoopHeader names the header of the enclosing loop, not the block itself. An
    // outermost header thus holds null although its depth is 1, and IsLoopHeader is what tells it
    // from a block outside loops.
    EXPECT_EQ(apsBlocks[1]->psLoopHeader, nullptr);
    EXPECT_TRUE(IsLoopHeader(psState, apsBlocks[1]));
    EXPECT_EQ(GetLoopNestingDepth(psState, apsBlocks[1]), 1u);

    /* 1 heads the outer loop, 2 the inner one {2, 4}; 3 is in the outer loop only. */
    ASSERT_EQ(f.Run([&] {
        psFunc = Build({"nested", {{1}, {2}, {4, 3}, {1, 5}, {2}, {}}}, &apsBlocks);
    }),
              UF_OK);
    ComputeLoops(psFunc);
    // The back edge 4 to 2 gives the body {2, 4}, and 3 to 1 gives {1, 2, 3, 4}. Blocks 2 and 4
    // lie in both and have depth 2, while 5 is reached by leaving through 3 and has depth 0.
    EXPECT_EQ(apsBlocks[1]->psLoopHeader, nullptr);
    EXPECT_EQ(apsBlocks[2]->psLoopHeader, apsBlocks[1]);
    EXPECT_EQ(apsBlocks[4]->psLoopHeader, apsBlocks[2]);
    EXPECT_EQ(apsBlocks[3]->psLoopHeader, apsBlocks[1]);
    EXPECT_EQ(GetLoopNestingDepth(psState, apsBlocks[4]), 2u);
    EXPECT_EQ(GetLoopNestingDepth(psState, apsBlocks[2]), 2u);
    EXPECT_EQ(GetLoopNestingDepth(psState, apsBlocks[5]), 0u);
}

class FixLoopsTest : public LoopTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, and tracking is on before a test body builds its function.
        LoopTest::SetUp();
        TrackUseDefChains();
    }
};

TEST_F(FixLoopsTest, ThreeEntriesMeetInOnePreHeader)
{
    /* 0 switches to 1, 2, 3, which all enter the loop 4 <-> 5. */
    const CfgShape sShape = {"three_entries", {{1, 2, 3}, {4}, {4}, {4}, {5, 6}, {4}, {}}};
    ASSERT_EQ(f.Run([&] {
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psFunc = Build(sShape, &apsBlocks);
        CODEBLOCK *psHeader = apsBlocks[4];
        ASSERT_EQ(psHeader->uNumPreds, 4u);
        // PHI arguments run parallel to the predecessors: 11, 12 and 13 arrive from the entry
        // blocks 1, 2 and 3, and 15 from the back edge source 5.
        INST *psPhi = AddPhi(psHeader, {11, 12, 13, 15});
        SetDest(psState, psPhi, 0, QLU_REGTYPE_TEMP, 20);
        uint32_t uBlocksBefore = psFunc->sCfg.uNumBlocks;

        FixLoops(psState, psFunc);

        ASSERT_EQ(psFunc->sCfg.uNumBlocks, uBlocksBefore + 1);
        ASSERT_EQ(psHeader->uNumPreds, 2u);
        // With the three entry edges taken away, the back edge moves down from slot 3 to slot 0,
        // and the edge from the new block is added behind it in slot 1.
        EXPECT_EQ(psHeader->asPreds[0].psDest, apsBlocks[5]);
        CODEBLOCK *psPre = psHeader->asPreds[1].psDest;
        ASSERT_EQ(psPre->uNumPreds, 3u);
        for (uint32_t uPred = 0; uPred < 3; uPred++)
            EXPECT_EQ(psPre->asPreds[uPred].psDest, apsBlocks[1 + uPred]);
        INST *psMerge = GetFirstInst(psPre);
        ASSERT_NE(psMerge, nullptr);
        ASSERT_EQ(psMerge->eOpcode, IPHI);
        EXPECT_EQ(ArgNumbers(psMerge), (std::vector<uint32_t>{11, 12, 13}));
        // The header's PHI keeps 15 for the back edge and reads the merged value in the new slot.
        // Both lists must change in step, or a value would be taken from the wrong predecessor.
        EXPECT_EQ(ArgNumbers(psPhi), (std::vector<uint32_t>{15, psMerge->asDest[0].uNumber}));
        ExpectBackIndexed(&psFunc->sCfg);

        /* Once fixed, nothing more changes. */
        FixLoops(psState, psFunc);
        EXPECT_EQ(psFunc->sCfg.uNumBlocks, uBlocksBefore + 1);
    }),
              UF_OK)
        << f.alloc.printed;
}

TEST_F(FixLoopsTest, PredicatePhisGetPredicates)
{
    const CfgShape sShape = {"two_entries", {{1, 2}, {3}, {3}, {4, 3}, {}}};
    ASSERT_EQ(f.Run([&] {
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psFunc = Build(sShape, &apsBlocks);
        INST *psPhi = NewInst(IPHI);
        SetArgumentCount(psState, psPhi, 3);
        for (uint32_t uArg = 0; uArg < 3; uArg++)
            SetSrc(psState, psPhi, uArg, QLU_REGTYPE_PREDICATE, 1 + uArg);
        SetDest(psState, psPhi, 0, QLU_REGTYPE_PREDICATE, 9);
        AppendInst(psState, apsBlocks[3], psPhi);
        FixLoops(psState, psFunc);
        // Block 3 loops to itself and is entered from 1 and 2. After the fix its own edge is in
        // slot 0 and the pre-header in slot 1, so argument 1 is the merged value and must have the
        // PHI's register type.
        CODEBLOCK *psPre = apsBlocks[3]->asPreds[1].psDest;
        EXPECT_EQ(GetFirstInst(psPre)->asDest[0].uType, (uint32_t)QLU_REGTYPE_PREDICATE);
        EXPECT_EQ(psPhi->asArg[1].uType, (uint32_t)QLU_REGTYPE_PREDICATE);
    }),
              UF_OK)
        << f.alloc.printed;
}

TEST_F(FixLoopsTest, PhiLeftWithOneArgumentBecomesAMove)
{
    /* A predicate needs its own move: a plain one reads it where no slot takes a predicate; and
     * no predicate move reads a value never written. */
    struct Case {
        uint32_t uType, uSrcType, eMove;
    } asCases[] = {{QLU_REGTYPE_TEMP, QLU_REGTYPE_TEMP, IMOV},
                   {QLU_REGTYPE_PREDICATE, QLU_REGTYPE_PREDICATE, IMOVPRED},
                   {QLU_REGTYPE_PREDICATE, QLU_REGTYPE_UNINITIALIZED, IUNINIT}};
    for (const Case &sCase : asCases) {
        SCOPED_TRACE(sCase.eMove);
        ASSERT_EQ(f.Run([&] {
            std::vector<CODEBLOCK *> apsBlocks;
            Build(StandardShapes()[1], &apsBlocks); /* diamond */
            INST *psPhi = NewInst(IPHI);
            SetArgumentCount(psState, psPhi, 2);
            SetSrc(psState, psPhi, 0, sCase.uType, 31);
            SetSrc(psState, psPhi, 1, sCase.uSrcType, 32);
            SetDest(psState, psPhi, 0, sCase.uType, 33);
            AppendInst(psState, apsBlocks[3], psPhi);
            // This second PHI keeps both of its arguments. It stands after the one about to be
            // reduced, so turning that one into a move where it stands would leave a move ahead of
            // a PHI.
            AddPhi(apsBlocks[3], {41, 42});
            RemovePHIArgument(psState, psPhi, 0, NULL);
            /* The move comes after the PHIs still there. */
            INST *psFirst = GetFirstInst(apsBlocks[3]);
            ASSERT_EQ(psFirst->eOpcode, IPHI);
            INST *psMove = GetNextInst(psFirst);
            ASSERT_NE(psMove, nullptr);
            EXPECT_EQ(psMove->eOpcode, sCase.eMove);
            // Dropping argument 0 shifts the value 32 down into slot 0, where the move reads it.
            // IUNINIT is left out because it stands for a value never written and has no source to
            // compare.
            if (sCase.eMove != IUNINIT) {
                EXPECT_EQ(psMove->asArg[0].uNumber, 32u);
            }
            EXPECT_EQ(psMove->asDest[0].uType, sCase.uType);
            EXPECT_EQ(psMove->asDest[0].uNumber, 33u);
        }),
                  UF_OK)
            << f.alloc.printed;
    }
}

/* What a new predecessor block takes from the block, by mode. */
TEST_F(FixLoopsTest, PredecessorBlockTakesTheChosenInstructions)
{
    struct Case {
        uint32_t eMode;
        size_t uMoved; /* of: PHI, move a, move b, move c; the split at b */
    } asCases[] = {{INSERT_PRED_MOVE_PHIS, 1},
                   {INSERT_PRED_MOVE_BEFORE, 2},
                   {INSERT_PRED_MOVE_THROUGH, 3},
                   {INSERT_PRED_MOVE_ALL, 4}};
    for (const Case &sCase : asCases) {
        SCOPED_TRACE(sCase.eMode);
        ASSERT_EQ(f.Run([&] {
            std::vector<CODEBLOCK *> apsBlocks;
            FUNC *psFunc = Build(StandardShapes()[0], &apsBlocks); /* straight */
            CODEBLOCK *psBlock = apsBlocks[1];
            AddPhi(psBlock, {5});
            // The PHI takes index 0, so index 2 below is move b, the split point. Moving what
            // precedes it takes the PHI and a, and moving through it takes b as well.
            std::vector<INST *> apsInsts = {GetFirstInst(psBlock)};
            for (uint32_t uMove = 0; uMove < 3; uMove++) {
                INST *psMove = NewInst(IMOV);
                SetDest(psState, psMove, 0, QLU_REGTYPE_TEMP, 60 + uMove);
                AppendInst(psState, psBlock, psMove);
                apsInsts.push_back(psMove);
            }
            CODEBLOCK *psNew = InsertPredecessorBlock(psState, psBlock, sCase.eMode, apsInsts[2]);
            // The test itself joins the new block to the old one; the checks on edges and back
            // indices come after this.
            SetBlockUncond(psState, psNew, psBlock);
            EXPECT_EQ(psNew->uInstCount, sCase.uMoved);
            EXPECT_EQ(psBlock->uInstCount, 4 - sCase.uMoved);
            EXPECT_EQ(psNew->uNumPreds, 1u);
            EXPECT_EQ(psNew->asPreds[0].psDest, apsBlocks[0]);
            ExpectBackIndexed(&psFunc->sCfg);
        }),
                  UF_OK)
            << f.alloc.printed;
    }
    // Mode 4 lies above the last valid mode, so the call must stop at its range check.
    ExpectInternalError(
        [&] { InsertPredecessorBlock(psState, psState->psFnListHead->sCfg.psExit, 4, NULL); },
        "eMode <= INSERT_PRED_MOVE_ALL");
}

} // namespace
