// The jx5w PAL variant: what it sets and leaves empty, its hardware start,
// its interrupt table and its platform devices; teardown is the SoC's.
#include "jx6_fixture.h"

extern "C" {
#include "jx5w_soc.h"
}

#include <string>
#include <vector>

namespace halt {
namespace {

// Checks the chip description that jx5w_pal_chip_init() builds, in three steps: the bare tables,
// the registers after hal_hw_init(), and the list of platform devices. The fixture runs the PAL
// init in place of the ordinary chip init and then clears the journal and the log, so what a test
// finds there comes from its own calls.
constexpr uint32_t kSys = KT4N_HAL_MOD_SYS;

class Jx5wPalTest : public Jx6Test {
protected:
    void SetUp() override
    {
        Jx6Test::SetUp();
        // The false skips the ordinary chip init, leaving hooks the PAL does not set at null.
        // 0x30000000 is a 768 MiB BAR, smaller than the 2 GiB of memory, hence the invisible
        // memory expected below.
        make_chip(KT4N_CHIP_JX5W, false, 0x30000000ull);
        jx5w_pal_chip_init(rec_);
        vesk_sim_journal_clear();
        vesk_sim_log_clear();
    }
};

TEST_F(Jx5wPalTest, ChipInitLeavesThePalOut)
{
    const kt4n_hal_chip &c = rec_->chip;
    EXPECT_EQ(c.chip_name, nullptr);
    EXPECT_EQ(c.gtt_size, 0u);
    EXPECT_EQ(c.dev_nums[KT4N_DEV_DPU], 3);
    EXPECT_EQ(c.ops.getpll, nullptr);
    EXPECT_EQ(c.ops.pm_resume, nullptr);
    EXPECT_EQ(c.ops.get_chip_temperature, nullptr);
    EXPECT_EQ(c.ops.check_pcie_irq_response, nullptr);
    EXPECT_EQ(c.ops.sync_raw_intr, nullptr);
    EXPECT_EQ(c.ops.init_vram_total_size(rec_, rec_->dev), 0);
    EXPECT_EQ(c.vram_total_size, 0x80000000ull);
    EXPECT_EQ(c.has_inv_mem, 1);
    // The lookup needs the tables filled by this call. Ids 3 and 30 have slots on the SoC variant
    // but are refused here, while id 8 keeps slot 4.
    rec_->chip.ops.irq_init(rec_);
    EXPECT_EQ(c.ops.find_chip_irq(rec_, 3), -1);
    EXPECT_EQ(c.ops.find_chip_irq(rec_, 30), -1);
    EXPECT_EQ(c.ops.find_chip_irq(rec_, 8), 4);
    EXPECT_EQ(rec_->irq_desc[3].bit_mask, 0u);
}

TEST_F(Jx5wPalTest, HardwareStartAndRouting)
{
    ASSERT_EQ(hal_hw_init(rec_), 0);
    // A 768 MiB BAR has no size code: 0 with the log line.
    EXPECT_GE(line("bar2 size is not supported"), 0);
    EXPECT_EQ(peek(KT4N_HAL_MOD_PCIE, 81), 0x10000u);
    EXPECT_EQ(peek(KT4N_HAL_MOD_LPDDR0, 1), 0x1fff0e05u); // raw init ran
    EXPECT_EQ(peek(KT4N_HAL_MOD_PCIE, 82), 0x02000200u);
    EXPECT_EQ(sys(48), 7u);
    EXPECT_EQ(sys(49), 0x00ff00ffu);
    vesk_sim_journal_clear();
    EXPECT_EQ(rec_->chip.ops.pdp_video_set(rec_, 1, KT4N_HAL_MOD_DP), 0);
    // Routing is a single write to register 51 here, whereas the SoC variant uses registers 15 and
    // 49.
    EXPECT_EQ(writes_to(kSys, 51), std::vector<uint32_t>{7});
}

TEST_F(Jx5wPalTest, PlatformDevices)
{
    gpu_core_num = 1;
    snd_card_num = 0; // the PAL registers audio regardless
    ASSERT_EQ(hal_devices_register(rec_), 0);
    std::vector<std::string> got;
    for (size_t i = 0; i < vesk_sim_pdev_count(); i++)
        got.push_back(vesk_sim_pdev_name(vesk_sim_pdev_at(i)));
    const std::vector<std::string> want = {
        "vesk-dma",      "vesk-pdma",     "vesk-pmbus",    "vesk-pmbus",   "vesk-power",   "vesk-gpu",
        "vesk-pdp-vkms", "vesk-pdp-vkms", "vesk-pdp-vkms", "vesk-pdp-dpu", "vesk-pdp-dpu", "vesk-pdp-dpu",
        "vesk-audio",    "vesk-drm",      "obel-codec",    "sysdbg",
    };
    // The comparison covers order as well as names, so registering the same devices in another
    // sequence fails. The three DPU entries match the count set at chip init.
    EXPECT_EQ(got, want);
    EXPECT_EQ(vesk_sim_pdev_data_size(vesk_sim_pdev_find("sysdbg", 0)), 8u);
    EXPECT_EQ(rec_->platform_devs[59], nullptr);
    hal_devices_unregister(rec_);
    EXPECT_EQ(vesk_sim_pdev_count(), 0u);
}

} // namespace
} // namespace halt
