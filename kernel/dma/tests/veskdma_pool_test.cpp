// Descriptor memory in the DMA zone: the bitmap pool, the size-class pool,
// the chip family and the register-interface records.
#include <gtest/gtest.h>

#include "dma_zone.h"
#include "sim_board.h"

extern "C" {
#include "kt4n_veskdma_pool.h"
#include "veskdma_utils.h"
}

namespace {

using ktest::SimBoard;

// Each test runs on its own SimBoard and compares two balances at its end: host allocations
// against the count in live, and, through DmaZoneFree, the VRAM zone that the pools draw from.
class VeskdmaPoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vesk_sim_reset();
        hal = new SimBoard();
        // Read after the board is built, so the board's own allocations belong to the baseline and
        // only what a pool leaves behind shows up as a difference.
        live = vesk_sim_alloc_live();
    }
    void TearDown() override { delete hal; }

    static bool Logged(const char *s) { return vesk_sim_log_find(s) >= 0; }
    bool DmaZoneFree() { return ktest::DmaZoneFree(hal); }

    SimBoard *hal = nullptr;
    long live = 0;
};

TEST_F(VeskdmaPoolTest, ElementSizesFollowTheAlignment)
{
    struct Case {
        // An alignment of 3 is no power of two and is refused, as is an element of 0. The others
        // are raised to 4 bytes, then rounded up to the alignment: 12 with alignment 8 gives 16,
        // while 5 without one stays 5.
        uint64_t element, align, expect; // expect 0: refused
    } cases[] = {
        {8, 3, 0}, {0, 0, 0}, {0, 4, 0}, {2, 0, 4}, {6, 4, 8}, {12, 8, 16}, {5, 0, 5}, {32, 32, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.element * 100 + c.align);
        lli_pool *p = lli_pool_create(hal->dev, 0, 4096, c.element, c.align);
        if (!c.expect) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->element_size, c.expect);
        lli_pool_release(hal->dev, 0, p);
    }
    EXPECT_TRUE(DmaZoneFree());
    EXPECT_EQ(vesk_sim_alloc_live(), live);
}

TEST_F(VeskdmaPoolTest, BitmapPoolHandsOutEveryElement)
{
    // 100 elements need two bitmap words. The second holds elements 64 to 99 in its bits 0 to 35,
    // and its other 28 bits must never be handed out.
    lli_pool *p = lli_pool_create(hal->dev, 0, 100 * 16, 16, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(p->base, SimBoard::kVramDevBase + SimBoard::kDmaZone);
    // The elements past the last full 64-element word are handed out too.
    for (uint64_t i = 0; i < 100; i++) {
        uint64_t a = lli_pool_alloc(p);
        ASSERT_EQ(a, p->base + 16 * i);
        // The kernel address reaches the same VRAM bytes.
        *static_cast<uint32_t *>(lli_pool_get_va(p, a)) = (uint32_t)i + 1;
        EXPECT_EQ(*reinterpret_cast<uint32_t *>(hal->Mem(a)), i + 1);
    }
    // Both words are full now, so the 101st request gets 0, the value that stands for failure.
    EXPECT_EQ(lli_pool_alloc(p), 0u);
    EXPECT_TRUE(Logged("alloc fail, no space is free in pool\r\n"));
    EXPECT_EQ(lli_pool_get_va(nullptr, p->base), nullptr);
    EXPECT_EQ(lli_pool_get_va(p, 0), nullptr);

    // Addresses that are no element of the pool change nothing.
    for (uint64_t bad : {p->base + 24, p->base - 16, p->base + 100 * 16, p->base + 127 * 16,
                         p->base + 1000 * 16}) {
        vesk_sim_log_clear();
        lli_pool_free(p, bad);
        EXPECT_TRUE(Logged("addr is bad, free fail\r\n")) << bad - p->base;
        // The bitmap must still be full after each refused free. Offset 127 * 16 is the telling
        // one: it maps to the last bit of the second word, and clearing that would make this call
        // return an address past the pool.
        EXPECT_EQ(lli_pool_alloc(p), 0u);
    }
    // With a single element free, the scan has to return exactly that one. 37 lies inside the
    // first word, and 99 is the last usable bit of the second.
    lli_pool_free(p, p->base + 16 * 37);
    EXPECT_EQ(lli_pool_alloc(p), p->base + 16 * 37);
    lli_pool_free(p, p->base + 16 * 99);
    EXPECT_EQ(lli_pool_alloc(p), p->base + 16 * 99);
    lli_pool_free(nullptr, p->base);

    lli_pool_release(hal->dev, 0, p);
    lli_pool_release(hal->dev, 0, nullptr);
    EXPECT_TRUE(DmaZoneFree());
    EXPECT_EQ(vesk_sim_alloc_live(), live);
}

TEST_F(VeskdmaPoolTest, BitmapPoolCreationFailuresReleaseEverything)
{
    for (unsigned skip = 0; skip < 3; skip++) {
        // Each pass makes the failure strike at a later step, so a different set of already
        // acquired resources has to be unwound. The call with two zeros disarms it before the next
        // pass.
        vesk_sim_fail_alloc(skip, 1);
        EXPECT_EQ(lli_pool_create(hal->dev, 0, 1024, 16, 0), nullptr) << skip;
        vesk_sim_fail_alloc(0, 0);
    }
    // Twice the zone's length cannot be met, so creation stops at the VRAM step, before the bitmap
    // and the lock exist.
    EXPECT_EQ(lli_pool_create(hal->dev, 0, SimBoard::kDmaZoneLen * 2, 16, 0), nullptr);
    EXPECT_TRUE(Logged("lli pool create fail\r\n"));
    EXPECT_TRUE(DmaZoneFree());
    EXPECT_EQ(vesk_sim_alloc_live(), live);
}

TEST_F(VeskdmaPoolTest, FastPoolTakesTheSmallestClassWithAChunk)
{
    const uint64_t unit = 40;
    lli_fast_pool *p = lli_fast_pool_init(hal->dev, pcie_dma_largebar_fast_pool_cfg, unit);
    ASSERT_NE(p, nullptr);
    // The sum of pages per chunk times chunks over all classes: 4 * 512 + 256 * 16 + 2048 * 16 and
    // so on. Each page is worth one unit of 40 bytes.
    EXPECT_EQ(p->total_pages, 497664u);
    EXPECT_EQ(p->size, 497664u * unit);
    EXPECT_EQ(kt4n_vesk_atomic64_read(&p->free_pages), 497664);
    EXPECT_EQ(p->hash_list->count, 11u);
    EXPECT_EQ(p->hash_list->min_size, 16384u);
    EXPECT_EQ(p->hash_list->max_size, 536870912u);

    // Chunks are carved in class order, so the 512 chunks of 4 * 40 = 160 bytes fill the first
    // 81920 bytes and the 1 MiB class starts right behind them.
    const uint64_t class0 = unit * 4, class0_end = p->base + 512 * class0;
    void *va = nullptr;
    uint64_t a = lli_fast_pool_alloc(p, unit * 4, &va);
    EXPECT_EQ(a, p->base);
    EXPECT_EQ(va, p->va);
    EXPECT_EQ(kt4n_vesk_atomic64_read(&p->free_pages), 497664 - 4);

    // Five pages skip the 4-page class; classes 1 to 3 have no chunks.
    uint64_t b = lli_fast_pool_alloc(p, unit * 5, &va);
    EXPECT_EQ(b, class0_end);
    EXPECT_EQ(va, static_cast<uint8_t *>(p->va) + (b - p->base));
    // A request that is not a whole number of units is rounded up: 199 bytes
    // need 5 pages' worth of descriptors, more than a 4-page chunk holds.
    uint64_t c = lli_fast_pool_alloc(p, unit * 4 + 39, &va);
    // The second chunk of the 1 MiB class, which covers 256 pages: 256 * 40 = 10240 bytes after b.
    EXPECT_EQ(c, class0_end + unit * 256);

    // One page more than the largest chunk covers. Enough pages are free in total, so the refusal
    // comes from the class search and not from the free page count.
    EXPECT_EQ(lli_fast_pool_alloc(p, unit * 131073, &va), 0u);
    EXPECT_TRUE(Logged("there is no enough lli"));
    EXPECT_EQ(lli_fast_pool_alloc(p, 0, &va), 0u);
    EXPECT_EQ(lli_fast_pool_alloc(nullptr, 160, &va), 0u);

    // Freed chunks come back last in, first out; a second free is refused.
    uint64_t d = lli_fast_pool_alloc(p, unit, &va);
    // The first chunk is still busy, so a request for one page gets the second chunk of the
    // smallest class.
    EXPECT_EQ(d, p->base + class0);
    lli_fast_pool_free(p, a);
    lli_fast_pool_free(p, d);
    EXPECT_EQ(lli_fast_pool_alloc(p, unit, &va), d);
    EXPECT_EQ(lli_fast_pool_alloc(p, unit, &va), a);
    lli_fast_pool_free(p, b);
    vesk_sim_log_clear();
    lli_fast_pool_free(p, b);
    EXPECT_TRUE(Logged("cannot find chunk in busy_list"));
    lli_fast_pool_free(p, c);
    lli_fast_pool_free(p, a);
    lli_fast_pool_free(p, d);
    // A second free that had been counted would leave this above the total.
    EXPECT_EQ(kt4n_vesk_atomic64_read(&p->free_pages), 497664);

    lli_fast_pool_deinit(hal->dev, p);
    EXPECT_TRUE(DmaZoneFree());
    EXPECT_EQ(vesk_sim_alloc_live(), live);
}

TEST_F(VeskdmaPoolTest, FastPoolFallsBackToBiggerClassesWhenOneRunsDry)
{
    lli_fast_pool *p = lli_fast_pool_init(hal->dev, pcie_dma_smallbar_fast_pool_cfg, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->total_pages, 234496u);
    void *va;
    for (int i = 0; i < 256; i++)
        ASSERT_NE(lli_fast_pool_alloc(p, 8 * 4, &va), 0u);
    // The 256 chunks of the smallest class are used up and the next three classes have none, so
    // four pages are served from a 256-page chunk.
    uint64_t next = lli_fast_pool_alloc(p, 8 * 4, &va);
    EXPECT_EQ(next, p->base + 256 * 8 * 4); // first chunk of the 1 MiB class
    // More than the free pages: refused before any class is searched.
    EXPECT_EQ(lli_fast_pool_alloc(p, 8 * 234496ull, &va), 0u);
    lli_fast_pool_deinit(hal->dev, p); // busy chunks are freed too
    EXPECT_EQ(vesk_sim_alloc_live(), live);
}

TEST_F(VeskdmaPoolTest, FastPoolRefusesBadConfigurations)
{
    lli_pool_cfg cfg[LLI_FAST_POOL_CLASSES];
    std::copy(pcie_dma_smallbar_fast_pool_cfg, pcie_dma_smallbar_fast_pool_cfg + LLI_FAST_POOL_CLASSES, cfg);
    // The six classes before this one are already built when the bad row is met, so their nodes
    // and chunks have to be released again.
    cfg[6].size = 0;
    EXPECT_EQ(lli_fast_pool_init(hal->dev, cfg, 8), nullptr);
    EXPECT_TRUE(Logged("hash_list_init failed"));
    cfg[6] = {16777216, -1};
    EXPECT_EQ(lli_fast_pool_init(hal->dev, cfg, 8), nullptr);
    EXPECT_EQ(lli_fast_pool_init(hal->dev, nullptr, 8), nullptr);
    EXPECT_EQ(lli_fast_pool_init(hal->dev, pcie_dma_smallbar_fast_pool_cfg, 0), nullptr);
    // Too big for the DMA zone: the first chunk finds no VRAM.
    EXPECT_EQ(lli_fast_pool_init(hal->dev, pcie_dma_largebar_fast_pool_cfg, 4096), nullptr);
    EXPECT_TRUE(Logged("alloc vram failed"));
    // The small table has 314 chunks, each with its own allocation, so even a skip of 300 still
    // hits the construction.
    for (unsigned skip : {0u, 5u, 300u}) {
        vesk_sim_fail_alloc(skip, 1);
        EXPECT_EQ(lli_fast_pool_init(hal->dev, pcie_dma_smallbar_fast_pool_cfg, 8), nullptr) << skip;
        vesk_sim_fail_alloc(0, 0);
    }
    EXPECT_TRUE(DmaZoneFree());
    EXPECT_EQ(vesk_sim_alloc_live(), live);
}

TEST_F(VeskdmaPoolTest, ChipFamiliesAndRegisterInterface)
{
    const uint32_t family[16] = {0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5};
    // Type 0 lies before the first family and type 16 after the last; both must give 0.
    for (uint32_t chip = 0; chip < 17; chip++) {
        hal->rec->chip_type = chip;
        EXPECT_EQ(dma_get_chip_type(hal->dev), chip < 16 ? family[chip] : 0u) << chip;
    }

    uint8_t *base = static_cast<uint8_t *>(hal->rec->reg_base);
    void *regs[2] = {base + 0x100, base + 0x200};
    dma_regif regif = {2, regs};
    dma_regif_write32(&regif, 1, 0xa5);
    // Offset 0x104 from the first base and offset 4 from the second reach the same register,
    // 0x204, which the last read relies on.
    dma_regif_write32_offset(&regif, 0, 0x104, 0x5a);
    EXPECT_EQ(vesk_sim_peek32(hal->regs, 0x200), 0xa5u);
    EXPECT_EQ(vesk_sim_peek32(hal->regs, 0x204), 0x5au);
    EXPECT_EQ(dma_regif_read32(&regif, 1), 0xa5u);
    EXPECT_EQ(dma_regif_read32_offset(&regif, 1, 4), 0x5au);
}

} // namespace
