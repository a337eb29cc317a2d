/*
 * VRAM of the DMA role, the chip family, and the two pools of descriptor
 * memory (bitmap pool and size-class "fast" pool).
 */
#include "veskdma_utils.h"

#include "kt4n_hal.h"
#include "kt4n_veskdma_pool.h"

/* ---- VRAM of the DMA role ------------------------------------------------ */

uint64_t dma_alloc_vram(struct vesk_device *dev, uint8_t role_id, uint64_t size)
{
    /* dma_free_vram builds the same role and role_id pair. lli_pool_create does not record role_id
       in the pool, so its caller has to pass the same value again to lli_pool_release. */
    struct kt4n_hal_vram_request req = {.role = KT4N_VRAM_ROLE_DMA, .role_id = role_id};
    uint64_t addr = kt4n_hal_vram_alloc(dev, &req, 1, size, 0);

    /* 0 is the failure value handed on to the pools, which therefore treat a base of 0 as no
       memory. */
    if (!addr)
        kt4n_vesk_printk(VESK_KERN_ERR "hal vram alloc fail\n");
    return addr;
}

void dma_free_vram(struct vesk_device *dev, uint8_t role_id, uint64_t addr)
{
    struct kt4n_hal_vram_request req = {.role = KT4N_VRAM_ROLE_DMA, .role_id = role_id};

    kt4n_hal_vram_free(dev, &req, addr);
}

/* Each family starts at its chip's type and runs up to the next family's;
 * the jx8 family ends with the last jx8 chip. */
static const struct {
    /* Both bounds belong to the range. The rows adjoin without overlapping, so a new chip type has
       to be placed inside one of them, or it falls through to DMA_CHIP_UNKNOWN. */
    uint32_t first_chip;
    uint32_t last_chip;
    uint32_t family;
} dma_chip_families[] = {
    {KT4N_CHIP_JX6, KT4N_CHIP_JX5 - 1, DMA_CHIP_JX6},
    {KT4N_CHIP_JX5, KT4N_CHIP_JX6Q - 1, DMA_CHIP_JX5},
    {KT4N_CHIP_JX6Q, KT4N_CHIP_JX5W - 1, DMA_CHIP_JX6Q},
    {KT4N_CHIP_JX5W, KT4N_CHIP_JX8_SOC - 1, DMA_CHIP_JX5W},
    {KT4N_CHIP_JX8_SOC, KT4N_CHIP_JX8_NE, DMA_CHIP_JX8},
};

uint32_t dma_get_chip_type(struct vesk_device *dev)
{
    uint32_t chip = kt4n_hal_get_chiptype(dev);

    for (size_t i = 0; i < sizeof(dma_chip_families) / sizeof(dma_chip_families[0]); i++) {
        if (chip >= dma_chip_families[i].first_chip && chip <= dma_chip_families[i].last_chip)
            return dma_chip_families[i].family;
    }
    return DMA_CHIP_UNKNOWN;
}

/* ---- Item blocks in the HAL's VRAM descriptor pool ---------------------- */

int dma_lli_block_get(struct vesk_device *gpu, uint64_t bytes, uint64_t *dev_addr, void **va,
                      struct kt4n_hal_dma_pool_chunk **chunk)
{
    *dev_addr = kt4n_hal_vram_dma_mem_pool_alloc(gpu, bytes, chunk);
    /* The result tells the two failures apart: 1 means the pool had no block, 2 that the block has
       no kernel address. In the first case *va is left as it was. */
    if (!*dev_addr)
        return 1;
    *va = kt4n_hal_vram_dma_mem_pool_dev_paddr_to_virt_addr(gpu, *dev_addr);
    if (!*va) {
        /* The block goes back before the error is returned, and the zeroed address turns a later
           dma_lli_block_put by the caller into a no-op. */
        dma_lli_block_put(gpu, *dev_addr, *chunk);
        *dev_addr = 0;
        return 2;
    }
    return 0;
}

void dma_lli_block_put(struct vesk_device *gpu, uint64_t dev_addr,
                       struct kt4n_hal_dma_pool_chunk *chunk)
{
    if (dev_addr)
        kt4n_hal_vram_dma_mem_pool_free(gpu, dev_addr, chunk);
}

/* ---- Read-back of a written item ---------------------------------------- */

#define READBACK_NOTICES 5
#define READBACK_MAX_BYTES 64

/* The uncached VRAM mapping may still show older bytes right after a write:
 * re-read a few times before calling it a mismatch, which only earns a
 * notice (the write itself cannot be undone). */
bool dma_lli_readback(struct vesk_device *gpu, const volatile void *vram, const void *want,
                      size_t len, int *notices)
{
    uint8_t got[READBACK_MAX_BYTES];
    bool equal = false;

    /* An item longer than the buffer cannot be compared: the result is false at once, without a
       read and without using up a notice. */
    if (len > sizeof(got))
        return false;
    /* One first read plus up to s_dma_raw_cnt repeats, ending at the first match. A count of 0
       still reads once. */
    for (uint64_t i = 0; i <= s_dma_raw_cnt && !equal; i++) {
        kt4n_vesk_memcpy_fromio(got, vram, len);
        equal = !kt4n_vesk_memcmp(got, want, len);
        if (!equal) {
            kt4n_vesk_cpu_relax();
            /* The full barrier keeps the next read of the item ordered after this one. */
            kt4n_vesk_smp_mb();
        }
    }
    /* The counter belongs to the caller, so the limit of five notices applies per counter. Later
       mismatches are silent but still return false. */
    if (!equal && *notices < READBACK_NOTICES) {
        (*notices)++;
        vdma_notice(gpu, "the lli cfg read is different from that written\n");
    }
    return equal;
}

/* ---- Bitmap pool --------------------------------------------------------- */

struct lli_pool *lli_pool_create(struct vesk_device *dev, uint8_t role_id, uint64_t size,
                                 uint64_t element, uint64_t align)
{
    struct lli_pool *pool;
    uint64_t elements;

    if (!element)
        return NULL;
    /* A power of two has a single bit set, so 8 & 7 is 0 while 3 & 2 is not. An alignment of 0
       means none is asked for and skips both alignment steps. */
    if (align && (align & (align - 1)))
        return NULL;
    /* Raised before the alignment step, so that the final size satisfies both: 2 with alignment 8
       becomes 4 and then 8. */
    if (element < 4)
        element = 4;
    if (align && element % align)
        element = kt4n_vesk_size_round_up(element, align);
    /* Rounded to a whole number of elements, also for sizes that are not
     * powers of two. */
    size = kt4n_vesk_size_round_up(size, element);

    pool = kt4n_vesk_kzalloc_kernel(sizeof(*pool));
    if (!pool) {
        vdma_printk(VESK_KERN_ERR, "kmalloc kernel fail, size: %d\n", (int)sizeof(*pool));
        return NULL;
    }
    pool->element_size = element;
    pool->base = dma_alloc_vram(dev, role_id, size);
    if (!pool->base) {
        kt4n_vesk_printk(VESK_KERN_ERR "lli pool create fail\r\n");
        kt4n_vesk_kfree(pool);
        return NULL;
    }
    /* The mapping, the bitmap and the lock are all attempted first and checked together below,
       which leaves one cleanup path that has to cope with any of them missing. */
    pool->va = kt4n_vesk_ioremap_nocache(kt4n_dev_paddr_to_cpu_paddr(dev, pool->base), size);
    /* Exact, because size was rounded up to a multiple of the element above. */
    elements = size / element;
    pool->elements = elements;
    /* Whole words, the last one partly used: its bits past the last element
     * are set once here, so the scan never hands them out. */
    pool->bitmap_size =
        kt4n_vesk_max(kt4n_vesk_div_round_up(elements, (uint64_t)64), (uint64_t)1) * 8;
    pool->bitmap = kt4n_vesk_kzalloc_kernel(pool->bitmap_size);
    /* For 100 elements the shift is 36, which sets bits 36 to 63 of word 1. When the count is a
       multiple of 64 there is no partly used word, and elements / 64 would index past the bitmap. */
    if (pool->bitmap && elements % 64)
        pool->bitmap[elements / 64] = ~(uint64_t)0 << (elements % 64);
    pool->lock = kt4n_vesk_spinlock_alloc();
    if (!pool->va || !pool->bitmap || !pool->lock) {
        if (pool->lock)
            kt4n_vesk_spinlock_free(pool->lock);
        kt4n_vesk_kfree(pool->bitmap);
        if (pool->va)
            kt4n_vesk_iounmap(pool->va);
        dma_free_vram(dev, role_id, pool->base);
        kt4n_vesk_kfree(pool);
        return NULL;
    }
    return pool;
}

void lli_pool_release(struct vesk_device *dev, uint8_t role_id, struct lli_pool *pool)
{
    if (!pool)
        return;
    /* Elements still handed out are not looked for: their device addresses and kernel pointers end
       with the pool, so every user must be finished by now. */
    dma_free_vram(dev, role_id, pool->base);
    kt4n_vesk_kfree(pool->bitmap);
    kt4n_vesk_iounmap(pool->va);
    kt4n_vesk_spinlock_free(pool->lock);
    kt4n_vesk_kfree(pool);
}

uint64_t lli_pool_alloc(struct lli_pool *pool)
{
    /* bitmap_size counts bytes, and the scan works on words of 64 bits. */
    uint64_t words = pool->bitmap_size / 8;
    unsigned long flags = kt4n_vesk_spin_lock_irqsave(pool->lock);

    for (uint64_t w = 0; w < words; w++) {
        /* Full words have to be skipped, since kt4n_vesk_ffz needs at least one clear bit to find. */
        if (pool->bitmap[w] == ~(uint64_t)0)
            continue;
        unsigned bit = (unsigned)kt4n_vesk_ffz((unsigned long)pool->bitmap[w]);
        /* Word 1 with bit 35 gives element 99, which at 16 bytes each lies 1584 bytes past the
           base. The lowest free element is taken first. */
        unsigned nr = (unsigned)(w * 64 + bit);

        /* Set before the lock is dropped, so that a second caller cannot pick the same element. */
        kt4n_vesk_set_bit(nr, (volatile unsigned long *)pool->bitmap);
        kt4n_vesk_spin_unlock_irqrestore(pool->lock, flags);
        return pool->base + pool->element_size * nr;
    }
    kt4n_vesk_spin_unlock_irqrestore(pool->lock, flags);
    kt4n_vesk_printk(VESK_KERN_ERR "alloc fail, no space is free in pool\r\n");
    return 0;
}

void lli_pool_free(struct lli_pool *pool, uint64_t addr)
{
    /* The pool is not tested until below, so a NULL pool must not be read here. For an address
       under the base the subtraction wraps, which is why the check compares the two directly as
       well. */
    uint64_t offset = addr - (pool ? pool->base : 0);
    unsigned long flags;

    /* An address outside the pool would clear a bit beyond the bitmap. */
    if (!pool || addr < pool->base || offset % pool->element_size ||
        offset / pool->element_size >= pool->elements) {
        kt4n_vesk_printk(VESK_KERN_ERR "addr is bad, free fail\r\n");
        return;
    }
    /* Under the lock the scan reads: it reads whole words. */
    flags = kt4n_vesk_spin_lock_irqsave(pool->lock);
    kt4n_vesk_clear_bit((unsigned)(offset / pool->element_size),
                        (volatile unsigned long *)pool->bitmap);
    kt4n_vesk_spin_unlock_irqrestore(pool->lock, flags);
}

void *lli_pool_get_va(struct lli_pool *pool, uint64_t addr)
{
    /* 0 is what a failed lli_pool_alloc returns, so its result can be passed in unchecked. Nothing
       else is tested: any other address must come from this pool. */
    if (!pool || !addr)
        return NULL;
    return (uint8_t *)pool->va + (addr - pool->base);
}

/* ---- Size-class pool ----------------------------------------------------- */

const struct lli_pool_cfg pcie_dma_largebar_fast_pool_cfg[LLI_FAST_POOL_CLASSES] = {
    {16384, 512}, {32768, 0}, {131072, 0}, {524288, 0}, {1048576, 16}, {8388608, 16},
    {16777216, 16}, {33554432, 8}, {134217728, 2}, {268435456, 2}, {536870912, 1},
};

/* Each row gives the transfer bytes one chunk covers and the number of chunks. Rows must ascend,
   because the search takes the first class that is big enough. A count of 0 keeps the class but
   leaves it empty; here the largest chunk available covers 134217728 bytes, or 32768 pages. */
const struct lli_pool_cfg pcie_dma_smallbar_fast_pool_cfg[LLI_FAST_POOL_CLASSES] = {
    {16384, 256}, {32768, 0}, {131072, 0}, {524288, 0}, {1048576, 16}, {8388608, 16},
    {16777216, 16}, {33554432, 8}, {134217728, 2}, {268435456, 0}, {536870912, 0},
};

#define invalid_params() vdma_printk(VESK_KERN_ERR, "invalid params\n")

static void chunk_free(struct vesk_device *dev, struct chunk *c)
{
    if (!dev || !c) {
        invalid_params();
        return;
    }
    kt4n_vesk_kfree(c);
}

static void chunk_list_free(struct vesk_device *dev, struct chunk *c)
{
    while (c) {
        /* Read before the chunk is freed, as the link lives inside it. */
        struct chunk *next = c->next;

        chunk_free(dev, c);
        c = next;
    }
}

static void hash_list_node_deinit(struct vesk_device *dev, struct hash_list_node *node)
{
    /* Covers only the chunks that are free. Those handed out hang on the busy list and are freed
       by list_deinit. */
    chunk_list_free(dev, node->free_head);
    kt4n_vesk_spinlock_free(node->lock);
    kt4n_vesk_kfree(node);
}

/* Carves count chunks of one class from the pool's VRAM, in order. */
static int chunk_alloc(struct vesk_device *dev, struct lli_fast_pool *pool,
                       struct hash_list_node *node, const struct lli_pool_cfg *row)
{
    /* Descriptor bytes per chunk, one unit for each page covered: 40 * 16384 / 4096 = 160.
       Multiplying first keeps the precision for sizes that are no whole number of pages. */
    uint64_t bytes = pool->unit_bytes * (uint64_t)row->size / LLI_FAST_POOL_PAGE;
    struct chunk *tail = NULL;

    /* A size far below a page can round down to 0, and then all chunks of the class would share
       one address. */
    if (!bytes) {
        invalid_params();
        return -1;
    }
    for (int32_t i = 0; i < row->count; i++) {
        struct chunk *c = kt4n_vesk_kzalloc_kernel(sizeof(*c));

        /* On this and the later failures the chunks made so far stay linked to the node, and
           hash_list_node_init frees them together with it. */
        if (!c) {
            vdma_err(dev, "alloc chunk failed\n");
            return -1;
        }
        /* lli_fast_pool_init does not check its VRAM allocation or its mapping; a failure of
           either is first noticed here and in the next test. */
        if (!pool->cursor) {
            vdma_err(dev, "alloc vram failed\n");
            kt4n_vesk_kfree(c);
            return -1;
        }
        if (!pool->va) {
            vdma_err(dev, "ioremap dev_paddr failed\n");
            kt4n_vesk_kfree(c);
            return -1;
        }
        c->dev_addr = pool->cursor;
        c->va = (uint8_t *)pool->va + (pool->cursor - pool->base);
        c->pages = row->size / (int32_t)LLI_FAST_POOL_PAGE;
        /* Appended at the tail, so a new class hands out its chunks in ascending address order. */
        if (tail)
            tail->next = c;
        else
            node->free_head = c;
        tail = c;
        /* The cursor belongs to the pool, so the next class goes on where this one ended. */
        pool->cursor += bytes;
    }
    return 0;
}

static struct hash_list_node *hash_list_node_init(struct vesk_device *dev,
                                                  struct lli_fast_pool *pool,
                                                  const struct lli_pool_cfg *row)
{
    struct hash_list_node *node;

    if (row->size <= 0 || row->count < 0) {
        invalid_params();
        return NULL;
    }
    node = kt4n_vesk_kzalloc_kernel(sizeof(*node));
    if (!node) {
        vdma_err(dev, "alloc hash_list_node failed\n");
        return NULL;
    }
    node->lock = kt4n_vesk_spinlock_alloc();
    if (!node->lock) {
        vdma_err(dev, "alloc hash_list node spin_lock failed\n");
        kt4n_vesk_kfree(node);
        return NULL;
    }
    /* This page count is the key of the class: allocation compares it with the request, and
       lli_fast_pool_free uses it to find the way back. */
    node->pages = (uint32_t)(row->size / (int32_t)LLI_FAST_POOL_PAGE);
    if (row->count > 0 && chunk_alloc(dev, pool, node, row)) {
        vdma_err(dev, "alloc chunk failed\n");
        hash_list_node_deinit(dev, node);
        vdma_err(dev, "alloc hash_list_node failed\n");
        return NULL;
    }
    return node;
}

static void hash_list_deinit(struct vesk_device *dev, struct hash_list *list)
{
    if (!list)
        return;
    for (struct hash_list_node *n = list->first, *next; n; n = next) {
        next = n->next;
        hash_list_node_deinit(dev, n);
    }
    kt4n_vesk_kfree(list);
}

static struct hash_list *hash_list_init(struct vesk_device *dev, struct lli_fast_pool *pool,
                                        const struct lli_pool_cfg *cfg)
{
    struct hash_list *list = kt4n_vesk_kzalloc_kernel(sizeof(*list));

    if (!list) {
        vdma_err(dev, "alloc lli_fast_pool hash list failed\n");
        return NULL;
    }
    list->count = LLI_FAST_POOL_CLASSES;
    /* Taken from the first and last rows, which is right only for a table in ascending order. */
    list->min_size = (uint32_t)cfg[0].size;
    list->max_size = (uint32_t)cfg[LLI_FAST_POOL_CLASSES - 1].size;
    for (int i = 0; i < LLI_FAST_POOL_CLASSES; i++) {
        struct hash_list_node *node = hash_list_node_init(dev, pool, &cfg[i]);

        if (!node) {
            /* The failed node has already cleaned up after itself and was not linked yet, so only
               the earlier classes are released here. */
            hash_list_deinit(dev, list);
            return NULL;
        }
        /* Linked in table order, which becomes the search order of hash_list_alloc. */
        node->prev = list->last;
        if (list->last)
            list->last->next = node;
        else
            list->first = node;
        list->last = node;
    }
    return list;
}

static struct busy_list *list_init(void)
{
    struct busy_list *list = kt4n_vesk_kzalloc_kernel(sizeof(*list));

    if (!list) {
        vdma_printk(VESK_KERN_ERR, "alloc list failed\n");
        return NULL;
    }
    list->lock = kt4n_vesk_spinlock_alloc();
    if (!list->lock) {
        vdma_printk(VESK_KERN_ERR, "alloc list lock failed\n");
        kt4n_vesk_kfree(list);
        return NULL;
    }
    return list;
}

static void list_deinit(struct vesk_device *dev, struct busy_list *list)
{
    unsigned long flags;

    if (!list) {
        invalid_params();
        return;
    }
    flags = kt4n_vesk_spin_lock_irqsave(list->lock);
    /* Chunks never returned by their users are freed here, so a pool can be torn down while some
       are still busy. */
    chunk_list_free(dev, list->first);
    list->first = list->last = NULL;
    kt4n_vesk_spin_unlock_irqrestore(list->lock, flags);
    kt4n_vesk_spinlock_free(list->lock);
    kt4n_vesk_kfree(list);
}

static void fast_pool_teardown(struct vesk_device *dev, struct lli_fast_pool *pool)
{
    /* Also used for half-built pools, where the mapping or the VRAM may be missing. The mapping
       goes before the memory it points to. */
    if (pool->va)
        kt4n_vesk_iounmap(pool->va);
    if (pool->base)
        dma_free_vram(dev, 0, pool->base);
    kt4n_vesk_vfree(pool);
}

struct lli_fast_pool *lli_fast_pool_init(struct vesk_device *dev, const struct lli_pool_cfg *cfg,
                                         uint64_t unit_bytes)
{
    struct lli_fast_pool *pool;
    int64_t total = 0;

    if (!dev || !cfg || !unit_bytes) {
        invalid_params();
        return NULL;
    }
    pool = kt4n_vesk_vzalloc(sizeof(*pool));
    if (!pool) {
        vdma_err(dev, "alloc lli pool failed\n");
        return NULL;
    }
    for (int i = 0; i < LLI_FAST_POOL_CLASSES; i++)
        total += (int64_t)(cfg[i].size / (int32_t)LLI_FAST_POOL_PAGE) * cfg[i].count;
    /* Summed as a signed number, so that a table with negative counts ends at 0 pages and does not
       wrap to a huge size. The bad row itself is refused later by hash_list_node_init. */
    pool->total_pages = total > 0 ? (uint64_t)total : 0;
    pool->unit_bytes = unit_bytes;
    pool->size = pool->total_pages * unit_bytes;
    pool->base = dma_alloc_vram(dev, 0, pool->size);
    if (pool->base)
        pool->va = kt4n_vesk_ioremap_nocache(kt4n_dev_paddr_to_cpu_paddr(dev, pool->base),
                                             pool->size);
    /* Must be set before hash_list_init, which carves the chunks from here on. */
    pool->cursor = pool->base;

    pool->hash_list = hash_list_init(dev, pool, cfg);
    if (!pool->hash_list) {
        vdma_err(dev, "hash_list_init failed\n");
        fast_pool_teardown(dev, pool);
        return NULL;
    }
    pool->busy_list = list_init();
    if (!pool->busy_list) {
        vdma_err(dev, "list_init failed\n");
        hash_list_deinit(dev, pool->hash_list);
        fast_pool_teardown(dev, pool);
        return NULL;
    }
    kt4n_vesk_atomic64_write(&pool->free_pages, (int64_t)pool->total_pages);
    return pool;
}

void lli_fast_pool_deinit(struct vesk_device *dev, struct lli_fast_pool *pool)
{
    if (!dev || !pool) {
        invalid_params();
        return;
    }
    /* A chunk is on a class's free list or on the busy list, so the two calls together release
       them all. They free only the host records; the VRAM goes as one piece in the teardown. */
    hash_list_deinit(dev, pool->hash_list);
    list_deinit(dev, pool->busy_list);
    fast_pool_teardown(dev, pool);
}

/* First fit in ascending class order: the smallest class of at least
 * `pages` pages that still has a chunk. */
static struct chunk *hash_list_alloc(struct hash_list *list, uint64_t pages)
{
    if (!list || !pages) {
        vdma_printk(VESK_KERN_ERR, "alloc list failed\n");
        return NULL;
    }
    for (struct hash_list_node *n = list->first; n; n = n->next) {
        struct chunk *c;
        unsigned long flags;

        /* Chunks are not split, so a request for 5 pages may take one of 256 pages when the
           classes between are empty. */
        if (n->pages < pages)
            continue;
        flags = kt4n_vesk_spin_lock_irqsave(n->lock);
        c = n->free_head;
        if (c) {
            n->free_head = c->next;
            /* The chunk becomes the tail of the busy list next, and a leftover link would drag the
               free chunks behind it along. */
            c->next = NULL;
        }
        kt4n_vesk_spin_unlock_irqrestore(n->lock, flags);
        if (c)
            return c;
    }
    kt4n_vesk_printk(VESK_KERN_ERR "key: %d\n", (int)pages);
    return NULL;
}

uint64_t lli_fast_pool_alloc(struct lli_fast_pool *pool, uint64_t bytes, void **va)
{
    struct chunk *c;
    uint64_t pages;
    unsigned long flags;

    if (!pool || !bytes) {
        invalid_params();
        return 0;
    }
    /* Rounded up: a chunk must hold every descriptor of the request. */
    pages = kt4n_vesk_div_round_up(bytes, pool->unit_bytes);
    /* An early refusal based on the sum over all classes. Passing it promises nothing: the pages
       may be spread over chunks that are each too small. */
    if (kt4n_vesk_atomic64_read(&pool->free_pages) < (int64_t)pages) {
        vdma_printk(VESK_KERN_ERR, "there is no enough lli\n");
        return 0;
    }
    c = hash_list_alloc(pool->hash_list, pages);
    if (!c) {
        vdma_printk(VESK_KERN_ERR, "there is no enough lli\n");
        return 0;
    }
    if (pool->busy_list) {
        flags = kt4n_vesk_spin_lock_irqsave(pool->busy_list->lock);
        if (pool->busy_list->last)
            pool->busy_list->last->next = c;
        else
            pool->busy_list->first = c;
        pool->busy_list->last = c;
        kt4n_vesk_spin_unlock_irqrestore(pool->busy_list->lock, flags);
    } else {
        invalid_params();
    }
    if (va)
        *va = c->va;
    /* Charges the whole chunk, not just the pages requested: 5 pages served by a 256-page chunk
       cost 256. The free path adds the same c->pages, which keeps the count balanced. */
    kt4n_vesk_atomic64_add(&pool->free_pages, -(int64_t)c->pages);
    return c->dev_addr;
}

static struct chunk *list_remove(struct busy_list *list, uint64_t dev_addr)
{
    struct chunk *prev = NULL, *c;
    unsigned long flags;

    if (!list) {
        invalid_params();
        return NULL;
    }
    flags = kt4n_vesk_spin_lock_irqsave(list->lock);
    for (c = list->first; c; prev = c, c = c->next) {
        /* Only the start address of a chunk matches; an address inside one is not found. When the
           list runs out, c is NULL and that is what the caller gets. */
        if (c->dev_addr != dev_addr)
            continue;
        if (prev)
            prev->next = c->next;
        else
            list->first = c->next;
        /* Without this the next allocation would append behind a chunk that has left the list. For
           a sole entry prev is NULL, which empties the list. */
        if (list->last == c)
            list->last = prev;
        c->next = NULL;
        break;
    }
    kt4n_vesk_spin_unlock_irqrestore(list->lock, flags);
    return c;
}

void lli_fast_pool_free(struct lli_fast_pool *pool, uint64_t dev_addr)
{
    struct chunk *c;

    if (!pool || !dev_addr) {
        invalid_params();
        return;
    }
    /* Taking the chunk off the busy list first makes this call its only owner, so a repeated free
       ends here and leaves the free page count alone. */
    c = list_remove(pool->busy_list, dev_addr);
    if (!c) {
        vdma_printk(VESK_KERN_ERR, "cannot find chunk in busy_list\n");
        return;
    }
    if (!pool->hash_list) {
        vdma_printk(VESK_KERN_ERR, "alloc list failed\n");
    } else {
        for (struct hash_list_node *n = pool->hash_list->first; n; n = n->next) {
            unsigned long flags;

            if (n->pages != (uint32_t)c->pages)
                continue;
            /* Pushed at the head: the chunk freed last is reused first. */
            flags = kt4n_vesk_spin_lock_irqsave(n->lock);
            c->next = n->free_head;
            n->free_head = c;
            kt4n_vesk_spin_unlock_irqrestore(n->lock, flags);
            break;
        }
    }
    /* Raised only after the chunk is back in its class, so the count does not announce pages that
       cannot be found yet. */
    kt4n_vesk_atomic64_add(&pool->free_pages, c->pages);
}
