/* Register windows: device memory as arrays, with an access journal and
 * per-register models. */
#include "os_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

/* Simulates device registers with anonymous host memory: a window ties a physical range to an
   array, and mapping a physical address yields a pointer straight into that array. Single reads
   and writes find their window from the pointer, pass through a per-offset model if one is
   registered, and are recorded in the journal; bulk copies are recorded but bypass models. The
   window list, the mapping counts, the models, the linear-map table and the journal share io_lock.
   It is not recursive, so model callbacks run with it released and may call back into this layer. */
struct reg_model {
    uint64_t offset;
    vesk_sim_read_model read;
    vesk_sim_write_model write;
    void *ctx;
    int owns_ctx;
};

struct vesk_sim_window {
    char name[48];
    uint64_t phys, size;
    /* Backing memory of size bytes; byte i stands for physical address phys + i. */
    uint8_t *mem;
    /* Outstanding maps into this window, raised by map and lowered by kt4n_vesk_iounmap, so that
       tests can look for leaked mappings. */
    int mappings;
    struct reg_model *models;
    size_t nmodels;
    struct vesk_sim_window *next;
};

static pthread_mutex_t io_lock = PTHREAD_MUTEX_INITIALIZER;
static struct vesk_sim_window *windows;
static struct vesk_sim_access *journal;
static size_t njournal, capjournal;
static int journal_on = 1;

struct vesk_sim_window *vesk_sim_window_create(const char *name, uint64_t phys, uint64_t size)
{
    /* The second test rejects ranges whose end wraps around 64 bits, which would defeat the
       overlap comparison below. */
    if (!size || phys + size < phys)
        return NULL;
    pthread_mutex_lock(&io_lock);
    /* Windows must not overlap, otherwise a physical address could belong to two of them. Ranges
       are half-open: with a window at 0x1000 of size 0x1000, a new one at 0x2000 is accepted and
       one at 0x1800 is refused. */
    for (struct vesk_sim_window *w = windows; w; w = w->next)
        if (phys < w->phys + w->size && w->phys < phys + size) {
            pthread_mutex_unlock(&io_lock);
            return NULL;
        }
    struct vesk_sim_window *w = calloc(1, sizeof(*w));
    /* Anonymous pages start as zero and take up memory when touched, so a large register range
       costs little until it is used. */
    void *mem = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (!w || mem == MAP_FAILED) {
        free(w);
        pthread_mutex_unlock(&io_lock);
        return NULL;
    }
    snprintf(w->name, sizeof(w->name), "%s", name ? name : "");
    w->phys = phys;
    w->size = size;
    w->mem = mem;
    w->next = windows;
    windows = w;
    pthread_mutex_unlock(&io_lock);
    return w;
}

static void drop_models(struct vesk_sim_window *w)
{
    /* Contexts are freed only where the model owns them; those passed to vesk_sim_reg_model stay
       with the caller. */
    for (size_t i = 0; i < w->nmodels; i++)
        if (w->models[i].owns_ctx)
            free(w->models[i].ctx);
    free(w->models);
    w->models = NULL;
    w->nmodels = 0;
}

void vesk_sim_window_destroy(struct vesk_sim_window *w)
{
    if (!w)
        return;
    pthread_mutex_lock(&io_lock);
    /* Unlinking comes before the unmap so that later lookups cannot find a window whose memory is
       gone. Pointers obtained from earlier mappings become invalid with the munmap. */
    for (struct vesk_sim_window **pp = &windows; *pp; pp = &(*pp)->next)
        if (*pp == w) {
            *pp = w->next;
            break;
        }
    /* Journal entries keep the pointer only as a name for the window. */
    pthread_mutex_unlock(&io_lock);
    munmap(w->mem, w->size);
    drop_models(w);
    free(w);
}

void *vesk_sim_window_mem(const struct vesk_sim_window *w) { return w->mem; }
uint64_t vesk_sim_window_phys(const struct vesk_sim_window *w) { return w->phys; }
uint64_t vesk_sim_window_size(const struct vesk_sim_window *w) { return w->size; }

int vesk_sim_window_mappings(const struct vesk_sim_window *w)
{
    pthread_mutex_lock(&io_lock);
    int n = w->mappings;
    pthread_mutex_unlock(&io_lock);
    return n;
}

uint32_t vesk_sim_peek32(const struct vesk_sim_window *w, uint64_t offset)
{
    /* Peeks and pokes go directly to the backing memory, without models or journal entries, so
       tests can inspect or set a register unnoticed. The offset is not range-checked and must
       leave room for the full width. memcpy also permits unaligned offsets. */
    uint32_t v;
    memcpy(&v, w->mem + offset, 4);
    return v;
}

void vesk_sim_poke32(struct vesk_sim_window *w, uint64_t offset, uint32_t value)
{
    memcpy(w->mem + offset, &value, 4);
}

uint8_t vesk_sim_peek8(const struct vesk_sim_window *w, uint64_t offset) { return w->mem[offset]; }
void vesk_sim_poke8(struct vesk_sim_window *w, uint64_t offset, uint8_t value) { w->mem[offset] = value; }

/* ---- mapping ---------------------------------------------------------------- */

static void *map(uint64_t phys, size_t size)
{
    /* An empty or wrapping range maps to NULL, as does one that no single window contains
       entirely. */
    if (!size || phys + size < phys)
        return NULL;
    void *addr = NULL;
    pthread_mutex_lock(&io_lock);
    for (struct vesk_sim_window *w = windows; w; w = w->next)
        if (phys >= w->phys && phys + size <= w->phys + w->size) {
            w->mappings++;
            /* The result points into the window: for a window at 0x1000, mapping 0x1800 gives mem
               + 0x800. Repeated maps of one address return the same pointer and each add to the
               count. */
            addr = w->mem + (phys - w->phys);
            break;
        }
    pthread_mutex_unlock(&io_lock);
    return addr;
}

void *kt4n_vesk_ioremap_nocache(uint64_t phys, size_t size) { return map(phys, size); }
void *kt4n_vesk_ioremap(uint64_t phys, size_t size) { return map(phys, size); }
void *kt4n_vesk_ioremap_cache(uint64_t phys, size_t size) { return map(phys, size); }
void *kt4n_vesk_ioremap_wc_portable(uint64_t phys, size_t size) { return map(phys, size); }

static struct vesk_sim_window *window_of(const volatile void *addr)
{
    /* Walks the shared list, so the caller must hold io_lock. Any address inside a window matches,
       not just the start of a mapping. */
    const uint8_t *a = (const uint8_t *)addr;
    for (struct vesk_sim_window *w = windows; w; w = w->next)
        if (a >= w->mem && a < w->mem + w->size)
            return w;
    return NULL;
}

void kt4n_vesk_iounmap(volatile void *addr)
{
    pthread_mutex_lock(&io_lock);
    struct vesk_sim_window *w = window_of(addr);
    /* An address outside the windows is ignored, and the count stops at zero. */
    if (w && w->mappings > 0)
        w->mappings--;
    pthread_mutex_unlock(&io_lock);
}

/* Linear maps of page arrays. The simulation has no page tables: the pages
 * must lie in order in one window, whose memory then serves as the linear
 * range. The live maps are kept so that the vmalloc-area test knows them. */
#define OS_LINEAR_MAPS 16
/* A NULL entry is a free slot; the table is guarded by io_lock. */
static const void *linear_maps[OS_LINEAR_MAPS];

int kt4n_vesk_os_map_phys_array_to_lin(const uint64_t *phys, uint32_t count, void **addr, uint64_t *pages)
{
    const uint64_t page = kt4n_vesk_page_size();
    if (!phys || !count || !addr || !pages || count > SIZE_MAX / page)
        return -VESK_EINVAL;
    /* Page i must sit exactly i pages after the first. With 4096-byte pages, 0x10000, 0x11000,
       0x12000 is accepted, while a gap or a different order gives -VESK_EINVAL. */
    for (uint32_t i = 1; i < count; i++)
        if (phys[i] != phys[0] + i * page)
            return -VESK_EINVAL;
    /* The whole run counts as one mapping, so one iounmap undoes it. map takes io_lock itself and
       therefore has to be called before the slot search locks it. */
    void *va = map(phys[0], (size_t)count * page);
    if (!va)
        return -VESK_ENOMEM;
    int slot = -1;
    pthread_mutex_lock(&io_lock);
    for (int i = 0; i < OS_LINEAR_MAPS && slot < 0; i++)
        if (!linear_maps[i])
            slot = i;
    if (slot >= 0)
        linear_maps[slot] = va;
    pthread_mutex_unlock(&io_lock);
    /* With the table full, the mapping just made is given back, so the failure leaves the window's
       count as it was. */
    if (slot < 0) {
        kt4n_vesk_iounmap(va);
        return -VESK_ENOMEM;
    }
    *addr = va;
    *pages = count;
    return 0;
}

void kt4n_vesk_os_unmap_phys_array_to_lin(void *addr, uint64_t pages)
{
    (void)pages;
    bool found = false;
    pthread_mutex_lock(&io_lock);
    /* One slot is cleared per call, since the same address may have been mapped several times and
       each map took its own slot. An address not in the table leaves the mapping count alone. */
    for (int i = 0; i < OS_LINEAR_MAPS; i++)
        if (addr && linear_maps[i] == addr) {
            linear_maps[i] = NULL;
            found = true;
            break;
        }
    pthread_mutex_unlock(&io_lock);
    /* kt4n_vesk_iounmap locks io_lock, so it is called after the unlock. */
    if (found)
        kt4n_vesk_iounmap(addr);
}

bool os_io_is_linear_map(const void *ptr)
{
    bool found = false;
    pthread_mutex_lock(&io_lock);
    for (int i = 0; i < OS_LINEAR_MAPS && !found; i++)
        found = ptr && linear_maps[i] == ptr;
    pthread_mutex_unlock(&io_lock);
    return found;
}

/* ---- journal ------------------------------------------------------------------ */

static void journal_add_locked(const struct vesk_sim_window *w, uint64_t off, unsigned width,
                               enum vesk_sim_op op, uint64_t value)
{
    if (!journal_on)
        return;
    /* Capacity goes 1024, 2048, 4096 and so on. Running out of memory aborts rather than losing an
       entry that a test might count. */
    if (njournal == capjournal) {
        capjournal = capjournal ? capjournal * 2 : 1024;
        journal = realloc(journal, capjournal * sizeof(*journal));
        if (!journal)
            abort();
    }
    journal[njournal++] = (struct vesk_sim_access){w, off, width, op, value};
}

void vesk_sim_journal_enable(bool on)
{
    pthread_mutex_lock(&io_lock);
    journal_on = on;
    pthread_mutex_unlock(&io_lock);
}

size_t vesk_sim_journal_count(void)
{
    pthread_mutex_lock(&io_lock);
    size_t n = njournal;
    pthread_mutex_unlock(&io_lock);
    return n;
}

bool vesk_sim_journal_get(size_t i, struct vesk_sim_access *out)
{
    pthread_mutex_lock(&io_lock);
    bool ok = i < njournal;
    if (ok)
        *out = journal[i];
    pthread_mutex_unlock(&io_lock);
    return ok;
}

void vesk_sim_journal_clear(void)
{
    pthread_mutex_lock(&io_lock);
    /* The array and its capacity are kept for the entries that follow. */
    njournal = 0;
    pthread_mutex_unlock(&io_lock);
}

size_t vesk_sim_journal_count_for(const struct vesk_sim_window *w, uint64_t offset, int op)
{
    size_t n = 0;
    pthread_mutex_lock(&io_lock);
    /* An offset of UINT64_MAX matches every offset and a negative op every kind of access. */
    for (size_t i = 0; i < njournal; i++)
        if (journal[i].window == w && (offset == UINT64_MAX || journal[i].offset == offset) &&
            (op < 0 || (int)journal[i].op == op))
            n++;
    pthread_mutex_unlock(&io_lock);
    return n;
}

void os_io_reset(void)
{
    pthread_mutex_lock(&io_lock);
    /* Only the journal is reset: windows, their models and the linear maps stay as they are. */
    njournal = 0;
    journal_on = 1;
    pthread_mutex_unlock(&io_lock);
}

/* ---- accesses ------------------------------------------------------------------ */

static uint64_t load(const volatile void *addr, unsigned width)
{
    /* The width selects a single access of that size; widths other than 1, 2 and 4 are treated as
       8 bytes. */
    switch (width) {
    case 1: return *(const volatile uint8_t *)addr;
    case 2: return *(const volatile uint16_t *)addr;
    case 4: return *(const volatile uint32_t *)addr;
    default: return *(const volatile uint64_t *)addr;
    }
}

static void store(volatile void *addr, unsigned width, uint64_t v)
{
    switch (width) {
    case 1: *(volatile uint8_t *)addr = (uint8_t)v; break;
    case 2: *(volatile uint16_t *)addr = (uint16_t)v; break;
    case 4: *(volatile uint32_t *)addr = (uint32_t)v; break;
    default: *(volatile uint64_t *)addr = v; break;
    }
}

/* Finds the window and the model of an access; the model is copied so that
 * it runs without the lock. */
static struct vesk_sim_window *lookup(const volatile void *addr, uint64_t *off, struct reg_model *model)
{
    struct vesk_sim_window *w = window_of(addr);
    /* Clearing the model first means that a miss leaves its callbacks NULL, which the callers
       test. */
    memset(model, 0, sizeof(*model));
    if (!w)
        return NULL;
    *off = (uint64_t)((const uint8_t *)addr - w->mem);
    /* A model applies to accesses that start exactly at its offset: one at 0x10 is not consulted
       for a byte read at 0x11. */
    for (size_t i = 0; i < w->nmodels; i++)
        if (w->models[i].offset == *off) {
            *model = w->models[i];
            break;
        }
    return w;
}

static uint64_t io_read(const volatile void *addr, unsigned width)
{
    uint64_t off = 0;
    struct reg_model model;
    pthread_mutex_lock(&io_lock);
    struct vesk_sim_window *w = lookup(addr, &off, &model);
    pthread_mutex_unlock(&io_lock);
    uint64_t v = load(addr, width);
    /* Memory outside the windows is read plainly, with no journal entry. */
    if (!w)
        return v;
    /* The model receives the stored value and decides what the reader sees. The journal gets that
       final value, which is why the entry is added afterwards, under a second lock. */
    if (model.read)
        v = model.read(model.ctx, w, off, width, v);
    pthread_mutex_lock(&io_lock);
    journal_add_locked(w, off, width, VESK_SIM_READ, v);
    pthread_mutex_unlock(&io_lock);
    return v;
}

static void io_write(volatile void *addr, unsigned width, uint64_t v)
{
    uint64_t off = 0;
    struct reg_model model;
    pthread_mutex_lock(&io_lock);
    struct vesk_sim_window *w = lookup(addr, &off, &model);
    /* The entry holds the value the driver wrote, not what a model turns it into. It is added
       before the model runs, so accesses made by the model come later in the journal. */
    if (w)
        journal_add_locked(w, off, width, VESK_SIM_WRITE, v);
    pthread_mutex_unlock(&io_lock);
    uint64_t stored = v;
    /* The model gets both the written and the currently stored value, and its return value is what
       lands in memory. Without a model the written value is stored unchanged. */
    if (model.write)
        stored = model.write(model.ctx, w, off, width, v, load(addr, width));
    store(addr, width, stored);
}

uint8_t kt4n_vesk_ioread8(const volatile void *addr) { return (uint8_t)io_read(addr, 1); }
uint16_t kt4n_vesk_ioread16(const volatile void *addr) { return (uint16_t)io_read(addr, 2); }
uint32_t kt4n_vesk_ioread32(const volatile void *addr) { return (uint32_t)io_read(addr, 4); }
uint64_t kt4n_vesk_ioread64(const volatile void *addr) { return io_read(addr, 8); }
void kt4n_vesk_iowrite8(uint8_t value, volatile void *addr) { io_write(addr, 1, value); }
void kt4n_vesk_iowrite16(uint16_t value, volatile void *addr) { io_write(addr, 2, value); }
void kt4n_vesk_iowrite32(uint32_t value, volatile void *addr) { io_write(addr, 4, value); }
void kt4n_vesk_iowrite64(uint64_t value, volatile void *addr) { io_write(addr, 8, value); }

static void bulk_note(const volatile void *addr, enum vesk_sim_op op, size_t n)
{
    pthread_mutex_lock(&io_lock);
    struct vesk_sim_window *w = window_of(addr);
    /* A bulk access is one entry at its start offset, with width 1 and the byte count in the value
       field, so the data itself is not recorded. */
    if (w)
        journal_add_locked(w, (uint64_t)((const uint8_t *)addr - w->mem), 1, op, n);
    pthread_mutex_unlock(&io_lock);
}

void kt4n_vesk_memset_io(volatile void *dst, int c, size_t n)
{
    bulk_note(dst, VESK_SIM_BULK_SET, n);
    memset((void *)dst, c, n);
}

void kt4n_vesk_memcpy_toio(volatile void *dst, const void *src, size_t n)
{
    bulk_note(dst, VESK_SIM_BULK_WRITE, n);
    memcpy((void *)dst, src, n);
}

void kt4n_vesk_memcpy_fromio(void *dst, const volatile void *src, size_t n)
{
    bulk_note(src, VESK_SIM_BULK_READ, n);
    memcpy(dst, (const void *)src, n);
}

/* ---- models ---------------------------------------------------------------------- */

static int add_model(struct vesk_sim_window *w, uint64_t offset, vesk_sim_read_model read,
                     vesk_sim_write_model write, void *ctx, int owns_ctx)
{
    if (!w || offset >= w->size)
        return -VESK_EINVAL;
    pthread_mutex_lock(&io_lock);
    /* One model per offset: lookup stops at the first match, so a second one would never run. */
    for (size_t i = 0; i < w->nmodels; i++)
        if (w->models[i].offset == offset) {
            pthread_mutex_unlock(&io_lock);
            return -VESK_EEXIST;
        }
    /* The array may move here, which is why lookup copies the model out instead of returning a
       pointer into it. */
    struct reg_model *m = realloc(w->models, (w->nmodels + 1) * sizeof(*m));
    if (!m)
        abort();
    w->models = m;
    w->models[w->nmodels++] = (struct reg_model){offset, read, write, ctx, owns_ctx};
    pthread_mutex_unlock(&io_lock);
    return 0;
}

int vesk_sim_reg_model(struct vesk_sim_window *w, uint64_t offset, vesk_sim_read_model read,
                       vesk_sim_write_model write, void *ctx)
{
    return add_model(w, offset, read, write, ctx, 0);
}

void vesk_sim_reg_model_remove(struct vesk_sim_window *w, uint64_t offset)
{
    pthread_mutex_lock(&io_lock);
    for (size_t i = 0; i < w->nmodels; i++)
        if (w->models[i].offset == offset) {
            if (w->models[i].owns_ctx)
                free(w->models[i].ctx);
            /* The last entry fills the gap. Order does not matter because offsets are unique. */
            w->models[i] = w->models[--w->nmodels];
            break;
        }
    pthread_mutex_unlock(&io_lock);
}

static uint64_t self_clearing_write(void *ctx, struct vesk_sim_window *w, uint64_t off, unsigned width,
                                    uint64_t written, uint64_t stored)
{
    (void)w, (void)off, (void)width, (void)stored;
    /* Bits in the mask read back as 0 after the write: with mask 0x1, writing 0x5 stores 0x4. The
       mask is widened before the complement, so the upper half of a 64-bit write is kept. */
    return written & ~(uint64_t)*(uint32_t *)ctx;
}

int vesk_sim_reg_self_clearing(struct vesk_sim_window *w, uint64_t offset, uint32_t mask)
{
    uint32_t *ctx = malloc(sizeof(*ctx));
    if (!ctx)
        abort();
    *ctx = mask;
    int r = add_model(w, offset, NULL, self_clearing_write, ctx, 1);
    /* Ownership of the context passes to the window only when registration succeeds. */
    if (r)
        free(ctx);
    return r;
}

static uint64_t w1c_write(void *ctx, struct vesk_sim_window *w, uint64_t off, unsigned width,
                          uint64_t written, uint64_t stored)
{
    (void)ctx, (void)w, (void)off, (void)width;
    /* Writing a 1 clears that bit and writing a 0 keeps it: stored 0xF with 0x3 written leaves
       0xC. */
    return stored & ~written;
}

int vesk_sim_reg_write_one_to_clear(struct vesk_sim_window *w, uint64_t offset)
{
    return add_model(w, offset, NULL, w1c_write, NULL, 0);
}

struct poll_ctx {
    uint32_t mask, value;
    /* reads is the number of the read that completes the poll; seen counts the reads so far. */
    unsigned reads, seen;
};

static uint64_t poll_read(void *ctx, struct vesk_sim_window *w, uint64_t off, unsigned width, uint64_t stored)
{
    (void)width;
    struct poll_ctx *p = ctx;
    /* The counter is atomic because models run without io_lock and several threads may poll the
       same register. */
    unsigned seen = __atomic_add_fetch(&p->seen, 1, __ATOMIC_SEQ_CST);
    if (seen < p->reads)
        return stored;
    /* With mask 0x1, value 0x1, reads 3 and 0x10 stored, the first two reads return 0x10 and the
       third returns 0x11. Bits outside the mask are preserved, and reads of 0 or 1 completes at
       once. */
    uint32_t v = ((uint32_t)stored & ~p->mask) | (p->value & p->mask);
    /* The result is also stored, so that a peek sees the completed state. Later reads apply the
       mask again, even if the register was written in between. */
    vesk_sim_poke32(w, off, v);
    return v;
}

int vesk_sim_reg_poll_completes(struct vesk_sim_window *w, uint64_t offset, uint32_t mask, uint32_t value,
                                unsigned reads)
{
    struct poll_ctx *ctx = calloc(1, sizeof(*ctx));
    if (!ctx)
        abort();
    *ctx = (struct poll_ctx){mask, value, reads, 0};
    int r = add_model(w, offset, poll_read, NULL, ctx, 1);
    if (r)
        free(ctx);
    return r;
}
