/* What the files of veskhal share. */
#ifndef KT4N_HAL_INTERNAL_H
#define KT4N_HAL_INTERNAL_H

#include "kt4n_hal_device.h"
#include "kt4n_kernel_glue.h"

/* Every device log line starts with "[module][function:line]". */
#define HAL_LOG(level, dev, module, fmt, ...)                                                     \
    kt4n_vesk_dev_printk(level, dev, "[%s][%s:%d]" fmt, module, __func__, __LINE__, ##__VA_ARGS__)
#define HAL_ERR(dev, module, fmt, ...) HAL_LOG(VESK_LOG_ERR, dev, module, fmt, ##__VA_ARGS__)
#define HAL_WARN(dev, module, fmt, ...) HAL_LOG(VESK_LOG_WARNING, dev, module, fmt, ##__VA_ARGS__)
#define HAL_NOTICE(dev, module, fmt, ...) HAL_LOG(VESK_LOG_NOTICE, dev, module, fmt, ##__VA_ARGS__)
#define HAL_INFO(dev, module, fmt, ...) HAL_LOG(VESK_LOG_INFO, dev, module, fmt, ##__VA_ARGS__)

static inline kt4n_hal_rec *hal_rec(const struct vesk_device *dev)
{
    return (kt4n_hal_rec *)kt4n_vesk_rsrc_devres_find(dev);
}

/* Finds the record of dev, or logs that it is missing and returns value. */
#define REC_OR_RETURN(rec, dev, value)                                         \
    kt4n_hal_rec *rec = hal_rec(dev);                                          \
    if (!rec) {                                                                \
        kt4n_vesk_printk(VESK_KERN_ERR "pdev_rsrc is NULL in %s()", __func__); \
        return value;                                                          \
    }

/* ---- chip dispatch ---- */
struct hal_chip_backend {
    uint32_t chip_type;
    void (*init)(kt4n_hal_rec *rec);
    void (*deinit)(kt4n_hal_rec *rec);
};
/* The back-end of a chip type, or NULL. */
const struct hal_chip_backend *hal_find_chip_backend(uint32_t chip_type);

/* ---- register map ---- */
#define KT4N_HAL_REG_ROWS 7
#define KT4N_HAL_REG_MODULES 109

/* Rows of the register map (hal_reg_row gives a chip type's). */
enum hal_reg_row_id {
    HAL_ROW_JX6 = 0,
    HAL_ROW_JX5 = 1,
    HAL_ROW_JX6Q = 2,
    HAL_ROW_JX5W = 3,
    HAL_ROW_JX8_NE = 4,
    HAL_ROW_JX8_PAL = 5,
    HAL_ROW_JX8_SOC = 6,
};

struct kt4n_hal_reg_entry {
    const uint32_t *offsets; /* one byte offset per register index */
    uint32_t count;          /* 0: an empty module */
    uint32_t base;           /* offset of the module in the register BAR */
};

extern const struct kt4n_hal_reg_entry kt4n_hal_reg_map[KT4N_HAL_REG_ROWS][KT4N_HAL_REG_MODULES];
/* The map row of a chip type, -1 when it has none. */
int hal_reg_row(uint32_t chip_type);

/* ---- VRAM ---- */
int find_zone_idx(const struct kt4n_hal_vram_layout *layout, const struct kt4n_hal_vram_request *req);
void set_zone_size(struct kt4n_hal_vram_layout *layout, int zone, int kind, uint64_t base, uint64_t size);
int init_block(struct vesk_device *dev, struct kt4n_hal_vram_block *head, struct kt4n_hal_vram_block *tail,
               uint64_t base, uint64_t size);
uint64_t v_alloc(uint64_t size, struct kt4n_hal_vram_block *head, struct vesk_spinlock *lock);
int v_free(uint64_t addr, struct vesk_device *dev, struct kt4n_hal_vram_block *head,
           struct kt4n_hal_vram_block *tail, struct vesk_spinlock *lock);
void v_traverse(struct vesk_device *dev, struct kt4n_hal_vram_block *list, struct vesk_spinlock *lock);
void set_inv_mem_layout(struct kt4n_hal_vram_layout *layout);

/* ---- PCIe fix-ups (fixup_pcie.c) ---- */
/* Logs the device's configuration space at notice level: the 64-byte
 * header, or the whole 256-byte space when full is set. */
void vesk_pci_cfgspace_dump(struct vesk_pci_dev *pdev, int full);

/* ---- DMA descriptor pool (hal_vram_dma_pool.c) ---- */
#define KT4N_HAL_DMA_POOL_GRANULE 64u

/* One bucket per distinct chunk size, in an AVL tree keyed by that size. */
struct kt4n_hal_dma_pool_bucket {
    struct vesk_device *dev;
    uint64_t size;
    vesk_atomic_t idle; /* chunks not in use: a hint for the search */
    struct kt4n_hal_dma_pool_chunk *first, *last;
    uint32_t height;
    struct kt4n_hal_dma_pool_bucket *left, *right;
    struct vesk_spinlock *lock; /* the chunk list */
};

struct kt4n_hal_dma_pool_table {
    struct vesk_device *dev;
    struct kt4n_hal_dma_pool_bucket *root;
    struct vesk_rwlock *lock; /* the tree */
    uint64_t granule;
};

struct kt4n_hal_dma_pool_chunk *chunk_create(struct vesk_device *dev, uint64_t size);
struct kt4n_hal_dma_pool_chunk *bucket_alloc(struct kt4n_hal_dma_pool_bucket *bucket);
void bucket_insert_chunk(struct kt4n_hal_dma_pool_bucket *bucket, struct kt4n_hal_dma_pool_chunk *chunk);
struct kt4n_hal_dma_pool_bucket *bucket_search(struct kt4n_hal_dma_pool_bucket *node, uint64_t size);
struct kt4n_hal_dma_pool_bucket *bucket_idle_search(struct kt4n_hal_dma_pool_bucket *node, uint64_t size);
struct kt4n_hal_dma_pool_bucket *bucket_insert(struct kt4n_hal_dma_pool_bucket *node,
                                               struct kt4n_hal_dma_pool_bucket *bucket);
struct kt4n_hal_dma_pool_bucket *bucket_rotate_left(struct kt4n_hal_dma_pool_bucket *node);
struct kt4n_hal_dma_pool_bucket *bucket_rotate_right(struct kt4n_hal_dma_pool_bucket *node);

/* ---- interrupts ---- */
int vesk_irq_request(kt4n_hal_rec *rec, uint32_t mode);
void vesk_irq_free(kt4n_hal_rec *rec);
int irq_handler_priv(int irq, void *rec);

#endif
