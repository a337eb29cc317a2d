/*
 * Simulates mapping and transfer with static tables that last from test to test until
 * glue_model_reset() empties them. A host buffer first gets an address from kt4n_hal_dma_map, and
 * kt4n_hal_dma_transfer later looks that address up again, while device addresses are looked up in
 * the regions registered beforehand. The bytes are moved inside the transfer call in either
 * completion mode; the mode only decides when the callback runs. g_lock is held while the tables
 * are searched or changed and released before a callback is called.
 */
#include "glue_model.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kt4n_veskdma.h"

#define MAX_REQUESTS 256
#define MAX_MAPPINGS 4200
#define MAX_REGIONS 16
#define MAX_LATE 16
/* Mapped host memory appears to the device above this address. */
#define MAP_BASE 0xF00000000000ull
/* Slot i maps at MAP_BASE + i * 4 GiB, so slot 2 is at 0xF00200000000. Mappings of up to 4 GiB
   cannot overlap, and running off the end of a smaller one hits no neighbour. */
#define MAP_STRIDE 0x100000000ull

struct mapping {
    int live;
    uint64_t dma;
    uint64_t vaddr;
    uint64_t size;
};

struct region {
    uint64_t dev;
    uint8_t *mem;
    uint64_t size;
};

struct late {
    kt4n_hal_dma_callback_t cb;
    void *arg;
};

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static struct glue_model_request g_requests[MAX_REQUESTS];
static size_t g_request_count, g_bad_requests;
static struct mapping g_maps[MAX_MAPPINGS];
static size_t g_maps_made;
static struct region g_regions[MAX_REGIONS];
static size_t g_region_count;
static struct late g_late[MAX_LATE];
static size_t g_late_count;
static enum glue_model_completion g_mode;
static int g_fail_transfer;
static int g_fail_map_armed;
static unsigned g_fail_map_skip;
static int32_t g_tgid = 1000;

void glue_model_reset(void)
{
    pthread_mutex_lock(&g_lock);
    /* Zero counts are enough to empty the other tables, but g_maps is searched over its full
       length and needs its live flags wiped. */
    g_request_count = g_bad_requests = g_maps_made = g_region_count = g_late_count = 0;
    memset(g_maps, 0, sizeof(g_maps));
    g_mode = GLUE_COMPLETE_AT_ONCE;
    g_fail_transfer = 0;
    g_fail_map_armed = 0;
    g_tgid = 1000;
    pthread_mutex_unlock(&g_lock);
}

void glue_model_add_device_memory(uint64_t dev_addr, void *mem, uint64_t size)
{
    pthread_mutex_lock(&g_lock);
    /* Regions beyond MAX_REGIONS are dropped without a report, and transfers to them then count as
       bad requests. */
    if (g_region_count < MAX_REGIONS)
        g_regions[g_region_count++] = (struct region){dev_addr, mem, size};
    pthread_mutex_unlock(&g_lock);
}

void glue_model_set_completion(enum glue_model_completion mode) { g_mode = mode; }

/* Takes a copy and empties the table under the lock, then runs the callbacks without it. A
   callback may therefore start another transfer, and if that one is kept too, it waits for the
   next call. */
void glue_model_complete_late(void)
{
    pthread_mutex_lock(&g_lock);
    size_t n = g_late_count;
    struct late copy[MAX_LATE];
    memcpy(copy, g_late, sizeof(copy));
    g_late_count = 0;
    pthread_mutex_unlock(&g_lock);
    for (size_t i = 0; i < n; i++)
        copy[i].cb(copy[i].arg);
}

void glue_model_fail_next_transfer(int err) { g_fail_transfer = err; }

/* With skip 2, two mappings succeed and the third returns 0. The failure then disarms itself, so
   the fourth works again. */
void glue_model_fail_map_after(unsigned skip)
{
    g_fail_map_armed = 1;
    g_fail_map_skip = skip;
}

size_t glue_model_request_count(void) { return g_request_count; }

const struct glue_model_request *glue_model_request_at(size_t i)
{
    return i < g_request_count ? &g_requests[i] : NULL;
}

size_t glue_model_bad_requests(void) { return g_bad_requests; }

size_t glue_model_live_mappings(void)
{
    size_t n = 0;
    for (size_t i = 0; i < MAX_MAPPINGS; i++)
        n += g_maps[i].live != 0;
    return n;
}

size_t glue_model_maps_made(void) { return g_maps_made; }

void glue_model_set_tgid(int32_t tgid) { g_tgid = tgid; }

int32_t kt4n_vesk_current_pid(void) { return g_tgid; }

int32_t kt4n_vesk_current_tgid(void) { return g_tgid; }

uint64_t kt4n_hal_dma_map(struct vesk_device *dev, int to_device, uint64_t vaddr, uint64_t size)
{
    (void)dev;
    (void)to_device;
    uint64_t addr = 0;
    pthread_mutex_lock(&g_lock);
    if (g_fail_map_armed) {
        if (g_fail_map_skip == 0) {
            g_fail_map_armed = 0;
            pthread_mutex_unlock(&g_lock);
            return 0;
        }
        g_fail_map_skip--;
    }
    /* Returns 0 for a null vaddr or a full table, which no real mapping can have as its address.
       The lowest free slot is taken, so an address can come back after its unmap. */
    for (size_t i = 0; i < MAX_MAPPINGS && vaddr; i++) {
        if (!g_maps[i].live) {
            g_maps[i] = (struct mapping){1, MAP_BASE + i * MAP_STRIDE, vaddr, size};
            addr = g_maps[i].dma;
            g_maps_made++;
            break;
        }
    }
    pthread_mutex_unlock(&g_lock);
    return addr;
}

/* Matches the start address of a live mapping only; an address inside one, or an unknown one,
   changes nothing. */
void kt4n_hal_dma_unmap(struct vesk_device *dev, uint64_t dma_addr)
{
    (void)dev;
    pthread_mutex_lock(&g_lock);
    for (size_t i = 0; i < MAX_MAPPINGS; i++)
        if (g_maps[i].live && g_maps[i].dma == dma_addr)
            g_maps[i].live = 0;
    pthread_mutex_unlock(&g_lock);
}

/* Host bytes behind a device-visible address: a live mapping when host,
 * registered device memory otherwise. Call with g_lock held. */
static uint8_t *resolve(uint64_t addr, uint64_t len, int host)
{
    if (host) {
        for (size_t i = 0; i < MAX_MAPPINGS; i++) {
            struct mapping *m = &g_maps[i];
            /* The whole range must fit in one mapping: in one of 0x1000 bytes, offset 0xff0 with
               length 0x10 resolves and length 0x11 does not. */
            if (m->live && addr >= m->dma && addr - m->dma + len <= m->size)
                return (uint8_t *)(uintptr_t)(m->vaddr + (addr - m->dma));
        }
        return NULL;
    }
    for (size_t i = 0; i < g_region_count; i++) {
        struct region *r = &g_regions[i];
        if (addr >= r->dev && addr - r->dev + len <= r->size)
            return r->mem + (addr - r->dev);
    }
    return NULL;
}

int kt4n_hal_dma_transfer(struct vesk_device *dev, uint64_t *src, uint64_t *dst, int32_t *size,
                          uint32_t count, int dir, int flags, kt4n_hal_dma_callback_t callback,
                          void *arg)
{
    (void)dev;
    (void)flags;
    pthread_mutex_lock(&g_lock);
    /* A refusal asked for by the test is used up here, before anything is recorded, moved or
       called back. */
    if (g_fail_transfer) {
        int err = g_fail_transfer;
        g_fail_transfer = 0;
        pthread_mutex_unlock(&g_lock);
        return err;
    }
    if (g_request_count < MAX_REQUESTS) {
        struct glue_model_request *r = &g_requests[g_request_count++];
        r->dir = dir;
        r->count = count;
        /* Only the first GLUE_MODEL_MAX_SEGMENTS segments are recorded, but count keeps the full
           number and every segment is moved. */
        for (uint32_t i = 0; i < count && i < GLUE_MODEL_MAX_SEGMENTS; i++) {
            r->src[i] = src[i];
            r->dst[i] = dst[i];
            r->size[i] = size[i];
        }
    }
    /* Resolve everything first: a request with one bad address moves nothing. */
    for (uint32_t i = 0; i < count; i++) {
        uint64_t len = size[i] > 0 ? (uint64_t)size[i] : 0;
        /* With dir 0 the source is host memory and the destination device memory; with dir 1 it is
           the other way round. A size of 0 or less counts as length 0, but its addresses must
           still resolve. */
        if (!resolve(src[i], len, dir == 0) || !resolve(dst[i], len, dir == 1)) {
            /* The request stays in the record although it is refused, and its callback is never
               run. */
            g_bad_requests++;
            pthread_mutex_unlock(&g_lock);
            return -14;
        }
    }
    for (uint32_t i = 0; i < count; i++) {
        uint64_t len = size[i] > 0 ? (uint64_t)size[i] : 0;
        memmove(resolve(dst[i], len, dir == 1), resolve(src[i], len, dir == 0), len);
    }
    /* Once MAX_LATE callbacks are kept, further requests complete at once even in this mode. */
    if (g_mode == GLUE_COMPLETE_NEVER && g_late_count < MAX_LATE) {
        g_late[g_late_count++] = (struct late){callback, arg};
        pthread_mutex_unlock(&g_lock);
        return 0;
    }
    /* The lock is not recursive, so it must be free before the callback, which may map, unmap or
       start a transfer. */
    pthread_mutex_unlock(&g_lock);
    callback(arg);
    return 0;
}

void veskdma_print(const char *level, struct vesk_device *dev, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    /* The text is already formatted, so it goes through "%s" to keep a percent sign in it from
       being read as a format. Anything beyond 511 characters is cut off. */
    kt4n_vesk_dev_printk(level, dev, "%s", buf);
}
