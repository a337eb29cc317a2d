// jx6q and jx6 back-ends: chip init, the hardware start as a register
// journal, the PLLs, the interrupt dispatch, the host-memory window, the
// board queries and the bounded monitors.
#include "jx6_fixture.h"

namespace halt {
namespace {

constexpr uint32_t kSys = KT4N_HAL_MOD_SYS;

// Packs the divider fields as the PLL registers hold them. They are only ORed in, so keep must
// have its bits from 13 up clear. For 1000 MHz (fbdiv 80, prediv 2, postdiv 1) the word is
// 0x28082000.
uint32_t pll_word(uint32_t keep, const jx6_pllcfg &r)
{
    return keep | uint32_t(r.fbdiv) << 23 | uint32_t(r.prediv) << 18 | uint32_t(r.postdiv) << 13;
}

// Shared by the interrupt tests in this file, so each one sets it to zero before it dispatches.
int calls = 0;
void count_call(void *) { calls++; }

// Chip init is called here and not by make_chip for two reasons: the module parameters have to be
// set before it runs, and make_chip would clear the journal after it, losing the DDR words checked
// below.
TEST_F(Jx6Test, Jx6qChipInitConstantsAndDdrControllers)
{
    gpu_core_num = 2;
    nulldisplay_drm_pipe_num = 3;
    make_chip(KT4N_CHIP_JX6Q, false);
    vesk_sim_journal_clear();
    hal_chip_init(rec_);
    const kt4n_hal_chip &c = rec_->chip;
    EXPECT_STREQ(c.chip_name, "jx6q");
    EXPECT_EQ(c.irq_count, 34u);
    EXPECT_EQ(c.apu_mem_size, 0x80000000ull);
    EXPECT_EQ(c.gtt_base, 0x4000000000ull);
    EXPECT_EQ(c.gtt_dev_base, 0x1800000000ull);
    EXPECT_EQ(c.sys_reg_offset, 0x3200c00ull);
    EXPECT_EQ(c.support_dmar, 1);
    EXPECT_EQ(c.pcie_fixup_pre, 1);
    // The 5 is the sum of the 2 DRM and 3 VKMS devices, the 3 being nulldisplay_drm_pipe_num from
    // above.
    EXPECT_EQ(c.dev_nums[KT4N_DEV_DPU], 5);
    EXPECT_EQ(c.dev_nums[KT4N_DEV_VKMS], 3);
    EXPECT_EQ(c.dev_nums[KT4N_DEV_DRM], 2);
    EXPECT_EQ(c.dev_nums[KT4N_DEV_VPU], 6);
    // The feature block is compared as seven raw words; memcpy reads them without casting the
    // structure to another type.
    uint32_t feature[7];
    memcpy(feature, &c.gpu_feature, sizeof(feature));
    EXPECT_EQ(feature[0], 0x8810u);
    EXPECT_EQ(feature[6], 0x10000u);
    EXPECT_EQ(c.ops.pdp_sys_reset, nullptr);
    EXPECT_NE(c.ops.mcufw_comm_irq_trigger, nullptr);
    // The DDR controllers' words, in order, at raw BAR-0 offsets.
    std::vector<Access> ddr;
    // writes() gives module ~0u to an offset outside the register map and puts the offset itself
    // in reg, which is how these words are told apart from ordinary register writes.
    for (const Access &a : writes())
        if (a.module == ~0u)
            ddr.push_back(a);
    const std::vector<Access> want = {
        {~0u, 0xd09318, 0xaaaa00},  {~0u, 0xd0931c, 0xaaaaaa},  {~0u, 0xe09318, 0xaaaa00},  {~0u, 0xe0931c, 0xaaaaaa},
        {~0u, 0x2d09318, 0xaaaa00}, {~0u, 0x2d0931c, 0xaaaaaa}, {~0u, 0x2e09318, 0xaaaa00}, {~0u, 0x2e0931c, 0xaaaaaa},
    };
    EXPECT_EQ(ddr, want);
    EXPECT_EQ(vesk_sim_window_mappings(regs_), 1); // only the record's own mapping

    // The device counts are worked out during chip init, so the new setting shows only after a
    // deinit and a second init. Both counts then become 6.
    gpu_nulldisplay = 1;
    hal_chip_deinit(rec_);
    hal_chip_init(rec_);
    EXPECT_EQ(rec_->chip.dev_nums[KT4N_DEV_DPU], 6);
    EXPECT_EQ(rec_->chip.dev_nums[KT4N_DEV_VKMS], 6);
}

TEST_F(Jx6Test, ChipInitWithoutLocksLeavesNoHooks)
{
    make_chip(KT4N_CHIP_JX6Q, false);
    // With the allocation failure armed, chip init has to leave the hook table empty and both
    // locks null. hal_hw_init must then refuse with an error instead of calling a null hook, and
    // TearDown skips the deinit because the mutex is null.
    vesk_sim_fail_alloc(0, 1);
    hal_chip_init(rec_);
    EXPECT_EQ(rec_->chip.ops.hw_init, nullptr);
    EXPECT_EQ(rec_->mutex, nullptr);
    EXPECT_EQ(rec_->lock, nullptr);
    EXPECT_EQ(hal_hw_init(rec_), -VESK_EINVAL);
}

TEST_F(Jx6Test, Jx6qHardwareInitJournal)
{
    make_chip(KT4N_CHIP_JX6Q);
    gpu_mc_mode = 1;
    apu_nums = 0;
    // Efuse byte 0x05: valid, level 2 (1250 MHz); performance mode asks 1100.
    poke(kSys, 47, 0x05);
    rec_->pwr_custom.pwr_ctrl_mode = 0xf2;
    rec_->pwr_custom.performance_mode_freq = 1100;
    vesk_sim_set_iommu_enable(true);
    // Cleared just before the start, so the single write to register 180 and the tail compared
    // below come from hal_hw_init alone.
    vesk_sim_journal_clear();
    ASSERT_EQ(hal_hw_init(rec_), 0);
    EXPECT_EQ(rec_->gpu_init_freq, 1100u);
    EXPECT_EQ(rec_->gpu_efuse_freq, 1250u);
    EXPECT_EQ(rec_->gpu_custom_freq, 1100u);
    EXPECT_EQ(rec_->gpu_efuse_is_valid, 1);
    // The GPU PLL drove the GPU, so the ECO PLL got 1100 MHz and took over.
    EXPECT_EQ(sys(85) & 1, 1u);
    EXPECT_EQ(jx6_soc_getpll(rec_, KT4N_PLL_GPU), 1100);
    EXPECT_EQ(writes_to(kSys, 180), std::vector<uint32_t>{0x24900000u});
    EXPECT_EQ(sys(45) & 0xf0fe, 0xf0feu);
    EXPECT_EQ(jx6_soc_getpll(rec_, KT4N_PLL_DBUS), 400);
    EXPECT_EQ(rec_->host_mem_size, ~0ull);

    // The tail of the start, in order.
    std::vector<Access> w = writes();
    // This has to stop the test on a short journal, since w.end() - 10 would otherwise point
    // before the start of the vector.
    ASSERT_GE(w.size(), 10u);
    // Only the last ten writes are compared, so the PLL steps before them may change in number
    // without breaking this check.
    const std::vector<Access> tail(w.end() - 10, w.end());
    const std::vector<Access> want = {
        {kSys, 146, 1},
        {kSys, 182, 1u << 26},
        {KT4N_HAL_MOD_TOP, 0, 1u << 24},
        {KT4N_HAL_MOD_TOP, 1, 0},
        {KT4N_HAL_MOD_TOP, 2, 0},
        {KT4N_HAL_MOD_TOP, 3, 0},
        {kSys, 76, 1u << 8},
        {KT4N_HAL_MOD_AXI_DMA_2ND, 48, 1u << 8},
        {kSys, 167, 0xffffffffu},
        {KT4N_HAL_MOD_PCIE_CFG, 0, 0xf0000},
    };
    EXPECT_EQ(tail, want);
}

TEST_F(Jx6Test, GpuInitialFrequencyFromCustomAndEfuse)
{
    make_chip(KT4N_CHIP_JX6Q);
    struct Case {
        uint8_t mode;
        uint16_t perf;
        uint32_t efuse;
        bool ready;
        uint32_t init, limit;
        bool valid;
    };
    // With a valid efuse byte the result is the lower of request and limit: 1100 under 1250 stays
    // 1100, and 1300 is cut to 1250. With an invalid or unready efuse the limit is recorded as
    // 1000 but not applied, so a request of 1100 still gives 1100. Mode 0x02 ignores the request
    // and gives 1000.
    const Case cases[] = {
        {0xf2, 1100, 0x05, true, 1100, 1250, true},   // limit above the request
        {0xf2, 1300, 0x03, true, 1250, 1250, true},   // limit below it
        {0xf2, 1100, 0x04, true, 1100, 1000, false},  // invalid byte: custom alone
        {0x02, 1100, 0x05, true, 1000, 1250, true},   // no valid mode: 1000
        {0xf2, 0, 0x04, true, 1100, 1000, false},     // no performance value: 1100
        {0xf2, 1100, 0x05, false, 1100, 1000, false}, // efuse never ready
    };
    // All cases reuse one record, so each call has to overwrite the limit and the valid flag left
    // by the case before it.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << unsigned(c.mode) << " " << c.efuse);
        rec_->pwr_custom.pwr_ctrl_mode = c.mode;
        rec_->pwr_custom.performance_mode_freq = c.perf;
        poke(kSys, 47, c.efuse);
        // make_chip left this ready flag at 1. The last case clears it, which makes the read give
        // up and log the time-out looked for after the loop.
        poke(kSys, 48, c.ready ? 1 : 0);
        EXPECT_EQ(jx6q_soc_gpupll_init(rec_), c.init);
        EXPECT_EQ(rec_->gpu_efuse_freq, c.limit);
        EXPECT_EQ(rec_->gpu_efuse_is_valid, c.valid);
    }
    EXPECT_GE(line("[EFUSE][READ] wait read rdy time out!"), 0);
}

TEST_F(Jx6Test, PllSettingsForATableOfFrequencies)
{
    make_chip(KT4N_CHIP_JX6Q);
    struct Case {
        uint32_t mhz;
        uint8_t post, fb, pre;
    };
    // The rows fit 50 * fbdiv / prediv, divided again by 2 * postdiv unless postdiv is 0. For 100
    // MHz that is 50 * 24 / 1 / 12; for 1350 MHz, 50 * 54 / 2 with no further division.
    const Case cases[] = {{100, 6, 24, 1},   {150, 4, 24, 1},  {250, 4, 40, 1}, {300, 2, 24, 1},
                          {700, 2, 56, 1},   {750, 1, 30, 1},  {950, 1, 38, 1}, {1000, 1, 80, 2},
                          {1300, 1, 104, 2}, {1350, 0, 54, 2}, {1400, 0, 56, 2}};
    // Tracks which PLL should drive the GPU. It starts false because the GPU PLL is in use after
    // chip init, and it flips on each successful change, so the order of the cases matters for the
    // register checks but not for the dividers.
    bool eco = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mhz);
        const jx6_pllcfg *r = jx6_pllcfg_find(c.mhz);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->mhz, c.mhz);
        EXPECT_EQ(r->postdiv, c.post);
        EXPECT_EQ(r->fbdiv, c.fb);
        EXPECT_EQ(r->prediv, c.pre);
        EXPECT_EQ(jx6_pll_word_mhz(pll_word(0, *r), JX6_PLL_MAIN), c.mhz);
        // Each change goes to the PLL not in use, which then drives the GPU.
        set_pll_gpu(dev_, c.mhz);
        eco = !eco;
        EXPECT_EQ(sys(85) & 1, eco ? 1u : 0u);
        EXPECT_EQ(jx6_soc_getpll(rec_, KT4N_PLL_GPU), static_cast<int>(c.mhz));
        EXPECT_EQ(sys(eco ? 84 : 4) & (eco ? JX6_ECO_PD : JX6_PLL_PD), 0u); // powered up again
    }
    // 50 and 1450 lie outside the range tried above, and 1375 falls between the table's 1350 and
    // 1400. There is no rounding to a neighbour. set_pll_gpu returns nothing to check here, so the
    // empty journal is the proof that it refused; the call by name reports the error.
    for (uint32_t bad : {50u, 1375u, 1450u}) {
        EXPECT_EQ(jx6_pllcfg_find(bad), nullptr);
        vesk_sim_journal_clear();
        set_pll_gpu(dev_, bad);
        EXPECT_TRUE(writes().empty());
        EXPECT_EQ(jx6_soc_set_pll_by_name(rec_, "GPU", bad), -VESK_EINVAL);
    }
    // Word edge cases of the formula.
    EXPECT_EQ(jx6_pll_word_mhz(40u << 23 | 1u << 18 | 1u << 13, JX6_PLL_MAIN), 1000u);
    // A postdiv of 0 means no division, giving 50 * 40 = 2000. A prediv of 0, next, must yield 0
    // and not a division by zero.
    EXPECT_EQ(jx6_pll_word_mhz(40u << 23 | 1u << 18, JX6_PLL_MAIN), 2000u);
    EXPECT_EQ(jx6_pll_word_mhz(40u << 23 | 1u << 13, JX6_PLL_MAIN), 0u);
    EXPECT_EQ(jx6_soc_getpll(rec_, 6), -1);
    EXPECT_EQ(jx6_soc_getpll(rec_, 9), -1);
    EXPECT_EQ(jx6_soc_set_pll_by_name(rec_, "NPU", 500), 0);
}

TEST_F(Jx6Test, GpuPllThatNeverLocksKeepsTheOldSource)
{
    make_chip(KT4N_CHIP_JX6Q);
    // Undoes the all-ones lock status from make_chip. The GPU PLL is in use at this point, so the
    // change to 800 is tried on the ECO PLL, and the selector bit must stay 0 when that one fails
    // to lock.
    poke(kSys, 1, 0);
    set_pll_gpu(dev_, 800);
    EXPECT_EQ(sys(85) & 1, 0u);
    EXPECT_GE(line("PLL_ECO Lock Fail"), 0);
    EXPECT_GE(line("PLL_ECO Lock Fail dump regs"), 0);
}

TEST_F(Jx6Test, FixedPllsRetryThreeTimesAndReleaseTheReset)
{
    make_chip(KT4N_CHIP_JX6Q);
    poke(kSys, 1, 0);
    poke(kSys, 3, 0); // VPU PLL off its 650 MHz
    jx6_soc_setpll(rec_, KT4N_PLL_VPU, 400);
    // The lock status is zero throughout, so no attempt can succeed. Even so the reset bit has to
    // end up released and the word has to hold 650 MHz, the PLL's own frequency, not the 400 that
    // was asked for.
    EXPECT_EQ(vesk_sim_log_count_matching("PLL Lock Fail."), 2u);
    EXPECT_EQ(sys(3) & JX6_PLL_RESET, 0u);
    EXPECT_EQ(jx6_pll_word_mhz(sys(3), JX6_PLL_MAIN), 650u);
    // A PLL at its own frequency is left alone whatever is asked.
    vesk_sim_journal_clear();
    // The lock status still reads zero here, so the decision to do nothing rests on the frequency
    // already in the word and not on the lock.
    jx6_soc_setpll(rec_, KT4N_PLL_VPU, 400);
    EXPECT_TRUE(writes().empty());
}

TEST_F(Jx6Test, Jx6qInterruptDispatchUnderTheGlobalMask)
{
    make_chip(KT4N_CHIP_JX6Q);
    // The test allocates this lock itself and has to do so before irq_init and the enable calls;
    // it also frees it at the end and clears the pointer.
    rec_->irq_en_lock = kt4n_vesk_spinlock_alloc();
    rec_->chip.ops.irq_init(rec_);
    calls = 0;
    ASSERT_EQ(kt4n_hal_set_irq_handler(dev_, 16, count_call, nullptr), 0);
    ASSERT_EQ(kt4n_hal_dev_enable_irq(dev_, 16), 0);
    // Id 32 gets a handler but is not enabled. Were its group dispatched, the all-ones status set
    // below would be the way to it.
    ASSERT_EQ(kt4n_hal_set_irq_handler(dev_, 32, count_call, nullptr), 0);
    poke(kSys, 14, 0x10000);    // group 0: id 16
    poke(kSys, 18, 0xffffffff); // group 4 is never read
    vesk_sim_journal_clear();
    EXPECT_EQ(rec_->chip.ops.irq_handler(0, rec_), kt4n_VESK_IRQ_HANDLED);
    EXPECT_EQ(calls, 1);
    // The global mask takes one write on entry and one on exit, whatever is pending. The jx6 has
    // no such single switch in its dispatch and masks its groups one by one.
    EXPECT_EQ(writes_to(kSys, 204), (std::vector<uint32_t>{1u << 30, 0}));
    EXPECT_EQ(reads_of(kSys, 18), 0u);
    EXPECT_EQ(sys(14), 0x10000u); // handlers clear their own status

    // Over-heat: enabled by the set-up, logged and cleared.
    poke(kSys, 34, 0x80000000u);
    rec_->chip.ops.irq_handler(0, rec_);
    EXPECT_GE(line("overheat have occured"), 0);
    EXPECT_EQ(sys(34) & 0x80000000u, 0u);
    // Disabled, it stays pending.
    vesk_sim_log_clear();
    // Id 33 is the over-heat source that arrives as bit 31 of register 34. The log was cleared
    // just before, since the line from the first dispatch would otherwise satisfy the search
    // below.
    kt4n_hal_dev_disable_irq(dev_, 33);
    poke(kSys, 34, 0x80000000u);
    rec_->chip.ops.irq_handler(0, rec_);
    EXPECT_LT(line("overheat"), 0);
    EXPECT_EQ(sys(34) & 0x80000000u, 0x80000000u);

    // Id 24 is translated to 17, while its neighbour 23 passes through unchanged.
    EXPECT_EQ(jx6q_soc_find_chip_irq(rec_, 24), 17);
    EXPECT_EQ(jx6q_soc_find_chip_irq(rec_, 23), 23);
    // Mode 2 picks by gpu_core_index and leaves index at 0: core 3 gives 10 and core 7 gives 8.
    // Mode 1 picks by the index argument, where 2 gives 10. Mode 3 gives 11.
    struct {
        uint32_t mode, core_index, index, irq;
    } gpu[] = {{2, 3, 0, 10}, {1, 0, 2, 10}, {3, 0, 0, 11}, {4, 0, 3, 8}, {2, 7, 0, 8}};
    for (auto &g : gpu) {
        gpu_mc_mode = g.mode;
        gpu_core_index = g.core_index;
        EXPECT_EQ(jx6q_soc_get_gpu_irq(rec_, g.index), g.irq);
    }
    kt4n_vesk_spinlock_free(rec_->irq_en_lock);
    rec_->irq_en_lock = nullptr;
}

TEST_F(Jx6Test, MsiSequenceAndMcuDoorbell)
{
    make_chip(KT4N_CHIP_JX6Q);
    // Bit 4 is set beforehand to show that the sequence keeps the other bits: bit 0 goes low and
    // then high, so 0x10 is followed by 0x11. This happens once after each all-ones write. The
    // poke itself does not enter the journal, so the whole journal can be compared.
    poke(kSys, 182, 0x10);
    rec_->chip.ops.enable_msi_mode(rec_);
    const std::vector<Access> want = {
        {kSys, 183, 0xffffffffu}, {kSys, 182, 0x10}, {kSys, 182, 0x11},
        {kSys, 203, 0xffffffffu}, {kSys, 182, 0x10}, {kSys, 182, 0x11},
    };
    EXPECT_EQ(writes(), want);
    vesk_sim_journal_clear();
    EXPECT_EQ(rec_->chip.ops.mcufw_comm_irq_trigger(rec_), 0);
    EXPECT_EQ(peek(KT4N_HAL_MOD_BMC, 59), 1u << 8);
    EXPECT_EQ(sys(34), 1u << 30);
}

TEST_F(Jx6Test, HostMemoryWindowAndGttConversions)
{
    make_chip(KT4N_CHIP_JX6Q);
    // Memory ranges are handed over as page numbers, so a GiB is 2^30 / 2^12 = 262144 pages.
    const uint64_t gib = 1ull << 30, pages = gib >> 12;
    struct Case {
        uint64_t lo, hi, base, size;
    };
    // The window is 256 GiB long and ends at the top of memory when memory reaches beyond it: 300
    // - 256 puts the base at 44 GiB. Memory ending at 64 GiB fits in a window from 0, so the base
    // stays 0.
    const Case cases[] = {{4, 300, 44 * gib, 256 * gib}, {4, 64, 0, 256 * gib}};
    vesk_sim_set_kallsyms("memblock", 0x1000);
    vesk_sim_set_dev_node(0);
    for (const Case &c : cases) {
        uint64_t s = c.lo * pages, e = c.hi * pages;
        vesk_sim_set_mem_ranges(&s, &e, 1);
        jx6q_soc_host_mem_window(rec_);
        EXPECT_EQ(rec_->host_mem_base, c.base);
        EXPECT_EQ(rec_->host_mem_size, c.size);
    }
    // Without the symbol the window stays and the reason is logged.
    vesk_sim_set_kallsyms(nullptr, 0);
    // 7 is no base the calculation would give, so finding it unchanged proves that the function
    // left early.
    rec_->host_mem_base = 7;
    jx6q_soc_host_mem_window(rec_);
    EXPECT_EQ(rec_->host_mem_base, 7u);
    EXPECT_GE(line("memblock symbol is not available"), 0);

    rec_->host_mem_base = 0;
    // The conversion is more than adding a base: with host_mem_base 0, address bit 35
    // (0x800000000) comes out as bit 37 (0x2000000000) above the GTT device base.
    EXPECT_EQ(jx6q_soc_get_gtt_dev_addr(rec_, 0x800000000ull), 0x1800000000ull + 0x2000000000ull);
    // Round trips have to return the same address with a nonzero host base as well. 0x123456789 is
    // not page aligned, so the offset inside the page has to survive too.
    for (uint64_t p : {0ull, 0x800000000ull, 0x123456789ull, 0x3fffffff000ull}) {
        rec_->host_mem_base = 0x100000000ull;
        uint64_t cpu = p + rec_->host_mem_base;
        EXPECT_EQ(jx6q_soc_get_cpu_paddr_by_gtt_paddr(rec_, jx6q_soc_get_gtt_dev_addr(rec_, cpu)), cpu);
    }
}

TEST_F(Jx6Test, DisplayClockSelector)
{
    make_chip(KT4N_CHIP_JX6Q);
    // Both registers start with bits set so that clearing shows: 0x300 loses bit 9 and becomes
    // 0x100, and 0x2000 becomes 0. The next call for pipe 1 therefore starts from 0 in register
    // 164.
    poke(kSys, 163, 0x300);
    poke(kSys, 164, 0x2000);
    EXPECT_EQ(rec_->chip.ops.pdp_video_set(rec_, 0, 5), 0);
    EXPECT_EQ(sys(163), 0x100u);
    EXPECT_EQ(sys(164), 0u);
    vesk_sim_journal_clear();
    EXPECT_EQ(rec_->chip.ops.pdp_video_set(rec_, 1, 6), 0);
    EXPECT_EQ(writes(), (std::vector<Access>{{kSys, 164, 0x20200}}));
    vesk_sim_journal_clear();
    // This chip has no pipe 2 for the selector, so the call fails before it touches a register. On
    // jx6 the same pipe is accepted.
    EXPECT_EQ(rec_->chip.ops.pdp_video_set(rec_, 2, 4), -VESK_ENODEV);
    EXPECT_TRUE(writes().empty());
}

TEST_F(Jx6Test, BoardQueriesMemsizeAndTemperature)
{
    make_chip(KT4N_CHIP_JX6Q);
    // These limits decide both when a reading counts as invalid and what value is returned in its
    // place.
    rec_->temp_valid_max = 125;
    rec_->temp_valid_min = -45;
    // The temperature is in the upper byte of the low half-word: 0x2d is 45 degrees. A valid value
    // is accepted after a single read, as the count below checks.
    poke(KT4N_HAL_MOD_BMC, 39, 0x2d00);
    EXPECT_EQ(rec_->chip.ops.get_chip_temperature(rec_), 45);
    EXPECT_EQ(reads_of(KT4N_HAL_MOD_BMC, 39), 1u);
    // All ones is not taken as -1 degree. It is read again, with five retry lines logged, and then
    // reported as the upper limit.
    poke(KT4N_HAL_MOD_BMC, 39, 0xffffffffu);
    EXPECT_EQ(rec_->chip.ops.get_chip_temperature(rec_), 125);
    EXPECT_EQ(vesk_sim_log_count_matching("hw register is invalid and need retry"), 5u);
    EXPECT_GE(line("invalid[over high]"), 0);
    poke(KT4N_HAL_MOD_BMC, 38, 0x8000); // -128: clamped low
    EXPECT_EQ(rec_->chip.ops.get_board_temperature(rec_), -45);
    EXPECT_GE(line("temp1[0x8000]"), 0);
    // The glue's test override stands in for a valid and a clamped reading.
    vesk_sim_set_test_temp(99);
    // The chip register is made valid again while the board register keeps its out-of-range
    // 0x8000, so the override is tried over both kinds of reading.
    poke(KT4N_HAL_MOD_BMC, 39, 0x2d00);
    EXPECT_EQ(rec_->chip.ops.get_chip_temperature(rec_), 99);
    EXPECT_EQ(rec_->chip.ops.get_board_temperature(rec_), 99);
    vesk_sim_set_test_temp(0);

    // Without board data the MCU's memory word gives units x size.
    ASSERT_TRUE(hwinfo_is_old_version(rec_));
    poke(KT4N_HAL_MOD_BMC, 28, 0x24);
    EXPECT_EQ(rec_->chip.ops.get_memsize(rec_), 8);
    EXPECT_EQ(rec_->chip.ops.custom_zoom_is_enable(rec_, 8), -1);
    uint8_t edid[256];
    EXPECT_EQ(rec_->chip.ops.custom_hdmi_edid_data(rec_, 2, edid), -1);
    // With 25 entries, index 24 is the last one; its 1400 MHz is also the highest frequency in the
    // PLL test.
    EXPECT_EQ(jx6_soc_get_opp_tbl_size(rec_), 25);
    const jx6_opp *opp = static_cast<const jx6_opp *>(jx6_soc_get_opp_tbl(rec_));
    EXPECT_EQ(opp[24].hz, 1400000000u);
    EXPECT_EQ(opp[24].microvolt, 880000u);
}

// Without board data the display flags come from the MCU firmware's word,
// read through the jx6q's bmc block, once that firmware is valid.
TEST_F(Jx6Test, Jx6qDisplayFlagsUnderOldBoardData)
{
    make_chip(KT4N_CHIP_JX6Q);
    ASSERT_TRUE(hwinfo_is_old_version(rec_));
    // The flag word is set before the firmware counts as valid, so the -1 results come from the
    // missing 0x100 in register 28 and not from an empty word. Afterwards 0x2 raises only the
    // dp2vga flag and 0x1 only the hdmi2dvi flag.
    poke(KT4N_HAL_MOD_BMC, 23, 0x2);
    EXPECT_EQ(rec_->chip.ops.getflag_dp2vga(rec_, 0), -1) << "firmware not valid";
    EXPECT_EQ(rec_->chip.ops.getflag_hdmi2dvi(rec_, 0), -1);
    poke(KT4N_HAL_MOD_BMC, 28, 0x100);
    EXPECT_NE(rec_->chip.ops.getflag_dp2vga(rec_, 0), 0);
    EXPECT_EQ(rec_->chip.ops.getflag_hdmi2dvi(rec_, 0), 0);
    poke(KT4N_HAL_MOD_BMC, 23, 0x1);
    EXPECT_EQ(rec_->chip.ops.getflag_dp2vga(rec_, 0), 0);
    EXPECT_NE(rec_->chip.ops.getflag_hdmi2dvi(rec_, 0), 0);
}

// The jx6q map places the monitors' registers where the chip has them.
TEST_F(Jx6Test, Jx6qMonitorRegistersResolveToTheirOffsets)
{
    // Resolving a register needs the record's chip type and the map only, so chip init is left
    // out.
    make_chip(KT4N_CHIP_JX6Q, false);
    const struct {
        uint32_t module;
        int32_t reg;
        uint64_t bar_offset;
    } regs[] = {
        {KT4N_HAL_MOD_DPU0, 505, 0x120c14},        {KT4N_HAL_MOD_DPU1, 505, 0x130c14},
        {KT4N_HAL_MOD_DPU0, 603, 0x1209a4},        {KT4N_HAL_MOD_DPU1, 616, 0x1309d8},
        {KT4N_HAL_MOD_VPU4, 442, 0x2121140},       {KT4N_HAL_MOD_VPU4, 444, 0x2121148},
        {KT4N_HAL_MOD_VPU5, 455, 0x2131174},       {KT4N_HAL_MOD_BS_DDR0, 0, 0xd021ec},
        {KT4N_HAL_MOD_BS_DDR0, 1, 0xd021ec},       {KT4N_HAL_MOD_BS_DDR0 + 1, 2, 0xd041f0},
        {KT4N_HAL_MOD_BS_DDR0 + 2, 3, 0xe021ac},   {KT4N_HAL_MOD_BS_DDR0 + 3, 18, 0xe041e8},
        {KT4N_HAL_MOD_BS_DDR0 + 4, 19, 0x2d021a4}, {KT4N_HAL_MOD_BS_DDR0 + 5, 20, 0x2d041a8},
        {KT4N_HAL_MOD_BS_DDR0 + 6, 3, 0x2e021ac},  {KT4N_HAL_MOD_BS_DDR0 + 7, 3, 0x2e041ac},
    };
    for (const auto &r : regs)
        EXPECT_EQ(off(r.module, r.reg), r.bar_offset) << "module " << r.module << " reg " << r.reg;
    // Each index here is one past the highest that resolves in the table above, 616 and 20, so an
    // off-by-one in a map length shows up. A failed lookup returns 1.
    uint32_t info[2];
    EXPECT_EQ(hal_get_reg_info(rec_, KT4N_HAL_MOD_DPU0, 617, info), 1);
    EXPECT_EQ(hal_get_reg_info(rec_, KT4N_HAL_MOD_BS_DDR0, 21, info), 1);
    EXPECT_EQ(hal_get_reg_info(rec_, KT4N_HAL_MOD_OLD_BMC, 23, info), 1) << "no old bmc block on jx6q";
}

TEST_F(Jx6Test, MonitorsAreBoundedAndTheWindowIsComputedIn64Bits)
{
    make_chip(KT4N_CHIP_JX6Q);
    // DATABUS at 1000 MHz: 10 s would be 10^10 cycles, beyond the register.
    jx6_pllcfg r = *jx6_pllcfg_find(1000);
    // The bus clock sets the cycles per millisecond: 1000 MHz gives 1000000. A 32-bit register
    // holds at most 4294967295 cycles, so the longest whole window is 4294 ms, or 4294000000
    // cycles.
    poke(kSys, 5, pll_word(0, r));
    poke(KT4N_HAL_MOD_VPU4, 445, 0x1000); // cores 2 and 3 done at once
    poke(KT4N_HAL_MOD_VPU5, 445, 0x1000);
    std::vector<char> buf(4096);
    uint64_t pos = 0;
    // This is the total of simulated delays, so the limits below bound the requested waiting and
    // do not depend on how fast the test machine is.
    uint64_t t0 = vesk_sim_delay_total_ns();
    rec_->chip.ops.get_axi_bandwidth_info(rec_, buf.data(), &pos, 10000, 0);
    EXPECT_EQ(writes_to(KT4N_HAL_MOD_VPU4, 444), std::vector<uint32_t>{4294u * 1000000u});
    // The display units get the window too, each write taken by the strobe.
    EXPECT_EQ(writes_to(KT4N_HAL_MOD_DPU1, 604), std::vector<uint32_t>{4294u * 1000000u});
    EXPECT_FALSE(writes_to(KT4N_HAL_MOD_DPU1, 505).empty());
    // The report has to name the shortened window and not the 10000 ms asked for, or its figures
    // would be read against the wrong time.
    EXPECT_NE(std::string(buf.data()).find("Monitor Time:4294 ms"), std::string::npos);
    EXPECT_LT(pos, buf.size());
    // Cores 0 and 1 whose counters never settle stop after bounded polls.
    EXPECT_LT(vesk_sim_delay_total_ns() - t0, 5 * (4 * 50 + 2 * (JX6_MONITOR_POLLS + 1) * 50 + 1000) * 1000000ull);

    // pos is the write position in the buffer, so setting it to zero makes the next report start
    // at the front again.
    pos = 0;
    t0 = vesk_sim_delay_total_ns();
    rec_->chip.ops.get_axi_latency_info(rec_, buf.data(), &pos, 1000000, 0);
    EXPECT_LT(vesk_sim_delay_total_ns() - t0, 20ull * (JX6_MONITOR_MAX_MS + 200) * 1000000ull);

    // Idle DDR counters: sixteen zero widths per block, no average, and the
    // report ends within its poll budget instead of about 128 s.
    pos = 0;
    t0 = vesk_sim_delay_total_ns();
    // With no valid width there is nothing to average, and the result has to be 0 without a
    // division by a zero count.
    EXPECT_EQ(rec_->chip.ops.get_ddr_bandwidth_statistics(rec_, buf.data(), &pos, 0, 0), 0);
    EXPECT_LT(vesk_sim_delay_total_ns() - t0, 2000000000ull);
    std::string text(buf.data());
    EXPECT_EQ(text.find("ddr_bs"), std::string::npos);
    EXPECT_NE(text.find("DDR[7] info"), std::string::npos);
}

TEST_F(Jx6Test, DdrStatisticsAverages)
{
    make_chip(KT4N_CHIP_JX6Q);
    // Every block gets the same load, so the averages equal the single values. 10737418 is one
    // percent of 2^30, rounded down; 20 of them make 214748360, which stays clear of bit 31.
    for (uint32_t l = 0; l < 8; l++) {
        poke(KT4N_HAL_MOD_BS_DDR0 + l, 3, 0x80000000u | (20u * 10737418u)); // write 0: 20 %
        poke(KT4N_HAL_MOD_BS_DDR0 + l, 4, 0x80000000u | (40u * 10737418u)); // read 0: 40 %
    }
    std::vector<char> buf(4096);
    uint64_t pos = 0;
    // The return value is write and read together, 20 + 40 = 60, while the text lists them apart.
    EXPECT_EQ(rec_->chip.ops.get_ddr_bandwidth_statistics(rec_, buf.data(), &pos, 0, 0), 60);
    std::string text(buf.data());
    EXPECT_NE(text.find("rddr_bs=40%"), std::string::npos);
    EXPECT_NE(text.find("wddr_bs=20%"), std::string::npos);
}

TEST_F(Jx6Test, Jx6ChipDiffersByItsTable)
{
    make_chip(KT4N_CHIP_JX6);
    const kt4n_hal_chip &c = rec_->chip;
    EXPECT_STREQ(c.chip_name, "jx6");
    EXPECT_EQ(c.irq_count, 24u);
    EXPECT_EQ(c.has_gtt_mem, 1);
    EXPECT_EQ(c.gtt_base, 0x800000000ull);
    EXPECT_EQ(c.ops.mcufw_comm_irq_trigger, nullptr);
    EXPECT_NE(c.ops.pdp_sys_reset, nullptr);

    EXPECT_EQ(jx6_soc_getpll(rec_, 6), -1);
    vesk_sim_journal_clear();
    // An unknown PLL id and a frequency missing from the table are both dropped before any write.
    // The call with 1000 further down shows that the same path does work for a listed frequency.
    jx6_soc_setpll(rec_, 9, 500);
    jx6_soc_setpll(rec_, KT4N_PLL_GPU, 1375);
    EXPECT_TRUE(writes().empty());
    EXPECT_GE(line("not support clock 1375"), 0);
    jx6_soc_setpll(rec_, KT4N_PLL_GPU, 1000);
    EXPECT_EQ(jx6_soc_getpll(rec_, KT4N_PLL_GPU), 1000);

    EXPECT_EQ(c.ops.pdp_video_set(rec_, 4, 4), -VESK_ENODEV);
    vesk_sim_journal_clear();
    // Pipe 2 succeeds without a register write on this chip, whereas pipe 4 is rejected, so a zero
    // result does not prove that a selector changed.
    EXPECT_EQ(c.ops.pdp_video_set(rec_, 2, 6), 0);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(c.ops.pdp_sys_reset(rec_, 18), 0);
    EXPECT_EQ(sys(34), 0x200000u);
    EXPECT_EQ(c.ops.trigger_mcu_intr(rec_, 3), -1);

    gpu_mc_mode = 3;
    EXPECT_EQ(c.ops.get_gpu_irq(rec_, 0), 11u);
    EXPECT_GE(line("default MC1  hal_irq=11"), 0);

    // Dispatch masks all four groups and restores the masks after.
    rec_->irq_en_lock = kt4n_vesk_spinlock_alloc();
    c.ops.irq_init(rec_);
    calls = 0;
    kt4n_hal_set_irq_handler(dev_, 0, count_call, nullptr);
    kt4n_hal_dev_enable_irq(dev_, 0);
    poke(kSys, 137, 0x1);
    // The mask is read after id 0 was enabled and before the dispatch, since the handler has to
    // put back exactly this value.
    uint32_t mask = sys(148);
    vesk_sim_journal_clear();
    c.ops.irq_handler(0, rec_);
    EXPECT_EQ(calls, 1);
    // Group 0 stands for the others here: all ones closes it while handlers run, then the saved
    // mask reopens it. Restoring a fixed value instead would change which sources are enabled.
    EXPECT_EQ(writes_to(kSys, 148), (std::vector<uint32_t>{0xffffffffu, mask}));
    kt4n_vesk_spinlock_free(rec_->irq_en_lock);
    rec_->irq_en_lock = nullptr;
}

} // namespace
} // namespace halt
