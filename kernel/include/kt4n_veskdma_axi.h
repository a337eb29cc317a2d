/*
 * The AXI DMA controller back-end of veskdma, called by the module glue's
 * dmaengine driver.
 *
 * The chip code registers one platform device per controller ("vesk-dma",
 * "vesk-dmar" for a remapping controller) with an axi_dma_hdata record. The
 * glue probes it here, registers the dmaengine device and its interrupt
 * handler, and starts descriptor chains on the channels; it calls the
 * decoders below from that handler. Registers are reached only through the
 * HAL register map, with the controller's register-map module.
 */
#ifndef KT4N_VESKDMA_AXI_H
#define KT4N_VESKDMA_AXI_H

#include <stdint.h>

#include "kt4n_veskdma.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AXI_DMA_MAX_CHANNELS 16

/* Register entities of the controller's register-map module. Channel
 * registers are reached with the channel's byte offset. */
enum axi_dma_reg {
    AXI_DMA_REG_CFG = 2,       /* controller configuration */
    AXI_DMA_REG_CH_EN = 3,     /* channel enable, with write-enable bits */
    AXI_DMA_REG_CH_SUSP = 6,   /* channel suspend, with write-enable bits */
    AXI_DMA_REG_INTSTATUS = 8, /* bit per channel; common bit at <= 8 channels */
    AXI_DMA_REG_COMMON_INTCLEAR = 9,
    AXI_DMA_REG_COMMON_INTSTATUS = 12, /* common bit at > 8 channels */
    AXI_DMA_REG_RESET = 13,
    AXI_CH_REG_SAR = 14, /* 64-bit channel registers, dump only */
    AXI_CH_REG_DAR = 15,
    AXI_CH_REG_BLOCK_TS = 16,
    AXI_CH_REG_CTL = 17,
    AXI_CH_REG_CFG = 20,
    AXI_CH_REG_CFG_LO = 21,
    AXI_CH_REG_CFG_HI = 22,
    AXI_CH_REG_LLP = 23, /* low word at the offset, high at + 4 */
    AXI_CH_REG_STATUS = 24,
    AXI_CH_REG_INTSTATUS_ENA = 34,
    AXI_CH_REG_INTSTATUS = 35,
    AXI_CH_REG_INTSIGNAL_ENA = 36,
    AXI_CH_REG_INTCLEAR = 37,
    AXI_DMA_REG_EXTRA = 38, /* controller-wide and per channel */
};

/* Values of the controller registers. */
#define AXI_DMA_CFG_ENABLE 3u /* enable, with interrupts */
#define AXI_DMA_CFG_DISABLE 0u
#define AXI_DMA_RESET_ASSERT 1u
#define AXI_DMA_EXTRA_POS1 4u /* controller-wide, when pos is 1 */
#define AXI_DMA_EXTRA_ATTR_VALID 0x80000000u
#define AXI_DMA_COMMON_IRQ_FEW 0x10000u /* INTSTATUS bit 16, <= 8 channels */
#define AXI_DMA_COMMON_IRQ_MANY 0x1u    /* COMMON_INTSTATUS bit 0, > 8 channels */
#define AXI_CH_CFG_LO_START 0x0E1C000Fu
#define AXI_CH_CFG_HI_BASE 0x7F800000u
#define AXI_CH_CFG_HI_PRIO_SHIFT_FEW 17
#define AXI_CH_CFG_HI_PRIO_SHIFT_MANY 15
#define AXI_CH_INTSTATUS_ENA_START 0x203F7FE2u
#define AXI_CH_INTSIGNAL_ENA_START 0x003F7FE2u
/* Channel interrupt bits. */
#define AXI_CH_IRQ_DONE 0x2u
#define AXI_CH_IRQ_ERRORS 0x3F7FE0u
#define AXI_CH_IRQ_SUSPENDED 0x20000000u
/* Channels per controller up to which the narrow bit layout is used. */
#define AXI_DMA_FEW_CHANNELS 8u
/* The jx6q channel extension register: module, entity, and the bit set. */
#define AXI_DMA_EXT_MODULE 48u
#define AXI_DMA_EXT_ENTITY 50
#define AXI_DMA_EXT_BASE 0xF000u
#define AXI_DMA_EXT_STRIDE 0x100u
#define AXI_DMA_EXT_BIT 0x2u
#define AXI_DMA_CHAN_BASE 0x100u
#define AXI_DMA_CHAN_STRIDE 0x100u
#define AXI_DMA_FILL_BUF_SIZE 0x100000u

/* Platform data of a controller, written by the chip code. */
struct axi_dma_hdata {
    uint32_t nr_channels;
    uint32_t nr_masters;
    uint32_t m_data_width; /* log2 of the widest transfer in bytes */
    uint32_t block_size[AXI_DMA_MAX_CHANNELS];
    uint32_t priority[AXI_DMA_MAX_CHANNELS];
    uint32_t axi_rw_burst_len; /* 1-256 given; stored less one after probe */
    uint8_t restrict_axi_burst_len;
    uint64_t bar_base;
    uint32_t pos;
    uint32_t chan_irq_id; /* HAL interrupt id, 0: none */
    uint32_t cmn_irq_id;
    uint32_t reg_module;
    uint8_t chan_attr;
};

struct axi_dma_chip;

struct axi_dma_chan {
    uint8_t index;
    uint8_t chan_attr;
    uint32_t reg_offset;
    uint8_t paused;
    void *slave_config;
    struct axi_dma_chip *chip;
};

struct axi_dma {
    struct vesk_dma_device *dma;
    struct vesk_dma_chan **chans;
    struct vesk_dma_pool *desc_pool;
    struct axi_dma_hdata hdata;
};

struct axi_dma_chip {
    int irq;
    uint32_t reg_offset;
    uint64_t gtt_dev_base;
    struct vesk_platform_device *pdev;
    struct vesk_device *dev;
    struct vesk_device *gpu; /* the handle of every HAL call */
    struct axi_dma *dw;
    struct vesk_timer *timer;
    uint32_t chip_family;
    uint32_t pos;
    uint64_t fill_buf;
};

/* One linked-list item in VRAM, as the controller reads it. */
struct axi_dma_lli {
    uint64_t sar;
    uint64_t dar;
    uint32_t block_ts; /* blocks - 1 */
    uint32_t reserved;
    uint64_t llp; /* next item, 0 in the last */
    uint32_t ctl_lo;
    uint32_t ctl_hi;
    uint8_t status[24];
};

/* Control words of an item. */
#define AXI_LLI_CTL_LO_BASE 0xCC000u
#define AXI_LLI_CTL_LO_SRC_WIDTH_SHIFT 8
#define AXI_LLI_CTL_LO_DST_WIDTH_SHIFT 11
#define AXI_LLI_CTL_HI_VALID 0x80000000u
#define AXI_LLI_CTL_HI_LAST 0x40000000u
#define AXI_LLI_CTL_HI_BURST_BASE 0x80008040u
#define AXI_LLI_CTL_HI_ARLEN_SHIFT 16
#define AXI_LLI_CTL_HI_AWLEN_SHIFT 7

/* A software descriptor: one block of items (a memory copy, contiguous) or
 * one item (the chained builders). The head of a chain owns the others. */
struct kt4n_hal_dma_pool_chunk;
struct axi_dma_desc {
    uint64_t lli_dev_addr;     /* device address of the first item */
    uint32_t attr;             /* written to the channel's extra register on jx8 */
    struct axi_dma_lli *lli;   /* kernel address of the items */
    struct axi_dma_desc *next; /* chain link; the head's is the first of its list */
    struct axi_dma_chan *chan;
    uint8_t contiguous;
    uint32_t lli_count;
    struct kt4n_hal_dma_pool_chunk *chunk;
};

struct vesk_scatterlist;

typedef void (*axi_dma_irq_handler_t)(void *chip);

KT4N_EXPORT struct axi_dma_chip *axi_dma_rsc_init(struct vesk_platform_device *pdev);
KT4N_EXPORT void axi_dmac_rsc_remove(struct axi_dma_chip *chip);
KT4N_EXPORT int axi_dmac_irq_init(struct axi_dma_chip *chip, axi_dma_irq_handler_t handler);
KT4N_EXPORT void axi_dmac_irq_remove(struct axi_dma_chip *chip);
KT4N_EXPORT int axi_dmac_hw_init(struct axi_dma_chip *chip);
KT4N_EXPORT void axi_dmac_hw_remove(struct axi_dma_chip *chip);
KT4N_EXPORT void axi_dmac_runtime_resume(struct axi_dma_chip *chip);
KT4N_EXPORT void axi_dmac_runtime_suspend(struct axi_dma_chip *chip);
KT4N_EXPORT void axi_dmac_suspend(struct axi_dma_chip *chip);
KT4N_EXPORT void axi_dmac_resume(struct axi_dma_chip *chip);
KT4N_EXPORT int axi_dmac_chan_is_available(struct axi_dma_chan *chan);
KT4N_EXPORT int axi_dmac_chan_release(struct axi_dma_chan *chan);
KT4N_EXPORT void axi_dmac_chan_block_xfer_start(struct axi_dma_desc *desc);
KT4N_EXPORT int axi_dmac_slave_config(struct axi_dma_chan *chan, const void *config);
/* Bit c set: channel c has an interrupt. */
KT4N_EXPORT uint32_t axi_dmac_get_irq_status(struct axi_dma_chip *chip);
/* 0 done, -1 error, 1 nothing for this channel. */
KT4N_EXPORT int axi_dmac_chan_irq_process(struct axi_dma_chan *chan);
KT4N_EXPORT int axi_dmac_chan_terminate(struct axi_dma_chan *chan);
KT4N_EXPORT void axi_dmac_chan_disable(struct axi_dma_chan *chan);
/* The polls left when the channel reported itself suspended, 0 when not. */
KT4N_EXPORT int axi_dmac_chan_pause(struct axi_dma_chan *chan);
KT4N_EXPORT int axi_dmac_chan_resume(struct axi_dma_chan *chan);
KT4N_EXPORT void axi_dmac_dump_hw_info(struct axi_dma_chan *chan);
/* Builders: each returns the head descriptor of a complete chain in VRAM, or
 * NULL after freeing what it built. The memory-copy length word carries the
 * attribute word in bits 48-63. */
KT4N_EXPORT struct axi_dma_desc *axi_dmac_chan_prep_dma_memcpy(struct axi_dma_chan *chan, uint64_t dst, uint64_t src,
                                                               uint64_t len_word);
KT4N_EXPORT struct axi_dma_desc *axi_dmac_chan_prep_slave_sg(struct axi_dma_chan *chan, struct vesk_scatterlist *sgl,
                                                             uint32_t entries, int direction);
KT4N_EXPORT struct axi_dma_desc *axi_dmac_chan_prep_dma_memset(struct axi_dma_chan *chan, uint64_t dst, uint32_t value,
                                                               uint64_t len);
KT4N_EXPORT struct axi_dma_desc *axi_dmac_chan_prep_dma_memset_sg(struct axi_dma_chan *chan,
                                                                  struct vesk_scatterlist *sgl, uint32_t entries,
                                                                  uint32_t value);
KT4N_EXPORT void axi_dmac_desc_put(struct axi_dma_desc *desc);
KT4N_EXPORT void axi_dmac_dump_lli_info(struct axi_dma_chan *chan, struct axi_dma_desc *desc);
KT4N_EXPORT struct vesk_platform_device *axi_dmac_get_platform_device(struct axi_dma_chip *chip);
KT4N_EXPORT struct vesk_platform_device *axi_dmac_chan_get_platform_device(struct axi_dma_chan *chan);
KT4N_EXPORT struct vesk_dma_device *axi_dmac_get_dma_device(struct axi_dma_chip *chip);
KT4N_EXPORT uint32_t axi_dmac_get_chancnt(struct axi_dma_chip *chip);
KT4N_EXPORT struct vesk_dma_chan **axi_dmac_get_chan(struct axi_dma_chip *chip);
KT4N_EXPORT uint32_t axi_dmac_get_pos(struct axi_dma_chip *chip);
KT4N_EXPORT struct vesk_timer *axi_dmac_get_timer(struct axi_dma_chip *chip);
KT4N_EXPORT uint8_t axi_dmac_get_chan_tx_stat(struct axi_dma_chan *chan);

#ifdef __cplusplus
}
#endif

#endif /* KT4N_VESKDMA_AXI_H */
