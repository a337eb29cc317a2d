// Fill requests through the dmaengine channels of the AXI controller: the
// test plays the glue's dmaengine driver, handing each descriptor to the
// controller's builders and running the chain on the engine model.
#include "axi_fixture.h"

namespace {

using ktest::AxiLliTest;
using ktest::MiB;

class VeskdmaFillTest : public AxiLliTest {
protected:
    void SetUp() override
    {
        AxiLliTest::SetUp();
        ops.prep_memset = [](void *ctx, uint32_t index, uint64_t dst, uint32_t value,
                             uint64_t size) -> void * {
            auto *t = static_cast<VeskdmaFillTest *>(ctx);
            return axi_dmac_chan_prep_dma_memset(t->Chan(index), dst, value, size);
        };
        ops.prep_memset_sg = [](void *ctx, uint32_t index, vesk_scatterlist *sgl, uint32_t nents,
                                uint32_t value) -> void * {
            auto *t = static_cast<VeskdmaFillTest *>(ctx);
            return axi_dmac_chan_prep_dma_memset_sg(t->Chan(index), sgl, nents, value);
        };
        ops.start = [](void *ctx, uint32_t, void *desc, vesk_dma_tx *tx) {
            auto *t = static_cast<VeskdmaFillTest *>(ctx);
            auto *d = static_cast<axi_dma_desc *>(desc);
            if (t->engine.Run(d->lli_dev_addr) < 0)
                ADD_FAILURE() << t->engine.error();
            if (t->late)
                t->held.push_back(tx);
            else
                vesk_sim_dma_tx_done(tx);
        };
        ops.terminate = [](void *ctx, uint32_t index) {
            axi_dmac_chan_terminate(static_cast<VeskdmaFillTest *>(ctx)->Chan(index));
        };
        ops.free_desc = [](void *, void *desc) {
            axi_dmac_desc_put(static_cast<axi_dma_desc *>(desc));
        };
        ASSERT_EQ(
            vesk_sim_dma_add_channels(kt4n_vesk_platform_to_dev(pdev), "vesk-dma", 2, &ops, this),
            0);
    }
    void TearDown() override
    {
        vesk_sim_dma_remove_channels();
        AxiLliTest::TearDown();
    }
    uint32_t Word(uint64_t dev) const
    {
        uint32_t v;
        std::memcpy(&v, hal->Mem(dev), 4);
        return v;
    }

    vesk_sim_dma_chan_ops ops{};
    bool late = false;
    std::vector<vesk_dma_tx *> held;
};

TEST_F(VeskdmaFillTest, SegmentsAreFilledThroughTheEngine)
{
    // The filter compares the channel's owner with the GPU device: the
    // channels here belong to the controller's platform device, whose parent
    // is the GPU. The glue registers them under the GPU device.
    vesk_sim_dma_remove_channels();
    ASSERT_EQ(vesk_sim_dma_add_channels(hal->dev, "vesk-dma", 2, &ops, this), 0);
    uint64_t addr[] = {base + 0x1000, base + 0x300000, base + 0x10};
    uint32_t value[] = {0x11111111, 0xdeadbeef, 0x01020304};
    int32_t size[] = {0x1000, (int32_t)(2 * MiB), 8};
    std::memset(hal->Mem(base), 0xee, 0x600000);
    EXPECT_EQ(kt4n_veskdma_memset(hal->dev, addr, value, size, 3, 1), 0);
    EXPECT_EQ(Word(base + 0x1000), 0x11111111u);
    EXPECT_EQ(Word(base + 0x1ffc), 0x11111111u);
    EXPECT_EQ(Word(base + 0x2000), 0xeeeeeeeeu);
    EXPECT_EQ(Word(base + 0x300000), 0xdeadbeefu);
    EXPECT_EQ(Word(base + 0x300000 + 2 * MiB - 4), 0xdeadbeefu);
    EXPECT_EQ(Word(base + 0x300000 + 2 * MiB), 0xeeeeeeeeu);
    EXPECT_EQ(Word(base + 0x10), 0x01020304u);
    EXPECT_EQ(Word(base + 0x18), 0xeeeeeeeeu);
    EXPECT_EQ(vesk_sim_dma_tx_in_flight(), 0u);
    // The channel is free again; a run of one value is submitted at once.
    uint32_t same[] = {7, 7, 7};
    EXPECT_EQ(kt4n_veskdma_memset(hal->dev, addr, same, size, 3, 1), 0);
    EXPECT_EQ(Word(base + 0x1000), 7u);
    EXPECT_EQ(Word(base + 0x300000), 7u);
}

TEST_F(VeskdmaFillTest, ChannelsOfAnotherDeviceOrNameAreRefused)
{
    // Owned by the platform device, not the GPU: no channel for the request.
    uint64_t addr[] = {base};
    uint32_t value[] = {1};
    int32_t size[] = {64};
    vesk_sim_log_clear();
    EXPECT_EQ(kt4n_veskdma_memset(hal->dev, addr, value, size, 1, 1), -4);
    EXPECT_TRUE(Logged("request dma channel failed"));

    struct Case {
        const char *name;
        int type, direction;
        uint32_t index;
        bool ok;
    } cases[] = {
        {"vesk-dma", FILL_DMA_TYPE_AXI, 2, 0, true},
        {"vesk-dmar", FILL_DMA_TYPE_AXI, 2, 0, false},
        {"vesk-dmar", FILL_DMA_TYPE_AXI_REMAP, 2, 3, true},
        {"vesk-pdma", FILL_DMA_TYPE_PCIE, 1, 7, true},
        {"vesk-pdma", FILL_DMA_TYPE_PCIE, 0, 7, false},
        {"vesk-pdma", FILL_DMA_TYPE_PCIE, 0, 8, true},
        {"vesk-pdma", FILL_DMA_TYPE_PCIE, 1, 8, false},
        {"vesk-pdma", FILL_DMA_TYPE_PCIE, 0, 16, false},
        {"vesk-dma", 3, 2, 0, false},
    };
    for (const Case &c : cases) {
        veskdma_filter_param p = {hal->dev, c.direction, c.type};
        EXPECT_EQ(veskdma_channel_filter(hal->dev, c.index, c.name, &p), c.ok)
            << c.name << " " << c.index;
        veskdma_filter_param other = {pdev ? kt4n_vesk_platform_to_dev(pdev) : nullptr, c.direction,
                                      c.type};
        EXPECT_FALSE(veskdma_channel_filter(hal->dev, c.index, c.name, &other));
    }
    veskdma_filter_param p = {hal->dev, 1, 0};
    EXPECT_FALSE(veskdma_channel_filter(hal->dev, 0, nullptr, &p));
    EXPECT_FALSE(veskdma_channel_filter(hal->dev, 0, "vesk-dma", nullptr));
}

TEST_F(VeskdmaFillTest, BadSegmentsFailBeforeAnythingRuns)
{
    vesk_sim_dma_remove_channels();
    ASSERT_EQ(vesk_sim_dma_add_channels(hal->dev, "vesk-dma", 1, &ops, this), 0);
    int left = kt4n_vesk_atomic_read(&hal->rec->dma_pool.left);
    struct Case {
        uint64_t addr;
        int32_t size;
        uint8_t dev_addr;
    } cases[] = {{~0ull - 8, 64, 1}, {0, 0, 1}, {0, -64, 1}};
    for (const Case &c : cases) {
        uint64_t addr[] = {base, c.addr ? c.addr : base};
        uint32_t value[] = {1, 2};
        int32_t size[] = {64, c.size};
        EXPECT_EQ(kt4n_veskdma_memset(hal->dev, addr, value, size, 2, c.dev_addr), -1) << c.size;
    }
    EXPECT_EQ(vesk_sim_dma_tx_in_flight(), 0u);
    EXPECT_EQ(kt4n_vesk_atomic_read(&hal->rec->dma_pool.left), left);
}

// Host memory is mapped for the device, filled at its bus address plus the
// GTT base, and unmapped once the request is over.
TEST_F(VeskdmaFillTest, HostSegmentsAreMappedFilledAndUnmapped)
{
    vesk_sim_dma_remove_channels();
    ASSERT_EQ(vesk_sim_dma_add_channels(hal->dev, "vesk-dma", 1, &ops, this), 0);
    hal->rec->chip.gtt_dev_base = 0x800000000000ull;
    std::vector<uint32_t> host(0x1000);
    uint64_t addr[] = {(uint64_t)(uintptr_t)(host.data() + 4), base};
    uint32_t value[] = {0xabcdabcd, 0xabcdabcd};
    int32_t size[] = {0x100, 0x40};
    size_t maps = vesk_sim_dma_maps_made();
    EXPECT_EQ(kt4n_veskdma_memset(hal->dev, addr, value, size, 1, 0), 0);
    EXPECT_EQ(host[3], 0u);
    EXPECT_EQ(host[4], 0xabcdabcdu);
    EXPECT_EQ(host[4 + 0x3f], 0xabcdabcdu);
    EXPECT_EQ(host[4 + 0x40], 0u);
    EXPECT_EQ(vesk_sim_dma_maps_made(), maps + 1);
    EXPECT_EQ(vesk_sim_dma_live_mappings(), 0u);
    // A device address is neither mapped nor unmapped.
    EXPECT_EQ(kt4n_veskdma_memset(hal->dev, addr + 1, value, size + 1, 1, 1), 0);
    EXPECT_EQ(vesk_sim_dma_maps_made(), maps + 1);
}

// Buffers of host memory are filled through scatter tables over their
// pages: user pages are pinned for the request and put afterwards, vmalloc
// pages are resolved and never put.
TEST_F(VeskdmaFillTest, ScatterGatherBuffersArePinnedFilledAndReleased)
{
    vesk_sim_dma_remove_channels();
    ASSERT_EQ(vesk_sim_dma_add_channels(hal->dev, "vesk-dma", 1, &ops, this), 0);
    // 0x10 bytes into a page, 0x1000 long: two pages.
    std::vector<uint8_t> user(0x4000, 0xee);
    uint8_t *start = user.data() + (0x1000 - ((uintptr_t)user.data() & 0xfff)) + 0x10;
    auto *vm = static_cast<uint8_t *>(kt4n_vesk_vmalloc(0x2000));
    ASSERT_NE(vm, nullptr);
    std::memset(vm, 0xee, 0x2000);
    uint64_t addr[] = {(uint64_t)(uintptr_t)start, (uint64_t)(uintptr_t)vm};
    uint32_t value[] = {0x44332211, 0x44332211};
    int32_t size[] = {0x1000, 0x2000};
    size_t maps = vesk_sim_dma_maps_made();
    EXPECT_EQ(kt4n_veskdma_memset_sg(hal->dev, addr, value, size, 2), 0);
    EXPECT_EQ(start[-1], 0xee);
    EXPECT_EQ(start[0], 0x11);
    EXPECT_EQ(start[0xfff], 0x44);
    EXPECT_EQ(start[0x1000], 0xee);
    EXPECT_EQ(vm[0], 0x11);
    EXPECT_EQ(vm[0x1fff], 0x44);
    size_t vm_pages = (((uintptr_t)vm & 0xfff) + 0x2000 + 0xfff) / 0x1000;
    EXPECT_EQ(vesk_sim_dma_maps_made(), maps + 2 + vm_pages); // a page each
    EXPECT_EQ(vesk_sim_dma_live_mappings(), 0u);
    EXPECT_EQ(vesk_sim_pages_pinned(), 0);
    EXPECT_EQ(vesk_sim_dma_tx_in_flight(), 0u);
    kt4n_vesk_vfree(vm);

    int32_t bad[] = {0x1000, -1};
    vesk_sim_log_clear();
    EXPECT_EQ(kt4n_veskdma_memset_sg(hal->dev, addr, value, bad, 2), -1);
    EXPECT_TRUE(Logged("prepare memset_sg failed"));
    EXPECT_EQ(vesk_sim_pages_pinned(), 0);
    EXPECT_EQ(vesk_sim_dma_live_mappings(), 0u);
}

// The engine never reports: the wait ends after 60000 jiffies, the channel
// is stopped, and a completion that arrives afterwards finds nothing of the
// request (the address sanitizer would see a use after free).
TEST_F(VeskdmaFillTest, TimeOutStopsTheChannelBeforeFreeing)
{
    vesk_sim_dma_remove_channels();
    ASSERT_EQ(vesk_sim_dma_add_channels(hal->dev, "vesk-dma", 1, &ops, this), 0);
    vesk_sim_set_wait_grace_ms(0);
    late = true;
    uint64_t addr[] = {base, base + 0x1000};
    uint32_t value[] = {3, 3};
    int32_t size[] = {64, 64};
    uint64_t before = vesk_sim_clock_ns();
    vesk_sim_log_clear();
    EXPECT_EQ(kt4n_veskdma_memset(hal->dev, addr, value, size, 2, 1), -2);
    EXPECT_TRUE(Logged("transfer timeout"));
    EXPECT_GE(vesk_sim_clock_ns() - before, 60000ull * 1000000ull / VESK_HZ);
    EXPECT_EQ(vesk_sim_dma_tx_in_flight(), 0u);
    ASSERT_EQ(held.size(), 2u);
    for (vesk_dma_tx *tx : held)
        vesk_sim_dma_tx_done(tx); // too late: ignored
    // The channel serves the next request.
    late = false;
    EXPECT_EQ(kt4n_veskdma_memset(hal->dev, addr, value, size, 2, 1), 0);
}

} // namespace
