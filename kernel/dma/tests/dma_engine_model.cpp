/*
 * Executes chains of linked-list items in the AXI and PCIe formats against the board's simulated
 * memory. Each Run copies an item out, checks it, resolves both its addresses through Bytes, moves
 * the data and follows the link until an item marked last. The Items methods walk the same links
 * but move nothing and report no error. error_ is set on failure and not cleared by a later
 * success, so it has meaning only after a -1.
 */
#include "dma_engine_model.h"

#include <cstring>

namespace ktest {

bool DmaEngineMemory::InVram(uint64_t addr, uint64_t len) const
{
    uint64_t vis = SimBoard::kVramDevBase, vis_end = vis + SimBoard::kVramBarLen;
    uint64_t inv = board_->InvBase(), inv_end = inv + SimBoard::kInvLen;
    // Refuses a range that wraps past 2^64: its small end would pass the upper bound check below.
    if (addr + len < addr)
        return false;
    return (addr >= vis && addr + len <= vis_end) || (addr >= inv && addr + len <= inv_end);
}

uint8_t *DmaEngineMemory::Bytes(uint64_t addr, uint64_t len) const
{
    if (InVram(addr, len))
        return board_->Mem(addr);
    // An address below the window wraps to a huge value in the subtraction, and InVram then judges
    // that value like any other.
    if (window_ && InVram(addr - window_, len))
        return board_->Mem(addr - window_);
    uint64_t host = host_above_gtt_ ? board_->rec->chip.gtt_dev_base : 0;
    return addr >= host ? vesk_sim_dma_host(addr - host, len) : nullptr;
}

std::vector<axi_dma_lli> AxiEngineModel::Items(uint64_t first, int max_items)
{
    std::vector<axi_dma_lli> out;
    // Stops quietly at a null link, an item outside VRAM or max_items, so a broken chain shows up
    // as a short list and a looping one as max_items entries.
    for (uint64_t at = first; at && InVram(at, 64) && (int)out.size() < max_items;) {
        axi_dma_lli l;
        std::memcpy(&l, board_->Mem(at), sizeof l);
        out.push_back(l);
        if (l.ctl_hi & AXI_LLI_CTL_HI_LAST)
            break;
        at = l.llp;
    }
    return out;
}

int AxiEngineModel::Run(uint64_t first, int max_items)
{
    uint64_t at = first;
    for (int n = 0; n < max_items; n++) {
        if (!InVram(at, 64)) {
            error_ = "item outside VRAM";
            return -1;
        }
        axi_dma_lli l;
        std::memcpy(&l, board_->Mem(at), sizeof l);
        unsigned src_w = (l.ctl_lo >> AXI_LLI_CTL_LO_SRC_WIDTH_SHIFT) & 7;
        unsigned dst_w = (l.ctl_lo >> AXI_LLI_CTL_LO_DST_WIDTH_SHIFT) & 7;
        // Both widths must agree because one byte count, derived from the source width, serves
        // both sides.
        if (!(l.ctl_hi & AXI_LLI_CTL_HI_VALID) || src_w != dst_w) {
            error_ = "item not valid";
            return -1;
        }
        // block_ts holds the number of transfers minus one: 0x7fff at width 5 is 0x8000 transfers
        // of 32 bytes, 1 MiB.
        uint64_t bytes = ((uint64_t)l.block_ts + 1) << src_w;
        // ORing the addresses tests both with one mask, 31 at width 5.
        if ((l.sar | l.dar) & ((1ull << src_w) - 1)) {
            error_ = "address not aligned to the transfer width";
            return -1;
        }
        if (!Bytes(l.sar, bytes) || !Bytes(l.dar, bytes)) {
            error_ = "transfer outside VRAM";
            return -1;
        }
        std::memmove(Bytes(l.dar, bytes), Bytes(l.sar, bytes), bytes);
        if (l.ctl_hi & AXI_LLI_CTL_HI_LAST) {
            if (l.llp) {
                error_ = "last item links on";
                return -1;
            }
            return n + 1;
        }
        at = l.llp;
    }
    error_ = "chain does not end";
    return -1;
}

std::vector<pcie_dma_lli> PcieEngineModel::Items(uint64_t first, int max_items)
{
    std::vector<pcie_dma_lli> out;
    // Items are found through Bytes, so unlike AXI items they may also lie behind the window or in
    // mapped host memory.
    for (uint64_t at = first; Bytes(at, sizeof(pcie_dma_lli)) && (int)out.size() < max_items;) {
        pcie_dma_lli l;
        std::memcpy(&l, Bytes(at, sizeof l), sizeof l);
        out.push_back(l);
        if (l.ctl == PCIE_LLI_CTL_LAST)
            break;
        at = l.next;
    }
    return out;
}

int PcieEngineModel::Run(uint64_t first, int max_items)
{
    uint64_t at = first;
    for (int n = 0; n < max_items; n++) {
        const uint8_t *item = Bytes(at, sizeof(pcie_dma_lli));
        if (!item) {
            error_ = "item outside the PCIe window";
            return -1;
        }
        pcie_dma_lli l;
        std::memcpy(&l, item, sizeof l);
        bool last = l.ctl == PCIE_LLI_CTL_LAST;
        // Control words are compared whole, not bit by bit, so a stray extra bit makes the item
        // invalid. The size is a plain byte count here, and 0 is refused.
        if ((!last && (l.ctl != PCIE_LLI_CTL || l.link_ctl != PCIE_LLI_LINK_CTL)) ||
            (last && l.link_ctl != PCIE_LLI_LINK_CTL_LAST) || l.reserved || !l.size) {
            error_ = "item not valid";
            return -1;
        }
        uint64_t sar = (uint64_t)l.sar_hi << 32 | l.sar_lo,
                 dar = (uint64_t)l.dar_hi << 32 | l.dar_lo;
        // Items before a failing one have already moved their bytes; nothing is rolled back.
        if (!Bytes(sar, l.size) || !Bytes(dar, l.size)) {
            error_ = "transfer outside VRAM and host memory";
            return -1;
        }
        std::memmove(Bytes(dar, l.size), Bytes(sar, l.size), l.size);
        if (last)
            return n + 1;
        at = l.next;
    }
    error_ = "chain does not end";
    return -1;
}

} // namespace ktest
