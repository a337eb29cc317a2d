/*
 * Fill requests: segments filled with a 32-bit value through an AXI DMA
 * channel of the dmaengine framework. One descriptor is prepared per
 * segment, all are submitted, and the call waits once for the last
 * completion callback.
 *
 * A wait that times out stops the channel before anything of the request is
 * released: once the terminate returns no callback can run, so the record,
 * its completion and the mappings are freed with nothing left to use them.
 */
#include "kt4n_veskdma.h"

#include "kt4n_hal.h"
#include "veskdma_utils.h"

/* The time this stands for depends on the kernel's tick rate: 60 seconds at HZ=1000, 240 seconds
   at HZ=250. Each batch waits up to this long, so a request split into several batches can take a
   multiple of it. */
#define FILL_WAIT_JIFFIES 60000 /* jiffies, not milliseconds */
/* For AXI channels the filter ignores the direction. It matters at the end of a memset request,
   where veskdma_cleanup unmaps segments only for FILL_DIR_HOST. */
#define FILL_DIR_HOST 1
#define FILL_DIR_DEVICE 2
#define PCIE_WRITE_CHANNELS 8u
#define PCIE_CHANNELS 16u

#define DBG_INFO 0x402u

/* Parallel arrays with one entry per prepared descriptor. For host segments addr holds the bus
   address plus gtt_base, not the caller's pointer, so the base has to come off again before
   unmapping. */
struct veskdma_memset_cleanup_data {
    uint64_t *addr;
    int32_t *size;
};

/* Parallel arrays with one entry per prepared descriptor. pages is the number of pages in the
   matching page_array entry, and from_vmalloc records whether those pages were merely looked up or
   pinned and so need a put. */
struct veskdma_slave_cleanup_data {
    uint8_t *from_vmalloc;
    int32_t *pages;
    struct vesk_sg_table **table;
    struct vesk_page ***page_array;
};

/* The record of one request, passed as argument to each descriptor's callback, so it must outlive
   them. prepared only grows and indexes txs and the per-segment arrays; pending counts the
   callbacks still due for the current batch and is decremented under lock. Exactly one of memset
   and slave is set, according to kind. */
struct veskdma_cleanup_data {
    int pending;
    int prepared;
    struct vesk_spinlock *lock;
    struct vesk_completion *done;
    int direction;
    uint32_t kind;
    struct vesk_device *dev;
    struct veskdma_memset_cleanup_data *memset;
    struct veskdma_slave_cleanup_data *slave;
    struct vesk_dma_tx **txs;
};

/* Decides whether one offered channel suits the request: it must belong to the requesting device
   and carry the name that goes with the DMA type. arg is the veskdma_filter_param that
   veskdma_fill_begin hands to the channel request. */
bool veskdma_channel_filter(struct vesk_device *owner, uint32_t index, const char *name, void *arg)
{
    const struct veskdma_filter_param *p = arg;

    if (!name || !p || p->dev != owner)
        return false;
    vdma_dbg(DBG_INFO, p->dev, "private: %s, dma_type: %d\n", name, p->dma_type);
    switch (p->dma_type) {
    case FILL_DMA_TYPE_AXI:
        return !kt4n_vesk_strcmp(name, "vesk-dma");
    case FILL_DMA_TYPE_AXI_REMAP:
        return !kt4n_vesk_strcmp(name, "vesk-dmar");
    case FILL_DMA_TYPE_PCIE:
        if (kt4n_vesk_strcmp(name, "vesk-pdma"))
            return false;
        /* Direction 1 takes channels 0 to 7 and direction 0 takes 8 to 15, so index 7 matches only
           the former, index 8 only the latter, and index 16 neither. */
        return (p->direction == 1 && index < PCIE_WRITE_CHANNELS) ||
               (p->direction == 0 && index >= PCIE_WRITE_CHANNELS && index < PCIE_CHANNELS);
    default:
        return false;
    }
}

/* Frees the arrays but not what their entries point to; veskdma_cleanup must have released the
   tables and pages first. It is also reached from a half-made allocation, so the frees have to
   accept NULL arrays. */
static void veskdma_slave_cleanup_data_free(struct veskdma_slave_cleanup_data *sd)
{
    if (!sd)
        return;
    kt4n_vesk_kvfree(sd->from_vmalloc);
    kt4n_vesk_kvfree(sd->pages);
    kt4n_vesk_kvfree(sd->table);
    kt4n_vesk_kvfree(sd->page_array);
    kt4n_vesk_kfree(sd);
}

static struct veskdma_slave_cleanup_data *veskdma_slave_cleanup_data_alloc(size_t n)
{
    struct veskdma_slave_cleanup_data *sd = kt4n_vesk_kzalloc_kernel(sizeof(*sd));

    if (!sd)
        return NULL;
    sd->from_vmalloc = kt4n_vesk_kvzalloc_kernel(n);
    sd->pages = kt4n_vesk_kvzalloc_kernel(sizeof(*sd->pages) * n);
    sd->table = kt4n_vesk_kvzalloc_kernel(sizeof(*sd->table) * n);
    sd->page_array = kt4n_vesk_kvzalloc_kernel(sizeof(*sd->page_array) * n);
    if (!sd->from_vmalloc || !sd->pages || !sd->table || !sd->page_array) {
        veskdma_slave_cleanup_data_free(sd);
        return NULL;
    }
    return sd;
}

/* Undoes an allocation that stopped at any point as well as a complete one, relying on the record
   having been zeroed. It does not unmap or unpin anything: once descriptors have been prepared,
   veskdma_cleanup has to run before it, because the addresses needed for that are lost here. */
static void veskdma_cleanup_data_free(struct veskdma_cleanup_data *cd)
{
    if (!cd)
        return;
    if (cd->memset) {
        kt4n_vesk_kvfree(cd->memset->addr);
        kt4n_vesk_kvfree(cd->memset->size);
        kt4n_vesk_kfree(cd->memset);
    }
    veskdma_slave_cleanup_data_free(cd->slave);
    kt4n_vesk_kvfree(cd->txs);
    if (cd->done)
        kt4n_vesk_completion_free(cd->done);
    if (cd->lock)
        kt4n_vesk_spinlock_free(cd->lock);
    kt4n_vesk_kfree(cd);
}

static struct veskdma_cleanup_data *
veskdma_cleanup_data_alloc(struct vesk_device *dev, uint32_t kind, int direction, uint32_t count)
{
    struct veskdma_cleanup_data *cd = kt4n_vesk_kzalloc_kernel(sizeof(*cd));
    /* The arrays hold one entry for each segment, which is enough because a segment yields at most
       one descriptor. */
    size_t n = count ? count : 1;

    if (!cd) {
        vdma_err(dev, "alloc dma cleanup_data failed\n");
        return NULL;
    }
    cd->dev = dev;
    cd->kind = kind;
    cd->direction = direction;
    cd->lock = kt4n_vesk_spinlock_alloc();
    if (!cd->lock) {
        vdma_err(dev, "alloc dma cleanup_lock failed\n");
        goto fail;
    }
    cd->done = kt4n_vesk_completion_alloc();
    if (!cd->done) {
        vdma_err(dev, "alloc dma cleanup_event failed\n");
        goto fail;
    }
    cd->txs = kt4n_vesk_kvzalloc_kernel(sizeof(*cd->txs) * n);
    if (!cd->txs) {
        vdma_err(dev, "alloc dma tx_descs failed\n");
        goto fail;
    }
    /* The pointer left NULL here is used later: veskdma_cleanup picks its way of releasing
       segments by whether slave is set. */
    if (kind == kt4n_vesk_dma_cap_memset_sg) {
        cd->slave = veskdma_slave_cleanup_data_alloc(n);
    } else {
        cd->memset = kt4n_vesk_kzalloc_kernel(sizeof(*cd->memset));
        if (cd->memset) {
            cd->memset->addr = kt4n_vesk_kvzalloc_kernel(sizeof(uint64_t) * n);
            cd->memset->size = kt4n_vesk_kvzalloc_kernel(sizeof(int32_t) * n);
        }
    }
    /* The memset side needs the struct and both arrays, while the slave allocator already returns
       NULL if any of its arrays is missing. */
    if (kind == kt4n_vesk_dma_cap_memset_sg
            ? !cd->slave
            : !cd->memset || !cd->memset->addr || !cd->memset->size) {
        vdma_err(dev, "alloc dma cleanup_data data failed\n");
        goto fail;
    }
    return cd;
fail:
    veskdma_cleanup_data_free(cd);
    return NULL;
}

static void veskdma_callback(void *arg)
{
    struct veskdma_cleanup_data *cd = arg;
    /* Callbacks may run in interrupt context and close together. Decrementing and reading the
       counter in one locked step lets a single callback see zero, so a batch of three counts 2, 1,
       0 and completes once. */
    unsigned long flags = kt4n_vesk_spin_lock_irqsave(cd->lock);
    int left = --cd->pending;

    kt4n_vesk_spin_unlock_irqrestore(cd->lock, flags);
    if (!left)
        kt4n_vesk_complete(cd->done);
}

/* Submits the prepared descriptors from first on, then waits once for all
 * of them. */
static int32_t veskdma_submit_transfer(struct vesk_dma_chan *chan, struct veskdma_cleanup_data *cd,
                                       int first)
{
    int32_t cookie = 0;

    /* Descriptors below first ran in an earlier batch and must not be submitted again. If one
       submission fails, those before it may already be running; the caller's veskdma_fill_end then
       terminates the channel. */
    for (int i = first; i < cd->prepared; i++) {
        cookie = kt4n_vesk_dmaengine_submit(cd->txs[i]);
        if (cookie < 0) {
            vdma_err(cd->dev, "submit transfer failed\n");
            return -5;
        }
    }
    /* The wait returns zero only when the time has run out. It ends early once pending reaches
       zero, which is why pending has to equal the number of descriptors in this batch. */
    if (!kt4n_vesk_wait_for_completion_timeout(cd->done, FILL_WAIT_JIFFIES)) {
        vdma_err(cd->dev, "transfer timeout\n");
        return -2;
    }
    /* The callbacks only say that the descriptors ended, so the channel is also asked about the
       last cookie. The dmaengine status for a completed transfer is zero, so any other value is an
       error. */
    if (kt4n_vesk_dma_async_is_tx_complete(chan, cookie)) {
        vdma_err(cd->dev, "transfer not complete\n");
        return -999;
    }
    vdma_dbg(DBG_INFO, cd->dev, "transfer complete\n");
    return 0;
}

/* Host segments were mapped for the device: their mappings go once the
 * channel has stopped. Only prepared segments are touched. */
static void veskdma_put_pages(struct vesk_page **pages, int count)
{
    /* The device wrote to these pages without the CPU's page tables noticing, so they are marked
       dirty or the new contents could be lost on reclaim. That must come before the put, which may
       drop the last reference. */
    for (int i = 0; i < count; i++) {
        kt4n_vesk_set_page_dirty_lock(pages[i]);
        kt4n_vesk_put_page(pages[i]);
    }
}

/* What one scatter-gather buffer holds, released in reverse order: the
 * table's mapping and entries, the table, the pinned pages (vmalloc pages
 * are not pinned), the page array. */
static void release_sg_buffer(struct vesk_device *dev, struct vesk_sg_table *table, bool mapped,
                              bool filled, struct vesk_page **pages, int pinned, bool from_vmalloc)
{
    /* The two flags tell how far preparation got: neither is set when the table is missing or
       could not be filled, only filled when mapping failed, and both from a successful mapping on. */
    if (mapped)
        kt4n_vesk_dma_unmap_sg(dev, table);
    if (filled)
        kt4n_os_sg_free_table(table);
    kt4n_vesk_sg_table_free(table);
    if (!from_vmalloc && pages)
        veskdma_put_pages(pages, pinned);
    kt4n_vesk_kvfree(pages);
}

static void veskdma_cleanup(struct veskdma_cleanup_data *cd, uint64_t gtt_base)
{
    if (cd->slave) {
        /* The loop stops at prepared, not at the segment count: a segment that failed has already
           released its own resources and has no entry here. */
        for (int i = 0; i < cd->prepared; i++)
            release_sg_buffer(cd->dev, cd->slave->table[i], true, true, cd->slave->page_array[i],
                              cd->slave->pages[i], cd->slave->from_vmalloc[i]);
        return;
    }
    if (cd->direction != FILL_DIR_HOST)
        return;
    /* An unmap must repeat the bus address and length of its mapping, so gtt_base is subtracted
       and the size rounded up again. With 4096-byte pages a size of 5000 gives 8192 both times.
       Device addresses were never mapped and do not get here. */
    for (int i = 0; i < cd->prepared; i++)
        kt4n_vesk_dma_unmap_page(cd->dev, cd->memset->addr[i] - gtt_base,
                                 kt4n_vesk_page_align((uint64_t)cd->memset->size[i]));
}

/* The request record and a channel of the AXI controller: 0, -3 or -4. */
static int32_t veskdma_fill_begin(uint32_t kind, struct veskdma_filter_param *param, uint32_t count,
                                  struct veskdma_cleanup_data **cd, struct vesk_dma_chan **chan)
{
    /* kind only shapes the record; the channel is requested with the plain memset capability for
       both kinds of fill. On a non-zero return the caller owns neither record nor channel and must
       not call veskdma_fill_end. */
    struct vesk_device *dev = param->dev;

    kt4n_vesk_dma_set_mask_64(dev);
    *cd = veskdma_cleanup_data_alloc(dev, kind, param->direction, count);
    if (!*cd) {
        vdma_err(dev, "request dma cleanup_data failed\n");
        return -3;
    }
    *chan = kt4n_vesk_dma_request_channel(kt4n_vesk_dma_cap_memset, veskdma_channel_filter, param);
    if (!*chan) {
        vdma_err(dev, "request dma channel failed\n");
        veskdma_cleanup_data_free(*cd);
        return -4;
    }
    return 0;
}

/* Every descriptor of the controller reads the one fill buffer, which a
 * preparation rewrites with its value: before segment i takes another value,
 * what was prepared with the last one runs. */
static int32_t veskdma_fill_value_change(struct veskdma_cleanup_data *cd,
                                         struct vesk_dma_chan *chan, int *first,
                                         const uint32_t *value, uint32_t i)
{
    int32_t ret;

    /* The first test also guards the second: for segment 0 nothing is prepared, so value[i - 1] is
       not read. With values 7, 7, 9, segment 1 passes straight through, while at segment 2
       prepared is 2 and first is 0, so descriptors 0 and 1 run before the 9 is prepared.
       Alternating values cost one full wait per segment. */
    if (cd->prepared <= *first || value[i] == value[i - 1])
        return 0;
    ret = veskdma_submit_transfer(chan, cd, *first);
    *first = cd->prepared;
    /* Without this, a completion left over from the finished batch could let the next wait return
       before its own descriptors are done. */
    kt4n_vesk_reinit_completion(cd->done);
    return ret;
}

/* Submits what is left, then stops the channel before the record goes:
 * after a time-out the engine may still be running, and its callback would
 * use the record. */
static int32_t veskdma_fill_end(struct veskdma_cleanup_data *cd, struct vesk_dma_chan *chan,
                                int32_t ret, int first, uint64_t gtt_base)
{
    /* After an error the descriptors still waiting are dropped unsubmitted. Batches run earlier at
       a value change stay in effect, so a failed request may have filled some of its leading
       segments. */
    if (!ret)
        ret = veskdma_submit_transfer(chan, cd, first);
    /* The order matters: mappings and pinned pages may go only when the engine no longer writes to
       them, and veskdma_cleanup reads the record that is freed last. */
    kt4n_vesk_dmaengine_terminate_all(chan);
    kt4n_vesk_dma_release_channel(chan);
    veskdma_cleanup(cd, gtt_base);
    veskdma_cleanup_data_free(cd);
    return ret;
}

int32_t kt4n_veskdma_memset(struct vesk_device *dev, uint64_t *addr, uint32_t *value, int32_t *size,
                            uint32_t count, uint8_t is_dev_addr)
{
    struct veskdma_filter_param param = {dev, is_dev_addr ? FILL_DIR_DEVICE : FILL_DIR_HOST,
                                         FILL_DMA_TYPE_AXI};
    struct veskdma_cleanup_data *cd;
    struct vesk_dma_chan *chan;
    int32_t ret = 0;
    int first = 0; /* the first descriptor not yet submitted */
    /* This runs before the parameter check below, so it has to cope with a NULL dev itself. */
    uint64_t gtt_base = dev ? kt4n_hal_get_gtt_dev_base(dev) : 0;

    if (!dev || (count && (!addr || !value || !size))) {
        vdma_printk(VESK_KERN_ERR, "invalid params\n");
        return -1;
    }
    ret = veskdma_fill_begin(kt4n_vesk_dma_cap_memset, &param, count, &cd, &chan);
    if (ret)
        return ret;
    for (uint32_t i = 0; i < count; i++) {
        struct vesk_dma_tx *tx;

        ret = veskdma_fill_value_change(cd, chan, &first, value, i);
        if (ret)
            break;

        uint64_t target = addr[i];

        /* The size is tested first, so the sum is only formed with a positive size. The last test
           catches a wrap past the top of the address space: 0xfffffffffffff000 plus 0x2000 gives
           0x1000, which is below the start. */
        if (size[i] <= 0 || !addr[i] || addr[i] + (uint64_t)size[i] < addr[i]) {
            vdma_err(dev, "segment %d: address %#llx size %d cannot be filled\n", (int)i,
                     (unsigned long long)addr[i], size[i]);
            ret = -1;
            break;
        }
        if (!is_dev_addr) {
            const void *va = (const void *)(uintptr_t)addr[i];
            /* The whole segment is mapped from the page of its first byte, so a host address must
               lie in the kernel's linear mapping and be physically contiguous. Vmalloc and user
               buffers have to go through kt4n_veskdma_memset_sg, which collects their pages one by
               one. */
            uint64_t bus = kt4n_vesk_dma_map_page(dev, kt4n_vesk_virt_to_page(va),
                                                  kt4n_vesk_offset_in_page(va),
                                                  kt4n_vesk_page_align((uint64_t)size[i]));

            if (!bus) {
                vdma_err(dev, "dma prepare meset failed\n");
                ret = -1;
                break;
            }
            /* The engine reaches host memory through a window starting at gtt_base, so its address
               is the bus address shifted by that base. */
            target = bus + gtt_base;
        }
        tx = kt4n_vesk_dmaengine_prep_memset(chan, target, value[i], (uint64_t)size[i]);
        if (!tx) {
            vdma_err(dev, "tx is null\n");
            /* This segment is not in the record yet, so veskdma_cleanup would miss its mapping; it
               has to be undone here. */
            if (!is_dev_addr)
                kt4n_vesk_dma_unmap_page(dev, target - gtt_base,
                                         kt4n_vesk_page_align((uint64_t)size[i]));
            vdma_err(dev, "dma prepare meset failed\n");
            ret = -1;
            break;
        }
        /* Indexing by i matches the prepared index used in veskdma_cleanup, because any segment
           that fails ends the loop. Skipping a bad segment instead would put the two out of step. */
        cd->memset->addr[i] = target;
        cd->memset->size[i] = size[i];
        kt4n_vesk_dmaengine_set_tx_desc_cb(tx, veskdma_callback, cd);
        cd->txs[cd->prepared++] = tx;
        /* No lock is taken: the descriptors being counted are not submitted yet, and the previous
           batch has been waited for, so no callback changes the counter meanwhile. */
        cd->pending++;
    }
    return veskdma_fill_end(cd, chan, ret, first, gtt_base);
}

/* The pages of one buffer in *pages: resolved one by one from vmalloc space,
 * or pinned when they are user pages. */
static int veskdma_get_pages(struct vesk_device *dev, uint64_t addr, int count, bool from_vmalloc,
                             struct vesk_page **pages)
{
    uint64_t page = kt4n_vesk_page_size();
    int got;

    if (!dev || !addr)
        return -1;
    if (from_vmalloc) {
        for (int i = 0; i < count; i++) {
            /* Neighbouring vmalloc pages need not be physically adjacent, so each is looked up
               from its own page-aligned address. With 0x1000-byte pages, address 0x12345 gives
               0x12000, then 0x13000. The lookup takes no reference, which is why a failure has
               nothing to put back. */
            uint64_t va = (addr & ~(page - 1)) + (uint64_t)i * page;

            pages[i] = kt4n_vesk_vmalloc_to_page((const void *)(uintptr_t)va);
            if (!pages[i]) {
                vdma_err(dev, "vmalloc to pages failed, virtual_addr: %#llx\n",
                         (unsigned long long)va);
                return -1;
            }
        }
        return 0;
    }
    /* This pins pages of the current process, so the request must be made in the context of the
       process that owns the buffer. */
    got = kt4n_vesk_get_user_pages_fast(addr & ~(page - 1), count, 1, pages);
    if (got != count) {
        vdma_err(dev, "get_user_pages_fast failed, ret: %d, num_pages: %d, addr: %#llx", got, count,
                 (unsigned long long)addr);
        /* Fewer pages than asked for may have been pinned: with 2 of 4, those two are released
           here, while a negative result means there are none. The caller then only frees the
           array. */
        if (got > 0)
            veskdma_put_pages(pages, got);
        return -1;
    }
    return 0;
}

/* One buffer: its pages, a mapped scatter table over them and a descriptor
 * stored in the request; -1 after releasing what this buffer took. */
static int veskdma_prepare_memset_sg(struct veskdma_cleanup_data *cd, struct vesk_dma_chan *chan,
                                     uint64_t addr, uint32_t value, int32_t size)
{
    struct vesk_device *dev = cd->dev;
    uint64_t page = kt4n_vesk_page_size(), offset = addr % page;
    bool from_vmalloc = kt4n_vesk_is_vmalloc_addr((const void *)(uintptr_t)addr);
    struct vesk_sg_table *table;
    struct vesk_page **pages;
    struct vesk_dma_tx *tx;
    int count, ret;

    if (size <= 0 || !addr || addr + (uint64_t)size < addr) {
        vdma_err(dev, "buffer %#llx size %d cannot be filled\n", (unsigned long long)addr, size);
        return -1;
    }
    /* The offset counts because a small buffer can straddle a page boundary: with 0x1000-byte
       pages, address 0x1ff0 and size 0x20 give offset 0xff0 and (0xff0 + 0x20 + 0xfff) / 0x1000 =
       2 pages. */
    count = (int)((offset + (uint64_t)size + page - 1) / page);
    vdma_dbg(0x401u, dev, "num_pages: %d, offset: %llx\n", count, (unsigned long long)offset);
    pages = kt4n_vesk_kvzalloc_kernel(sizeof(*pages) * (size_t)count);
    if (!pages) {
        vdma_err(dev, "alloc pages failed\n");
        return -1;
    }
    if (veskdma_get_pages(dev, addr, count, from_vmalloc, pages)) {
        vdma_err(dev, "get pages failed\n");
        /* veskdma_get_pages has already dropped whatever it pinned, so only the array is freed;
           going through release_sg_buffer would put the pages twice. */
        kt4n_vesk_kvfree(pages);
        return -1;
    }
    table = kt4n_vesk_sg_table_alloc();
    if (!table) {
        vdma_err(dev, "failed to alloc sg_table.\n");
        release_sg_buffer(dev, NULL, false, false, pages, count, from_vmalloc);
        return -1;
    }
    ret = kt4n_os_sg_alloc_table_from_pages(table, pages, (uint32_t)count, offset, (uint64_t)size,
                                            vesk_gfp_kernel);
    if (ret) {
        vdma_err(
            dev,
            "sg_alloc_table_from_pages failed, ret: %d, num_pages: %d, offset: %#llx, size: %#x\n",
            ret, count, (unsigned long long)offset, (unsigned)size);
        /* A table that could not be filled counts as not filled, so only the table itself, the
           pages and their array are released. */
        release_sg_buffer(dev, table, false, false, pages, count, from_vmalloc);
        return -1;
    }
    if (!kt4n_vesk_dma_map_sg(dev, table)) {
        vdma_err(dev, "dma map sg_list failed\n");
        release_sg_buffer(dev, table, false, true, pages, count, from_vmalloc);
        return -1;
    }
    kt4n_vesk_dma_sync_sg_for_device(dev, table);
    tx = kt4n_vesk_dmaengine_prep_memset_sg(chan, table, value, 0);
    if (!tx) {
        vdma_err(dev, "tx is null\n");
        release_sg_buffer(dev, table, true, true, pages, count, from_vmalloc);
        return -1;
    }
    /* From here on the record owns the buffer's resources and veskdma_cleanup releases them. All
       entries, the descriptor included, use the same index, so prepared must be raised only after
       the others are stored. */
    cd->slave->from_vmalloc[cd->prepared] = from_vmalloc;
    cd->slave->pages[cd->prepared] = count;
    cd->slave->table[cd->prepared] = table;
    cd->slave->page_array[cd->prepared] = pages;
    kt4n_vesk_dmaengine_set_tx_desc_cb(tx, veskdma_callback, cd);
    cd->txs[cd->prepared++] = tx;
    cd->pending++;
    return 0;
}

int32_t kt4n_veskdma_memset_sg(struct vesk_device *dev, uint64_t *addr, uint32_t *value,
                               int32_t *size, uint32_t count)
{
    /* Buffers here are always host memory given by virtual address. The direction has no effect on
       cleanup, which follows the slave branch for this kind. */
    struct veskdma_filter_param param = {dev, FILL_DIR_HOST, FILL_DMA_TYPE_AXI};
    struct veskdma_cleanup_data *cd;
    struct vesk_dma_chan *chan;
    int32_t ret = 0;
    int first = 0;

    if (!dev || (count && (!addr || !value || !size))) {
        vdma_printk(VESK_KERN_ERR, "invalid params\n");
        return -1;
    }
    ret = veskdma_fill_begin(kt4n_vesk_dma_cap_memset_sg, &param, count, &cd, &chan);
    if (ret)
        return ret;
    for (uint32_t i = 0; i < count && !ret; i++) {
        ret = veskdma_fill_value_change(cd, chan, &first, value, i);
        if (ret)
            break;
        /* A failed buffer has released its own pages and table, so the loop can simply end and
           veskdma_fill_end deals with the buffers prepared before it. */
        if (veskdma_prepare_memset_sg(cd, chan, addr[i], value[i], size[i])) {
            vdma_err(dev, "prepare memset_sg failed");
            ret = -1;
        }
    }
    /* The base is 0 because it only serves the memset branch of veskdma_cleanup; here the mappings
       are undone through their scatter tables. */
    return veskdma_fill_end(cd, chan, ret, first, 0);
}
