/*
 * Tests the adjacency graph, the data-flow graph built over control-flow blocks, and the solver
 * that calls a transfer function on blocks until their data stop changing. Most solver tests use a
 * union-of-sets problem, because its fixed point is plain reachability and can be checked by
 * walking the blocks directly. The fixture supplies psState and f; each f.Run status is checked
 * before the results of that run are relied on. Further tests bound the number of visits, follow
 * calls from one function into another, prune edges for execution predication, and let a transfer
 * queue its own block again.
 */
#include <limits.h>

#include <algorithm>
#include <map>

#include "cfg/dataflow.h"
#include "cfg_fixture.h"

namespace {

using DataflowTest = CfgTest;

TEST_F(DataflowTest, AdjacencyGraphEdgesAndChecks)
{
    // Declared outside the lambda because the failure checks and the final destroy use the same
    // graph in later runs, in the state the earlier edits left it.
    AGRAPH *psGraph = nullptr;
    ASSERT_EQ(f.Run([&] {
                  psGraph = AGraph_Create(psState);
                  // The return value is the index of the first vertex added: four vertices take 0
                  // to 3, so the next one gets 4.
                  EXPECT_EQ(AGraph_AddVertices(psState, psGraph, 4), 0u);
                  EXPECT_EQ(AGraph_AddVertices(psState, psGraph, 1), 4u);
                  int aiData[5];
                  for (uint32_t v = 0; v < 5; v++)
                      AGraph_SetVertex(psState, psGraph, v, &aiData[v], v == 0 ? 3 : 0);
                  // With true as the final argument the predecessor lists wait for
                  // AGraph_ComputePredecessors. Source 2 is added before source 1, so the order 0,
                  // 1, 2 checked below cannot come from the order of insertion.
                  AGraph_AddEdge(psState, psGraph, 0, 3, true);
                  AGraph_AddEdge(psState, psGraph, 0, 1, true);
                  AGraph_AddEdge(psState, psGraph, 0, 3, true); /* already there */
                  AGraph_AddEdge(psState, psGraph, 2, 3, true);
                  AGraph_AddEdge(psState, psGraph, 1, 3, true);
                  // Three edges were added from vertex 0, but the repeated one to 3 is dropped,
                  // leaving 3 and 1 in that order.
                  EXPECT_EQ(AGraph_GetNumSuccessors(psState, psGraph, 0), 2u);
                  AGraph_ComputePredecessors(psState, psGraph, 0, 4);
                  /* Predecessors in increasing source order. */
                  ASSERT_EQ(AGraph_GetNumPredecessors(psState, psGraph, 3), 3u);
                  EXPECT_EQ(AGraph_GetPredecessor(psState, psGraph, 3, 0), 0u);
                  EXPECT_EQ(AGraph_GetPredecessor(psState, psGraph, 3, 1), 1u);
                  EXPECT_EQ(AGraph_GetPredecessor(psState, psGraph, 3, 2), 2u);
                  EXPECT_EQ(psGraph->asVertices[3].sPredecessors.uMaxNumAdjacent, 3u);

                  /* Removing: the last entry fills the hole and the list shrinks to fit. */
                  AGraph_RemoveEdge(psState, psGraph, 0, 0);
                  // AGraph_RemoveEdge takes a position in the successor list, not a target vertex.
                  // Position 0 of vertex 0 held the edge to 3, so the edge to 1 moves down into
                  // it.
                  ASSERT_EQ(AGraph_GetNumSuccessors(psState, psGraph, 0), 1u);
                  EXPECT_EQ(AGraph_GetSuccessor(psState, psGraph, 0, 0), 1u);
                  EXPECT_EQ(psGraph->asVertices[0].sSuccessors.uMaxNumAdjacent, 1u);
                  ASSERT_EQ(AGraph_GetNumPredecessors(psState, psGraph, 3), 2u);
                  // The removal also updates the target's list: 0, 1, 2 becomes 2, 1. Order is not
                  // kept across a removal, so a position read earlier may now name another vertex.
                  EXPECT_EQ(AGraph_GetPredecessor(psState, psGraph, 3, 0), 2u);
                  EXPECT_EQ(AGraph_GetNumAdjacent(psState, psGraph, 3, false), 2u);

                  // With false the target's predecessor list is updated at once, so 4 shows up
                  // under vertex 0 without another call to AGraph_ComputePredecessors.
                  AGraph_AddEdge(psState, psGraph, 4, 0, false);
                  EXPECT_EQ(AGraph_GetPredecessor(psState, psGraph, 0, 0), 4u);
              }),
              UF_OK)
        << f.alloc.printed;
    // The vertices are 0 to 4, which makes 5 the first index out of range.
    ExpectInternalError([&] { AGraph_GetNumSuccessors(psState, psGraph, 5); }, "uVertex < psGraph->uNumVertices");
    // Vertex 0 has a single successor left after the removal, so position 1 is just past the end.
    ExpectInternalError([&] { AGraph_GetSuccessor(psState, psGraph, 0, 1); }, "uEdge");
    // Vertex 1 was given its data in the first run, and a vertex that already has data must not be
    // set again.
    ExpectInternalError([&] { AGraph_SetVertex(psState, psGraph, 1, psGraph, 0); }, "pvData == NULL");
    // The call covers the four vertices from 0, that is 0 to 3. The new edge from 3 to 4 leaves
    // that range, and predecessors can be computed only for a range that its own successor edges
    // stay within.
    ExpectInternalError(
        [&] {
            AGraph_AddEdge(psState, psGraph, 3, 4, true);
            AGraph_ComputePredecessors(psState, psGraph, 0, 4);
        },
        "uSucc >= uFirst");
    uint64_t uBefore = LiveBlocks();
    ASSERT_EQ(f.Run([&] { AGraph_Destroy(psState, psGraph); }), UF_OK);
    EXPECT_LT(LiveBlocks(), uBefore);
}

/* Each datum is a set of block indices: own bit OR the inputs' sets. */
struct SetProblem {
    // Counts calls of the first-pass transfer. A block without an entry was never visited, so
    // readers that care about this use count() rather than indexing, which would add a zero entry.
    std::map<const CODEBLOCK *, int> mVisits;
    // Holds the input count of the latest visit; earlier ones are overwritten.
    std::map<const CODEBLOCK *, uint32_t> mInputs;
    std::map<const CODEBLOCK *, uint64_t> mSecondPassSeen;
};

// The new set includes the old one, so a datum only ever gains bits. With finitely many blocks
// this guarantees that the changes run out and the solver stops, whatever order it visits the
// blocks in.
bool UnionTransfer(COMPILER_STATE *, DFG *, CODEBLOCK *psBlock, void *pvDatum, uint32_t uNumInputs,
                   void **apvInputs, void *pvUser)
{
    SetProblem *psProblem = static_cast<SetProblem *>(pvUser);
    psProblem->mVisits[psBlock]++;
    psProblem->mInputs[psBlock] = uNumInputs;
    uint64_t *puSet = static_cast<uint64_t *>(pvDatum);
    // One bit per block in a 64-bit word, so a shape may have at most 64 blocks; a larger index
    // would make the shift undefined.
    uint64_t uNew = *puSet | (UINT64_C(1) << psBlock->uIdx);
    for (uint32_t uInput = 0; uInput < uNumInputs; uInput++)
        uNew |= *static_cast<uint64_t *>(apvInputs[uInput]);
    bool bChanged = uNew != *puSet;
    *puSet = uNew;
    // The result tells the solver whether blocks that take this datum as input need another look.
    // Returning false after a change would leave them with stale sets.
    return bChanged;
}

// Used as the second-pass transfer. It stores the datum as it stood on the block's first call and
// leaves it untouched, so the test can tell what the first pass handed over.
bool RecordTransfer(COMPILER_STATE *, DFG *, CODEBLOCK *psBlock, void *pvDatum, uint32_t, void **, void *pvUser)
{
    SetProblem *psProblem = static_cast<SetProblem *>(pvUser);
    if (psProblem->mSecondPassSeen.count(psBlock) == 0)
        psProblem->mSecondPassSeen[psBlock] = *static_cast<uint64_t *>(pvDatum);
    return false;
}

/* The blocks that reach psBlock (forward) or that it reaches (backward), not
 * through psAvoid, whose datum stays empty. */
uint64_t BruteSet(const CODEBLOCK *psBlock, const CODEBLOCK *psAvoid, bool bForward)
{
    uint64_t uSet = 0;
    // The walk runs against the flow of the problem: a forward datum gathers what lies upstream,
    // so predecessors are followed, and a backward one gathers what lies downstream. The starting
    // block belongs to the set, matching the own bit in UnionTransfer.
    for (const CODEBLOCK *psOther : ReachableBlocks(psBlock, psAvoid, !bForward))
        uSet |= UINT64_C(1) << psOther->uIdx;
    return uSet;
}

TEST_F(DataflowTest, ForwardAndBackwardProblemsReachTheirFixedPoints)
{
    std::vector<CfgShape> asShapes = StandardShapes();
    // Block 0 branches to 1 and 2, block 1 only to itself, and 2 is the exit. Forward, block 1
    // ends with {0, 1}. Backward, block 0 ends with {0, 2}: block 1 is not visited and its empty
    // datum adds nothing.
    asShapes.push_back({"endless_loop", {{1, 2}, {1}, {}}});
    for (const CfgShape &sShape : asShapes) {
        for (bool bForward : {true, false}) {
            SCOPED_TRACE(std::string(sShape.pszName) + (bForward ? " forward" : " backward"));
            std::vector<CODEBLOCK *> apsBlocks;
            SetProblem sProblem;
            std::vector<uint64_t> auData;
            FUNC *psFunc = nullptr;
            uint64_t uBefore = LiveBlocks();
            ASSERT_EQ(f.Run([&] {
                          psFunc = Build(sShape, &apsBlocks);
                          // The block count is known only after Build. Zero is the empty set, the
                          // starting point from which the union grows to its smallest solution.
                          auData.assign(psFunc->sCfg.uNumBlocks, 0);
                          SolveDataflowProblem(psState, &psFunc->sCfg, bForward, false, sizeof(uint64_t),
                                               auData.data(), UnionTransfer, RecordTransfer, &sProblem);
                      }),
                      UF_OK)
                << f.alloc.printed;

            for (const CODEBLOCK *psBlock : apsBlocks) {
                bool bVisited = sProblem.mVisits.count(psBlock) != 0;
                /* Backward, a loop that never reaches the exit is never visited. */
                const CODEBLOCK *psUnvisited =
                    std::string(sShape.pszName) == "endless_loop" && !bForward ? apsBlocks[1] : nullptr;
                bool bReachable = psBlock != psUnvisited;
                EXPECT_EQ(bVisited, bReachable);
                // An unvisited block must keep its initial zero, which also shows that the solver
                // does not write to data it has no result for.
                uint64_t uExpected = bReachable ? BruteSet(psBlock, psUnvisited, bForward) : 0;
                EXPECT_EQ(auData[psBlock->uIdx], uExpected);
                /* The second pass starts from what the first left. */
                if (bReachable) {
                    EXPECT_EQ(sProblem.mSecondPassSeen[psBlock], uExpected);
                }
            }
            if (std::string(sShape.pszName) == "same_target" && bForward) {
                EXPECT_EQ(sProblem.mInputs[apsBlocks[1]], 1u); /* two edges, one input */
            }
            ASSERT_EQ(f.Run([&] { FreeFunction(psState, psFunc); }), UF_OK);
            // The count was taken before Build, so the solver's own allocations must be gone as
            // well as the function's.
            EXPECT_EQ(LiveBlocks(), uBefore);
        }
    }
}

/* Solves the backward union problem on the shape, checks every block's fixed point and returns
 * how many visits it took. */
class DataflowVisitsTest : public CfgTest {
protected:
    // The shape must let every block reach the exit, since the expected sets are computed without
    // a block to avoid. No second-pass transfer is given, so the count covers the solving pass
    // alone.
    int SolveCountingVisits(const CfgShape &sShape)
    {
        std::vector<CODEBLOCK *> apsBlocks;
        SetProblem sProblem;
        std::vector<uint64_t> auData;
        FUNC *psFunc = nullptr;
        auto eStatus = f.Run([&] {
            psFunc = Build(sShape, &apsBlocks);
            auData.assign(psFunc->sCfg.uNumBlocks, 0);
            SolveDataflowProblem(psState, &psFunc->sCfg, false, false, sizeof(uint64_t),
                                 auData.data(), UnionTransfer, nullptr, &sProblem);
        });
        EXPECT_EQ(eStatus, UF_OK) << f.alloc.printed;
        // INT_MAX makes the caller's upper bound fail too, where a small number would pass for a
        // quick solution.
        if (eStatus != UF_OK)
            return INT_MAX;
        int iVisits = 0;
        for (const CODEBLOCK *psBlock : apsBlocks) {
            EXPECT_EQ(auData[psBlock->uIdx], BruteSet(psBlock, nullptr, false))
                << "block " << psBlock->uIdx;
            iVisits += sProblem.mVisits[psBlock];
        }
        EXPECT_EQ(f.Run([&] { FreeFunction(psState, psFunc); }), UF_OK);
        return iVisits;
    }
};

/* A series of loops, each holding an inner loop: 1 + 4 × uLoops blocks and the exit. */
CfgShape SeriesOfNestedLoops(uint32_t uLoops)
{
    CfgShape sShape = {"series_of_nested_loops", {{1}}};
    for (uint32_t uLoop = 0; uLoop < uLoops; uLoop++) {
        // For uLoop 0 the head is 1, the inner loop is 2 and 3, and the latch is 4. The rows
        // pushed are 1 to 2, 2 to 3 or 4, 3 back to 2, and 4 back to 1 or on to 5. Block 5 is the
        // next head or, after the last loop, the exit. The push order must match these indices,
        // because a row's position is its block number.
        uint32_t uHead = 1 + 4 * uLoop, uInner = uHead + 1, uLatch = uHead + 3;
        sShape.aauSuccs.push_back({uInner});
        sShape.aauSuccs.push_back({uInner + 1, uLatch});
        sShape.aauSuccs.push_back({uInner});
        sShape.aauSuccs.push_back({uHead, uLatch + 1});
    }
    sShape.aauSuccs.push_back({});
    return sShape;
}

/* Taken in the order they were queued, the changes of a long series of loops chase one another
 * round the work list and the visits grow with the square of the blocks (632 visits of these
 * 62 blocks); taken earliest in reverse post-order first, each block is visited about three
 * times. */
TEST_F(DataflowVisitsTest, ASeriesOfLoopsIsSolvedInAFewVisitsPerBlock)
{
    const CfgShape sShape = SeriesOfNestedLoops(15);
    // Fifteen loops give 62 blocks, which still fit the 64-bit sets, and a limit of 186 visits.
    EXPECT_LE(SolveCountingVisits(sShape), 3 * (int)sShape.aauSuccs.size());
}

/* Five loops of three blocks in a row, each block leaving its loop through an edge block of its
 * own to the next loop's first block; numbered so that the ordering walk meets each loop from a
 * poor side. Against a backward problem's flow every loop has three entries: in reverse
 * post-order alone a change goes round a loop once per entry and on through every loop before it
 * (121 visits of these 32 blocks); a strongly connected component at a time, each loop is solved
 * once from the final data of the loops after it. */
TEST_F(DataflowVisitsTest, LoopsWithSeveralExitsAreSolvedOneComponentAtATime)
{
    // Block 0 enters the loop 7, 28, 9, whose edge blocks 11, 23 and 5 all lead to 16. The other
    // loops are 16, 25, 1, then 14, 13, 20, then 26, 3, 2, then 15, 10, 12, and 31 is the exit.
    // Renumbering the blocks can change the walk order and with it what the test exercises.
    const CfgShape sShape = {"loops_leaving_from_every_block",
                             {{7},      {16, 22}, {26, 27}, {2, 17}, {31},    {16},     {31},
                              {28, 11}, {26},     {7, 5},   {12, 4}, {16},    {15, 18}, {20, 8},
                              {13, 19}, {10, 6},  {25, 30}, {15},    {31},    {26},     {14, 29},
                              {14},     {14},     {16},     {15},    {1, 21}, {3, 24},  {15},
                              {9, 23},  {26},     {14},     {}}};
    // The limit is 64 visits for 32 blocks, well under the 121 of plain reverse post-order.
    EXPECT_LE(SolveCountingVisits(sShape), 2 * (int)sShape.aauSuccs.size());
}

/* A caller that calls one function twice, and a function no one calls. */
class ProgramDataflowTest : public CfgTest {
protected:
    void SetUp() override
    {
        CfgTest::SetUp();
        ASSERT_EQ(f.Run([&] {
                      psCaller = AllocFunction(psState, "MAIN FUNCTION");
                      psCallee = AllocFunction(psState, nullptr);
                      psUncalled = AllocFunction(psState, nullptr);
                      // The caller is a straight line: first call block, second call block, exit.
                      // The callee and the uncalled function get no blocks beyond what
                      // AllocFunction provides.
                      psFirstCall = AllocateBlock(psState, &psCaller->sCfg);
                      psSecondCall = AllocateBlock(psState, &psCaller->sCfg);
                      psCaller->sCfg.psEntry = psFirstCall;
                      SetBlockUncond(psState, psFirstCall, psSecondCall);
                      SetBlockUncond(psState, psSecondCall, psCaller->sCfg.psExit);
                      for (CODEBLOCK *psCallBlock : {psFirstCall, psSecondCall}) {
                          INST *psCall = NewInst(ICALL);
                          SetCallTarget(psState, psCall, psCallee);
                          AppendInst(psState, psCallBlock, psCall);
                      }
                  }),
                  UF_OK);
    }

    FUNC *psCaller = nullptr, *psCallee = nullptr, *psUncalled = nullptr;
    CODEBLOCK *psFirstCall = nullptr, *psSecondCall = nullptr;
};

// Same union as UnionTransfer, but keyed by uGlobalIdx: uIdx restarts in each function, so blocks
// of different functions would share a bit.
bool GlobalUnionTransfer(COMPILER_STATE *, DFG *, CODEBLOCK *psBlock, void *pvDatum, uint32_t uNumInputs,
                         void **apvInputs, void *)
{
    uint64_t *puSet = static_cast<uint64_t *>(pvDatum);
    uint64_t uNew = *puSet | (UINT64_C(1) << psBlock->uGlobalIdx);
    for (uint32_t uInput = 0; uInput < uNumInputs; uInput++)
        uNew |= *static_cast<uint64_t *>(apvInputs[uInput]);
    bool bChanged = uNew != *puSet;
    *puSet = uNew;
    return bChanged;
}

TEST_F(ProgramDataflowTest, CallsRouteThroughTheCalledFunction)
{
    uint64_t uBefore = LiveBlocks();
    ASSERT_EQ(f.Run([&] {
                  DATAFLOW_INFO *psInfo = Dataflow_Create(psState, sizeof(uint64_t), false);
                  AGRAPH *psGraph = psInfo->psDfg->psGraph;
                  // One graph holds the blocks of the whole program. Each function owns a run of
                  // vertices starting at uFirstVertex, and uIdx is the offset within it.
                  auto Vertex = [&](const CODEBLOCK *psBlock) {
                      return psInfo->asFuncs[psBlock->psOwner->psFunc->uLabel].uFirstVertex + psBlock->uIdx;
                  };
                  uint32_t uCallee = Vertex(psCallee->sCfg.psEntry); /* entry and exit at once */
                  EXPECT_EQ(AGraph_GetNumPredecessors(psState, psGraph, uCallee), 2u);
                  ASSERT_EQ(AGraph_GetNumSuccessors(psState, psGraph, uCallee), 2u);
                  std::set<uint32_t> sReturns = {AGraph_GetSuccessor(psState, psGraph, uCallee, 0),
                                                 AGraph_GetSuccessor(psState, psGraph, uCallee, 1)};
                  // Control returns to the successor of each calling block: the second call block
                  // after the first call, the exit after the second.
                  EXPECT_EQ(sReturns, (std::set<uint32_t>{Vertex(psSecondCall), Vertex(psCaller->sCfg.psExit)}));
                  // The edge into the callee takes the place of the direct one to the second call
                  // block, so data cross the call only through the callee's body.
                  EXPECT_EQ(AGraph_GetSuccessor(psState, psGraph, Vertex(psFirstCall), 0), uCallee);
                  uint32_t uUncalled = Vertex(psUncalled->sCfg.psEntry);
                  EXPECT_EQ(AGraph_GetNumPredecessors(psState, psGraph, uUncalled), 0u);
                  EXPECT_EQ(AGraph_GetNumSuccessors(psState, psGraph, uUncalled), 0u);
                  EXPECT_EQ(psInfo->psDfg->uMaxNumPreds, 2u);
                  EXPECT_EQ(psInfo->psDfg->uMaxNumSuccs, 2u);

                  /* Backward: what each block can still reach, through the calls. */
                  Dataflow_Solve(psState, psInfo, GlobalUnionTransfer, nullptr);
                  auto Set = [&](const CODEBLOCK *psBlock) {
                      return *static_cast<uint64_t *>(Dataflow_GetBlockData(psState, psInfo, psBlock));
                  };
                  auto Bit = [](const CODEBLOCK *psBlock) { return UINT64_C(1) << psBlock->uGlobalIdx; };
                  uint64_t uAll = Bit(psFirstCall) | Bit(psSecondCall) | Bit(psCaller->sCfg.psExit) |
                                  Bit(psCallee->sCfg.psEntry);
                  // The first call block reaches the callee, then the second call block and the
                  // exit, so it holds all four bits. Nothing leads back to it, which is why the
                  // callee's set lacks its bit.
                  EXPECT_EQ(Set(psFirstCall), uAll);
                  /* Context-insensitive: the callee returns to both return blocks. */
                  EXPECT_EQ(Set(psCallee->sCfg.psEntry), uAll & ~Bit(psFirstCall));
                  // A function without callers is still solved, on its own, and ends with just its
                  // own bit.
                  EXPECT_EQ(Set(psUncalled->sCfg.psEntry), Bit(psUncalled->sCfg.psEntry));
                  Dataflow_Destroy(psState, psInfo);
              }),
              UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(LiveBlocks(), uBefore);
}

TEST_F(ProgramDataflowTest, ACallMustEndAnUnconditionalBlock)
{
    ASSERT_EQ(f.Run([&] {
                  psState->uFlags2 |= QLU_FLAGS2_CALL_BLOCKS_RELEASED;
                  // The new instruction lands after the call, so the call is no longer the last
                  // one in its block. A graph with one vertex per block cannot route flow into a
                  // callee from the middle of a block.
                  AppendInst(psState, psFirstCall, NewInst(IMOV));
              }),
              UF_OK);
    ExpectInternalError([&] { Dataflow_Create(psState, 4, false); }, "GetLastInst(psCallBlock) == psCall");
}

/* Which successors of block A get graph edges when the first instruction of
 * A (and of A's second successor) shapes execution-predicated flow. */
TEST_F(DataflowTest, ExecutionPredicationPrunesEdges)
{
    // With pruning, a leading ICNDEF drops the edge to S0 unless it is marked as not emitted.
    // ICNDST over a successor that starts with ICNDEF skips S1 and goes to block 3 instead. ICNDSM
    // and ICNDLT decide only when their immediates do: 0 and 1 keep S0 alone, 0 and 2 keep both
    // edges.
    struct Case {
        const char *pszName;
        uint32_t eOpcode;           /* of A's first instruction; IINVALID: none */
        std::vector<uint32_t> auImmediates; /* sources 1, 2 as immediates (QLU_UNDEF: a temporary) */
        bool bNoEmit;
        bool bSucc1StartsWithCndef;
        bool bExecPredCond;         /* A is an execution-predicated conditional with 3 successors */
        bool bPrune;
        std::vector<uint32_t> auExpected; /* table indices of A's graph successors */
    };
    /* Blocks: 0 = A, 1 = S0, 2 = S1, 3 = S1's first successor, 4 = the exit. */
    const Case asCases[] = {
        {"plain", IMOV, {}, false, false, false, true, {1, 2}},
        {"no pruning asked", ICNDEF, {}, false, false, false, false, {1, 2}},
        {"cndef", ICNDEF, {}, false, false, false, true, {2}},
        {"cndef not emitted", ICNDEF, {}, true, false, false, true, {1, 2}},
        {"cndst over a cndef", ICNDST, {}, false, true, false, true, {1, 3}},
        {"cndst", ICNDST, {}, false, false, false, true, {1, 2}},
        {"cndsm immediate", ICNDSM, {5, QLU_UNDEF}, false, false, false, true, {2}},
        {"cndsm register", ICNDSM, {QLU_UNDEF, QLU_UNDEF}, false, false, false, true, {1, 2}},
        {"cndlt 0 1", ICNDLT, {0, 1}, false, false, false, true, {1}},
        {"cndlt 0 2", ICNDLT, {0, 2}, false, false, false, true, {1, 2}},
        {"execpred cond", IINVALID, {}, false, false, true, true, {1, 2}},
    };
    for (const Case &sCase : asCases) {
        SCOPED_TRACE(sCase.pszName);
        std::vector<uint32_t> auFound;
        ASSERT_EQ(f.Run([&] {
                      std::vector<CODEBLOCK *> apsBlocks;
                      FUNC *psFunc = Build({"pruned", {{1, 2}, {4}, {3}, {4}, {}}}, &apsBlocks);
                      CODEBLOCK *psA = apsBlocks[0];
                      if (sCase.bExecPredCond) {
                          // The third successor is block 3; the expected list {1, 2} shows that it
                          // gets no graph edge.
                          SetBlockSuccessors(psState, psA, 3, apsBlocks[1], apsBlocks[2], apsBlocks[3]);
                          psA->eType = CBTYPE_EXECPRED_COND;
                      }
                      if (sCase.eOpcode != IINVALID) {
                          INST *psFirst = NewInst(sCase.eOpcode);
                          SetArgumentCount(psState, psFirst, 3);
                          // Entry u sets source u + 1, so source 0 is left as SetArgumentCount
                          // made it. An empty list sets no source at all.
                          for (uint32_t u = 0; u < sCase.auImmediates.size(); u++) {
                              uint32_t uValue = sCase.auImmediates[u];
                              if (uValue == QLU_UNDEF)
                                  SetSrc(psState, psFirst, u + 1, QLU_REGTYPE_TEMP, 3);
                              else
                                  SetSrc(psState, psFirst, u + 1, QLU_REGTYPE_IMMEDIATE, uValue);
                          }
                          SetBit(psFirst->auFlag, INST_NOEMIT, sCase.bNoEmit);
                          AppendInst(psState, psA, psFirst);
                      }
                      if (sCase.bSucc1StartsWithCndef)
                          AppendInst(psState, apsBlocks[2], NewInst(ICNDEF));

                      DFG *psDfg = DFG_Create(psState);
                      DFG_AddCFG(psState, psFunc->sCfg.uNumBlocks, psFunc->sCfg.apsAllBlocks, psDfg, sCase.bPrune,
                                 nullptr);
                      // psA->uIdx serves directly as the vertex number because this is the first
                      // and only function added to the graph.
                      for (uint32_t uEdge = 0; uEdge < AGraph_GetNumSuccessors(psState, psDfg->psGraph, psA->uIdx);
                           uEdge++) {
                          CODEBLOCK *psSucc = DFG_GetAdjacent(psState, psDfg, psA->uIdx, true, uEdge)->psBlock;
                          // Results are translated back to positions in the shape table, since the
                          // expected lists use those rather than uIdx. The comparison also checks
                          // the order of the edges.
                          auFound.push_back(
                              (uint32_t)(std::find(apsBlocks.begin(), apsBlocks.end(), psSucc) - apsBlocks.begin()));
                      }
                      DFG_Destroy(psState, psDfg);
                      FreeFunction(psState, psFunc);
                  }),
                  UF_OK)
            << f.alloc.printed;
        EXPECT_EQ(auFound, sCase.auExpected);
    }
}

// The datum doubles as a visit counter starting at zero. Only the first visit queues the block
// again, so the solver terminates, and returning false means no revisit is due to a reported
// change.
bool RequeueOnce(COMPILER_STATE *psState, DFG *psDfg, CODEBLOCK *psBlock, void *pvDatum, uint32_t, void **, void *)
{
    uint32_t *puVisits = static_cast<uint32_t *>(pvDatum);
    if (++*puVisits == 1)
        DFG_QueueBlock(psState, psDfg, psBlock);
    return false;
}

TEST_F(DataflowTest, TransfersMayAskForAnotherVisit)
{
    std::vector<CODEBLOCK *> apsBlocks;
    std::vector<uint32_t> auVisits;
    ASSERT_EQ(f.Run([&] {
                  FUNC *psFunc = Build(StandardShapes()[1], &apsBlocks);
                  auVisits.assign(psFunc->sCfg.uNumBlocks, 0);
                  SolveDataflowProblem(psState, &psFunc->sCfg, true, false, sizeof(uint32_t), auVisits.data(),
                                       RequeueOnce, nullptr, nullptr);
              }),
              UF_OK)
        << f.alloc.printed;
    // Two visits per block: the initial one and the one it asked for. A lost request would leave
    // 1.
    EXPECT_EQ(auVisits, std::vector<uint32_t>(apsBlocks.size(), 2u));
}

} // namespace
