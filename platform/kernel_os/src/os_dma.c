/* The glue's DMA services: transfers that really move bytes between mapped
 * host memory and registered device memory, the host mapper, and the ids of
 * the calling task. */
#include "os_internal.h"

#include <string.h>

/* Mapping hands out a device-visible address from a fixed slot table, and a transfer turns each
   address back into host bytes through that table or the registered regions before copying.
   dma_lock guards the tables, the request log, the counters and the one-shot failure settings,
   while the task id is a separate atomic. Completion callbacks run with the lock dropped, either
   inside the transfer call or later from a small queue. */
#define MAX_MAPPINGS 4200
#define MAX_REGIONS 16
#define MAX_LATE 16
/* Mapped host memory appears to the device above this address, one slot of
 * MAP_STRIDE bytes per mapping. */
#define MAP_BASE 0xF00000000000ull
/* Slot 2 starts at 0xF00200000000, and mappings of up to 4 GiB never overlap in device addresses. */
#define MAP_STRIDE 0x100000000ull
#define DEFAULT_TGID 1000

/* A released slot keeps its old addresses, so every lookup has to test live first. */
struct mapping {
    int live;
    uint64_t dma;
    uint64_t vaddr;
    uint64_t size;
};

/* The memory stays the caller's and must remain valid for as long as the region is registered. */
struct region {
    uint64_t dev;
    uint8_t *mem;
    uint64_t size;
};

struct late {
    void (*cb)(void *arg);
    void *arg;
};

static pthread_mutex_t dma_lock = PTHREAD_MUTEX_INITIALIZER;
static struct vesk_sim_dma_request requests[VESK_SIM_DMA_MAX_REQUESTS];
static size_t request_count, bad_requests;
static struct mapping maps[MAX_MAPPINGS];
static size_t maps_made;
static struct region regions[MAX_REGIONS];
static size_t region_count;
static struct late lates[MAX_LATE];
static size_t late_count;
static enum vesk_sim_dma_completion completion;
static int fail_transfer;
static int fail_map_armed;
static unsigned fail_map_skip;
static int32_t current_tgid = DEFAULT_TGID;

void os_dma_reset(void)
{
    pthread_mutex_lock(&dma_lock);
    /* Zeroing the counts is enough for the arrays that are read up to a count. maps is searched in
       full by its live flags, so it has to be cleared as well. Queued late callbacks are dropped
       without being called. */
    request_count = bad_requests = maps_made = region_count = late_count = 0;
    memset(maps, 0, sizeof(maps));
    completion = VESK_SIM_DMA_COMPLETE_AT_ONCE;
    fail_transfer = 0;
    fail_map_armed = 0;
    pthread_mutex_unlock(&dma_lock);
    __atomic_store_n(&current_tgid, DEFAULT_TGID, __ATOMIC_RELAXED);
}

void vesk_sim_dma_add_device_memory(uint64_t dev_addr, void *mem, uint64_t size)
{
    pthread_mutex_lock(&dma_lock);
    if (region_count < MAX_REGIONS)
        regions[region_count++] = (struct region){dev_addr, mem, size};
    pthread_mutex_unlock(&dma_lock);
}

void vesk_sim_dma_set_completion(enum vesk_sim_dma_completion mode)
{
    pthread_mutex_lock(&dma_lock);
    completion = mode;
    pthread_mutex_unlock(&dma_lock);
}

void vesk_sim_dma_complete_late(void)
{
    struct late copy[MAX_LATE];
    pthread_mutex_lock(&dma_lock);
    /* The queue is copied and emptied under the lock and run outside it, so a callback may start
       another transfer. One queued that way waits for the next call. */
    size_t n = late_count;
    memcpy(copy, lates, n * sizeof(copy[0]));
    late_count = 0;
    pthread_mutex_unlock(&dma_lock);
    for (size_t i = 0; i < n; i++)
        copy[i].cb(copy[i].arg);
}

void vesk_sim_dma_fail_next_transfer(int err)
{
    pthread_mutex_lock(&dma_lock);
    /* The value is handed back unchanged by the next transfer, which also clears it; 0 disarms the
       failure. */
    fail_transfer = err;
    pthread_mutex_unlock(&dma_lock);
}

void vesk_sim_dma_fail_map_after(unsigned skip)
{
    pthread_mutex_lock(&dma_lock);
    fail_map_armed = 1;
    /* With skip 2, the next two map calls proceed, the third returns 0 and the failure disarms
       itself. */
    fail_map_skip = skip;
    pthread_mutex_unlock(&dma_lock);
}

size_t vesk_sim_dma_request_count(void)
{
    pthread_mutex_lock(&dma_lock);
    size_t n = request_count;
    pthread_mutex_unlock(&dma_lock);
    return n;
}

const struct vesk_sim_dma_request *vesk_sim_dma_request_at(size_t i)
{
    pthread_mutex_lock(&dma_lock);
    /* The pointer leads into the static log, so its contents are only stable until a reset lets
       new requests reuse the entry. */
    const struct vesk_sim_dma_request *r = i < request_count ? &requests[i] : NULL;
    pthread_mutex_unlock(&dma_lock);
    return r;
}

size_t vesk_sim_dma_bad_requests(void)
{
    pthread_mutex_lock(&dma_lock);
    size_t n = bad_requests;
    pthread_mutex_unlock(&dma_lock);
    return n;
}

size_t vesk_sim_dma_live_mappings(void)
{
    size_t n = 0;
    pthread_mutex_lock(&dma_lock);
    for (size_t i = 0; i < MAX_MAPPINGS; i++)
        n += maps[i].live != 0;
    pthread_mutex_unlock(&dma_lock);
    return n;
}

size_t vesk_sim_dma_maps_made(void)
{
    pthread_mutex_lock(&dma_lock);
    /* Counts successful maps since the last reset; unmapping does not lower it. */
    size_t n = maps_made;
    pthread_mutex_unlock(&dma_lock);
    return n;
}

void vesk_sim_set_current_tgid(int32_t tgid)
{
    __atomic_store_n(&current_tgid, tgid, __ATOMIC_RELAXED);
}

int32_t kt4n_vesk_current_pid(void) { return __atomic_load_n(&current_tgid, __ATOMIC_RELAXED); }

int32_t kt4n_vesk_current_tgid(void) { return __atomic_load_n(&current_tgid, __ATOMIC_RELAXED); }

/* Returns 0 on failure: an armed failure, a zero vaddr or a full table. The lowest free slot is
   taken, so an address comes back into use after its unmap. */
uint64_t kt4n_hal_dma_map(struct vesk_device *dev, int to_device, uint64_t vaddr, uint64_t size)
{
    (void)dev;
    (void)to_device;
    uint64_t addr = 0;
    pthread_mutex_lock(&dma_lock);
    if (fail_map_armed) {
        if (fail_map_skip == 0) {
            fail_map_armed = 0;
            pthread_mutex_unlock(&dma_lock);
            return 0;
        }
        fail_map_skip--;
    }
    for (size_t i = 0; i < MAX_MAPPINGS && vaddr; i++) {
        if (!maps[i].live) {
            maps[i] = (struct mapping){1, MAP_BASE + i * MAP_STRIDE, vaddr, size};
            addr = maps[i].dma;
            maps_made++;
            break;
        }
    }
    pthread_mutex_unlock(&dma_lock);
    return addr;
}

/* Only the exact start address of a mapping releases it; 0 or an unknown address changes nothing. */
void kt4n_hal_dma_unmap(struct vesk_device *dev, uint64_t dma_addr)
{
    (void)dev;
    pthread_mutex_lock(&dma_lock);
    for (size_t i = 0; i < MAX_MAPPINGS; i++)
        if (maps[i].live && maps[i].dma == dma_addr)
            maps[i].live = 0;
    pthread_mutex_unlock(&dma_lock);
}

/* Host bytes behind a device-visible address: a live mapping when host,
 * registered device memory otherwise. Call with dma_lock held. */
static uint8_t *resolve(uint64_t addr, uint64_t len, int host)
{
    if (host) {
        for (size_t i = 0; i < MAX_MAPPINGS; i++) {
            struct mapping *m = &maps[i];
            /* Comparing by subtraction avoids the overflow that addr + len could cause. For size
               0x1000 and an offset of 0xF00, a len of 0x100 fits and 0x101 does not. */
            if (m->live && addr >= m->dma && addr - m->dma <= m->size &&
                len <= m->size - (addr - m->dma))
                return (uint8_t *)(uintptr_t)(m->vaddr + (addr - m->dma));
        }
        return NULL;
    }
    for (size_t i = 0; i < region_count; i++) {
        struct region *r = &regions[i];
        if (addr >= r->dev && addr - r->dev <= r->size && len <= r->size - (addr - r->dev))
            return r->mem + (addr - r->dev);
    }
    return NULL;
}

/* With dir 0 the source is host memory, with dir 1 the destination is. The callback runs once for
   an accepted request and not at all when an error is returned. */
int kt4n_hal_dma_transfer(struct vesk_device *dev, uint64_t *src, uint64_t *dst, int32_t *size,
                          uint32_t count, int dir, int flags, void (*callback)(void *arg),
                          void *arg)
{
    (void)dev;
    (void)flags;
    pthread_mutex_lock(&dma_lock);
    /* An injected failure returns before the logging below, so it leaves no entry in the request
       log. */
    if (fail_transfer) {
        int err = fail_transfer;
        fail_transfer = 0;
        pthread_mutex_unlock(&dma_lock);
        return err;
    }
    /* Logged before validation, so rejected requests show up too. The count is kept in full even
       when there are more segments than the entry can hold, and a full log does not stop the
       transfer. */
    if (request_count < VESK_SIM_DMA_MAX_REQUESTS) {
        struct vesk_sim_dma_request *r = &requests[request_count++];
        r->dir = dir;
        r->count = count;
        for (uint32_t i = 0; i < count && i < VESK_SIM_DMA_MAX_SEGMENTS; i++) {
            r->src[i] = src[i];
            r->dst[i] = dst[i];
            r->size[i] = size[i];
        }
    }
    /* Resolve everything first: a request with one bad address moves nothing. */
    for (uint32_t i = 0; i < count; i++) {
        /* A zero or negative size becomes length 0, but its addresses must still resolve. */
        uint64_t len = size[i] > 0 ? (uint64_t)size[i] : 0;
        if (!resolve(src[i], len, dir == 0) || !resolve(dst[i], len, dir == 1)) {
            bad_requests++;
            pthread_mutex_unlock(&dma_lock);
            return -VESK_EFAULT;
        }
    }
    for (uint32_t i = 0; i < count; i++) {
        uint64_t len = size[i] > 0 ? (uint64_t)size[i] : 0;
        /* The lock has been held since the first pass, so these lookups give the same non-NULL
           results. memmove allows for source and destination overlapping. */
        memmove(resolve(dst[i], len, dir == 1), resolve(src[i], len, dir == 0), len);
    }
    /* Once MAX_LATE completions are queued, further transfers complete at once instead. */
    if (completion == VESK_SIM_DMA_COMPLETE_LATER && late_count < MAX_LATE) {
        lates[late_count++] = (struct late){callback, arg};
        pthread_mutex_unlock(&dma_lock);
        return 0;
    }
    /* The callback may call back into these functions, and the mutex is not recursive, so it must
       be released first. */
    pthread_mutex_unlock(&dma_lock);
    callback(arg);
    return 0;
}

uint8_t *vesk_sim_dma_host(uint64_t addr, uint64_t len)
{
    pthread_mutex_lock(&dma_lock);
    uint8_t *p = resolve(addr, len, 1);
    pthread_mutex_unlock(&dma_lock);
    return p;
}

struct vesk_page *kt4n_vesk_virt_to_page(const void *addr)
{
    uint64_t page = kt4n_vesk_page_size();
    /* A page handle is just the page's start address: with 4096-byte pages, 0x12345 gives 0x12000.
       The mask needs a power-of-two page size. */
    return (struct vesk_page *)(uintptr_t)((uintptr_t)addr & ~(uintptr_t)(page - 1));
}

uint64_t kt4n_vesk_dma_map_page(struct vesk_device *dev, struct vesk_page *page, uint64_t offset, uint64_t size)
{
    /* A NULL page is refused here because adding an offset would turn it into a non-zero address
       that the mapper accepts. */
    if (!page || !size)
        return 0;
    return kt4n_hal_dma_map(dev, 1, (uint64_t)(uintptr_t)page + offset, size);
}

void kt4n_vesk_dma_unmap_page(struct vesk_device *dev, uint64_t bus, uint64_t size)
{
    (void)size;
    kt4n_hal_dma_unmap(dev, bus);
}
