/*
 * Builds and tears down the simulated PCI device and driver record that the tests share. A test
 * calls make for a bare device, or bring_up, which calls make, fills in the chip's zone sizes and
 * sets up the BARs. Calling make again destroys the previous device, so pointers taken from it go
 * stale.
 */
#include "hal_fixture.h"

namespace halt {

void HalTest::SetUp()
{
    vesk_sim_reset();
}

void HalTest::TearDown()
{
    if (pci_)
        vesk_sim_pci_destroy(pci_);
    vesk_sim_reset();
}

void HalTest::make(uint32_t chip_type, uint64_t vram_bar_len, bool back_vram)
{
    if (pci_)
        vesk_sim_pci_destroy(pci_);
    struct vesk_sim_pci_desc d = {};
    d.name = "gpu0";
    d.vendor = 0x1ee1;
    d.device = 0x8000;
    d.bars[0] = {kRegBarPhys, kRegBarLen, true};
    d.bars[2] = {kVramBarPhys, vram_bar_len, back_vram};
    pci_ = vesk_sim_pci_create(&d);
    dev_ = kt4n_vesk_pci_to_dev(pci_);
    regs_ = vesk_sim_pci_bar_window(pci_, 0);
    rec_ = static_cast<kt4n_hal_rec *>(kt4n_vesk_rsrc_devres_alloc(dev_, sizeof(kt4n_hal_rec)));
    ASSERT_NE(rec_, nullptr);
    rec_->chip_type = chip_type;
    rec_->pdev = pci_;
    rec_->dev = dev_;
}

void HalTest::map_regs()
{
    rec_->reg_base = kt4n_vesk_ioremap_nocache(kRegBarPhys, kRegBarLen);
    rec_->reg_bar_paddr = kRegBarPhys;
    rec_->reg_bar_len = kRegBarLen;
}

void HalTest::bring_up(uint64_t bar_len, uint64_t dma, uint64_t dpu, uint64_t vpu, uint64_t apu)
{
    make(13, bar_len);
    rec_->chip.reg_bar = 0;
    rec_->chip.vram_bar = 2;
    rec_->chip.vram_reserved_size = 0x1400000;
    rec_->chip.mixed_mem_size = dma;
    rec_->chip.dpu_mem_size = dpu;
    rec_->chip.vpu_mem_size = vpu;
    rec_->chip.apu_mem_size = apu;
    rec_->chip.vram_dev_base = 0x1000000000ull;
    rec_->chip.sys_reg_offset = 0x600000;
    ASSERT_EQ(hal_init_all_bars(rec_), 0);
}

// Gives the log level of the first line containing text. A missing line returns -1 before the
// cast, which would turn the negative index into a huge one.
int HalTest::level_of(const std::string &text) const
{
    long i = line(text);
    return i < 0 ? -1 : vesk_sim_log_level(static_cast<size_t>(i));
}

} // namespace halt
