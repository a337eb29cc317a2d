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

void HalTest::plug(const BoardSpec &spec)
{
    if (pci_)
        vesk_sim_pci_destroy(pci_);
    ktest::BoardParts b = SimBoard::Plug(spec);
    pci_ = b.pci;
    dev_ = b.dev;
    rec_ = b.rec;
    regs_ = b.regs;
    ASSERT_NE(rec_, nullptr);
}

void HalTest::make(uint32_t chip_type, uint64_t vram_bar_len, bool back_vram)
{
    BoardSpec spec;
    spec.chip_type = chip_type;
    spec.vram_bar_len = vram_bar_len;
    spec.back_vram = back_vram;
    plug(spec);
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

int HalTest::level_of(const std::string &text) const
{
    long i = line(text);
    return i < 0 ? -1 : vesk_sim_log_level(static_cast<size_t>(i));
}

} // namespace halt
