/* What the chip back-ends hand to the outside drivers that bind to their
 * platform devices: the platform-data records, laid out as those drivers
 * read them, and the registration helpers every back-end uses. */
#ifndef HAL_PDEV_H
#define HAL_PDEV_H

#include "hal_internal.h"

/* Display outputs, display units, virtual screens, audio, DRM, VPU and most
 * other units: which instance of how many, on which GPU. */
struct display_pdata {
    uint32_t index;
    uint32_t count;
    uint32_t dev_index;
    uint32_t zero;
    kt4n_hal_rec *rec;
};
_Static_assert(sizeof(struct display_pdata) == 24, "display platform data layout");

/* One GPU core; the fields not named stay zero. */
struct gpu_pdata {
    uint64_t zero0;
    uint32_t one;
    uint32_t zero1;
    uint64_t gtt_dev_base;
    uint64_t gtt_span;
    uint64_t zero2[3];
    uint64_t vram_bar_paddr;
    uint64_t vram_dev_base;
    uint64_t host_mem_base;
    uint64_t host_mem_size;
    uint64_t zero3[6];
    struct kt4n_hal_vram_zone *zone;
    uint32_t core;
    uint8_t zero4[12];
};
_Static_assert(sizeof(struct gpu_pdata) == 160, "GPU platform data layout");
_Static_assert(__builtin_offsetof(struct gpu_pdata, host_mem_base) == 72, "GPU platform data layout");
_Static_assert(__builtin_offsetof(struct gpu_pdata, zone) == 136, "GPU platform data layout");

#define AXI_DMA_MAX_CHANNELS 16

/* The AXI DMA controller. */
struct axi_dma_hdata {
    uint32_t nr_channels;
    uint32_t nr_masters;
    uint32_t m_data_width;
    uint32_t block_size[AXI_DMA_MAX_CHANNELS];
    uint32_t priority[AXI_DMA_MAX_CHANNELS];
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

/* The PCIe DMA controller; a back-end that does not give the VRAM
 * addresses leaves them zero. */
struct pcie_dma_hdata {
    uint32_t nr_channels;
    uint32_t zero;
    uint64_t vram_dev_base;
    uint64_t vram_bar_paddr;
    uint64_t vram_pcie_base;
    uint64_t bar_base;
};
_Static_assert(sizeof(struct pcie_dma_hdata) == 40, "PCIe DMA platform data layout");

/* hal_pdev.c */
/* Registers one child of the GPU's device: a handle or an error value.
 * data of size bytes is copied; num_res is the resource-count field. */
struct vesk_platform_device *hal_pdev_register(kt4n_hal_rec *rec, const char *name, int32_t id, const void *data,
                                               size_t size, uint64_t dma_mask, const struct pdev_res *res,
                                               uint32_t num_res);
/* The same with the description's final word, which a few drivers read. */
struct vesk_platform_device *hal_pdev_register_final(kt4n_hal_rec *rec, const char *name, int32_t id, const void *data,
                                                     size_t size, uint64_t dma_mask, const struct pdev_res *res,
                                                     uint32_t num_res, uint64_t final);
/* Keeps the handle in its slot: 0 and the device, or the error number and
 * an empty slot. */
int hal_pdev_keep(kt4n_hal_rec *rec, int slot, struct vesk_platform_device *p);
/* Unregisters the device of a slot, if any, and empties the slot so that a
 * later unregistration cannot release it again: true when there was one. */
bool hal_pdev_release(kt4n_hal_rec *rec, int slot);
/* The physical start of one of the device's BARs. */
uint64_t hal_pdev_bar_start(kt4n_hal_rec *rec, uint32_t bar);

#endif
