// Power: the power-custom record, the start-up decisions, the stepped
// voltage ramp and the PMBus and hook forwarders.
#include "board_fixture.h"
#include "board_image.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

namespace halt {
namespace {

struct VoltageScript {
    std::deque<int> readings; // what get_voltage answers, in turn
    int last_set = 0;         // answered once the readings run out
    // Voltage and extra argument of each write, in order.
    std::vector<std::pair<int, int>> sets;
} g_volt;

int get_voltage(kt4n_hal_rec *)
{
    // Checked before front(), which is undefined on an empty deque. With nothing queued and
    // nothing set yet the answer is 0, which the ramp treats as an unreadable voltage.
    if (g_volt.readings.empty())
        return g_volt.last_set;
    int v = g_volt.readings.front();
    g_volt.readings.pop_front();
    return v;
}

int set_voltage(kt4n_hal_rec *, int32_t mv, int32_t arg)
{
    g_volt.sets.push_back({mv, arg});
    g_volt.last_set = mv;
    return 0;
}

// Atomic because the temperature monitor can call the hook from its own thread while the test
// thread polls the read counter.
std::atomic<int> g_temp{50};
std::atomic<int> g_temp_reads{0};
int chip_temperature(kt4n_hal_rec *)
{
    g_temp_reads++;
    return g_temp;
}
int g_pll = 1200;
int getpll(kt4n_hal_rec *, uint32_t) { return g_pll; }
void setpll(kt4n_hal_rec *, uint32_t, uint32_t mhz) { g_pll = int(mhz); }

class PowerTest : public BoardTest {
protected:
    // The script, temperature and PLL value are globals shared by all tests here, so each one is
    // put back to its starting value. A leftover queue or read count would otherwise carry over
    // into the next test.
    void SetUp() override
    {
        BoardTest::SetUp();
        g_volt = VoltageScript{};
        rec_->chip.ops.get_voltage = get_voltage;
        rec_->chip.ops.set_voltage = set_voltage;
        rec_->chip.ops.get_chip_temperature = chip_temperature;
        rec_->chip.ops.getpll = getpll;
        rec_->chip.ops.setpll = setpll;
        g_temp = 50;
        g_temp_reads = 0;
        g_pll = 1200;
    }
    void board(const KeyTable &custom, const KeyTable &hw) { load_board(custom, hw); }
    // Smallest hardware table the start-up code needs here: a version and the thermal type, given
    // as a letter and stored as its character code.
    static KeyTable hw(char thermal)
    {
        KeyTable t;
        t.u16("VERSION", 7).u8("HW_THERMAL_TYPE", uint8_t(thermal));
        return t;
    }
};

// Stepped ramp: the direction follows the last voltage set, the steps start
// from the measured one, the target is set last.
TEST_F(PowerTest, VoltageRampsIn25mVSteps)
{
    struct Case {
        // The previous voltage picks the direction and the measured one is the starting point. In
        // the second case 850 is above 800, so the ramp goes down from 852: 827, 802, then a last
        // short step of 2 mV onto 800. A gap below 25 mV, as from 850 to 860, needs a single
        // write.
        int prev, measured, target;
        std::vector<int> sets;
    } cases[] = {
        {850, 850, 900, {875, 900}},
        {850, 852, 800, {827, 802, 800}},
        {850, 850, 860, {860}},
    };
    support_adj_voltage_perstep = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        g_volt = VoltageScript{};
        // One reading is queued for the start of the ramp; later reads fall through to the last
        // voltage set.
        g_volt.readings = {c.measured};
        rec_->pre_setvol = c.prev;
        ASSERT_EQ(kt4n_hal_set_voltage(dev_, c.target), 0);
        std::vector<int> sets;
        for (auto &s : g_volt.sets) {
            sets.push_back(s.first);
            // The extra argument must be 3 on the intermediate steps as well as on the final
            // write.
            EXPECT_EQ(s.second, 3);
        }
        EXPECT_EQ(sets, c.sets);
        // The remembered voltage must end at the target, because the next call takes its direction
        // from it.
        EXPECT_EQ(rec_->pre_setvol, c.target);
    }
}

TEST_F(PowerTest, VoltageThatCannotBeReadFails)
{
    support_adj_voltage_perstep = 1;
    rec_->pre_setvol = 850;
    // All readings are 0, and once they run out the script still answers 0, as nothing was set.
    // The six logged errors therefore show the retry limit of the ramp and not the length of this
    // queue.
    g_volt.readings = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(kt4n_hal_set_voltage(dev_, 900), -1);
    EXPECT_EQ(vesk_sim_log_count_matching("hal get vol err 0"), 6u);
    EXPECT_GE(line("get voltage error cur_vol[0, 850, 850]"), 0);
    // The ramp gives up before writing anything, and the remembered 850 is kept, so a later
    // attempt still starts from the last voltage that was really set.
    EXPECT_TRUE(g_volt.sets.empty());
    EXPECT_EQ(rec_->pre_setvol, 850);

    // A controller behind the mailbox takes the target in one write.
    rec_->mcufw_comm_version = 6;
    // Stepping is still switched on and the script still reads 0, yet the call succeeds: on this
    // path neither the ramp nor a valid reading is required.
    EXPECT_EQ(kt4n_hal_set_voltage(dev_, 900), 0);
    ASSERT_EQ(g_volt.sets.size(), 1u);
    EXPECT_EQ(g_volt.sets[0].first, 900);
}

TEST_F(PowerTest, UpdatePolicyFollowsTheCustomVersion)
{
    KeyTable custom;
    custom.u16("VERSION", 5).u16("SUB_VERSION", 6).u8("PWR_CTRL_MODE", 0xf0).u8("DYN_UPDATE_VOL_ENABLE", 0);
    board(custom, hw('I'));
    hal_powercustom_init(rec_);
    EXPECT_FALSE(kt4n_is_support_update_voltage(dev_)) << "the board says no";
    // The hook would answer 0 here, since nothing is queued or set, so 850 comes from the code
    // under test and not from the controller. The set call likewise reports success without
    // reaching the hook.
    EXPECT_EQ(kt4n_hal_get_voltage(dev_), 850);
    EXPECT_EQ(kt4n_hal_set_voltage(dev_, 900), 0);
    EXPECT_TRUE(g_volt.sets.empty());
    vesk_sim_set_pwrd_l(HAL_PWRD_UNLIMITED_FREQ);
    // The board record still holds 0 for the update flag; the changed policy overrides it.
    EXPECT_TRUE(kt4n_is_support_update_voltage(dev_)) << "the glue's policy decides";
}

TEST_F(PowerTest, PowerCustomRecordLoads)
{
    KeyTable custom;
    custom.u16("VERSION", 5).u16("SUB_VERSION", 6).u8("PWR_CTRL_MODE", 0xf2).u16("NORMAL_MODE_FREQ", 1000);
    custom.u16("PERFORMANCE_MODE_FREQ", 1200).u16("PERFORMANCE_MODE_VOLT", 900).u8("DYN_UPDATE_VOL_ENABLE", 1);
    // The two low-power values differ from the defaults on purpose: if sub-version 6 read them,
    // the record would show 2 and 600 instead of 1 and 900.
    custom.u8("DYN_LPC_VERSION", 2).u16("DYN_LPC_DBUS_FREQ", 600).u8("LIMIT_FREQ_ENABLE", 1);
    board(custom, hw('I'));
    hal_powercustom_init(rec_);
    const kt4n_hal_pwr_custom *c = kt4n_hal_get_powerinfo(dev_);
    EXPECT_EQ(c->pwr_ctrl_mode, 0xf2);
    EXPECT_EQ(c->normal_mode_freq, 1000);
    EXPECT_EQ(c->performance_mode_volt, 900);
    EXPECT_EQ(c->dyn_update_vol_enable, 1);
    EXPECT_EQ(c->dyn_lpc_dbus_freq, 900) << "sub-version 6 keeps the low-power defaults";
    EXPECT_EQ(c->dyn_lpc_version, 1);
    EXPECT_EQ(c->dyn_lpc_gpu_utils, 10);
    EXPECT_EQ(c->powersave_mode_freq, 300) << "absent: the key's default";
    EXPECT_EQ(c->limit_freq_enable, 1);
    // Mode byte 0xf2 selects default mode 2, and the default frequency then becomes the
    // performance mode's 1200 and not the normal mode's 1000.
    EXPECT_EQ(hal_pwr_default_mode(rec_), 2u);
    EXPECT_EQ(rec_->gpu_default_freq, 1200u);
    EXPECT_EQ(rec_->gpu_drop_freq_target, 500u);

    KeyTable invalid;
    invalid.u16("VERSION", 5).u8("PWR_CTRL_MODE", 0xf4).u16("NORMAL_MODE_FREQ", 1000);
    board(invalid, hw('I'));
    // The first load left 1000 in normal_mode_freq. Without this reset, the 0 expected below could
    // not show that loading stops after the invalid mode, which is itself still stored.
    rec_->pwr_custom = {};
    hal_powercustom_init(rec_);
    EXPECT_EQ(rec_->pwr_custom.pwr_ctrl_mode, 0xf4);
    EXPECT_EQ(rec_->pwr_custom.normal_mode_freq, 0) << "nothing after an invalid mode";
}

// Start-up: thresholds by thermal type and the board's over-temperature.
TEST_F(PowerTest, StartUpPicksThresholdsAndStartsTheMonitor)
{
    // In the cases that start, the pre-over-temperature limit is 5 below the over-temperature one:
    // 115 gives 110, and a board limit of 105 gives 100. An unlisted type such as 'X' falls back
    // to the lowest set, 100, 80 and 95. Type 'D' fills in 200 and 100 but fails before a monitor
    // exists.
    struct Case {
        char thermal;
        uint8_t over_enable, over_chip;
        int result;
        uint32_t ov, warn, preov;
        const char *log;
    } cases[] = {
        {'I', 0, 0, 0, 115, 100, 110, nullptr},
        {'I', 1, 105, 0, 105, 100, 100, nullptr},
        {'M', 0, 0, 0, 125, 100, 120, nullptr},
        {'X', 0, 0, 0, 100, 80, 95, nullptr},
        {'D', 0, 0, -1, 200, 100, 0, "thml_type is HAL_THML_TYPE_DEBUG"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.thermal);
        KeyTable custom;
        custom.u16("VERSION", 3).u8("PWR_CTRL_MODE", 0xf0).u8("OVER_TEMP_ENABLE", c.over_enable);
        custom.u8("OVER_TEMP_CHIP", c.over_chip);
        board(custom, hw(c.thermal));
        hal_powercustom_init(rec_);
        rec_->htemp_monitor_support = 1;
        // Cleared for each pass, or the 0 expected for 'D' would be hidden by the 95 of the case
        // before it.
        rec_->preov_temp_thd = 0;
        vesk_sim_log_clear();
        // Reset after the previous pass has shut its monitor down, so a count above 0 belongs to
        // the monitor started below.
        g_temp_reads = 0;
        EXPECT_EQ(kt4n_hal_power_init(rec_), c.result);
        EXPECT_EQ(rec_->ov_temp_thd, c.ov);
        EXPECT_EQ(rec_->warn_temp_chip, c.warn);
        EXPECT_EQ(rec_->preov_temp_thd, c.preov);
        if (c.log) {
            EXPECT_GE(line(c.log), 0);
        }
        if (c.result == 0) {
            // The monitor runs on its own schedule, so this polls for up to 200 times 5 ms, about
            // a second, and leaves as soon as one read is seen.
            for (int i = 0; i < 200 && g_temp_reads == 0; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_GT(g_temp_reads.load(), 0) << "the monitor ran";
        } else {
            EXPECT_EQ(rec_->temp_chip_monitor_wq, nullptr);
        }
        // Shutting down must also work after a failed start: 'D' reaches this with no work queue
        // and still gets 0.
        EXPECT_EQ(kt4n_hal_power_deinit(rec_), 0);
        EXPECT_EQ(rec_->temp_chip_monitor_work, nullptr);
    }
    rec_->htemp_monitor_support = 0;
    EXPECT_EQ(kt4n_hal_power_init(rec_), -1);
    EXPECT_GE(line("htemp_monitor_support is false"), 0);
}

TEST_F(PowerTest, ControllerIsDigitalByCapabilityOrName)
{
    board(KeyTable().u16("VERSION", 3).u8("PWR_CTRL_MODE", 0xf1), hw('I'));
    // Version 3 asks the MCU for the capabilities.
    mailbox(6);
    vesk_sim_set_vol_cmd_version(3);
    // The fake MCU answers each request with 1 in the first word, which marks the controller as
    // digital.
    mcu_.reply = [](uint32_t, uint32_t, std::array<uint32_t, 5> &p) { p[0] = 1; };
    // Start-up fails because monitor support was not switched on, but the digital flag is decided
    // before that point and must be set all the same.
    EXPECT_EQ(kt4n_hal_power_init(rec_), -1) << "no monitor without support";
    EXPECT_EQ(rec_->vol_is_digital, 1);
    // Stops the test here if no request was sent, since the next line indexes the first one.
    ASSERT_FALSE(mcu_.requests.empty());
    EXPECT_EQ(mcu_.requests[0].cmd, uint32_t(KT4N_MCUFW_CMD_VOL_GET_CAPABILITIES));
    // An older protocol goes by the controller's name.
    vesk_sim_set_vol_cmd_version(0);
    std::strcpy(rec_->chip.volctrl.name, "MP2979A-B");
    kt4n_hal_power_init(rec_);
    EXPECT_EQ(rec_->vol_is_digital, 1);
    // The flag is 1 from the steps before, so the 0 expected now must be written by this start-up.
    std::strcpy(rec_->chip.volctrl.name, "ANALOG1");
    kt4n_hal_power_init(rec_);
    EXPECT_EQ(rec_->vol_is_digital, 0);
}

// The voltage controller's bus and address come from raw board items whose
// bytes are checked to be there before they are read.
TEST_F(PowerTest, VoltageControllerFromTheBoardItems)
{
    std::vector<uint8_t> chan(16, 0), id(8, 0), addr(16, 0);
    // The bytes that matter are the last of each item, index 15, 7 and 15. All others are zero, so
    // a read at a wrong index would not give the expected bus and address.
    chan[15] = 0x8;
    id[7] = 0x13;
    addr[15] = 0x60;
    KeyTable t = hw('I');
    t.u8("HW_VOLTCTRL_NUM", 1).raw("HW_VOLTCTRL_CHAN0", chan).raw("HW_VOLTCTRL_I2C_ID", id);
    t.raw("HW_VOLTCTRL_I2C_ADDR", addr).str("HW_VOLTCTRL_CHIP", "XDPE12284C");
    board(KeyTable().u16("VERSION", 1), t);
    // The query result is cast to the record's own volctrl type, which decltype takes from the
    // member.
    auto *v = static_cast<decltype(rec_->chip.volctrl) *>(kt4n_hal_get_volctrl_hwinfo(dev_));
    EXPECT_EQ(v->pmbus_id, 3u);
    EXPECT_EQ(v->slave_addr, 0x60);
    EXPECT_STREQ(v->name, "XDPE12284C");

    // A channel item shorter than the byte it needs leaves the record alone.
    rec_->chip.volctrl = {};
    KeyTable short_chan = hw('I');
    // Five bytes do not reach index 15. The record was cleared just before, so a bus of 0 and an
    // empty name show that nothing was stored from this table.
    short_chan.u8("HW_VOLTCTRL_NUM", 1).raw("HW_VOLTCTRL_CHAN0", {1, 2, 3, 4, 5});
    board(KeyTable().u16("VERSION", 1), short_chan);
    kt4n_hal_get_volctrl_hwinfo(dev_);
    EXPECT_EQ(rec_->chip.volctrl.pmbus_id, 0u);
    EXPECT_EQ(rec_->chip.volctrl.name[0], 0);
}

TEST_F(PowerTest, VoltageFromTheBmcAndAtStartUp)
{
    uint32_t info[2];
    ASSERT_EQ(hal_get_reg_info(rec_, KT4N_HAL_MOD_BMC, 42, info), 0);
    // The two values from the register lookup add up to the address to write. The reading sits
    // from bit 8 upwards in units of 10 mV, so 88 becomes 880 mV.
    vesk_sim_poke32(regs_, info[1] + info[0], 88u << 8);
    uint32_t mv = 0;
    EXPECT_EQ(kt4n_hal_get_voltage_from_bmc(rec_, &mv), 0);
    EXPECT_EQ(mv, 880u);

    // A start-up reading of 1200 is refused: the call returns -1 and remembers 880 instead. A
    // reading of 840 is accepted and kept as it is.
    g_volt.readings = {1200};
    EXPECT_EQ(kt4n_hal_get_init_gpuvol(dev_), -1);
    EXPECT_EQ(rec_->pre_setvol, 880);
    EXPECT_GE(line("pre_setvol is 1200 and set 880mv"), 0);
    g_volt.readings = {840};
    EXPECT_EQ(kt4n_hal_get_init_gpuvol(dev_), 0);
    EXPECT_EQ(rec_->pre_setvol, 840);
}

TEST_F(PowerTest, PmbusAndHookForwarders)
{
    // The fake bus function writes the frequency through the adapter pointer, so one check proves
    // that both arguments were forwarded. The table is static and so outlives the calls that use
    // it.
    static const kt4n_hal_pmbus_ops ops = {[](void *adapter, uint32_t freq) {
        *static_cast<uint32_t *>(adapter) = freq;
        return 0;
    }};
    uint32_t adapter = 0;
    // Bus 4 is the highest id accepted; 5 is refused with a log line.
    EXPECT_EQ(kt4n_hal_set_pmbus_adapter_and_funcs(dev_, &adapter, &ops, 5), -1);
    EXPECT_GE(line("pmbus_id is too big"), 0);
    EXPECT_EQ(kt4n_hal_set_pmbus_adapter_and_funcs(dev_, &adapter, &ops, 4), 0);
    EXPECT_EQ(kt4n_hal_get_pmbus_adapter(dev_, 4), &adapter);
    EXPECT_EQ(kt4n_hal_set_pmbus_freq(dev_, 4, 400000), 0);
    EXPECT_EQ(adapter, 400000u);
    // Two devices make indexes 0 and 1 valid. Writing 9 at index 2 has no visible effect, and
    // reading it back gives -1.
    rec_->chip.dev_nums[KT4N_DEV_PMBUS] = 2;
    kt4n_hal_pmbus_nr_set(dev_, 1, 7);
    kt4n_hal_pmbus_nr_set(dev_, 2, 9);
    EXPECT_EQ(kt4n_hal_pmbus_nr_get(dev_, 1), 7);
    EXPECT_EQ(kt4n_hal_pmbus_nr_get(dev_, 2), -1);

    // Without a hook the answer is 3. A hook's answer is capped, so 9 comes back as 7.
    EXPECT_EQ(kt4n_hal_pcie_speed_max_cap(dev_), 3);
    rec_->chip.ops.pcie_speed_max_cap = [](kt4n_hal_rec *) { return 9; };
    EXPECT_EQ(kt4n_hal_pcie_speed_max_cap(dev_), 7);
    EXPECT_EQ(kt4n_hal_power_get_opptbl_size(dev_), 0);
    EXPECT_EQ(kt4n_hal_get_gpufreq_info(dev_), nullptr);
}

} // namespace
} // namespace halt
