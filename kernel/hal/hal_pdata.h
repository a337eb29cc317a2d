/* Platform data the chips hand to the outside drivers with their platform
 * devices: the display-kind record and the DMA controllers' records. */
#ifndef HAL_PDATA_H
#define HAL_PDATA_H

#include "hal_internal.h"

struct display_pdata {
    uint32_t index;
    uint32_t count;
    uint32_t dev_index;
    uint32_t zero;
    kt4n_hal_rec *rec;
};
_Static_assert(sizeof(struct display_pdata) == 24, "display platform data layout");

struct gpu_pdata {
    uint64_t zero0;
    uint32_t one;
    uint32_t zero1;
    uint64_t gtt_dev_base;
    uint64_t gtt_span;
    uint64_t zero2[3];
    uint64_t vram_bar_paddr;
    uint64_t vram_dev_base;
    uint64_t zero3[8];
    struct kt4n_hal_vram_zone *zone;
    uint32_t core;
    uint8_t zero4[12];
};
_Static_assert(sizeof(struct gpu_pdata) == 160, "GPU platform data layout");

/* Platform data of the AXI and PCIe DMA controllers, as their drivers read
 * it. */
struct axi_dma_hdata {
    uint32_t nr_channels;
    uint32_t nr_masters;
    uint32_t m_data_width;
    uint32_t block_size[16];
    uint32_t priority[16];
    uint32_t axi_rw_burst_len;
    uint8_t restrict_axi_burst_len;
    uint8_t pad[7];
    uint64_t bar_base;
    uint32_t pos;
    uint32_t chan_irq_id;
    uint32_t cmn_irq_id;
    uint32_t reg_module;
    uint64_t chan_attr;
};
_Static_assert(sizeof(struct axi_dma_hdata) == 184, "AXI DMA platform data layout");

struct pcie_dma_hdata {
    uint32_t nr_channels;
    uint8_t zero[28];
    uint64_t bar_base;
};
_Static_assert(sizeof(struct pcie_dma_hdata) == 40, "PCIe DMA platform data layout");

/* Registers one platform device of the record's GPU. */
static inline struct vesk_platform_device *register_one(kt4n_hal_rec *rec, const char *name, int32_t id,
                                                        const void *data, size_t size, uint64_t dma_mask,
                                                        const struct pdev_res *res)
{
    struct pdev_info info = {
        .parent = rec->dev,
        .name = name,
        .id = id,
        .num_res = res ? 1 : 0,
        .data = data,
        .size_data = data ? size : 0,
        .dma_mask = dma_mask,
        .res = res,
        .reserved = 0,
    };
    return kt4n_vesk_platform_device_register_full(&info);
}

/* Keeps the handle in its slot: the device, or an empty slot and the
 * error. */
static inline int keep(kt4n_hal_rec *rec, int slot, struct vesk_platform_device *p)
{
    if (kt4n_vesk_is_err_or_null(p)) {
        rec->platform_devs[slot] = NULL;
        return p ? (int)kt4n_vesk_ptr_err(p) : -VESK_ENOMEM;
    }
    rec->platform_devs[slot] = p;
    return 0;
}

#endif
