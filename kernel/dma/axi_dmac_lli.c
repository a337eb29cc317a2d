/*
 * Descriptor builders of the AXI DMA controller: memory copy, scatter-gather
 * to or from a device window, fill and scatter-gather fill become chains of
 * 64-byte linked-list items in the HAL's VRAM descriptor pool.
 *
 * Every piece is moved in the widest transfer that divides its addresses and
 * its length (at most 2^m_data_width bytes) and split where the channel's
 * block limit ends an item. A copy keeps its items back to back in one pool
 * block written at once; the chained builders write each item once, when the
 * address of the next one is known. Every caller value is range-checked
 * before an item is written: a zero length, a range that wraps the address
 * space or a channel without a block limit is refused.
 */
#include "kt4n_hal.h"
#include "kt4n_veskdma_axi.h"
#include "veskdma_utils.h"

#define DBG_INFO 0x202u
#define DBG_VERBOSE 0x201u

/* The assertion matters because LLI_SIZE is used as the stride of a block, as the step between llp
   addresses and as the length of the copies into the pool. */
_Static_assert(sizeof(struct axi_dma_lli) == 64, "an item is 64 bytes");

#define LLI_SIZE sizeof(struct axi_dma_lli)
/* A copy's length word holds two values: 0x0003000000001000 is a length of 0x1000 bytes with
   attribute 3. */
#define MEMCPY_LEN_MASK 0xFFFFFFFFFFFFull /* bits 48-63 are the attribute */
#define MEMCPY_ATTR_SHIFT 48
/* Bit 5 in the width term holds the width code to 5 or less, so a plain fill moves at most 32
   bytes per transfer. */
#define FILL_WIDTH_TERM 0x20u
#define JX6Q_VRAM_BASE 0x1000000000ull
/* The last address of a 32 GiB window that starts at JX6Q_VRAM_BASE; a copy with either address
   above it is left out of the boundary check. */
#define JX6Q_CHECK_LIMIT 0x17FFFFFFFFull
#define MAX_DATA_WIDTH 12 /* 4 KiB: beyond any controller, below any shift limit */

/* One counter for all chips and channels; only its address is used here, passed to
   dma_lli_readback by the copy builder. */
static int readback_notices;

static struct vesk_device *gpu_of(const struct axi_dma_chan *chan) { return chan->chip->gpu; }

/* The item for one piece. */
static struct axi_dma_lli axi_dma_get_lli(uint64_t sar, uint64_t dar, uint64_t blocks, unsigned w,
                                          bool restrict_burst, uint32_t burst, bool last)
{
    /* Starting from zero leaves llp at 0, which means "no next item" until a caller links it. */
    struct axi_dma_lli lli = {0};

    lli.sar = sar;
    lli.dar = dar;
    /* The field holds the count less one, so blocks must be at least 1 or it would wrap. 4096
       bytes at width code 5 are 128 blocks, stored as 127. */
    lli.block_ts = (uint32_t)(blocks - 1);
    /* Source and destination share one width code, which is why a copy's width has to divide both
       of its addresses. */
    lli.ctl_lo = w << AXI_LLI_CTL_LO_SRC_WIDTH_SHIFT | w << AXI_LLI_CTL_LO_DST_WIDTH_SHIFT |
                 AXI_LLI_CTL_LO_BASE;
    /* A burst length is put in the item only for a controller that restricts it, and then the same
       one for reads and writes. */
    lli.ctl_hi = restrict_burst
                     ? burst << AXI_LLI_CTL_HI_ARLEN_SHIFT | burst << AXI_LLI_CTL_HI_AWLEN_SHIFT |
                           AXI_LLI_CTL_HI_BURST_BASE
                     : AXI_LLI_CTL_HI_VALID;
    /* Only the copy builder asks for the mark here, as it knows its item count beforehand; chains
       get theirs in chain_finish. */
    if (last)
        lli.ctl_hi |= AXI_LLI_CTL_HI_LAST;
    return lli;
}

/* The width code of a piece and the bytes its item carries. */
static uint64_t piece(const struct axi_dma_chan *chan, uint64_t term, uint64_t rest, unsigned *w)
{
    /* The caller ORs everything the width must divide into term, so its lowest set bit is the
       widest usable transfer. Addresses 0x1000 and 0x2010 with length 0x100 have bit 4 lowest:
       width code 4, sixteen blocks of 16 bytes. */
    const struct axi_dma_hdata *h = &chan->chip->dw->hdata;
    uint64_t max_blocks = h->block_size[chan->index];
    uint64_t blocks;

    /* This bit caps the width at the controller's own and also keeps term from being zero, for
       which the count of trailing zeros is undefined. */
    term |= 1ull << h->m_data_width;
    *w = (unsigned)__builtin_ctzll(term);
    /* The callers include rest in term, so the shift drops no bytes and a non-zero rest gives at
       least one block. With a non-zero block limit the result is never 0, which the callers' loops
       need to advance. */
    blocks = rest >> *w;
    if (blocks > max_blocks)
        blocks = max_blocks;
    return blocks << *w;
}

/* Turns a size returned by piece back into a block count. bytes must be a multiple of 1 << w,
   otherwise the shift would lose the tail. */
static struct axi_dma_lli piece_lli(const struct axi_dma_chan *chan, uint64_t sar, uint64_t dar,
                                    uint64_t bytes, unsigned w, bool last)
{
    const struct axi_dma_hdata *h = &chan->chip->dw->hdata;

    vdma_dbg(DBG_VERBOSE, gpu_of(chan),
             "chan%d: xfer_len: %ld xfer_width: %d burst_len: %d block_ts: %ld\n", chan->index,
             (long)bytes, 1 << w, (int)h->axi_rw_burst_len, (long)(bytes >> w));
    return axi_dma_get_lli(sar, dar, bytes >> w, w, h->restrict_axi_burst_len, h->axi_rw_burst_len,
                           last);
}

/* What every builder needs of its channel before writing anything. */
static bool chan_usable(const struct axi_dma_chan *chan)
{
    const struct axi_dma_hdata *h;

    /* These cases return without a message, since the device to log against is only reached
       through the chip. */
    if (!chan || !chan->chip || !chan->chip->dw)
        return false;
    h = &chan->chip->dw->hdata;
    /* With a block limit of 0, piece would return 0 bytes and the splitting loop in chain_piece
       would never end; the width bound keeps the shifts by the width code within range. */
    if (!h->block_size[chan->index] || h->m_data_width > MAX_DATA_WIDTH) {
        vdma_err(gpu_of(chan), "chan%d: block size %d or data width %d is unusable\n", chan->index,
                 (int)h->block_size[chan->index], (int)h->m_data_width);
        return false;
    }
    return true;
}

/* A sum that wraps is not greater than addr. A range ending exactly at the top of the address
   space is refused too: 0xFFFFFFFFFFFFF000 plus 0x1000 gives 0. */
static bool range_ok(uint64_t addr, uint64_t len) { return len && addr + len > addr; }

/* ---- descriptors ---- */

static void desc_free_one(struct axi_dma_desc *d)
{
    /* The pool block goes back first, because its address and chunk are kept in the record freed
       next. */
    dma_lli_block_put(gpu_of(d->chan), d->lli_dev_addr, d->chunk);
    kt4n_vesk_kfree(d);
}

/* Frees a whole chain through its software links and accepts NULL. Pass the head only: nothing
   leads back from a later descriptor to the ones before it. */
void axi_dmac_desc_put(struct axi_dma_desc *desc)
{
    if (!desc)
        return;
    for (struct axi_dma_desc *d = desc->next, *next; d; d = next) {
        /* The link is saved first because the record holding it is about to be freed. */
        next = d->next;
        desc_free_one(d);
    }
    desc->next = NULL;
    desc_free_one(desc);
}

/* A descriptor with a pool block of count items and its kernel address;
 * *step names what failed (0 the record, 1 the block, 2 the mapping). */
static struct axi_dma_desc *desc_new(struct axi_dma_chan *chan, uint32_t count, int *step)
{
    /* The record comes zeroed, so next is NULL and a new descriptor is already a chain of one for
       the walks that free or dump it. */
    struct axi_dma_desc *d = kt4n_vesk_kzalloc_atomic(sizeof(*d));
    void *va = NULL;

    *step = 0;
    if (!d)
        return NULL;
    d->chan = chan;
    d->lli_count = count;
    *step = dma_lli_block_get(gpu_of(chan), (uint64_t)count * LLI_SIZE, &d->lli_dev_addr, &va,
                              &d->chunk);
    /* The non-zero code stays in *step for the caller's message, and the record is freed, so a
       failed call leaves nothing behind. */
    if (*step) {
        kt4n_vesk_kfree(d);
        return NULL;
    }
    d->lli = va;
    return d;
}

/* One descriptor with a block of count items. */
static struct axi_dma_desc *axi_descs_get_fast(struct axi_dma_chan *chan, uint32_t count)
{
    int step;
    struct axi_dma_desc *d = desc_new(chan, count, &step);

    /* Step 2, a failed mapping, gets no line here; the copy builder logs its own message whatever
       the step. */
    if (!d && step == 0)
        vdma_err(gpu_of(chan), "chan%d: not enough descriptors available\n", chan->index);
    else if (!d && step == 1)
        vdma_err(gpu_of(chan), "alloc descs failed\n");
    if (d)
        d->contiguous = 1;
    return d;
}

/* One descriptor with one zeroed item. */
static struct axi_dma_desc *axi_desc_get(struct axi_dma_chan *chan)
{
    /* Indexed by the step from desc_new, so the order of the texts must follow its codes 0, 1 and
       2. */
    static const char *const why[] = {"not enough descriptors available", "No memory to alloc lli",
                                      "not enough space for lli"};
    int step;
    struct axi_dma_desc *d = desc_new(chan, 1, &step);

    if (!d) {
        vdma_err(gpu_of(chan), "chan%d: %s\n", chan->index, why[step]);
        return NULL;
    }
    /* The real item is written only when its successor is known, so until then the pool slot reads
       as zeros rather than as old contents. */
    kt4n_vesk_memset_io(d->lli, 0, LLI_SIZE);
    vdma_dbg(DBG_VERBOSE, gpu_of(chan), "chan%d: phys: %lld\n", chan->index,
             (long long)d->lli_dev_addr);
    return d;
}

/* A chain under construction: the item of the newest descriptor waits in
 * pending until the next one's address is known. */
struct chain {
    struct axi_dma_chan *chan;
    /* Both are NULL while the chain is empty. tail owns the pool slot that pending will be written
       to. */
    struct axi_dma_desc *head, *tail;
    struct axi_dma_lli pending;
};

/* Adding A, B and C writes A when B is allocated and B when C is allocated, while C stays in
   pending for chain_finish. If the allocation fails the chain is unchanged and still belongs to
   the caller, who must abort it. */
static bool chain_add(struct chain *c, struct axi_dma_lli lli)
{
    struct axi_dma_desc *d = axi_desc_get(c->chan);

    if (!d)
        return false;
    if (!c->head) {
        c->head = d;
    } else {
        /* Two links are kept for the same successor: llp holds the device address inside the item,
           next the kernel pointer used to free and dump the chain. */
        c->pending.llp = d->lli_dev_addr;
        kt4n_vesk_memcpy_toio(c->tail->lli, &c->pending, LLI_SIZE);
        c->tail->next = d;
    }
    c->tail = d;
    c->pending = lli;
    return true;
}

/* Writes out the item still pending and hands the chain to the caller. An empty chain, as when
   every scatter-gather entry had length zero, gives NULL. */
static struct axi_dma_desc *chain_finish(struct chain *c)
{
    if (!c->head)
        return NULL;
    /* The final item has no successor: llp is 0 and the last mark is set here, since chain_piece
       cannot tell whether another piece will follow. */
    c->pending.llp = 0;
    c->pending.ctl_hi |= AXI_LLI_CTL_HI_LAST;
    kt4n_vesk_memcpy_toio(c->tail->lli, &c->pending, LLI_SIZE);
    return c->head;
}

static void chain_abort(struct chain *c)
{
    /* head may still be NULL if the very first allocation failed; axi_dmac_desc_put accepts that. */
    axi_dmac_desc_put(c->head);
    c->head = c->tail = NULL;
}

/* Splits one piece into chained items. A fill reads every item from the
 * start of its fill buffer (sar_fixed): its width term leaves the source out,
 * and no item reads past the buffer, whatever the channel's block limit. */
static bool chain_piece(struct chain *c, uint64_t sar, bool sar_fixed, uint64_t dar, uint64_t len,
                        uint64_t extra_term)
{
    /* With a block limit of 1024 and 32-byte transfers, 0x12000 bytes become items of 0x8000,
       0x8000 and 0x2000. The width is worked out afresh for each item from what is left. */
    while (len) {
        unsigned w;
        uint64_t bytes = piece(c->chan, (sar_fixed ? 0 : sar) | dar | len | extra_term, len, &w);

        /* 32768 blocks of 64 bytes would read 2 MiB; the cut to the 1 MiB buffer leaves 16384
           whole blocks, and the loop queues the rest as further items. */
        if (sar_fixed && bytes > AXI_DMA_FILL_BUF_SIZE)
            bytes = AXI_DMA_FILL_BUF_SIZE;

        /* On failure the items added so far stay in the chain, so the caller has to call
           chain_abort. */
        if (!chain_add(c, piece_lli(c->chan, sar, dar, bytes, w, false)))
            return false;
        if (!sar_fixed)
            sar += bytes;
        dar += bytes;
        len -= bytes;
    }
    return true;
}

/* ---- memory copy ---- */

static void jx6q_boundary_check(struct axi_dma_chan *chan, uint64_t src, uint64_t dst)
{
    struct vesk_device *gpu = gpu_of(chan);
    /* The shift by 30 takes the memory size as GiB: a size of 16 gives a half of 8 GiB,
       0x200000000. */
    uint64_t half = (uint64_t)(kt4n_hal_get_memsize(gpu) / 2) << 30;

    if (chan->chip->chip_family != DMA_CHIP_JX6Q || src > JX6Q_CHECK_LIMIT ||
        dst > JX6Q_CHECK_LIMIT)
        return;
    /* This only warns and the copy goes on. With a half of 0x200000000, a copy from 0x1000000000
       to 0x1300000000 is reported, as its offsets 0 and 0x300000000 lie on different sides. */
    if ((src - JX6Q_VRAM_BASE > half) != (dst - JX6Q_VRAM_BASE > half))
        vdma_warn(gpu, "addr is cross the vram boundary, src: %llx, dst: %llx\n",
                  (unsigned long long)src, (unsigned long long)dst);
}

/* Works in two passes over the same split: the first counts the items so that one block of the
   right size can be taken, the second builds them in ordinary memory. */
struct axi_dma_desc *axi_dmac_chan_prep_dma_memcpy(struct axi_dma_chan *chan, uint64_t dst,
                                                   uint64_t src, uint64_t len_word)
{
    uint64_t len = len_word & MEMCPY_LEN_MASK;
    struct axi_dma_lli *llis;
    struct axi_dma_desc *d;
    uint32_t count = 0;

    if (!chan_usable(chan))
        return NULL;
    vdma_dbg(DBG_INFO, gpu_of(chan), "chan%d: memcpy: src: %#llx dst: %#llx length: %zd\n",
             chan->index, (unsigned long long)src, (unsigned long long)dst, (size_t)len);
    if (!range_ok(src, len) || !range_ok(dst, len)) {
        vdma_err(gpu_of(chan), "chan%d: invalid copy src: %#llx dst: %#llx length: %#llx\n",
                 chan->index, (unsigned long long)src, (unsigned long long)dst,
                 (unsigned long long)len);
        return NULL;
    }
    jx6q_boundary_check(chan, src, dst);
    /* With a block limit of 1024, copying 0x4000 bytes from 0x1000 to 0x2008 can use only 8-byte
       transfers, so it takes two items of 0x2000 bytes. */
    for (uint64_t off = 0; off < len; count++) {
        unsigned w;

        /* Stops at 67108863 items, the most whose total size in bytes still fits in 32 bits. */
        if (count == UINT32_MAX / LLI_SIZE) {
            vdma_err(gpu_of(chan), "alloc pice dma lli list failed\n");
            return NULL;
        }
        off += piece(chan, (src + off) | (dst + off) | (len - off), len - off, &w);
    }
    llis = kt4n_vesk_kvzalloc_kernel((size_t)count * LLI_SIZE);
    if (!llis) {
        vdma_err(gpu_of(chan), "alloc pice dma lli list failed\n");
        return NULL;
    }
    d = axi_descs_get_fast(chan, count);
    if (!d) {
        vdma_err(gpu_of(chan), "alloc pice dma llis from vram failed\n");
        kt4n_vesk_kvfree(llis);
        return NULL;
    }
    /* The attribute is only kept on the descriptor; the items built below do not carry it. */
    d->attr = (uint32_t)(len_word >> MEMCPY_ATTR_SHIFT);
    {
        uint64_t off = 0;

        for (uint32_t i = 0; i < count; i++) {
            unsigned w;
            /* The arguments must stay the same as in the counting pass, or the items would not end
               exactly at len after count steps. */
            uint64_t bytes = piece(chan, (src + off) | (dst + off) | (len - off), len - off, &w);

            llis[i] = piece_lli(chan, src + off, dst + off, bytes, w, i == count - 1);
            /* The next item lies 64 bytes further in the same block: with the block at 0x10000,
               item 0 points to 0x10040 and the last item to 0. */
            llis[i].llp = i == count - 1 ? 0 : d->lli_dev_addr + (uint64_t)(i + 1) * LLI_SIZE;
            off += bytes;
        }
    }
    kt4n_vesk_memcpy_toio(d->lli, llis, (size_t)count * LLI_SIZE);
    /* Takes both the last item in the pool and its copy in llis, so it has to come before llis is
       freed. */
    dma_lli_readback(gpu_of(chan), &d->lli[count - 1], &llis[count - 1], LLI_SIZE,
                     &readback_notices);
    kt4n_vesk_kvfree(llis);
    return d;
}

/* ---- scatter-gather ---- */

struct axi_dma_desc *axi_dmac_chan_prep_slave_sg(struct axi_dma_chan *chan,
                                                 struct vesk_scatterlist *sgl, uint32_t entries,
                                                 int direction)
{
    /* head and tail start as NULL, so aborting before the first item is harmless. */
    struct chain c = {.chan = chan};
    uint64_t dev_addr, offset, done = 0;
    struct vesk_scatterlist *sg = sgl;
    bool to_dev = direction == VESK_DMA_MEM_TO_DEV;

    if (!chan_usable(chan) || !sgl || !entries)
        return NULL;
    if (direction != VESK_DMA_MEM_TO_DEV && direction != VESK_DMA_DEV_TO_MEM) {
        vdma_err(gpu_of(chan), "chan%d: unsupported direction %d\n", chan->index, direction);
        return NULL;
    }
    dev_addr = to_dev ? kt4n_vesk_dma_slave_config_dst_addr(chan->slave_config)
                      : kt4n_vesk_dma_slave_config_src_addr(chan->slave_config);
    /* The address field of the memory side is not an address here: it carries the byte offset at
       which the first entry starts. */
    offset = to_dev ? kt4n_vesk_dma_slave_config_src_addr(chan->slave_config)
                    : kt4n_vesk_dma_slave_config_dst_addr(chan->slave_config);
    if (offset > kt4n_vesk_page_size()) {
        vdma_warn(gpu_of(chan), "axi chan%d: first page offset is an illegal value: %ld",
                  chan->index, (long)offset);
        offset = 0;
    }
    /* The offset is cleared in the loop step, so it applies to the first entry alone, even when
       that entry is skipped. The walk also ends early if the list runs out before entries is
       reached. */
    for (uint32_t i = 0; i < entries && sg; i++, sg = kt4n_vesk_sg_next(sg), offset = 0) {
        uint64_t elen = kt4n_vesk_sg_length(sg);
        /* An entry of 0x1000 bytes with offset 0x200 gives 0xE00 bytes; one no longer than the
           offset gives 0 instead of wrapping, and is skipped. */
        uint64_t len = elen > offset ? elen - offset : 0;
        uint64_t mem = kt4n_cpu_paddr_to_gtt_paddr(gpu_of(chan), kt4n_vesk_sg_phys(sg)) + offset;
        /* The device side is one continuous window: it advances by the bytes already queued, while
           the memory side jumps from entry to entry. */
        uint64_t dev = dev_addr + done;
        uint64_t s = to_dev ? mem : dev, d = to_dev ? dev : mem;

        if (!len)
            continue;
        vdma_dbg(DBG_INFO, gpu_of(chan), "chan%d: src: %#llx ,dst:%#llx ,length: %zd\n",
                 chan->index, (unsigned long long)s, (unsigned long long)d, (size_t)len);
        /* A bad entry drops the whole chain, including the entries already split, so the caller
           gets all of the list or NULL. */
        if (!range_ok(s, len) || !range_ok(d, len) || !chain_piece(&c, s, false, d, len, 0)) {
            chain_abort(&c);
            return NULL;
        }
        done += len;
    }
    return chain_finish(&c);
}

/* ---- fills ---- */

/* Writes the value into every word of the controller's fill buffer. */
static bool fill_buffer_set(struct axi_dma_chan *chan, uint32_t value)
{
    /* The buffer belongs to the chip and is shared by its channels. Fill items only point at it,
       so the value has to stay in place until the fill has run. */
    struct axi_dma_chip *chip = chan->chip;
    void *va = NULL;

    /* The words are written by the CPU, so the buffer must lie in the visible part of VRAM; an
       address of 0 counts as no buffer. */
    if (chip->fill_buf && kt4n_hal_is_visible_vram(chip->gpu, chip->fill_buf))
        va = kt4n_vesk_ioremap_wc_portable(kt4n_dev_paddr_to_cpu_paddr(chip->gpu, chip->fill_buf),
                                           AXI_DMA_FILL_BUF_SIZE);
    if (!va) {
        vdma_err(chip->gpu, "ioremap dma memset buffer failed\n");
        return false;
    }
    for (uint32_t off = 0; off < AXI_DMA_FILL_BUF_SIZE; off += 4)
        kt4n_vesk_iowrite32(value, (uint8_t *)va + off);
    kt4n_vesk_iounmap(va);
    return true;
}

/* With a data width of at least 32 bytes and a block limit of 32768, filling 0x300000 bytes at
   0x1000 gives three items of 1 MiB, each reading from the start of the fill buffer. */
struct axi_dma_desc *axi_dmac_chan_prep_dma_memset(struct axi_dma_chan *chan, uint64_t dst,
                                                   uint32_t value, uint64_t len)
{
    struct chain c = {.chan = chan};

    if (!chan_usable(chan))
        return NULL;
    vdma_dbg(DBG_INFO, gpu_of(chan), "dma memset dest: %#llx, val: %#x, len: %#x\n",
             (unsigned long long)dst, value, (unsigned)len);
    if (!fill_buffer_set(chan, value))
        return NULL;
    if (!len) {
        vdma_err(gpu_of(chan), "length is %d\n", 0);
        return NULL;
    }
    if (!range_ok(dst, len)) {
        vdma_err(gpu_of(chan), "invalid fill dest: %#llx length: %#llx\n", (unsigned long long)dst,
                 (unsigned long long)len);
        return NULL;
    }
    /* The fixed 32-byte term keeps each item within the 1 MiB buffer while
     * the block limit is at most 32768. */
    if (!chain_piece(&c, chan->chip->fill_buf, true, dst, len, FILL_WIDTH_TERM)) {
        vdma_err(gpu_of(chan), "get desc null\n");
        chain_abort(&c);
        return NULL;
    }
    /* The length is known to be non-zero here, so the chain has at least one item. */
    return chain_finish(&c);
}

static void axi_chan_dump_lli(struct axi_dma_chan *chan, const struct axi_dma_desc *d)
{
    struct axi_dma_lli l;

    /* Reads the item back from the pool, so the log shows what is stored there, including the
       final llp and last mark. */
    kt4n_vesk_memcpy_fromio(&l, d->lli, LLI_SIZE);
    vdma_notice(gpu_of(chan),
                "SAR: 0x%llx DAR: 0x%llx LLP: 0x%llx BTS 0x%x CTL: 0x%x:%08x phys:0x%llx\n",
                (unsigned long long)l.sar, (unsigned long long)l.dar, (unsigned long long)l.llp,
                l.block_ts, l.ctl_hi, l.ctl_lo, (unsigned long long)d->lli_dev_addr);
}

static void axi_chan_list_dump_lli(struct axi_dma_chan *chan, const struct axi_dma_desc *head)
{
    /* Follows the software links and prints the first item of each descriptor. */
    for (const struct axi_dma_desc *d = head; d; d = d->next)
        axi_chan_dump_lli(chan, d);
}

struct axi_dma_desc *axi_dmac_chan_prep_dma_memset_sg(struct axi_dma_chan *chan,
                                                      struct vesk_scatterlist *sgl,
                                                      uint32_t entries, uint32_t value)
{
    struct chain c = {.chan = chan};
    struct vesk_scatterlist *sg = sgl;
    struct axi_dma_desc *head;

    if (!chan_usable(chan))
        return NULL;
    vdma_dbg(DBG_INFO, gpu_of(chan), "memset val: %#x\n", value);
    if (!fill_buffer_set(chan, value) || !sgl || !entries)
        return NULL;
    for (uint32_t i = 0; i < entries && sg; i++, sg = kt4n_vesk_sg_next(sg)) {
        /* The entry's DMA address is moved into the device's view by adding the GTT base. */
        uint64_t dst = kt4n_vesk_sg_dma_address(sg) + chan->chip->gtt_dev_base;
        uint64_t len = kt4n_vesk_sg_dma_len(sg);

        if (!len)
            continue;
        /* The buffer's own address is the extra width term here, so its alignment bounds the width
           instead of the fixed 32 bytes. Items may therefore be wider, and the cap in chain_piece
           keeps them inside the buffer. */
        if (!range_ok(dst, len) ||
            !chain_piece(&c, chan->chip->fill_buf, true, dst, len, chan->chip->fill_buf)) {
            chain_abort(&c);
            return NULL;
        }
    }
    /* NULL when every entry was empty; otherwise the finished chain is logged before it is
       returned. */
    head = chain_finish(&c);
    if (head)
        axi_chan_list_dump_lli(chan, head);
    return head;
}

void axi_dmac_dump_lli_info(struct axi_dma_chan *chan, struct axi_dma_desc *desc)
{
    if (chan && desc)
        axi_chan_list_dump_lli(chan, desc);
}
