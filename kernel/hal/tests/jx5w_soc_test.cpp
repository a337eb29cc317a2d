// jx5w SoC back-end: chip init, the GPU start frequency for a table of
// power modes, SLT levels and PLL offsets, the PLL programming (table,
// ping-pong, data-bus search, pixel clocks), VRAM sizing, GTT conversions,
// and two devices keeping their operating points apart.
#include "board_image.h"
#include "jx6_fixture.h"

extern "C" {
#include "jx5w_soc.h"
}

#include <cstring>

namespace halt {
namespace {

// Runs the jx5w SoC code from chip init to hardware start on simulated registers. make_jx5w()
// prepares locked PLLs and idle display units; a test then sets the power mode, the efuse level or
// the PLL words and calls hal_hw_init() or a single SoC function. Results are read back from the
// record and by decoding the PLL registers. Operating points live in per-device private data,
// which the last tests reset, compare and free.
constexpr uint32_t kSys = KT4N_HAL_MOD_SYS;
constexpr uint32_t kPcie = KT4N_HAL_MOD_PCIE;

class Jx5wTest : public Jx6Test {
protected:
    // With init false the chip hooks stay unset. The journal is cleared last, so the set-up does
    // not show in later traces.
    void make_jx5w(bool init = true)
    {
        make_chip(KT4N_CHIP_JX5W, false);
        if (HasFatalFailure())
            return;
        // A frequency change switches over only to a PLL that reports lock, so without these ones
        // the GPU tests would stay on the old PLL.
        poke(kSys, JX5W_SYS_PLL_LOCK, 0xffffffffu);
        for (uint32_t unit = 0; unit < 4; unit++) // display units idle
            poke(KT4N_HAL_MOD_DPU0 + unit, 500, 1u << 16);
        if (init)
            hal_chip_init(rec_);
        vesk_sim_journal_clear();
    }
    void TearDown() override
    {
        // The descriptor points at efuse_, an array inside this fixture and not an allocation, so
        // it is detached before the base class tears the record down.
        if (rec_)
            rec_->efuse_desc.data = nullptr;
        Jx6Test::TearDown();
    }
    // An efuse copy whose SLT word holds level (or no level when < 0).
    void set_slt(int level)
    {
        memset(efuse_, 0, sizeof(efuse_));
        // Bit 4 says that a level is present and the level starts at bit 5. Level 0 is thus 0x10
        // and differs from no level, which is 0; level 3 is 0x70.
        if (level >= 0)
            efuse_[22] = 0x10u | uint32_t(level) << 5;
        rec_->efuse_desc.data = efuse_;
        rec_->efuse_desc.is_valid = 1;
    }
    // Packs the dividers as the registers hold them. The output is 50 MHz * N / M, undivided for P
    // 0, halved for P 1 and quartered for P 2: N 80, M 2, P 1 gives 2000 / 2 = 1000 MHz.
    static uint32_t pll(uint32_t n, uint32_t m, uint32_t p) { return n << 23 | m << 18 | p << 13; }
    uint32_t efuse_[128] = {};
};

TEST_F(Jx5wTest, ChipInitConstantsHooksAndTeardown)
{
    // Chip init reads both globals, so they are set before it. Three null pipes give three VKMS
    // devices and, added to the four display units, seven DPU devices.
    gpu_core_num = 2;
    nulldisplay_drm_pipe_num = 3;
    make_jx5w();
    const kt4n_hal_chip &c = rec_->chip;
    EXPECT_STREQ(c.chip_name, "jx5w");
    EXPECT_STREQ(c.chip_alias, "kt4n");
    EXPECT_EQ(c.irq_count, 84u);
    EXPECT_EQ(c.sys_reg_offset, 0x2d0000ull);
    EXPECT_EQ(c.vram_dev_base, 0x6000000000ull);
    EXPECT_EQ(c.gtt_size, 4u);
    EXPECT_EQ(c.gtt_base, 0x1000000000ull);
    EXPECT_EQ(c.mixed_mem_size, 0x3200000ull);
    EXPECT_EQ(c.dev_nums[KT4N_DEV_HDMI], 2);
    EXPECT_EQ(c.dev_nums[KT4N_DEV_DPU], 7);
    EXPECT_EQ(c.dev_nums[KT4N_DEV_VKMS], 3);
    EXPECT_EQ(c.dev_nums[KT4N_DEV_DRM], 2);
    EXPECT_EQ(c.gpu_feature.words[1], 0x0040000000001000ull);
    EXPECT_NE(c.ops.hw_init, nullptr);
    EXPECT_EQ(c.ops.sync_raw_intr, nullptr);
    ASSERT_NE(rec_->chip_priv, nullptr);
    rec_->chip.ops.dma_rsrc_init(rec_);
    EXPECT_EQ(rec_->dma_rsrc_counts[2], 10u);
    // Deinit has to release the private data and the mutex and also null both pointers, so that
    // nothing is left to free twice.
    hal_chip_deinit(rec_);
    EXPECT_EQ(rec_->chip_priv, nullptr);
    EXPECT_EQ(rec_->mutex, nullptr);
}

// One row of input and result. The frequencies are in MHz, and a negative slt means that the efuse
// carries no level.
struct FreqCase {
    const char *what;
    uint8_t mode;
    uint16_t mode_freq;
    int slt;
    uint32_t mcufw_version;
    uint8_t pll_off_enable;
    uint32_t pll_off_base;
    int32_t offset;
    uint8_t unlimited;
    uint32_t want_mhz;
    bool safety_log;
};

// The chosen start frequency, and the GPU PLL row the ping-pong programs.
TEST_F(Jx5wTest, GpuStartFrequencyTable)
{
    // Without a level a request of 1400 drops to 1000, plus the offset if there is one. A level
    // brings its own limit: 1600 becomes 1550 at level 1, and 1500 becomes 1350 at level 0. With
    // mailbox version 6 and offsets enabled a given base replaces that limit, so 1200 + 100 gives
    // 1300; version 5 ignores the base.
    const FreqCase cases[] = {
        {"power-save with no value", 0xf1, 0, -1, 0, 0, 0, 0, 0, 200, false},
        {"invalid mode ignores normal", 0x00, 700, -1, 0, 0, 0, 0, 0, 1000, false},
        {"above safe range without slt", 0x10, 1400, -1, 0, 0, 0, 0, 0, 1000, true},
        {"above safe range, offset 50", 0x10, 1400, -1, 0, 0, 0, 50, 0, 1050, true},
        {"unlimited keeps request", 0x10, 1400, -1, 0, 0, 0, 0, 1, 1400, false},
        {"slt 1 limits to 1550", 0x12, 1600, 1, 0, 0, 0, 0, 0, 1550, false},
        {"slt 1 below limit", 0x12, 1100, 1, 0, 0, 0, 0, 0, 1100, false},
        {"slt 0 with pll offsets", 0x10, 1500, 0, 6, 1, 1200, 100, 0, 1300, false},
        {"slt 3 offsets, no base", 0x10, 1500, 3, 6, 1, 0, 100, 0, 1350, false},
        {"old mailbox ignores offsets", 0x10, 1500, 0, 5, 1, 1200, 0, 0, 1350, false},
    };
    make_jx5w();
    for (const FreqCase &fc : cases) {
        SCOPED_TRACE(fc.what);
        // Each pass starts with GPU_A selected again. Otherwise the ping-pong would alternate and
        // every second case would leave its result in the other register.
        poke(kSys, JX5W_SYS_GPU_PLL_SEL, 0);
        set_slt(fc.slt);
        kt4n_hal_pwr_custom &pc = rec_->pwr_custom;
        pc.pwr_ctrl_mode = fc.mode;
        // The three modes get the same value, so the outcome depends on whether the mode byte is
        // valid and not on which field was read.
        pc.normal_mode_freq = pc.performance_mode_freq = pc.powersave_mode_freq = fc.mode_freq;
        rec_->mcufw_comm_version = fc.mcufw_version;
        rec_->pll_off_enable = fc.pll_off_enable;
        rec_->pll_off_base_freq = fc.pll_off_base;
        rec_->freq_offset = fc.offset;
        rec_->gpu_freq_unlimited = fc.unlimited;
        vesk_sim_log_clear();
        EXPECT_EQ(hal_hw_init(rec_), 0);
        EXPECT_EQ(rec_->gpu_init_freq, fc.want_mhz);
        // Compared in both directions: the line must be there for the capped cases and absent for
        // the others.
        EXPECT_EQ(line("config more than safty range") >= 0, fc.safety_log);
        // GPU_A was active: GPU_B holds the row of (target - offset).
        int k = jx5w_pllcfg_index(int32_t(fc.want_mhz) - fc.offset);
        EXPECT_EQ(sys(JX5W_SYS_GPU_PLL_SEL) & 1, 1u);
        uint32_t w = sys(JX5W_SYS_GPU_B_PLL);
        // The offset is taken off before the row is looked up, since the table holds plain
        // frequencies in 25 MHz steps. A target of 1050 with offset 50 uses the 1000 MHz row:
        // index 37, and 75 + 25 * 37 = 1000.
        EXPECT_EQ(jx5w_calc_pll_value(rec_, w >> 23, (w >> 18) & 0x1f, (w >> 13) & 0x1f), uint32_t(75 + 25 * k));
    }
}

TEST_F(Jx5wTest, HardwareStartJournal)
{
    make_jx5w();
    rec_->pwr_custom.pwr_ctrl_mode = 0x10;
    poke(kSys, JX5W_SYS_DBUS_PLL, pll(32, 1, 1));  // 800 MHz
    poke(kSys, JX5W_SYS_CPU_CBUS_DIV, 4 | 8 << 5); // CPU 200, CBUS 100
    vesk_sim_log_clear();
    ASSERT_EQ(hal_hw_init(rec_), 0);
    // GTT windows at 64 GiB steps.
    const uint32_t want_gtt[8] = {0, 0, 0, 0x10, 0, 0x20, 0, 0x30};
    // The registers form low and high words of four 64-bit addresses, so 0x10 in the second high
    // word means 0x1000000000, which is 64 GiB.
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(peek(kPcie, 72 + i), want_gtt[i]) << i;
    EXPECT_EQ(peek(kPcie, JX5W_PCIE_GPU_INIT), 0x02000200u);
    EXPECT_EQ(sys(JX5W_SYS_GPU_CTRL) & 0xf0fe, 0xf0feu);
    EXPECT_EQ(peek(KT4N_HAL_MOD_PCIE_CFG, 0) & 0xf0000, 0xf0000u);
    // The data bus was programmed to 900 MHz keeping CPU and CBUS.
    uint32_t d = sys(JX5W_SYS_DBUS_PLL);
    EXPECT_EQ(jx5w_calc_pll_value(rec_, d >> 23, (d >> 18) & 0x1f, (d >> 13) & 0x1f), 900u);
    EXPECT_EQ(jx5w_soc_getpll(rec_, KT4N_PLL_CPU), 200);
    EXPECT_EQ(jx5w_soc_getpll(rec_, KT4N_PLL_VPU), 650);
    EXPECT_EQ(sys(7), 0x10042000u); // the display units' PDP PLL
}

TEST_F(Jx5wTest, PowerSaveLeavesTheDataBusToTheFirmware)
{
    make_jx5w();
    rec_->pwr_custom.pwr_ctrl_mode = 0x11;
    rec_->pwr_custom.powersave_mode_databus_freq = 600;
    poke(kSys, JX5W_SYS_DBUS_PLL, pll(24, 1, 1)); // 600 MHz
    ASSERT_EQ(hal_hw_init(rec_), 0);
    // The bus already runs at the requested 600 MHz, which is taken as a sign that the firmware
    // has set it up.
    EXPECT_EQ(rec_->lpc_dbus_mode, 1);
    // Either no write happened or the dividers are unchanged. The shift by 13 drops the bits below
    // P, which may differ.
    EXPECT_TRUE(writes_to(kSys, JX5W_SYS_DBUS_PLL).empty() || sys(JX5W_SYS_DBUS_PLL) >> 13 == pll(24, 1, 1) >> 13);

    // A bypassed PLL reads as the 50 MHz reference. That does not match the requested 600, so the
    // firmware mode is given up, and the log shows both numbers.
    poke(kSys, JX5W_SYS_DBUS_PLL, JX5W_PLL_BYPASS);
    vesk_sim_log_clear();
    ASSERT_EQ(hal_hw_init(rec_), 0);
    EXPECT_EQ(rec_->lpc_dbus_mode, 0);
    EXPECT_GE(line("lpc mcufw is invalid, dbus_reg, dbus_cus=[50, 600]"), 0);
}

TEST_F(Jx5wTest, PllReadingAndPrograming)
{
    make_jx5w();
    poke(kSys, JX5W_SYS_VPU_PLL, pll(53, 2, 0) | JX5W_PLL_BYPASS);
    EXPECT_EQ(jx5w_soc_getpll(rec_, KT4N_PLL_VPU), 50);
    // With the bypass bit gone the same dividers count: 50 * 53 / 2 is 1325 MHz, undivided because
    // P is 0.
    poke(kSys, JX5W_SYS_VPU_PLL, pll(53, 2, 0));
    EXPECT_EQ(jx5w_soc_getpll(rec_, KT4N_PLL_VPU), 1325);
    vesk_sim_log_clear();
    // The function returns a signed value; the cast lets its -1 compare with the all-ones pattern.
    EXPECT_EQ(uint32_t(jx5w_soc_getpll(rec_, KT4N_PLL_APU)), 0xffffffffu);
    EXPECT_GE(line("invalid dev_module:4"), 0);

    // 1010 MHz falls to the 1000 MHz row (M 2, N 80, P 1), on the idle PLL.
    poke(kSys, JX5W_SYS_GPU_PLL_SEL, 0);
    rec_->freq_offset = 0;
    jx5w_soc_setpll(rec_, KT4N_PLL_GPU, 1010);
    EXPECT_EQ(sys(JX5W_SYS_GPU_B_PLL) & ~JX5W_PLL_KEEP, pll(80, 2, 1));
    EXPECT_EQ(sys(JX5W_SYS_GPU_PLL_SEL) & 1, 1u);
    // GPU_B is running now, so this change goes to GPU_A: 50 * 40 / 4 is 500 MHz.
    jx5w_soc_setpll(rec_, KT4N_PLL_GPU, 500);
    EXPECT_EQ(sys(JX5W_SYS_GPU_A_PLL) & ~JX5W_PLL_KEEP, pll(40, 1, 2));
    EXPECT_EQ(sys(JX5W_SYS_GPU_PLL_SEL) & 1, 0u);
    EXPECT_EQ(sys(JX5W_SYS_GPU_B_PLL) & ~JX5W_PLL_KEEP, pll(80, 2, 1)); // the running PLL is left alone

    // A PLL that never locks leaves the running one selected.
    poke(kSys, JX5W_SYS_PLL_LOCK, 0);
    vesk_sim_log_clear();
    jx5w_soc_setpll(rec_, KT4N_PLL_GPU, 800);
    EXPECT_EQ(sys(JX5W_SYS_GPU_PLL_SEL) & 1, 0u);
    EXPECT_GE(line("GPU_B pll lock fail"), 0);
    // Lock is restored for the rest of the test, which programs further PLLs.
    poke(kSys, JX5W_SYS_PLL_LOCK, 0xffffffffu);

    // Pixel clocks.
    jx5w_soc_setpll(rec_, KT4N_PLL_VGA, 25175);
    EXPECT_EQ(sys(JX5W_SYS_VGA_PLL) & ~JX5W_PLL_KEEP, pll(50, 5, 10));
    vesk_sim_log_clear();
    jx5w_soc_setpll(rec_, KT4N_PLL_VGA, 30000);
    EXPECT_GE(line("Pixel clock not supported:30000 Khz"), 0);

    EXPECT_EQ(jx5w_soc_set_pll_by_name(rec_, "GPU_A", 1650), -22);
    vesk_sim_log_clear();
    EXPECT_EQ(jx5w_soc_set_pll_by_name(rec_, "PDP", 800), 0);
    EXPECT_GE(line("[SET PDP PLL by name not support ]"), 0);
}

TEST_F(Jx5wTest, DataBusKeepsCpuAndCbus)
{
    make_jx5w();
    poke(kSys, JX5W_SYS_DBUS_PLL, pll(36, 1, 1));  // 900 MHz
    poke(kSys, JX5W_SYS_CPU_CBUS_DIV, 2 | 4 << 5); // CPU 450, CBUS 225
    // Halving the bus must change the ratios with it: the CPU was at half of 900 and now equals
    // the bus, and CBUS goes from a quarter to a half.
    jx5w_soc_setpll(rec_, KT4N_PLL_DBUS, 450);
    EXPECT_EQ(jx5w_soc_getpll(rec_, KT4N_PLL_DBUS), 450);
    EXPECT_EQ(jx5w_soc_getpll(rec_, KT4N_PLL_CPU), 450);
    EXPECT_EQ(jx5w_soc_getpll(rec_, KT4N_PLL_CBUS), 225);

    // 7 MHz cannot keep a 450 MHz CPU: nothing changes.
    uint32_t before = sys(JX5W_SYS_DBUS_PLL);
    vesk_sim_log_clear();
    jx5w_soc_setpll(rec_, KT4N_PLL_DBUS, 7);
    EXPECT_GE(line("DBUS PLL[7] set error"), 0);
    EXPECT_EQ(sys(JX5W_SYS_DBUS_PLL), before);
}

TEST_F(Jx5wTest, VramSizesByVisibleWindow)
{
    make_jx5w();
    kt4n_hal_chip &c = rec_->chip;
    jx5w_set_vram_visable_total_size(rec_->dev, &c, 0x20000000);
    EXPECT_EQ(c.dpu_mem_size, 0x8000000ull);
    vesk_sim_log_clear();
    // 1 GiB has no entry of its own and falls back to the default split, which gives the display
    // the same 128 MiB as the 512 MiB window.
    jx5w_set_vram_visable_total_size(rec_->dev, &c, 0x40000000);
    EXPECT_EQ(c.dpu_mem_size, 0x8000000ull);
    EXPECT_GE(line("vram use default total size, 0x40000000"), 0);

    // Default board tables: 2 GiB, all visible through a 4 GiB BAR.
    rec_->vram_bar_len = 0x100000000ull;
    EXPECT_EQ(c.ops.init_vram_total_size(rec_, rec_->dev), 0);
    EXPECT_EQ(c.vram_total_size, 0x80000000ull);
    EXPECT_EQ(c.has_inv_mem, 0);
    EXPECT_EQ(c.dpu_mem_size, 0x20000000ull);

    // 2 GiB behind a 256 MiB BAR leaves 1.75 GiB invisible.
    rec_->vram_bar_len = 0x10000000ull;
    EXPECT_EQ(c.ops.init_vram_total_size(rec_, rec_->dev), 0);
    EXPECT_EQ(c.has_inv_mem, 1);
    // 2 GiB less 256 MiB is 0x70000000, and the display takes half of that, 0x38000000.
    EXPECT_EQ(c.inv_dpu_mem_size, 0x38000000ull);
    EXPECT_EQ(c.inv_vpu_mem_size, 0x1e000000ull);
    // 512 MiB invisible is rejected.
    rec_->vram_bar_len = 0x60000000ull;
    vesk_sim_log_clear();
    // The call still returns 0 for the rejected size, so the log line is what shows the rejection.
    EXPECT_EQ(c.ops.init_vram_total_size(rec_, rec_->dev), 0);
    EXPECT_GE(line("invalid inv total size, 0x20000000"), 0);
}

TEST_F(Jx5wTest, GttConversionsAndBarSize)
{
    make_jx5w();
    // Converting to a device address and back must give the same value, also for addresses beyond
    // the first 64 GiB window.
    for (uint64_t p : {0ull, 0x1234ull, 0x1000000000ull + 8, 0x2fffffffffull}) {
        uint64_t d = jx5w_soc_get_gtt_dev_addr(rec_, p);
        EXPECT_EQ(jx5w_soc_get_cpu_paddr_by_gtt_paddr(rec_, d), p) << std::hex << p;
    }
    // Four windows of 64 GiB end at 0x4000000000, so these two calls test the last address inside
    // and the first one outside.
    EXPECT_TRUE(rec_->chip.ops.is_gtt_mem(rec_, 0x3fffffffffull));
    EXPECT_FALSE(rec_->chip.ops.is_gtt_mem(rec_, 0x4000000000ull));
    // Codes 0 to 5 double the size from 256 MiB up to 8 GiB; 6 and 7 have no size and give 0.
    const uint64_t sizes[] = {0x10000000, 0x20000000, 0x40000000, 0x80000000, 0x100000000, 0x200000000, 0, 0};
    for (uint32_t k = 0; k < 8; k++) {
        poke(kPcie, JX5W_PCIE_BAR2_SIZE, k);
        EXPECT_EQ(rec_->chip.ops.get_bar2_size(rec_), sizes[k]) << k;
    }
}

// Two devices: the SLT level 2 voltages and the frequency offset of one
// must not reach the other's operating points.
// The board project and the idle voltage raise the operating points'
// voltages: rows 0 and 6 start at 770 and 800 mV, row 17 at 880 mV.
TEST_F(Jx5wTest, OperatingPointsKeepTheBoardsVoltageFloor)
{
    // Idle voltage is in millivolts and the expected rows are in microvolts. The KT4N-P1A pair
    // differs only in debug: 254 lets 850 mV through and 253 leaves the table values.
    struct Case {
        const char *pcb;
        int idle_mv;
        uint32_t debug;
        uint32_t row0, row6;
    };
    const Case cases[] = {
        {"KT4N-P0A", 810, 0, 810000, 810000},   {"KT4N-P0B", 900, 0, 770000, 800000}, // 900: the 770 mV floor
        {"KT4N-P2A", 0, 0, 810000, 810000},     {"KT4N-P1A", 850, 254, 850000, 850000},
        {"KT4N-P1A", 850, 253, 770000, 800000}, {"none", 921, 254, 770000, 800000},
    };
    make_jx5w();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pcb) + " " + std::to_string(c.idle_mv));
        struct vesk_sim_window *board = board_window(
            rec_, board_image(KeyTable().u16("VERSION", 1), KeyTable().u16("VERSION", 7).str("HW_PCB_VERSION", c.pcb)));
        ASSERT_EQ(hwinfo_register(rec_, nullptr), 0);
        // The table is kept in the device's private data, so voltages raised by the previous case
        // would stay without this reset.
        jx5w_opp_reset(jx5w_priv(rec_), false);
        vesk_sim_set_idle_voltage(c.idle_mv);
        vesk_sim_set_pwrd_l(c.debug);
        auto *opp = static_cast<jx5w_opp *>(jx5w_soc_get_opp_tbl(rec_));
        ASSERT_NE(opp, nullptr);
        EXPECT_EQ(opp[0].microvolt, c.row0);
        EXPECT_EQ(opp[6].microvolt, c.row6);
        // The raised voltage is a floor: 810 or 850 mV lifts rows 0 and 6, but row 17 already lies
        // above it and stays.
        EXPECT_EQ(opp[17].microvolt, 880000u);
        // The board information is unregistered before its window is destroyed, and before the
        // next case registers another one.
        hwinfo_unregister(rec_);
        vesk_sim_window_destroy(board);
    }
    EXPECT_GE(line("update opp by module param and idle_voltage=921 nums=21"), 0);
    vesk_sim_set_pwrd_l(0);
}

TEST_F(Jx5wTest, TwoDevicesKeepTheirOwnOperatingPoints)
{
    make_jx5w();
    // The level and the offset settings must be in place before hal_hw_init(), which works out the
    // operating points' inputs from them.
    set_slt(2);
    rec_->mcufw_comm_version = 6;
    rec_->pll_off_enable = 1;
    rec_->freq_offset = 100;
    ASSERT_EQ(hal_hw_init(rec_), 0);
    auto *first = static_cast<jx5w_opp *>(jx5w_soc_get_opp_tbl(rec_));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[1].microvolt, 780000u);
    // 200 MHz plus the offset of 100. The second call below must return the same 300, since adding
    // the offset again would give 400.
    EXPECT_EQ(first[0].hz, 300000000u);
    (void)jx5w_soc_get_opp_tbl(rec_);
    EXPECT_EQ(first[0].hz, 300000000u); // added once

    // A bare record with only the fields needed here. It shares the device pointer with the first,
    // so the differing results have to come from its own private data.
    kt4n_hal_rec other = {};
    other.chip_type = KT4N_CHIP_JX5W;
    other.dev = rec_->dev;
    jx5w_priv_init(&other);
    ASSERT_NE(other.chip_priv, nullptr);
    other.freq_offset = 0;
    auto *second = static_cast<jx5w_opp *>(jx5w_soc_get_opp_tbl(&other));
    EXPECT_NE(second, first);
    EXPECT_EQ(second[1].microvolt, 770000u);
    EXPECT_EQ(second[0].hz, 200000000u);
    EXPECT_EQ(first[0].hz, 300000000u);
    // The fixture knows nothing of this record, so its private data is freed by hand.
    jx5w_priv_free(&other);
}

TEST_F(Jx5wTest, GpuFreqInfoByMode)
{
    make_jx5w();
    rec_->freq_offset = 50;
    rec_->gpu_init_freq = 0;
    rec_->pwr_custom.pwr_ctrl_mode = 0x11;
    rec_->pwr_custom.powersave_mode_freq = 400;
    jx5w_get_gpu_freqinfo(rec_, nullptr);
    // The custom power-save value is used as it stands, without the offset of 50. The invalid mode
    // below falls back to 1000 and does add it, giving 1050.
    EXPECT_EQ(rec_->gpufreq_info.gpufreq_max, 400u);
    EXPECT_EQ(rec_->gpufreq_info.gpufreq_default, 400u);
    rec_->pwr_custom.pwr_ctrl_mode = 0x00;
    jx5w_get_gpu_freqinfo(rec_, nullptr);
    EXPECT_EQ(rec_->gpufreq_info.gpufreq_max, 1050u);
    EXPECT_EQ(rec_->gpufreq_info.gpufreq_default, 1050u);
}

} // namespace
} // namespace halt
