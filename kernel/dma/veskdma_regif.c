/* Register access through a table of mapped register addresses. The entity
 * is not range-checked: callers use entities below the count they obtained. */
#include "veskdma_utils.h"

static volatile void *regif_addr(struct dma_regif *regif, uint32_t entity, uint32_t offset)
{
    return (volatile uint8_t *)regif->regs[entity] + offset;
}

void dma_regif_write32(struct dma_regif *regif, uint32_t entity, uint32_t value)
{
    kt4n_vesk_iowrite32(value, regif_addr(regif, entity, 0));
}

uint32_t dma_regif_read32(struct dma_regif *regif, uint32_t entity)
{
    return kt4n_vesk_ioread32(regif_addr(regif, entity, 0));
}

void dma_regif_write32_offset(struct dma_regif *regif, uint32_t entity, uint32_t offset,
                              uint32_t value)
{
    kt4n_vesk_iowrite32(value, regif_addr(regif, entity, offset));
}

uint32_t dma_regif_read32_offset(struct dma_regif *regif, uint32_t entity, uint32_t offset)
{
    return kt4n_vesk_ioread32(regif_addr(regif, entity, offset));
}
