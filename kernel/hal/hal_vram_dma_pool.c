/* The VRAM pool the DMA controllers read their descriptor chains from.
 *
 * The pool is carved once from the DMA role of zone 0 and handed out in
 * 64-byte-granular chunks. Released chunks stay in a bucket of their size, so
 * a size seen before costs one tree descent and an atomic bit operation, no
 * list walk of the block list. The buckets form an AVL tree keyed by size;
 * every reader of the tree holds its read lock, since an insertion rotates
 * the nodes under it. Below a low-water mark of free pool bytes, released
 * chunks give their memory back so that chunks of other sizes still fit. */
#include "hal_internal.h"

#define MODULE "hal_vram"
#define POOL_RESERVE 0x300000ull /* kept out of the mixed-memory size */
#define POOL_LOW_WATER 0x800000  /* bytes left below which releases give back */
#define POOL_ALLOC_TRIES 3

#define INVALID_PARAMS() kt4n_vesk_printk(VESK_KERN_ERR "[%s:%d]invalid params", __func__, __LINE__)

static const struct kt4n_hal_vram_request pool_req = {.role = KT4N_VRAM_ROLE_DMA, .role_id = 0};

static struct kt4n_hal_dma_pool *pool_of(struct vesk_device *dev)
{
    kt4n_hal_rec *rec = dev ? hal_rec(dev) : NULL;
    if (!rec) {
        HAL_ERR(dev, MODULE, "invalid param");
        return NULL;
    }
    return &rec->dma_pool;
}

/* Memory for a chunk from the block list, 0 after the last try. */
static uint64_t pool_take(struct kt4n_hal_dma_pool *pool, uint64_t size)
{
    for (int i = 0; i < POOL_ALLOC_TRIES; i++) {
        uint64_t a = v_alloc(size, &pool->head, pool->lock);
        if (a)
            return a;
    }
    return 0;
}

static void free_block_list(struct kt4n_hal_dma_pool *pool)
{
    struct kt4n_hal_vram_block *b = pool->head.next;
    while (b && b != &pool->tail) {
        struct kt4n_hal_vram_block *next = b->next;
        kt4n_vesk_kfree(b);
        b = next;
    }
    pool->head.next = &pool->tail;
    pool->tail.prev = &pool->head;
}

static struct kt4n_hal_dma_pool_table *table_create(struct vesk_device *dev)
{
    if (!dev) {
        INVALID_PARAMS();
        return NULL;
    }
    struct kt4n_hal_dma_pool_table *t = kt4n_vesk_kzalloc_kernel(sizeof(*t));
    if (!t) {
        HAL_ERR(dev, MODULE, "alloc table failed");
        return NULL;
    }
    t->lock = kt4n_vesk_rwlock_alloc();
    if (!t->lock) {
        HAL_ERR(dev, MODULE, "alloc table lock failed");
        kt4n_vesk_kfree(t);
        return NULL;
    }
    t->dev = dev;
    t->granule = KT4N_HAL_DMA_POOL_GRANULE;
    return t;
}

int kt4n_hal_vram_dma_mem_pool_init(struct vesk_device *dev)
{
    struct kt4n_hal_dma_pool *pool = pool_of(dev);
    if (!pool)
        return -1;
    kt4n_hal_rec *rec = hal_rec(dev);
    /* A mixed-memory size below the reserve leaves no room, rather than
     * wrapping to a huge limit. */
    uint64_t mixed = rec->chip.mixed_mem_size;
    uint64_t limit = mixed > POOL_RESERVE ? mixed - POOL_RESERVE : 0;
    uint64_t size = dma_mem_block_size < limit ? dma_mem_block_size : limit;
    uint64_t base = size && size <= INT32_MAX ? kt4n_hal_vram_alloc(dev, &pool_req, 1, size, 0) : 0;
    if (!base) {
        HAL_ERR(dev, MODULE, "alloc vram for dma failed");
        return -1;
    }
    void *va = kt4n_vesk_ioremap_nocache(kt4n_dev_paddr_to_cpu_paddr(dev, base), size);
    if (!va) {
        HAL_ERR(dev, MODULE, "ioremap base addr: %#llx failed", (unsigned long long)base);
        kt4n_hal_vram_free(dev, &pool_req, base);
        return -1;
    }
    pool->dev_base = base;
    pool->va = va;
    pool->size = size;
    kt4n_vesk_atomic_write(&pool->left, (int)size);
    pool->lock = kt4n_vesk_spinlock_alloc();
    if (!pool->lock) {
        HAL_ERR(dev, MODULE, "alloc dma mem block list failed");
        kt4n_vesk_iounmap(va);
        kt4n_hal_vram_free(dev, &pool_req, base);
        pool->va = NULL;
        pool->size = 0;
        return -1;
    }
    init_block(dev, &pool->head, &pool->tail, base, size);
    pool->table = table_create(dev);
    return 0;
}

static void bucket_destroy(struct kt4n_hal_dma_pool_bucket *b)
{
    if (!b)
        return;
    bucket_destroy(b->left);
    bucket_destroy(b->right);
    for (struct kt4n_hal_dma_pool_chunk *c = b->first, *next; c; c = next) {
        next = c->next;
        kt4n_vesk_kfree(c);
    }
    kt4n_vesk_spinlock_free(b->lock);
    kt4n_vesk_kfree(b);
}

void kt4n_hal_vram_dma_mem_pool_deinit(struct vesk_device *dev)
{
    struct kt4n_hal_dma_pool *pool = pool_of(dev);
    if (!pool)
        return;
    struct kt4n_hal_dma_pool_table *t = pool->table;
    if (t) {
        kt4n_vesk_write_lock(t->lock);
        kt4n_vesk_write_unlock(t->lock);
        /* The records go with the pool: nothing can hold a chunk once the
         * DMA controllers that used it have stopped. */
        bucket_destroy(t->root);
        kt4n_vesk_rwlock_free(t->lock);
        kt4n_vesk_kfree(t);
        pool->table = NULL;
    } else {
        INVALID_PARAMS();
    }
    free_block_list(pool);
    kt4n_vesk_spinlock_free(pool->lock);
    pool->lock = NULL;
    if (pool->va)
        kt4n_vesk_iounmap(pool->va);
    pool->va = NULL;
    if (pool->dev_base)
        kt4n_hal_vram_free(dev, &pool_req, pool->dev_base);
    pool->dev_base = 0;
    pool->size = 0;
}

struct kt4n_hal_dma_pool_chunk *chunk_create(struct vesk_device *dev, uint64_t size)
{
    if (!dev || !size) {
        INVALID_PARAMS();
        return NULL;
    }
    struct kt4n_hal_dma_pool *pool = pool_of(dev);
    if (!pool)
        return NULL;
    struct kt4n_hal_dma_pool_chunk *c = kt4n_vesk_kzalloc_atomic(sizeof(*c));
    if (!c) {
        HAL_ERR(dev, MODULE, "alloc chunk failed");
        return NULL;
    }
    c->addr = pool_take(pool, size);
    if (!c->addr) {
        HAL_ERR(dev, MODULE, "alloc %#llx failed, left_size: %#x", (unsigned long long)size,
                kt4n_vesk_atomic_read(&pool->left));
        v_traverse(dev, &pool->head, pool->lock);
        kt4n_vesk_kfree(c);
        return NULL;
    }
    c->size = size;
    kt4n_vesk_atomic_sub(&pool->left, (int)size);
    return c;
}

void bucket_insert_chunk(struct kt4n_hal_dma_pool_bucket *bucket, struct kt4n_hal_dma_pool_chunk *chunk)
{
    unsigned long flags = kt4n_vesk_spin_lock_irqsave(bucket->lock);
    chunk->next = NULL;
    if (bucket->last)
        bucket->last->next = chunk;
    else
        bucket->first = chunk;
    bucket->last = chunk;
    kt4n_vesk_spin_unlock_irqrestore(bucket->lock, flags);
    kt4n_vesk_atomic_inc(&bucket->idle);
}

struct kt4n_hal_dma_pool_chunk *bucket_alloc(struct kt4n_hal_dma_pool_bucket *bucket)
{
    if (!bucket)
        return NULL;
    struct kt4n_hal_dma_pool *pool = pool_of(bucket->dev);
    if (!pool)
        return NULL;
    /* The list only grows, at its end, under the bucket lock: the walk holds
     * it so that it never reads a link being written. Ownership is the
     * test-and-set of the busy bit. */
    struct kt4n_hal_dma_pool_chunk *found = NULL;
    unsigned long flags = kt4n_vesk_spin_lock_irqsave(bucket->lock);
    for (struct kt4n_hal_dma_pool_chunk *c = bucket->first; c; c = c->next) {
        if (!kt4n_vesk_test_and_set_bit(KT4N_HAL_DMA_CHUNK_BUSY, &c->flags)) {
            found = c;
            break;
        }
    }
    kt4n_vesk_spin_unlock_irqrestore(bucket->lock, flags);
    if (!found)
        return NULL;
    if (!found->addr) {
        uint64_t a = pool_take(pool, bucket->size);
        if (!a) {
            HAL_ERR(bucket->dev, MODULE, "alloc %#llx addr failed, left_size: %#x", (unsigned long long)bucket->size,
                    kt4n_vesk_atomic_read(&pool->left));
            v_traverse(bucket->dev, &pool->head, pool->lock);
            /* Still a good record: idle again for the next caller. */
            kt4n_vesk_test_and_clear_bit(KT4N_HAL_DMA_CHUNK_BUSY, &found->flags);
            return NULL;
        }
        found->addr = a;
        kt4n_vesk_atomic_sub(&pool->left, (int)bucket->size);
    }
    kt4n_vesk_atomic_dec(&bucket->idle);
    return found;
}

struct kt4n_hal_dma_pool_bucket *bucket_search(struct kt4n_hal_dma_pool_bucket *node, uint64_t size)
{
    while (node && node->size != size)
        node = size < node->size ? node->left : node->right;
    return node;
}

struct kt4n_hal_dma_pool_bucket *bucket_idle_search(struct kt4n_hal_dma_pool_bucket *node, uint64_t size)
{
    if (!node)
        return NULL;
    if (node->size < size)
        return bucket_idle_search(node->right, size);
    if (kt4n_vesk_atomic_read(&node->idle) > 0) {
        struct kt4n_hal_dma_pool_bucket *smaller = bucket_idle_search(node->left, size);
        return smaller ? smaller : node;
    }
    struct kt4n_hal_dma_pool_bucket *b = bucket_idle_search(node->left, size);
    return b ? b : bucket_idle_search(node->right, size);
}

static uint32_t height(const struct kt4n_hal_dma_pool_bucket *b) { return b ? b->height : 0; }

static void update_height(struct kt4n_hal_dma_pool_bucket *b)
{
    uint32_t l = height(b->left), r = height(b->right);
    b->height = 1 + (l > r ? l : r);
}

static int balance(const struct kt4n_hal_dma_pool_bucket *b)
{
    return b ? (int)height(b->left) - (int)height(b->right) : 0;
}

struct kt4n_hal_dma_pool_bucket *bucket_rotate_left(struct kt4n_hal_dma_pool_bucket *node)
{
    struct kt4n_hal_dma_pool_bucket *root = node->right;
    node->right = root->left;
    root->left = node;
    update_height(node);
    update_height(root);
    return root;
}

struct kt4n_hal_dma_pool_bucket *bucket_rotate_right(struct kt4n_hal_dma_pool_bucket *node)
{
    struct kt4n_hal_dma_pool_bucket *root = node->left;
    node->left = root->right;
    root->right = node;
    update_height(node);
    update_height(root);
    return root;
}

struct kt4n_hal_dma_pool_bucket *bucket_insert(struct kt4n_hal_dma_pool_bucket *node,
                                               struct kt4n_hal_dma_pool_bucket *bucket)
{
    if (!node) {
        bucket->height = 1;
        bucket->left = bucket->right = NULL;
        return bucket;
    }
    if (bucket->size < node->size)
        node->left = bucket_insert(node->left, bucket);
    else
        node->right = bucket_insert(node->right, bucket);
    update_height(node);
    int bal = balance(node);
    if (bal > 1) {
        if (balance(node->left) < 0)
            node->left = bucket_rotate_left(node->left);
        return bucket_rotate_right(node);
    }
    if (bal < -1) {
        if (balance(node->right) > 0)
            node->right = bucket_rotate_right(node->right);
        return bucket_rotate_left(node);
    }
    return node;
}

static struct kt4n_hal_dma_pool_bucket *find_exact(struct kt4n_hal_dma_pool_table *t, uint64_t size)
{
    kt4n_vesk_read_lock(t->lock);
    struct kt4n_hal_dma_pool_bucket *b = bucket_search(t->root, size);
    kt4n_vesk_read_unlock(t->lock);
    return b;
}

/* A fresh busy chunk appended to an existing bucket. */
static struct kt4n_hal_dma_pool_chunk *grow_bucket(struct vesk_device *dev, struct kt4n_hal_dma_pool_bucket *b)
{
    struct kt4n_hal_dma_pool_chunk *c = chunk_create(dev, b->size);
    if (!c) {
        HAL_ERR(dev, MODULE, "create chunk-%#llx failed", (unsigned long long)b->size);
        return NULL;
    }
    kt4n_vesk_test_and_set_bit(KT4N_HAL_DMA_CHUNK_BUSY, &c->flags);
    bucket_insert_chunk(b, c);
    kt4n_vesk_atomic_dec(&b->idle);
    return c;
}

static void give_back(struct kt4n_hal_dma_pool *pool, struct vesk_device *dev, struct kt4n_hal_dma_pool_chunk *c)
{
    v_free(c->addr, dev, &pool->head, &pool->tail, pool->lock);
    kt4n_vesk_atomic_add(&pool->left, (int)c->size);
    c->addr = 0;
}

/* A new bucket with its first chunk taken, inserted into the tree. Two
 * callers may race to create the same size: the second one to reach the
 * write lock hands its chunk to the winner's bucket. */
static struct kt4n_hal_dma_pool_chunk *new_bucket(struct kt4n_hal_dma_pool *pool, struct vesk_device *dev,
                                                  uint64_t size)
{
    struct kt4n_hal_dma_pool_table *t = pool->table;
    struct kt4n_hal_dma_pool_bucket *b = kt4n_vesk_kzalloc_kernel(sizeof(*b));
    struct kt4n_hal_dma_pool_chunk *c = NULL;
    if (!b) {
        HAL_ERR(dev, MODULE, "[%s:%d]alloc bucket failed", __func__, __LINE__);
        goto fail;
    }
    b->lock = kt4n_vesk_spinlock_alloc();
    if (!b->lock) {
        HAL_ERR(dev, MODULE, "alloc bucket lock failed");
        goto fail;
    }
    c = chunk_create(dev, size);
    if (!c) {
        HAL_ERR(dev, MODULE, "create chunk-%#llx failed", (unsigned long long)size);
        goto fail;
    }
    b->dev = dev;
    b->size = size;
    kt4n_vesk_atomic_write(&b->idle, 0);
    bucket_insert_chunk(b, c);
    c = bucket_alloc(b);
    if (!c) {
        /* The chunk has its memory, so this cannot fail; should it, the
         * chunk goes back with the bucket. */
        give_back(pool, dev, b->first);
        kt4n_vesk_kfree(b->first);
        goto fail;
    }
    kt4n_vesk_write_lock(t->lock);
    struct kt4n_hal_dma_pool_bucket *won = bucket_search(t->root, size);
    if (!won)
        t->root = bucket_insert(t->root, b);
    kt4n_vesk_write_unlock(t->lock);
    if (won) {
        bucket_insert_chunk(won, c);
        kt4n_vesk_atomic_dec(&won->idle);
        kt4n_vesk_spinlock_free(b->lock);
        kt4n_vesk_kfree(b);
    }
    return c;
fail:
    if (b)
        kt4n_vesk_spinlock_free(b->lock);
    kt4n_vesk_kfree(b);
    HAL_ERR(dev, MODULE, "create bucket-%#llx failed", (unsigned long long)size);
    return NULL;
}

uint64_t kt4n_hal_vram_dma_mem_pool_alloc(struct vesk_device *dev, uint64_t size,
                                          struct kt4n_hal_dma_pool_chunk **chunk)
{
    struct kt4n_hal_dma_pool *pool = pool_of(dev);
    if (!pool)
        return 0;
    struct kt4n_hal_dma_pool_table *t = pool->table;
    /* A request beyond the pool can never be met; refusing it here also keeps
     * the rounding from wrapping. */
    if (!t || !size || !chunk || size > pool->size) {
        INVALID_PARAMS();
        return 0;
    }
    uint64_t rounded = kt4n_vesk_size_round_up(size, t->granule);

    kt4n_vesk_read_lock(t->lock);
    struct kt4n_hal_dma_pool_bucket *best = bucket_idle_search(t->root, rounded);
    kt4n_vesk_read_unlock(t->lock);
    struct kt4n_hal_dma_pool_chunk *c = bucket_alloc(best);
    if (!c) {
        struct kt4n_hal_dma_pool_bucket *exact = find_exact(t, rounded);
        c = exact ? grow_bucket(dev, exact) : new_bucket(pool, dev, rounded);
        if (!c)
            return 0;
    }
    *chunk = c;
    if (kt4n_vesk_atomic_read(&pool->left) < POOL_LOW_WATER)
        kt4n_vesk_test_and_set_bit(KT4N_HAL_DMA_CHUNK_GIVE_BACK, &c->flags);
    return c->addr;
}

void kt4n_hal_vram_dma_mem_pool_free(struct vesk_device *dev, uint64_t dev_addr, struct kt4n_hal_dma_pool_chunk *chunk)
{
    struct kt4n_hal_dma_pool *pool = pool_of(dev);
    if (!pool)
        return;
    /* A chunk that is not handed out (a second release) is refused too: it
     * would count the chunk idle twice. */
    if (!chunk || !dev_addr || chunk->addr != dev_addr || !kt4n_vesk_test_bit(KT4N_HAL_DMA_CHUNK_BUSY, &chunk->flags)) {
        HAL_WARN(dev, MODULE, "invalid priv");
        return;
    }
    if (kt4n_vesk_test_and_clear_bit(KT4N_HAL_DMA_CHUNK_GIVE_BACK, &chunk->flags))
        give_back(pool, dev, chunk);
    uint64_t size = chunk->size;
    kt4n_vesk_test_and_clear_bit(KT4N_HAL_DMA_CHUNK_BUSY, &chunk->flags);
    struct kt4n_hal_dma_pool_bucket *b = pool->table ? find_exact(pool->table, size) : NULL;
    if (!b) {
        HAL_ERR(dev, MODULE, "bucket not found, root: 0x%p, addr: %#llx, chunk_size: %#llx",
                pool->table ? (void *)pool->table->root : NULL, (unsigned long long)dev_addr, (unsigned long long)size);
        return;
    }
    kt4n_vesk_atomic_inc(&b->idle);
}

void *kt4n_hal_vram_dma_mem_pool_dev_paddr_to_virt_addr(struct vesk_device *dev, uint64_t dev_addr)
{
    struct kt4n_hal_dma_pool *pool = pool_of(dev);
    if (!pool || !pool->va)
        return NULL;
    if (dev_addr < pool->dev_base || dev_addr - pool->dev_base >= pool->size) {
        HAL_ERR(dev, MODULE, "address %#llx is outside the pool", (unsigned long long)dev_addr);
        return NULL;
    }
    return (uint8_t *)pool->va + (dev_addr - pool->dev_base);
}
