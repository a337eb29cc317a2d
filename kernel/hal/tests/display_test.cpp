// Display-output and board-option queries: hook, default, port byte.
#include "board_fixture.h"

namespace halt {
namespace {

class DisplayTest : public BoardTest {};

// The hooks are plain function pointers, so their lambdas cannot capture; the port they receive is
// handed out through this global.
uint8_t g_port;

TEST_F(DisplayTest, QueriesForwardOrGiveTheirDefault)
{
    struct Case {
        const char *what;
        int (*query)(struct vesk_device *);
        int empty;
    } cases[] = {
        {"hdmi nums", kt4n_hal_get_hdmi_nums, 0},  {"dual link", kt4n_hal_get_dual_link, 0},
        {"select 4k", kt4n_hal_select_4k, -1},     {"support 4k", kt4n_hal_is_support_4k, -1},
        {"dpu match", kt4n_hal_get_dpu_match, -1}, {"vga reset", kt4n_hal_get_vga_reset_pin, 0},
    };
    // Runs before any hook is set, because it relies on the hooks being empty. A null device must
    // give the same default as an empty hook, and that default is 0 for some queries and -1 for
    // others.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.query(dev_), c.empty) << "empty hook";
        EXPECT_EQ(c.query(nullptr), c.empty) << "missing record";
    }
    rec_->chip.ops.get_hdmi_nums = [](kt4n_hal_rec *) { return 2; };
    EXPECT_EQ(kt4n_hal_get_hdmi_nums(dev_), 2);
    EXPECT_EQ(kt4n_hal_vga_edid_mode(dev_, 0), -1) << "no hook on this chip";
    uint8_t edid[128];
    EXPECT_EQ(kt4n_hal_hdmi_edid_data(dev_, 0, edid), -1);
    EXPECT_EQ(kt4n_hal_get_output_en(nullptr, edid), -1);
    EXPECT_GE(level_of("pdev_rsrc is NULL in kt4n_hal_get_output_en()"), 0);
    EXPECT_EQ(level_of("pdev_rsrc is NULL in kt4n_hal_get_output_en()"), 3);
}

TEST_F(DisplayTest, PortsReachTheHookAsTheirLowByte)
{
    rec_->chip.ops.getflag_dp2vga = [](kt4n_hal_rec *, uint8_t idx) {
        g_port = idx;
        return 1;
    };
    // 0x101 is cut to its low byte, so the hook sees port 1.
    EXPECT_EQ(kt4n_hal_getflag_dp2vga(dev_, 0x101), 1);
    EXPECT_EQ(g_port, 1);
    // A hook value of 2 reads as false and 1 as true, so the query is not a plain test for
    // non-zero.
    rec_->chip.ops.get_refclk_24m_disable = [](kt4n_hal_rec *) { return 2; };
    EXPECT_FALSE(kt4n_hal_get_refclk_24m_disable(dev_));
    rec_->chip.ops.get_refclk_24m_disable = [](kt4n_hal_rec *) { return 1; };
    EXPECT_TRUE(kt4n_hal_get_refclk_24m_disable(dev_));
}

TEST_F(DisplayTest, RegisteredInterfacesAndTheInterfaceTable)
{
    // Serves only as a non-null mark for a registered slot, not as a real platform device, so the
    // slots are cleared again below.
    auto *p = reinterpret_cast<vesk_platform_device *>(this);
    rec_->platform_devs[0] = p; // HDMI 0
    rec_->platform_devs[3] = p; // VGA 0
    // 0x41 is bits 0 and 6: slot 3 sets bit 6, so the result's bits do not follow the slot
    // numbers.
    EXPECT_EQ(kt4n_hal_detect_registered_interface(dev_), 0x41u);
    rec_->platform_devs[0] = rec_->platform_devs[3] = nullptr;

    uint8_t entries[3][16];
    kt4n_hal_display_interface table = {0, entries};
    kt4n_hal_set_interface(dev_, &table, 3);
    EXPECT_EQ(table.count, 3);
    // Index 2 is the last of three entries and 3 is the first one refused. The answer points into
    // the local array, which must therefore outlive the queries.
    EXPECT_EQ(kt4n_hal_get_display_interface_info(dev_, 2), entries[2]);
    EXPECT_EQ(kt4n_hal_get_display_interface_info(dev_, 3), nullptr);
    EXPECT_EQ(kt4n_hal_get_display_interface_info(nullptr, 0), nullptr);

    kt4n_hal_audio_set_pll(nullptr, 1, 2, 3);
    EXPECT_GE(line("pdev_rsrc is NULL in kt4n_hal_audio_set_pll()"), 0);
    // With no record the call returns 0, as if it had worked, and logs the missing hook.
    EXPECT_EQ(kt4n_hal_pdp_sys_reset(nullptr, 0), 0);
    EXPECT_GE(line("pdp_sys_reset is NULL in kt4n_hal_pdp_sys_reset()"), 0);
}

} // namespace
} // namespace halt
