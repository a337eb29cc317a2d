// The PLL-offset table and the efuse copy the MCU publishes, and the
// low-power policy built on them.
#include "board_fixture.h"

#include <map>

namespace halt {
namespace {

// Holds the last frequency written to each PLL. Reading an id that was never written inserts 0, so
// a missing write shows up as a failed comparison and not as a crash.
std::map<uint32_t, uint32_t> g_plls;
// Keeps each requested link speed in call order, so the order of switches can be compared and not
// just the last one.
std::vector<uint32_t> g_link;
void setpll(kt4n_hal_rec *, uint32_t pll, uint32_t mhz) { g_plls[pll] = mhz; }
int link_switch(kt4n_hal_rec *, uint32_t speed)
{
    g_link.push_back(speed);
    return 0;
}

class PllOffTest : public BoardTest {
protected:
    // The base set-up runs first because the hooks are stored in its rec_. Both recorders are
    // globals that outlive a test, so they are emptied before the hooks can be reached.
    void SetUp() override
    {
        BoardTest::SetUp();
        g_plls.clear();
        g_link.clear();
        rec_->chip.ops.setpll = setpll;
        rec_->chip.ops.pcie_speed_switch = link_switch;
    }
    // Publishes the PLL-offset block with its CRC (or a wrong one).
    void publish(const std::vector<std::pair<uint16_t, uint16_t>> &pairs, bool good_crc = true)
    {
        // One header word and room for six pairs; a seventh pair would write past the array.
        // Unused words stay zero and so read as empty pairs.
        std::array<uint32_t, 7> words{};
        words[0] = 0xd0;
        // The first value goes in the low half and the second in the high half: {1000, 50} becomes
        // 50 << 16 | 1000, which is 0x003203e8.
        for (size_t i = 0; i < pairs.size(); i++)
            words[1 + i] = uint32_t(pairs[i].second) << 16 | pairs[i].first;
        // The CRC covers all 28 bytes, header and zero padding included. Flipping its lowest bit
        // gives a value that is certain not to match.
        uint32_t crc = hal_mcufw_comm_crc32(0, words.data(), sizeof(words)) ^ (good_crc ? 0 : 1);
        // The CRC takes the slot's first word, so the data it covers starts 4 bytes further on.
        set_win32(MCUFW_PLL_OFF_SLOT, crc);
        for (size_t i = 0; i < words.size(); i++)
            set_win32(MCUFW_PLL_OFF_SLOT + 4 + 4 * uint32_t(i), words[i]);
    }
};

// An empty pair in front does not end the table: {0, 0}, {1000, 50}, {0, 0} still gives base 1000
// and offset 50. With two full pairs, the last one before the empty pair supplies base and offset,
// here 1200 and 80.
TEST_F(PllOffTest, TableEndsAtTheFirstEmptyPairAfterAFullOne)
{
    struct Case {
        std::vector<std::pair<uint16_t, uint16_t>> pairs;
        uint32_t base;
        int32_t offset;
    } cases[] = {
        {{{0, 0}, {1000, 50}, {0, 0}}, 1000, 50},
        {{{1000, 50}, {1200, 80}, {0, 0}}, 1200, 80}, // the one looked up below
    };
    mailbox(6);
    for (const Case &c : cases) {
        publish(c.pairs);
        EXPECT_EQ(hal_pll_off_init(rec_), 0);
        EXPECT_EQ(rec_->pll_off_enable, 1);
        EXPECT_EQ(rec_->pll_off_base_freq, c.base);
        EXPECT_EQ(rec_->freq_offset, c.offset);
    }
    // These lookups use the table published last, so the case order matters. 1100 lies between
    // 1000 and 1200 and takes the upper entry's 80, while an exact 1000 takes its own 50. 1300 is
    // above the last entry and gives 0 with a log line.
    EXPECT_EQ(hal_find_offset(1100, dev_), 80u);
    EXPECT_EQ(hal_find_offset(1000, dev_), 50u);
    vesk_sim_set_pwrd_l(3);
    EXPECT_EQ(hal_find_offset(1300, dev_), 0u);
    EXPECT_GE(line("can't find offset pll_off->is_valid[1]"), 0);
}

TEST_F(PllOffTest, DamagedOrOldBlocksFallBackToFixedOffsets)
{
    mailbox(6);
    // The pair itself is valid and just the CRC is wrong, so the failure comes from the check. The
    // table stays disabled, its first data word reads 0, and a lookup of 900 gives the fixed 350
    // instead of 50.
    publish({{1000, 50}, {0, 0}}, false);
    EXPECT_EQ(hal_pll_off_init(rec_), -1);
    EXPECT_EQ(rec_->pll_off_enable, 0);
    EXPECT_EQ(rec_->pll_off_data0, 0u);
    EXPECT_GE(line("error crcdata0, cal crcdata="), 0);
    EXPECT_EQ(hal_find_offset(900, dev_), 350u);

    rec_->mcufw_comm_version = 5;
    // Cleared first so that the 350 expected below must be written by this call, which stops at
    // the version check.
    rec_->freq_offset = 0;
    EXPECT_EQ(hal_pll_off_init(rec_), -1);
    EXPECT_EQ(rec_->freq_offset, 350);
    EXPECT_GE(line("mcufw_comm_v[5] < MCUFW_COMM_PROTOCOL_V6"), 0);
}

TEST_F(PllOffTest, LowPowerMinimumFollowsTheTable)
{
    mailbox(6);
    publish({{300, 40}, {1000, 50}, {0, 0}});
    ASSERT_EQ(hal_pll_off_init(rec_), 0);
    rec_->pwr_custom.dyn_freq_min0 = 320;
    rec_->chip.ops.get_freq_offset = [](kt4n_hal_rec *) { return 60; };
    hal_conv_min(dev_);
    // The result is 340: 60 from the hook plus the configured 320, less the 40 published with the
    // 300 entry. The 50 of the second pair plays no part.
    EXPECT_EQ(rec_->pwr_custom.dyn_freq_min, 60 + 320 - 40);
}

TEST_F(PllOffTest, EfuseCopyIsCrcChecked)
{
    mailbox(6);
    std::array<uint32_t, 128> efuse{};
    // Each word holds a different value, so the trim result 0x1017 shows that exactly word 23 was
    // read.
    for (uint32_t i = 0; i < 128; i++)
        efuse[i] = 0x1000 + i;
    for (uint32_t i = 0; i < 128; i++)
        vesk_sim_poke32(vram_, MCUFW_EFUSE_OFFSET + 4 * i, efuse[i]);
    set_win32(MCUFW_DEBUG_SLOT, 1);
    // The checksum covers all 128 words, 512 bytes, and lies 28 bytes into the debug slot, apart
    // from the data in VRAM.
    set_win32(MCUFW_DEBUG_SLOT + 28, hal_mcufw_comm_crc32(0, efuse.data(), sizeof(efuse)));
    ASSERT_EQ(hal_efuse_init(rec_), 0);
    uint32_t trim = 0;
    EXPECT_EQ(kt4n_hal_vga_get_trim_value(dev_, &trim), 0);
    EXPECT_EQ(trim, 0x1000u + 23);
    hal_efuse_deinit(rec_);

    // With a wrong checksum the init still returns 0. The failure surfaces later, when the trim
    // query finds the copy marked invalid and returns -1.
    set_win32(MCUFW_DEBUG_SLOT + 28, 0xbad);
    ASSERT_EQ(hal_efuse_init(rec_), 0);
    EXPECT_EQ(kt4n_hal_vga_get_trim_value(dev_, &trim), -1);
    EXPECT_GE(line("crc check failed crcinfo="), 0);
    EXPECT_GE(line("efuse->efuse_desc.is_valid is false"), 0);
}

TEST_F(PllOffTest, LowPowerPolicySwitchesLinkAndDataBus)
{
    mailbox(6);
    rec_->pwr_custom.dyn_lpc_version = 1;
    EXPECT_EQ(kt4n_hal_set_dyn_lpc_dbus_freq(dev_, 550), 0);
    EXPECT_EQ(kt4n_hal_set_dyn_lpc_pcie_speed(dev_, 300), 0);
    EXPECT_TRUE(g_plls.empty());
    EXPECT_TRUE(g_link.empty()) << "version 1 does nothing";

    rec_->pwr_custom.dyn_lpc_version = 2;
    rec_->pwr_custom.dyn_lpc_dbus_freq = 600;
    rec_->pwr_custom.dyn_freq_min = 300;
    // 550 is the highest frequency here that still gets the configured low-power 600; one step
    // more, 551, brings the bus back to 900.
    kt4n_hal_set_dyn_lpc_dbus_freq(dev_, 550);
    EXPECT_EQ(g_plls[KT4N_PLL_DBUS], 600u);
    kt4n_hal_set_dyn_lpc_dbus_freq(dev_, 551);
    EXPECT_EQ(g_plls[KT4N_PLL_DBUS], 900u);
    kt4n_hal_set_dyn_lpc_pcie_speed(dev_, 300);
    kt4n_hal_set_dyn_lpc_pcie_speed(dev_, 800);
    // The request at 300, equal to dyn_freq_min, switches the link to 1, and the one at 800
    // switches it back to 0.
    EXPECT_EQ(g_link, (std::vector<uint32_t>{1, 0}));
    kt4n_hal_set_dyn_pll(dev_, 700);
    EXPECT_EQ(g_plls[KT4N_PLL_GPU], 700u);
}

} // namespace
} // namespace halt
