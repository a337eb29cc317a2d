/* Internal helpers of the DMA driver: VRAM of the DMA role, the chip family,
 * register-interface records and logging. */
#ifndef VESKDMA_UTILS_H
#define VESKDMA_UTILS_H

#include <stdint.h>

#include "kt4n_kernel_os.h"
#include "kt4n_veskdma.h"
#include "kt4n_veskdma_pool.h"

/* DMA chip families: the chip types from a named one up to the next. */
enum dma_chip_family {
    DMA_CHIP_UNKNOWN = 0,
    DMA_CHIP_JX6 = 1,
    DMA_CHIP_JX5 = 2,
    DMA_CHIP_JX6Q = 3,
    DMA_CHIP_JX5W = 4,
    DMA_CHIP_JX8 = 5,
};

/* Device address of CPU-visible, contiguous VRAM of the DMA role, 0 on failure. */
uint64_t dma_alloc_vram(struct vesk_device *dev, uint8_t role_id, uint64_t size);
void dma_free_vram(struct vesk_device *dev, uint8_t role_id, uint64_t addr);
uint32_t dma_get_chip_type(struct vesk_device *dev);

void dma_regif_write32(struct dma_regif *regif, uint32_t entity, uint32_t value);
uint32_t dma_regif_read32(struct dma_regif *regif, uint32_t entity);
void dma_regif_write32_offset(struct dma_regif *regif, uint32_t entity, uint32_t offset,
                              uint32_t value);
uint32_t dma_regif_read32_offset(struct dma_regif *regif, uint32_t entity, uint32_t offset);

/* utils.c: a block of descriptor memory from the HAL's VRAM pool and its
 * kernel address: 0, or 1 when the pool has no block, 2 when the block has
 * no kernel address (it is given back). */
struct kt4n_hal_dma_pool_chunk;
int dma_lli_block_get(struct vesk_device *gpu, uint64_t bytes, uint64_t *dev_addr, void **va,
                      struct kt4n_hal_dma_pool_chunk **chunk);
/* Gives a block back; an address of 0 is none. */
void dma_lli_block_put(struct vesk_device *gpu, uint64_t dev_addr,
                       struct kt4n_hal_dma_pool_chunk *chunk);

/* utils.c: compares an item just copied to VRAM (at most 64 bytes) with what
 * was written, re-reading up to s_dma_raw_cnt more times; a mismatch is
 * logged as a notice while *notices is below five. */
bool dma_lli_readback(struct vesk_device *gpu, const volatile void *vram, const void *want,
                      size_t len, int *notices);

/* veskdma_fill.c: which controller and channels a request may take. */
#define FILL_DMA_TYPE_AXI 0
#define FILL_DMA_TYPE_AXI_REMAP 1
#define FILL_DMA_TYPE_PCIE 2
struct veskdma_filter_param {
    struct vesk_device *dev;
    int direction; /* PCIe: 1 the write channels 0-7, 0 the read channels 8-15 */
    int dma_type;
};
bool veskdma_channel_filter(struct vesk_device *owner, uint32_t index, const char *name,
                            void *param);

/* Messages through the glue's printer, "[module][function:line]...". */
#define VESKDMA_MODULE "veskdma"
#define vdma_err(dev, fmt, ...)                                                                    \
    veskdma_print(VESK_LOG_ERR, (dev), "[%s][%s:%d]" fmt, VESKDMA_MODULE, __func__, __LINE__,      \
                  ##__VA_ARGS__)
#define vdma_notice(dev, fmt, ...)                                                               \
    veskdma_print(VESK_LOG_NOTICE, (dev), "[%s][%s:%d]" fmt, VESKDMA_MODULE, __func__, __LINE__, \
                  ##__VA_ARGS__)
#define vdma_warn(dev, fmt, ...)                                                                  \
    veskdma_print(VESK_LOG_WARNING, (dev), "[%s][%s:%d]" fmt, VESKDMA_MODULE, __func__, __LINE__, \
                  ##__VA_ARGS__)
/* Informational lines shown when every bit of mask is set in s_dma_debug;
 * each file names its own masks. */
#define vdma_dbg(mask, dev, fmt, ...)                                                        \
    do {                                                                                     \
        if ((s_dma_debug & (mask)) == (mask))                                                \
            veskdma_print(VESK_LOG_INFO, (dev), "[%s][%s:%d]" fmt, VESKDMA_MODULE, __func__, \
                          __LINE__, ##__VA_ARGS__);                                          \
    } while (0)
/* Messages with the literal module prefix through the kernel printer. */
#define vdma_printk(level, fmt, ...)                                                               \
    kt4n_vesk_printk(level "[veskdma][%s:%d]" fmt, __func__, __LINE__, ##__VA_ARGS__)

#endif /* VESKDMA_UTILS_H */
