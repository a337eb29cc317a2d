// A simulated jx6-family board for the chip back-end tests: the register BAR
// of the chip's map row, every PLL locked and the efuse ready; a journal of
// the register accesses by (module, register).
#pragma once

#include "hal_fixture.h"

extern "C" {
#include "jx6_family.h"
}

#include <ostream>
#include <vector>

namespace halt {

struct Access {
    uint32_t module;
    int32_t reg;
    uint32_t value;
    bool operator==(const Access &o) const { return module == o.module && reg == o.reg && value == o.value; }
};
std::ostream &operator<<(std::ostream &os, const Access &a);

class Jx6Test : public HalTest {
protected:
    void TearDown() override;
    // A device of chip type 1 or 7, registers mapped, PLLs locked; chip
    // init runs when asked.
    void make_chip(uint32_t chip_type, bool init = true, uint64_t vram_bar_len = 0x100000000ull,
                   bool back_vram = false);
    uint64_t off(uint32_t module, int32_t reg) const;
    uint32_t peek(uint32_t module, int32_t reg) const { return vesk_sim_peek32(regs_, off(module, reg)); }
    void poke(uint32_t module, int32_t reg, uint32_t v) { vesk_sim_poke32(regs_, off(module, reg), v); }
    uint32_t sys(int32_t reg) const { return peek(KT4N_HAL_MOD_SYS, reg); }
    // The writes since the last journal clear, by module and register.
    std::vector<Access> writes() const;
    std::vector<uint32_t> writes_to(uint32_t module, int32_t reg) const;
    size_t reads_of(uint32_t module, int32_t reg) const { return reg_reads(off(module, reg)); }
};

} // namespace halt
