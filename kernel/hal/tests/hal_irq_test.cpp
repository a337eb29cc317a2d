// The PCI interrupt set-up and the per-source handler table.
#include "hal_fixture.h"

#include <vector>

namespace halt {
namespace {

// A chip with 8 sources in two groups: source i is bit i % 4 of group i / 4,
// masked in register 10 + group and reported in status register 1 + group.
// Callers name the sources 100..107.
struct FakeChip {
    static int responds; // bit 0: answers in legacy mode, bit 1: in MSI mode
    static std::vector<std::string> calls;
    // When set, check makes a request_irq fail, so the set-up breaks only after the probe has
    // already answered.
    static bool arm_final_failure;

    // Fills the source table and the status register of each group. Source 5, for example, lands
    // in group 1 with mask register 11 and bit 0x2.
    static void irq_init(kt4n_hal_rec *rec)
    {
        calls.push_back("irq_init");
        for (uint32_t i = 0; i < 8; i++)
            rec->irq_desc[i] = {i / 4, 10 + i / 4, 1u << (i % 4), 1u << (i % 4)};
        rec->status_regs[0] = 1;
        rec->status_regs[1] = 2;
    }
    static void mask(kt4n_hal_rec *) { calls.push_back("mask"); }
    static void msi(kt4n_hal_rec *) { calls.push_back("msi"); }
    static void irq_free(kt4n_hal_rec *) { calls.push_back("irq_free"); }
    // Does no range check: 99 gives -1 and 108 gives 8. Rejecting such results is left to the code
    // that calls it.
    static int find(kt4n_hal_rec *, int id) { return id - 100; }
    static uint32_t gpu_irq(kt4n_hal_rec *, uint32_t core) { return 52 + core; }
    // Answers for the mode the device holds at this moment, not for the one in the record. With
    // responds at 1, the MSI probe tests bit 1 and fails, and the legacy probe tests bit 0 and
    // succeeds.
    static bool check(kt4n_hal_rec *rec)
    {
        calls.push_back("check");
        if (arm_final_failure)
            vesk_sim_fail_request_irq(1, -VESK_EBUSY);
        bool msi_mode = vesk_sim_pci_irq_modes(rec->pdev) == VESK_IRQ_MODE_MSI;
        return responds & (msi_mode ? 2 : 1);
    }
    // The dispatcher: every enabled source whose status bit is set.
    static int handler(int, kt4n_hal_rec *rec)
    {
        for (int i = 0; i < 8; i++) {
            uint32_t status = 0;
            kt4n_hal_reg_read32(rec->dev, 0, static_cast<int32_t>(rec->status_regs[rec->irq_desc[i].group]), &status);
            const struct kt4n_hal_irq_entry &e = rec->irq_table[i];
            if (e.enabled && e.handler && (status & rec->irq_desc[i].bit_mask))
                e.handler(e.data);
        }
        return kt4n_VESK_IRQ_HANDLED;
    }
    // Resets the static state as well, because it outlives a single test. The response check is
    // not installed here; tests that want a probe set it themselves.
    static void install(kt4n_hal_rec *rec)
    {
        calls.clear();
        responds = 3;
        arm_final_failure = false;
        rec->chip.irq_count = 8;
        rec->chip.ops.irq_init = irq_init;
        rec->chip.ops.mask_interrupt = mask;
        rec->chip.ops.enable_msi_mode = msi;
        rec->chip.ops.irq_free = irq_free;
        rec->chip.ops.find_chip_irq = find;
        rec->chip.ops.irq_handler = handler;
        rec->chip.ops.get_gpu_irq = gpu_irq;
    }
};
int FakeChip::responds;
bool FakeChip::arm_final_failure;
std::vector<std::string> FakeChip::calls;

class HalIrq : public HalTest {
protected:
    // Creates the device directly instead of through make, since the interrupt capabilities have
    // to be in the descriptor at creation. It overwrites pci_ without destroying an earlier
    // device, so loops must destroy theirs first.
    void chip(bool no_msi = false, bool no_legacy = false, bool needs_intx = false)
    {
        struct vesk_sim_pci_desc d = {};
        d.name = "gpu0";
        d.bars[0] = {kRegBarPhys, kRegBarLen, true};
        d.no_msi = no_msi;
        d.no_legacy = no_legacy;
        d.needs_intx = needs_intx;
        pci_ = vesk_sim_pci_create(&d);
        dev_ = kt4n_vesk_pci_to_dev(pci_);
        regs_ = vesk_sim_pci_bar_window(pci_, 0);
        rec_ = static_cast<kt4n_hal_rec *>(kt4n_vesk_rsrc_devres_alloc(dev_, sizeof(kt4n_hal_rec)));
        rec_->chip_type = 15;
        rec_->pdev = pci_;
        rec_->dev = dev_;
        map_regs();
        FakeChip::install(rec_);
    }
    // Turns a register index into its byte offset in the BAR, the form that the peek, poke and
    // journal helpers take. The registers must be mapped.
    uint64_t reg_off(int32_t index)
    {
        return static_cast<uint8_t *>(kt4n_hal_get_reg_addr(dev_, 0, index)) - static_cast<uint8_t *>(rec_->reg_base);
    }
    int vector() { return kt4n_vesk_pci_irq_vector(pci_, 0); }
};

TEST_F(HalIrq, DefaultMode)
{
    // Parameters 0 and 1 force legacy and MSI, even on a device that needs INTx. With 2, or the
    // invalid 5, the device decides: legacy if it needs INTx, otherwise MSI.
    struct {
        int param;
        bool needs_intx;
        uint32_t mode;
    } cases[] = {{1, true, 1}, {0, false, 0}, {2, false, 1}, {2, true, 0}, {5, true, 0}, {5, false, 1}};
    for (const auto &c : cases) {
        chip(false, false, c.needs_intx);
        interrupt_mode = c.param;
        hal_set_default_pcie_irq_mode(rec_);
        EXPECT_EQ(rec_->irq_mode, c.mode) << c.param << " " << c.needs_intx;
        vesk_sim_pci_destroy(pci_);
        // Cleared so that TearDown does not destroy the device a second time.
        pci_ = nullptr;
    }
}

TEST_F(HalIrq, SetUpChoosesTheMode)
{
    // One set-up per row. With parameter 2, MSI is tried first and legacy is the fallback:
    // responds 1 ends in mode 0 after one retry, and responds 0 fails both probes with -5. If
    // neither mode can be requested at all, the result is -22.
    struct Case {
        int param;
        bool no_msi, no_legacy, has_check;
        int responds;
        int result;
        uint32_t irq_mode;                 // when set up
        std::vector<std::string> messages; // in order
    } cases[] = {
        {1, false, false, false, 3, 0, 1, {}},
        {0, false, false, false, 3, 0, 0, {}},
        {1, true, false, false, 3, -22, 0, {"not support 1 interrupt", "not support msi interrupt"}},
        {0, false, true, false, 3, -22, 0, {"not support 0 interrupt", "not support intx interrupt"}},
        {2, false, false, false, 3, 0, 1, {}},
        {5, false, false, false, 3, 0, 1, {"pcie_irq_mode module para 5 invalid, use default mode"}},
        {2, true, false, false, 3, 0, 0, {"not support 1 interrupt"}},
        {2, false, false, true, 1, 0, 0, {"detect msi pcie irq no response, retry another irq mode intx "}},
        {2, false, false, true, 0, -5, 0,
         {"detect msi pcie irq no response, retry another irq mode intx ",
          "detect error that msi and intx pcie irq no response, irq_mode: 0",
          "not support intx and msi interrupt, ret: -5"}},
        {2, true, true, false, 3, -22, 0,
         {"request msi and intx pcie irq failed, irq_mode: 0", "not support intx and msi interrupt, ret: -22"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.param << " no_msi " << c.no_msi << " no_legacy " << c.no_legacy
                                        << " responds " << c.responds);
        chip(c.no_msi, c.no_legacy);
        interrupt_mode = c.param;
        FakeChip::responds = c.responds;
        // Without the callback there is no probe, and a mode that could be requested is accepted
        // as it is.
        if (!c.has_check)
            rec_->chip.ops.check_pcie_irq_response = nullptr;
        else
            rec_->chip.ops.check_pcie_irq_response = FakeChip::check;
        EXPECT_EQ(hal_pci_irq_setup(rec_), c.result);
        long at = 0;
        for (const auto &m : c.messages) {
            // Searching from the previous hit makes the order of the messages count. A miss ends
            // the loop, as its negative index cannot serve as the next start.
            at = vesk_sim_log_find_from(static_cast<size_t>(at), m.c_str());
            EXPECT_GE(at, 0) << m;
            if (at < 0)
                break;
        }
        if (c.messages.empty()) {
            EXPECT_EQ(lines(), 0u);
        }
        // Checked for failed set-ups too: the source table is filled and the chip masked before
        // anything else is asked of it.
        ASSERT_GE(FakeChip::calls.size(), 2u);
        EXPECT_EQ(FakeChip::calls[0], "irq_init");
        EXPECT_EQ(FakeChip::calls[1], "mask");
        if (c.result == 0) {
            EXPECT_EQ(rec_->irq_mode, c.irq_mode);
            // An exact match, so after a fallback the vectors of the rejected mode must be gone.
            EXPECT_EQ(vesk_sim_pci_irq_modes(pci_), c.irq_mode ? VESK_IRQ_MODE_MSI : VESK_IRQ_MODE_LEGACY);
            EXPECT_EQ(vesk_sim_irq_handlers(vector()), 1);
            EXPECT_STREQ(vesk_sim_irq_name(vector()), "vesk-drv");
            EXPECT_NE(rec_->irq_en_lock, nullptr);
            if (c.irq_mode == 1) {
                EXPECT_TRUE(kt4n_vesk_pci_is_busmaster(pci_));
            }
            if (c.param == 0) {
                EXPECT_FALSE(kt4n_vesk_pci_is_busmaster(pci_)); // legacy only: MSI never tried
            }
            hal_pci_irq_free(rec_);
        } else {
            EXPECT_EQ(rec_->irq_en_lock, nullptr); // nothing left behind
            EXPECT_EQ(vesk_sim_pci_irq_modes(pci_), 0u);
        }
        EXPECT_EQ(rec_->irq_en_lock, nullptr);
        vesk_sim_pci_destroy(pci_);
        pci_ = nullptr;
        vesk_sim_reset();
    }
}

TEST_F(HalIrq, SetUpFailures)
{
    chip();
    rec_->chip.ops.check_pcie_irq_response = FakeChip::check;
    // Both probes would answer here, so the failure comes from the request that follows, and the
    // lock must be released on that path as well.
    FakeChip::arm_final_failure = true;
    EXPECT_EQ(hal_pci_irq_setup(rec_), -22);
    EXPECT_GE(line("request msi mode pcie irq failed, ret: -22"), 0);
    EXPECT_EQ(rec_->irq_en_lock, nullptr);

    rec_->chip.ops.irq_init = nullptr;
    EXPECT_EQ(hal_pci_irq_setup(rec_), -22);
    EXPECT_EQ(level_of("irq_init callback is null!"), 3);
    EXPECT_EQ(rec_->irq_en_lock, nullptr);

    // The irq_init callback is still null, so getting -1 and not -22 shows that the lock is
    // allocated before the callback is checked.
    vesk_sim_fail_alloc(0, 1);
    EXPECT_EQ(hal_pci_irq_setup(rec_), -1);
    EXPECT_GE(line("hal_pci_irq_setup: spinlock alloc fail"), 0);
}

int g_hits[8];
// Each source is registered with its own counter as data, so a hit also proves that the right
// pointer reached the handler.
void count_hit(void *data) { ++*static_cast<int *>(data); }

TEST_F(HalIrq, SourcesAreRegisteredEnabledAndDispatched)
{
    chip();
    interrupt_mode = 1;
    ASSERT_EQ(hal_pci_irq_setup(rec_), 0);
    for (int i = 0; i < 8; i++) {
        g_hits[i] = 0;
        ASSERT_EQ(kt4n_hal_set_irq_handler(dev_, 100 + i, count_hit, &g_hits[i]), 0);
    }
    const uint64_t mask0 = reg_off(10), status0 = reg_off(1), mask1 = reg_off(11);
    // All four sources of both groups start masked; a set bit means masked.
    vesk_sim_poke32(regs_, mask0, 0xf);
    vesk_sim_poke32(regs_, mask1, 0xf);
    vesk_sim_journal_clear();

    EXPECT_EQ(kt4n_hal_dev_enable_irq(dev_, 101), 0);
    // Enabling twice reports -17. Source 1 clears bit 1, taking the mask from 0xf to 0xd; the
    // second call reads the register again but does not write it.
    EXPECT_EQ(kt4n_hal_dev_enable_irq(dev_, 101), -17);
    EXPECT_EQ(vesk_sim_peek32(regs_, mask0), 0xdu);
    EXPECT_EQ(reg_writes(mask0), 1u); // written on the real change only
    EXPECT_EQ(reg_reads(mask0), 2u);

    // status bits 1 and 2 are set; only source 1 is enabled
    vesk_sim_poke32(regs_, status0, 0x6);
    EXPECT_EQ(vesk_sim_raise_irq(vector()), 1);
    EXPECT_EQ(g_hits[1], 1);
    EXPECT_EQ(g_hits[2], 0);

    // Disabling puts the mask bit back and stops delivery, though status bit 1 is still set. The
    // registered handler is kept, so enabling again is enough to resume.
    EXPECT_EQ(kt4n_hal_dev_disable_irq(dev_, 101), 0);
    EXPECT_EQ(vesk_sim_peek32(regs_, mask0), 0xfu);
    vesk_sim_raise_irq(vector());
    EXPECT_EQ(g_hits[1], 1);
    EXPECT_EQ(kt4n_hal_dev_enable_irq(dev_, 101), 0); // the handler stayed registered
    vesk_sim_raise_irq(vector());
    EXPECT_EQ(g_hits[1], 2);

    // a source never enabled: its mask bit is written anyway
    vesk_sim_poke32(regs_, mask1, 0x0);
    // Source 6 is bit 2 of group 1, hence 0x4 in the second mask register.
    EXPECT_EQ(kt4n_hal_dev_disable_irq(dev_, 106), 0);
    EXPECT_EQ(vesk_sim_peek32(regs_, mask1), 0x4u);

    vesk_sim_log_clear();
    // Source 2 owns bit 2, so the status goes from 0x6 to 0x2 and the pending bit of source 1
    // survives.
    EXPECT_EQ(kt4n_hal_clean_irq_status(dev_, 102), 0);
    EXPECT_EQ(vesk_sim_peek32(regs_, status0), 0x2u);
    EXPECT_STREQ(vesk_sim_log_text(0), "Disabling device interrupts id: 102 register val: 0x2 status register: 0x2");

    // free: enabled sources are masked, the marks stay, the line is released
    vesk_sim_poke32(regs_, mask0, 0x0);
    hal_pci_irq_free(rec_);
    // Source 1 is the only one enabled, so only its bit gets masked; the other bits keep the zeros
    // poked above.
    EXPECT_EQ(vesk_sim_peek32(regs_, mask0), 0x2u);
    EXPECT_TRUE(rec_->irq_table[1].enabled);
    EXPECT_EQ(vesk_sim_irq_handlers(vector()), 0);
    EXPECT_EQ(FakeChip::calls.back(), "irq_free");
    EXPECT_EQ(rec_->irq_en_lock, nullptr);
}

TEST_F(HalIrq, BadIdsNeverTouchRegisters)
{
    chip();
    interrupt_mode = 1;
    ASSERT_EQ(hal_pci_irq_setup(rec_), 0);
    vesk_sim_journal_clear();
    EXPECT_EQ(kt4n_hal_set_irq_handler(dev_, 107, count_hit, &g_hits[0]), 0); // irq_count - 1
    EXPECT_EQ(kt4n_hal_set_irq_handler(dev_, 108, count_hit, &g_hits[0]), -22);
    EXPECT_GE(line("Invalid interrupt ID (108), max count (8)"), 0);
    // One id below the range, the first one past it and one far beyond. Each of the three calls
    // logs its own error, hence the count of 3.
    for (int id : {99, 108, 1000}) {
        vesk_sim_log_clear();
        EXPECT_EQ(kt4n_hal_dev_enable_irq(dev_, id), -22);
        EXPECT_EQ(kt4n_hal_dev_disable_irq(dev_, id), -22);
        EXPECT_EQ(kt4n_hal_clean_irq_status(dev_, id), -22);
        EXPECT_EQ(vesk_sim_log_count_matching(("Invalid interrupt ID (" + std::to_string(id) + ")").c_str()), 3u);
    }
    // Index 121 is below this count but must still be refused: the size of the table is a limit of
    // its own.
    rec_->chip.irq_count = 500; // more than the table holds
    EXPECT_EQ(kt4n_hal_set_irq_handler(dev_, 100 + 121, count_hit, nullptr), -22);
    EXPECT_EQ(vesk_sim_journal_count(), 0u);

    // A device without a record gives -19 from the calls that return a status, while the GPU
    // interrupt lookup gives 0. With a record, core 3 maps to 52 + 3.
    struct vesk_device *none = vesk_sim_device_create("no-record", nullptr);
    vesk_sim_log_clear();
    EXPECT_EQ(kt4n_hal_set_irq_handler(none, 100, count_hit, nullptr), -19);
    EXPECT_EQ(kt4n_hal_dev_enable_irq(none, 100), -19);
    EXPECT_EQ(kt4n_hal_clean_irq_status(none, 100), -19);
    EXPECT_GE(line("No device resources found"), 0);
    EXPECT_GE(line("[kt4n_hal_dev_enable_irq:"), 0);
    EXPECT_GE(line("] dev_rsrc is NULL"), 0);
    EXPECT_EQ(kt4n_hal_get_gpu_irq_by_mode(none, 1), 0u);
    vesk_sim_device_destroy(none);
    EXPECT_EQ(kt4n_hal_get_gpu_irq_by_mode(dev_, 3), 55u);
    hal_pci_irq_free(rec_);
}

TEST_F(HalIrq, DispatchAndResume)
{
    chip();
    // The shared handler declines the interrupt when it has no record or no lock. Once set up, it
    // reports the interrupt as handled even if the chip has no dispatcher.
    EXPECT_EQ(irq_handler_priv(1, nullptr), kt4n_VESK_IRQ_NONE);
    EXPECT_GE(line("irq_handler_priv:invalid irq, pdev_src is NULL!"), 0);
    EXPECT_EQ(irq_handler_priv(1, rec_), kt4n_VESK_IRQ_NONE); // no lock before the set-up
    EXPECT_GE(line("irq_handler_priv:invalid irq, irq_en_lock is NULL!"), 0);

    interrupt_mode = 0;
    ASSERT_EQ(hal_pci_irq_setup(rec_), 0);
    rec_->chip.ops.irq_handler = nullptr;
    EXPECT_EQ(irq_handler_priv(1, rec_), kt4n_VESK_IRQ_HANDLED);
    FakeChip::calls.clear();
    EXPECT_EQ(hal_pci_irq_resume(rec_), 0);
    EXPECT_TRUE(FakeChip::calls.empty()); // legacy: nothing to do
    // Only the field in the record changes; the device still holds its legacy vector. That alone
    // makes resume turn MSI mode on again through the chip's callback.
    rec_->irq_mode = 1;
    EXPECT_EQ(hal_pci_irq_resume(rec_), 0);
    EXPECT_EQ(FakeChip::calls, std::vector<std::string>{"msi"});
    hal_pci_irq_free(rec_);
}

} // namespace
} // namespace halt
