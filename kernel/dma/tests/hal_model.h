// A simulated GPU as the DMA and VPU drivers see it through veskhal: a
// register BAR, a CPU-visible VRAM BAR (its bytes are also device memory for
// the OS layer's transfer service), device-only VRAM above it, a DMA
// sub-zone and a VPU sub-zone served by simple heap callbacks.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include "kt4n_kernel_os.h"
#include "hal_internal.h"
}

class HalModel {
public:
    static constexpr uint64_t kRegBarPhys = 0x1000000000ull;
    static constexpr uint64_t kRegBarLen = 0x10000000ull;
    static constexpr uint64_t kVramBarPhys = 0x2000000000ull;
    static constexpr uint64_t kVramBarLen = 0x4000000ull; // 64 MiB visible
    static constexpr uint64_t kVramDevBase = 0x1080000000ull;
    static constexpr uint64_t kVramPcieBase = 0x3000000000ull;
    static constexpr uint64_t kInvLen = 0x1000000ull; // 16 MiB device-only
    // Sub-zones, as offsets in the VRAM BAR.
    static constexpr uint64_t kDmaZone = 0x100000, kDmaZoneLen = 0x2000000;
    static constexpr uint64_t kVpuZone = 0x2100000, kVpuZoneLen = 0x1000000;

    explicit HalModel(uint32_t chip_type = 13);
    ~HalModel();
    HalModel(const HalModel &) = delete;
    HalModel &operator=(const HalModel &) = delete;

    // Host bytes behind a device address (visible or device-only VRAM).
    uint8_t *Mem(uint64_t dev_addr);
    uint64_t DevOfCpu(uint64_t cpu) const { return cpu - kVramBarPhys + kVramDevBase; }
    uint64_t VpuZoneDev() const { return kVramDevBase + kVpuZone; }
    uint64_t InvBase() const { return kVramDevBase + kVramBarLen; }
    // Byte offset in the register BAR of a register by module and index.
    uint64_t RegOffset(uint32_t module, int32_t index) const;

    struct vesk_pci_dev *pci = nullptr;
    struct vesk_device *dev = nullptr;
    kt4n_hal_rec *rec = nullptr;
    struct vesk_sim_window *regs = nullptr;
    struct vesk_sim_window *vram = nullptr;
    std::vector<uint8_t> inv;

    // Heap callbacks of the VPU sub-zone, visible and device-only: bump
    // allocators that record what is given back.
    struct Heap {
        uint64_t base, len, next;
        std::vector<uint64_t> freed;
        const bool *full;
        kt4n_hal_vram_heap_ops ops;
    };
    Heap vis{}, inv_heap{};
    bool heap_full = false;
};
