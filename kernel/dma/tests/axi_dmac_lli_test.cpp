// The AXI descriptor builders: chains compared word for word for a table of
// (operation, sizes, alignment), then run by the engine model and checked
// byte for byte in the simulated VRAM.
#include <cstring>

#include "axi_fixture.h"

namespace {

using ktest::AxiLliTest;
using ktest::Item;
using ktest::MiB;
using ktest::SimBoard;

// Each case sets the block limit of channel 1, builds a copy, compares the chain with the expected
// items, then runs it and compares memory. The third number of an item is its transfer count minus
// one, and CtlLo takes the log2 of the transfer width in bytes.
TEST_F(AxiLliTest, CopiesAreBuiltAndMoveTheBytes)
{
    // The width is the largest that source, destination and length all allow, up to 32 bytes.
    // 0x1000 bytes at width 32 are 128 transfers, stored as 127; the odd length 0x101 forces
    // single bytes, stored as 0x100; source 0x1004 allows 4 bytes, so 0x100 bytes become 64
    // transfers, stored as 0x3f. With a limit of 16, an item moves at most 16 * 32 = 0x200 bytes,
    // so 0x500 splits into 0x200, 0x200 and 0x100.
    struct Case {
        const char *name;
        uint32_t block_size;
        uint64_t src, dst, len;
        std::vector<Item> items; // addresses as offsets from base
    } cases[] = {
        {"widest",
         0x8000,
         0x1000,
         0x200000,
         0x1000,
         {{0x1000, 0x200000, 127, CtlLo(5), kHi | kLast}}},
        {"odd length",
         0x8000,
         0x1000,
         0x200000,
         0x101,
         {{0x1000, 0x200000, 0x100, CtlLo(0), kHi | kLast}}},
        {"word aligned",
         0x8000,
         0x1004,
         0x200000,
         0x100,
         {{0x1004, 0x200000, 0x3f, CtlLo(2), kHi | kLast}}},
        {"block limit",
         16,
         0x1000,
         0x200000,
         0x500,
         {{0x1000, 0x200000, 15, CtlLo(5), kHi},
          {0x1200, 0x200200, 15, CtlLo(5), kHi},
          {0x1400, 0x200400, 7, CtlLo(5), kHi | kLast}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Must be set before the build, and at index 1 because the copy below uses Chan(1).
        chip->dw->hdata.block_size[1] = c.block_size;
        Pattern(base + c.src, c.len);
        // Clears 64 bytes past the end as well, so that the later check of the byte at c.len can
        // detect an overrun.
        std::memset(hal->Mem(base + c.dst), 0, c.len + 64);
        // The length argument also carries an attribute above bit 48. The builder has to split the
        // two: 0xa5 ends up in head->attr and only c.len bytes are moved.
        head = axi_dmac_chan_prep_dma_memcpy(Chan(1), base + c.dst, base + c.src,
                                             c.len | 0xa5ull << 48);
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->attr, 0xa5u);
        EXPECT_EQ(head->contiguous, 1);
        std::vector<Item> want = c.items;
        for (Item &i : want) {
            i.sar += base;
            i.dar += base;
        }
        ExpectItems(want);
        // Back to back in one block.
        std::vector<axi_dma_lli> got = engine.Items(head->lli_dev_addr);
        // Items are 64 bytes apart, so item i links to the block's start + 64 * (i + 1). The last
        // item has no successor and is left out.
        for (size_t i = 0; i + 1 < got.size(); i++)
            EXPECT_EQ(got[i].llp, head->lli_dev_addr + 64 * (i + 1));
        ASSERT_EQ(engine.Run(head->lli_dev_addr), (int)c.items.size()) << engine.error();
        EXPECT_EQ(std::memcmp(hal->Mem(base + c.dst), hal->Mem(base + c.src), c.len), 0);
        EXPECT_EQ(hal->Mem(base + c.dst)[c.len], 0); // nothing past the end
        axi_dmac_desc_put(head);
        head = nullptr;
    }
}

TEST_F(AxiLliTest, FillsReadFromTheFillBuffer)
{
    // 2 MiB at 32-byte alignment: two items of 0x8000 blocks of 32 bytes,
    // both from the start of the fill buffer.
    uint64_t dst = base + 0x100000;
    head = axi_dmac_chan_prep_dma_memset(Chan(0), dst, 0x5a5aa5a5, 2 * MiB);
    ExpectItems({{chip->fill_buf, dst, 0x7fff, CtlLo(5), kHi},
                 {chip->fill_buf, dst + MiB, 0x7fff, CtlLo(5), kHi | kLast}});
    ASSERT_EQ(engine.Run(head->lli_dev_addr), 2) << engine.error();
    for (uint64_t off = 0; off < 2 * MiB; off += 4) {
        uint32_t v;
        std::memcpy(&v, hal->Mem(dst + off), 4);
        ASSERT_EQ(v, 0x5a5aa5a5u) << off;
    }
    axi_dmac_desc_put(head);

    // An unaligned tail: the width follows the destination and the length.
    head = axi_dmac_chan_prep_dma_memset(Chan(0), dst + 2, 0, 6);
    // dst + 2 and length 6 are both even but not multiples of 4, so the width is 2 bytes and the 3
    // transfers are stored as 2.
    ExpectItems({{chip->fill_buf, dst + 2, 2, CtlLo(1), kHi | kLast}});
    ASSERT_EQ(engine.Run(head->lli_dev_addr), 1);
    // The word 0x5a5aa5a5 lies in memory as a5 a5 5a 5a, so bytes 1 and 8 still hold 0xa5 from the
    // first fill, while bytes 2 to 7 are now zero.
    EXPECT_EQ(hal->Mem(dst)[1], 0xa5);
    EXPECT_EQ(hal->Mem(dst)[2], 0);
    EXPECT_EQ(hal->Mem(dst)[7], 0);
    EXPECT_EQ(hal->Mem(dst)[8], 0xa5);
    axi_dmac_desc_put(head);
    head = nullptr;

    vesk_sim_log_clear();
    EXPECT_EQ(axi_dmac_chan_prep_dma_memset(Chan(0), dst, 1, 0), nullptr);
    EXPECT_TRUE(Logged("length is 0"));
}

TEST_F(AxiLliTest, ScatterGatherFillsEveryEntry)
{
    // The fill takes the second and fourth fields as address and length. The middle entry has
    // length 0 and gets no item, so three entries give two items: 0x400 / 32 = 32 transfers and
    // 0x40 / 32 = 2.
    vesk_sim_sg_entry e[] = {
        {0, base + 0x10000, 0, 0x400}, {0, base + 0x20000, 0, 0}, {0, base + 0x30000, 0, 0x40}};
    vesk_scatterlist *sg = vesk_sim_sg_create(e, 3);
    head = axi_dmac_chan_prep_dma_memset_sg(Chan(0), sg, 3, 0x01020304);
    ExpectItems({{chip->fill_buf, base + 0x10000, 0x1f, CtlLo(5), kHi},
                 {chip->fill_buf, base + 0x30000, 1, CtlLo(5), kHi | kLast}});
    EXPECT_EQ(vesk_sim_log_count_matching("SAR: "), 2u);
    ASSERT_EQ(engine.Run(head->lli_dev_addr), 2) << engine.error();
    // 0x01020304 is stored low byte first: offset 0x3ff is the last byte of a word and holds 0x01,
    // offset 0 holds 0x04.
    EXPECT_EQ(hal->Mem(base + 0x10000)[0x3ff], 0x01);
    EXPECT_EQ(hal->Mem(base + 0x30000)[0], 0x04);
    EXPECT_EQ(axi_dmac_chan_prep_dma_memset_sg(Chan(0), sg, 0, 1), nullptr);
    vesk_sim_sg_free(sg);
}

// Translates a CPU address inside the VRAM BAR to the device address of the same byte, by swapping
// one base for the other.
uint64_t GttIdentity(kt4n_hal_rec *, uint64_t cpu)
{
    return cpu - SimBoard::kVramBarPhys + SimBoard::kVramDevBase;
}

TEST_F(AxiLliTest, ScatterGatherToADeviceWindow)
{
    hal->rec->chip.ops.get_gtt_dev_addr = GttIdentity;
    uint64_t window = base + 0x400000;
    uint8_t cfg[64] = {};
    uint64_t offset = 0x10; // into the first page
    // The first 8 bytes of the config give the offset into the first page and the next 8 the
    // device window, as the transfer goes from memory to the device.
    std::memcpy(cfg, &offset, 8);
    std::memcpy(cfg + 8, &window, 8);
    axi_dmac_slave_config(Chan(2), cfg);
    uint64_t cpu = SimBoard::kVramBarPhys + SimBoard::kVpuZone;
    vesk_sim_sg_entry e[] = {{cpu, 0, 0x1000, 0}, {cpu + 0x2000, 0, 0x100, 0}};
    vesk_scatterlist *sg = vesk_sim_sg_create(e, 2);
    Pattern(base, 0x3000);
    head = axi_dmac_chan_prep_slave_sg(Chan(2), sg, 2, VESK_DMA_MEM_TO_DEV);
    // The offset shortens only the first entry: 0x1000 - 0x10 = 0xff0 bytes from base + 0x10. That
    // address allows 16-byte transfers, 0xff of them, stored as 0xfe. The second entry starts at
    // its own beginning and continues in the window at + 0xff0.
    ExpectItems({{base + 0x10, window, 0xfe, CtlLo(4), kHi},
                 {base + 0x2000, window + 0xff0, 0xf, CtlLo(4), kHi | kLast}});
    ASSERT_EQ(engine.Run(head->lli_dev_addr), 2) << engine.error();
    EXPECT_EQ(std::memcmp(hal->Mem(window), hal->Mem(base + 0x10), 0xff0), 0);
    EXPECT_EQ(std::memcmp(hal->Mem(window + 0xff0), hal->Mem(base + 0x2000), 0x100), 0);
    axi_dmac_desc_put(head);
    head = nullptr;

    // An only entry no longer than the offset builds nothing.
    vesk_sim_sg_entry short_e[] = {{cpu, 0, 0x10, 0}};
    vesk_scatterlist *one = vesk_sim_sg_create(short_e, 1);
    // 0x10 bytes less the offset of 0x10 leave nothing to move, so the result is null and not a
    // chain without items.
    EXPECT_EQ(axi_dmac_chan_prep_slave_sg(Chan(2), one, 1, VESK_DMA_MEM_TO_DEV), nullptr);
    vesk_sim_sg_free(one);
    vesk_sim_sg_free(sg);
}

TEST_F(AxiLliTest, BadRangesAreRefusedBeforeAnyItem)
{
    // Compared again at the end, to show that none of the refused calls kept pool memory.
    int left = kt4n_vesk_atomic_read(&hal->rec->dma_pool.left);
    struct Case {
        uint64_t dst, src, len;
    } copies[] = {
        {base, base + 0x1000, 0}, {~0ull - 0x10, base, 0x100}, {base, ~0ull - 0x10, 0x100}};
    // In order: a zero length, a destination that wraps past the top of the address space, and a
    // source that does.
    for (const Case &c : copies)
        EXPECT_EQ(axi_dmac_chan_prep_dma_memcpy(Chan(0), c.dst, c.src, c.len), nullptr);
    EXPECT_EQ(axi_dmac_chan_prep_dma_memset(Chan(0), ~0ull - 0x10, 0, 0x100), nullptr);
    chip->dw->hdata.block_size[0] = 0; // a channel without a block limit never ends a piece
    EXPECT_EQ(axi_dmac_chan_prep_dma_memcpy(Chan(0), base, base + 0x1000, 0x100), nullptr);
    EXPECT_EQ(kt4n_vesk_atomic_read(&hal->rec->dma_pool.left), left);
}

TEST_F(AxiLliTest, FailedChainGivesBackWhatItBuilt)
{
    // A fill of more items than the pool holds: 256 KiB in 32-byte items
    // from a 256 KiB pool.
    kt4n_hal_vram_dma_mem_pool_deinit(hal->dev);
    // The new size has to be in place before the pool is set up again, and the free count is read
    // only after that.
    dma_mem_block_size = 0x40000;
    ASSERT_EQ(kt4n_hal_vram_dma_mem_pool_init(hal->dev), 0);
    int left = kt4n_vesk_atomic_read(&hal->rec->dma_pool.left);
    // One 32-byte transfer per item makes 0x40000 / 32 = 0x2000 items. At 64 bytes each they need
    // 512 KiB, twice the pool, so the build fails partway with many items already allocated.
    chip->dw->hdata.block_size[0] = 1;
    vesk_sim_log_clear();
    EXPECT_EQ(axi_dmac_chan_prep_dma_memset(Chan(0), base, 0, 0x40000), nullptr);
    EXPECT_TRUE(Logged("get desc null"));
    // Below the pool's low-water mark every released item gives its memory
    // back.
    EXPECT_EQ(kt4n_vesk_atomic_read(&hal->rec->dma_pool.left), left);
}

} // namespace
