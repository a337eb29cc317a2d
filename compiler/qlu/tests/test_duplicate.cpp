/*
 * Copies of blocks and graphs: the shape and the code of every standard
 * graph survive a copy; loop sub-graphs are copied too; in SSA form the
 * copies define new registers and their PHIs follow the copied edge order.
 */
#include "cfg/duplicate.h"
#include "cfg_fixture.h"

namespace {

// These tests build a source graph, copy it with DuplicateCFG or DuplicateBlock inside f.Run, and
// then compare the copy with the original by block position. Copied blocks are appended after
// those the target already holds, so a test saves uNumBlocks before the copy and counts from
// there. Use-def tracking is switched on in SetUp, before a graph is built, because the SSA test
// reads a register's chain after the copy.
class DuplicateTest : public CfgTest {
protected:
    void SetUp() override
    {
        CfgTest::SetUp();
        TrackUseDefChains();
    }

    /* dest(t) = src(t) in the block. */
    INST *AddMove(CODEBLOCK *psBlock, uint32_t uDest, uint32_t uSrc)
    {
        INST *psMove = NewInst(IMOV);
        SetDest(psState, psMove, 0, QLU_REGTYPE_TEMP, uDest);
        SetSrc(psState, psMove, 0, QLU_REGTYPE_TEMP, uSrc);
        AppendInst(psState, psBlock, psMove);
        return psMove;
    }

    /* The successor table of a graph's blocks from index uFirst on, as
     * indices relative to uFirst. */
    static std::vector<std::vector<uint32_t>> Table(const CFG *psCfg, uint32_t uFirst)
    {
        // Subtracting uFirst makes a copy comparable with its source: with uFirst 1, an edge to
        // block 3 is recorded as 2. An edge that led back to a block before uFirst would wrap to a
        // huge number and fail the comparison.
        std::vector<std::vector<uint32_t>> aauTable;
        for (uint32_t uBlock = uFirst; uBlock < psCfg->uNumBlocks; uBlock++) {
            const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uBlock];
            std::vector<uint32_t> auSuccs;
            for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++)
                auSuccs.push_back(psBlock->asSuccs[uSucc].psDest->uIdx - uFirst);
            aauTable.push_back(auSuccs);
        }
        return aauTable;
    }
};

TEST_F(DuplicateTest, EveryShapeCopiesWithItsEdgesAndCode)
{
    for (const CfgShape &sShape : StandardShapes()) {
        SCOPED_TRACE(sShape.pszName);
        ASSERT_EQ(f.Run([&] {
            std::vector<CODEBLOCK *> apsBlocks;
            FUNC *psFunc = Build(sShape, &apsBlocks);
            // Block 0 writes temp 100, block 1 writes temp 101 and so on, so the destination tells
            // which block an instruction was copied from. The check below reads the first
            // instruction of each block in the graph, so none may be left empty.
            for (size_t uBlock = 0; uBlock < apsBlocks.size(); uBlock++)
                AddMove(apsBlocks[uBlock], 100 + (uint32_t)uBlock, 7);
            FUNC *psInto = AllocFunction(psState, "into");
            // This must be read before the copy. AllocFunction already supplies an exit block, so
            // the copies do not start at index 0.
            uint32_t uFirst = psInto->sCfg.uNumBlocks;
            CODEBLOCK *psEntry, *psExit;
            DuplicateCFG(psState, &psFunc->sCfg, &psInto->sCfg, psFunc, NULL, &psEntry, &psExit);
            EXPECT_EQ(Table(&psInto->sCfg, uFirst), Table(&psFunc->sCfg, 0));
            // The returned entry and exit are the copies of the source's own, found at the same
            // relative positions. The copied exit is therefore not the exit that psInto had
            // before.
            EXPECT_EQ(psEntry->uIdx - uFirst, psFunc->sCfg.psEntry->uIdx);
            EXPECT_EQ(psExit->uIdx - uFirst, psFunc->sCfg.psExit->uIdx);
            ExpectBackIndexed(&psInto->sCfg);
            /* Outside SSA form the copies write the original registers. */
            for (uint32_t uBlock = 0; uBlock < psFunc->sCfg.uNumBlocks; uBlock++) {
                const INST *psCopy = GetFirstInst(psInto->sCfg.apsAllBlocks[uFirst + uBlock]);
                // On failure this returns from the lambda only, which is enough to keep the null
                // pointer from being read on the next line.
                ASSERT_NE(psCopy, nullptr);
                EXPECT_EQ(psCopy->asDest[0].uNumber,
                          GetFirstInst(psFunc->sCfg.apsAllBlocks[uBlock])->asDest[0].uNumber);
            }
        }),
                  UF_OK)
            << f.alloc.printed;
    }
}

TEST_F(DuplicateTest, LoopSubGraphsAreCopiedRecursively)
{
    ASSERT_EQ(f.Run([&] {
        std::vector<CODEBLOCK *> apsBlocks, apsInner;
        FUNC *psFunc = Build(StandardShapes()[0], &apsBlocks); /* straight */
        FUNC *psBody = Build(StandardShapes()[1], &apsInner);  /* diamond */
        // A single move in one arm of the diamond lets the instruction count below show that code
        // inside the sub-graph is copied, not just its blocks.
        AddMove(apsInner[1], 20, 21);
        CODEBLOCK *psLoop = apsBlocks[1];
        // The sub-graph pointer and the QLU_CODEBLOCK_SUBCFG flag belong together: they are set
        // together here and cleared together after the checks.
        psLoop->psSubCfg = &psBody->sCfg;
        psLoop->uFlags |= QLU_CODEBLOCK_SUBCFG;

        CODEBLOCK *psCopy = AllocateBlock(psState, &psFunc->sCfg);
        DuplicateBlock(psState, psCopy, psLoop);
        ASSERT_NE(psCopy->psSubCfg, nullptr);
        // A different pointer with an equal successor table means the nested graph was duplicated,
        // not shared.
        EXPECT_NE(psCopy->psSubCfg, psLoop->psSubCfg);
        EXPECT_EQ(Table(psCopy->psSubCfg, 0), Table(&psBody->sCfg, 0));
        EXPECT_EQ(psCopy->psSubCfg->psEntry->uIdx, apsInner[0]->uIdx);
        EXPECT_EQ(psCopy->psSubCfg->psExit->uIdx, apsInner.back()->uIdx);
        EXPECT_EQ(psCopy->psSubCfg->apsAllBlocks[apsInner[1]->uIdx]->uInstCount, 1u);
        /* The original body stays a function of its own; the copy is
         * freed with the graph it is flattened into. */
        psLoop->psSubCfg = nullptr;
        psLoop->uFlags &= ~QLU_CODEBLOCK_SUBCFG;
        // The copy is linked in between blocks 0 and 1, giving the path 0, copy, 1, so that
        // flattening meets its sub-graph as part of psFunc's graph.
        SetBlockUncond(psState, apsBlocks[0], psCopy);
        SetBlockUncond(psState, psCopy, apsBlocks[1]);
        FlattenSubCFGs(psState, &psFunc->sCfg);
    }),
              UF_OK)
        << f.alloc.printed;
}

TEST_F(DuplicateTest, SsaCopiesDefineNewRegistersAndReorderPhis)
{
    ASSERT_EQ(f.Run([&] {
        psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
        /* 0 -> {1, 2} -> 3 -> exit, with 3's predecessors built in the order 2, 1. */
        FUNC *psFunc = AllocFunction(psState, "f");
        CODEBLOCK *apsB[4];
        for (CODEBLOCK *&psBlock : apsB)
            psBlock = AllocateBlock(psState, &psFunc->sCfg);
        psFunc->sCfg.psEntry = apsB[0];
        ARG sP = MakeNewPredicateArg(psState);
        SetBlockConditional(psState, apsB[0], &sP, apsB[1], apsB[2], false);
        // The order of these two calls fixes the predecessor order of block 3: the edge from 2
        // comes first, then the one from 1. The PHI arguments below are listed in that same order,
        // sB then sA.
        SetBlockUncond(psState, apsB[2], apsB[3]);
        SetBlockUncond(psState, apsB[1], apsB[3]);
        SetBlockUncond(psState, apsB[3], psFunc->sCfg.psExit);
        ARG sA = MakeNewTempArg(psState), sB = MakeNewTempArg(psState),
            sJoin = MakeNewTempArg(psState), sUse = MakeNewTempArg(psState);
        AddMove(apsB[1], sA.uNumber, 1);
        AddMove(apsB[2], sB.uNumber, 2);
        INST *psPhi = AddPhi(apsB[3], {sB.uNumber, sA.uNumber});
        SetDestFromArg(psState, psPhi, 0, &sJoin);
        // This move reads the PHI's result, giving the copy a use whose register has to be renamed
        // along with its definition.
        AddMove(apsB[3], sUse.uNumber, sJoin.uNumber);

        FUNC *psInto = AllocFunction(psState, "into");
        uint32_t uFirst = psInto->sCfg.uNumBlocks;
        CODEBLOCK *psEntry, *psExit;
        DuplicateCFG(psState, &psFunc->sCfg, &psInto->sCfg, psFunc, NULL, &psEntry, &psExit);
        // Finds a block's copy by position, which works because copies keep the order of the
        // source blocks.
        auto Copy = [&](CODEBLOCK *psOrig) {
            return psInto->sCfg.apsAllBlocks[uFirst + psOrig->uIdx];
        };
        const INST *psCopyA = GetFirstInst(Copy(apsB[1]));
        const INST *psCopyB = GetFirstInst(Copy(apsB[2]));
        const INST *psCopyPhi = GetFirstInst(Copy(apsB[3]));
        ASSERT_EQ(psCopyPhi->eOpcode, IPHI);
        EXPECT_NE(psCopyA->asDest[0].uNumber, sA.uNumber);
        EXPECT_NE(psCopyB->asDest[0].uNumber, sB.uNumber);
        /* The copied join's predecessors are 1', 2' now: the arguments follow. */
        EXPECT_EQ(Copy(apsB[3])->asPreds[0].psDest, Copy(apsB[1]));
        EXPECT_EQ(ArgNumbers(psCopyPhi),
                  (std::vector<uint32_t>{psCopyA->asDest[0].uNumber, psCopyB->asDest[0].uNumber}));
        /* Uses inside the copy read the copy's definitions; the originals are untouched. */
        EXPECT_EQ(GetNextInst(psCopyPhi)->asArg[0].uNumber, psCopyPhi->asDest[0].uNumber);
        EXPECT_EQ(ArgNumbers(psPhi), (std::vector<uint32_t>{sB.uNumber, sA.uNumber}));
        EXPECT_EQ(GetNextInst(psPhi)->asArg[0].uNumber, sJoin.uNumber);
        // The two entries are the move that defines sA and the PHI that reads it. A higher count
        // would mean that the copy still refers to the original register.
        EXPECT_EQ(UseDefGetChain(psState, QLU_REGTYPE_TEMP, sA.uNumber)->uUseDefCount, 2u);
    }),
              UF_OK)
        << f.alloc.printed;
}

TEST_F(DuplicateTest, SsaCopyNeedsItsFunction)
{
    std::vector<CODEBLOCK *> apsBlocks;
    // These live outside the lambda because the graph is built in one protected run and copied in
    // another.
    FUNC *psFunc = nullptr, *psInto = nullptr;
    ASSERT_EQ(f.Run([&] {
        psFunc = Build(StandardShapes()[0], &apsBlocks);
        psInto = AllocFunction(psState, "into");
    }),
              UF_OK);
    // The flag is set only after Build has finished, so the graph is made outside SSA form and
    // just the copy runs under it.
    psState->uFlags2 |= QLU_FLAGS2_SSA_FORM;
    CODEBLOCK *psEntry, *psExit;
    // In SSA form the copy needs the owning function, so passing NULL has to stop at the check
    // with this text. The tests above pass psFunc in the same position.
    ExpectInternalError(
        [&] { DuplicateCFG(psState, &psFunc->sCfg, &psInto->sCfg, NULL, NULL, &psEntry, &psExit); },
        "psFunc != NULL");
}

} // namespace
