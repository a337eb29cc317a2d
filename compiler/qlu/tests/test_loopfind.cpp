/*
 * The loop finder of execution predication, on small graphs written as
 * tables of successors. Each found loop prints as
 *   H<header> back[<block>.<succ> ...] exits{<target>:[<exit> ...] ...}
 * with table indices; an exit is "<block>.<succ>" when taken directly and
 * "<root>><source>" when it leaves a path the loop absorbed. A trailing
 * " u" marks a loop entered once from a uniform block.
 */
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cfg/dominators.h"
#include "cfg/loopanalysis.h"
#include "cfg_fixture.h"
#include "execpred/loopfind.h"
#include "small_stack.h"

namespace {

class LoopFindTest : public CfgTest {
protected:
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = nullptr;
    QLU_LIST sLoops = {nullptr, nullptr};

    void TearDown() override
    {
        Do([&] {
            FreeLoopList(psState, &sLoops);
            if (psFunc != nullptr)
                FreeFunction(psState, psFunc);
        });
        CfgTest::TearDown();
    }

    void Find(const CfgShape &sShape, const std::vector<uint32_t> &auUniform = {})
    {
        Do([&] {
            psFunc = Build(sShape, &apsBlocks, "f");
            for (uint32_t uBlock : auUniform)
                apsBlocks[uBlock]->bUniformPred = 1;
            UpdateDominators(psState, &psFunc->sCfg);
            ComputeLoopInfo(psState, &psFunc->sCfg);
            FindLoops(psState, psFunc->sCfg.psEntry, &sLoops);
        });
    }

    uint32_t Index(const CODEBLOCK *psBlock) const
    {
        for (uint32_t uIdx = 0; uIdx < apsBlocks.size(); uIdx++)
            if (apsBlocks[uIdx] == psBlock)
                return uIdx;
        return ~0u;
    }

    std::string Edge(const CODEBLOCK *psBlock, uint32_t uSucc) const
    {
        return std::to_string(Index(psBlock)) + "." + std::to_string(uSucc);
    }

    std::string Print() const
    {
        std::ostringstream sOut;
        for (QLU_LIST_ENTRY *psEntry = sLoops.psHead; psEntry != nullptr;
             psEntry = psEntry->psNext) {
            const LOOP_INFO *psLoop = LoopInfoFromEntry(psEntry);
            if (psEntry != sLoops.psHead)
                sOut << "; ";
            sOut << "H" << Index(psLoop->psHeader) << " back[";
            for (QLU_LIST_ENTRY *psBack = psLoop->sBackEdges.psHead; psBack != nullptr;
                 psBack = psBack->psNext) {
                const LOOP_EDGE *psEdge = LoopEdgeFromEntry(psBack);
                sOut << (psBack == psLoop->sBackEdges.psHead ? "" : " ")
                     << Edge(psEdge->psBlock, psEdge->uSuccIdx);
            }
            sOut << "] exits{";
            for (QLU_LIST_ENTRY *psG = psLoop->sExitGroups.psHead; psG != nullptr;
                 psG = psG->psNext) {
                const LOOP_EXIT_GROUP *psGroup = ExitGroupFromEntry(psG);
                sOut << (psG == psLoop->sExitGroups.psHead ? "" : " ") << Index(psGroup->psTarget)
                     << ":[";
                for (QLU_LIST_ENTRY *psE = psGroup->sExitEdges.psHead; psE != nullptr;
                     psE = psE->psNext) {
                    const LOOP_EXIT_EDGE *psExit = ExitEdgeFromEntry(psE);
                    sOut << (psE == psGroup->sExitEdges.psHead ? "" : " ");
                    if (psExit->psRootBlock != psExit->psSrcBlock ||
                        psExit->uRootSuccIdx != psExit->uSrcSuccIdx)
                        sOut << Edge(psExit->psRootBlock, psExit->uRootSuccIdx) << ">";
                    sOut << Edge(psExit->psSrcBlock, psExit->uSrcSuccIdx);
                }
                sOut << "]";
            }
            sOut << "}" << (psLoop->bUniformEntry ? " u" : "");
        }
        return sOut.str();
    }
};

struct LoopFindCase {
    CfgShape sShape;
    std::vector<uint32_t> auUniform;
    const char *pszExpected;
};

TEST_F(LoopFindTest, LoopsListBackEdgesAndExitGroups)
{
    const LoopFindCase asCases[] = {
        {{"self_loop", {{1}, {1, 2}, {}}}, {}, "H1 back[1.0] exits{2:[1.1]}"},
        /* two latches: both back edges, in walk order */
        {{"two_back_edges", {{1}, {2, 3}, {1, 4}, {1}, {}}}, {}, "H1 back[2.0 3.0] exits{4:[2.1]}"},
        /* a break path 3 that only the loop enters is absorbed; its exit is
         * rooted at the loop edge into it */
        {{"break_path", {{1}, {2, 3}, {1, 4}, {4}, {5}, {}}},
         {},
         "H1 back[2.0] exits{4:[1.1>3.0 2.1]}"},
        /* a latch that also tests for leaving keeps a direct exit, and a
         * target that post-dominates another exit's target is not taken */
        {{"latch_exit", {{1}, {2, 4}, {1, 3}, {4}, {5}, {}}},
         {},
         "H1 back[2.0] exits{4:[1.1] 3:[2.1]}"},
        /* the inner header's exit leaves both loops but counts only for the
         * inner loop, which comes first */
        {{"nested", {{1}, {2}, {3, 5}, {2, 4}, {1, 5}, {}}},
         {},
         "H2 back[3.0] exits{5:[2.1] 4:[3.1]}; H1 back[4.0] exits{5:[4.1]}"},
        /* a loop whose header the first loop's header dominates comes first
         * (post-order); only the loop entered from the uniform block is marked */
        {{"chained", {{1}, {1, 2}, {2, 3}, {}}},
         {0},
         "H2 back[2.0] exits{3:[2.1]}; H1 back[1.0] exits{2:[1.1]} u"},
    };
    for (const LoopFindCase &sCase : asCases) {
        SCOPED_TRACE(sCase.sShape.pszName);
        Find(sCase.sShape, sCase.auUniform);
        EXPECT_EQ(Print(), sCase.pszExpected);
        Do([&] {
            FreeLoopList(psState, &sLoops);
            FreeFunction(psState, psFunc);
            psFunc = nullptr;
        });
    }
}

TEST_F(LoopFindTest, AbsorbedPathJoinsTheLoop)
{
    Find({"break_path", {{1}, {2, 3}, {1, 4}, {4}, {5}, {}}});
    EXPECT_EQ(apsBlocks[3]->psLoopHeader, apsBlocks[1]);
    EXPECT_EQ(apsBlocks[4]->psLoopHeader, nullptr);
}

/* Two roots lead into one absorbed region; the exit that leaves it keeps
 * the root the other root reaches (the later one in the flow), and with no
 * order between them the first one on equal successor counts. */
TEST_F(LoopFindTest, RegionExitKeepsTheLaterRoot)
{
    Do([&] {
        psFunc = Build({"two_roots", {{1}, {2, 4}, {3, 4}, {5}, {5}, {}}}, &apsBlocks, "f");
        QLU_LIST sGroups = {nullptr, nullptr};
        CODEBLOCK *psTarget = apsBlocks[5];
        AddRegionExitEdge(psState, &sGroups, psTarget, apsBlocks[1], 1, apsBlocks[4], 0);
        AddRegionExitEdge(psState, &sGroups, psTarget, apsBlocks[2], 1, apsBlocks[4], 0);
        AddRegionExitEdge(psState, &sGroups, psTarget, apsBlocks[1], 1, apsBlocks[4], 0);
        AddRegionExitEdge(psState, &sGroups, psTarget, apsBlocks[3], 0, apsBlocks[3], 0);
        AddRegionExitEdge(psState, &sGroups, psTarget, apsBlocks[4], 0, apsBlocks[3], 0);
        LOOP_EXIT_GROUP *psGroup = ExitGroupFromEntry(sGroups.psHead);
        EXPECT_EQ(psGroup->sExitEdges.psHead->psNext, psGroup->sExitEdges.psTail);
        EXPECT_EQ(ExitEdgeFromEntry(psGroup->sExitEdges.psHead)->psRootBlock, apsBlocks[2]);
        EXPECT_EQ(ExitEdgeFromEntry(psGroup->sExitEdges.psTail)->psRootBlock, apsBlocks[3]);
        /* direct exits are not repeated */
        AddLoopExitEdge(psState, &sGroups, apsBlocks[2], 1);
        AddLoopExitEdge(psState, &sGroups, apsBlocks[2], 1);
        EXPECT_EQ(ExitGroupFromEntry(sGroups.psTail)->sExitEdges.psHead,
                  ExitGroupFromEntry(sGroups.psTail)->sExitEdges.psTail);
        /* the records go with a loop record */
        LOOP_INFO *psLoop = (LOOP_INFO *)PoolAlloc(psState, sizeof(LOOP_INFO));
        *psLoop = LOOP_INFO{};
        psLoop->sExitGroups = sGroups;
        ListAppend(&sLoops, &psLoop->sListEntry);
    });
}

TEST_F(LoopFindTest, ReachabilityAndRegionMove)
{
    Do([&] {
        psFunc = Build({"diamond_loop", {{1}, {2, 3}, {4}, {4}, {1, 5}, {}}}, &apsBlocks, "f");
        EXPECT_TRUE(IsReachable(psState, apsBlocks[4], apsBlocks[2]));
        EXPECT_TRUE(IsReachable(psState, apsBlocks[2], apsBlocks[2]));
        EXPECT_FALSE(IsReachable(psState, apsBlocks[5], apsBlocks[1]));
        EXPECT_FALSE(IsReachable(psState, apsBlocks[2], apsBlocks[0]));

        /* depth first from the header; the successors of block 4 stay */
        FUNC *psOther = AllocFunction(psState, "g");
        QLU_LIST sVisited = {nullptr, nullptr};
        MoveReachableBlocksToCFG(psState, &psOther->sCfg, apsBlocks[4], apsBlocks[1], &sVisited);
        std::vector<uint32_t> auMet;
        for (QLU_LIST_ENTRY *psEntry = sVisited.psHead; psEntry != nullptr;
             psEntry = psEntry->psNext)
            auMet.push_back(
                Index(QLU_CONTAINER_OF(psEntry, BLOCK_LIST_ENTRY, sListEntry)->psBlock));
        FreeBlockList(psState, &sVisited);
        EXPECT_EQ(auMet, (std::vector<uint32_t>{1, 2, 4, 3}));
        EXPECT_EQ(psOther->sCfg.uNumBlocks, 5u);
        EXPECT_EQ(apsBlocks[0]->psOwner, &psFunc->sCfg);
        EXPECT_EQ(apsBlocks[5]->psOwner, &psFunc->sCfg);
        ExpectBackIndexed(&psOther->sCfg);
        /* back again, so each function frees its own blocks */
        MoveReachableBlocksToCFG(psState, &psFunc->sCfg, apsBlocks[4], apsBlocks[1], &sVisited);
        FreeBlockList(psState, &sVisited);
        ExpectBackIndexed(&psFunc->sCfg);
        FreeFunction(psState, psOther);
    });
}

} // namespace

/* A dominator tree as deep as a long chain of blocks, with a loop at each
 * end: the walk down the tree takes no stack per level, and the inner end's
 * loop still comes first. */
TEST_F(LoopFindTest, ADominatorTreeFarDeeperThanTheStackIsWalked)
{
    const uint32_t uChain = 10000;
    CfgShape sShape{"long_chain", {{0, 1}}};
    for (uint32_t u = 1; u + 1 < uChain; u++)
        sShape.aauSuccs.push_back({u + 1});
    sShape.aauSuccs.push_back({uChain - 1, uChain});
    sShape.aauSuccs.push_back({});
    RunOnSmallStack(256 * 1024, [&] { Find(sShape); });
    std::string sLast = std::to_string(uChain - 1), sExit = std::to_string(uChain);
    EXPECT_EQ(Print(), "H" + sLast + " back[" + sLast + ".0] exits{" + sExit + ":[" + sLast +
                           ".1]}; H0 back[0.0] exits{1:[0.1]}");
}
