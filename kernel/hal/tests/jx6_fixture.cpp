/*
 * Puts a simulated board under each test and turns the raw access journal back into (module,
 * register) pairs. make_chip plugs the board, maps its registers, sets the status registers and
 * clears the journal last, so a test sees only accesses it caused itself. off resolves a register
 * through the chip's map, and writes goes the other way.
 */
#include "jx6_fixture.h"

#include <map>

namespace halt {

std::ostream &operator<<(std::ostream &os, const Access &a)
{
    return os << "{" << a.module << ", " << a.reg << ", 0x" << std::hex << a.value << std::dec << "}";
}

void Jx6Test::TearDown()
{
    // A null mutex means chip init has not run or could not get its locks, so there is nothing to
    // undo.
    if (rec_ && rec_->mutex)
        hal_chip_deinit(rec_);
    HalTest::TearDown();
}

void Jx6Test::make_chip(uint32_t chip_type, bool init, uint64_t vram_bar_len, bool back_vram)
{
    BoardSpec spec;
    spec.chip_type = chip_type;
    spec.vram_bar_len = vram_bar_len;
    spec.back_vram = back_vram;
    spec.name = "jx6";
    spec.device_id = 0x6000;
    plug(spec);
    // A fatal failure inside plug only returns from plug; without this check the lines below would
    // go on with a record that may not exist.
    if (HasFatalFailure())
        return;
    rec_->vram_bar_len = vram_bar_len;
    map_regs();
    // Every PLL locks at once (jx6q status in sys 1, jx6 in sys 2); the
    // efuse is always ready.
    poke(KT4N_HAL_MOD_SYS, chip_type == KT4N_CHIP_JX6 ? 2 : 1, 0xffffffffu);
    if (chip_type != KT4N_CHIP_JX6)
        poke(KT4N_HAL_MOD_SYS, 48, 1);
    if (init)
        hal_chip_init(rec_);
    vesk_sim_journal_clear();
}

uint64_t Jx6Test::off(uint32_t module, int32_t reg) const
{
    uint32_t info[2] = {0, 0};
    EXPECT_EQ(hal_get_reg_info(rec_, module, reg, info), 0) << "module " << module << " reg " << reg;
    return static_cast<uint64_t>(info[0]) + info[1];
}

std::vector<Access> Jx6Test::writes() const
{
    std::map<uint64_t, std::pair<uint32_t, int32_t>> rm;
    int row = hal_reg_row(rec_->chip_type);
    for (uint32_t mod = 0; mod < KT4N_HAL_REG_MODULES; mod++) {
        const kt4n_hal_reg_entry &e = kt4n_hal_reg_map[row][mod];
        // emplace keeps the first entry, so registers that share an offset are reported under the
        // lowest module and index. BS_DDR0 registers 0 and 1 both resolve to 0xd021ec on jx6q, so
        // register 1 is never reported.
        for (uint32_t i = 0; i < e.count; i++)
            rm.emplace(static_cast<uint64_t>(e.base) + e.offsets[i], std::make_pair(mod, static_cast<int32_t>(i)));
    }
    std::vector<Access> out;
    for (size_t i = 0; i < vesk_sim_journal_count(); i++) {
        vesk_sim_access a;
        vesk_sim_journal_get(i, &a);
        if (a.window != regs_ || a.op != VESK_SIM_WRITE)
            continue;
        auto it = rm.find(a.offset);
        if (it == rm.end())
            out.push_back({~0u, static_cast<int32_t>(a.offset), static_cast<uint32_t>(a.value)});
        else
            out.push_back({it->second.first, it->second.second, static_cast<uint32_t>(a.value)});
    }
    return out;
}

std::vector<uint32_t> Jx6Test::writes_to(uint32_t module, int32_t reg) const
{
    std::vector<uint32_t> out;
    for (const Access &a : writes())
        if (a.module == module && a.reg == reg)
            out.push_back(a.value);
    return out;
}

} // namespace halt
