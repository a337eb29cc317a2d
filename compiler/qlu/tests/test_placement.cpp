/*
 * Exercises the code that places, removes and moves instructions in basic blocks, and the code
 * that queues, walks and orders the blocks of a flow graph. The fixture gives each test a small
 * function whose entry block falls into its exit, and the layout tests build further functions
 * from listed shapes. Compiler calls that may raise an error run inside f.Run, which turns the
 * outcome into a status, while ExpectInternalError checks that a broken rule stops with the given
 * text. The tests compare the resulting lists, edges, counts and indices with a model or a result
 * worked out separately.
 */
#include <algorithm>
#include <map>
#include <random>

#include "cfg/dominators.h"
#include "cfg_fixture.h"

namespace {

// Holds the function and block the tests start from. The graph has two blocks at first, psBlock as
// the entry and the exit that came with the function, so a block allocated later gets index 2.
class PlacementTest : public CfgTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first because the lines below use the f and psState inherited from
        // it.
        CfgTest::SetUp();
        ASSERT_EQ(f.Run([&] {
                      psFunc = AllocFunction(psState, "MAIN FUNCTION");
                      psBlock = AllocateBlock(psState, &psFunc->sCfg);
                      // The entry must be set by hand: a new function starts with a single block,
                      // and allocating another does not make it the entry.
                      psFunc->sCfg.psEntry = psBlock;
                      SetBlockUncond(psState, psBlock, psFunc->sCfg.psExit);
                  }),
                  UF_OK);
    }

    // Reads the instructions through the block's own links, so comparing the result with an
    // expected vector checks both membership and order.
    std::vector<INST *> BlockInsts(const CODEBLOCK *psOf) const
    {
        std::vector<INST *> apsInsts;
        for (INST *psInst = GetFirstInst(psOf); psInst != nullptr; psInst = GetNextInst(psInst))
            apsInsts.push_back(psInst);
        return apsInsts;
    }

    FUNC *psFunc = nullptr;
    CODEBLOCK *psBlock = nullptr;
};

// An instruction pinned to the end of a block must stay last and one pinned to the start must stay
// first. Each half tries the forbidden side, then places the same instruction on the allowed side.
TEST_F(PlacementTest, PinnedInstructionsKeepTheirPlace)
{
    INST *psRestore = nullptr;
    INST *psMove = nullptr;
    ASSERT_EQ(f.Run([&] {
                  psRestore = NewInst(IPCRESTORE);
                  AppendInst(psState, psBlock, psRestore);
                  psMove = NewInst(IMOV);
              }),
              UF_OK);
    ExpectInternalError([&] { AppendInst(psState, psBlock, psMove); }, "DESC_FLAGS_PINNEDTOEXIT");
    // This reuses psMove, so the refused append must have left it outside any block; otherwise the
    // insertion would be refused as well.
    ASSERT_EQ(f.Run([&] { InsertInstBefore(psState, psBlock, psMove, psRestore); }), UF_OK);
    EXPECT_EQ(BlockInsts(psBlock), (std::vector<INST *>{psMove, psRestore}));

    INST *psSave = nullptr;
    INST *psOther = nullptr;
    ASSERT_EQ(f.Run([&] {
                  // Removal detaches the instructions without freeing them, so the two FreeInst
                  // calls that follow are still needed.
                  RemoveAllInstsFromBlock(psState, psBlock);
                  FreeInst(psState, psMove);
                  FreeInst(psState, psRestore);
                  psSave = NewInst(IPCSAVE);
                  PrependInst(psState, psBlock, psSave);
                  psOther = NewInst(IMOV);
              }),
              UF_OK);
    ExpectInternalError([&] { PrependInst(psState, psBlock, psOther); }, "DESC_FLAGS_PINNEDTOSTART");
    ASSERT_EQ(f.Run([&] { AppendInst(psState, psBlock, psOther); }), UF_OK);
    // psOther is already in the block from the line before. An instruction can be in one block at
    // a time and has to be removed before it is placed again.
    ExpectInternalError([&] { AppendInst(psState, psBlock, psOther); }, "psInst->psBlock == NULL");
}

// A block holding a call may hold nothing else, so inserting next to the call splits the block.
// The graph grows from psBlock alone to psFront, then the call's block, then psBlock, in that
// order of control flow.
TEST_F(PlacementTest, CallBlocksKeepTheCallToThemselves)
{
    INST *psCall = nullptr;
    FUNC *psCallee = nullptr;
    ASSERT_EQ(f.Run([&] {
                  psCallee = AllocFunction(psState, nullptr);
                  psCall = NewInst(ICALL);
                  SetCallTarget(psState, psCall, psCallee);
                  AppendInst(psState, psBlock, psCall);
                  // Set before the split so that the check on psFront can tell a copied flag from
                  // a default one.
                  psBlock->bUniformPred = 1;

                  /* At the start: the instruction goes into a new block in front. */
                  INST *psFirst = NewInst(IMOV);
                  PrependInst(psState, psBlock, psFirst);
                  // The caller asked for psBlock but the instruction landed elsewhere; its own
                  // psBlock field is the way to find out where.
                  CODEBLOCK *psFront = psFirst->psBlock;
                  EXPECT_NE(psFront, psBlock);
                  EXPECT_EQ(psFunc->sCfg.psEntry, psFront);
                  EXPECT_EQ(psFront->eType, CBTYPE_UNCOND);
                  EXPECT_EQ(psFront->asSuccs[0].psDest, psBlock);
                  EXPECT_EQ(psFront->bUniformPred, 1);
                  EXPECT_EQ(BlockInsts(psBlock), (std::vector<INST *>{psCall}));

                  /* After the call: the call moves to a new block in front; the block
                   * keeps the new instruction alone. */
                  INST *psAfter = NewInst(IMOV);
                  // Here psBlock keeps its identity and its way out to the exit, while the call
                  // leaves it. Code that holds a pointer to the call's block across such an
                  // insertion must read psCall->psBlock again.
                  InsertInstAfter(psState, psBlock, psAfter, psCall);
                  EXPECT_EQ(BlockInsts(psBlock), (std::vector<INST *>{psAfter}));
                  CODEBLOCK *psCallBlock = psCall->psBlock;
                  EXPECT_NE(psCallBlock, psBlock);
                  EXPECT_EQ(psCallBlock->asSuccs[0].psDest, psBlock);
                  // Asserted because the next line reads the first predecessor. Inside the lambda
                  // a failed ASSERT leaves just the lambda, not the whole test.
                  ASSERT_EQ(psBlock->uNumPreds, 1u);
                  EXPECT_EQ(psBlock->asPreds[0].psDest, psCallBlock);
                  EXPECT_EQ(psCallBlock->asPreds[0].psDest, psFront);
                  EXPECT_TRUE(IsCall(psState, psCallBlock, nullptr));
                  // The call count of a block follows the call to its new block, while the
                  // function's total stays at 1 because the call was moved, not duplicated.
                  EXPECT_EQ(psCallBlock->uCallCount, 1u);
                  EXPECT_EQ(psBlock->uCallCount, 0u);
                  EXPECT_EQ(psFunc->uCallCount, 1u);
                  ExpectBackIndexed(&psFunc->sCfg);

                  /* A call that is not alone in an unconditional block breaks the rule. */
                  INST *psSecond = NewInst(IMOV);
                  // With this flag set, AppendInst puts the instruction beside the call instead of
                  // splitting the block. Clearing it again brings the rule back with two
                  // instructions in the block, which is what IsCall then rejects.
                  psState->uFlags2 |= QLU_FLAGS2_CALL_BLOCKS_RELEASED;
                  AppendInst(psState, psCallBlock, psSecond);
                  psState->uFlags2 &= ~QLU_FLAGS2_CALL_BLOCKS_RELEASED;
              }),
              UF_OK)
        << f.alloc.printed;
    ExpectInternalError([&] { IsCall(psState, psCall->psBlock, nullptr); }, "psBlock->uInstCount == 1");
    /* The caller goes first at teardown; the callee is newer, so drop the call now. */
    ASSERT_EQ(f.Run([&] { RemoveAndFreeInst(psState, psCall); }), UF_OK);
}

TEST_F(PlacementTest, EmptyBlockBeforeALoopHeaderHeadsTheLoop)
{
    ASSERT_EQ(f.Run([&] {
                  std::vector<CODEBLOCK *> apsBlocks;
                  FUNC *psLoop = Build(StandardShapes()[2], &apsBlocks); /* loop_with_break */
                  CODEBLOCK *psHeader = apsBlocks[1];
                  // The loop membership is written by hand, since nothing in this test computes
                  // it. The header itself keeps a null psLoopHeader, as it is in no outer loop.
                  apsBlocks[2]->psLoopHeader = psHeader;
                  apsBlocks[3]->psLoopHeader = psHeader;
                  // All three edges into the header, the back edge included, are redirected to the
                  // new block. The loop is therefore entered through psNew, which takes over as
                  // header, and the old header becomes an ordinary member with one predecessor.
                  CODEBLOCK *psNew = InsertEmptyBlockBefore(psState, psHeader);
                  EXPECT_EQ(psNew->psLoopHeader, nullptr);
                  EXPECT_EQ(psHeader->psLoopHeader, psNew);
                  EXPECT_EQ(apsBlocks[2]->psLoopHeader, psNew);
                  EXPECT_EQ(apsBlocks[3]->psLoopHeader, psNew);
                  EXPECT_EQ(psNew->uNumPreds, 3u);
                  EXPECT_EQ(psHeader->uNumPreds, 1u);
                  ExpectBackIndexed(&psLoop->sCfg);

                  /* A block inside the loop: the new block only joins it. */
                  CODEBLOCK *psInner = InsertEmptyBlockBefore(psState, apsBlocks[3]);
                  EXPECT_EQ(psInner->psLoopHeader, psNew);
                  EXPECT_EQ(apsBlocks[3]->psLoopHeader, psNew);
              }),
              UF_OK)
        << f.alloc.printed;
}

/* Random insertions and removals against a model list; hot spots make the
 * numbers run out so that renumbering, and moving the base, happen. */
TEST_F(PlacementTest, OrderNumbersFollowTheListThroughRenumbering)
{
    // The fixed seed gives the same sequence of operations on each run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    std::vector<INST *> apsModel;
    uint32_t uBaseMoves = 0;
    ASSERT_EQ(f.Run([&] {
                  // The hot spot is never removed. It anchors the repeated insertions and keeps
                  // the model from becoming empty, so the remainders by its size below never
                  // divide by zero.
                  INST *psHot = NewInst(IMOV);
                  AppendInst(psState, psBlock, psHot);
                  apsModel.push_back(psHot);
                  for (int iStep = 0; iStep < 1500; iStep++) {
                      uint64_t uBase = psBlock->sInstList.uBaseOrder;
                      // Of the eight values, 0 removes, 1 to 3 insert after the hot spot, 4
                      // appends, 5 prepends, and 6 and 7 insert before a random instruction. When
                      // the hot spot is alone, 0 falls through and inserts after it instead.
                      uint32_t uKind = rng() % 8;
                      if (uKind == 0 && apsModel.size() > 1) {
                          size_t uPos = rng() % apsModel.size();
                          if (apsModel[uPos] == psHot)
                              continue;
                          RemoveInstFromBlock(psState, psBlock, apsModel[uPos]);
                          FreeInst(psState, apsModel[uPos]);
                          apsModel.erase(apsModel.begin() + (long)uPos);
                          continue;
                      }
                      INST *psInst = NewInst(IMOV);
                      if (uKind <= 3) { /* right after the hot spot */
                          size_t uPos = std::find(apsModel.begin(), apsModel.end(), psHot) - apsModel.begin();
                          // Each new instruction goes between the hot spot and the one inserted
                          // there before, so the free numbers in that gap run out quickly. In the
                          // model, a, hot, b with uPos 1 becomes a, hot, new, b.
                          InsertInstAfter(psState, psBlock, psInst, psHot);
                          apsModel.insert(apsModel.begin() + (long)uPos + 1, psInst);
                      } else if (uKind == 4) {
                          AppendInst(psState, psBlock, psInst);
                          apsModel.push_back(psInst);
                      } else if (uKind == 5) {
                          PrependInst(psState, psBlock, psInst);
                          apsModel.insert(apsModel.begin(), psInst);
                      } else {
                          size_t uPos = rng() % apsModel.size();
                          InsertInstBefore(psState, psBlock, psInst, apsModel[uPos]);
                          apsModel.insert(apsModel.begin() + (long)uPos, psInst);
                      }
                      // Compared with the value read at the top of the step. Removals have already
                      // continued the loop, so the counter covers insertions.
                      if (psBlock->sInstList.uBaseOrder != uBase)
                          uBaseMoves++;
                  }
              }),
              UF_OK)
        << f.alloc.printed;

    // Asserted rather than expected because the loop below takes its pairs from the model and
    // reads their numbers as if they were neighbours in the block.
    ASSERT_EQ(BlockInsts(psBlock), apsModel);
    EXPECT_EQ(psBlock->uInstCount, apsModel.size());
    uint64_t uBase = psBlock->sInstList.uBaseOrder;
    // Positions are compared relative to the base, not as plain integers, since the base can move.
    // Checking each neighbouring pair is enough to prove the whole order. Writing the bound as
    // uPos + 1 avoids subtracting from an unsigned size.
    for (size_t uPos = 0; uPos + 1 < apsModel.size(); uPos++)
        ASSERT_EQ(GetListEntryOrder(uBase, apsModel[uPos]->sBlockListLink.uPosition,
                                    apsModel[uPos + 1]->sBlockListLink.uPosition),
                  -1)
            << uPos;
    EXPECT_NE(apsModel.front()->sBlockListLink.uPosition, uBase);
    // Guards the test itself: without at least one move of the base, the checks above would not
    // have covered that path.
    EXPECT_GT(uBaseMoves, 0u);
}

TEST_F(PlacementTest, RemovalMovesAndIteration)
{
    ASSERT_EQ(f.Run([&] {
                  // The PHIs are created in vector order, so their ids rise with the index. They
                  // are placed as 2, 0, 1, which would show up in the PHI list if it simply
                  // followed the order of insertion.
                  std::vector<INST *> apsPhis;
                  for (int i = 0; i < 3; i++)
                      apsPhis.push_back(NewInst(IPHI));
                  /* Whatever the placement order, the PHI list is by instruction id. */
                  AppendInst(psState, psBlock, apsPhis[2]);
                  PrependInst(psState, psBlock, apsPhis[0]);
                  InsertInstBefore(psState, psBlock, apsPhis[1], apsPhis[2]);
                  INST *psMove = NewInst(IMOV);
                  AppendInst(psState, psBlock, psMove);
                  auto PhiList = [&] {
                      std::vector<INST *> apsListed;
                      // The link sits inside the PHI's parameters, not in the instruction, so each
                      // entry is first turned into its PHI_PARAMS and then into the instruction
                      // that owns them.
                      for (QLU_LIST_ENTRY *ps = psBlock->sPHIInstList.psHead; ps != nullptr; ps = ps->psNext)
                          apsListed.push_back(QLU_CONTAINER_OF(ps, PHI_PARAMS, sPhiListLink)->psInst);
                      return apsListed;
                  };
                  EXPECT_EQ(PhiList(), apsPhis);

                  /* The iterator survives removing the current instruction. */
                  std::vector<INST *> apsSeen;
                  BLOCK_INST_ITERATOR sIter;
                  for (BlockInstIterator_Init(psBlock, &sIter); sIter.psCurrent != nullptr;
                       BlockInstIterator_Next(&sIter)) {
                      apsSeen.push_back(sIter.psCurrent);
                      // The middle PHI is removed while it is current, so the step to the next one
                      // cannot rely on its links. It is freed after the walk, because apsSeen and
                      // the comparison still use its address.
                      if (sIter.psCurrent == apsPhis[1])
                          RemoveInstFromBlock(psState, psBlock, apsPhis[1]);
                  }
                  EXPECT_EQ(apsSeen, (std::vector<INST *>{apsPhis[0], apsPhis[1], apsPhis[2], psMove}));
                  EXPECT_EQ(PhiList(), (std::vector<INST *>{apsPhis[0], apsPhis[2]}));
                  EXPECT_EQ(psBlock->uInstCount, 3u);
                  FreeInst(psState, apsPhis[1]);

                  /* Moving puts the instructions in front of the target's, in order. */
                  CODEBLOCK *psTo = AllocateBlock(psState, &psFunc->sCfg);
                  INST *psKept = NewInst(IMOV);
                  AppendInst(psState, psTo, psKept);
                  // Cleared first because earlier removals may have set it; the later check then
                  // shows that the move itself set it.
                  psFunc->sCfg.bBlockEmptied = 0;
                  EXPECT_TRUE(MoveBlockInsts(psState, psBlock, psTo));
                  // A null source counts as success and moves nothing, as the unchanged list in
                  // the next check shows.
                  EXPECT_TRUE(MoveBlockInsts(psState, nullptr, psTo));
                  EXPECT_EQ(BlockInsts(psTo), (std::vector<INST *>{apsPhis[0], apsPhis[2], psMove, psKept}));
                  EXPECT_EQ(psBlock->uInstCount, 0u);
                  EXPECT_TRUE(psFunc->sCfg.bBlockEmptied);
                  EXPECT_EQ(PhiList(), std::vector<INST *>{});
              }),
              UF_OK)
        << f.alloc.printed;
    // Index 2 is psTo, allocated after the exit and psBlock. Its first instruction was moved there
    // from psBlock, so naming psBlock as its owner must now be refused.
    ExpectInternalError([&] { RemoveInstFromBlock(psState, psBlock, GetFirstInst(psFunc->sCfg.apsAllBlocks[2])); },
                        "psInstToRemove->psBlock == psBlock");
}

// Blocks leave the queue in the order they entered, and pushing one that is already queued has no
// effect. The links are stored in the blocks themselves, so a block cannot be entered twice.
TEST_F(PlacementTest, BlockWorkListQueuesOnce)
{
    BLOCK_WORK_LIST sList = {nullptr, nullptr};
    CODEBLOCK *psExit = psFunc->sCfg.psExit;
    BlockWorkList_Push(&sList, psBlock);
    BlockWorkList_Push(&sList, psExit);
    BlockWorkList_Push(&sList, psBlock); /* queued: not again */
    // The tail needs a case of its own: nothing follows it, so its null link looks the same as
    // that of a block that is not queued.
    BlockWorkList_Push(&sList, psExit);  /* the tail: not again */
    std::vector<CODEBLOCK *> apsPopped;
    ASSERT_EQ(f.Run([&] {
                  CODEBLOCK *psPopped;
                  while ((psPopped = BlockWorkList_Pop(psState, &sList)) != nullptr)
                      apsPopped.push_back(psPopped);
              }),
              UF_OK);
    EXPECT_EQ(apsPopped, (std::vector<CODEBLOCK *>{psBlock, psExit}));
    // Popping must clear the link, or a later push would take the block for one still queued.
    EXPECT_EQ(psBlock->psWorkListNext, nullptr);

    sList.psHead = psBlock; /* head without tail */
    ExpectInternalError([&] { BlockWorkList_Pop(psState, &sList); }, "psList->psTail == NULL");
}

// A global because the order callback receives no user pointer. Each test that uses it has to
// reset it first.
int g_iOrderCalls = 0;
void CountingOrder(COMPILER_STATE *psState, CFG *psCfg)
{
    g_iOrderCalls++;
    // Swapping the first and last block makes the order visible: running it a second time on the
    // two-block graph would undo it.
    SwapBlockIndices(psState, psCfg->apsAllBlocks, 0, psCfg->uNumBlocks - 1);
}
void RecordBlock(COMPILER_STATE *, CODEBLOCK *psBlock, void *pvSeen)
{
    static_cast<std::vector<CODEBLOCK *> *>(pvSeen)->push_back(psBlock);
}
void RemoveMoves(COMPILER_STATE *psState, INST *psInst, void *pvCount)
{
    // Counts before removing, so the total covers instructions that are freed here. Since the
    // callback may free its own instruction, the walker must know the next one beforehand.
    ++*static_cast<int *>(pvCount);
    if (psInst->eOpcode == IMOV)
        RemoveAndFreeInst(psState, psInst);
}

TEST_F(PlacementTest, WalkersVisitInTheCachedOrder)
{
    CFG *psCfg = &psFunc->sCfg;
    std::vector<CODEBLOCK *> apsSeen;
    g_iOrderCalls = 0;
    ASSERT_EQ(f.Run([&] {
                  ForEachBlockInCFG(psState, psCfg, CountingOrder, RecordBlock, true, &apsSeen);
                  // A null callback asks for the ordering alone. The graph already has this order,
                  // so the function is not called again and the count stays at 1.
                  ForEachBlockInCFG(psState, psCfg, CountingOrder, nullptr, true, nullptr);
              }),
              UF_OK);
    EXPECT_EQ(g_iOrderCalls, 1);
    EXPECT_EQ(apsSeen, (std::vector<CODEBLOCK *>{psCfg->apsAllBlocks[0], psCfg->apsAllBlocks[1]}));
    // With neither an order nor a callback the walk would have nothing to do, and this is treated
    // as an error.
    ExpectInternalError([&] { ForEachBlockInCFG(psState, psCfg, nullptr, nullptr, true, nullptr); }, "pfClosure");

    /* Call blocks are left out unless asked for; the program walk covers every function. */
    ASSERT_EQ(f.Run([&] {
                  FUNC *psCallee = AllocFunction(psState, nullptr);
                  INST *psCall = NewInst(ICALL);
                  SetCallTarget(psState, psCall, psCallee);
                  AppendInst(psState, psBlock, psCall);
                  apsSeen.clear();
                  // There are three blocks in the program: the callee's single block, psBlock and
                  // the caller's exit. psBlock now holds the call, so passing false leaves two.
                  ForEachBlockInProgram(psState, nullptr, RecordBlock, false, &apsSeen);
                  EXPECT_EQ(apsSeen.size(), 2u); /* the callee's block and the caller's exit */
                  apsSeen.clear();
                  ForEachBlockInProgram(psState, nullptr, RecordBlock, true, &apsSeen);
                  EXPECT_EQ(apsSeen.size(), 3u);

                  psFunc->eProgram = PROGRAM_MAIN;
                  psCallee->eProgram = PROGRAM_MAIN;
                  // Both functions carry PROGRAM_MAIN, yet this pointer takes the callee out of
                  // the main program and makes it the secondary one. The main walk then yields the
                  // exit alone, since psBlock is a call block and this walker skips those.
                  psState->psSecAttrProg = psCallee;
                  apsSeen.clear();
                  ForEachBlockInSubProgram(psState, nullptr, RecordBlock, &apsSeen, PROGRAM_MAIN);
                  EXPECT_EQ(apsSeen, std::vector<CODEBLOCK *>{psCfg->psExit});
                  apsSeen.clear();
                  ForEachBlockInSubProgram(psState, nullptr, RecordBlock, &apsSeen, PROGRAM_SECONDARY);
                  EXPECT_EQ(apsSeen, std::vector<CODEBLOCK *>{psCallee->sCfg.psEntry});
                  psState->psSecAttrProg = nullptr;

                  AppendInst(psState, psCallee->sCfg.psEntry, NewInst(IMOV));
                  AppendInst(psState, psCallee->sCfg.psEntry, NewInst(IMOV));
                  int iVisited = 0;
                  ForEachInstInProgram(psState, RemoveMoves, &iVisited);
                  // The two moves and the call are visited. Seeing the second move shows that the
                  // walk survives the freeing of the first; the call is counted but kept.
                  EXPECT_EQ(iVisited, 3);
                  EXPECT_EQ(psCallee->sCfg.psEntry->uInstCount, 0u);
                  RemoveAndFreeInst(psState, psCall);
              }),
              UF_OK)
        << f.alloc.printed;

    // A graph may lack an entry just when it has no blocks. This one still has two, so the walk
    // must stop; the entry is put back afterwards to leave the function whole.
    psCfg->psEntry = nullptr;
    ExpectInternalError([&] { ForEachBlockInCFG(psState, psCfg, nullptr, RecordBlock, true, nullptr); },
                        "psCfg->uNumBlocks == 0");
    psCfg->psEntry = psBlock;
}

/* The largest number of fall-through pairs, by augmenting paths. */
size_t BruteForceMatching(const std::vector<std::vector<uint32_t>> &aauEligible, size_t uCount)
{
    // Indexed by target: the source now paired with it, or -1 while it is free.
    std::vector<int> aiMatchOf(uCount, -1);
    size_t uMatched = 0;
    for (size_t uSource = 0; uSource < uCount; uSource++) {
        // Fresh for each source, so one search tries a target at most once and the recursion ends
        // even when the edges form a cycle.
        std::vector<bool> abSeen(uCount, false);
        std::function<bool(size_t)> Augment = [&](size_t u) {
            for (uint32_t v : aauEligible[u]) {
                if (abSeen[v])
                    continue;
                abSeen[v] = true;
                // A taken target can still be won if its source finds another. If 0 may go to 1 or
                // 2 and 3 may go to 1, then 0 first takes 1; for 3, block 0 shifts to 2 and 3 gets
                // 1, making two pairs.
                if (aiMatchOf[v] < 0 || Augment((size_t)aiMatchOf[v])) {
                    aiMatchOf[v] = (int)u;
                    return true;
                }
            }
            return false;
        };
        uMatched += Augment(uSource) ? 1 : 0;
    }
    return uMatched;
}

TEST_F(PlacementTest, LayoutMakesTheMostFallThroughs)
{
    std::vector<CfgShape> asShapes = StandardShapes();
    // Each inner list holds the successors of the block with that number, and the empty last one
    // is the exit. Here 1 and 4 compete for 2, and 0 can fall into just one of 1 and 4, so the
    // best is three pairs, such as 0-1, 1-2 and 2-3.
    asShapes.push_back({"chains", {{1, 4}, {2}, {3, 5}, {5}, {2}, {}}});
    /* Three chains; the first exit predecessor whose chain lacks the entry is 2. */
    asShapes.push_back({"exit_chain", {{1, 3}, {5}, {5}, {4, 2}, {5}, {}}});
    for (const CfgShape &sShape : asShapes) {
        SCOPED_TRACE(sShape.pszName);
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psShape = nullptr;
        ASSERT_EQ(f.Run([&] {
                      psShape = Build(sShape, &apsBlocks);
                      UpdateDominators(psState, &psShape->sCfg);
                      LayoutOrder(psState, &psShape->sCfg);
                  }),
                  UF_OK)
            << f.alloc.printed;
        CFG *psCfg = &psShape->sCfg;
        uint32_t uN = psCfg->uNumBlocks;
        EXPECT_EQ(psCfg->psEntry->uIdx, 0u);
        EXPECT_EQ(psCfg->psExit->uIdx, uN - 1);
        ExpectBackIndexed(psCfg);

        /* Which edges may fall through, by the rules, with dominance worked out by hand. */
        std::map<const CODEBLOCK *, size_t> mIndex;
        for (size_t u = 0; u < apsBlocks.size(); u++)
            mIndex[apsBlocks[u]] = u;
        std::vector<std::vector<uint32_t>> aauEligible(apsBlocks.size());
        size_t uPairs = 0;
        for (size_t u = 0; u < apsBlocks.size(); u++) {
            const CODEBLOCK *psSrc = apsBlocks[u];
            for (uint32_t uSucc = 0; uSucc < psSrc->uNumSuccs; uSucc++) {
                const CODEBLOCK *psDst = psSrc->asSuccs[uSucc].psDest;
                // The target dominates the source if the source can no longer be reached from the
                // entry once the target is left out. Such an edge is a back edge and may not fall
                // through.
                bool bDominates = Reachable(psCfg->psEntry, psDst, true).count(psSrc) == 0;
                bool bFallingKind = psSrc->eType == CBTYPE_UNCOND || psSrc->eType == CBTYPE_COND;
                // Edges into the exit are left out of the pairs, because the exit is placed last
                // whatever the chains are.
                if (psDst != psSrc && psDst != psCfg->psEntry && psDst != psCfg->psExit &&
                    psSrc != psCfg->psExit && !bDominates && bFallingKind)
                    aauEligible[u].push_back((uint32_t)mIndex[psDst]);
            }
            if (psSrc->psLayoutSucc != nullptr) {
                uPairs++;
                /* A chain is laid out in one run. */
                EXPECT_EQ(psSrc->psLayoutSucc->uIdx, psSrc->uIdx + 1);
                uint32_t uTarget = (uint32_t)mIndex[psSrc->psLayoutSucc];
                EXPECT_NE(std::find(aauEligible[u].begin(), aauEligible[u].end(), uTarget), aauEligible[u].end());
            }
        }
        // Just the count is compared, since several sets of pairs can be equally large. The checks
        // in the loop have already shown that each chosen pair is allowed.
        EXPECT_EQ(uPairs, BruteForceMatching(aauEligible, apsBlocks.size()));
        if (std::string(sShape.pszName) == "exit_chain") {
            /* The chain without the entry goes last, falling into the exit. */
            EXPECT_EQ(psCfg->apsAllBlocks[uN - 2], apsBlocks[2]);
        }
        ASSERT_EQ(f.Run([&] { FreeFunction(psState, psShape); }), UF_OK);
    }
}

TEST_F(PlacementTest, LayoutLeavesSelfLoopsAndBackEdges)
{
    ASSERT_EQ(f.Run([&] {
                  std::vector<CODEBLOCK *> apsBlocks;
                  FUNC *psShape = Build(StandardShapes()[5], &apsBlocks); /* self_loop */
                  UpdateDominators(psState, &psShape->sCfg);
                  LayoutOrder(psState, &psShape->sCfg);
                  // The edge from block 1 to itself cannot become a fall-through, as a block
                  // cannot follow itself. It must not stop block 0 from falling into block 1
                  // either.
                  EXPECT_EQ(apsBlocks[1]->psLayoutSucc, nullptr);
                  EXPECT_EQ(apsBlocks[1]->psLayoutPred, apsBlocks[0]);

                  psShape = Build(StandardShapes()[2], &apsBlocks); /* loop_with_break */
                  UpdateDominators(psState, &psShape->sCfg);
                  LayoutOrder(psState, &psShape->sCfg);
                  /* 3 -> 1 goes back to a dominating block. */
                  EXPECT_EQ(apsBlocks[3]->psLayoutSucc, nullptr);
                  EXPECT_EQ(apsBlocks[2]->psLayoutSucc, apsBlocks[3]);
              }),
              UF_OK)
        << f.alloc.printed;
}

/* A pass that changed the graph may ask for an order before the trees are
 * recomputed: the layout brings them up to date rather than refusing. */
TEST_F(PlacementTest, LayoutAfterTheGraphChangedJudgesByTheNewTrees)
{
    ASSERT_EQ(f.Run([&] {
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psShape = Build(StandardShapes()[2], &apsBlocks); /* loop_with_break */
        // Brings the trees up to date first, so that the flag checked after the insertion can have
        // been set by the insertion alone.
        UpdateDominators(psState, &psShape->sCfg);
        CODEBLOCK *psNew = InsertEmptyBlockBefore(psState, apsBlocks[1]);
        EXPECT_TRUE(psShape->sCfg.bDominatorsChanged);
        LayoutOrder(psState, &psShape->sCfg);
        EXPECT_FALSE(psShape->sCfg.bDominatorsChanged);
        /* The back edge now enters the new block, which dominates its source. */
        EXPECT_EQ(apsBlocks[3]->psLayoutSucc, nullptr);
        // The new block takes the place in front of the old header, whose one predecessor it now
        // is, so this edge can fall through.
        EXPECT_EQ(psNew->psLayoutSucc, apsBlocks[1]);
    }),
              UF_OK)
        << f.alloc.printed;
}

TEST_F(PlacementTest, DomTreePostOrderPutsTheEntryLast)
{
    for (const CfgShape &sShape : StandardShapes()) {
        SCOPED_TRACE(sShape.pszName);
        ASSERT_EQ(f.Run([&] {
                      std::vector<CODEBLOCK *> apsBlocks;
                      FUNC *psShape = Build(sShape, &apsBlocks);
                      CFG *psCfg = &psShape->sCfg;
                      UpdateDominators(psState, psCfg);
                      // Runs the order without visiting any block; the checks then read the
                      // indices it left behind.
                      ForEachBlockInCFG(psState, psCfg, DomTreePostOrder, nullptr, true, nullptr);
                      EXPECT_EQ(psCfg->pfnBlockOrder, DomTreePostOrder);
                      EXPECT_EQ(psCfg->psEntry->uIdx, psCfg->uNumBlocks - 1);
                      for (uint32_t u = 0; u < psCfg->uNumBlocks; u++) {
                          // The root of the tree has no parent and is skipped. For the others, a
                          // parent numbered above its child means that each block comes after the
                          // blocks it dominates.
                          const CODEBLOCK *psParent = psCfg->apsAllBlocks[u]->sDom.psParent;
                          if (psParent != nullptr) {
                              EXPECT_GT(psParent->uIdx, u);
                          }
                      }
                      ExpectBackIndexed(psCfg);
                      FreeFunction(psState, psShape);
                  }),
                  UF_OK)
            << f.alloc.printed;
    }
}

} // namespace
