// Temperature control of jx5w and jx5: the die temperature with its
// limits, an unreadable sensor, the PID words, the board projects, old
// custom files, and the over-heat path as a temperature trace.
#include "jx6_fixture.h"

extern "C" {
#include "jx5w_soc.h"
}

namespace halt {
namespace {

// Drives the temperature hook and the over-heat handler through simulated registers. A test calls
// make(), which builds the chip and fills in the limits, then pokes a raw sensor word with temp()
// and checks the returned degrees, the log or the register journal. make() has to come first,
// because the register pokes and the hook overrides work on the chip it builds.
constexpr uint32_t kSys = KT4N_HAL_MOD_SYS;

class Jx5TempTest : public Jx6Test {
protected:
    // The expected values in the tests rest on these limits, in whole degrees: 125 and -45 bound a
    // valid reading and 100 is the over-heat threshold. The mutex allocated here is released in
    // TearDown().
    void make(uint32_t chip_type)
    {
        make_chip(chip_type);
        rec_->temp_valid_max = 125;
        rec_->temp_valid_min = -45;
        rec_->ov_temp_thd = 100;
        rec_->preov_temp_thd = 95;
        rec_->warn_temp_chip = 90;
        rec_->chiptemp_mutex = kt4n_vesk_mutex_alloc();
        poke(kSys, chip_type == KT4N_CHIP_JX5 ? 2 : 1, 0xffffffffu);
    }
    void TearDown() override
    {
        // The mutex goes first, while rec_ can still be read; the checks cover a test that stopped
        // before make() allocated it.
        if (rec_ && rec_->chiptemp_mutex)
            kt4n_vesk_mutex_free(rec_->chiptemp_mutex);
        Jx6Test::TearDown();
    }
    // The degrees are the signed second byte of the word: 0x4100 holds 0x41, which is 65, and
    // 0xc000 holds 0xc0, which is -64.
    void temp(uint32_t word) { poke(KT4N_HAL_MOD_BMC, 39, word); }
};

TEST_F(Jx5TempTest, ReadingsLimitsAndUnreadableSensor)
{
    make(KT4N_CHIP_JX5W);
    const kt4n_hal_chip_hooks &ops = rec_->chip.ops;
    temp(0x4100);
    EXPECT_EQ(ops.get_chip_temperature(rec_), 65);
    temp(0x7d00); // exactly 125: accepted on jx5w
    EXPECT_EQ(ops.get_chip_temperature(rec_), 125);
    temp(0xc000); // -64: clamped to the lower limit after five reads
    vesk_sim_log_clear();
    EXPECT_EQ(ops.get_chip_temperature(rec_), -45);
    EXPECT_GE(line("invalid[over low]"), 0);
    vesk_sim_set_test_temp(77); // the glue's override stands in for a reading
    EXPECT_EQ(ops.get_chip_temperature(rec_), 77);
    // A readable 65 in the register does not win over the override. Setting the override to 0
    // afterwards hands control back to the sensor.
    temp(0x4100);
    EXPECT_EQ(ops.get_chip_temperature(rec_), 77);
    vesk_sim_set_test_temp(0);
    temp(0xffffffffu);
    vesk_sim_log_clear();
    EXPECT_EQ(ops.get_chip_temperature(rec_), JX5_TEMP_UNREADABLE);
    EXPECT_EQ(vesk_sim_log_count_matching("need retry"), 5u);
    EXPECT_GE(line("chip temperature sensor unreadable"), 0);
}

TEST_F(Jx5TempTest, Jx5RetriesAReadingAtTheLimit)
{
    make(KT4N_CHIP_JX5);
    temp(0x7d00);
    vesk_sim_log_clear();
    EXPECT_EQ(rec_->chip.ops.get_chip_temperature(rec_), 125);
    // On jx5 a reading equal to the limit goes through a second check that shows only in the log;
    // the result is still 125.
    EXPECT_GE(line("need check temp2[0x7d00]"), 0);
}

// The trace: cool, warm, an unreadable sensor (no action: the last good
// reading stands), then over the threshold once, after which nothing more
// happens.
TEST_F(Jx5TempTest, OverheatTrace)
{
    make(KT4N_CHIP_JX5W);
    for (uint32_t unit = 0; unit < 4; unit++)
        poke(KT4N_HAL_MOD_DPU0 + unit, 500, 1u << 16);
    rec_->chip.ops.get_hdmi_dp_en_status = [](kt4n_hal_rec *) { return 0x13; };
    // The DRM device the over-heat path suspends.
    struct pdev_info drm = {};
    drm.name = "vesk-drm";
    drm.id = VESK_PLATFORM_DEVID_AUTO;
    rec_->platform_devs[49] = kt4n_vesk_platform_device_register_full(&drm);
    rec_->chip.dev_nums[KT4N_DEV_DRM] = 1;
    // In degrees the words are 60, 90, unreadable, 101 and 48. Only 101 exceeds the threshold of
    // 100, and the flag stays 1 when the reading falls to 48.
    const struct {
        uint32_t word;
        uint8_t ovheat_after;
    } trace[] = {{0x3c00, 0}, {0x5a00, 0}, {0xffffffffu, 0}, {0x6500, 1}, {0x3000, 1}};
    for (const auto &s : trace) {
        temp(s.word);
        hal_temperature_monitor_step(rec_);
        EXPECT_EQ(rec_->ovheat, s.ovheat_after) << std::hex << s.word;
    }
    EXPECT_EQ(vesk_sim_log_count_matching("jx5w_soc_bypass_allpll"), 1u);
    for (int32_t reg : {7, 4, 6, 2, 3})
        EXPECT_EQ(sys(reg) & JX5W_PLL_BYPASS, JX5W_PLL_BYPASS) << reg;
    EXPECT_EQ(writes_to(KT4N_HAL_MOD_HDMI, 0), (std::vector<uint32_t>{3, 99}));
    EXPECT_EQ(writes_to(KT4N_HAL_MOD_HDMI1, 0), (std::vector<uint32_t>{3, 99}));
    EXPECT_EQ(peek(KT4N_HAL_MOD_DP, 7) & 1, 1u);
    EXPECT_EQ(vesk_sim_pdev_suspends(rec_->platform_devs[49]), 1u);
    // The test registered this device itself, so it also unregisters it and clears the slot, which
    // would otherwise point at a dead device.
    kt4n_vesk_platform_device_unregister(rec_->platform_devs[49]);
    rec_->platform_devs[49] = nullptr;
}

TEST_F(Jx5TempTest, Jx5kLeavesHdmi0Alone)
{
    jx5_is_jx5k = 1;
    make(KT4N_CHIP_JX5);
    // Both HDMI bits are set, so the empty HDMI 0 trace below comes from the jx5k flag and not
    // from a disabled output.
    rec_->chip.ops.get_hdmi_dp_en_status = [](kt4n_hal_rec *) { return 0x3; };
    for (uint32_t unit = 0; unit < 3; unit++)
        poke(KT4N_HAL_MOD_DPU0 + unit, 500, 1u << 16);
    vesk_sim_journal_clear();
    rec_->chip.ops.ovheat_handler(rec_);
    EXPECT_TRUE(writes_to(KT4N_HAL_MOD_HDMI, 0).empty());
    EXPECT_EQ(writes_to(KT4N_HAL_MOD_HDMI1, 0), (std::vector<uint32_t>{3, 99}));
    for (int32_t reg : {13, 3, 4, 5})
        EXPECT_EQ(sys(reg) & JX5W_PLL_BYPASS, JX5W_PLL_BYPASS) << reg;
    // The flag is global and would carry over into later tests. A failed EXPECT does not return
    // early, so this reset is still reached.
    jx5_is_jx5k = 0;
}

TEST_F(Jx5TempTest, ParametersProjectsAndOldFiles)
{
    make(KT4N_CHIP_JX5W);
    rec_->freq_offset = 50;
    rec_->pwr_custom.dyn_freq_max = 1100;
    rec_->chip.ops.tempctl_params_init(rec_);
    EXPECT_EQ(rec_->chip.dynfreq_algo, 2u);
    const uint32_t want[8] = {50, 10, 0, 80, 1050, 700, 500, 1050};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(rec_->chip.tempctl_pid_params[i], want[i]) << i;
    EXPECT_EQ(project_get_num(rec_), 3); // no board file
    EXPECT_EQ(rec_->chip.ops.prj_is_disable_update_vol(rec_), 0);

    kt4n_hal_pwr_custom c = {};
    c.normal_mode_freq = 1050;
    rec_->chip.ops.old_custom_bin_compatible(rec_, &c);
    EXPECT_EQ(c.powersave_mode_freq, 0);
    // 1025 triggers the conversion, while 1050 above left the power-save value at 0; that is why
    // the same struct can be used again.
    c.normal_mode_freq = 1025;
    rec_->chip.ops.old_custom_bin_compatible(rec_, &c);
    EXPECT_EQ(c.normal_mode_freq, 1050);
    EXPECT_EQ(c.powersave_mode_freq, 250);
    EXPECT_EQ(c.dyn_freq_step, 100);
}

} // namespace
} // namespace halt
