/*
 * Descriptor memory of the DMA driver, in the VRAM zone of the DMA role.
 *
 * Both pools are carved from CPU-visible VRAM and mapped uncached, so that
 * what the processor writes is what a DMA controller reads. Addresses handed
 * out are device physical addresses; the kernel mapping of each is given
 * alongside.
 *
 *  - lli_pool: a bitmap pool of equal elements.
 *  - lli_fast_pool: eleven size classes of whole chunks, carved once at
 *    initialisation; a request takes the smallest class that fits and still
 *    has a chunk.
 */
#ifndef KT4N_VESKDMA_POOL_H
#define KT4N_VESKDMA_POOL_H

#include <stdint.h>

#include "kt4n_veskdma.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LLI_FAST_POOL_CLASSES 11
#define LLI_FAST_POOL_PAGE 4096u

struct lli_pool {
    uint64_t base;          /* device address of the pool */
    void *va;               /* uncached kernel mapping */
    uint64_t *bitmap;       /* bit set: element in use */
    uint64_t bitmap_size;   /* bytes, whole 64-bit words */
    uint64_t element_size;  /* bytes */
    uint64_t elements;      /* bits past this count stay set */
    struct vesk_spinlock *lock;
};

struct chunk {
    struct chunk *next;
    uint64_t dev_addr;
    void *va;
    int32_t pages;
};

struct hash_list_node {
    struct hash_list_node *prev;
    struct hash_list_node *next;
    uint32_t pages;          /* per chunk: class size / 4096 */
    struct chunk *free_head;
    struct vesk_spinlock *lock;
};

struct hash_list {
    struct hash_list_node *first;
    struct hash_list_node *last;
    uint32_t count;          /* always 11 */
    uint32_t min_size;
    uint32_t max_size;
};

struct busy_list {
    struct chunk *first;
    struct chunk *last;
    struct vesk_spinlock *lock;
};

struct lli_fast_pool {
    struct hash_list *hash_list;
    struct busy_list *busy_list;
    uint64_t total_pages;
    vesk_atomic64_t free_pages;
    uint64_t unit_bytes;     /* descriptor bytes per 4 KiB of transfer */
    uint64_t base;           /* device address of the carved VRAM */
    void *va;                /* uncached mapping of it */
    uint64_t cursor;         /* next device address to carve */
    uint64_t size;           /* bytes of carved VRAM */
};

/* Mapped registers of one register-map module, by entity. */
struct dma_regif {
    int count;
    void **regs;
};

/* One size class: class size in bytes and number of chunks. */
struct lli_pool_cfg {
    int32_t size;
    int32_t count;
};

KT4N_EXPORT extern const struct lli_pool_cfg pcie_dma_largebar_fast_pool_cfg[LLI_FAST_POOL_CLASSES];
KT4N_EXPORT extern const struct lli_pool_cfg pcie_dma_smallbar_fast_pool_cfg[LLI_FAST_POOL_CLASSES];

KT4N_EXPORT struct lli_pool *lli_pool_create(struct vesk_device *dev, uint8_t role_id, uint64_t size,
                                 uint64_t element, uint64_t align);
KT4N_EXPORT void lli_pool_release(struct vesk_device *dev, uint8_t role_id, struct lli_pool *pool);
KT4N_EXPORT uint64_t lli_pool_alloc(struct lli_pool *pool);   /* 0 when full */
KT4N_EXPORT void lli_pool_free(struct lli_pool *pool, uint64_t addr);
KT4N_EXPORT void *lli_pool_get_va(struct lli_pool *pool, uint64_t addr);

KT4N_EXPORT struct lli_fast_pool *lli_fast_pool_init(struct vesk_device *dev, const struct lli_pool_cfg *cfg,
                                         uint64_t unit_bytes);
KT4N_EXPORT void lli_fast_pool_deinit(struct vesk_device *dev, struct lli_fast_pool *pool);
/* Device address of a chunk (its kernel address in *va), 0 when none fits. */
KT4N_EXPORT uint64_t lli_fast_pool_alloc(struct lli_fast_pool *pool, uint64_t bytes, void **va);
KT4N_EXPORT void lli_fast_pool_free(struct lli_fast_pool *pool, uint64_t dev_addr);

#ifdef __cplusplus
}
#endif

#endif /* KT4N_VESKDMA_POOL_H */
