/* A first-fit allocator over one address range: a doubly linked list of
 * blocks in address order, a head sentinel first and the embedded tail
 * last. Every operation holds the list's spinlock with interrupts off.
 *
 * v_alloc reports failure as 0, so address 0 is kept out of every range: a
 * range that starts at 0 gives up its first page. */
#include "hal_internal.h"

#define MODULE "hal_vram"
#define MAX_SEARCH 10000
#define ZERO_GUARD 0x1000ull

int init_block(struct vesk_device *dev, struct kt4n_hal_vram_block *head, struct kt4n_hal_vram_block *tail,
               uint64_t base, uint64_t size)
{
    if (!head) {
        HAL_ERR(dev, MODULE, "block_first is NULL");
        return 0;
    }
    if (!tail) {
        HAL_ERR(dev, MODULE, "block_last is NULL");
        return 0;
    }
    if (base == 0 && size) {
        uint64_t cut = size < ZERO_GUARD ? size : ZERO_GUARD;
        base += cut;
        size -= cut;
    }
    head->prev = NULL;
    head->next = tail;
    tail->size = size;
    tail->addr = base;
    tail->busy = 0;
    tail->prev = head;
    tail->next = NULL;
    return 1;
}

/* A zero-sized request would hand out an address that the next request gets
 * as well, and a list without its lock cannot be walked safely: both are
 * refused. The first block is read from the head under the lock, since
 * another caller may be splitting it. */
uint64_t v_alloc(uint64_t size, struct kt4n_hal_vram_block *head, struct vesk_spinlock *lock)
{
    if (!size || !head || !lock)
        return 0;
    uint64_t addr = 0;
    unsigned long flags = kt4n_vesk_spin_lock_irqsave(lock);
    for (struct kt4n_hal_vram_block *b = head->next; b; b = b->next) {
        if (b->busy || b->size < size)
            continue;
        if (b->size == size) {
            b->busy = 1;
            addr = b->addr;
            break;
        }
        struct kt4n_hal_vram_block *n = kt4n_vesk_kmalloc_atomic(sizeof(*n));
        if (!n) {
            kt4n_vesk_printk(VESK_KERN_ERR "[%s: %d] kt4n_vesk_kmalloc_kernel memory failed, size: %d", __func__,
                             __LINE__, (int)sizeof(*n));
            break;
        }
        n->size = size;
        n->addr = b->addr;
        n->busy = 1;
        n->prev = b->prev;
        n->next = b;
        b->prev->next = n;
        b->prev = n;
        b->size -= size;
        b->addr += size;
        addr = n->addr;
        break;
    }
    kt4n_vesk_spin_unlock_irqrestore(lock, flags);
    return addr;
}

static void unlink_block(struct kt4n_hal_vram_block *b)
{
    b->prev->next = b->next;
    if (b->next)
        b->next->prev = b->prev;
    kt4n_vesk_kfree(b);
}

/* The tail takes over block b that lies just below it. */
static void tail_absorbs(struct kt4n_hal_vram_block *tail, struct kt4n_hal_vram_block *b)
{
    tail->size += b->size;
    tail->addr = b->addr;
    unlink_block(b);
}

int v_free(uint64_t addr, struct vesk_device *dev, struct kt4n_hal_vram_block *head,
           struct kt4n_hal_vram_block *tail, struct vesk_spinlock *lock)
{
    if (!head || !lock) {
        HAL_ERR(dev, MODULE, "Free address 0x%llx is not in the link list", (unsigned long long)addr);
        return 0;
    }
    unsigned long flags = kt4n_vesk_spin_lock_irqsave(lock);
    struct kt4n_hal_vram_block *b = head->next;
    int examined = 0;
    while (b && b->addr != addr) {
        if (++examined >= MAX_SEARCH) {
            kt4n_vesk_spin_unlock_irqrestore(lock, flags);
            HAL_ERR(dev, MODULE, "vram link list is too large!10000 items");
            return 0;
        }
        b = b->next;
    }
    if (!b) {
        kt4n_vesk_spin_unlock_irqrestore(lock, flags);
        HAL_ERR(dev, MODULE, "Free address 0x%llx is not in the link list", (unsigned long long)addr);
        return 0;
    }
    b->busy = 0;
    struct kt4n_hal_vram_block *prev = b->prev;
    if (prev != head && !prev->busy) {
        if (b == tail) {
            tail_absorbs(tail, prev);
        } else {
            prev->size += b->size;
            unlink_block(b);
            b = prev;
        }
    }
    if (b != tail) {
        struct kt4n_hal_vram_block *next = b->next;
        if (next == tail) {
            if (!tail->busy)
                tail_absorbs(tail, b);
        } else if (next && !next->busy) {
            b->size += next->size;
            unlink_block(next);
            if (b->next == tail && !tail->busy)
                tail_absorbs(tail, b);
        }
    }
    kt4n_vesk_spin_unlock_irqrestore(lock, flags);
    return 1;
}

void v_traverse(struct vesk_device *dev, struct kt4n_hal_vram_block *list, struct vesk_spinlock *lock)
{
    if (!lock)
        return;
    unsigned long flags = kt4n_vesk_spin_lock_irqsave(lock);
    for (struct kt4n_hal_vram_block *b = list; b; b = b->next)
        HAL_WARN(dev, MODULE, "%s %#llx %#llx", b->busy ? "V_BUSY" : "V_FREE", (unsigned long long)b->addr,
                 (unsigned long long)b->size);
    kt4n_vesk_spin_unlock_irqrestore(lock, flags);
}
