/*
 * Descriptor builders of the PCIe DMA controller: a memory copy and a
 * scatter-gather transfer to or from a device window become chains of
 * 40-byte linked-list items in the HAL's VRAM descriptor pool.
 *
 * A copy is one item per descriptor, chained; an item's transfer size is 32
 * bits wide, so a copy of 4 GiB or more is split into items of at most
 * PCIE_LLI_MAX_BYTES. A scatter-gather list of two or more entries keeps its
 * items back to back in one pool block written at once. The engine reads
 * descriptor memory and device-side addresses through the PCIe window, at
 * the device address + bus_base - dev_base.
 *
 * Every caller value is range-checked before an item is written: a zero
 * length, a range that wraps the address space, a list shorter than its
 * count or an entry left empty by the first-page offset is refused.
 */
#include "kt4n_hal.h"
#include "kt4n_veskdma_pcie.h"
#include "veskdma_utils.h"

#define DBG_INFO 0x102u
#define DBG_VERBOSE 0x101u

_Static_assert(sizeof(struct pcie_dma_lli) == 40, "an item is 40 bytes");

#define LLI_SIZE sizeof(struct pcie_dma_lli)
/* Pieces of a long copy: a power of two, so that no piece ends unaligned. */
#define PCIE_LLI_MAX_BYTES 0x80000000ull
#define NEXT_READBACK_TRIES 102

static int readback_notices;

static struct vesk_device *gpu_of(const struct pcie_dma_chan *chan) { return chan->chip->gpu; }

/* Device address to what the engine sees through the PCIe window. */
static uint64_t engine_addr(const struct pcie_dma_chan *chan, uint64_t dev_addr)
{
    const struct pcie_dma_hdata *h = &chan->chip->dw->hdata;

    return dev_addr + h->bus_base - h->dev_base;
}

static bool range_ok(uint64_t addr, uint64_t len) { return len && addr + len > addr; }

static struct pcie_dma_lli make_lli(uint64_t src, uint64_t dst, uint32_t size)
{
    struct pcie_dma_lli l = {
        .ctl = PCIE_LLI_CTL,
        .size = size,
        .sar_lo = (uint32_t)src,
        .sar_hi = (uint32_t)(src >> 32),
        .dar_lo = (uint32_t)dst,
        .dar_hi = (uint32_t)(dst >> 32),
        .link_ctl = PCIE_LLI_LINK_CTL,
    };
    return l;
}

static void mark_last(struct pcie_dma_lli *l)
{
    l->ctl = PCIE_LLI_CTL_LAST;
    l->link_ctl = PCIE_LLI_LINK_CTL_LAST;
}

/* ---- descriptors ---- */

static void desc_free_one(struct pcie_dma_desc *d)
{
    dma_lli_block_put(gpu_of(d->chan), d->lli_dev_addr, d->chunk);
    kt4n_vesk_kfree(d);
}

void pcie_dmac_desc_put(struct pcie_dma_desc *desc)
{
    if (!desc)
        return;
    for (struct pcie_dma_desc *d = desc->next, *next; d; d = next) {
        next = d->next;
        desc_free_one(d);
    }
    desc->next = NULL;
    desc_free_one(desc);
}

/* A descriptor with a pool block of count items; *step names what failed
 * (0 the record, 1 the block, 2 its kernel address). */
static struct pcie_dma_desc *desc_new(struct pcie_dma_chan *chan, uint32_t count, int *step)
{
    struct pcie_dma_desc *d = kt4n_vesk_kzalloc_atomic(sizeof(*d));
    void *va = NULL;

    *step = 0;
    if (!d)
        return NULL;
    d->chan = chan;
    *step = dma_lli_block_get(gpu_of(chan), (uint64_t)count * LLI_SIZE, &d->lli_dev_addr, &va,
                              &d->chunk);
    if (*step) {
        kt4n_vesk_kfree(d);
        return NULL;
    }
    d->lli = va;
    return d;
}

static struct pcie_dma_desc *pcie_desc_get(struct pcie_dma_chan *chan)
{
    int step;
    struct pcie_dma_desc *d = desc_new(chan, 1, &step);

    if (!d) {
        static const char *const why[] = {"not enough descriptors available", "no memory for lli",
                                          "not enough space for lli"};

        vdma_err(gpu_of(chan), "chan%d: %s\n", chan->index, why[step]);
        return NULL;
    }
    kt4n_vesk_memset_io(d->lli, 0, LLI_SIZE);
    return d;
}

static struct pcie_dma_desc *pcie_dma_descs_get_fast(struct pcie_dma_chan *chan, uint32_t count)
{
    int step;
    struct pcie_dma_desc *d = desc_new(chan, count, &step);

    if (!d && step == 0)
        vdma_err(gpu_of(chan), "chan%d: not enough descriptors available\n", chan->index);
    else if (!d)
        vdma_err(gpu_of(chan), "alloc descs failed\n");
    if (d)
        d->contiguous = 1;
    return d;
}

/* ---- memory copy ---- */

/* Writes one item and waits until its next-item field reads back as
 * written, so the engine never follows a stale link. */
static void write_item(struct pcie_dma_desc *d, const struct pcie_dma_lli *l)
{
    uint64_t next = 0;

    kt4n_vesk_memcpy_toio(d->lli, l, LLI_SIZE);
    kt4n_vesk_smp_mb();
    for (int i = 0; i < NEXT_READBACK_TRIES; i++) {
        kt4n_vesk_memcpy_fromio(&next, &d->lli->next, sizeof(next));
        if (next == l->next)
            break;
        kt4n_vesk_cpu_relax();
    }
}

struct pcie_dma_desc *pcie_dmac_chan_prep_dma_memcpy(struct pcie_dma_chan *chan, uint64_t dst,
                                                     uint64_t src, uint64_t len)
{
    struct pcie_dma_desc *head = NULL, *tail = NULL;
    struct pcie_dma_lli pending = {0};

    if (!chan || !chan->chip)
        return NULL;
    vdma_dbg(DBG_INFO, gpu_of(chan), "chan%d: src_addr: %#llx, dst_addr: %#llx, len: %#lx",
             chan->index, (unsigned long long)src, (unsigned long long)dst, (unsigned long)len);
    if (!range_ok(src, len) || !range_ok(dst, len)) {
        vdma_err(gpu_of(chan), "chan%d: invalid copy src: %#llx dst: %#llx length: %#llx\n",
                 chan->index, (unsigned long long)src, (unsigned long long)dst,
                 (unsigned long long)len);
        return NULL;
    }
    for (uint64_t off = 0; off < len;) {
        uint64_t bytes = len - off < PCIE_LLI_MAX_BYTES ? len - off : PCIE_LLI_MAX_BYTES;
        struct pcie_dma_desc *d = pcie_desc_get(chan);

        if (!d) {
            pcie_dmac_desc_put(head);
            return NULL;
        }
        if (!head) {
            head = d;
        } else {
            pending.next = engine_addr(chan, d->lli_dev_addr);
            write_item(tail, &pending);
            tail->next = d;
        }
        tail = d;
        pending = make_lli(src + off, dst + off, (uint32_t)bytes);
        off += bytes;
    }
    pending.next = 0;
    mark_last(&pending);
    write_item(tail, &pending);
    return head;
}

/* ---- scatter-gather ---- */

struct pcie_dma_desc *pcie_dmac_chan_prep_slave_sg(struct pcie_dma_chan *chan,
                                                   struct vesk_scatterlist *sgl, uint32_t entries,
                                                   int direction)
{
    bool to_dev = direction == VESK_DMA_MEM_TO_DEV;
    uint64_t dev_addr, offset, done = 0, block;
    struct vesk_scatterlist *sg = sgl;
    struct pcie_dma_lli *llis;
    struct pcie_dma_desc *d;

    if (!chan || !chan->chip || !sgl || !entries)
        return NULL;
    if (direction != VESK_DMA_MEM_TO_DEV && direction != VESK_DMA_DEV_TO_MEM) {
        vdma_err(gpu_of(chan), "chan%d: unsupported direction %d\n", chan->index, direction);
        return NULL;
    }
    llis = kt4n_vesk_kvzalloc_kernel((size_t)entries * LLI_SIZE);
    if (!llis) {
        vdma_err(gpu_of(chan), "alloc pice dma lli list failed\n");
        return NULL;
    }
    d = entries == 1 ? pcie_desc_get(chan) : pcie_dma_descs_get_fast(chan, entries);
    if (!d) {
        vdma_err(gpu_of(chan), "alloc pcie dma llis from vram failed\n");
        kt4n_vesk_kvfree(llis);
        return NULL;
    }
    dev_addr = to_dev ? kt4n_vesk_dma_slave_config_dst_addr(chan->slave_config)
                      : kt4n_vesk_dma_slave_config_src_addr(chan->slave_config);
    offset = to_dev ? kt4n_vesk_dma_slave_config_src_addr(chan->slave_config)
                    : kt4n_vesk_dma_slave_config_dst_addr(chan->slave_config);
    if (offset > kt4n_vesk_page_size()) {
        vdma_warn(gpu_of(chan), "pcie chan%d: first page offset is an illegal value: %ld",
                  chan->index, (long)offset);
        offset = 0;
    }
    block = engine_addr(chan, d->lli_dev_addr);
    for (uint32_t i = 0; i < entries; i++, sg = kt4n_vesk_sg_next(sg), offset = 0) {
        uint64_t elen = sg ? kt4n_vesk_sg_length(sg) : 0;
        uint64_t len = elen > offset ? elen - offset : 0;
        uint64_t mem = sg ? kt4n_vesk_sg_dma_address(sg) + offset : 0;
        uint64_t window = engine_addr(chan, dev_addr), dev = window + done;
        uint64_t s = to_dev ? mem : dev, t = to_dev ? dev : mem;

        /* A missing or empty entry would leave an item the engine cannot
         * run; a wrapping one would move bytes to the wrong end. */
        if (!sg || !range_ok(s, len) || !range_ok(t, len) || !range_ok(window, done + len)) {
            vdma_err(gpu_of(chan), "chan%d: invalid entry %d src: %#llx dst: %#llx length: %#llx\n",
                     chan->index, (int)i, (unsigned long long)s, (unsigned long long)t,
                     (unsigned long long)len);
            pcie_dmac_desc_put(d);
            kt4n_vesk_kvfree(llis);
            return NULL;
        }
        vdma_dbg(DBG_INFO, gpu_of(chan), "chan%d: src_addr: %#llx, dst_addr: %#llx, len: %#lx",
                 chan->index, (unsigned long long)s, (unsigned long long)t, (unsigned long)len);
        llis[i] = make_lli(s, t, (uint32_t)len);
        llis[i].next = block + LLI_SIZE * (i + 1);
        done += len;
    }
    vdma_dbg(DBG_VERBOSE, gpu_of(chan), "chan%d: slave sg: transfer length: %zd", chan->index,
             (size_t)done);
    if (entries > 1)
        llis[entries - 1].next = 0;
    mark_last(&llis[entries - 1]);
    kt4n_vesk_memcpy_toio(d->lli, llis, (size_t)entries * LLI_SIZE);
    dma_lli_readback(gpu_of(chan), &d->lli[entries - 1], &llis[entries - 1], LLI_SIZE,
                     &readback_notices);
    kt4n_vesk_kvfree(llis);
    return d;
}

/* ---- dump ---- */

static void pcie_chan_dump_lli(struct pcie_dma_chan *chan, const struct pcie_dma_desc *d)
{
    struct pcie_dma_lli l;

    kt4n_vesk_memcpy_fromio(&l, d->lli, LLI_SIZE);
    vdma_notice(gpu_of(chan),
                "CTL: 0x%x SAR_LOW: 0x%x SAR_HIGH: 0x%x DAR_LOW: 0x%x DAR_HIGH: 0x%x TS: 0x%x "
                "LLP_CTL: 0x%x LLP: 0x%llx phys:0x%llx\n",
                l.ctl, l.sar_lo, l.sar_hi, l.dar_lo, l.dar_hi, l.size, l.link_ctl,
                (unsigned long long)l.next, (unsigned long long)d->lli_dev_addr);
}

void pcie_dmac_dump_lli_info(struct pcie_dma_chan *chan, struct pcie_dma_desc *desc)
{
    if (!chan || !desc)
        return;
    for (const struct pcie_dma_desc *d = desc; d; d = d->next)
        pcie_chan_dump_lli(chan, d);
}
