// Models of the DMA engines: each walks a chain of linked-list items in the
// simulated VRAM and moves the bytes each item describes, the way its
// controller does once a channel is started on the chain. The AXI and PCIe
// engines differ in their item format and in how they address memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_board.h"

extern "C" {
#include "kt4n_veskdma_axi.h"
#include "kt4n_veskdma_pcie.h"
}

namespace ktest {

// The memory an engine reaches: visible and device-only VRAM at their
// device addresses (or shifted by a window offset) and host memory mapped
// for the device above a host base.
class DmaEngineMemory {
public:
    // Host bytes behind an engine address, nullptr when [addr, addr + len)
    // lies nowhere.
    uint8_t *Bytes(uint64_t addr, uint64_t len) const;

protected:
    DmaEngineMemory(SimBoard *board, bool host_above_gtt, uint64_t window)
        : board_(board), host_above_gtt_(host_above_gtt), window_(window)
    {
    }
    bool InVram(uint64_t addr, uint64_t len) const;
    SimBoard *board_;
    bool host_above_gtt_; // host memory appears at the GTT base + its DMA address
    uint64_t window_;     // VRAM appears at its device address + window_ too
};

class AxiEngineModel : public DmaEngineMemory {
public:
    // Host memory mapped for the device appears above the GTT base.
    explicit AxiEngineModel(SimBoard *board) : DmaEngineMemory(board, true, 0) {}
    // Runs the chain from its first item. Returns the items executed, or -1
    // with the reason in error() when an item is malformed, an address lies
    // outside VRAM and mapped host memory or the chain does not end within max_items.
    int Run(uint64_t first, int max_items = 100000);
    const std::string &error() const { return error_; }
    // The items of the chain as read from VRAM, in order.
    std::vector<axi_dma_lli> Items(uint64_t first, int max_items = 100000);

private:
    std::string error_;
};

// The PCIe engine sees VRAM through the PCIe window, at the device address
// + window, and host memory at its DMA address.
class PcieEngineModel : public DmaEngineMemory {
public:
    PcieEngineModel(SimBoard *board, uint64_t window) : DmaEngineMemory(board, false, window) {}
    // As AxiEngineModel::Run, for a chain that starts at an engine address.
    int Run(uint64_t first, int max_items = 100000);
    const std::string &error() const { return error_; }
    std::vector<pcie_dma_lli> Items(uint64_t first, int max_items = 100000);

private:
    std::string error_;
};

} // namespace ktest
