// A model of the AXI DMA engine: walks a chain of linked-list items in the
// simulated VRAM and moves the bytes each item describes, the way the
// controller does once a channel is started on the chain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_board.h"

extern "C" {
#include "kt4n_veskdma_axi.h"
}

namespace ktest {

class AxiEngineModel {
public:
    explicit AxiEngineModel(SimBoard *board) : board_(board) {}
    // Runs the chain from its first item. Returns the items executed, or -1
    // with the reason in error() when an item is malformed, an address lies
    // outside VRAM and mapped host memory or the chain does not end within max_items.
    int Run(uint64_t first, int max_items = 100000);
    const std::string &error() const { return error_; }
    // The items of the chain as read from VRAM, in order.
    std::vector<axi_dma_lli> Items(uint64_t first, int max_items = 100000);

private:
    bool InVram(uint64_t addr, uint64_t len) const;
    // Host bytes behind a device address (VRAM or mapped host memory).
    uint8_t *Bytes(uint64_t addr, uint64_t len) const;
    SimBoard *board_;
    std::string error_;
};

} // namespace ktest
