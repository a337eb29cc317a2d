/* Error pointers, memory, strings, user copies and platform facts. */
#include "os_internal.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Errors live in the last 4095 values of the address range, so no ordinary block may sit there. */
#define MAX_ERRNO 4095

void *kt4n_vesk_err_ptr(long err) { return (void *)(intptr_t)err; }
/* The negated constant wraps to the top of the range. With 64-bit pointers -12 becomes
   0xfffffffffffffff4, which is above the limit 0xfffffffffffff001 and counts as an error, while
   null is 0 and does not. */
bool kt4n_vesk_is_err(const void *ptr) { return (uintptr_t)ptr >= (uintptr_t)-MAX_ERRNO; }
bool kt4n_vesk_is_err_or_null(const void *ptr) { return !ptr || kt4n_vesk_is_err(ptr); }
long kt4n_vesk_ptr_err(const void *ptr) { return (long)(intptr_t)ptr; }

/* ---- allocation ---------------------------------------------------------- */

#define ALLOC_MAGIC 0x6b74346e616c6c63ull

/* Sits directly in front of the bytes the caller receives. With 64-bit pointers the padding brings
   it to 48 bytes, a multiple of 16, so the caller's part keeps the alignment malloc gave the whole
   block. */
struct alloc_header {
    uint64_t magic;
    /* Bytes the caller asked for, without the header; krealloc and the vmalloc range test rely on
       that. */
    uint64_t size;
    uint32_t kind;
    uint32_t pad[3];
    struct alloc_header *vprev, *vnext; /* the vmalloc area, for its range test */
};

/* Blocks handed out and not yet freed. It is updated atomically and not under alloc_lock. */
static long alloc_live;
/* Head of the list of live OS_ALLOC_V blocks, newest first, guarded by alloc_lock. */
static struct alloc_header *vmalloc_area;
static unsigned fail_skip, fail_count;
static pthread_mutex_t alloc_lock = PTHREAD_MUTEX_INITIALIZER;

/* Uses up one step of the armed failure plan. With skip 2 and count 1, two allocations pass, the
   third fails and the fourth passes again. */
static int alloc_should_fail(void)
{
    int fail = 0;
    pthread_mutex_lock(&alloc_lock);
    if (fail_count) {
        if (fail_skip)
            fail_skip--;
        else {
            fail_count--;
            fail = 1;
        }
    }
    pthread_mutex_unlock(&alloc_lock);
    return fail;
}

void *os_alloc(size_t size, int zero, enum os_alloc_kind kind)
{
    /* The size test comes first, so a request too large for the header sum returns null without
       using up an armed failure. */
    if (size > SIZE_MAX - sizeof(struct alloc_header) || alloc_should_fail())
        return NULL;
    struct alloc_header *h = zero ? calloc(1, sizeof(*h) + size) : malloc(sizeof(*h) + size);
    if (!h)
        return NULL;
    h->magic = ALLOC_MAGIC;
    h->size = size;
    h->kind = kind;
    h->vprev = h->vnext = NULL;
    if (kind == OS_ALLOC_V) {
        /* Blocks of the other kind stay off the list, so they need no lock here and never answer
           as vmalloc addresses. */
        pthread_mutex_lock(&alloc_lock);
        h->vnext = vmalloc_area;
        if (vmalloc_area)
            vmalloc_area->vprev = h;
        vmalloc_area = h;
        pthread_mutex_unlock(&alloc_lock);
    }
    __atomic_add_fetch(&alloc_live, 1, __ATOMIC_RELAXED);
    return h + 1;
}

static struct alloc_header *header_of(const void *ptr)
{
    /* The pointer must be exactly the one os_alloc returned; an address inside the block would
       make other bytes be read as the header. */
    struct alloc_header *h = (struct alloc_header *)ptr - 1;
    if (h->magic != ALLOC_MAGIC) {
        fprintf(stderr, "kernel_os: free of a block this layer did not allocate: %p\n", ptr);
        abort();
    }
    return h;
}

void os_free(const void *ptr)
{
    if (!ptr)
        return;
    struct alloc_header *h = header_of(ptr);
    /* The block leaves the list before its memory is returned, otherwise in_vmalloc_area would
       walk through a freed header. */
    if (h->kind == OS_ALLOC_V) {
        pthread_mutex_lock(&alloc_lock);
        if (h->vprev)
            h->vprev->vnext = h->vnext;
        else
            vmalloc_area = h->vnext;
        if (h->vnext)
            h->vnext->vprev = h->vprev;
        pthread_mutex_unlock(&alloc_lock);
    }
    h->magic = 0;
    __atomic_sub_fetch(&alloc_live, 1, __ATOMIC_RELAXED);
    free(h);
}

int os_alloc_kind_of(const void *ptr) { return ptr ? (int)header_of(ptr)->kind : 0; }

/* Any address inside a live vmalloc block, not only its start. */
static bool in_vmalloc_area(const void *ptr)
{
    const uint8_t *p = ptr;
    bool found = false;
    pthread_mutex_lock(&alloc_lock);
    /* A block of 100 bytes matches offsets 0 to 99; the header in front does not count, and a
       block of size 0 matches nothing. */
    for (struct alloc_header *h = vmalloc_area; h && !found; h = h->vnext)
        found = p >= (const uint8_t *)(h + 1) && p < (const uint8_t *)(h + 1) + h->size;
    pthread_mutex_unlock(&alloc_lock);
    return found;
}

/* Disarms the failure plan only. The live count and the vmalloc list stay, because they describe
   blocks that callers still hold. */
void os_alloc_reset(void)
{
    pthread_mutex_lock(&alloc_lock);
    fail_skip = fail_count = 0;
    pthread_mutex_unlock(&alloc_lock);
}

/* Replaces an earlier plan: the next skip allocations succeed, then count allocations fail. A
   count of 0 disarms it. */
void vesk_sim_fail_alloc(unsigned skip, unsigned count)
{
    pthread_mutex_lock(&alloc_lock);
    fail_skip = skip;
    fail_count = count;
    pthread_mutex_unlock(&alloc_lock);
}

long vesk_sim_alloc_live(void) { return __atomic_load_n(&alloc_live, __ATOMIC_RELAXED); }

void *kt4n_vesk_kmalloc_kernel(size_t size) { return os_alloc(size, 0, OS_ALLOC_K); }
void *kt4n_vesk_kzalloc_kernel(size_t size) { return os_alloc(size, 1, OS_ALLOC_K); }
void *kt4n_vesk_kmalloc_atomic(size_t size) { return os_alloc(size, 0, OS_ALLOC_K); }
void *kt4n_vesk_kzalloc_atomic(size_t size) { return os_alloc(size, 1, OS_ALLOC_K); }

void *kt4n_vesk_kzalloc_array(size_t n, size_t size)
{
    /* Refuses a product that would wrap to a small block; testing size first avoids dividing by
       zero. */
    if (size && n > SIZE_MAX / size)
        return NULL;
    return os_alloc(n * size, 1, OS_ALLOC_K);
}

/* Always moves to a new block of the same kind, so old pointers are stale after success. On
   failure the old block stays valid and still belongs to the caller. Bytes gained by growing are
   not cleared. */
void *kt4n_vesk_krealloc(void *ptr, size_t size)
{
    if (!ptr)
        return kt4n_vesk_kmalloc_kernel(size);
    struct alloc_header *h = header_of(ptr);
    void *n = os_alloc(size, 0, (enum os_alloc_kind)h->kind);
    if (!n)
        return NULL;
    /* Copies the smaller of the two sizes: 100 to 40 copies 40 bytes, 40 to 100 also copies 40. */
    memcpy(n, ptr, h->size < size ? h->size : size);
    os_free(ptr);
    return n;
}

void kt4n_vesk_kfree(const void *ptr) { os_free(ptr); }
void *kt4n_vesk_vmalloc(size_t size) { return os_alloc(size, 0, OS_ALLOC_V); }
void *kt4n_vesk_vzalloc(size_t size) { return os_alloc(size, 1, OS_ALLOC_V); }
void kt4n_vesk_vfree(const void *ptr) { os_free(ptr); }
/* The kv variants always take the vmalloc kind, so their blocks are on the list and pass the
   vmalloc address test. */
void *kt4n_vesk_kvmalloc_kernel(size_t size) { return os_alloc(size, 0, OS_ALLOC_V); }
void *kt4n_vesk_kvzalloc_kernel(size_t size) { return os_alloc(size, 1, OS_ALLOC_V); }
void kt4n_vesk_kvfree(const void *ptr) { os_free(ptr); }
bool kt4n_vesk_is_vmalloc_addr(const void *ptr) { return ptr && (os_io_is_linear_map(ptr) || in_vmalloc_area(ptr)); }

static void devm_release_mem(void *ptr) { os_free(ptr); }

void *kt4n_vesk_devm_kzalloc(struct vesk_device *dev, size_t size)
{
    void *p = os_alloc(size, 1, OS_ALLOC_K);
    /* If the device cannot record the block, nothing would free it later, so it is freed here and
       the caller sees a plain allocation failure. */
    if (p && os_devres_add(dev, devm_release_mem, p) != 0) {
        os_free(p);
        return NULL;
    }
    return p;
}

void kt4n_vesk_devm_kfree(struct vesk_device *dev, void *ptr)
{
    /* The block is freed only if its record was found and removed; that keeps device_release from
       freeing it a second time. */
    if (ptr && os_devres_remove(dev, ptr))
        os_free(ptr);
}

/* ---- strings and memory ------------------------------------------------- */

void *kt4n_vesk_memcpy(void *dst, const void *src, size_t n) { return memcpy(dst, src, n); }
void *kt4n_vesk_memset(void *dst, int c, size_t n) { return memset(dst, c, n); }
int kt4n_vesk_memcmp(const void *a, const void *b, size_t n) { return memcmp(a, b, n); }
size_t kt4n_vesk_strlen(const char *s) { return strlen(s); }
int kt4n_vesk_strcmp(const char *a, const char *b) { return strcmp(a, b); }
int kt4n_vesk_strncmp(const char *a, const char *b, size_t n) { return strncmp(a, b, n); }
char *kt4n_vesk_strstr(const char *h, const char *n) { return strstr(h, n); }

/* Returns the copied length without the terminator, or -VESK_E2BIG when the text was cut. With
   size 4, "abc" returns 3, while "abcd" leaves "abc" in dst and returns the error. */
long kt4n_vesk_strscpy(char *dst, const char *src, size_t size)
{
    if (!size)
        return -VESK_E2BIG;
    /* The bounded scan reads at most size bytes of src, so a result equal to size means no
       terminator was found in that span. */
    size_t len = strnlen(src, size);
    if (len == size) {
        memcpy(dst, src, size - 1);
        dst[size - 1] = 0;
        return -VESK_E2BIG;
    }
    memcpy(dst, src, len + 1);
    return (long)len;
}

int kt4n_vesk_sprintf(char *buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsprintf(buf, fmt, ap);
    va_end(ap);
    return n;
}

int kt4n_vesk_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap) { return vsnprintf(buf, size, fmt, ap); }

int kt4n_vesk_snprintf(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

/* Returns what was really stored, unlike snprintf, which returns the length wanted: ten characters
   into a buffer of 8 give 7 here and 10 there. Callers can add the result to an offset. */
int kt4n_vesk_scnprintf(char *buf, size_t size, const char *fmt, ...)
{
    if (!size)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    if (n < 0)
        return 0;
    return (size_t)n >= size ? (int)(size - 1) : n;
}

/* Measures first, then prints. The measuring pass consumes its argument list, hence the copy. The
   result comes from plain malloc without an alloc_header, so it must go to free and not os_free. */
char *os_vformat(const char *fmt, va_list ap)
{
    va_list cp;
    va_copy(cp, ap);
    int n = vsnprintf(NULL, 0, fmt, cp);
    va_end(cp);
    if (n < 0)
        n = 0;
    char *s = malloc((size_t)n + 1);
    if (!s)
        abort();
    vsnprintf(s, (size_t)n + 1, fmt, ap);
    return s;
}

uint64_t kt4n_vesk_page_size(void) { return 4096; }
unsigned kt4n_vesk_page_shift(void) { return 12; }
/* Rounds up to whole pages: 1 gives 4096, 4096 stays, 4097 gives 8192, and 0 stays 0. */
uint64_t kt4n_vesk_page_align(uint64_t size) { return (size + 4095) & ~(uint64_t)4095; }
uint64_t kt4n_vesk_offset_in_page(const void *ptr) { return (uintptr_t)ptr & 4095; }

/* Smallest order whose block holds size: 4096 gives 0, 4097 gives 1, 12288 gives 2. Size 0 also
   gives 0. */
int kt4n_vesk_get_order(uint64_t size)
{
    int order = 0;
    /* 4096 << 52 is the whole 64-bit range: larger sizes stop there instead
     * of shifting past the width. */
    while (order < 52 && (4096ull << order) < size)
        order++;
    return order;
}

/* ---- user memory -------------------------------------------------------- */

size_t kt4n_vesk_copy_from_user(void *dst, const void *usrc, size_t n)
{
    /* The result counts the bytes not copied, so a null user pointer reports all n and success
       reports 0. */
    if (!usrc)
        return n;
    memcpy(dst, usrc, n);
    return 0;
}

size_t kt4n_vesk_copy_to_user(void *udst, const void *src, size_t n)
{
    if (!udst)
        return n;
    memcpy(udst, src, n);
    return 0;
}

int kt4n_vesk_get_user(void *dst, const void *usrc, size_t size)
{
    /* The access is noted before the range test, so refused accesses are noted too. */
    os_note_user_access();
    if (!os_user_range_ok((uint64_t)(uintptr_t)usrc, size))
        return -VESK_EFAULT;
    return kt4n_vesk_copy_from_user(dst, usrc, size) ? -VESK_EFAULT : 0;
}

int kt4n_vesk_put_user(const void *src, void *udst, size_t size)
{
    os_note_user_access();
    if (!os_user_range_ok((uint64_t)(uintptr_t)udst, size))
        return -VESK_EFAULT;
    return kt4n_vesk_copy_to_user(udst, src, size) ? -VESK_EFAULT : 0;
}

/* ---- platform facts ----------------------------------------------------- */

static bool iommu_enable;
static uint64_t cpuid;
/* Indexed by field number 1 to 3; slot 0 stays unused because getter and setter both refuse it. */
static char *dmi[4];

bool kt4n_vesk_get_iommu_enable(void) { return iommu_enable; }
uint64_t kt4n_vesk_read_cpuid(void) { return cpuid; }

/* One symbol the simulation resolves (none after reset), and the memory
 * ranges of every NUMA node, in pages. */
static char *known_symbol;
static unsigned long known_symbol_addr;
#define SIM_MEM_RANGES 8
static uint64_t mem_start[SIM_MEM_RANGES], mem_end[SIM_MEM_RANGES];
static unsigned mem_ranges;
static int dev_node = -1;

unsigned long kt4n_vesk_kallsyms_lookup_name(const char *name)
{
    return known_symbol && name && !strcmp(name, known_symbol) ? known_symbol_addr : 0;
}

/* Cursor walk: the caller starts with *idx at -1 and stops when it is -1 again. With two ranges
   the index runs 0, 1, -1. At the end the two outputs are left untouched. */
void kt4n_vesk_get_next_mem_pfn_range(int *idx, int nid, uint64_t *start_pfn, uint64_t *end_pfn)
{
    (void)nid;
    int next = *idx + 1;
    if (next < 0 || (unsigned)next >= mem_ranges) {
        *idx = -1;
        return;
    }
    *idx = next;
    *start_pfn = mem_start[next];
    *end_pfn = mem_end[next];
}

int os_core_dev_node(void) { return dev_node; }

void vesk_sim_set_kallsyms(const char *name, unsigned long addr)
{
    free(known_symbol);
    known_symbol = name ? strdup(name) : NULL;
    known_symbol_addr = addr;
}

void vesk_sim_set_mem_ranges(const uint64_t *start_pfn, const uint64_t *end_pfn, unsigned count)
{
    /* Ranges beyond the eighth are dropped. */
    mem_ranges = count < SIM_MEM_RANGES ? count : SIM_MEM_RANGES;
    for (unsigned i = 0; i < mem_ranges; i++) {
        mem_start[i] = start_pfn[i];
        mem_end[i] = end_pfn[i];
    }
}

void vesk_sim_set_dev_node(int node) { dev_node = node; }

const char *vesk_dmi_get_system_info(int field)
{
    return field > 0 && field < 4 ? dmi[field] : NULL;
}

void vesk_sim_set_iommu_enable(bool on) { iommu_enable = on; }
void vesk_sim_set_cpuid(uint64_t id) { cpuid = id; }

void vesk_sim_set_dmi(int field, const char *value)
{
    if (field <= 0 || field >= 4)
        return;
    free(dmi[field]);
    dmi[field] = value ? strdup(value) : NULL;
}

void os_core_settings_reset(void)
{
    iommu_enable = false;
    cpuid = 0;
    /* Going through the setter with null frees the stored copy of the name. */
    vesk_sim_set_kallsyms(NULL, 0);
    mem_ranges = 0;
    dev_node = -1;
    for (int i = 1; i < 4; i++)
        vesk_sim_set_dmi(i, NULL);
}

/* Live allocations are not swept. os_pdev_reset does run the managed releases of platform devices
   still registered, so the live count can drop here. */
void vesk_sim_reset(void)
{
    os_alloc_reset();
    os_log_reset();
    os_io_reset();
    os_time_reset();
    os_irq_reset();
    os_pdev_reset();
    os_file_reset();
    os_core_settings_reset();
    os_dma_reset();
    vesk_sim_dma_remove_channels();
    os_power_reset();
    os_fault_reset();
    vesk_sim_modparams_reset();
}
