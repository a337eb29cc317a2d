// jx5w display units: routing per output, refused arguments that touch no
// register, the block resets, and the display-unit start.
#include "jx6_fixture.h"

extern "C" {
#include "jx5w_soc.h"
}

namespace halt {
namespace {

constexpr uint32_t kSys = KT4N_HAL_MOD_SYS;
constexpr int32_t kRoute = 15, kClock = 49;

class Jx5wDisplayTest : public Jx6Test {
protected:
    void SetUp() override
    {
        Jx6Test::SetUp();
        make_chip(KT4N_CHIP_JX5W);
        vesk_sim_journal_clear();
    }
    static uint32_t field(uint32_t v, uint32_t shift) { return (v >> shift) & 3; }
};

TEST_F(Jx5wDisplayTest, RoutingPerOutput)
{
    const struct {
        uint32_t controller, output, src_shift, code, clk_shift;
    } cases[] = {
        {2, KT4N_HAL_MOD_HDMI1, 20, 2, 2},
        {1, KT4N_HAL_MOD_HDMI, 18, 1, 0},
        {3, KT4N_HAL_MOD_DP, 16, 3, 4},
        {0, KT4N_HAL_MOD_VGA, 22, 0, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        poke(kSys, kRoute, 0xffffffffu);
        poke(kSys, kClock, 0);
        ASSERT_EQ(rec_->chip.ops.pdp_video_set(rec_, c.controller, c.output), 0);
        EXPECT_EQ(field(sys(kRoute), c.src_shift), c.controller);
        EXPECT_EQ(field(sys(kRoute), 8 + 2 * c.controller), c.code);
        EXPECT_EQ(field(sys(kClock), c.clk_shift), c.controller);
        // Without clock: only the clock-path field.
        poke(kSys, kRoute, 0);
        poke(kSys, kClock, 0);
        ASSERT_EQ(rec_->chip.ops.pdp_video_set_noclock(rec_, c.controller, c.output), 0);
        EXPECT_EQ(sys(kRoute), 0u);
        EXPECT_EQ(field(sys(kClock), c.clk_shift), c.controller);
    }
    poke(kSys, kRoute, 0);
    EXPECT_EQ(rec_->chip.ops.subpdp_video_set(rec_, 0, KT4N_HAL_MOD_DP), 0);
    EXPECT_EQ(field(sys(kRoute), 10), 3u);
    EXPECT_EQ(rec_->chip.ops.subpdp_video_set(rec_, 2, KT4N_HAL_MOD_HDMI), 0);
    EXPECT_EQ(field(sys(kRoute), 14), 1u);
}

TEST_F(Jx5wDisplayTest, BadArgumentsTouchNoRegister)
{
    vesk_sim_journal_clear();
    EXPECT_EQ(rec_->chip.ops.pdp_video_set(rec_, 4, KT4N_HAL_MOD_HDMI), -19);
    EXPECT_EQ(rec_->chip.ops.pdp_video_set(rec_, 0, 3), -19);
    EXPECT_EQ(rec_->chip.ops.pdp_video_set_noclock(rec_, 7, KT4N_HAL_MOD_DP), -19);
    EXPECT_EQ(rec_->chip.ops.subpdp_video_set(rec_, 1, KT4N_HAL_MOD_DP), -19);
    EXPECT_EQ(rec_->chip.ops.subpdp_video_set(rec_, 0, 2), -19);
    EXPECT_EQ(vesk_sim_journal_count(), 0u);
}

TEST_F(Jx5wDisplayTest, BlockResets)
{
    EXPECT_EQ(rec_->chip.ops.pdp_sys_reset(rec_, KT4N_HAL_MOD_DPU1), 0);
    EXPECT_EQ(writes_to(kSys, 30), std::vector<uint32_t>{0x600000});
    vesk_sim_journal_clear();
    EXPECT_EQ(rec_->chip.ops.pdp_sys_reset(rec_, KT4N_HAL_MOD_DPU3), 0);
    EXPECT_EQ(rec_->chip.ops.pdp_sys_reset(rec_, KT4N_HAL_MOD_HDMI1), 0);
    EXPECT_EQ(writes_to(kSys, 30), std::vector<uint32_t>{0x810});
}

TEST_F(Jx5wDisplayTest, DisplayUnitStart)
{
    // Unit 0 is idle already, unit 1 comes out of reset, units 2 and 3
    // never do (3 is retried through the VGA route as well).
    poke(KT4N_HAL_MOD_DPU0, 500, 1u << 16);
    ASSERT_EQ(vesk_sim_reg_poll_completes(regs_, off(KT4N_HAL_MOD_DPU1, 500), 1u << 16, 1u << 16, 3), 0);
    // Only HDMI 1 is enabled on this board.
    rec_->chip.ops.get_hdmi_dp_en_status = [](kt4n_hal_rec *) { return 0x2; };
    vesk_sim_log_clear();
    jx5w_soc_dpu_hw_init(rec_);
    EXPECT_TRUE(writes_to(KT4N_HAL_MOD_DPU0, 504).empty());
    EXPECT_EQ(writes_to(KT4N_HAL_MOD_DPU1, 504), std::vector<uint32_t>{7});
    EXPECT_EQ(writes_to(KT4N_HAL_MOD_DPU2, 504), (std::vector<uint32_t>{7, 0, 7}));
    EXPECT_GE(line("pdp-2 reset timeout!!!, retry failed"), 0);
    EXPECT_GE(line("pdp-2 reset and read 7, may be risky!!!"), 0);
    EXPECT_EQ(line("pdp-0 reset"), -1);
    // Default board tables: DP not in use, so its soft reset is pulsed;
    // HDMI 0 and the DP are held in reset; the PDP PLL at 800 MHz;
    // controller 3 on VGA.
    EXPECT_EQ(writes_to(KT4N_HAL_MOD_HDMI, 0), (std::vector<uint32_t>{3, 99}));
    EXPECT_TRUE(writes_to(KT4N_HAL_MOD_HDMI1, 0).empty());
    EXPECT_EQ(writes_to(KT4N_HAL_MOD_DP, 1), (std::vector<uint32_t>{1, 0, 3, 0}));
    EXPECT_EQ(peek(KT4N_HAL_MOD_DP, 7) & 1, 1u);
    EXPECT_EQ(peek(KT4N_HAL_MOD_DP, 10) & 1, 1u);
    EXPECT_EQ(sys(7), 0x10042000u);
    EXPECT_EQ(sys(52), 0x00ff00ffu);
    EXPECT_EQ(field(sys(kClock), 6), 3u);
}

} // namespace
} // namespace halt
