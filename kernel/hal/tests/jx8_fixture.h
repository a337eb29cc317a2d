// A simulated jx8 SoC for the chip back-end tests: the register BAR with
// models of the power-domain units, the self-clearing resets, the PLL lock
// bits and the read-after-write done bits.
#pragma once

#include "hal_fixture.h"

extern "C" {
#include "jx8_soc_internal.h"
}

#include <cstdint>
#include <string>
#include <vector>

namespace halt {

// One register access of the journal, named by module and register.
struct RegAccess {
    uint32_t module;
    int32_t reg;
    uint32_t value;
    bool operator==(const RegAccess &o) const { return module == o.module && reg == o.reg && value == o.value; }
};
std::ostream &operator<<(std::ostream &os, const RegAccess &a);

class Jx8Test : public HalTest {
public:
    // Whether the domain modules answer a request with the requested state.
    static bool ppu_obeys;

protected:
    void TearDown() override;

    // A jx8 SoC device with the given PCI device id and VRAM BAR, its
    // registers mapped and the hardware models in place; chip init runs when
    // asked.
    void make_jx8(uint16_t device_id = JX8_LINK_CHIP0_DEVICE_ID, uint64_t vram_bar_len = 0x100000000ull,
                  bool back_vram = false, bool init = true);

    // Tears the device down and resets the simulation, for tests that make
    // one device per case.
    void drop_jx8();

    // BAR offset of a register.
    uint64_t off(uint32_t module, int32_t reg) const;
    uint32_t peek(uint32_t module, int32_t reg) const { return vesk_sim_peek32(regs_, off(module, reg)); }
    void poke(uint32_t module, int32_t reg, uint32_t v) { vesk_sim_poke32(regs_, off(module, reg), v); }

    // The writes (or reads) of the journal on the register BAR since the
    // last clear, by module and register.
    std::vector<RegAccess> writes() const { return accesses(VESK_SIM_WRITE); }
    std::vector<RegAccess> accesses(int op) const;
    // The writes to one register, in order.
    std::vector<uint32_t> writes_to(uint32_t module, int32_t reg) const;

    // Power-domain status of a domain module (2 = off when created).
    void set_domain_status(uint32_t module, uint32_t status) { poke(module, 2, status); }

    std::vector<std::string> log_lines() const;
    bool logged(const std::string &text) const { return line(text) >= 0; }

    struct vesk_sim_window *vram_ = nullptr;
    // The variant make_jx8 makes: the SoC, PAL or NE chip type.
    uint32_t chip_type_ = KT4N_CHIP_JX8_SOC;
};

} // namespace halt
