// The dual-chip link: detection, link set-up and error counting.
#include "jx8_fixture.h"

namespace halt {
namespace {

// Drives the dual-chip link code against simulated registers: detection from strap and device id,
// link set-up, interrupt enabling and error counting. bring_up() switches the module parameter on,
// builds the chip, plants the strap, the done flag and known link register values, and then runs
// the init, so the register checks see what the init changed. The interrupt tests build on that
// state and call the handlers directly. Error counts are reached through jx8_soc_variant, not
// through the record, so they are compared with values read beforehand.
constexpr uint32_t kL0 = JX8_MOD_LINK0;
constexpr uint32_t kL1 = JX8_MOD_LINK1;

class Jx8LinkTest : public Jx8Test {
protected:
    // The pokes have to come after make_jx8() and before the init, which reads the strap and the
    // done flag. Register 0 starts at 0x2000 and register 300 at 0, so the expected 0x18000 and
    // 0x100 can only come from the init.
    void bring_up(uint16_t device, uint32_t strap, uint32_t done = 1)
    {
        vesklink_enable = 1;
        make_jx8(device);
        poke(JX8_MOD_SCP, 123, strap);
        poke(JX8_MOD_SCP, 103, done);
        for (uint32_t m : {kL0, kL1}) {
            poke(m, 0, 0x2000);
            poke(m, 300, 0);
        }
        jx8_soc_vesklink_dual_chip_init(rec_);
    }
    // Looks at journaled writes only; a read of a link register does not count as touching it.
    bool link_touched() const
    {
        for (const RegAccess &a : writes())
            if (a.module == kL0 || a.module == kL1)
                return true;
        return false;
    }
};

TEST_F(Jx8LinkTest, SingleChipBoardLeavesTheLinksAlone)
{
    vesklink_enable = 1;
    make_jx8();
    poke(JX8_MOD_SCP, 123, 0x2); // second-chip bit without dual-chip mode
    hal_hw_init(rec_);
    EXPECT_FALSE(link_touched());
    EXPECT_EQ(rec_->chip.vesklink_dual_chip_en, 0);
    EXPECT_EQ(rec_->chip.ops2.vesklink_irq_enable, nullptr);
    EXPECT_TRUE(logged("vesklink dual_chip_en=0"));

    // Without the module parameter nothing looks at the link at all.
    vesk_sim_log_clear();
    vesklink_enable = 0;
    // 0x10 is the dual-chip strap that DetectionAndSetUpPerChip uses to switch the link on, so
    // here only the cleared parameter keeps the link code from running.
    poke(JX8_MOD_SCP, 123, 0x10);
    hal_hw_init(rec_);
    EXPECT_FALSE(logged("dual_chip_en"));
    EXPECT_FALSE(link_touched());
}

TEST_F(Jx8LinkTest, DetectionAndSetUpPerChip)
{
    struct Case {
        uint16_t device;
        uint32_t strap, done;
        uint32_t chip_id;
        const char *line;
        int level;
    };
    // Strap bit 0x10 means dual-chip mode and 0x2 second chip, so 0x12 is the second chip of a
    // pair. In the third row the link is not done: that is logged as an error, level 3, yet the
    // registers and the interrupt hook are expected to be set up as in the other rows.
    const Case cases[] = {
        {JX8_LINK_CHIP0_DEVICE_ID, 0x10, 0, 0, "chip0 vesklink  init", 6},
        {JX8_LINK_CHIP1_DEVICE_ID, 0x12, 1, 1, "vesklink already done", 6},
        {JX8_LINK_CHIP1_DEVICE_ID, 0x12, 0, 1, "vesklink not done", 3},
        // The strap says second chip, the device id says first: the id is kept.
        {JX8_LINK_CHIP0_DEVICE_ID, 0x12, 1, 0, "device id and chip id mismatch, please check the device!", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        bring_up(c.device, c.strap, c.done);
        EXPECT_EQ(rec_->chip.vesklink_dual_chip_en, 1);
        EXPECT_EQ(rec_->chip.vesklink_chip_id, c.chip_id);
        EXPECT_EQ(level_of(c.line), c.level);
        for (uint32_t m : {kL0, kL1}) {
            // From 0x2000 the init clears bit 13 and sets bits 15 and 16: 0x8000 + 0x10000 =
            // 0x18000.
            EXPECT_EQ(peek(m, 0), 0x18000u) << "FEC bypass off, CRC checking on";
            EXPECT_EQ(peek(m, 300), 0x100u) << "error counting on";
        }
        EXPECT_EQ(rec_->chip.ops2.vesklink_irq_enable, jx8_soc_vesklink_irq_enable);
        // Each row needs a chip with its own device id, so the old one goes before the next
        // bring_up().
        drop_jx8();
    }
}

TEST_F(Jx8LinkTest, InterruptsAreRegisteredUnmaskedAndEnabled)
{
    bring_up(JX8_LINK_CHIP0_DEVICE_ID, 0x10);
    // This register stores 0 whatever is written, so the 0x8001ffff for link 0 does not read back
    // and its failure line appears. The journal still shows the value written, not the one stored.
    vesk_sim_reg_model(
        regs_, off(kL0, 59), nullptr,
        [](void *, struct vesk_sim_window *, uint64_t, unsigned, uint64_t, uint64_t) -> uint64_t { return 0; },
        nullptr);
    rec_->chip.ops2.vesklink_irq_enable(rec_);
    EXPECT_TRUE(logged("vesklink0 irq mask set failed!"));
    EXPECT_FALSE(logged("vesklink1 irq mask set failed!"));
    EXPECT_EQ(writes_to(kL0, 59), std::vector<uint32_t>{0x8001ffff});
    EXPECT_EQ(writes_to(kL1, 59), std::vector<uint32_t>{0});
    // The numbers run against the link order: link 0 has entry 83 and link 1 has entry 82.
    EXPECT_EQ(rec_->irq_table[83].handler, jx8_soc_vesklink0_interrupt);
    EXPECT_EQ(rec_->irq_table[82].handler, jx8_soc_vesklink1_interrupt);
    EXPECT_EQ(rec_->irq_table[83].enabled, 1) << "enabled even when the mask did not read back";
    EXPECT_EQ(rec_->irq_table[82].enabled, 1);
}

TEST_F(Jx8LinkTest, ErrorInterruptsCountPerChipAndLink)
{
    bring_up(JX8_LINK_CHIP1_DEVICE_ID, 0x12);
    // The arguments after the variant are chip, link and status bit. The counts may already be
    // above 0 from earlier interrupts, so the checks below add to these start values.
    uint32_t apl = jx8_vesklink_err_count(&jx8_soc_variant, 1, 1, 0),
             crc = jx8_vesklink_err_count(&jx8_soc_variant, 1, 1, 14);
    uint32_t other_chip = jx8_vesklink_err_count(&jx8_soc_variant, 0, 0, 14);
    // 0x4001 sets status bits 0 and 14, so one interrupt has to raise two counters by one each.
    poke(kL1, 60, 0x00004001);
    poke(kL1, 300, 0x100);
    vesk_sim_journal_clear();
    jx8_soc_vesklink1_interrupt(rec_);
    EXPECT_EQ(jx8_vesklink_err_count(&jx8_soc_variant, 1, 1, 0), apl + 1);
    EXPECT_EQ(jx8_vesklink_err_count(&jx8_soc_variant, 1, 1, 14), crc + 1);
    EXPECT_TRUE(logged("**************chip:1 vesklink err status**************"));
    EXPECT_TRUE(logged("vesklink1: irq_rx_crc_err: " + std::to_string(crc + 1)));
    EXPECT_TRUE(logged("vesklink1: irq_rx_data_fifo_full: "));
    // The counters are pulsed clear and the FIFO-full flag released.
    EXPECT_EQ(writes(), (std::vector<RegAccess>{{kL1, 57, 0x200}, {kL1, 57, 0}, {kL1, 300, 0}, {kL1, 300, 0x100},
                                                {kL1, 0, 0x1c000}, {kL1, 0, 0x18000}}));

    // Link 0 of the same chip counts separately.
    uint32_t crc0 = jx8_vesklink_err_count(&jx8_soc_variant, 1, 0, 14);
    poke(kL0, 60, 1u << 14);
    vesk_sim_log_clear();
    jx8_soc_vesklink0_interrupt(rec_);
    EXPECT_TRUE(logged("vesklink0: irq_rx_crc_err: " + std::to_string(crc0 + 1)));
    // The poked status bit is still set, so a second call counts the same error once more.
    jx8_soc_vesklink0_interrupt(rec_);
    EXPECT_TRUE(logged("vesklink0: irq_rx_crc_err: " + std::to_string(crc0 + 2)));
    EXPECT_EQ(jx8_vesklink_err_count(&jx8_soc_variant, 1, 1, 14), crc + 1);
    EXPECT_EQ(jx8_vesklink_err_count(&jx8_soc_variant, 0, 0, 14), other_chip) << "the first chip's entry is its own";
}

} // namespace
} // namespace halt
