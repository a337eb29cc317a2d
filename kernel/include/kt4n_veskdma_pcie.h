/*
 * The PCIe DMA controller back-end of veskdma, called by the module glue's
 * dmaengine driver.
 *
 * The controller sits in the GPU's PCIe endpoint: write channels 0-7 move
 * data from the device to the host, read channels 8-15 from the host to the
 * device, each with its own register block and a doorbell shared by its
 * direction. The chip code registers one platform device "vesk-pdma" with a
 * pcie_dma_hdata record. Registers are reached through the driver's own
 * register interface, built at probe from the HAL register map.
 */
#ifndef KT4N_VESKDMA_PCIE_H
#define KT4N_VESKDMA_PCIE_H

#include <stdint.h>

#include "kt4n_veskdma.h"
#include "kt4n_veskdma_pool.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PCIE_DMA_MAX_CHANNELS 16u
#define PCIE_DMA_WRITE_CHANNELS 8u /* 0-7 write, 8-15 read */
#define PCIE_DMA_IRQ_ID 21         /* the HAL interrupt id of the controller */

/* Register entities of the controller's register-map module. Channel
 * registers are reached with the channel's byte offset. */
enum pcie_dma_reg {
    PCIE_DMA_REG_WR_ENGINE_EN = 2, /* bit 0 */
    PCIE_DMA_REG_WR_DOORBELL = 3,
    PCIE_DMA_REG_RD_ENGINE_EN = 5, /* bit 0 */
    PCIE_DMA_REG_RD_DOORBELL = 6,
    PCIE_DMA_REG_WR_INT_STATUS = 8, /* bit c done, bit 16 + c abort */
    PCIE_DMA_REG_WR_INT_MASK = 9,
    PCIE_DMA_REG_WR_INT_CLEAR = 10,
    PCIE_DMA_REG_WR_ERR_STATUS = 11,
    PCIE_DMA_REG_WR_LL_ERR_EN = 20,
    PCIE_DMA_REG_RD_INT_STATUS = 21, /* bit c - 8 done, bit 16 + c - 8 abort */
    PCIE_DMA_REG_RD_INT_MASK = 22,
    PCIE_DMA_REG_RD_INT_CLEAR = 23,
    PCIE_DMA_REG_RD_ERR_STATUS_LO = 24,
    PCIE_DMA_REG_RD_ERR_STATUS_HI = 25,
    PCIE_DMA_REG_RD_LL_ERR_EN = 26,
    PCIE_CH_REG_CTL = 35,
    PCIE_CH_REG_XFER_SIZE = 37, /* bytes left */
    PCIE_CH_REG_SAR_LO = 38,
    PCIE_CH_REG_SAR_HI = 39,
    PCIE_CH_REG_DAR_LO = 40,
    PCIE_CH_REG_DAR_HI = 41,
    PCIE_CH_REG_LLP_LO = 42,
    PCIE_CH_REG_LLP_HI = 43,
};

#define PCIE_DMA_ENGINE_EN 0x1u
#define PCIE_DMA_DOORBELL_STOP 0x80000000u
#define PCIE_DMA_LL_ERR_EN 1u
#define PCIE_DMA_IRQ_ABORT_SHIFT 16
#define PCIE_DMA_IRQ_ABORTS 0xFF0000u
/* Channel control. */
#define PCIE_CH_CTL_STATUS_SHIFT 5
#define PCIE_CH_CTL_STATUS_MASK 0x60u
#define PCIE_CH_CTL_STATUS_STOPPED 3u /* idle, like 0, when nothing is left */
#define PCIE_CH_CTL_IRQ_EN 0x18u
#define PCIE_CH_CTL_LL_START 0x300u
/* Channel register blocks. */
#define PCIE_DMA_WR_CHAN_BASE 0x200u
#define PCIE_DMA_RD_CHAN_BASE 0x300u
#define PCIE_DMA_CHAN_STRIDE 0x200u

/* Platform data of the controller, written by the chip code. */
struct pcie_dma_hdata {
    uint32_t nr_channels;
    uint64_t dev_base;
    uint64_t unused0;
    uint64_t bus_base; /* descriptors appear at device address + bus_base - dev_base */
    uint64_t unused1;
};

/* One linked-list item in VRAM: a data element and a link element. */
struct pcie_dma_lli {
    uint32_t ctl;
    uint32_t size;
    uint32_t sar_lo, sar_hi;
    uint32_t dar_lo, dar_hi;
    uint32_t link_ctl;
    uint32_t reserved;
    uint64_t next; /* as the engine sees it */
};

#define PCIE_LLI_CTL 1u
#define PCIE_LLI_CTL_LAST 9u
#define PCIE_LLI_LINK_CTL 5u
#define PCIE_LLI_LINK_CTL_LAST 4u

struct pcie_dma_chip;

struct pcie_dma_chan {
    uint32_t wr_reg_offset; /* write channels 0-7 */
    uint32_t rd_reg_offset; /* read channels 8-15 */
    uint8_t index;
    uint8_t paused; /* pause is not implemented: always 0 */
    void *slave_config;
    struct pcie_dma_chip *chip;
};

struct pcie_dma {
    struct vesk_dma_device *dma;
    struct pcie_dma_hdata hdata;
    struct vesk_dma_chan **chans;
};

struct pcie_dma_chip {
    int irq;
    uint32_t reg_offset;
    struct vesk_platform_device *pdev;
    struct vesk_device *dev;
    struct vesk_device *gpu; /* the handle of every HAL call */
    struct dma_regif regif;
    struct pcie_dma *dw;
    struct vesk_timer *timer;
    uint32_t chip_family;
};

/* A software descriptor: one item (memcpy, one-entry scatter-gather) or one
 * block of items (contiguous). The head of a chain owns the others. */
struct kt4n_hal_dma_pool_chunk;
struct pcie_dma_desc {
    uint8_t contiguous;
    uint64_t lli_dev_addr;
    struct pcie_dma_desc *next; /* chain link; the head's is the first of its list */
    struct pcie_dma_lli *lli;
    struct pcie_dma_chan *chan;
    struct kt4n_hal_dma_pool_chunk *chunk;
};

struct vesk_scatterlist;

typedef void (*pcie_dma_irq_handler_t)(void *chip);

KT4N_EXPORT struct pcie_dma_chip *pcie_dmac_rsc_init(struct vesk_platform_device *pdev);
KT4N_EXPORT void pcie_dmac_rsc_remove(struct pcie_dma_chip *chip);
KT4N_EXPORT int pcie_dmac_irq_init(struct pcie_dma_chip *chip, pcie_dma_irq_handler_t handler);
KT4N_EXPORT void pcie_dmac_irq_remove(struct pcie_dma_chip *chip);
KT4N_EXPORT int pcie_dmac_hw_init(struct pcie_dma_chip *chip);
KT4N_EXPORT void pcie_dmac_hw_remove(struct pcie_dma_chip *chip);
KT4N_EXPORT void pcie_dmac_runtime_resume(struct pcie_dma_chip *chip);
KT4N_EXPORT void pcie_dmac_runtime_suspend(struct pcie_dma_chip *chip);
KT4N_EXPORT void pcie_dmac_suspend(struct pcie_dma_chip *chip);
KT4N_EXPORT int pcie_dmac_resume(struct pcie_dma_chip *chip);
KT4N_EXPORT int pcie_dmac_chan_is_available(struct pcie_dma_chan *chan);
KT4N_EXPORT int pcie_dmac_chan_release(struct pcie_dma_chan *chan);
KT4N_EXPORT void pcie_chan_block_xfer_start(struct pcie_dma_desc *desc);
KT4N_EXPORT int pcie_dmac_slave_config(struct pcie_dma_chan *chan, const void *config);
/* The read status in the high word, the write status in the low word. */
KT4N_EXPORT uint64_t pcie_dmac_get_irq_status(struct pcie_dma_chip *chip);
/* 0 done, -1 aborted, 1 nothing for this channel. */
KT4N_EXPORT int pcie_dmac_irq_process(struct pcie_dma_chan *chan, uint64_t status);
KT4N_EXPORT int pcie_dmac_chan_terminate(struct pcie_dma_chan *chan);
KT4N_EXPORT void pcie_dma_chan_disable(struct pcie_dma_chan *chan);
KT4N_EXPORT void pcie_dma_chan_irq_disable(struct pcie_dma_chan *chan, uint32_t mask);
KT4N_EXPORT void pcie_dma_disable(struct pcie_dma_chip *chip);
KT4N_EXPORT int pcie_dmac_chan_pause(struct pcie_dma_chan *chan);
KT4N_EXPORT int pcie_dmac_chan_resume(struct pcie_dma_chan *chan);
KT4N_EXPORT void pcie_dmac_dump_hw_info(struct pcie_dma_chan *chan);
KT4N_EXPORT bool is_write_chan(const struct pcie_dma_chan *chan);
/* Builders: each returns the head descriptor of a complete chain in VRAM, or
 * NULL after freeing what it built. */
KT4N_EXPORT struct pcie_dma_desc *pcie_dmac_chan_prep_dma_memcpy(struct pcie_dma_chan *chan, uint64_t dst, uint64_t src,
                                                                 uint64_t len);
KT4N_EXPORT struct pcie_dma_desc *pcie_dmac_chan_prep_slave_sg(struct pcie_dma_chan *chan, struct vesk_scatterlist *sgl,
                                                               uint32_t entries, int direction);
KT4N_EXPORT void pcie_dmac_desc_put(struct pcie_dma_desc *desc);
KT4N_EXPORT void pcie_dmac_dump_lli_info(struct pcie_dma_chan *chan, struct pcie_dma_desc *desc);
KT4N_EXPORT uint32_t pcie_dmac_get_chancnt(struct pcie_dma_chip *chip);
KT4N_EXPORT struct vesk_dma_device *pcie_dmac_get_dma_device(struct pcie_dma_chip *chip);
KT4N_EXPORT struct vesk_platform_device *pcie_dmac_get_platform_device(struct pcie_dma_chip *chip);
KT4N_EXPORT struct vesk_dma_chan **pcie_dmac_get_chan(struct pcie_dma_chip *chip);
KT4N_EXPORT struct vesk_timer *pcie_dmac_get_timer(struct pcie_dma_chip *chip);
KT4N_EXPORT uint8_t pcie_dmac_get_chan_tx_stat(struct pcie_dma_chan *chan);

#ifdef __cplusplus
}
#endif

#endif /* KT4N_VESKDMA_PCIE_H */
