/*
 * Builds a simulated jx8 device for the chip tests and turns the simulator's access journal into
 * module and register terms. make_jx8 plugs a board, maps its registers, installs models that
 * answer the driver's polls, runs chip init if asked, and clears the journal last, so that a test
 * sees its own accesses and not those of the set-up. accesses() reads the journal back through a
 * reverse map cached per chip type, and writes_to() narrows it to one register. A device ends in
 * drop_jx8 or in TearDown, which also restores the shared ppu_obeys switch.
 */
#include "jx8_fixture.h"

#include <map>
#include <ostream>

namespace halt {

// Static because the register model is a plain callback whose context holds two offsets and no
// fixture pointer. TearDown sets it back to true, so a test that clears it does not affect the
// next one.
bool Jx8Test::ppu_obeys = true;

std::ostream &operator<<(std::ostream &os, const RegAccess &a)
{
    return os << "{" << a.module << ", " << a.reg << ", 0x" << std::hex << a.value << std::dec << "}";
}

namespace {

using ReverseMap = std::map<uint64_t, std::pair<uint32_t, int32_t>>;

// BAR offset -> (module, register) of a jx8 variant's map.
const ReverseMap &reverse_map(uint32_t chip_type)
{
    // Each variant's map is built on first use and kept for the process. A std::map does not move
    // its elements, so a reference returned for one variant stays valid when another is added.
    static std::map<uint32_t, ReverseMap> maps;
    auto found = maps.find(chip_type);
    if (found != maps.end())
        return found->second;
    const int row = hal_reg_row(chip_type);
    ReverseMap m = [row] {
        ReverseMap r;
        for (uint32_t mod = 0; mod < KT4N_HAL_REG_MODULES; mod++) {
            const kt4n_hal_reg_entry &e = kt4n_hal_reg_map[row][mod];
            for (uint32_t i = 0; i < e.count; i++) {
                // The base is widened to 64 bits before the addition, so the sum cannot wrap at 32
                // bits. If two registers share an offset, emplace keeps the first, which is the
                // one in the lower module.
                uint64_t o = static_cast<uint64_t>(e.base) + e.offsets[i];
                if (o < kRegBarLen)
                    r.emplace(o, std::make_pair(mod, static_cast<int32_t>(i)));
            }
        }
        return r;
    }();
    return maps.emplace(chip_type, std::move(m)).first->second;
}

// A power-domain unit: a request written to register 1 shows up as the
// status in register 2; a reset with automatic power-on ends powered on.
uint64_t ppu_request(void *ctx, struct vesk_sim_window *w, uint64_t offset, unsigned, uint64_t written, uint64_t)
{
    auto *fx = static_cast<uint64_t *>(ctx); // {status offset, control offset}
    if (Jx8Test::ppu_obeys) {
        uint32_t status = static_cast<uint32_t>(written);
        if (status == 4 && (vesk_sim_peek32(w, fx[1]) & 0x200))
            status = 1;
        vesk_sim_poke32(w, fx[0], status);
    }
    (void)offset;
    // The returned value is what the request register keeps, so the driver reads back its own
    // request even when ppu_obeys is false and the status does not move.
    return written;
}

} // namespace

void Jx8Test::TearDown()
{
    // The wait comes before the chip is deinitialised and the base fixture torn down, while the
    // record still exists.
    jx8_soc_pcie_ddr_test_wait();
    // rec_ is null after drop_jx8. The range test relies on the jx8 chip types being numbered from
    // SOC up to NE.
    if (rec_ && rec_->chip_type >= KT4N_CHIP_JX8_SOC && rec_->chip_type <= KT4N_CHIP_JX8_NE)
        hal_chip_deinit(rec_);
    ppu_obeys = true;
    HalTest::TearDown();
}

void Jx8Test::drop_jx8()
{
    // The chip is deinitialised while its PCI device still exists. Clearing both pointers
    // afterwards keeps TearDown from deinitialising the same record again.
    hal_chip_deinit(rec_);
    vesk_sim_pci_destroy(pci_);
    pci_ = nullptr;
    rec_ = nullptr;
    vesk_sim_reset();
}

uint64_t Jx8Test::off(uint32_t module, int32_t reg) const
{
    // A register that does not resolve is reported as a test failure without ending the test, and
    // the result is then whatever sum info holds.
    uint32_t info[2] = {0, 0};
    EXPECT_EQ(hal_get_reg_info(rec_, module, reg, info), 0) << "module " << module << " reg " << reg;
    return static_cast<uint64_t>(info[0]) + info[1];
}

void Jx8Test::make_jx8(uint16_t device_id, uint64_t vram_bar_len, bool back_vram, bool init)
{
    BoardSpec spec;
    spec.chip_type = chip_type_;
    spec.vram_bar_len = vram_bar_len;
    spec.back_vram = back_vram;
    spec.name = "jx8";
    spec.device_id = device_id;
    plug(spec);
    // A fatal assertion in plug leaves just that function, so it has to be checked here before
    // rec_ is used.
    if (HasFatalFailure())
        return;
    vram_ = back_vram ? vesk_sim_pci_bar_window(pci_, 2) : nullptr;
    rec_->vram_bar_len = vram_bar_len;
    rec_->vram_layout.vram_bar_paddr = kVramBarPhys;
    map_regs();

    // Power domains start off and follow their requests.
    static uint64_t ppu_ctx[JX8_PPU_DOMAINS][2];
    // Index m - 69 runs from 0 to 23. The contexts are static because the simulator keeps the
    // pointer after this function returns, and each new device refills them.
    for (uint32_t m = 69; m <= 92; m++) {
        uint64_t *ctx = ppu_ctx[m - 69];
        ctx[0] = off(m, 2);
        ctx[1] = off(m, 11);
        poke(m, 2, 2);
        vesk_sim_reg_model(regs_, off(m, 1), nullptr, ppu_request, ctx);
    }
    // Module resets clear themselves; every PLL is locked.
    for (int32_t r : {0, 10, 11, 12})
        vesk_sim_reg_self_clearing(regs_, off(JX8_MOD_SCP, r), 0xffffffffu);
    poke(JX8_MOD_SCP, 18, 0xffff);
    // Read-after-write synchronisations complete at once.
    vesk_sim_reg_poll_completes(regs_, off(JX8_MOD_RAW, 1), 3, 1, 0);
    for (uint32_t g = 0; g < 4; g++)
        vesk_sim_reg_poll_completes(regs_, off(JX8_MOD_GPU_COMMON + g, 114), 3, 1, 0);

    if (init)
        hal_chip_init(rec_);
    vesk_sim_journal_clear();
}

std::vector<RegAccess> Jx8Test::accesses(int op) const
{
    std::vector<RegAccess> out;
    const auto &rm = reverse_map(chip_type_);
    for (size_t i = 0; i < vesk_sim_journal_count(); i++) {
        struct vesk_sim_access a;
        vesk_sim_journal_get(i, &a);
        if (a.window != regs_ || static_cast<int>(a.op) != op)
            continue;
        // An access to an offset the map does not name is kept with module ~0 and the raw offset
        // as its register, so a stray write still breaks a comparison of the whole sequence.
        auto it = rm.find(a.offset);
        if (it == rm.end())
            out.push_back({~0u, static_cast<int32_t>(a.offset), static_cast<uint32_t>(a.value)});
        else
            out.push_back({it->second.first, it->second.second, static_cast<uint32_t>(a.value)});
    }
    return out;
}

std::vector<uint32_t> Jx8Test::writes_to(uint32_t module, int32_t reg) const
{
    std::vector<uint32_t> out;
    for (const RegAccess &a : writes())
        if (a.module == module && a.reg == reg)
            out.push_back(a.value);
    return out;
}

std::vector<std::string> Jx8Test::log_lines() const
{
    std::vector<std::string> out;
    for (size_t i = 0; i < vesk_sim_log_count(); i++)
        out.emplace_back(vesk_sim_log_text(i));
    return out;
}

} // namespace halt
