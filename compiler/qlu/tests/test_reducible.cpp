/*
 * Node splitting: random graphs come out reducible by T1/T2 reduction, the
 * classic irreducible pair needs one copy, and code growth is bounded.
 */
#include <map>

#include "cfg/reducible.h"
#include "cfg_fixture.h"
#include "ir/insttab.h"

namespace {

// Checks node splitting against an independent test of reducibility. Graphs are built from shapes
// by the CFG fixture and filled with counted moves, then MakeCFGReducible runs on them through
// f.Run, which reports how the run ended. BruteReducible judges the graph before and after by
// collapsing a private copy of its edges, so it shares no logic with the pass under test.
// Instruction totals show how much code was copied, and one dense graph shows the run ending with
// an error instead.
class ReducibleTest : public CfgTest {
protected:
    /* Whether T1 (drop a self-edge) and T2 (absorb a block with one
     * predecessor) reduce the graph to its entry. */
    static bool BruteReducible(const CFG *psCfg)
    {
        // Sets merge parallel edges, so a block reached twice from the same branch still has one
        // predecessor and can be absorbed.
        std::map<const CODEBLOCK *, std::set<const CODEBLOCK *>> sSuccs, sPreds;
        for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++) {
            const CODEBLOCK *psBlock = psCfg->apsAllBlocks[uIdx];
            // Indexing creates an empty entry even for a block without edges. The final count
            // needs every block to be present as a key.
            sSuccs[psBlock];
            sPreds[psBlock];
            for (uint32_t uSucc = 0; uSucc < psBlock->uNumSuccs; uSucc++) {
                sSuccs[psBlock].insert(psBlock->asSuccs[uSucc].psDest);
                sPreds[psBlock->asSuccs[uSucc].psDest].insert(psBlock);
            }
        }
        for (bool bChanged = true; bChanged;) {
            bChanged = false;
            for (auto &sEntry : sSuccs) {
                const CODEBLOCK *psBlock = sEntry.first;
                // The self-edge has to go before predecessors are counted. It would otherwise
                // count as one, and psInto below could be the block itself.
                if (sEntry.second.erase(psBlock) != 0) {
                    sPreds[psBlock].erase(psBlock);
                    bChanged = true;
                }
                // The entry is never absorbed, even with a single predecessor. A block with no
                // predecessors is never absorbed either, so an unreachable block makes the result
                // false.
                if (psBlock == psCfg->psEntry || sPreds[psBlock].size() != 1)
                    continue;
                const CODEBLOCK *psInto = *sPreds[psBlock].begin();
                // The successors move to the absorbing block. With E->A, A->B and B->A, absorbing
                // B gives A a self-edge; once that is dropped, A has only E before it and is
                // absorbed too.
                for (const CODEBLOCK *psSucc : sEntry.second) {
                    sSuccs[psInto].insert(psSucc);
                    sPreds[psSucc].erase(psBlock);
                    sPreds[psSucc].insert(psInto);
                }
                sSuccs[psInto].erase(psBlock);
                sSuccs.erase(psBlock);
                sPreds.erase(psBlock);
                bChanged = true;
                // Erasing the entry invalidates the iterator of the range loop, so the scan has to
                // start again from the beginning.
                break;
            }
        }
        // With E->A, E->B, A->B and B->A, both A and B keep two predecessors, nothing changes and
        // three entries remain: irreducible.
        return sSuccs.size() == 1;
    }

    void AddCode(CODEBLOCK *psBlock, uint32_t uCount)
    {
        for (uint32_t uInst = 0; uInst < uCount; uInst++) {
            INST *psMove = NewInst(IMOV);
            SetDest(psState, psMove, 0, QLU_REGTYPE_TEMP, 10 + uInst);
            AppendInst(psState, psBlock, psMove);
        }
    }

    static uint32_t InstCount(const CFG *psCfg)
    {
        uint32_t uCount = 0;
        for (uint32_t uIdx = 0; uIdx < psCfg->uNumBlocks; uIdx++)
            uCount += psCfg->apsAllBlocks[uIdx]->uInstCount;
        return uCount;
    }
};

TEST_F(ReducibleTest, RandomGraphsBecomeReducible)
{
    uint32_t uIrreducible = 0;
    for (uint32_t uSeed : RandomShapeSeeds()) {
        SCOPED_TRACE(uSeed);
        std::vector<CODEBLOCK *> apsBlocks;
        FUNC *psFunc = nullptr;
        ASSERT_EQ(f.Run([&] {
            psFunc = Build(RandomShape(uSeed), &apsBlocks, "f");
            for (size_t uBlock = 0; uBlock + 1 < apsBlocks.size(); uBlock++)
                AddCode(apsBlocks[uBlock], 1);
        }),
                  UF_OK);
        // Counted before the pass changes the graph, so the check after the loop can tell that
        // enough inputs really needed splitting.
        uIrreducible += BruteReducible(&psFunc->sCfg) ? 0 : 1;
        ASSERT_EQ(f.Run([&] { MakeCFGReducible(psState, psFunc); }), UF_OK) << f.alloc.printed;
        EXPECT_TRUE(BruteReducible(&psFunc->sCfg));
        ExpectBackIndexed(&psFunc->sCfg);
        // Equal counts mean that splitting left no unreachable block in the function's array.
        EXPECT_EQ(ReachableBlocks(psFunc->sCfg.psEntry, nullptr, true).size(),
                  psFunc->sCfg.uNumBlocks);
        if (HasFailure())
            return;
    }
    EXPECT_GT(uIrreducible, 20u) << "the seeds should exercise splitting";
}

TEST_F(ReducibleTest, ClassicPairNeedsOneCopy)
{
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = nullptr;
    ASSERT_EQ(f.Run([&] {
        psFunc = Build(StandardShapes()[3], &apsBlocks, "f"); /* irreducible_pair */
        AddCode(apsBlocks[0], 1);
        AddCode(apsBlocks[1], 2);
        AddCode(apsBlocks[2], 2);
    }),
              UF_OK);
    ASSERT_FALSE(BruteReducible(&psFunc->sCfg));
    ASSERT_EQ(f.Run([&] { MakeCFGReducible(psState, psFunc); }), UF_OK) << f.alloc.printed;
    EXPECT_TRUE(BruteReducible(&psFunc->sCfg));
    // The blocks hold 1 + 2 + 2 = 5 instructions. Both cycle blocks hold two, so the total is 7
    // whichever of them is copied.
    EXPECT_EQ(InstCount(&psFunc->sCfg), 5u + 2u) << "one cycle block copied";
}

TEST_F(ReducibleTest, OneBlockIsLeftAlone)
{
    ASSERT_EQ(f.Run([&] {
        FUNC *psFunc = AllocFunction(psState, "f");
        MakeCFGReducible(psState, psFunc);
        EXPECT_EQ(psFunc->sCfg.uNumBlocks, 1u);
    }),
              UF_OK);
}

/* The entry jumps into every block of a clique: splitting would copy the
 * clique's code many times over, so the compile stops with a message. */
TEST_F(ReducibleTest, UnboundedGrowthEndsTheCompile)
{
    const uint32_t uClique = 8;
    CfgShape sShape{"clique", {}};
    std::vector<uint32_t> auAll;
    for (uint32_t uBlock = 1; uBlock <= uClique; uBlock++)
        auAll.push_back(uBlock);
    sShape.aauSuccs.push_back(auAll);
    for (uint32_t uBlock = 1; uBlock <= uClique; uBlock++) {
        // Each clique block leads to the exit, block 9, and to the seven others. With the entry it
        // also has eight predecessors, so neither T1 nor T2 can start on the clique.
        std::vector<uint32_t> auSuccs = {uClique + 1};
        for (uint32_t uOther = 1; uOther <= uClique; uOther++)
            if (uOther != uBlock)
                auSuccs.push_back(uOther);
        sShape.aauSuccs.push_back(auSuccs);
    }
    sShape.aauSuccs.push_back({});
    std::vector<CODEBLOCK *> apsBlocks;
    FUNC *psFunc = nullptr;
    ASSERT_EQ(f.Run([&] {
        psFunc = Build(sShape, &apsBlocks, "f");
        for (uint32_t uBlock = 1; uBlock <= uClique; uBlock++)
            AddCode(apsBlocks[uBlock], 20);
    }),
              UF_OK);
    // Drops output from building the graph, so the text searched below can only come from the
    // pass.
    f.alloc.printed.clear();
    EXPECT_EQ(f.Run([&] { MakeCFGReducible(psState, psFunc); }), UF_ERR_GENERIC);
    EXPECT_NE(f.alloc.printed.find("cannot be made reducible"), std::string::npos)
        << f.alloc.printed;
}

} // namespace
