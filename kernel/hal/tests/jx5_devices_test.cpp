// Platform devices of jx5w and jx5: the registration order by name,
// output filtering by the board, failures, the debug-device ids and a full
// teardown.
#include "jx6_fixture.h"

extern "C" {
#include "jx5w_soc.h"
}

#include <string>
#include <vector>

namespace halt {
namespace {

// Registers the full set of platform devices for a chip against a simulated bus and checks which
// ones appear and in what order. The global counts of GPU cores, sound cards and APUs are set
// first, then the chip is made, then hal_devices_register runs. Unregistering must empty the bus
// again, after a full registration as well as after one that stopped half way.
class Jx5DevicesTest : public Jx6Test {
protected:
    // Reads the bus by index, so the list shows registration order and repeated names stay in it.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < vesk_sim_pdev_count(); i++)
            out.push_back(vesk_sim_pdev_name(vesk_sim_pdev_at(i)));
        return out;
    }
};

TEST_F(Jx5DevicesTest, Jx5wOrderAndTeardown)
{
    gpu_core_num = 1;
    snd_card_num = 1;
    make_chip(KT4N_CHIP_JX5W);
    ASSERT_EQ(hal_devices_register(rec_), 0);
    // No board file: every output is registered.
    const std::vector<std::string> want = {
        "vesk-dma",     "vesk-pdma",     "vesk-pmbus",    "vesk-pmbus",   "vesk-power",   "vesk-gpu",
        "vesk-pdp-dp",  "vesk-pdp-hdmi", "vesk-pdp-hdmi", "vesk-pdp-vga", "vesk-pdp-dpu", "vesk-pdp-dpu",
        "vesk-pdp-dpu", "vesk-pdp-dpu",  "vesk-audio",    "vesk-drm",     "obel-codec",   "sysdbg",
    };
    EXPECT_EQ(names(), want);
    // A 35-bit mask, 0x7ffffffff.
    EXPECT_EQ(vesk_sim_pdev_dma_mask(vesk_sim_pdev_find("vesk-dma", 0)), (1ull << 35) - 1);
    EXPECT_EQ(vesk_sim_pdev_res_count(vesk_sim_pdev_find("vesk-gpu", 0)), 1u);
    EXPECT_NE(rec_->platform_devs[59], nullptr);
    hal_devices_unregister(rec_);
    EXPECT_EQ(vesk_sim_pdev_count(), 0u);
    // The slot is cleared along with the device, so no stale pointer stays in the record for the
    // next registration.
    EXPECT_EQ(rec_->platform_devs[59], nullptr);
}

TEST_F(Jx5DevicesTest, FailuresAndDebugIds)
{
    gpu_core_num = 1;
    snd_card_num = 0;
    make_chip(KT4N_CHIP_JX5W);
    ASSERT_EQ(hal_devices_register(rec_), 0);
    EXPECT_EQ(vesk_sim_pdev_find("vesk-audio", 0), nullptr); // no sound card: on to DRM
    EXPECT_NE(vesk_sim_pdev_find("vesk-drm", 0), nullptr);
    // The id is compared relative to this first one because the counter keeps running across
    // unregistering, and earlier registrations may have moved it.
    uint32_t first_id = (uint32_t)vesk_sim_pdev_requested_id(vesk_sim_pdev_find("sysdbg", 0));
    hal_devices_unregister(rec_);
    ASSERT_EQ(hal_devices_register(rec_), 0);
    EXPECT_EQ((uint32_t)vesk_sim_pdev_requested_id(vesk_sim_pdev_find("sysdbg", 0)), first_id + 1);
    hal_devices_unregister(rec_);

    // A failing display unit ends the registration with its error.
    vesk_sim_fail_pdev_register("vesk-pdp-dpu", -12);
    vesk_sim_log_clear();
    EXPECT_EQ(hal_devices_register(rec_), -12);
    EXPECT_GE(line("Failed to register DPU:0 device (err is -12)"), 0);
    // DRM comes after the display units in the order, so it must not have been reached.
    EXPECT_EQ(vesk_sim_pdev_find("vesk-drm", 0), nullptr);
    // Registration does not undo its own partial work; the caller has to unregister after an
    // error.
    hal_devices_unregister(rec_);
    EXPECT_EQ(vesk_sim_pdev_count(), 0u);

    // Too many GPU cores: -1 after the PMBus and power devices.
    gpu_core_num = 5;
    vesk_sim_log_clear();
    EXPECT_EQ(hal_devices_register(rec_), -1);
    EXPECT_GE(line("gpu_core_num:5 must < 4"), 0);
    // Power comes before the GPU in the order, so it is still registered when the core count is
    // refused.
    EXPECT_NE(vesk_sim_pdev_find("vesk-power", 0), nullptr);
    EXPECT_EQ(vesk_sim_pdev_find("vesk-gpu", 0), nullptr);
    gpu_core_num = 1;
    hal_devices_unregister(rec_);
}

TEST_F(Jx5DevicesTest, Jx5Order)
{
    gpu_core_num = 1;
    snd_card_num = 1;
    apu_nums = 1;
    make_chip(KT4N_CHIP_JX5);
    ASSERT_EQ(hal_devices_register(rec_), 0);
    // Against jx5w there are five PMBus devices instead of two, LVDS in place of VGA, three
    // display units instead of four, a second codec, and an APU because apu_nums is 1.
    const std::vector<std::string> want = {
        "vesk-dma",      "vesk-pdma",    "vesk-pmbus",   "vesk-pmbus",   "vesk-pmbus",    "vesk-pmbus",
        "vesk-pmbus",    "vesk-power",   "vesk-gpu",     "vesk-pdp-dp",  "vesk-pdp-hdmi", "vesk-pdp-hdmi",
        "vesk-pdp-lvds", "vesk-pdp-dpu", "vesk-pdp-dpu", "vesk-pdp-dpu", "vesk-audio",    "vesk-drm",
        "obel-codec",    "obel-codec",   "vesk-apu",     "sysdbg",
    };
    EXPECT_EQ(names(), want);
    hal_devices_unregister(rec_);
    EXPECT_EQ(vesk_sim_pdev_count(), 0u);
    // A global, put back so that later tests in the same process do not get an APU device.
    apu_nums = 0;
}

} // namespace
} // namespace halt
