// Whether the whole DMA sub-zone of the drivers' board is free again.
#pragma once

#include "sim_board.h"

extern "C" {
#include "veskdma_utils.h"
}

namespace ktest {

inline bool DmaZoneFree(SimBoard *board)
{
    uint64_t a = dma_alloc_vram(board->dev, 0, SimBoard::kDmaZoneLen);
    if (a)
        dma_free_vram(board->dev, 0, a);
    return a != 0;
}

} // namespace ktest
