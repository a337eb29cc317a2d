// The veskhal tests' fixture over the shared simulated board.
#pragma once

#include "sim_board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace halt {

using ktest::BoardSpec;
using ktest::SimBoard;
constexpr uint64_t kRegBarPhys = SimBoard::kRegBarPhys;
constexpr uint64_t kRegBarLen = SimBoard::kRegBarLen;
constexpr uint64_t kVramBarPhys = SimBoard::kVramBarPhys;

class HalTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the device and its record; the register BAR is a window, the
    // VRAM BAR is backed only when asked.
    void make(uint32_t chip_type, uint64_t vram_bar_len = 0x100000000ull, bool back_vram = false);
    // Maps the register BAR into the record the way the bring-up does.
    void map_regs() { SimBoard::MapRegisters(rec_); }
    // Plugs the board of spec in place of the current one.
    void plug(const BoardSpec &spec);
    // A jx8-like chip with the given default zone sizes and VRAM BAR
    // length, its BARs set up.
    void bring_up(uint64_t bar_len, uint64_t dma, uint64_t dpu, uint64_t vpu, uint64_t apu = 0);

    // The first captured line containing text, -1 when none.
    long line(const std::string &text) const { return vesk_sim_log_find(text.c_str()); }
    int level_of(const std::string &text) const;
    size_t lines() const { return vesk_sim_log_count(); }
    // Entries of the journal on the register BAR at that BAR offset.
    size_t reg_reads(uint64_t off) const { return vesk_sim_journal_count_for(regs_, off, VESK_SIM_READ); }
    size_t reg_writes(uint64_t off) const { return vesk_sim_journal_count_for(regs_, off, VESK_SIM_WRITE); }

    struct vesk_pci_dev *pci_ = nullptr;
    struct vesk_device *dev_ = nullptr;
    kt4n_hal_rec *rec_ = nullptr;
    struct vesk_sim_window *regs_ = nullptr;
};

// A field of a platform device's copied platform data.
template <typename T> T pdata_field(const struct vesk_platform_device *p, size_t offset)
{
    T v;
    std::memcpy(&v, static_cast<const uint8_t *>(kt4n_vesk_platform_get_data(p)) + offset, sizeof(T));
    return v;
}

} // namespace halt
