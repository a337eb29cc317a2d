/* Sparse bit vector tree: set algebra against a plain reference, geometry and iteration. */
#include "bit_vector_tree.h"

#include "compile_state_fixture.h"

#include <algorithm>
#include <deque>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{

/* A set as the tree sees it: the fill plus the indices that differ from it. */
struct ReferenceSet
{
    bool bFill = false;
    // Indices whose value is the opposite of bFill. With bFill true and only 5 stored, Get(5) is
    // false and any other index reads true.
    std::set<uint32_t> sExceptions;

    bool Get(uint32_t uIndex) const
    {
        return bFill != (sExceptions.count(uIndex) != 0);
    }
    // Writing the fill value erases the index instead of storing it, so sExceptions holds real
    // differences only. ExpectMatches relies on this when it compares the set with what the
    // iterator returns. bFill has to be final before the first call, since the stored indices take
    // their meaning from it.
    void Set(uint32_t uIndex, bool bValue)
    {
        if (bValue == bFill)
        {
            sExceptions.erase(uIndex);
        }
        else
        {
            sExceptions.insert(uIndex);
        }
    }
};

class BitVectorTreeTest : public CompileStateTest
{
protected:
    // A deque because emplace_back leaves existing elements where they are. The pointers handed
    // out by NewTree would dangle if a vector reallocated.
    std::deque<BIT_VECTOR_TREE> asTrees;

    // The fixture owns the tree and TearDown clears it, so a test must not free what it gets here.
    BIT_VECTOR_TREE *NewTree(uint32_t uLeafBits, uint32_t uFill)
    {
        asTrees.emplace_back();
        BitVectorTree_Init(&asTrees.back(), uLeafBits, uFill);
        return &asTrees.back();
    }

    // The trees are cleared before the base class tears down, because BitVectorTree_Clear still
    // needs psState.
    void TearDown() override
    {
        for (BIT_VECTOR_TREE &sTree : asTrees)
        {
            BitVectorTree_Clear(psState, &sTree);
        }
        CompileStateTest::TearDown();
    }

    /* Indices in dense runs (as register numbers are) plus a few far away. */
    static std::vector<uint32_t> Universe(std::mt19937 &sRng)
    {
        std::vector<uint32_t> auIndices;
        // The first two runs can overlap: a run from 0 may be up to 2799 long and so pass 900.
        // Duplicates do no harm in Fill, as the tree and the reference both end with the last
        // value written.
        const uint32_t auBases[] = {0, 900, 4096, 70000, 1U << 20, 0xFFFFF000U};
        for (uint32_t uBase : auBases)
        {
            uint32_t uRun = 300 + sRng() % 2500;
            // The second condition stops a run that would wrap past the largest index. With at
            // most 2799 entries, the run from 0xFFFFF000 ends at 0xFFFFFAEE or below.
            for (uint32_t i = 0; i < uRun && uBase + i >= uBase; i++)
            {
                auIndices.push_back(uBase + i);
            }
        }
        // No run reaches the largest index, so it is added by hand to cover the upper limit of the
        // index range.
        auIndices.push_back(0xFFFFFFFFU);
        return auIndices;
    }

    // Makes the same random writes to the tree and to its reference. About uPercent of the indices
    // are written, half of them with 0 and half with 1, so some writes merely repeat the fill. The
    // second draw happens only for chosen indices, so changing the percentage shifts all later
    // random values of the test.
    void Fill(BIT_VECTOR_TREE *psTree, ReferenceSet &sRef, const std::vector<uint32_t> &auUniverse,
              std::mt19937 &sRng, uint32_t uPercent)
    {
        for (uint32_t uIndex : auUniverse)
        {
            if (sRng() % 100 < uPercent)
            {
                bool bValue = (sRng() & 1) != 0;
                BitVectorTree_SetBit(psState, psTree, uIndex, bValue);
                sRef.Set(uIndex, bValue);
            }
        }
    }

    // Checks the fill, the value at the given indices, the leaf chain and, for a zero fill, the
    // iteration. The ASSERT macros leave only this helper when they fail; the calling test carries
    // on.
    void ExpectMatches(BIT_VECTOR_TREE *psTree, const ReferenceSet &sRef, const std::vector<uint32_t> &auUniverse)
    {
        ASSERT_EQ(psTree->uFill != 0, sRef.bFill);
        for (uint32_t uIndex : auUniverse)
        {
            ASSERT_EQ(VectorGet(psState, psTree, uIndex), sRef.Get(uIndex) ? 1U : 0U) << "index " << uIndex;
        }
        /* The leaf chain is ordered and every leaf holds something. */
        for (BIT_VECTOR_TREE_NODE *psLeaf = psTree->psFirstLeaf; psLeaf != nullptr; psLeaf = psLeaf->psNextLeaf)
        {
            ASSERT_NE(psLeaf->uValidMask, 0U);
            if (psLeaf->psNextLeaf != nullptr)
            {
                ASSERT_LT(psLeaf->uLastIndex, psLeaf->psNextLeaf->uFirstIndex);
            }
        }
        // With a zero fill the exceptions are exactly the set bits, which is what the iterator
        // lists. With a fill of one they are the clear bits and could not serve as the expected
        // list.
        if (!sRef.bFill)
        {
            std::vector<uint32_t> auSeen;
            BIT_VECTOR_ITERATOR sIter;
            for (BitVectorTree_IteratorInit(psTree, &sIter); BitVectorTree_IteratorCurrent(&sIter) != BVT_ITERATOR_END;
                 BitVectorTree_IteratorNext(&sIter))
            {
                auSeen.push_back(BitVectorTree_IteratorCurrent(&sIter));
            }
            std::vector<uint32_t> auExpected(sRef.sExceptions.begin(), sRef.sExceptions.end());
            // Iteration is not expected to report index 0xFFFFFFFF even when its bit is set, so it
            // is taken out of the expected list. The std::set already supplies the rest in
            // ascending order.
            auExpected.erase(std::remove(auExpected.begin(), auExpected.end(), 0xFFFFFFFFU), auExpected.end());
            ASSERT_EQ(auSeen, auExpected);
        }
    }
};

struct SetAlgebraCase
{
    uint32_t uSeed;
    uint32_t uLeafBits;
    uint32_t uFill1;
    uint32_t uFill2;
};

class BitVectorTreeAlgebraTest : public BitVectorTreeTest, public ::testing::WithParamInterface<SetAlgebraCase>
{
};

TEST_P(BitVectorTreeAlgebraTest, OperationsMatchReference)
{
    const SetAlgebraCase &sCase = GetParam();
    // This one generator supplies the universe and all the fills, so a failing seed reproduces the
    // same trees.
    std::mt19937 sRng(sCase.uSeed);
    std::vector<uint32_t> auUniverse = Universe(sRng);

    for (uint32_t uOp : {BVT_OP_AND, BVT_OP_OR, BVT_OP_AND_NOT})
    {
        // 0 uses a separate destination, 1 writes the result over the first operand and 2 over the
        // second. The operands are built anew in each round because an aliased operation destroys
        // one of them.
        for (int iAlias = 0; iAlias < 3; iAlias++)
        {
            ReferenceSet sRef1, sRef2;
            sRef1.bFill = sCase.uFill1 != 0;
            sRef2.bFill = sCase.uFill2 != 0;
            BIT_VECTOR_TREE *psSrc1 = NewTree(sCase.uLeafBits, sCase.uFill1);
            BIT_VECTOR_TREE *psSrc2 = NewTree(sCase.uLeafBits, sCase.uFill2);
            Fill(psSrc1, sRef1, auUniverse, sRng, 40);
            Fill(psSrc2, sRef2, auUniverse, sRng, 40);

            /* A destination that already holds unrelated bits must be overwritten. */
            BIT_VECTOR_TREE *psDst = NewTree(sCase.uLeafBits, 0);
            // Never compared with anything; Fill just needs a reference to write to.
            ReferenceSet sJunk;
            Fill(psDst, sJunk, auUniverse, sRng, 10);
            if (iAlias == 1)
            {
                psDst = psSrc1;
            }
            else if (iAlias == 2)
            {
                psDst = psSrc2;
            }

            ReferenceSet sExpected;
            // The result's fill is the operation applied to the two fills, for example 1 AND NOT 0
            // gives 1. It must be set before the loop below, since Set decides by bFill what to
            // store.
            sExpected.bFill = uOp == BVT_OP_AND       ? (sRef1.bFill && sRef2.bFill)
                              : uOp == BVT_OP_OR ? (sRef1.bFill || sRef2.bFill)
                                                 : (sRef1.bFill && !sRef2.bFill);
            for (uint32_t uIndex : auUniverse)
            {
                bool b1 = sRef1.Get(uIndex), b2 = sRef2.Get(uIndex);
                sExpected.Set(uIndex, uOp == BVT_OP_AND ? (b1 && b2) : uOp == BVT_OP_OR ? (b1 || b2) : (b1 && !b2));
            }

            // Two fills of one overlap at indices outside the universe, so such a pair can never
            // be disjoint. The loop then looks for a shared index inside the universe.
            bool bDisjoint = !sRef1.bFill || !sRef2.bFill;
            for (uint32_t uIndex : auUniverse)
            {
                if (sRef1.Get(uIndex) && sRef2.Get(uIndex))
                {
                    bDisjoint = false;
                }
            }
            // Asked before the operation, because in the aliased rounds that overwrites one of the
            // operands.
            EXPECT_EQ(BitVectorTree_IsDisjoint(psState, psSrc1, psSrc2), bDisjoint);

            BitVectorTree_SetOperation(psState, uOp, psDst, psSrc1, psSrc2);
            ExpectMatches(psDst, sExpected, auUniverse);

            BIT_VECTOR_TREE *psCopy = NewTree(sCase.uLeafBits, 0);
            // The source comes first here, while BitVectorTree_SetOperation takes its destination
            // first. psCopy starts with fill 0, so for a result with fill 1 the copy has to carry
            // the fill over as well.
            BitVectorTree_Copy(psState, psDst, psCopy);
            EXPECT_TRUE(BitVectorTree_Equal(psState, psCopy, psDst));
            ExpectMatches(psCopy, sExpected, auUniverse);
            uint32_t uFlip = auUniverse[sRng() % auUniverse.size()];
            // Flips a single bit of the copy. Equality must then fail, which also shows that the
            // copy shares no storage with psDst: a shared leaf would change in both.
            BitVectorTree_SetBit(psState, psCopy, uFlip, VectorGet(psState, psCopy, uFlip) ^ 1U);
            EXPECT_FALSE(BitVectorTree_Equal(psState, psCopy, psDst));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, BitVectorTreeAlgebraTest,
                         ::testing::Values(SetAlgebraCase{1, 1024, 0, 0}, SetAlgebraCase{2, 3072, 0, 0},
                                           SetAlgebraCase{3, 64, 0, 0}, SetAlgebraCase{4, 1024, 1, 0},
                                           SetAlgebraCase{5, 3072, 0, 1}, SetAlgebraCase{6, 3072, 1, 1},
                                           SetAlgebraCase{7, 1024, 1, 1}),
                         [](const ::testing::TestParamInfo<SetAlgebraCase> &sInfo) {
                             const SetAlgebraCase &c = sInfo.param;
                             // Seed 4 becomes seed4_leaf1024_fill10. Test names must be unique and
                             // may hold only letters, digits and underscores; the seed keeps them
                             // apart.
                             return "seed" + std::to_string(c.uSeed) + "_leaf" + std::to_string(c.uLeafBits) + "_fill" +
                                    std::to_string(c.uFill1) + std::to_string(c.uFill2);
                         });

TEST_F(BitVectorTreeTest, FreshTreeReadsItsFillEverywhere)
{
    BIT_VECTOR_TREE *psZero = NewTree(1024, 0);
    BIT_VECTOR_TREE *psOnes = NewTree(1024, 1);
    for (uint32_t uIndex : {0U, 5000U, 0xFFFFFFFFU})
    {
        EXPECT_EQ(VectorGet(psState, psZero, uIndex), 0U);
        EXPECT_EQ(VectorGet(psState, psOnes, uIndex), 1U);
    }
    // Counted once both trees exist. The three writes below only repeat what the trees already
    // read, so they must allocate nothing and leave the roots null.
    uint64_t uBefore = LiveBlocks();
    BitVectorTree_SetBit(psState, psZero, 77, 0);
    BitVectorTree_SetBit(psState, psOnes, 77, 1);
    BitVectorTree_SetRange(psState, psOnes, 300, 2);
    EXPECT_EQ(LiveBlocks(), uBefore);
    EXPECT_EQ(psZero->psRoot, nullptr);
    EXPECT_EQ(psOnes->psRoot, nullptr);
}

TEST_F(BitVectorTreeTest, RootGrowsAndShrinksWithItsLeaves)
{
    BIT_VECTOR_TREE *psTree = NewTree(1024, 0);
    uint64_t uBefore = LiveBlocks();

    BitVectorTree_SetBit(psState, psTree, 5000, 1);
    ASSERT_NE(psTree->psRoot, nullptr);
    EXPECT_EQ(psTree->psRoot->uLevel, 0U);
    // 5000 / 1024 is 4, so the leaf covers 4 * 1024 = 4096 up to 5119. While it is the only leaf
    // it is also the root, at level 0.
    EXPECT_EQ(psTree->psRoot->uFirstIndex, 4096U);
    EXPECT_EQ(psTree->psRoot->uLastIndex, 5119U);

    BitVectorTree_SetBit(psState, psTree, 0, 1);
    // Index 0 lies outside the range of the old root, so a node above the two leaves is needed.
    EXPECT_EQ(psTree->psRoot->uLevel, 1U);
    ASSERT_NE(psTree->psFirstLeaf, psTree->psLastLeaf);
    EXPECT_EQ(psTree->psFirstLeaf->uFirstIndex, 0U);
    EXPECT_EQ(psTree->psLastLeaf->uFirstIndex, 4096U);
    EXPECT_EQ(psTree->psFirstLeaf->psNextLeaf, psTree->psLastLeaf);

    /* A leaf between the two is linked in order, also through a grown root. */
    BitVectorTree_SetBit(psState, psTree, 2100, 1);
    BitVectorTree_SetBit(psState, psTree, 0x80000000U, 1);
    std::vector<uint32_t> auFirsts;
    for (BIT_VECTOR_TREE_NODE *psLeaf = psTree->psFirstLeaf; psLeaf != nullptr; psLeaf = psLeaf->psNextLeaf)
    {
        auFirsts.push_back(psLeaf->uFirstIndex);
    }
    // 2100 falls in the leaf that starts at 2 * 1024 = 2048, and 0x80000000 is itself a multiple
    // of 1024.
    EXPECT_EQ(auFirsts, (std::vector<uint32_t>{0, 2048, 4096, 0x80000000U}));

    // Clearing the last bit of a leaf must release it, and the inner nodes must go with their
    // leaves, or the block count below would not return to its start.
    for (uint32_t uIndex : {5000U, 0U, 2100U, 0x80000000U})
    {
        BitVectorTree_SetBit(psState, psTree, uIndex, 0);
    }
    EXPECT_EQ(psTree->psRoot, nullptr);
    EXPECT_EQ(psTree->psFirstLeaf, nullptr);
    EXPECT_EQ(LiveBlocks(), uBefore);
}

TEST_F(BitVectorTreeTest, LeafSizeFollowsTheRequestedBits)
{
    struct
    {
        uint32_t uBits, uWords, uFullMask, uThreshold;
    } asCases[] = {{1536, 16, 0xFFFF, 0}, {3072, 32, 0xFFFFFFFF, 32}, {10, 1, 1, 0}, {1U << 20, 32, 0xFFFFFFFF, 32}};
    for (const auto &sCase : asCases)
    {
        BIT_VECTOR_TREE sTree;
        BitVectorTree_Init(&sTree, sCase.uBits, 0);
        EXPECT_EQ(sTree.uWordsPerLeaf, sCase.uWords);
        EXPECT_EQ(sTree.uFullValidMask, sCase.uFullMask);
        EXPECT_EQ(sTree.uSparseScanThreshold, sCase.uThreshold);
    }
}

TEST_F(BitVectorTreeTest, IteratesSetBitsInOrder)
{
    BIT_VECTOR_TREE *psTree = NewTree(1024, 0);
    // Inserted out of order on purpose. 3, 64 and 1023 share the first leaf and 70000 sits in a
    // later one, so order is checked within a leaf and across leaves.
    for (uint32_t uIndex : {70000U, 1023U, 3U, 64U})
    {
        BitVectorTree_SetBit(psState, psTree, uIndex, 1);
    }
    std::vector<uint32_t> auSeen;
    BIT_VECTOR_ITERATOR sIter;
    for (BitVectorTree_IteratorInit(psTree, &sIter); BitVectorTree_IteratorCurrent(&sIter) != BVT_ITERATOR_END;
         BitVectorTree_IteratorNext(&sIter))
    {
        auSeen.push_back(BitVectorTree_IteratorCurrent(&sIter));
    }
    EXPECT_EQ(auSeen, (std::vector<uint32_t>{3, 64, 1023, 70000}));
}

TEST_F(BitVectorTreeTest, RangesAndBitCounts)
{
    BIT_VECTOR_TREE *psTree = NewTree(3072, 0);
    // The bounds may come in either order and both belong to the range, so this sets 5 to 2100.
    // The next range ends at the largest index, where a counter running past the end would wrap to
    // 0.
    BitVectorTree_SetRange(psState, psTree, 2100, 5);
    BitVectorTree_SetRange(psState, psTree, 0xFFFFFFFFU, 0xFFFFFFF0U);
    for (uint32_t uIndex : {4U, 5U, 63U, 64U, 2047U, 2048U, 2100U, 2101U, 0xFFFFFFEFU, 0xFFFFFFF0U, 0xFFFFFFFFU})
    {
        bool bIn = (uIndex >= 5 && uIndex <= 2100) || uIndex >= 0xFFFFFFF0U;
        EXPECT_EQ(VectorGet(psState, psTree, uIndex), bIn ? 1U : 0U) << uIndex;
    }
    uint32_t uTotal = 0;
    for (BIT_VECTOR_TREE_NODE *psLeaf = psTree->psFirstLeaf; psLeaf != nullptr; psLeaf = psLeaf->psNextLeaf)
    {
        uTotal += BitVectorTree_LeafBitCount(psState, psTree, psLeaf);
    }
    // 2100 - 5 + 1 = 2096 bits from the first range and 16 from the second.
    EXPECT_EQ(uTotal, 2096U + 16U);
    ExpectInternalError([&] { BitVectorTree_LeafBitCount(psState, psTree, nullptr); }, "psNode != NULL");
}

TEST_F(BitVectorTreeTest, SpecialCasesOfTheOperations)
{
    BIT_VECTOR_TREE *psS = NewTree(1024, 0);
    BIT_VECTOR_TREE *psT = NewTree(1024, 0);
    for (uint32_t uIndex : {1U, 500U, 9000U})
    {
        BitVectorTree_SetBit(psState, psS, uIndex, 1);
    }
    uint64_t uBefore = LiveBlocks();
    // OR with an empty set onto itself changes nothing, so no block may be gained or lost.
    BitVectorTree_SetOperation(psState, BVT_OP_OR, psS, psS, psT);
    EXPECT_EQ(LiveBlocks(), uBefore);
    EXPECT_EQ(VectorGet(psState, psS, 9000), 1U);

    /* A set minus a copy of itself is empty and holds no leaves. */
    BitVectorTree_Copy(psState, psS, psT);
    BitVectorTree_SetOperation(psState, BVT_OP_AND_NOT, psS, psS, psT);
    EXPECT_EQ(psS->psRoot, nullptr);

    /* AND of sets whose words never share a position clears the destination. */
    BIT_VECTOR_TREE *psU = NewTree(1024, 0);
    // 200 shares the leaf 0 to 1023 with 1 and 500 from psT, so the empty result cannot come
    // merely from leaves that fail to meet. The old bit 7 of psDst has to vanish too.
    BitVectorTree_SetBit(psState, psU, 200, 1);
    BIT_VECTOR_TREE *psDst = NewTree(1024, 0);
    BitVectorTree_SetBit(psState, psDst, 7, 1);
    BitVectorTree_SetOperation(psState, BVT_OP_AND, psDst, psT, psU);
    EXPECT_EQ(psDst->psRoot, nullptr);

    BIT_VECTOR_TREE *psOnes = NewTree(1024, 1);
    BIT_VECTOR_TREE *psZero = NewTree(1024, 0);
    EXPECT_FALSE(BitVectorTree_Equal(psState, psOnes, psZero));
    EXPECT_TRUE(BitVectorTree_Equal(psState, psZero, psDst));
    // Neither tree has a leaf, yet they overlap everywhere through their fills, so comparing
    // leaves alone would give the wrong answer.
    EXPECT_FALSE(BitVectorTree_IsDisjoint(psState, psOnes, NewTree(1024, 1)));
    EXPECT_TRUE(BitVectorTree_IsDisjoint(psState, psOnes, psZero));
}

} // namespace
