/*
 * Builds a simulated PCI GPU and fills in its HAL record by hand, so that driver code runs against
 * plain host memory. The constructor creates the device, takes its register and VRAM windows,
 * gives zone 0 two bump-allocator heaps and registers both memory ranges for simulated DMA. Mem
 * and RegOffset then translate with the same bases. The heaps hold pointers into the model itself,
 * so it must stay at one address.
 */
#include "hal_model.h"

namespace {

int HeapAlloc(void *ctx, uint32_t, uint32_t, uint64_t *dev_addr, uint64_t size, uint64_t)
{
    auto *h = static_cast<HalModel::Heap *>(ctx);
    // A request that ends exactly at len still fits. The shared full flag refuses any size, and a
    // refusal leaves next where it was.
    if (*h->full || h->next + size > h->len)
        return -12;
    *dev_addr = h->base + h->next;
    h->next += size;
    return 0;
}

void HeapFree(void *ctx, uint32_t, uint32_t, uint64_t dev_addr)
{
    // Space is not reused: next stays put, and the address is only recorded for a test to look at.
    static_cast<HalModel::Heap *>(ctx)->freed.push_back(dev_addr);
}

} // namespace

HalModel::HalModel(uint32_t chip_type) : inv(kInvLen)
{
    struct vesk_sim_pci_desc d = {};
    d.name = "gpu0";
    d.vendor = 0x1ee1;
    d.device = 0x8000;
    d.bars[0] = {kRegBarPhys, kRegBarLen, true};
    d.bars[2] = {kVramBarPhys, kVramBarLen, true};
    pci = vesk_sim_pci_create(&d);
    dev = kt4n_vesk_pci_to_dev(pci);
    regs = vesk_sim_pci_bar_window(pci, 0);
    vram = vesk_sim_pci_bar_window(pci, 2);
    rec = static_cast<kt4n_hal_rec *>(kt4n_vesk_rsrc_devres_alloc(dev, sizeof(kt4n_hal_rec)));
    rec->chip_type = chip_type;
    rec->pdev = pci;
    rec->dev = dev;
    rec->reg_base = kt4n_vesk_ioremap_nocache(kRegBarPhys, kRegBarLen);
    rec->reg_bar_paddr = kRegBarPhys;
    rec->reg_bar_len = kRegBarLen;
    rec->vram_bar_len = kVramBarLen;
    rec->chip.vram_dev_base = kVramDevBase;
    rec->chip.vram_total_size = kVramBarLen + kInvLen;
    rec->chip.has_inv_mem = 1;

    kt4n_hal_vram_layout *l = &rec->vram_layout;
    l->dev = dev;
    l->vram_dev_base = kVramDevBase;
    l->vram_bar_paddr = kVramBarPhys;
    l->vram_pcie_base = kVramPcieBase;
    l->zone_nums = 1;
    l->dma_total_size = kDmaZoneLen;
    l->vpu_total_size = kVpuZoneLen;
    set_zone_size(l, 0, KT4N_SUBZONE_DMA, kVramBarPhys + kDmaZone, kDmaZoneLen);
    set_zone_size(l, 0, KT4N_SUBZONE_VPU, kVramBarPhys + kVpuZone, kVpuZoneLen);
    vis = {VpuZoneDev(), kVpuZoneLen, 0, {}, &heap_full, {}};
    inv_heap = {InvBase(), kInvLen, 0, {}, &heap_full, {}};
    // The callbacks get nothing but ctx, so each heap passes itself.
    for (Heap *h : {&vis, &inv_heap}) {
        h->ops.alloc = HeapAlloc;
        h->ops.free = HeapFree;
        h->ops.ctx = h;
    }
    l->zones[0].heap_ops = &vis.ops;
    l->zones[0].inv_heap_ops = &inv_heap.ops;

    vesk_sim_dma_add_device_memory(kVramDevBase, vesk_sim_window_mem(vram), kVramBarLen);
    vesk_sim_dma_add_device_memory(InvBase(), inv.data(), kInvLen);
}

HalModel::~HalModel()
{
    kt4n_vesk_iounmap(rec->reg_base);
    vesk_sim_pci_destroy(pci);
}

uint8_t *HalModel::Mem(uint64_t dev_addr)
{
    // Device-only VRAM begins where the visible BAR ends, so one comparison picks the backing
    // memory; the split is at 0x1084000000.
    if (dev_addr >= InvBase())
        return inv.data() + (dev_addr - InvBase());
    return static_cast<uint8_t *>(vesk_sim_window_mem(vram)) + (dev_addr - kVramDevBase);
}

uint64_t HalModel::RegOffset(uint32_t module, int32_t index) const
{
    return static_cast<uint8_t *>(kt4n_hal_get_reg_addr(dev, module, index)) -
           static_cast<uint8_t *>(rec->reg_base);
}
