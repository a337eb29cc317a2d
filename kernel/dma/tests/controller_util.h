// What the DMA controller tests share: registering a controller's platform
// device, and the register writes it made.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sim_board.h"

namespace ktest {

// Registers a controller's platform device below the board's GPU device,
// with its platform data copied.
inline vesk_platform_device *RegisterController(SimBoard *board, const char *name, const void *data,
                                                size_t size)
{
    pdev_info info = {};
    info.parent = board->dev;
    info.name = name;
    info.id = VESK_PLATFORM_DEVID_AUTO;
    info.data = data;
    info.size_data = size;
    return kt4n_vesk_platform_device_register_full(&info);
}

// The register writes since the journal was last cleared, read back as
// "offset=value" lines, the offsets taken from the start of the
// controller's register block.
inline std::vector<std::string> RegWrites(const SimBoard *board, uint64_t block)
{
    std::vector<std::string> out;
    vesk_sim_access a;
    for (size_t i = 0; vesk_sim_journal_get(i, &a); i++) {
        if (a.window != board->regs || a.op != VESK_SIM_WRITE)
            continue;
        char buf[64];
        snprintf(buf, sizeof buf, "%#llx=%#llx", (unsigned long long)(a.offset - block),
                 (unsigned long long)a.value);
        out.push_back(buf);
    }
    return out;
}

} // namespace ktest
