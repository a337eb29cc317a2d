// A jx8 SoC brought up and torn down in the module glue's order, and the
// helpers all jx8 variants share.
#include "jx8_fixture.h"

namespace halt {
namespace {

// Runs the whole life of a device with real return values checked at each bring-up step, then
// undoes the steps and checks that no device, mutex or lock remains.
TEST_F(Jx8Test, BringUpInTheModuleGluesOrder)
{
    make_jx8(JX8_LINK_CHIP0_DEVICE_ID, 0x100000000ull, false, false);
    // Registers 50 and 51 are the low and high halves of the VRAM's PCIe base: 0x20 above 0 gives
    // the 0x2000000000 expected below.
    poke(JX8_MOD_PCIE, 50, 0x00000000);
    poke(JX8_MOD_PCIE, 51, 0x20);
    // Has to be set before hal_chip_init, which installs the synchronisation hook according to it.
    raw_sync_enable = 1;

    hal_chip_init(rec_);
    ASSERT_EQ(hal_init_all_bars(rec_), 0);
    ASSERT_EQ(kt4n_hal_init_vram_total_size(dev_), 0);
    ASSERT_EQ(hal_vram_init(&rec_->vram_layout, 0, static_cast<int>(gpu_mc_mode), static_cast<int>(gpu_core_num)), 0);
    ASSERT_EQ(hal_pci_irq_setup(rec_), 0);
    ASSERT_EQ(hal_hw_init(rec_), 0);
    ASSERT_EQ(hal_devices_register(rec_), 0);

    EXPECT_EQ(rec_->vram_bar_len, 0x100000000ull);
    EXPECT_EQ(kt4n_hal_get_vram_pcie_base(dev_), 0x2000000000ull);
    EXPECT_EQ(kt4n_hal_get_vram_dev_base(dev_), 0x1000000000ull);
    EXPECT_EQ(rec_->vram_layout.zone_nums, 1);
    EXPECT_EQ(rec_->vram_layout.dpu_total_size, 0x40000000ull);
    EXPECT_EQ(rec_->vram_layout.vpu_total_size, 0x20000000ull);
    EXPECT_EQ(rec_->vram_layout.dma_total_size, 0x3200000ull);
    EXPECT_EQ(kt4n_cpu_paddr_to_gtt_paddr(dev_, 0x1000), 0x800000001000ull);
    for (int32_t r : {10, 11, 12})
        EXPECT_EQ(peek(JX8_MOD_SYS, r), 0xffffffffu) << "every source masked";
    EXPECT_TRUE(kt4n_hal_get_gpu_raw_enabled(dev_));
    // These are the units that hardware init requests to power on. The model in the fixture copies
    // each request to the status, so 1 shows that the request was made.
    for (uint32_t m : {73u, 74u, 75u, 76u, 78u, 79u, 80u, 92u})
        EXPECT_EQ(peek(m, 2), 1u) << "domain unit " << m << " powered on";
    EXPECT_EQ(vesk_sim_pdev_count(), 24u); // one GPU core by default
    EXPECT_TRUE(logged("hw init exit[0]"));

    // The DMA drivers synchronise through the installed hook.
    vesk_sim_journal_clear();
    kt4n_hal_sync_raw_intr(dev_, 0, 0);
    // One synchronisation is two writes to the same register, the second with bit 0 dropped:
    // 0x1fffff, then 0x1ffffe.
    EXPECT_EQ(writes_to(JX8_MOD_RAW, 0), (std::vector<uint32_t>{0x1fffff, 0x1ffffe}));

    // Teardown mirrors the bring-up, devices first and the chip last, since the earlier steps
    // still need the chip's state.
    hal_devices_unregister(rec_);
    hal_pci_irq_free(rec_);
    hal_chip_hw_deinit(rec_);
    hal_deinit_sys_bar(rec_);
    hal_chip_deinit(rec_);
    EXPECT_EQ(vesk_sim_pdev_count(), 0u);
    EXPECT_EQ(rec_->mutex, nullptr);
    EXPECT_EQ(rec_->lock, nullptr);
}

TEST_F(Jx8Test, GttAddressConversionsAndGpuMode)
{
    make_jx8();
    struct Case {
        uint64_t cpu, gtt;
    };
    // The conversion adds or subtracts 0x800000000000. In the last case the addition carries out
    // of bit 63, and the subtraction borrows it back, so the round trip still returns the original
    // address.
    const Case cases[] = {
        {0x1000, 0x800000001000ull},
        {0, 0x800000000000ull},
        {0xffff900000000000ull, 0x0000100000000000ull}, // wraps modulo 2^64
    };
    for (const Case &c : cases) {
        EXPECT_EQ(jx8_get_gtt_dev_addr(rec_, c.cpu), c.gtt);
        EXPECT_EQ(jx8_get_cpu_paddr_by_gtt_paddr(rec_, c.gtt), c.cpu);
        // Without a record both directions return 0, which is also the valid answer for GTT
        // address 0x800000000000, so callers cannot tell the two apart by the value.
        EXPECT_EQ(jx8_get_gtt_dev_addr(nullptr, c.cpu), 0u);
        EXPECT_EQ(jx8_get_cpu_paddr_by_gtt_paddr(nullptr, c.gtt), 0u);
    }
    // Register 180 lies beyond the system block of the jx8 map.
    EXPECT_EQ(jx8_set_gpu_mode(rec_, 1), KT4N_HAL_REG_UNRESOLVED);
    // The unresolved register has to be refused before anything reaches the BAR.
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(logged("entity id exceeds limitation! entity id:180 len:134"));
}

} // namespace
} // namespace halt
