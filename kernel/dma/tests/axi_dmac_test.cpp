// The AXI DMA controller: probe, the register sequences of start, set-up and
// pause, and interrupt decoding, on the jx8 board's first AXI controller.
#include "axi_fixture.h"

namespace {

using ktest::AxiDmacTest;
using ktest::SimBoard;

// Covers both sides of each limit: burst lengths 1 and 256 are accepted, 0 and 257 refused, and 16
// channels pass where 17 fail. A refused probe has to return null and log its reason.
TEST_F(AxiDmacTest, ProbeChecksTheBurstLength)
{
    struct Case {
        uint32_t burst, channels;
        bool ok;
    } cases[] = {{0, 8, false}, {257, 8, false}, {16, 8, true},
                 {1, 16, true}, {256, 4, true},  {16, 17, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.burst * 100 + c.channels);
        hdata.axi_rw_burst_len = c.burst;
        hdata.nr_channels = c.channels;
        // Logged() searches the log as it stands, so a message left by the case before would
        // satisfy a refusal that logged nothing.
        vesk_sim_log_clear();
        ASSERT_EQ(Probe() != nullptr, c.ok);
        if (!c.ok) {
            EXPECT_TRUE(Logged("failed to get device properties!"));
        } else {
            const axi_dma_hdata &h = chip->dw->hdata;
            // The burst length is kept as length minus one: 16 is stored as 15, and 256 as 255.
            EXPECT_EQ(h.axi_rw_burst_len, c.burst - 1);
            EXPECT_EQ(h.restrict_axi_burst_len, 1);
            EXPECT_EQ(axi_dmac_get_chancnt(chip), c.channels);
            EXPECT_EQ(chip->chip_family, (uint32_t)DMA_CHIP_JX8);
            EXPECT_EQ(chip->gpu, hal->dev);
            EXPECT_NE(chip->fill_buf, 0u);
            for (uint32_t i = 0; i < c.channels; i++) {
                // Channel i has its registers at 0x100 + 0x100 * i, so channel 2 starts at 0x300.
                // The offsets written out in the other tests follow from this.
                EXPECT_EQ(Chan(i)->reg_offset, 0x100 + 0x100 * i);
                EXPECT_EQ(Chan(i)->chip, chip);
            }
            EXPECT_EQ(kt4n_vesk_platform_get_drvdata(pdev), chip);
        }
        // Needed after a refused probe too: Probe() registers the platform device before the
        // controller is set up, so pdev is set even when chip is null. The check after it
        // allocates the whole DMA zone, which fails if anything is still held there.
        Remove();
        EXPECT_TRUE(FillBufferBack());
    }
}

// Channel 2's block is at 0x300, and the list address 0x1289abcdef goes out as 0x89abcdef to 0x328
// and 0x12 to 0x32c. The enabling write to 0x18 comes last, once the channel is set up. It pairs
// the channel's bit with a write-enable bit, 8 places up with 8 channels (0x404) and 16 places up
// with 16 (0x40004).
TEST_F(AxiDmacTest, StartWritesTheSequenceInOrder)
{
    struct Case {
        uint32_t channels, pos, chan;
        std::vector<std::string> writes;
    } cases[] = {
        {8,
         0,
         2,
         {"0x10=0x3", "0x320=0xe1c000f", "0x324=0x7f840000", "0x3a0=0x800000a5", "0x328=0x89abcdef",
          "0x32c=0x12", "0x390=0x3f7fe2", "0x380=0x203f7fe2", "0x18=0x404"}},
        {16,
         1,
         2,
         {"0x10=0x3", "0xa0=0x4", "0x320=0xe1c000f", "0x324=0x7f810000", "0x3a0=0x800000a5",
          "0x328=0x89abcdef", "0x32c=0x12", "0x390=0x3f7fe2", "0x380=0x203f7fe2", "0x18=0x40004"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channels);
        hdata.nr_channels = c.channels;
        hdata.pos = c.pos;
        ASSERT_NE(Probe(), nullptr);
        axi_dma_desc desc = {};
        desc.chan = Chan(c.chan);
        desc.lli_dev_addr = 0x1289abcdefull;
        desc.attr = 0xa5;
        vesk_sim_poke32(hal->regs, Reg(AXI_DMA_REG_CH_EN), 0); // the last case's channel is done
        // Cleared after the probe so that Writes() holds nothing but the start sequence.
        vesk_sim_journal_clear();
        axi_dmac_chan_block_xfer_start(&desc);
        EXPECT_EQ(Writes(), c.writes);
        Remove();
    }
}

// With bit 3 set in the enable register, channel 3 counts as busy: a start must log this and write
// nothing, while channel 2 stays available. Release also reports -1, yet it still writes. 0x800 is
// bit 3 + 8, the write-enable bit with the enable bit itself left 0, and 0x480 lies in channel 3's
// block at 0x400.
TEST_F(AxiDmacTest, BusyChannelIsNotTouched)
{
    ASSERT_NE(Probe(), nullptr);
    vesk_sim_poke32(hal->regs, Reg(AXI_DMA_REG_CH_EN), 1u << 3);
    axi_dma_desc desc = {};
    desc.chan = Chan(3);
    desc.lli_dev_addr = 0x1000;
    vesk_sim_journal_clear();
    axi_dmac_chan_block_xfer_start(&desc);
    EXPECT_TRUE(Writes().empty());
    EXPECT_TRUE(Logged("chan3 is non-idle!"));
    EXPECT_EQ(axi_dmac_chan_is_available(Chan(3)), -1);
    EXPECT_EQ(axi_dmac_chan_is_available(Chan(2)), 0);
    vesk_sim_journal_clear();
    EXPECT_EQ(axi_dmac_chan_release(Chan(3)), -1);
    // Released anyway: disabled through its write-enable bit alone, its
    // interrupt status enable cleared.
    EXPECT_EQ(Writes(), (std::vector<std::string>{"0x18=0x800", "0x480=0"}));
}

// The result is 1 when nothing is pending, 0 for completion (0x2) and -1 for the other bits tried.
// Combinations show which bit wins: 0x22 is an error although 0x2 is set, but 0x8002 is a
// completion although 0x8000 alone gives -1.
TEST_F(AxiDmacTest, ChannelInterruptStatusDecodes)
{
    ASSERT_NE(Probe(), nullptr);
    struct Case {
        uint32_t status;
        int result;
    } cases[] = {
        {0, 1},           {0x2, 0},  {0x20, -1},   {0x22, -1},  {0x200000, -1},
        {0x20000000, -1}, {0x1, -1}, {0x8000, -1}, {0x8002, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        vesk_sim_poke32(hal->regs, Reg(AXI_CH_REG_INTSTATUS, 0x200), c.status);
        vesk_sim_journal_clear();
        EXPECT_EQ(axi_dmac_chan_irq_process(Chan(1)), c.result);
        std::vector<std::string> clear;
        // The bits that were read are written back to channel 1's clear register, 0x200 + 0x98. A
        // status of 0 must cause no write.
        if (c.status) {
            char buf[40];
            snprintf(buf, sizeof buf, "0x298=%#x", c.status);
            clear.push_back(buf);
        }
        EXPECT_EQ(Writes(), clear);
    }
}

// With 8 channels, bit 16 of the status decides: 0x5 leaves the common status alone, 0x10005
// clears it. With 16 channels that bit does not decide: 0x10005 with common status 0x6 clears
// nothing, while 0x5 with 0x1 does. The status is returned unchanged in each case, and a clear
// writes the common status just read to 0x38.
TEST_F(AxiDmacTest, ControllerStatusClearsTheCommonInterrupt)
{
    struct Case {
        uint32_t channels, status, common;
        bool cleared;
    } cases[] = {
        {8, 0x5, 0x7, false},
        {8, 0x10005, 0x7, true},
        {16, 0x10005, 0x6, false},
        {16, 0x5, 0x1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channels * 1000 + c.cleared);
        hdata.nr_channels = c.channels;
        ASSERT_NE(Probe(), nullptr);
        vesk_sim_poke32(hal->regs, Reg(AXI_DMA_REG_INTSTATUS), c.status);
        vesk_sim_poke32(hal->regs, Reg(AXI_DMA_REG_COMMON_INTSTATUS), c.common);
        vesk_sim_journal_clear();
        EXPECT_EQ(axi_dmac_get_irq_status(chip), c.status);
        char buf[40];
        snprintf(buf, sizeof buf, "0x38=%#x", c.common);
        EXPECT_EQ(Writes(), c.cleared ? std::vector<std::string>{buf} : std::vector<std::string>{});
        Remove();
    }
}

// Register model that adds the suspended bit to whatever is stored, so the first poll of a pause
// already succeeds.
uint64_t Suspended(void *, vesk_sim_window *, uint64_t, unsigned, uint64_t stored)
{
    return stored | AXI_CH_IRQ_SUSPENDED;
}

// Pause returns the polls it had left: 0 after 20 fruitless reads, 20 when the first read shows
// the bit. For channel 2 it writes 0x4040000, suspend bit 18 with its write-enable bit 26. Resume
// writes bit 26 alone, which takes the suspend bit back to 0.
TEST_F(AxiDmacTest, PauseWaitsForTheSuspendedBit)
{
    ASSERT_NE(Probe(), nullptr);
    vesk_sim_journal_clear();
    EXPECT_EQ(axi_dmac_chan_pause(Chan(2)), 0); // never suspended: 20 polls
    EXPECT_EQ(
        vesk_sim_journal_count_for(hal->regs, Reg(AXI_CH_REG_INTSTATUS, 0x300), VESK_SIM_READ),
        20u);
    // A pause that ran out of polls still leaves the channel marked as paused, and the resume
    // below relies on that to have something to write.
    EXPECT_EQ(axi_dmac_get_chan_tx_stat(Chan(2)), 1);
    EXPECT_EQ(Writes(), (std::vector<std::string>{"0x20=0x4040000", "0x398=0x20000000"}));
    vesk_sim_journal_clear();
    EXPECT_EQ(axi_dmac_chan_resume(Chan(2)), 0);
    EXPECT_EQ(Writes(), (std::vector<std::string>{"0x20=0x4000000"}));
    EXPECT_EQ(axi_dmac_get_chan_tx_stat(Chan(2)), 0);
    vesk_sim_journal_clear();
    EXPECT_EQ(axi_dmac_chan_resume(Chan(2)), 0); // not paused: nothing
    EXPECT_TRUE(Writes().empty());

    vesk_sim_reg_model(hal->regs, Reg(AXI_CH_REG_INTSTATUS, 0x400), Suspended, nullptr, nullptr);
    EXPECT_EQ(axi_dmac_chan_pause(Chan(3)), 20);
    vesk_sim_reg_model_remove(hal->regs, Reg(AXI_CH_REG_INTSTATUS, 0x400));
}

TEST_F(AxiDmacTest, SetUpAndInterruptRegistration)
{
    // With no channel interrupt number, just the common interrupt at 20 may be registered. Slot 0
    // is checked below because a 0 taken as a real number would land there.
    hdata.chan_irq_id = 0;
    hdata.nr_channels = 2;
    ASSERT_NE(Probe(), nullptr);
    auto handler = [](void *) {};
    EXPECT_EQ(axi_dmac_irq_init(chip, handler), 0);
    EXPECT_NE(hal->rec->irq_table[20].handler, nullptr);
    EXPECT_EQ(hal->rec->irq_table[0].handler, nullptr); // only the common interrupt
    vesk_sim_journal_clear();
    EXPECT_EQ(axi_dmac_hw_init(chip), 0);
    // Each channel gets its interrupt status enable cleared and is then disabled through its
    // write-enable bit, 0x100 for channel 0 and 0x200 for channel 1. Zero appears as plain 0
    // because %#llx adds no prefix to it.
    EXPECT_EQ(Writes(), (std::vector<std::string>{"0x58=0x1", "0x10=0x3", "0x180=0", "0x18=0x100",
                                                  "0x280=0", "0x18=0x200"}));
    vesk_sim_journal_clear();
    axi_dmac_hw_remove(chip);
    // Removal quiets both channels first and writes 0 to 0x10 last, the reverse of set-up, where
    // 0x10 comes before the channels.
    EXPECT_EQ(Writes(), (std::vector<std::string>{"0x180=0", "0x18=0x100", "0x280=0", "0x18=0x200",
                                                  "0x10=0"}));
    axi_dmac_irq_remove(chip);
}

} // namespace
