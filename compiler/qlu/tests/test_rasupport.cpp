/*
 * Register-allocation support: bank-mask narrowing and widening as tables,
 * the live-set updates over blocks of a small program, and the sort orders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "dwarf/rasupport.h"
#include "liveness_fixture.h"

namespace {

// A bank stays in the mask only if a run of uCount registers can start there, so a longer run
// leaves fewer banks, and 0 means that none is left. For 0x1B804001 a run of 8 drops just 0x4000,
// while a run of 128 also drops 0x10000000, 0x2000000 and 1.
TEST(BankMask, NarrowKeepsOnlyBanksARunCanStartIn)
{
    struct Case {
        uint64_t uMask;
        uint32_t uCount;
        uint64_t uNarrowed;
    };
    // Banks of a group are judged together: 0x800000 alone is dropped for 600 registers but stays
    // when 0x1000000 is in the mask with it.
    const Case asCases[] = {
        /* No start in the high temporaries leaves room for 130 registers. */
        {0x18000000, 130, 0x8000000},
        {0x18000000, 100, 0x18000000},
        {0x18000000, 256, 0},
        {0x8000000, 200, 0},
        /* A group holding only its top bank is not narrowed further. */
        {0x10000000, 200, 0x10000000},
        {0x2000000, 16, 0},
        {0x2000000, 4, 0x2000000},
        {0x800000, 600, 0},
        {0x1800000, 600, 0x1800000},
        {0x1B804001, 8, 0x1B800001},
        {0x1B804001, 128, 0x9800000},
        /* Banks outside the groups pass through. */
        {0x40000000 | 0x8000000, 200, 0x40000000},
    };
    for (const Case &c : asCases)
        EXPECT_EQ(NarrowBankMask(c.uMask, c.uCount), c.uNarrowed)
            << std::hex << c.uMask << " for " << std::dec << c.uCount;
}

// The counterpart of narrowing: given the banks a run may start in, it adds those the run can
// extend into. In these rows it adds upwards only: 0x8000000 brings in 0x10000000, but 0x10000000
// does not bring in 0x8000000.
TEST(BankMask, WidenAddsTheBanksARunReaches)
{
    struct Case {
        uint64_t uMask;
        uint32_t uCount;
        uint64_t uWidened;
    };
    // The pair at 0x800000 is completed even for a single register, and banks with no partner,
    // such as 0x2000000 and 1, come back as they were.
    const Case asCases[] = {
        {0x8000000, 5, 0x18000000}, {0x10000000, 5, 0x10000000}, {0x18000000, 5, 0x18000000},
        {0x800000, 1, 0x1800000},   {0x2000000, 100, 0x2000000}, {0x8000001, 2, 0x18000001},
    };
    for (const Case &c : asCases)
        EXPECT_EQ(WidenBankMask(c.uMask, c.uCount), c.uWidened)
            << std::hex << c.uMask << " for " << std::dec << c.uCount;
}

// qsort is not stable, so two nodes that compared equal could come out in an order that depends on
// the library. The comparison therefore has to end in the index, which is unique.
TEST(AllocationOrders, RegisterNodesNeverCompareEqual)
{
    std::mt19937 sRandom(7);
    std::vector<REGISTER_SORT_NODE> asNodes(200);
    // Four keys of three values each make 81 combinations, so 200 nodes are sure to contain full
    // ties that only the index can break.
    for (uint32_t u = 0; u < asNodes.size(); u++)
        asNodes[u] = {u, (uint32_t)sRandom() % 3, (uint32_t)sRandom() % 3, (uint32_t)sRandom() % 3,
                      (uint32_t)sRandom() % 3};
    std::vector<const REGISTER_SORT_NODE *> apsNodes;
    for (const REGISTER_SORT_NODE &s : asNodes)
        apsNodes.push_back(&s);
    // Without the shuffle the nodes would enter in index order, and a missing tie-break could go
    // unnoticed.
    std::shuffle(apsNodes.begin(), apsNodes.end(), sRandom);
    qsort(apsNodes.data(), apsNodes.size(), sizeof(apsNodes[0]), CompareRegisterNodes);
    for (size_t u = 1; u < apsNodes.size(); u++) {
        const REGISTER_SORT_NODE *a = apsNodes[u - 1], *b = apsNodes[u];
        auto Key = [](const REGISTER_SORT_NODE *p) {
            // The complement turns the third and fourth keys round, so that larger values come
            // first: ~2 is less than ~0.
            return std::make_tuple(p->uFirstKey, p->uSecondKey, ~p->uThirdKey, ~p->uFourthKey,
                                   p->uIndex);
        };
        EXPECT_LT(Key(a), Key(b));
        // The array holds pointers, so the comparison receives pointers to pointers, here as from
        // qsort.
        EXPECT_NE(CompareRegisterNodes(&apsNodes[u - 1], &apsNodes[u]), 0);
    }
}

// Loop depth outranks preference, and preference outranks the sum of the counts: the block at
// depth 2 leads with a sum of 27, and the preferred one with 15 goes before the one with 2.
TEST(AllocationOrders, BlocksDeepestFirstThenPreferredThenFewestCounts)
{
    std::vector<BLOCK_ALLOC_ORDER> asBlocks = {
        {0, nullptr, 0, {1, 1, 0}},           {2, nullptr, 0, {9, 9, 9}},
        {0, nullptr, 1, {5, 5, 5}},           {0, nullptr, 0, {0, 2, 1}},
        {0, nullptr, 0, {0xFFFFFFFFu, 1, 0}}, {1, nullptr, 0, {0, 0, 0}},
    };
    // The last block's counts add up to 2^32, which 32 bits would turn into 0 and so place ahead
    // of the sum of 2.
    qsort(asBlocks.data(), asBlocks.size(), sizeof(asBlocks[0]), CompareBlocksForAllocation);
    std::vector<std::vector<uint32_t>> aauOrder;
    for (const BLOCK_ALLOC_ORDER &s : asBlocks)
        aauOrder.push_back(
            {s.uLoopDepth, s.bPreferred, s.auCounts[0], s.auCounts[1], s.auCounts[2]});
    /* A sum that would wrap in 32 bits still sorts last. */
    EXPECT_EQ(aauOrder, (std::vector<std::vector<uint32_t>>{{2, 0, 9, 9, 9},
                                                            {1, 0, 0, 0, 0},
                                                            {0, 1, 5, 5, 5},
                                                            {0, 0, 1, 1, 0},
                                                            {0, 0, 0, 2, 1},
                                                            {0, 0, 0xFFFFFFFFu, 1, 0}}));
}

class RaSupportTest : public LivenessTest {
protected:
    void ExpectLaterInstructionsFirst(bool bWrapped);
};

/* Also in a block whose order numbers pass the top of their range after its first instruction,
 * where the later instruction has the smaller number. */
TEST_F(RaSupportTest, UseDefsSortByBlockThenLaterInstructionFirst)
{
    for (bool bWrapped : {false, true}) {
        SCOPED_TRACE(bWrapped ? "wrapped" : "plain");
        if (bWrapped) {
            // The second pass needs a fresh state. Tearing down first keeps the calls paired, as
            // GoogleTest itself makes the first SetUp and the last TearDown.
            TearDown();
            SetUp();
        }
        ExpectLaterInstructionsFirst(bWrapped);
    }
}

void RaSupportTest::ExpectLaterInstructionsFirst(bool bWrapped)
{
    Shape({{1}, {2}, {}});
    // The base lies 2^61 below 2^63 and has to be set before the first Emit, since the
    // instructions take their positions from it as they are added.
    if (bWrapped)
        Do([&] { psBlock->sInstList.uBaseOrder = (UINT64_C(1) << 63) - (UINT64_C(1) << 61); });
    ARG sA = Temp(), sB = Temp(), sC = Temp();
    INST *psDef = Emit(psBlock, IMOV, sA, {Imm(1)});
    // Reading sA twice gives two records for one instruction, which only the source number can put
    // in order.
    INST *psTwice = Emit(psBlock, IFADD, sB, {sA, sA});
    // Checks the premise of each pass: only in the wrapped one may the earlier instruction have
    // the larger position, or that pass would test nothing new.
    ASSERT_EQ(psDef->sBlockListLink.uPosition > psTwice->sBlockListLink.uPosition, bWrapped);
    INST *psLater = Emit(apsBlocks[1], IFMUL, sC, {sB, sA});
    Output(sC);
    std::vector<const USEDEF *> apsRecords;
    Do([&] {
        const USEDEF_CHAIN *psChain = UseDefGetChain(psState, QLU_REGTYPE_TEMP, sA.uNumber);
        for (USEDEF *ps = UseDefChainFirst(psChain); ps != nullptr; ps = UseDefChainNext(ps))
            apsRecords.push_back(ps);
    });
    // Reversing makes sure that the sort does not simply receive the records in the order of the
    // chain.
    std::reverse(apsRecords.begin(), apsRecords.end());
    qsort(apsRecords.data(), apsRecords.size(), sizeof(apsRecords[0]), CompareUseDefsByPosition);
    std::vector<std::tuple<const INST *, uint32_t, uint32_t>> asOrder;
    for (const USEDEF *ps : apsRecords)
        asOrder.emplace_back(ps->u.psInst, ps->eType, ps->uLocation);
    // The first block's records precede those of the next block, but inside a block the order runs
    // backwards, so the definition follows the uses in psTwice. psLater reads sA as its source 1;
    // its source 0 is sB and belongs to another chain.
    EXPECT_EQ(asOrder, (std::vector<std::tuple<const INST *, uint32_t, uint32_t>>{
                           {psTwice, USE_TYPE_SRC, 0},
                           {psTwice, USE_TYPE_SRC, 1},
                           {psDef, DEF_TYPE_INST, 0},
                           {psLater, USE_TYPE_SRC, 1},
                       }));
}

// The helpers edit the computed live sets alone: the instructions go on naming sA while the sets
// are changed block by block.
TEST_F(RaSupportTest, LiveSetsFollowRenamesAndMarks)
{
    /* A branch keeps the blocks apart through the clean-up of liveness. */
    Shape({{1, 2}, {3}, {3}, {}});
    ARG sA = Temp(), sB = Temp(), sNew = Temp(), sMarked = Temp();
    INST *psDef = Emit(psBlock, IMOV, sA, {Imm(1)});
    INST *psUse = Emit(apsBlocks[3], IFADD, sB, {sA, sA});
    ARG sLeft = Temp(), sRight = Temp();
    // Each side block defines a register that is output, so neither of them is empty.
    Emit(apsBlocks[1], IMOV, sLeft, {Imm(2)});
    Emit(apsBlocks[2], IMOV, sRight, {Imm(3)});
    Output(sB);
    Output(sLeft);
    Output(sRight);
    Compute();
    // The blocks are taken from the instructions after Compute, so they are the ones that hold the
    // definition and the use once the clean-up has run.
    CODEBLOCK *psFirst = psDef->psBlock, *psSecond = psUse->psBlock;
    ASSERT_TRUE(LiveOut(psFirst, sA));

    // sA crosses from the first block to the last, so the rename has to reach the live-out set of
    // one and the live-in set of the other.
    RENAME_LIVE_CONTEXT sRename = {&sLiveness, &sA, &sNew};
    Do([&] {
        RenameInBlockLiveSets(psState, psFirst, &sRename);
        RenameInBlockLiveSets(psState, psSecond, &sRename);
    });
    EXPECT_FALSE(LiveOut(psFirst, sA));
    EXPECT_TRUE(LiveOut(psFirst, sNew));
    bool bLiveIn = false;
    Do([&] {
        REGISTER_LIVESET *psIn = LookupBlockLiveSet(psState, &sLiveness, psSecond, BLOCK_LIVE_IN);
        // Both halves matter: a rename that added sNew but left sA would keep two registers live
        // for one value.
        bLiveIn = LiveSet_CheckRegister(psState, psIn, QLU_REGTYPE_TEMP, sNew.uNumber, 0) &&
                  !LiveSet_CheckRegister(psState, psIn, QLU_REGTYPE_TEMP, sA.uNumber, 0);
    });
    EXPECT_TRUE(bLiveIn);

    // No instruction uses sMarked, so it can become live only through this call, and only in the
    // block that is passed.
    MARK_LIVE_CONTEXT sMark = {{&sLiveness, &sLiveness}, QLU_REGTYPE_TEMP, sMarked.uNumber, 0};
    Do([&] { MarkLiveInBlock(psState, psSecond, &sMark); });
    EXPECT_TRUE(LiveOut(psSecond, sMarked));
    EXPECT_FALSE(LiveOut(psFirst, sMarked));
    /* A register that is not live is not renamed into the set. */
    RENAME_LIVE_CONTEXT sDead = {&sLiveness, &sMarked, &sA};
    Do([&] { RenameInBlockLiveSets(psState, psFirst, &sDead); });
    // sMarked is not live out of the first block and the earlier rename took sA out of that set,
    // so sA could be back only if the rename added its target without finding the source.
    EXPECT_FALSE(LiveOut(psFirst, sA));
}

} // namespace
