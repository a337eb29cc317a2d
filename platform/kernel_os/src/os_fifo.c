/* Byte FIFOs and small-integer id maps. */
#include "os_internal.h"

#include <limits.h>
#include <string.h>

/* Holds a byte ring for one producer and one consumer, and a table that gives out small integer
   ids for pointers. The ring's indexes run freely and are masked only to reach the buffer, so in -
   out is the fill level even after they wrap. The id table grows on demand and takes no lock, so
   its callers must serialize changes. */
struct vesk_kfifo {
    unsigned size; /* a power of two */
    unsigned in, out;
    uint8_t *buf;
};

struct vesk_kfifo *kt4n_vesk_kfifo_alloc(unsigned size)
{
    /* The upper bound is the largest power of two an unsigned holds; beyond it the doubling below
       would reach 0 and never end. A size of 5 becomes 8. */
    if (size < 2 || size > 0x80000000u)
        return NULL;
    unsigned s = 1;
    while (s < size)
        s <<= 1;
    struct vesk_kfifo *f = os_alloc(sizeof(*f), 1, OS_ALLOC_OBJ);
    if (!f)
        return NULL;
    f->buf = os_alloc(s, 0, OS_ALLOC_V);
    if (!f->buf) {
        os_free(f);
        return NULL;
    }
    f->size = s;
    return f;
}

void kt4n_vesk_kfifo_free(struct vesk_kfifo *f)
{
    if (!f)
        return;
    os_free(f->buf);
    os_free(f);
}

/* One producer moves `in`, one consumer moves `out`; each reads the other's
 * index with acquire and publishes its own with release. */
unsigned kt4n_vesk_kfifo_in(struct vesk_kfifo *f, const void *buf, unsigned len)
{
    unsigned out = __atomic_load_n(&f->out, __ATOMIC_ACQUIRE);
    /* With size 8, in 10 and out 5, five bytes are held, three are free and the next write goes to
       offset 2. */
    unsigned avail = f->size - (f->in - out);
    if (len > avail)
        len = avail;
    unsigned off = f->in & (f->size - 1);
    /* Splits the copy at the end of the buffer: with size 8, offset 6 and len 5, two bytes go to
       the end and three to the start. */
    unsigned first = len < f->size - off ? len : f->size - off;
    memcpy(f->buf + off, buf, first);
    memcpy(f->buf, (const uint8_t *)buf + first, len - first);
    /* Published after the bytes are in place, so the consumer never sees an index that covers
       unwritten data. */
    __atomic_store_n(&f->in, f->in + len, __ATOMIC_RELEASE);
    return len;
}

/* Leaves out unmoved, which is what lets peek and out share it. */
static unsigned fifo_copy_out(struct vesk_kfifo *f, void *buf, unsigned len)
{
    unsigned in = __atomic_load_n(&f->in, __ATOMIC_ACQUIRE);
    unsigned have = in - f->out;
    if (len > have)
        len = have;
    unsigned off = f->out & (f->size - 1);
    unsigned first = len < f->size - off ? len : f->size - off;
    memcpy(buf, f->buf + off, first);
    memcpy((uint8_t *)buf + first, f->buf, len - first);
    return len;
}

unsigned kt4n_vesk_kfifo_out(struct vesk_kfifo *f, void *buf, unsigned len)
{
    len = fifo_copy_out(f, buf, len);
    __atomic_store_n(&f->out, f->out + len, __ATOMIC_RELEASE);
    return len;
}

unsigned kt4n_vesk_kfifo_out_peek(struct vesk_kfifo *f, void *buf, unsigned len)
{
    return fifo_copy_out(f, buf, len);
}

/* Lets several producers share the FIFO, provided they all use the same lock. */
unsigned kt4n_vesk_kfifo_in_spinlocked(struct vesk_kfifo *f, const void *buf, unsigned len,
                                       struct vesk_spinlock *lock)
{
    unsigned long flags = kt4n_vesk_spin_lock_irqsave(lock);
    unsigned n = kt4n_vesk_kfifo_in(f, buf, len);
    kt4n_vesk_spin_unlock_irqrestore(lock, flags);
    return n;
}

unsigned kt4n_vesk_kfifo_out_spinlocked(struct vesk_kfifo *f, void *buf, unsigned len,
                                        struct vesk_spinlock *lock)
{
    unsigned long flags = kt4n_vesk_spin_lock_irqsave(lock);
    unsigned n = kt4n_vesk_kfifo_out(f, buf, len);
    kt4n_vesk_spin_unlock_irqrestore(lock, flags);
    return n;
}

unsigned kt4n_vesk_kfifo_len(struct vesk_kfifo *f)
{
    return __atomic_load_n(&f->in, __ATOMIC_ACQUIRE) - __atomic_load_n(&f->out, __ATOMIC_ACQUIRE);
}

unsigned kt4n_vesk_kfifo_avail(struct vesk_kfifo *f) { return f->size - kt4n_vesk_kfifo_len(f); }
unsigned kt4n_vesk_kfifo_size(struct vesk_kfifo *f) { return f->size; }
bool kt4n_vesk_kfifo_is_empty(struct vesk_kfifo *f) { return kt4n_vesk_kfifo_len(f) == 0; }
bool kt4n_vesk_kfifo_is_full(struct vesk_kfifo *f) { return kt4n_vesk_kfifo_len(f) == f->size; }

/* Plain stores to both indexes, so neither side may be using the FIFO during the call. */
void kt4n_vesk_kfifo_reset(struct vesk_kfifo *f)
{
    f->in = 0;
    f->out = 0;
}

/* ---- id maps -------------------------------------------------------------- */

struct vesk_idr {
    void **ptrs;
    /* Kept apart from ptrs so that a NULL pointer can be stored under an id. */
    uint8_t *used;
    int cap;
};

struct vesk_idr *kt4n_vesk_idr_create(void) { return os_alloc(sizeof(struct vesk_idr), 1, OS_ALLOC_OBJ); }

void kt4n_vesk_idr_destroy(struct vesk_idr *idr)
{
    if (!idr)
        return;
    os_free(idr->ptrs);
    os_free(idr->used);
    os_free(idr);
}

/* Makes need a valid index: from 16, a need of 40 doubles to 64. Both new arrays are allocated
   before the old ones are touched, so a failure leaves the map intact. */
static int idr_grow(struct vesk_idr *idr, int need)
{
    int cap = idr->cap ? idr->cap : 16;
    /* Doubling past INT_MAX / 2 would overflow: ids that high get an exact fit. */
    while (cap <= need)
        cap = cap <= INT_MAX / 2 ? cap * 2 : need + 1;
    void **p = kt4n_vesk_kzalloc_array((size_t)cap, sizeof(void *));
    uint8_t *u = kt4n_vesk_kzalloc_array((size_t)cap, 1);
    if (!p || !u) {
        os_free(p);
        os_free(u);
        return -VESK_ENOMEM;
    }
    if (idr->cap) {
        memcpy(p, idr->ptrs, (size_t)idr->cap * sizeof(void *));
        memcpy(u, idr->used, (size_t)idr->cap);
    }
    os_free(idr->ptrs);
    os_free(idr->used);
    idr->ptrs = p;
    idr->used = u;
    idr->cap = cap;
    return 0;
}

int kt4n_vesk_idr_alloc(struct vesk_idr *idr, void *ptr, int start, int end)
{
    if (start < 0)
        return -VESK_EINVAL;
    /* end is exclusive, and 0 or less means no limit short of INT_MAX. */
    int limit = end <= 0 ? 0x7fffffff : end;
    int id = start;
    /* Finds the lowest free id from start; ids at or past cap are free by definition, so the scan
       stops there. */
    while (id < limit && id < idr->cap && idr->used[id])
        id++;
    if (id >= limit)
        return -VESK_ENOSPC;
    if (id >= idr->cap && idr_grow(idr, id) != 0)
        return -VESK_ENOMEM;
    idr->used[id] = 1;
    idr->ptrs[id] = ptr;
    return id;
}

void *kt4n_vesk_idr_find(const struct vesk_idr *idr, int id)
{
    return id >= 0 && id < idr->cap && idr->used[id] ? idr->ptrs[id] : NULL;
}

void *kt4n_vesk_idr_remove(struct vesk_idr *idr, int id)
{
    if (id < 0 || id >= idr->cap || !idr->used[id])
        return NULL;
    void *p = idr->ptrs[id];
    idr->used[id] = 0;
    idr->ptrs[id] = NULL;
    return p;
}

void *kt4n_vesk_idr_replace(struct vesk_idr *idr, void *ptr, int id)
{
    if (id < 0 || id >= idr->cap || !idr->used[id])
        return kt4n_vesk_err_ptr(-VESK_ENOENT);
    void *old = idr->ptrs[id];
    idr->ptrs[id] = ptr;
    return old;
}

int kt4n_vesk_idr_for_each(const struct vesk_idr *idr, int (*fn)(int id, void *ptr, void *data), void *data)
{
    for (int id = 0; id < idr->cap; id++)
        if (idr->used[id]) {
            /* Ids come in ascending order and the first non-zero result ends the walk. The
               callback may remove the current id, since its slot is not read again. */
            int r = fn(id, idr->ptrs[id], data);
            if (r)
                return r;
        }
    return 0;
}
