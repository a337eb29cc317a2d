#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "pool.h"
#include "test_state.h"

namespace {

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(f.Run([&] { CreatePool(f.state.get()); }), UF_OK); }
    COMPILER_STATE *s() { return f.state.get(); }
    StateFixture f;
};

TEST_F(PoolTest, ZeroSizesAndNullPointersDoNothing)
{
    uint64_t before = f.alloc.allocCalls;
    EXPECT_EQ(PoolAlloc(s(), 0), nullptr);
    EXPECT_EQ(f.alloc.allocCalls, before);

    void *pv = nullptr;
    PoolFree(s(), &pv, 16);
    EXPECT_EQ(pv, nullptr);
    void *pvBlock = PoolAlloc(s(), 16);
    void *pvCopy = pvBlock;
    PoolFree(s(), &pvBlock, 0);
    EXPECT_EQ(pvBlock, nullptr);
    // A size-0 free recycles nothing: the next block is a new one.
    EXPECT_NE(PoolAlloc(s(), 16), pvCopy);
}

TEST_F(PoolTest, RequestsUseTheFirstClassThatFits)
{
    struct Case {
        uint32_t size;
        uint64_t calls;    // raw allocations it causes in a fresh pool
        uint64_t rawBytes; // the last of them: the chunk's memory, or the block
    } cases[] = {
        // A chunk's memory has room to start on a cache line (64) after the raw header (16).
        {16, 2, 16 * 8192 + 80},   {17, 2, 32 * 16384 + 80},  {48, 2, 48 * 8192 + 80},
        {49, 2, 64 * 8192 + 80},   {65, 2, 96 * 8192 + 80},   {97, 2, 128 * 8192 + 80},
        {129, 2, 192 * 8192 + 80}, {256, 2, 256 * 8192 + 80}, {257, 2, 320 * 8192 + 80},
        {321, 2, 384 * 4096 + 80}, {512, 2, 512 * 4096 + 80}, {513, 1, 513 + 16},
    };
    for (const Case &c : cases) {
        StateFixture g;
        ASSERT_EQ(g.Run([&] { CreatePool(g.state.get()); }), UF_OK);
        uint64_t before = g.alloc.allocCalls;
        void *pvBlock = PoolAlloc(g.state.get(), c.size);
        EXPECT_NE(pvBlock, nullptr);
        EXPECT_EQ(g.alloc.allocCalls - before, c.calls) << c.size;
        // A fresh chunk's first block opens a cache line.
        if (c.calls == 2) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(pvBlock) % 64, 0u) << c.size;
        }
        EXPECT_EQ(g.alloc.lastSize, c.rawBytes) << c.size;
    }
}

TEST_F(PoolTest, FreedBlocksAreReusedWithinTheirClass)
{
    void *pv20 = PoolAlloc(s(), 20);
    void *pvKeep = pv20;
    PoolFree(s(), &pv20, 20);
    EXPECT_EQ(pv20, nullptr);
    EXPECT_EQ(PoolAlloc(s(), 30), pvKeep);

    void *pv100 = PoolAlloc(s(), 100);
    void *pvKeep100 = pv100;
    PoolFreeUnsized(s(), &pv100);
    EXPECT_EQ(pv100, nullptr);
    EXPECT_EQ(PoolAlloc(s(), 128), pvKeep100);

    size_t rawBefore = f.RawBlocks();
    void *pvLarge = PoolAlloc(s(), 1000);
    EXPECT_EQ(f.RawBlocks(), rawBefore + 1);
    PoolFreeUnsized(s(), &pvLarge);
    EXPECT_EQ(f.RawBlocks(), rawBefore);
}

TEST_F(PoolTest, ExhaustedChunkIsFollowedByANewOne)
{
    uint64_t before = f.alloc.allocCalls;
    std::vector<uint8_t *> blocks;
    for (int i = 0; i < 8192; i++)
        blocks.push_back(static_cast<uint8_t *>(PoolAlloc(s(), 16)));
    EXPECT_EQ(f.alloc.allocCalls - before, 2u); // one chunk: header and memory
    EXPECT_EQ(s()->asPoolClass[0].psCurrentChunk, nullptr);
    EXPECT_EQ(blocks.back() - blocks.front(), 16 * 8191);
    PoolAlloc(s(), 16);
    EXPECT_EQ(f.alloc.allocCalls - before, 4u);
    EXPECT_NE(s()->asPoolClass[0].psCurrentChunk, nullptr);
}

TEST_F(PoolTest, ReallocKeepsThePrefixAndZeroesGrowth)
{
    uint8_t *small = static_cast<uint8_t *>(PoolAlloc(s(), 8));
    std::memset(small, 0xAB, 8);
    uint8_t *grown = static_cast<uint8_t *>(PoolRealloc(s(), small, 8, 16));
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(grown[i], 0xAB);
    for (int i = 8; i < 16; i++)
        EXPECT_EQ(grown[i], 0);
    std::memset(grown, 0xCD, 16);
    uint8_t *shrunk = static_cast<uint8_t *>(PoolRealloc(s(), grown, 16, 8));
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(shrunk[i], 0xCD);
    EXPECT_EQ(PoolRealloc(s(), shrunk, 8, 0), nullptr);
    /* Shrinking to nothing gives the block back: the next request of its class reuses it. */
    EXPECT_EQ(PoolAlloc(s(), 8), shrunk);

    /* A raw block shrunk to nothing leaves the allocation list. */
    size_t rawBefore = f.RawBlocks();
    void *large = PoolAlloc(s(), 1000);
    EXPECT_EQ(PoolRealloc(s(), large, 1000, 0), nullptr);
    EXPECT_EQ(f.RawBlocks(), rawBefore);

    /* A raw block that stays raw shrinks in place and is freed at its new size; one shrunk
     * into a class's size moves into the class, so that freeing it at that size is sound. */
    uint8_t *wide = static_cast<uint8_t *>(PoolAlloc(s(), 1000));
    std::memset(wide, 0x5A, 1000);
    EXPECT_EQ(PoolRealloc(s(), wide, 1000, 600), wide);
    EXPECT_EQ(wide[599], 0x5A);
    uint8_t *narrow = static_cast<uint8_t *>(PoolRealloc(s(), wide, 600, 16));
    EXPECT_NE(narrow, wide);
    EXPECT_EQ(narrow[15], 0x5A);
    EXPECT_EQ(f.RawBlocks(), rawBefore);
    PoolFree(s(), reinterpret_cast<void **>(&narrow), 16);
}

TEST_F(PoolTest, BitArraysAreZeroedWholeWords)
{
    EXPECT_EQ(AllocBitArray(s(), 0), nullptr);
    uint32_t *bits = AllocBitArray(s(), 33);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits[0], 0u);
    EXPECT_EQ(bits[1], 0u);
}

TEST_F(PoolTest, FailedOrOversizedAllocationsUnwindWithNoMemoryAndNoLine)
{
    f.alloc.FailAllocation(1);
    EXPECT_EQ(f.Run([&] { PoolAlloc(s(), 300); }), UF_ERR_NO_MEMORY);
    f.alloc.FailAllocation(2); // the chunk's memory, after its header
    EXPECT_EQ(f.Run([&] { PoolAlloc(s(), 64); }), UF_ERR_NO_MEMORY);
    f.alloc.StopFailing();

    // The header must not wrap a huge size round to a small block.
    uint64_t before = f.alloc.allocCalls;
    for (uint32_t size : {0xFFFFFFF0u, 0xFFFFFFFFu})
        EXPECT_EQ(f.Run([&] { AllocRaw(s(), size); }), UF_ERR_NO_MEMORY) << size;
    EXPECT_EQ(f.alloc.allocCalls, before);
    EXPECT_TRUE(f.alloc.printed.empty());
}

TEST_F(PoolTest, TeardownReturnsEveryChunk)
{
    for (uint32_t size : {8u, 24u, 40u, 100u, 200u, 8u})
        PoolAlloc(s(), size);
    void *pvLarge = PoolAlloc(s(), 300);
    PoolFree(s(), &pvLarge, 300);
    EXPECT_EQ(pvLarge, nullptr);
    DestroyPool(s());
    EXPECT_EQ(s()->psAllocationListHead, nullptr);
    EXPECT_EQ(s()->asPoolClass, nullptr);
    EXPECT_EQ(f.alloc.live.size(), 1u); // the context
}

int CompareInts(const void *a, const void *b, void *)
{
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

TEST(QuickSort, SortsLikeTheStandardSort)
{
    std::mt19937 rng(7);
    for (int n : {1, 2, 3, 10, 257}) {
        for (int range : {3, 1000}) {
            std::vector<int> values(n);
            for (int &v : values)
                v = static_cast<int>(rng() % range);
            std::vector<int> expected = values;
            std::sort(expected.begin(), expected.end());
            QuickSort(&values.front(), &values.back(), sizeof(int), CompareInts, nullptr);
            EXPECT_EQ(values, expected) << n << " " << range;
        }
    }
}

} // namespace
