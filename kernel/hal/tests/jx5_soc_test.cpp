// jx5 (and jx5k) back-end: the jx5 data record over the shared jx5w steps,
// its hardware start, interrupt table, zone sizes, BAR resize and GTT; a
// jx5 and a jx5w device side by side.
#include "jx6_fixture.h"

extern "C" {
#include "jx5w_soc.h"
}

namespace halt {
namespace {

// Drives the jx5 back-end through its chip hooks and checks the result in simulated registers, the
// log and a journal of register writes. Tests poke status registers to stand for hardware that is
// idle, locked or stuck, call a hook, then read back fields or count writes. The order matters:
// the journal and log are cleared just before the step under test, so an empty journal proves that
// a refused call touched no register.
constexpr uint32_t kSys = KT4N_HAL_MOD_SYS;

class Jx5Test : public Jx6Test {
protected:
    // Making the chip writes registers and logs as well, so both records are cleared after it.
    void SetUp() override
    {
        Jx6Test::SetUp();
        make_chip(KT4N_CHIP_JX5);
        vesk_sim_journal_clear();
        vesk_sim_log_clear();
    }
};

TEST_F(Jx5Test, ChipInitFromTheJx5Record)
{
    // Both variants must give the same record. SetUp has already initialised the chip, so it is
    // taken down before each new start.
    for (uint32_t jx5k : {0u, 1u}) {
        SCOPED_TRACE(jx5k);
        jx5_is_jx5k = jx5k;
        hal_chip_deinit(rec_);
        hal_chip_init(rec_);
        const kt4n_hal_chip &c = rec_->chip;
        EXPECT_STREQ(c.chip_name, "jx5");
        EXPECT_STREQ(c.chip_alias, "kt4k");
        EXPECT_EQ(c.sys_reg_offset, 0x2d40000ull);
        EXPECT_EQ(c.gtt_dev_base, 0x1800000000ull);
        EXPECT_EQ(c.gtt_size, 1u);
        EXPECT_EQ(c.gtt_base, 0x800000000ull);
        EXPECT_EQ(c.has_gtt_mem, 0);
        EXPECT_EQ(c.is_low_power_chip, 0);
        EXPECT_EQ(c.dev_nums[KT4N_DEV_DPU], 3);
        EXPECT_EQ(c.dev_nums[KT4N_DEV_PMBUS], 5);
        EXPECT_EQ(c.dev_nums[KT4N_DEV_VGA], 0);
        EXPECT_EQ(c.gpu_feature.words[1], 0x0001000000000040ull);
        EXPECT_EQ(c.ops.check_pcie_irq_response, nullptr);
        EXPECT_EQ(c.ops.sync_raw_intr, nullptr);
        EXPECT_EQ(rec_->chip_priv, nullptr);
        rec_->chip.ops.dma_rsrc_init(rec_);
        EXPECT_EQ(rec_->dma_rsrc_counts[2], 8u);
    }
    // A global, put back for the tests that follow.
    jx5_is_jx5k = 0;
}

TEST_F(Jx5Test, InterruptTable)
{
    rec_->chip.ops.irq_init(rec_);
    // Interrupts 3 and 8 share slot 3; an id that belongs to no slot gives -1.
    const struct {
        int id, slot;
    } cases[] = {{3, 3}, {8, 3}, {13, 5}, {26, 10}, {22, 15}, {4, -1}, {30, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(rec_->chip.ops.find_chip_irq(rec_, c.id), c.slot) << c.id;
    // Bits 21 to 28, eight sources on one descriptor.
    EXPECT_EQ(rec_->irq_desc[12].bit_mask, 0x1fe00000u);
    EXPECT_EQ(rec_->status_regs[1], 20u);
    EXPECT_EQ(rec_->status_regs[9], 24u);
    EXPECT_EQ(rec_->chip.ops.get_gpu_irq(rec_, 0), 3u);
    EXPECT_EQ(rec_->chip.ops.mcufw_comm_irq_trigger(rec_), 0);
    EXPECT_EQ(sys(25) & 1, 1u);
    EXPECT_EQ(peek(KT4N_HAL_MOD_BMC, 59) & 0x100, 0x100u);
}

TEST_F(Jx5Test, HardwareStart)
{
    rec_->pwr_custom.pwr_ctrl_mode = 0xf1;
    rec_->pwr_custom.powersave_mode_freq = 600;
    // Bit 16 marks units 0 and 1 as idle, so they need no reset. Unit 2 is left at zero to take
    // the timeout path, which does not fail the start as a whole.
    for (uint32_t unit = 0; unit < 2; unit++)
        poke(KT4N_HAL_MOD_DPU0 + unit, 500, 1u << 16);
    ASSERT_EQ(hal_hw_init(rec_), 0);
    // The power-save frequency is taken over when set; the second start below has 0 there and gets
    // 800 instead.
    EXPECT_EQ(rec_->pwr_custom.lpc_gpu_freq, 600);
    EXPECT_EQ(rec_->gpu_init_freq, 0u);
    EXPECT_EQ(sys(13), 0x10042000u);
    EXPECT_EQ(sys(15), 1u);
    EXPECT_EQ(sys(48), 7u);
    EXPECT_EQ(sys(49), 0x00ff00ffu);
    EXPECT_EQ(sys(28) & 0x7e, 0x7eu);
    EXPECT_EQ(sys(69), 0x1u);
    EXPECT_EQ(peek(KT4N_HAL_MOD_PCIE, 59) & 1, 1u);
    // Units 0 and 1 idle; unit 2 never leaves reset and is not retried.
    EXPECT_TRUE(writes_to(KT4N_HAL_MOD_DPU0, 504).empty());
    // Exactly one write, so the reset was requested once and not repeated after the timeout.
    EXPECT_EQ(writes_to(KT4N_HAL_MOD_DPU2, 504), std::vector<uint32_t>{7});
    EXPECT_GE(line("pdp-2 reset timeout!!!"), 0);
    EXPECT_GE(line("[chip_jx5_soc]"), 0);

    rec_->pwr_custom.powersave_mode_freq = 0;
    ASSERT_EQ(hal_hw_init(rec_), 0);
    EXPECT_EQ(rec_->pwr_custom.lpc_gpu_freq, 800);
}

TEST_F(Jx5Test, VramSizesResizeAndGtt)
{
    kt4n_hal_chip &c = rec_->chip;
    // No board file: the old form, with the memory word from the BMC.
    poke(KT4N_HAL_MOD_BMC, 28, 0x100);
    // The expected sizes equal the high nibble times the low one: 0xf8 is 15 * 8 = 120 and 0x12 is
    // 1 * 2 = 2. The 135 from 0xf9 is above the limit, yet it is returned as it is, with a
    // warning.
    const struct {
        uint32_t word;
        int gib;
        bool warn;
    } sizes[] = {{0xf8, 120, false}, {0xf9, 135, true}, {0x12, 2, false}};
    for (const auto &m : sizes) {
        poke(KT4N_HAL_MOD_OLD_BMC, 16, m.word);
        vesk_sim_log_clear();
        EXPECT_EQ(c.ops.get_memsize(rec_), m.gib);
        EXPECT_EQ(line("exceeds limited 128GB") >= 0, m.warn);
    }
    // The last memory word left 2 GiB in place. A BAR of 512 MiB cannot show all of it, so the
    // rest counts as invisible memory.
    rec_->vram_bar_len = 0x20000000;
    EXPECT_EQ(c.ops.init_vram_total_size(rec_, rec_->dev), 0);
    EXPECT_EQ(c.mixed_mem_size, 0x1600000ull); // jx5w: 0x2000000
    EXPECT_GE(line("HAS INVISIBLE MEM 0x80000000 0x20000000"), 0);
    EXPECT_EQ(c.inv_dpu_mem_size, 0x10000000ull);
    EXPECT_EQ(c.ops.get_hw_size(rec_), 0x80000000ull);

    EXPECT_EQ(jx5_soc_set_resize_control(rec_, 15), 1);
    EXPECT_GE(line("ddr_index is INVALID !!!, ddr_index:15"), 0);
    // Filled with ones first, so the zero read afterwards must come from the call.
    vesk_sim_poke32(regs_, 0x2830104, 0xff);
    EXPECT_EQ(jx5_soc_set_resize_control(rec_, 8), 0);
    EXPECT_EQ(vesk_sim_peek32(regs_, 0x2830104), 0u);

    // The device address is the offset plus gtt_dev_base, and the next check takes the same base
    // off again.
    EXPECT_EQ(c.ops.get_gtt_dev_addr(rec_, 0x1234), 0x1800001234ull);
    EXPECT_EQ(c.ops.get_cpu_paddr_by_gtt_paddr(rec_, 0x1800001234ull), 0x1234ull);
    // The last address below gtt_base and the first one at it: the GTT range here ends just under
    // 0x800000000.
    EXPECT_TRUE(c.ops.is_gtt_mem(rec_, 0x7ffffffffull));
    EXPECT_FALSE(c.ops.is_gtt_mem(rec_, 0x800000000ull));
}

TEST_F(Jx5Test, DisplayRouting)
{
    const kt4n_hal_chip_hooks &ops = rec_->chip.ops;
    EXPECT_EQ(ops.pdp_video_set(rec_, 2, KT4N_HAL_MOD_LVDS), 0);
    // The field positions move two bits per display unit: unit 2 uses bits 6 and 12, unit 1 uses
    // bits 4 and 10.
    EXPECT_EQ((sys(46) >> 6) & 3, 2u);
    EXPECT_EQ((sys(15) >> 12) & 3, 3u);
    EXPECT_EQ(ops.pdp_video_set(rec_, 1, KT4N_HAL_MOD_DP), 0);
    EXPECT_EQ((sys(46) >> 4) & 3, 1u);
    EXPECT_EQ((sys(15) >> 10) & 3, 2u);
    // Refused before any register is written.
    vesk_sim_journal_clear();
    // The chip has three display units, so number 3 is one too many; VGA is refused with a
    // different code because jx5 has no such output.
    EXPECT_EQ(ops.pdp_video_set(rec_, 3, KT4N_HAL_MOD_HDMI), -19);
    EXPECT_EQ(ops.pdp_video_set(rec_, 0, KT4N_HAL_MOD_VGA), -1);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(ops.pdp_sys_reset(rec_, KT4N_HAL_MOD_DPU2), 0);
    EXPECT_EQ(writes_to(kSys, 30), std::vector<uint32_t>{0x1800000});
    EXPECT_EQ(ops.pdp_restore_default_cfg(rec_->dev), 0);
    // Bits 8 to 13 set put the two-bit output field of all three units at 3.
    EXPECT_EQ(sys(15), 0x3f01u);
    EXPECT_EQ(sys(46), 0u);
}

// Takes two fields from a PLL register word, the top nine bits and the five below them. The post
// divider comes in separately because the caller cuts it from bits 13 to 17.
uint32_t pll_mhz(uint32_t w, uint32_t p) { return jx5w_pll_formula(w >> 23, (w >> 18) & 0x1f, p); }

TEST_F(Jx5Test, GpuRampAlternatesAndIsBounded)
{
    poke(kSys, 2, 0xffffffffu); // every PLL locks
    const kt4n_hal_chip_hooks &ops = rec_->chip.ops;
    ops.setpll(rec_, KT4N_PLL_GPU, 1000);
    // Rows 0..25, alternating: 26 selector writes, ending on row 25
    // (700 MHz), reported with the 300 MHz offset.
    EXPECT_EQ(writes_to(kSys, 14).size(), 26u);
    EXPECT_EQ(ops.getpll(rec_, KT4N_PLL_GPU), 1000);
    // Bit 0 of the selector tells which of the two GPU PLLs runs, and so which register holds the
    // active setting.
    uint32_t running = sys(14) & 1 ? 4 : 3;
    EXPECT_EQ(pll_mhz(sys(running), (sys(running) >> 13) & 0x1f), 700u);

    vesk_sim_journal_clear();
    // Less the 300 MHz offset this asks for 60 MHz, and the request is dropped without a register
    // write.
    ops.setpll(rec_, KT4N_PLL_GPU, 360);
    EXPECT_TRUE(writes().empty());

    // A target far beyond the table stops at its last row.
    vesk_sim_log_clear();
    ops.setpll(rec_, KT4N_PLL_GPU, 100000);
    // The journal was last cleared before the 360 request, which wrote nothing, so all 78 writes
    // belong to this ramp.
    EXPECT_EQ(writes_to(kSys, 14).size(), 78u);
    EXPECT_GE(line("beyond the pll table"), 0);

    // A PLL that never locks ends the ramp on the PLL that ran.
    poke(kSys, 2, 0);
    uint32_t sel = sys(14);
    vesk_sim_journal_clear();
    ops.setpll(rec_, KT4N_PLL_GPU, 1000);
    // The selector must not move to a PLL without lock, or the GPU would lose its clock. The
    // failing PLL named in the log is therefore the one not selected.
    EXPECT_EQ(sys(14), sel);
    EXPECT_GE(line(sel & 1 ? "gpu_a pll lock fail" : "gpu_b pll lock fail"), 0);
}

TEST_F(Jx5Test, DataBusDividersAndOtherClocks)
{
    poke(kSys, 2, 0xffffffffu);
    const kt4n_hal_chip_hooks &ops = rec_->chip.ops;
    // Setting the VPU clock moves the shared data bus too. For 500 the bus runs at 1000, with the
    // CPU at 1000 / 2 and CBUS at 1000 / 4. For 550 it runs at 900, giving 450 and 225, and the
    // VPU reads 600 rather than the value asked.
    ops.setpll(rec_, KT4N_PLL_VPU, 500);
    EXPECT_EQ(ops.getpll(rec_, KT4N_PLL_DBUS), 1000);
    EXPECT_EQ(ops.getpll(rec_, KT4N_PLL_CPU), 500);
    EXPECT_EQ(ops.getpll(rec_, KT4N_PLL_CBUS), 250);
    EXPECT_EQ(ops.getpll(rec_, KT4N_PLL_VPU), 500);
    ops.setpll(rec_, KT4N_PLL_VPU, 550);
    EXPECT_EQ(ops.getpll(rec_, KT4N_PLL_DBUS), 900);
    EXPECT_EQ(ops.getpll(rec_, KT4N_PLL_CPU), 450);
    EXPECT_EQ(ops.getpll(rec_, KT4N_PLL_CBUS), 225);
    EXPECT_EQ(ops.getpll(rec_, KT4N_PLL_VPU), 600);
    ops.setpll(rec_, KT4N_PLL_CPU, 123); // follows the data bus: 900 / 500
    EXPECT_EQ(sys(6) & 0x1f, 1u);

    // This clock is set in kHz but read back in whole MHz, so 72400 becomes 72.
    ops.setpll(rec_, KT4N_PLL_LVDS, 72400);
    EXPECT_EQ(ops.getpll(rec_, KT4N_PLL_LVDS), 72);
    vesk_sim_journal_clear();
    // Without lock the new setting is given up before any register is written.
    poke(kSys, 2, 0);
    vesk_sim_log_clear();
    ops.setpll(rec_, KT4N_PLL_LVDS, 100000);
    EXPECT_TRUE(writes().empty());
    EXPECT_GE(line("check pll3 unlock!"), 0);
    // Lock is restored because the calls by name below set a PLL again.
    poke(kSys, 2, 0xffffffffu);

    EXPECT_FALSE(ops.is_pll_maped(rec_, KT4N_PLL_VGA));
    EXPECT_TRUE(ops.is_pll_maped(rec_, KT4N_PLL_LVDS));
    EXPECT_EQ(ops.set_pll_by_name(rec_, "GPU_A", 1550), -22);
    EXPECT_EQ(ops.set_pll_by_name(rec_, "DATABUS", 850), 0);
    // The low 13 bits are masked off on both sides, so just the upper PLL fields are compared.
    EXPECT_EQ(sys(5) & ~0x1fffu, jx5w_pllcfg_word(0, 31) & ~0x1fffu);
    EXPECT_EQ(ops.get_freq_offset(rec_), 300);
    auto *opp = static_cast<const jx5w_opp *>(ops.get_opp_tbl(rec_));
    EXPECT_EQ(opp[20].microvolt, 920000u);
    EXPECT_EQ(opp[0].hz, 500000000u);
}

} // namespace
} // namespace halt
