/*
 * Builds small control flow graphs, edits them through the compiler's own calls, and checks that
 * both ends of the edges still agree. Most work runs inside f.Run, which hands back a status to
 * compare with UF_OK, so results needed afterwards are carried out through captured variables.
 * ExpectBackIndexed is the usual check after an edit, LiveBlocks compares pool usage before and
 * after, and ExpectInternalError covers broken preconditions. The tests in a fixture work on
 * psState, so a flag changed for one step is put back before later steps run. A second fixture
 * adds register tables for use-def chains, and the last test compares block ordering with a
 * reference sort.
 */
#include <algorithm>
#include <tuple>

#include "cfg/loopanalysis.h"
#include "cfg_fixture.h"
#include "ir/vregister.h"

namespace {

using CfgEdgesTest = CfgTest;

// Each standard shape is built, compared edge by edge with its successor table, and freed. The
// baseline is taken once before the loop, so a leak is reported under the name of the shape that
// caused it.
TEST_F(CfgEdgesTest, ShapesAreBackIndexedAndFreedWhole)
{
    uint64_t uBefore = LiveBlocks();
    for (const CfgShape &sShape : StandardShapes()) {
        SCOPED_TRACE(sShape.pszName);
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psFunc = nullptr;
        ASSERT_EQ(f.Run([&] { psFunc = Build(sShape, &apsBlocks); }), UF_OK) << f.alloc.printed;
        ExpectBackIndexed(&psFunc->sCfg);

        for (size_t uBlock = 0; uBlock < apsBlocks.size(); uBlock++) {
            const std::vector<uint32_t> &auSuccs = sShape.aauSuccs[uBlock];
            // An ASSERT, because the loop below indexes asSuccs by the expected count and would
            // read past the array if the block had fewer edges.
            ASSERT_EQ(apsBlocks[uBlock]->uNumSuccs, auSuccs.size());
            for (size_t uSucc = 0; uSucc < auSuccs.size(); uSucc++)
                EXPECT_EQ(apsBlocks[uBlock]->asSuccs[uSucc].psDest, apsBlocks[auSuccs[uSucc]]);
            /* Predecessor entries appear in the order the edges were made. */
            uint32_t uPreds = 0;
            // Counts edges, not distinct source blocks: a block that branches twice to the same
            // target contributes two. With successors {2}, {2, 2}, {} block 2 has three
            // predecessors.
            for (size_t uOther = 0; uOther < apsBlocks.size(); uOther++)
                for (uint32_t uSucc : sShape.aauSuccs[uOther])
                    uPreds += uSucc == uBlock ? 1 : 0;
            EXPECT_EQ(apsBlocks[uBlock]->uNumPreds, uPreds);
        }
        EXPECT_TRUE(psFunc->sCfg.bStructureChanged && psFunc->sCfg.bDominatorsChanged);
        // Holds because the fixture starts with intermediate code marked as generated, where the
        // block array is sized exactly. The next test clears that flag and sees spare capacity
        // instead.
        EXPECT_EQ(psFunc->sCfg.uNumBlocksAllocated, psFunc->sCfg.uNumBlocks);

        bool bFreed = false;
        ASSERT_EQ(f.Run([&] { bFreed = FreeFunction(psState, psFunc); }), UF_OK) << f.alloc.printed;
        EXPECT_TRUE(bFreed);
        EXPECT_EQ(psState->psFnListHead, nullptr);
        EXPECT_EQ(LiveBlocks(), uBefore);
    }
}

// With the intermediate code flag off, predecessors are a bare count with no array behind it, and
// the block array grows by doubling. The test covers edge creation, edge moves and the switch to
// exact sizing in that mode.
TEST_F(CfgEdgesTest, BeforeIntermediateCodeOnlyCountsPredecessors)
{
    psState->uFlags &= ~QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
    ASSERT_EQ(f.Run([&] {
                  FUNC *psFunc = AllocFunction(psState, "MAIN FUNCTION");
                  CFG *psCfg = &psFunc->sCfg;
                  // A new function already owns its exit block, so the first recorded capacity is
                  // 1 and apsBlocks[0] is the exit. The blocks allocated in the loop therefore
                  // start at index 1.
                  std::vector<uint32_t> auCapacity = {psCfg->uNumBlocksAllocated};
                  std::vector<CODEBLOCK *> apsBlocks = {psCfg->psExit};
                  for (int i = 0; i < 7; i++) {
                      apsBlocks.push_back(AllocateBlock(psState, psCfg));
                      auCapacity.push_back(psCfg->uNumBlocksAllocated);
                  }
                  // Entry i is the capacity once i + 1 blocks exist. The third block grows the
                  // array from 2 to 4, the fourth fits, the fifth grows it to 8, and the eighth
                  // fills it.
                  EXPECT_EQ(auCapacity, (std::vector<uint32_t>{1, 2, 4, 4, 8, 8, 8, 8}));

                  CODEBLOCK *psA = apsBlocks[1], *psB = apsBlocks[2], *psC = apsBlocks[3];
                  psCfg->psEntry = psA;
                  ARG sPred = Pred(1);
                  // Both successors are psB, so this one terminator adds two to psB's count. The
                  // jump from psC adds the third.
                  SetBlockConditional(psState, psA, &sPred, psB, psB, false);
                  SetBlockUncond(psState, psC, psB);
                  EXPECT_EQ(psB->uNumPreds, 3u);
                  EXPECT_EQ(psB->asPreds, nullptr);

                  /* Moving rewrites the successor edges and keeps the counts with them. */
                  CODEBLOCK *psD = apsBlocks[4];
                  // psB has no predecessor array here, so the move cannot read its sources from
                  // psB; the three successor slots in psA and psC still have to be found and
                  // retargeted.
                  MovePredecessorEdges(psState, psB, psD);
                  EXPECT_EQ(psB->uNumPreds, 0u);
                  EXPECT_EQ(psD->uNumPreds, 3u);
                  EXPECT_EQ(psA->asSuccs[0].psDest, psD);
                  EXPECT_EQ(psA->asSuccs[1].psDest, psD);
                  EXPECT_EQ(psC->asSuccs[0].psDest, psD);

                  /* Once the code is generated the array tracks the count exactly. */
                  psState->uFlags |= QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
                  // Eight blocks fill the array, so these two make ten. Exact sizing gives a
                  // capacity of 10, where doubling would have given 16.
                  AllocateBlock(psState, psCfg);
                  AllocateBlock(psState, psCfg);
                  EXPECT_EQ(psCfg->uNumBlocksAllocated, 10u);
                  // psB can go because the move took its three predecessors and it is neither
                  // entry nor exit. It was also given no successors, so no edge is touched while
                  // the flag is on. One block fewer must shrink the array from 10 to 9.
                  EXPECT_TRUE(FreeBlockIfUnreferenced(psState, psB));
                  EXPECT_EQ(psCfg->uNumBlocksAllocated, 9u);
                  EXPECT_EQ(psCfg->uNumBlocks, 9u);
                  // The edges of this function were made as bare counts, so the flag goes back to
                  // the mode they were built in before anything else works on the graph.
                  psState->uFlags &= ~QLU_FLAGS_INTERMEDIATE_CODE_GENERATED;
              }),
              UF_OK)
        << f.alloc.printed;
}

// Feeds each call one broken precondition and matches part of the message it must report. The
// refused calls have to leave the graph as it was, because later steps reuse the same blocks and
// the last check walks the whole graph.
TEST_F(CfgEdgesTest, InvariantBreachesAreInternalErrors)
{
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = nullptr;
    ASSERT_EQ(f.Run([&] { psFunc = Build(StandardShapes()[1], &apsBlocks); }), UF_OK);

    // While the graph is frozen, allocating a block is an error. The bit is cleared straight
    // after, so that the frozen check does not stay in force for the steps that follow.
    psState->uFlags2 |= QLU_FLAGS2_CFG_FROZEN;
    ExpectInternalError([&] { AllocateBlock(psState, &psFunc->sCfg); },
                        "(psState->uFlags2 & QLU_FLAGS2_CFG_FROZEN) == 0");
    psState->uFlags2 &= ~QLU_FLAGS2_CFG_FROZEN;

    ARG sNone = Pred(QLU_PREDREG_NONE);
    // Block 1 already jumps to block 3. The predicate has to be rejected before that old edge is
    // dropped, since the back index step below still uses successor 0 of block 1.
    ExpectInternalError([&] { SetBlockConditional(psState, apsBlocks[1], &sNone, apsBlocks[3], apsBlocks[3], false); },
                        "psPred->uNumber != QLU_PREDREG_NONE");
    ARG sTemp = Pred(1);
    sTemp.uType = QLU_REGTYPE_TEMP;
    ExpectInternalError([&] { SetBlockConditional(psState, apsBlocks[1], &sTemp, apsBlocks[3], apsBlocks[3], false); },
                        "QLU_REGTYPE_PREDICATE");
    // The exit can be set once. The function received its exit block when it was allocated, so
    // naming block 2 as a second one must fail.
    ExpectInternalError([&] { SetCFGExit(psState, apsBlocks[2]); }, "psCfg->psExit == NULL");
    /* A broken back index is found by the next edit that relies on it. */
    apsBlocks[3]->asPreds[0].uDestIdx = 7;
    // Entry 0 of block 3 stands for successor 0 of block 1, and block 1 has just one successor.
    // The value 7 planted there no longer matches the edge being redirected, which the call must
    // notice instead of editing the wrong entry.
    ExpectInternalError([&] { RedirectEdge(psState, apsBlocks[1], 0, apsBlocks[2]); }, "uSuccIdx");
    // The right index goes back by hand, so the check below proves that the failed redirect
    // changed nothing else.
    apsBlocks[3]->asPreds[0].uDestIdx = 0;
    ExpectBackIndexed(&psFunc->sCfg);
}

// PHI arguments pair with predecessors by position: 11 belongs to predecessor 0 (block 1) and 12
// to predecessor 1 (block 2). The test shows which edits keep that pairing and which leave the
// caller to repair it.
TEST_F(CfgEdgesTest, EdgeEditsKeepPhiArguments)
{
    std::vector<CODEBLOCK *> apsBlocks;
    ASSERT_EQ(f.Run([&] {
                  FUNC *psFunc = Build(StandardShapes()[1], &apsBlocks); /* diamond */
                  CODEBLOCK *psJoin = apsBlocks[3];
                  INST *psPhi = AddPhi(psJoin, {11, 12});

                  /* Splitting keeps the join's predecessor index, so the PHI stays right. */
                  CODEBLOCK *psNew = SplitEdge(psState, psJoin, 1);
                  EXPECT_EQ(psJoin->asPreds[1].psDest, psNew);
                  EXPECT_EQ(psNew->asPreds[0].psDest, apsBlocks[2]);
                  EXPECT_EQ(apsBlocks[2]->asSuccs[0].psDest, psNew);
                  EXPECT_EQ(psNew->eType, CBTYPE_UNCOND);
                  EXPECT_EQ(ArgNumbers(psPhi), (std::vector<uint32_t>{11, 12}));
                  ExpectBackIndexed(&psFunc->sCfg);

                  /* Redirecting and removing leave the old target's PHI to the caller. */
                  RedirectEdge(psState, apsBlocks[1], 0, apsBlocks[2]);
                  EXPECT_EQ(psJoin->uNumPreds, 1u);
                  EXPECT_EQ(psJoin->asPreds[0].psDest, psNew);
                  EXPECT_EQ(ArgNumbers(psPhi), (std::vector<uint32_t>{11, 12}));
                  EXPECT_EQ(apsBlocks[2]->uNumPreds, 2u);
                  ExpectBackIndexed(&psFunc->sCfg);
                  // Takes away the last predecessor entry, and the PHI again keeps both arguments.
                  // Nothing checks the back indices after this point.
                  RemovePredecessor(psState, psJoin, 0);
                  EXPECT_EQ(ArgNumbers(psPhi), (std::vector<uint32_t>{11, 12}));
              }),
              UF_OK)
        << f.alloc.printed;
}

// Collapses a conditional whose two edges reach the same block, once for each choice of surviving
// edge. The extra entry from block 0 sits in front, so the expected index is 1 and not an
// accidental 0.
TEST_F(CfgEdgesTest, ConditionalOntoOneBlockAndItsMerge)
{
    ASSERT_EQ(f.Run([&] {
                  /* Block 1 branches twice to the exit, behind an entry of block 0. */
                  const CfgShape sShape = {"merge", {{2}, {2, 2}, {}}};
                  for (uint32_t uKept = 0; uKept < 2; uKept++) {
                      std::vector<CODEBLOCK *> apsBlocks;
                      FUNC *psFunc = Build(sShape, &apsBlocks);
                      CODEBLOCK *psTarget = apsBlocks[2];
                      ASSERT_EQ(psTarget->uNumPreds, 3u);
                      EXPECT_EQ(psTarget->asPreds[1].psDest, apsBlocks[1]);
                      EXPECT_EQ(psTarget->asPreds[2].psDest, apsBlocks[1]);

                      // Predecessors of the target are block 0, then block 1 twice. Keeping edge 0
                      // removes entry 2 and leaves the survivor at index 1. Keeping edge 1 removes
                      // entry 1, so the survivor slides from 2 to 1 and its uDestIdx must be
                      // rewritten.
                      MergeIdenticalSuccessors(psState, apsBlocks[1], uKept);
                      EXPECT_EQ(apsBlocks[1]->eType, CBTYPE_UNCOND);
                      ASSERT_EQ(apsBlocks[1]->uNumSuccs, 1u);
                      EXPECT_EQ(apsBlocks[1]->asSuccs[0].uDestIdx, 1u);
                      EXPECT_EQ(psTarget->uNumPreds, 2u);
                      ExpectBackIndexed(&psFunc->sCfg);
                      FreeFunction(psState, psFunc);
                  }
              }),
              UF_OK)
        << f.alloc.printed;
}

// Turns a three-way switch into a plain jump along successor 2. The targets that lose their edge
// stay allocated with no predecessors; freeing them is a separate step.
TEST_F(CfgEdgesTest, ReducingASwitchKeepsOneEdge)
{
    uint64_t uBefore = LiveBlocks();
    ASSERT_EQ(f.Run([&] {
                  std::vector<CODEBLOCK *> apsBlocks;
                  FUNC *psFunc = Build(StandardShapes()[4], &apsBlocks); /* switch */
                  CODEBLOCK *psSwitch = apsBlocks[0];
                  ReduceToUnconditional(psState, psSwitch, 2, nullptr);
                  EXPECT_EQ(psSwitch->eType, CBTYPE_UNCOND);
                  ASSERT_EQ(psSwitch->uNumSuccs, 1u);
                  EXPECT_EQ(psSwitch->asSuccs[0].psDest, apsBlocks[3]);
                  // The kept edge moves from successor slot 2 to slot 0, so the entry on the
                  // target's side must be renumbered as well.
                  EXPECT_EQ(apsBlocks[3]->asPreds[0].uDestIdx, 0u);
                  EXPECT_EQ(apsBlocks[1]->uNumPreds, 0u);
                  EXPECT_EQ(apsBlocks[2]->uNumPreds, 0u);
                  // Dropping edges can cut the way out of a loop, so the reduction is expected to
                  // ask for a fresh look at infinite loops.
                  EXPECT_TRUE(psFunc->sCfg.bCheckInfiniteLoops);
                  ExpectBackIndexed(&psFunc->sCfg);
                  FreeFunction(psState, psFunc);
              }),
              UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(LiveBlocks(), uBefore); /* the case arrays went with the switch data */
}

// Swapping the two successors keeps the meaning only if the condition is negated too. The test
// checks which group operations allow that, how branch hints follow, and how InvertGroupOp differs
// from the swap.
TEST_F(CfgEdgesTest, SwappingConditionalSuccessorsByGroupOperation)
{
    struct Case {
        uint32_t eGroupOp;
        uint32_t eAfter;
        bool bSwapped;
    };
    // Negating "any" gives "all" over the negated values, and the reverse, so those two trade
    // places. For the equal and not-equal rows the block must come back unchanged, with both
    // operation and successors as before.
    const Case asCases[] = {
        {SHADER_GROUP_OP_NONE, SHADER_GROUP_OP_NONE, true},
        {SHADER_GROUP_OP_ANY, SHADER_GROUP_OP_ALL, true},
        {SHADER_GROUP_OP_ALL, SHADER_GROUP_OP_ANY, true},
        {SHADER_GROUP_OP_EQUAL, SHADER_GROUP_OP_EQUAL, false},
        {SHADER_GROUP_OP_NOTEQUAL, SHADER_GROUP_OP_NOTEQUAL, false},
    };
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = nullptr;
    ASSERT_EQ(f.Run([&] { psFunc = Build(StandardShapes()[1], &apsBlocks); }), UF_OK);
    for (const Case &sCase : asCases) {
        SCOPED_TRACE(sCase.eGroupOp);
        CODEBLOCK *psCond = apsBlocks[0];
        // Read again on each pass because swaps add up: after the first case the successors are
        // already reversed for the second. The two targets of the diamond differ, so comparing
        // slot 0 is enough to detect a swap.
        CODEBLOCK *psFirst = psCond->asSuccs[0].psDest;
        psCond->u.sCond.eGroupOp = sCase.eGroupOp;
        ASSERT_EQ(f.Run([&] { SwapConditionalSuccessors(psState, psCond); }), UF_OK);
        EXPECT_EQ(psCond->u.sCond.eGroupOp, sCase.eAfter);
        EXPECT_EQ(psCond->asSuccs[0].psDest != psFirst, sCase.bSwapped);
        ExpectBackIndexed(&psFunc->sCfg);
    }
    // An operation outside the table must be reported, not passed through. The bad value stays in
    // the block, which is why a valid one is stored before the hint checks below.
    apsBlocks[0]->u.sCond.eGroupOp = 9;
    ExpectInternalError([&] { SwapConditionalSuccessors(psState, apsBlocks[0]); }, "group operation");

    /* A hint follows the successor it names. */
    const uint32_t auHints[][2] = {{BRANCH_HINT_NONE, BRANCH_HINT_NONE},
                                   {BRANCH_HINT_FIRST, BRANCH_HINT_SECOND},
                                   {BRANCH_HINT_SECOND, BRANCH_HINT_FIRST},
                                   {BRANCH_HINT_UNIFORM_FIRST, BRANCH_HINT_UNIFORM_SECOND},
                                   {BRANCH_HINT_UNIFORM_SECOND, BRANCH_HINT_UNIFORM_FIRST}};
    apsBlocks[0]->u.sCond.eGroupOp = SHADER_GROUP_OP_NONE;
    for (const auto &auHint : auHints) {
        // Set afresh on each pass, because the previous swap rewrote the hint. The group operation
        // is NONE here, so the successors do trade places and the hint has to name the other slot.
        apsBlocks[0]->u.sCond.uBranchHint = auHint[0];
        ASSERT_EQ(f.Run([&] { SwapConditionalSuccessors(psState, apsBlocks[0]); }), UF_OK);
        EXPECT_EQ(apsBlocks[0]->u.sCond.uBranchHint, auHint[1]) << auHint[0];
    }
    apsBlocks[0]->u.sCond.uBranchHint = 5;
    ExpectInternalError([&] { SwapConditionalSuccessors(psState, apsBlocks[0]); }, "branch hint");

    // Columns are the operation, its inverse, and whether the source must be negated as well. For
    // inputs {1, 0}, "any" is true and "all" over the negated {0, 1} is false, as an inverse
    // should be. Negating both inputs does not change whether they are equal, so the last two rows
    // switch the operation and leave the source alone.
    const uint32_t auInverse[][3] = {{SHADER_GROUP_OP_NONE, SHADER_GROUP_OP_NONE, 1},
                                     {SHADER_GROUP_OP_ANY, SHADER_GROUP_OP_ALL, 1},
                                     {SHADER_GROUP_OP_ALL, SHADER_GROUP_OP_ANY, 1},
                                     {SHADER_GROUP_OP_EQUAL, SHADER_GROUP_OP_NOTEQUAL, 0},
                                     {SHADER_GROUP_OP_NOTEQUAL, SHADER_GROUP_OP_EQUAL, 0}};
    for (const auto &auRow : auInverse) {
        bool bNegate = false;
        uint32_t eInverse = 0;
        ASSERT_EQ(f.Run([&] { eInverse = InvertGroupOp(psState, auRow[0], &bNegate); }), UF_OK);
        EXPECT_EQ(eInverse, auRow[1]);
        EXPECT_EQ(bNegate, auRow[2] != 0);
    }
}

// Copies a switch and then a conditional onto the same block. The second copy replaces a
// terminator that owns case arrays, so the final pool comparison also shows that those arrays were
// released along the way.
TEST_F(CfgEdgesTest, TerminatorsCopyAndReleaseTheirData)
{
    uint64_t uBefore = LiveBlocks();
    ASSERT_EQ(f.Run([&] {
                  std::vector<CODEBLOCK *> apsBlocks;
                  FUNC *psFunc = Build(StandardShapes()[4], &apsBlocks); /* switch */
                  CODEBLOCK *psCopy = AllocateBlock(psState, &psFunc->sCfg);
                  // Entry i becomes successor i of the copy. The order is the reverse of the
                  // original 1, 2, 3, so a copy that kept the old targets would fail on successor
                  // 0.
                  CODEBLOCK *apsNew[3] = {apsBlocks[3], apsBlocks[2], apsBlocks[1]};
                  CopyBlockTerminator(psState, psCopy, apsBlocks[0], apsNew);
                  EXPECT_EQ(psCopy->eType, CBTYPE_SWITCH);
                  EXPECT_EQ(psCopy->asSuccs[0].psDest, apsBlocks[3]);
                  EXPECT_EQ(psCopy->u.sSwitch.uNumCases, 2u);
                  // The copy needs case arrays of its own. With a shared pointer, replacing or
                  // freeing one terminator would pull the values out from under the other.
                  EXPECT_NE(psCopy->u.sSwitch.auCaseValues, apsBlocks[0]->u.sSwitch.auCaseValues);
                  EXPECT_EQ(psCopy->u.sSwitch.auCaseValues[1], 10u);
                  EXPECT_EQ(psCopy->u.sSwitch.uDefaultSucc, 2u);
                  EXPECT_EQ(psCopy->u.sSwitch.uCodeGenWord, QLU_UNDEF);

                  /* The conditional copy starts without a group operation or the if-conversion bar. */
                  ARG sPred = Pred(3);
                  SetBlockConditionalEx(psState, apsBlocks[1], &sPred, apsBlocks[2], apsBlocks[4], true, true);
                  // Both fields are set on the source so that a copy which carried them over is
                  // caught. The static and keep-both-edges settings are expected to survive, as
                  // the checks below show.
                  apsBlocks[1]->u.sCond.eGroupOp = SHADER_GROUP_OP_ANY;
                  apsBlocks[1]->u.sCond.bNoIfConvert = 1;
                  // A conditional has two successors, so just the first two entries of apsNew are
                  // used: blocks 3 and 2.
                  CopyBlockTerminator(psState, psCopy, apsBlocks[1], apsNew);
                  EXPECT_EQ(psCopy->eType, CBTYPE_COND);
                  EXPECT_EQ(psCopy->u.sCond.sPredSrc.uNumber, 3u);
                  EXPECT_EQ(psCopy->u.sCond.eGroupOp, SHADER_GROUP_OP_NONE);
                  EXPECT_EQ(psCopy->u.sCond.bNoIfConvert, 0);
                  EXPECT_EQ(psCopy->u.sCond.bKeepBothEdges, 1);
                  EXPECT_EQ(psCopy->bStatic, 1);
                  EXPECT_EQ(psCopy->uNumSuccs, 2u);
                  ExpectBackIndexed(&psFunc->sCfg);
                  FreeFunction(psState, psFunc);
              }),
              UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(LiveBlocks(), uBefore);
}

// Moves a loop header's incoming edges to a new block, back edges included, then does the same for
// the function's entry block.
TEST_F(CfgEdgesTest, MovingPredecessorsMovesEntriesAndTheEntry)
{
    ASSERT_EQ(f.Run([&] {
                  std::vector<CODEBLOCK *> apsBlocks;
                  FUNC *psFunc = Build(StandardShapes()[2], &apsBlocks); /* loop_with_break */
                  CFG *psCfg = &psFunc->sCfg;
                  // Stored so there is a remembered block order to lose. Moving edges makes such
                  // an order stale, and the field must be null afterwards.
                  psCfg->pfnBlockOrder = DomTreePostOrder;
                  CODEBLOCK *psHeader = apsBlocks[1];
                  CODEBLOCK *psPre = AllocateBlock(psState, psCfg);
                  MovePredecessorEdges(psState, psHeader, psPre);
                  EXPECT_EQ(psHeader->uNumPreds, 0u);
                  // The entries arrive in their old order: block 0 first, then blocks 2 and 3 from
                  // inside the loop. Code that pairs data with predecessor positions depends on
                  // that.
                  ASSERT_EQ(psPre->uNumPreds, 3u);
                  EXPECT_EQ(psPre->asPreds[0].psDest, apsBlocks[0]);
                  EXPECT_EQ(psPre->asPreds[1].psDest, apsBlocks[2]);
                  EXPECT_EQ(psPre->asPreds[2].psDest, apsBlocks[3]);
                  EXPECT_EQ(psCfg->pfnBlockOrder, nullptr);
                  ExpectBackIndexed(psCfg);

                  // Being the entry counts like an incoming edge: control that used to start at
                  // block 0 must now start at psPre, so psEntry moves along with the predecessors.
                  MovePredecessorEdges(psState, apsBlocks[0], psPre);
                  EXPECT_EQ(psCfg->psEntry, psPre);
              }),
              UF_OK)
        << f.alloc.printed;
}

// A function that still has a call site must refuse to be freed. Freeing the caller removes the
// call and with it the last obstacle, after which the callee can go.
TEST_F(CfgEdgesTest, FunctionsStayWhileCalled)
{
    uint64_t uBefore = LiveBlocks();
    ASSERT_EQ(f.Run([&] {
                  /* The caller first: the teardown frees from the oldest function. */
                  FUNC *psCaller = AllocFunction(psState, "MAIN FUNCTION");
                  FUNC *psCallee = AllocFunction(psState, nullptr);
                  EXPECT_EQ(psCaller->uLabel + 1, psCallee->uLabel);
                  // New functions go in at the head of the list, so the head is the youngest and
                  // the tail the oldest.
                  EXPECT_EQ(psState->psFnListHead, psCallee);
                  EXPECT_EQ(psState->psFnListTail, psCaller);
                  EXPECT_EQ(psCallee->eProgram, PROGRAM_UNASSIGNED);
                  EXPECT_EQ(psCallee->uPCSaveReg, QLU_UNDEF);

                  CODEBLOCK *psCallBlock = AllocateBlock(psState, &psCaller->sCfg);
                  psCaller->sCfg.psEntry = psCallBlock;
                  SetBlockUncond(psState, psCallBlock, psCaller->sCfg.psExit);
                  INST *psCall = NewInst(ICALL);
                  SetCallTarget(psState, psCall, psCallee);
                  AppendInst(psState, psCallBlock, psCall);
                  // The call is counted on the block and on the function that owns it; appending
                  // the instruction has to update both.
                  EXPECT_EQ(psCallBlock->uCallCount, 1u);
                  EXPECT_EQ(psCaller->uCallCount, 1u);
                  EXPECT_TRUE(IsCall(psState, psCallBlock, nullptr));
                  EXPECT_TRUE(BlockIsCallOrSpecial(psState, psCallBlock));

                  // The refusal must have no side effects: the callee stays at the head of the
                  // list and keeps its one block, the exit.
                  EXPECT_FALSE(FreeFunction(psState, psCallee));
                  EXPECT_EQ(psState->psFnListHead, psCallee);
                  EXPECT_EQ(psCallee->sCfg.uNumBlocks, 1u);

                  psState->psMainFirstFragment = psCaller;
                  psCaller->eProgram = PROGRAM_MAIN;
                  EXPECT_EQ(GetProgramFunction(psState, PROGRAM_MAIN), psCaller);
                  EXPECT_EQ(GetProgramFunction(psState, PROGRAM_MAIN_SAMPLERATE), nullptr);
                  // Freeing the caller must also clear the state's pointer to it, which would
                  // otherwise dangle, and unlink its call from the callee's list of call sites.
                  EXPECT_TRUE(FreeFunction(psState, psCaller));
                  EXPECT_EQ(psState->psMainFirstFragment, nullptr);
                  EXPECT_EQ(psCallee->psCallSiteHead, nullptr);
                  EXPECT_TRUE(FreeFunction(psState, psCallee));
              }),
              UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(LiveBlocks(), uBefore);
    ExpectInternalError([&] { GetProgramFunction(psState, PROGRAM_MAX); }, "program kind");
}

// Drops the middle of three outputs and checks that the callee's table, its use records and the
// destinations of the call close up together. Outputs 20, 21, 22 become 20, 22, and destinations
// 30, 31, 32 become 30, 32.
TEST_F(CfgEdgesTest, RemovingFunctionOutputsCompactsTheCalls)
{
    ASSERT_EQ(f.Run([&] {
                  FUNC *psCaller = AllocFunction(psState, "MAIN FUNCTION");
                  FUNC *psCallee = AllocFunction(psState, nullptr);
                  FUNC_INOUT *psOut = &psCallee->sOut;
                  psOut->uCount = 3;
                  psOut->asArray = (FUNC_INOUT_ENTRY *)PoolAlloc(psState, 3 * sizeof(FUNC_INOUT_ENTRY));
                  psOut->asUseDef = ReallocUseDefArray(psState, nullptr, 0, 3);
                  for (uint32_t uOut = 0; uOut < 3; uOut++) {
                      psOut->asArray[uOut] =
                          FUNC_INOUT_ENTRY{QLU_REGTYPE_TEMP, 20 + uOut, 0xF, {nullptr, nullptr}, 0};
                      UseDefInitRecord(&psOut->asUseDef[uOut], psCallee, USE_TYPE_FUNCOUTPUT, uOut);
                  }
                  INST *psCall = NewInst(ICALL);
                  // Links the call to the callee. The instruction is not placed in a block, so
                  // this link is how the removal can reach it.
                  SetCallTarget(psState, psCall, psCallee);
                  SetDestCount(psState, psCall, 3);
                  for (uint32_t uDest = 0; uDest < 3; uDest++)
                      SetDest(psState, psCall, uDest, QLU_REGTYPE_TEMP, 30 + uDest);

                  const uint8_t abRemove[3] = {0, 1, 0};
                  RemoveFunctionArgs(psState, psCallee, false, abRemove);
                  ASSERT_EQ(psOut->uCount, 2u);
                  EXPECT_EQ(psOut->asArray[1].uNumber, 22u);
                  // The record for register 22 moved from slot 2 to slot 1, and its stored
                  // position has to follow, or a lookup through the record would reach the wrong
                  // output.
                  EXPECT_EQ(psOut->asUseDef[1].uLocation, 1u);
                  ASSERT_EQ(psCall->uDestCount, 2u);
                  EXPECT_EQ(psCall->asDest[0].uNumber, 30u);
                  EXPECT_EQ(psCall->asDest[1].uNumber, 32u);

                  // The target is cleared before the instruction is freed, so the callee's call
                  // site list does not keep a pointer to released memory. Read nothing through
                  // psOut or psCallee after this.
                  SetCallTarget(psState, psCall, nullptr);
                  FreeInst(psState, psCall);
                  (void)psCaller;
              }),
              UF_OK)
        << f.alloc.printed;
}

TEST_F(CfgEdgesTest, UnreferencedBlocksAreFreedOthersStay)
{
    ASSERT_EQ(f.Run([&] {
                  std::vector<CODEBLOCK *> apsBlocks;
                  FUNC *psFunc = Build(StandardShapes()[1], &apsBlocks); /* diamond */
                  // A null block counts as already gone, so the result is true and callers need no
                  // check of their own.
                  EXPECT_TRUE(FreeBlockIfUnreferenced(psState, nullptr));
                  EXPECT_FALSE(FreeBlockIfUnreferenced(psState, apsBlocks[0])); /* entry */
                  EXPECT_FALSE(FreeBlockIfUnreferenced(psState, apsBlocks[3])); /* exit */
                  EXPECT_FALSE(FreeBlockIfUnreferenced(psState, apsBlocks[1])); /* has a predecessor */
                  // Both edges of block 0 now lead to block 2, which leaves block 1 with no
                  // predecessor. Freeing block 1 must also remove its own edge into block 3,
                  // taking that count from 2 to 1.
                  RedirectEdge(psState, apsBlocks[0], 0, apsBlocks[2]);
                  uint32_t uBlocks = psFunc->sCfg.uNumBlocks;
                  EXPECT_TRUE(FreeBlockIfUnreferenced(psState, apsBlocks[1]));
                  EXPECT_EQ(psFunc->sCfg.uNumBlocks, uBlocks - 1);
                  EXPECT_EQ(apsBlocks[3]->uNumPreds, 1u);
                  ExpectBackIndexed(&psFunc->sCfg);

                  /* A pass's list of blocks goes back to the pool whole. */
                  uint64_t uBefore = LiveBlocks();
                  QLU_LIST sList = {nullptr, nullptr};
                  for (CODEBLOCK *psBlock : {apsBlocks[0], apsBlocks[2]}) {
                      BLOCK_LIST_ENTRY *psEntry = (BLOCK_LIST_ENTRY *)PoolAlloc(psState, sizeof(BLOCK_LIST_ENTRY));
                      psEntry->psBlock = psBlock;
                      ListAppend(&sList, &psEntry->sListEntry);
                  }
                  FreeBlockList(psState, &sList);
                  EXPECT_TRUE(ListIsEmpty(&sList));
                  // Equality works in both directions: a leaked list entry would raise the number,
                  // and freeing the listed code blocks along with their entries would lower it.
                  EXPECT_EQ(LiveBlocks(), uBefore);
              }),
              UF_OK)
        << f.alloc.printed;
}

// A block can hold a nested graph that runs before the block's own code. Flattening moves the
// nested blocks into the outer graph, sends the holder's predecessors to the nested entry, and
// routes edges to the nested exit straight to the holder.
TEST_F(CfgEdgesTest, SubGraphsAreFlattenedIntoTheirBlock)
{
    uint64_t uBefore = LiveBlocks();
    ASSERT_EQ(f.Run([&] {
                  std::vector<CODEBLOCK *> apsBlocks;
                  FUNC *psFunc = Build(StandardShapes()[0], &apsBlocks); /* straight: 0 -> 1 -> 2 */
                  CODEBLOCK *psHolder = apsBlocks[1];

                  /* The nested graph: entry -> body -> (empty) exit. */
                  CFG *psSub = (CFG *)PoolAlloc(psState, sizeof(CFG));
                  // SetCFGExit insists that no exit is set yet, so the record must be zeroed
                  // before its first use.
                  memset(psSub, 0, sizeof(*psSub));
                  psSub->psFunc = psFunc;
                  CODEBLOCK *psSubExit = AllocateBlock(psState, psSub);
                  SetCFGExit(psState, psSubExit);
                  CODEBLOCK *psSubEntry = AllocateBlock(psState, psSub);
                  CODEBLOCK *psSubBody = AllocateBlock(psState, psSub);
                  psSub->psEntry = psSubEntry;
                  SetBlockUncond(psState, psSubEntry, psSubBody);
                  SetBlockUncond(psState, psSubBody, psSubExit);
                  AppendInst(psState, psSubBody, NewInst(IMOV));
                  psHolder->uFlags |= QLU_CODEBLOCK_SUBCFG;
                  psHolder->psSubCfg = psSub;

                  FlattenSubCFGs(psState, &psFunc->sCfg);
                  CFG *psCfg = &psFunc->sCfg;
                  // Three outer blocks plus three nested ones, less the nested exit, which is
                  // bypassed and dropped.
                  EXPECT_EQ(psCfg->uNumBlocks, 5u);
                  EXPECT_EQ(psCfg->uNumBlocksAllocated, 5u);
                  EXPECT_EQ(psHolder->uFlags & QLU_CODEBLOCK_SUBCFG, 0u);
                  EXPECT_EQ(psSubEntry->psOwner, psCfg);
                  EXPECT_EQ(apsBlocks[0]->asSuccs[0].psDest, psSubEntry);
                  EXPECT_EQ(psSubBody->asSuccs[0].psDest, psHolder);
                  EXPECT_EQ(psHolder->asSuccs[0].psDest, apsBlocks[2]);
                  // The holder's old predecessor, block 0, now enters the nested graph, so what
                  // remains is the edge from the nested body.
                  EXPECT_EQ(psHolder->uNumPreds, 1u);
                  EXPECT_EQ(psSubEntry->psLoopHeader, nullptr);
                  ExpectBackIndexed(psCfg);

                  /* A nested graph whose exit holds code cannot be bypassed. */
                  CFG *psBad = (CFG *)PoolAlloc(psState, sizeof(CFG));
                  memset(psBad, 0, sizeof(*psBad));
                  psBad->psFunc = psFunc;
                  CODEBLOCK *psBadExit = AllocateBlock(psState, psBad);
                  SetCFGExit(psState, psBadExit);
                  psBad->psEntry = psBadExit;
                  AppendInst(psState, psBadExit, NewInst(IMOV));
                  psHolder->uFlags |= QLU_CODEBLOCK_SUBCFG;
                  psHolder->psSubCfg = psBad;
              }),
              UF_OK)
        << f.alloc.printed;
    // The graph set up above has its entry and exit in one block that holds an instruction.
    // Bypassing the exit would lose that code, so flattening must refuse.
    ExpectInternalError([&] { FlattenSubCFGs(psState, &psState->psFnListHead->sCfg); },
                        "psSubExit->uInstCount == 0");
    // The refused graph is still attached to its holder, so the test takes it apart by hand before
    // freeing the function; otherwise the pool comparison at the end would fail.
    ASSERT_EQ(f.Run([&] {
                  FUNC *psFunc = psState->psFnListHead;
                  for (uint32_t u = 0; u < psFunc->sCfg.uNumBlocks; u++) {
                      CODEBLOCK *psHolder = psFunc->sCfg.apsAllBlocks[u];
                      CFG *psBad = psHolder->psSubCfg;
                      if (psBad == nullptr)
                          continue;
                      // The order matters: the exit block goes first while its graph still exists,
                      // then the block array, whose pointer and size are read from the record, and
                      // the record last. The size is read after the block is freed because freeing
                      // a block can shrink the array.
                      FreeBlock(psState, psBad->psExit);
                      PoolFree(psState, &psBad->apsAllBlocks, psBad->uNumBlocksAllocated * (uint32_t)sizeof(CODEBLOCK *));
                      PoolFree(psState, &psBad, sizeof(CFG));
                      // Pointer and flag are cleared together, so that freeing the function does
                      // not follow a graph that is already gone.
                      psHolder->psSubCfg = nullptr;
                      psHolder->uFlags &= ~QLU_CODEBLOCK_SUBCFG;
                  }
                  FreeFunction(psState, psFunc);
              }),
              UF_OK)
        << f.alloc.printed;
    EXPECT_EQ(LiveBlocks(), uBefore); /* the flattened graph's record and array went too */
}

/* Block uses and function inputs on exact use-def chains. */
class CfgChainsTest : public CfgTest {
protected:
    void SetUp() override
    {
        // The base setup comes first because it provides the state used below. The tables are
        // created before the flags declare use-def information valid, since from then on edits are
        // expected to keep the chains up to date.
        CfgTest::SetUp();
        ASSERT_EQ(f.Run([&] {
                      CreateVRegisterTables(psState);
                      psState->uFlags2 |= QLU_FLAGS2_TEMP_USE_DEF_INFO_VALID | QLU_FLAGS2_PRED_USE_DEF_INFO_VALID;
                  }),
                  UF_OK);
    }
    USEDEF_CHAIN *Chain(const ARG &sArg) { return UseDefGetChain(psState, sArg.uType, sArg.uNumber); }
};

// Follows the use record of a block's terminator while its source changes: predicate, another
// predicate, temporary, none, and finally the freeing of the block.
TEST_F(CfgChainsTest, BlockUsesFollowTheirRegisters)
{
    ASSERT_EQ(f.Run([&] {
                  std::vector<CODEBLOCK *> apsBlocks;
                  FUNC *psFunc = Build(StandardShapes()[0], &apsBlocks); /* straight */
                  ARG sP = MakeNewPredicateArg(psState);
                  ARG sQ = MakeNewPredicateArg(psState);
                  CODEBLOCK *psBlock = apsBlocks[0];
                  SetBlockConditional(psState, psBlock, &sP, apsBlocks[1], apsBlocks[2], true);
                  ASSERT_EQ(Chain(sP)->uUseDefCount, 1u);
                  USEDEF *psUse = UseDefChainFirst(Chain(sP));
                  // The chain links the record stored inside the block, not a copy, so its address
                  // is compared. A terminator has a single source, so the record carries no
                  // position and uLocation is QLU_UNDEF.
                  EXPECT_EQ(psUse, &psBlock->u.sCond.sPredSrcUse);
                  EXPECT_EQ(psUse->eType, (uint32_t)USE_TYPE_COND);
                  EXPECT_EQ(psUse->uLocation, QLU_UNDEF);
                  EXPECT_EQ(UseDefGetArg(psState, psUse), &psBlock->u.sCond.sPredSrc);
                  EXPECT_EQ(UseDefGetBlock(psUse), psBlock);

                  // Replacing the source must move the record from sP's chain to sQ's. A record
                  // left behind would make sP look used after its last reader is gone.
                  SetBlockSourceArg(psState, psBlock, &sQ);
                  EXPECT_EQ(Chain(sP)->uUseDefCount, 0u);
                  EXPECT_EQ(Chain(sQ)->uUseDefCount, 1u);
                  EXPECT_EQ(psBlock->u.sCond.sPredSrc.uNumber, sQ.uNumber);

                  /* A switch on a temporary; reducing it drops the use. */
                  ARG sT = MakeNewTempArg(psState);
                  uint32_t *auValues = (uint32_t *)PoolAlloc(psState, 4);
                  uint32_t *auSuccIdx = (uint32_t *)PoolAlloc(psState, 4);
                  auValues[0] = 3;
                  auSuccIdx[0] = 0;
                  CODEBLOCK *apsSuccs[2] = {apsBlocks[1], apsBlocks[2]};
                  // One case: value 3 selects successor 0, and successor 1 is the default.
                  // Replacing the conditional has to drop its use of sQ before the switch adds its
                  // own use of sT.
                  SetBlockSwitch(psState, psBlock, 2, apsSuccs, &sT, 0, false, 1, 1, auValues, auSuccIdx);
                  EXPECT_EQ(Chain(sQ)->uUseDefCount, 0u);
                  ASSERT_EQ(Chain(sT)->uUseDefCount, 1u);
                  EXPECT_EQ(UseDefChainFirst(Chain(sT))->eType, (uint32_t)USE_TYPE_SWITCH);
                  ReduceToUnconditional(psState, psBlock, 0, nullptr);
                  EXPECT_EQ(Chain(sT)->uUseDefCount, 0u);

                  SetBlockExecPredCond(psState, psBlock, apsBlocks[1], apsBlocks[2], false);
                  EXPECT_EQ(psBlock->u.sCond.sPredSrc.uType, QLU_REGTYPE_EXECPRED);
                  // Gives sP a reader again, this time in block 1, so that freeing the function
                  // has a live use to remove. The chain belongs to the register tables and can
                  // still be inspected after the function is gone.
                  SetBlockConditional(psState, apsBlocks[1], &sP, apsBlocks[2], apsBlocks[2], false);
                  FreeFunction(psState, psFunc);
                  EXPECT_EQ(Chain(sP)->uUseDefCount, 0u);
              }),
              UF_OK)
        << f.alloc.printed;
}

// Drops the first of three inputs. The definition records sit in an array whose elements shift
// down, so the chains pointing at them must be relinked and not merely renumbered.
TEST_F(CfgChainsTest, RemovingFunctionInputsMovesTheirDefinitions)
{
    ASSERT_EQ(f.Run([&] {
                  FUNC *psCaller = AllocFunction(psState, "MAIN FUNCTION");
                  FUNC *psCallee = AllocFunction(psState, nullptr);
                  ARG asIn[3];
                  FUNC_INOUT *psIn = &psCallee->sIn;
                  psIn->uCount = 3;
                  psIn->asArray = (FUNC_INOUT_ENTRY *)PoolAlloc(psState, 3 * sizeof(FUNC_INOUT_ENTRY));
                  psIn->asUseDef = ReallocUseDefArray(psState, nullptr, 0, 3);
                  for (uint32_t uIn = 0; uIn < 3; uIn++) {
                      asIn[uIn] = MakeNewTempArg(psState);
                      psIn->asArray[uIn] = FUNC_INOUT_ENTRY{
                          asIn[uIn].uType, asIn[uIn].uNumber, 0xF, {nullptr, nullptr}, 0};
                      UseDefInitRecord(&psIn->asUseDef[uIn], psCallee, DEF_TYPE_FUNCINPUT, uIn);
                      // Puts the record itself on the register's chain, so from here on the
                      // address of the array element matters.
                      UseDefAddToArgRegister(psState, &asIn[uIn], &psIn->asUseDef[uIn]);
                  }
                  INST *psCall = NewInst(ICALL);
                  SetCallTarget(psState, psCall, psCallee);
                  SetArgumentCount(psState, psCall, 3);
                  for (uint32_t uArg = 0; uArg < 3; uArg++)
                      SetSrc(psState, psCall, uArg, QLU_REGTYPE_IMMEDIATE, 40 + uArg);

                  const uint8_t abRemove[3] = {1, 0, 0};
                  RemoveFunctionArgs(psState, psCallee, true, abRemove);
                  ASSERT_EQ(psIn->uCount, 2u);
                  EXPECT_EQ(psIn->asArray[0].uNumber, asIn[1].uNumber);
                  EXPECT_EQ(psIn->asArray[1].uNumber, asIn[2].uNumber);
                  EXPECT_EQ(Chain(asIn[0])->uUseDefCount, 0u);
                  USEDEF *psDef = UseDefChainFirst(Chain(asIn[2]));
                  // The third input's record now lives in slot 1, and its chain must hold that new
                  // address. A stale pointer would reach a slot that is no longer in use.
                  EXPECT_EQ(psDef, &psIn->asUseDef[1]);
                  EXPECT_EQ(psDef->uLocation, 1u);
                  EXPECT_EQ(ArgNumbers(psCall), (std::vector<uint32_t>{41, 42}));

                  SetCallTarget(psState, psCall, nullptr); /* frees the callee, now uncalled */
                  FreeInst(psState, psCall);
                  EXPECT_EQ(Chain(asIn[1])->uUseDefCount, 0u);
                  (void)psCaller;
              }),
              UF_OK)
        << f.alloc.printed;
}

} // namespace

namespace {

using CfgOrderTest = CfgTest;

/* The two loop-depth orders are total, so whatever sorts them must give, for every shape, the
 * order a stable sort by the same keys gives: deepest loops first; then, for coalescing, blocks of
 * PHI moves, fewer edges and lower numbers. A long chain, already in order, is among them. */
TEST_F(CfgOrderTest, LoopDepthOrdersAreTheirKeysSorted)
{
    // Fixed shapes, seeded random ones and one long chain go through the same comparison, so loops
    // of different depth and long runs of equal keys are both covered.
    std::vector<CfgShape> asShapes = StandardShapes();
    for (uint32_t uSeed : RandomShapeSeeds())
        asShapes.push_back(RandomShape(uSeed));
    CfgShape sChain{"long_chain", {}};
    // Makes 1999 blocks, and the empty entry added after the loop is the exit, number 2000. Blocks
    // 3, 10, 17 and so on also branch to themselves, which puts short loops among blocks of depth
    // 0.
    for (uint32_t uBlock = 0; uBlock + 1 < 2000; uBlock++)
        sChain.aauSuccs.push_back(uBlock % 7 == 3 ? std::vector<uint32_t>{uBlock + 1, uBlock}
                                                  : std::vector<uint32_t>{uBlock + 1});
    sChain.aauSuccs.push_back({});
    asShapes.push_back(sChain);

    for (bool bCoalescing : {false, true}) {
        for (const CfgShape &sShape : asShapes) {
            SCOPED_TRACE(std::string(sShape.pszName) + (bCoalescing ? " coalescing" : " depth"));
            std::vector<CODEBLOCK *> apsBlocks;
            FUNC *psFunc = nullptr;
            ASSERT_EQ(f.Run([&] { psFunc = Build(sShape, &apsBlocks); }), UF_OK) << f.alloc.printed;
            CFG *psCfg = &psFunc->sCfg;
            // Marks every third block before the expected order is worked out, so that the
            // coalescing key has both marked and unmarked blocks to separate.
            for (uint32_t uBlock = 0; uBlock < psCfg->uNumBlocks; uBlock += 3)
                psCfg->apsAllBlocks[uBlock]->uFlags |= QLU_CODEBLOCK_PHI_MOVES;
            std::vector<CODEBLOCK *> apsExpected;
            std::vector<uint32_t> auDepth;
            ASSERT_EQ(f.Run([&] {
                ComputeLoopInfo(psState, psCfg);
                for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
                    apsExpected.push_back(psCfg->apsAllBlocks[uIdx]);
                    auDepth.push_back(GetLoopNestingDepth(psState, psCfg->apsAllBlocks[uIdx]));
                    // Lets the key function look up a block's depth by its position before
                    // sorting. The keys are valid only until the real ordering runs, since that
                    // may renumber the blocks.
                    psCfg->apsAllBlocks[uIdx]->uIdx = uIdx;
                }
            }),
                      UF_OK);
            auto aKey = [&](const CODEBLOCK *psBlock) {
                uint32_t uDepth = auDepth[psBlock->uIdx];
                // The complement makes an ascending sort put deep loops first: depth 2 gives
                // 0xFFFFFFFD, which sorts before depth 0 at 0xFFFFFFFF. With the other fields
                // zero, blocks of equal depth tie and the stable sort keeps their earlier order.
                if (!bCoalescing)
                    return std::make_tuple(~uDepth, 0u, 0u, 0u);
                // Marked blocks get 0 and so come first within a depth, then those with fewer
                // edges in and out. The block number settles what is left.
                return std::make_tuple(
                    ~uDepth, (psBlock->uFlags & QLU_CODEBLOCK_PHI_MOVES) ? 0u : 1u,
                    psBlock->uNumPreds + psBlock->uNumSuccs, psBlock->uGlobalIdx);
            };
            std::stable_sort(
                apsExpected.begin(), apsExpected.end(),
                [&](const CODEBLOCK *psA, const CODEBLOCK *psB) { return aKey(psA) < aKey(psB); });
            ASSERT_EQ(f.Run([&] {
                if (bCoalescing)
                    OrderBlocksByLoopDepth(psState, psCfg);
                else
                    LoopDepthOrder(psState, psCfg);
            }),
                      UF_OK);
            // Ordering may move pointers within the block array, but it must leave the edges
            // between blocks intact.
            ExpectBackIndexed(psCfg);
            for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++)
                ASSERT_EQ(psCfg->apsAllBlocks[uIdx], apsExpected[uIdx]) << "place " << uIdx;
            ASSERT_EQ(f.Run([&] { FreeFunction(psState, psFunc); }), UF_OK);
        }
    }
}

} // namespace
