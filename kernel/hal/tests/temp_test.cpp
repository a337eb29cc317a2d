// The temperature monitor driven through a trace of readings: drop, recover,
// over-heat, invalid readings, digital controllers and two devices.
#include "board_fixture.h"

#include <map>

namespace halt {
namespace {

// Per-record chip state the hooks play.
struct Chip {
    int temp = 50;
    int pll = 1200;
    int handler_calls = 0;
};
std::map<kt4n_hal_rec *, Chip> g_chips;
int g_clk_phases;

int chip_temp(kt4n_hal_rec *rec) { return g_chips[rec].temp; }
int getpll(kt4n_hal_rec *rec, uint32_t) { return g_chips[rec].pll; }
void setpll(kt4n_hal_rec *rec, uint32_t pll, uint32_t mhz)
{
    if (pll == KT4N_PLL_GPU)
        g_chips[rec].pll = int(mhz);
}
void ovheat(kt4n_hal_rec *rec) { g_chips[rec].handler_calls++; }
int clkchange(struct vesk_device *, uint8_t) { return ++g_clk_phases; }

class TempTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        g_chips.clear();
        g_clk_phases = 0;
        kt4n_hal_set_gpudrv_clkchange_ops(clkchange);
        arm(rec_);
    }
    void TearDown() override
    {
        for (kt4n_hal_rec *r : armed_)
            kt4n_vesk_mutex_free(r->chiptemp_mutex), r->chiptemp_mutex = nullptr;
        BoardTest::TearDown();
    }
    // Thresholds 115 / 100 / 110, drop target 800, default 1200.
    void arm(kt4n_hal_rec *r)
    {
        r->chip.ops.get_chip_temperature = chip_temp;
        r->chip.ops.getpll = getpll;
        r->chip.ops.setpll = setpll;
        r->chip.ops.ovheat_handler = ovheat;
        r->ov_temp_thd = 115;
        r->warn_temp_chip = 100;
        r->preov_temp_thd = 110;
        r->gpu_drop_freq_target = 800;
        r->gpu_default_freq = 1200;
        r->temp_valid_min = -45;
        r->temp_valid_max = 125;
        r->chip_temp_pre = 25;
        r->chiptemp_mutex = kt4n_vesk_mutex_alloc();
        armed_.push_back(r);
    }
    std::vector<kt4n_hal_rec *> armed_;
};

// One row per look: the reading, the clock before, and what follows.
struct Step {
    int temp, pll_before;
    int delay;     // ms to the next look, 0: stopped
    int pll_after; // GPU clock after the look
    bool ovheat;
    int handler_calls;
};

void run_trace(kt4n_hal_rec *rec, const std::vector<Step> &trace)
{
    for (size_t i = 0; i < trace.size(); i++) {
        const Step &s = trace[i];
        SCOPED_TRACE("step " + std::to_string(i) + ", " + std::to_string(s.temp) + " C");
        g_chips[rec].temp = s.temp;
        g_chips[rec].pll = s.pll_before;
        EXPECT_EQ(hal_temperature_monitor_step(rec), s.delay);
        EXPECT_EQ(g_chips[rec].pll, s.pll_after);
        EXPECT_EQ(rec->ovheat, s.ovheat);
        EXPECT_EQ(g_chips[rec].handler_calls, s.handler_calls);
    }
}

TEST_F(TempTest, TraceDropsRecoversAndHandsOverAtOverheat)
{
    run_trace(rec_, {
                        {105, 1200, 5000, 800, false, 0}, // warm: drop
                        {111, 800, 1000, 800, false, 0},  // pre-over-heat: look sooner
                        {96, 800, 5000, 800, false, 0},   // not 5 below the warning yet
                        {85, 800, 10000, 1200, false, 0}, // cool: recover
                        {115, 1200, 0, 1200, true, 1},    // over-heat: handler, stop
                        {50, 1200, 0, 1200, true, 1},     // stays stopped
                    });
    EXPECT_GE(line("chip_temp is: 105 drop freq to 800M"), 0);
    EXPECT_GE(line("recover gpu pll is: 1200"), 0);
    EXPECT_GE(line("ovheat handle finished, chip_temp[115] chip_temp_invalid_cnt[0]"), 0);
    EXPECT_GE(line("ovheat have handled"), 0);
    EXPECT_EQ(g_clk_phases, 4) << "both clock changes announced before and after";
}

// 125 C is a reading: a board whose threshold is 125 does over-heat.
TEST_F(TempTest, ReadingOf125IsARealReading)
{
    rec_->ov_temp_thd = 125;
    rec_->preov_temp_thd = 120;
    run_trace(rec_, {
                        {90, 1200, 5000, 1200, false, 0},
                        {125, 1200, 0, 1200, true, 1},
                    });
    EXPECT_GE(line("chip_temp[125] chip_temp_invalid_cnt[0]"), 0);
}

// A reading outside the sensor range stands for the last accepted one.
TEST_F(TempTest, InvalidReadingUsesTheLastOne)
{
    run_trace(rec_, {
                        {112, 1200, 1000, 800, false, 0},
                        {200, 800, 1000, 800, false, 0}, // taken as 112
                        {-60, 800, 1000, 800, false, 0}, // taken as 112
                    });
    EXPECT_EQ(rec_->chip_temp_pre, 112);
}

// A digital controller is not handed over, but the clock still drops and
// the chip stays watched.
TEST_F(TempTest, DigitalControllerKeepsMonitoring)
{
    rec_->vol_is_digital = 1;
    run_trace(rec_, {
                        {115, 1200, 1000, 800, false, 0},
                        {120, 800, 1000, 800, false, 0},
                        {80, 800, 10000, 1200, false, 0},
                    });
    EXPECT_GE(line("on a digital voltage controller"), 0);
}

// Each device remembers its own last reading.
TEST_F(TempTest, DevicesKeepTheirOwnLastReading)
{
    kt4n_hal_rec *rec2 = second_device();
    arm(rec2);
    run_trace(rec_, {{112, 1200, 1000, 800, false, 0}});
    run_trace(rec2, {{60, 1200, 10000, 1200, false, 0}});
    run_trace(rec_, {{200, 800, 1000, 800, false, 0}});    // its own 112
    run_trace(rec2, {{200, 1200, 10000, 1200, false, 0}}); // its own 60
    EXPECT_EQ(rec_->chip_temp_pre, 112);
    EXPECT_EQ(rec2->chip_temp_pre, 60);
    kt4n_vesk_mutex_free(rec2->chiptemp_mutex);
    rec2->chiptemp_mutex = nullptr;
    armed_.pop_back();
}

TEST_F(TempTest, LimitTemperatureReplacesTheWarning)
{
    rec_->pwr_custom.limit_freq_enable = 1;
    rec_->pwr_custom.limit_temp_chip = 90;
    run_trace(rec_, {{92, 1200, 5000, 800, false, 0}, {84, 800, 5000, 1200, false, 0}});
}

TEST_F(TempTest, ThermalTypeAndFanQueries)
{
    EXPECT_EQ(kt4n_hal_hw_thermal_type(dev_), 0u) << "absent";
    EXPECT_EQ(kt4n_hal_get_board_temperature(dev_), -1);
    rec_->chip.ops.get_chip_temperature = nullptr;
    EXPECT_EQ(kt4n_hal_get_chip_temperature(dev_), -1);
    EXPECT_GE(line("get_chip_temperature callback is NULL"), 0);
    EXPECT_EQ(kt4n_hal_get_tempctl_chip_params(dev_), nullptr);
    rec_->chip.ops.tempctl_params_init = [](kt4n_hal_rec *r) {
        r->chip.dynfreq_algo = 1;
        r->chip.gpu_drop_freq = 700;
    };
    EXPECT_EQ(kt4n_hal_get_tempctl_chip_params(dev_), &rec_->chip.gpu_drop_freq);
    EXPECT_EQ(kt4n_hal_get_gpu_drop_freq(dev_), 700u);
    rec_->chip.ops.tempctl_params_init = [](kt4n_hal_rec *r) { r->chip.dynfreq_algo = 7; };
    EXPECT_EQ(kt4n_hal_get_tempctl_chip_params(dev_), nullptr);
    EXPECT_GE(line("unkown dynfreq_algo[7]"), 0);
    EXPECT_EQ(kt4n_hal_get_gpu_drop_freq(dev_), 0u);
}

} // namespace
} // namespace halt
