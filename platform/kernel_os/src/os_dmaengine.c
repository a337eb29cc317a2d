/* The dmaengine objects the glue owns: a device with its channels, each
 * channel carrying the controller back-end's record, descriptor pools and
 * slave configurations. All of them are device-managed. */
#include "os_internal.h"

#include "kt4n_kernel_glue.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Two kinds of channel share one opaque pointer type: plain records allocated with a device, and
   requestable channels on a global list that work through an ops table. A requestable channel's
   transfer goes from prep to submit, which starts the back-end, and vesk_sim_dma_tx_done later
   unlinks it, runs its callback and frees it. chan_lock guards the channel list, the transfer
   lists and the cookies, and is not held across ops calls or completion callbacks. The scatter
   tables at the end describe pages and get their device addresses from kt4n_hal_dma_map. */
#define SLAVE_CONFIG_SIZE 64

/* Only channels from vesk_axi_dma_alloc_chan have this layout. kt4n_vesk_dma_request_channel
   returns a struct sim_chan under the same pointer type, so the private-data accessors must not be
   given one. */
struct vesk_dma_chan {
    uint32_t index;
    void *priv;
};

struct vesk_dma_device {
    struct vesk_device *dev;
    struct vesk_dma_chan **chans;
    uint32_t count;
};

struct vesk_dma_pool {
    char name[32];
    size_t size, align, boundary;
};

struct vesk_dma_device *kt4n_vesk_alloc_dma_device(struct vesk_device *dev)
{
    struct vesk_dma_device *d = dev ? kt4n_vesk_devm_kzalloc(dev, sizeof(*d)) : NULL;
    if (d)
        d->dev = dev;
    return d;
}

/* Accepts 1 to 64 channels and makes an array of pointers plus one record for each, all tied to
   the device's lifetime. */
struct vesk_dma_chan **vesk_axi_dma_alloc_chan(struct vesk_dma_device *dma, uint32_t count)
{
    if (!dma || !count || count > 64)
        return NULL;
    struct vesk_dma_chan **chans = kt4n_vesk_devm_kzalloc(dma->dev, sizeof(*chans) * count);
    if (!chans)
        return NULL;
    for (uint32_t i = 0; i < count; i++) {
        chans[i] = kt4n_vesk_devm_kzalloc(dma->dev, sizeof(**chans));
        if (!chans[i])
            return NULL; /* what was made goes with the device */
        chans[i]->index = i;
    }
    /* Published only after every channel exists, so a failed call leaves the device's previous
       array and count as they were. */
    dma->chans = chans;
    dma->count = count;
    return chans;
}

void vesk_axi_dma_set_chan_private(struct vesk_dma_chan *chan, void *priv)
{
    if (chan)
        chan->priv = priv;
}

void *vesk_axi_dma_get_chan_private(const struct vesk_dma_chan *chan) { return chan ? chan->priv : NULL; }

struct vesk_dma_chan **vesk_pcie_dma_alloc_chan(struct vesk_dma_device *dma, uint32_t count)
{
    return vesk_axi_dma_alloc_chan(dma, count);
}

void vesk_pcie_dma_set_chan_private(struct vesk_dma_chan *chan, void *priv)
{
    vesk_axi_dma_set_chan_private(chan, priv);
}

void *vesk_pcie_dma_get_chan_private(const struct vesk_dma_chan *chan) { return vesk_axi_dma_get_chan_private(chan); }

uint32_t vesk_dma_chan_count(const struct vesk_dma_device *dma) { return dma ? dma->count : 0; }

struct vesk_dma_pool *kt4n_vesk_dmam_pool_create(const char *name, struct vesk_device *dev, size_t size, size_t align,
                                                 size_t boundary)
{
    /* The mask test refuses an align that is not a power of two: 24 & 23 is 16, while 16 & 15 is
       0. An align of 0 passes. */
    if (!dev || !size || (align & (align - 1)))
        return NULL;
    struct vesk_dma_pool *p = kt4n_vesk_devm_kzalloc(dev, sizeof(*p));
    if (!p)
        return NULL;
    /* A name longer than 31 characters is cut to fit, and a NULL name is stored as empty. */
    snprintf(p->name, sizeof(p->name), "%s", name ? name : "");
    p->size = size;
    p->align = align;
    p->boundary = boundary;
    return p;
}

void *kt4n_vesk_alloc_dma_slave_config(struct vesk_device *dev)
{
    return dev ? kt4n_vesk_devm_kzalloc(dev, SLAVE_CONFIG_SIZE) : NULL;
}

size_t kt4n_vesk_dma_slave_config_size(void) { return SLAVE_CONFIG_SIZE; }

uint64_t kt4n_vesk_dma_slave_config_src_addr(const void *config)
{
    uint64_t v = 0;
    /* The source address is the first 8 bytes of the configuration and the destination the next 8.
       memcpy reads them without assuming anything about the buffer's alignment, and a NULL config
       reads as 0. */
    if (config)
        memcpy(&v, config, sizeof(v));
    return v;
}

uint64_t kt4n_vesk_dma_slave_config_dst_addr(const void *config)
{
    uint64_t v = 0;
    if (config)
        memcpy(&v, (const uint8_t *)config + 8, sizeof(v));
    return v;
}

/* Entries lie side by side in one array, and last marks where stepping with sg + 1 must stop. */
struct vesk_scatterlist {
    struct vesk_sim_sg_entry e;
    int last;
};

struct vesk_scatterlist *vesk_sim_sg_create(const struct vesk_sim_sg_entry *entries, unsigned count)
{
    if (!entries || !count)
        return NULL;
    /* The entries are copied, so the caller may release its own array afterwards. The result is a
       single allocation, to be freed through its first entry. */
    struct vesk_scatterlist *sg = calloc(count, sizeof(*sg));
    if (!sg)
        return NULL;
    for (unsigned i = 0; i < count; i++)
        sg[i].e = entries[i];
    sg[count - 1].last = 1;
    return sg;
}

void vesk_sim_sg_free(struct vesk_scatterlist *sg) { free(sg); }

struct vesk_scatterlist *kt4n_vesk_sg_next(struct vesk_scatterlist *sg) { return sg && !sg->last ? sg + 1 : NULL; }

/* These four accessors read through sg without a check, so a walk must stop when kt4n_vesk_sg_next
   returns NULL. */
uint64_t kt4n_vesk_sg_phys(const struct vesk_scatterlist *sg) { return sg->e.phys; }
uint32_t kt4n_vesk_sg_length(const struct vesk_scatterlist *sg) { return sg->e.length; }
uint64_t kt4n_vesk_sg_dma_address(const struct vesk_scatterlist *sg) { return sg->e.dma_address; }
uint32_t kt4n_vesk_sg_dma_len(const struct vesk_scatterlist *sg) { return sg->e.dma_length; }

/* ---- channel requests and transfers ---- */

const uint32_t kt4n_vesk_dma_cap_memset = 1u << 5, kt4n_vesk_dma_cap_memset_sg = 1u << 6;

void kt4n_vesk_dma_set_mask_64(struct vesk_device *dev) { (void)dev; }

/* The channel's list owns a transfer and its desc from tx_new until completion or termination, so
   callers must not free either. */
struct vesk_dma_tx {
    struct sim_chan *chan;
    void *desc;
    void (*cb)(void *arg);
    void *arg;
    int32_t cookie;
    int submitted;
    struct vesk_dma_tx *next;
};

/* A requestable channel; the kernel side sees it as a struct vesk_dma_chan
 * pointer that it never looks into. */
struct sim_chan {
    struct vesk_device *owner;
    char name[32];
    uint32_t index;
    const struct vesk_sim_dma_chan_ops *ops;
    void *ctx;
    /* busy marks a channel as handed out. in_callback counts completions still running, which
       terminate has to wait for. */
    int busy, in_callback;
    /* Cookies count up from 1 on each channel; done_cookie is the highest one completed so far. */
    int32_t last_cookie, done_cookie;
    /* A transfer joins this list when it is prepared, so one that is never submitted is still
       freed by a terminate. */
    struct vesk_dma_tx *txs; /* submitted, not done */
    struct sim_chan *next;
};

static pthread_mutex_t chan_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t chan_cond = PTHREAD_COND_INITIALIZER;
static struct sim_chan *sim_chans;

int vesk_sim_dma_add_channels(struct vesk_device *owner, const char *name, uint32_t count,
                              const struct vesk_sim_dma_chan_ops *ops, void *ctx)
{
    for (uint32_t i = 0; i < count; i++) {
        struct sim_chan *c = calloc(1, sizeof(*c));
        if (!c)
            return -1;
        c->owner = owner;
        snprintf(c->name, sizeof(c->name), "%s", name ? name : "");
        c->index = i;
        c->ops = ops;
        c->ctx = ctx;
        pthread_mutex_lock(&chan_lock);
        /* Walking to the tail keeps channels in the order they were added, so a request without a
           filter gets the earliest free one. The walk ends on the link to fill, which makes an
           empty list no special case. */
        struct sim_chan **tail = &sim_chans;
        while (*tail)
            tail = &(*tail)->next;
        *tail = c;
        pthread_mutex_unlock(&chan_lock);
    }
    return 0;
}

/* Takes no lock, so the channel must already be unreachable for other threads. */
static void drop_txs(struct sim_chan *c)
{
    for (struct vesk_dma_tx *t = c->txs, *next; t; t = next) {
        next = t->next;
        c->ops->free_desc(c->ctx, t->desc);
        free(t);
    }
    c->txs = NULL;
}

void vesk_sim_dma_remove_channels(void)
{
    pthread_mutex_lock(&chan_lock);
    /* Detaching the list under the lock makes a later vesk_sim_dma_tx_done find nothing. Channel
       and transfer pointers held by callers are dead after this call. */
    struct sim_chan *list = sim_chans;
    sim_chans = NULL;
    pthread_mutex_unlock(&chan_lock);
    for (struct sim_chan *c = list, *next; c; c = next) {
        next = c->next;
        drop_txs(c);
        free(c);
    }
}

size_t vesk_sim_dma_tx_in_flight(void)
{
    size_t n = 0;
    pthread_mutex_lock(&chan_lock);
    /* Prepared transfers that were not submitted are counted too. */
    for (struct sim_chan *c = sim_chans; c; c = c->next)
        for (struct vesk_dma_tx *t = c->txs; t; t = t->next)
            n++;
    pthread_mutex_unlock(&chan_lock);
    return n;
}

struct vesk_dma_chan *kt4n_vesk_dma_request_channel(uint32_t cap, vesk_dma_filter_fn filter, void *param)
{
    /* The capability is only checked for being one of the two memset kinds; it plays no part in
       choosing the channel. */
    if (cap != kt4n_vesk_dma_cap_memset && cap != kt4n_vesk_dma_cap_memset_sg)
        return NULL;
    pthread_mutex_lock(&chan_lock);
    struct sim_chan *c = sim_chans;
    /* The filter runs with chan_lock held, so it must not call functions here that take that lock.
       Holding it keeps two requests from claiming the same channel. */
    for (; c; c = c->next)
        if (!c->busy && (!filter || filter(c->owner, c->index, c->name, param)))
            break;
    if (c)
        c->busy = 1;
    pthread_mutex_unlock(&chan_lock);
    return (struct vesk_dma_chan *)c;
}

void kt4n_vesk_dma_release_channel(struct vesk_dma_chan *chan)
{
    struct sim_chan *c = (struct sim_chan *)chan;
    if (!c)
        return;
    /* The channel stays busy until its transfers are gone, so the next holder cannot inherit them. */
    kt4n_vesk_dmaengine_terminate_all(chan);
    pthread_mutex_lock(&chan_lock);
    c->busy = 0;
    pthread_mutex_unlock(&chan_lock);
}

/* Takes over desc in either case: it is freed here if the allocation fails, otherwise it lives as
   long as the transfer. */
static struct vesk_dma_tx *tx_new(struct sim_chan *c, void *desc)
{
    struct vesk_dma_tx *t = calloc(1, sizeof(*t));
    if (!t) {
        c->ops->free_desc(c->ctx, desc);
        return NULL;
    }
    t->chan = c;
    t->desc = desc;
    pthread_mutex_lock(&chan_lock);
    t->next = c->txs; /* owned by the channel from here on */
    c->txs = t;
    pthread_mutex_unlock(&chan_lock);
    return t;
}

struct vesk_dma_tx *kt4n_vesk_dmaengine_prep_memset(struct vesk_dma_chan *chan, uint64_t dst, uint32_t value,
                                                    uint64_t size)
{
    struct sim_chan *c = (struct sim_chan *)chan;
    if (!c)
        return NULL;
    void *desc = c->ops->prep_memset(c->ctx, c->index, dst, value, size);
    return desc ? tx_new(c, desc) : NULL;
}

/* Has to come before the submit, since a submitted transfer can complete and be freed at any
   moment. */
void kt4n_vesk_dmaengine_set_tx_desc_cb(struct vesk_dma_tx *tx, void (*cb)(void *arg), void *arg)
{
    pthread_mutex_lock(&chan_lock);
    tx->cb = cb;
    tx->arg = arg;
    pthread_mutex_unlock(&chan_lock);
}

int32_t kt4n_vesk_dmaengine_submit(struct vesk_dma_tx *tx)
{
    if (!tx)
        return -VESK_EINVAL;
    struct sim_chan *c = tx->chan;
    pthread_mutex_lock(&chan_lock);
    /* The cookie and desc are held in locals because tx may already be completed and freed by the
       time start returns. */
    int32_t cookie = ++c->last_cookie;
    tx->cookie = cookie;
    tx->submitted = 1;
    void *desc = tx->desc;
    pthread_mutex_unlock(&chan_lock);
    c->ops->start(c->ctx, c->index, desc, tx);
    return cookie;
}

static bool unlink_tx(struct sim_chan *c, struct vesk_dma_tx *tx)
{
    /* Compares pointers without reading through tx, so a transfer that was already freed can be
       looked up. */
    for (struct vesk_dma_tx **p = &c->txs; *p; p = &(*p)->next)
        if (*p == tx) {
            *p = tx->next;
            return true;
        }
    return false;
}

void vesk_sim_dma_tx_done(struct vesk_dma_tx *tx)
{
    struct sim_chan *found = NULL;
    pthread_mutex_lock(&chan_lock);
    /* A transfer dropped by a terminate is gone: its late end is ignored. */
    for (struct sim_chan *c = sim_chans; c && !found; c = c->next)
        if (unlink_tx(c, tx))
            found = c;
    if (!found) {
        pthread_mutex_unlock(&chan_lock);
        return;
    }
    /* Keeping the highest cookie means that when 3 ends before 2, cookie 2 is reported complete as
       well. */
    if (tx->cookie > found->done_cookie)
        found->done_cookie = tx->cookie;
    /* Raised under the same lock that unlinked the transfer, so a terminate cannot miss it. A
       callback must not terminate or release its own channel, because that would wait for the
       callback itself. */
    found->in_callback++;
    pthread_mutex_unlock(&chan_lock);
    if (tx->cb)
        tx->cb(tx->arg);
    /* The descriptor is freed before in_callback drops, so a terminate returns only once this use
       of the channel's ops has ended. */
    found->ops->free_desc(found->ctx, tx->desc);
    free(tx);
    pthread_mutex_lock(&chan_lock);
    found->in_callback--;
    pthread_cond_broadcast(&chan_cond);
    pthread_mutex_unlock(&chan_lock);
}

int kt4n_vesk_dma_async_is_tx_complete(struct vesk_dma_chan *chan, int32_t cookie)
{
    struct sim_chan *c = (struct sim_chan *)chan;
    pthread_mutex_lock(&chan_lock);
    int done = c && c->done_cookie >= cookie;
    pthread_mutex_unlock(&chan_lock);
    /* Returns 0 for complete and 1 for not complete. With done_cookie 4, cookies up to 4 give 0
       and cookie 5 gives 1; a NULL channel gives 1. */
    return done ? 0 : 1;
}

void kt4n_vesk_dmaengine_terminate_all(struct vesk_dma_chan *chan)
{
    struct sim_chan *c = (struct sim_chan *)chan;
    if (!c)
        return;
    /* Called without chan_lock, so the back-end may report a completion from inside it without
       deadlocking. */
    c->ops->terminate(c->ctx, c->index);
    pthread_mutex_lock(&chan_lock);
    /* After this loop no completion callback of the channel is running, and the list is taken
       before the lock is released. */
    while (c->in_callback)
        pthread_cond_wait(&chan_cond, &chan_lock);
    struct vesk_dma_tx *list = c->txs;
    c->txs = NULL;
    pthread_mutex_unlock(&chan_lock);
    for (struct vesk_dma_tx *t = list, *next; t; t = next) {
        next = t->next;
        c->ops->free_desc(c->ctx, t->desc);
        free(t);
    }
}

/* ---- pages and scatter tables ---- */

static long pages_pinned;

long vesk_sim_pages_pinned(void) { return __atomic_load_n(&pages_pinned, __ATOMIC_SEQ_CST); }

struct vesk_page *kt4n_vesk_vmalloc_to_page(const void *addr) { return addr ? kt4n_vesk_virt_to_page(addr) : NULL; }

/* User memory is this process's memory in the simulation. */
int kt4n_vesk_get_user_pages_fast(uint64_t addr, int npages, int write, struct vesk_page **pages)
{
    (void)write;
    if (!addr || npages < 0 || !pages)
        return -VESK_EINVAL;
    uint64_t page = kt4n_vesk_page_size();
    /* Each entry is the start of one page: with 4096-byte pages, addr 0x12345 and npages 2 give
       0x12000 and 0x13000. */
    for (int i = 0; i < npages; i++)
        pages[i] = kt4n_vesk_virt_to_page((const void *)(uintptr_t)(addr + (uint64_t)i * page));
    __atomic_add_fetch(&pages_pinned, npages, __ATOMIC_SEQ_CST);
    return npages;
}

void kt4n_vesk_set_page_dirty_lock(struct vesk_page *page) { (void)page; }

void kt4n_vesk_put_page(struct vesk_page *page)
{
    /* Undoes one page of a kt4n_vesk_get_user_pages_fast call, so a caller puts every page it got
       for the count to return to its earlier value. */
    if (page)
        __atomic_sub_fetch(&pages_pinned, 1, __ATOMIC_SEQ_CST);
}

struct vesk_sg_table {
    struct vesk_scatterlist *sgl;
    uint32_t nents;
    uint64_t *bus; /* per entry while mapped */
};

struct vesk_sg_table *kt4n_vesk_sg_table_alloc(void) { return kt4n_vesk_kzalloc_kernel(sizeof(struct vesk_sg_table)); }

/* Releases only the table record; its entries must be freed first with kt4n_os_sg_free_table. */
void kt4n_vesk_sg_table_free(struct vesk_sg_table *table) { kt4n_vesk_kfree(table); }

/* One entry per page: the simulation merges nothing. */
int kt4n_os_sg_alloc_table_from_pages(struct vesk_sg_table *table, struct vesk_page **pages, uint32_t npages,
                                      uint64_t offset, uint64_t size, uint32_t gfp)
{
    (void)gfp;
    uint64_t page = kt4n_vesk_page_size();
    if (!table || !pages || !npages || offset >= page)
        return -VESK_EINVAL;
    struct vesk_sim_sg_entry *e = calloc(npages, sizeof(*e));
    if (!e)
        return -VESK_ENOMEM;
    uint64_t left = size;
    for (uint32_t i = 0; i < npages; i++) {
        /* Only the first page starts at the offset. With 4096-byte pages, offset 0x100 and size
           0x1800, two pages get lengths 0xF00 and 0x900. Pages beyond the size get length 0. */
        uint64_t start = i ? 0 : offset, len = page - start < left ? page - start : left;
        e[i].phys = (uint64_t)(uintptr_t)kt4n_vesk_page_address(pages[i]) + start;
        e[i].length = (uint32_t)len;
        left -= len;
    }
    table->sgl = vesk_sim_sg_create(e, npages);
    free(e);
    if (!table->sgl)
        return -VESK_ENOMEM;
    table->nents = npages;
    return 0;
}

void kt4n_os_sg_free_table(struct vesk_sg_table *table)
{
    if (!table)
        return;
    vesk_sim_sg_free(table->sgl);
    /* Clearing the pointer and count makes a second call harmless and lets the table be filled
       again. */
    table->sgl = NULL;
    table->nents = 0;
}

/* Returns the number of mapped entries, or 0 for an empty table or a failure, never a negative
   error. */
int kt4n_vesk_dma_map_sg(struct vesk_device *dev, struct vesk_sg_table *table)
{
    if (!table || !table->nents)
        return 0;
    struct vesk_scatterlist *sg = table->sgl;
    for (uint32_t i = 0; i < table->nents; i++, sg++) {
        sg->e.dma_address = kt4n_hal_dma_map(dev, 1, sg->e.phys, sg->e.length);
        sg->e.dma_length = sg->e.length;
        if (!sg->e.dma_address) {
            /* Entry i has no mapping, so only the ones before it are released; a failed call
               leaves no mapping behind. */
            for (uint32_t j = 0; j < i; j++)
                kt4n_hal_dma_unmap(dev, table->sgl[j].e.dma_address);
            return 0;
        }
    }
    return (int)table->nents;
}

void kt4n_vesk_dma_unmap_sg(struct vesk_device *dev, struct vesk_sg_table *table)
{
    for (uint32_t i = 0; table && i < table->nents; i++)
        if (table->sgl[i].e.dma_address)
            kt4n_hal_dma_unmap(dev, table->sgl[i].e.dma_address);
}

void kt4n_vesk_dma_sync_sg_for_device(struct vesk_device *dev, struct vesk_sg_table *table)
{
    (void)dev;
    (void)table;
}

struct vesk_scatterlist *kt4n_vesk_sg_table_list(struct vesk_sg_table *table, uint32_t *nents)
{
    if (nents)
        *nents = table ? table->nents : 0;
    return table ? table->sgl : NULL;
}

struct vesk_dma_tx *kt4n_vesk_dmaengine_prep_memset_sg(struct vesk_dma_chan *chan, struct vesk_sg_table *table,
                                                       uint32_t value, unsigned long flags)
{
    (void)flags;
    struct sim_chan *c = (struct sim_chan *)chan;
    /* prep_memset_sg is an optional operation, unlike prep_memset, which is called without a
       check. */
    if (!c || !table || !c->ops->prep_memset_sg)
        return NULL;
    void *desc = c->ops->prep_memset_sg(c->ctx, c->index, table->sgl, table->nents, value);
    return desc ? tx_new(c, desc) : NULL;
}
