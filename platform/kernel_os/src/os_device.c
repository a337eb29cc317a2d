/* Devices with their managed resources, simulated PCI functions, interrupt
 * lines and platform-device registration. */
#include "os_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Tells which structure a vesk_device is embedded in, so that a generic pointer is cast back only
   to the type it came from. */
enum dev_kind { DEV_PLAIN, DEV_PCI, DEV_PLATFORM };

/* One managed resource: device_release calls release with ptr, then frees this node. */
struct devres {
    void (*release)(void *);
    void *ptr;
    struct devres *next;
};

struct vesk_device {
    char name[64];
    enum dev_kind kind;
    /* Borrowed: releasing a device does not touch its parent. */
    struct vesk_device *parent;
    void *drvdata;
    /* The single record made by kt4n_vesk_rsrc_devres_alloc. Its memory is owned through the
       devres list; this is only a shortcut to it. */
    void *record;
    struct devres *devres; /* newest first */
    /* Guards devres and record. drvdata is read and written without it. */
    pthread_mutex_t lock;
};

/* dev must stay the first member, because a vesk_device pointer is cast straight to this type. */
struct vesk_pci_dev {
    struct vesk_device dev;
    struct vesk_sim_pci_desc desc;
    /* Null for a BAR that is not backed or has length 0. */
    struct vesk_sim_window *bar_windows[6];
    int master;
    /* The one mode now allocated, or 0 when there are no vectors; kt4n_vesk_pci_alloc_irq_vectors
       refuses to run while it is set. */
    unsigned irq_modes;
    unsigned nvec;
    /* The legacy line itself; MSI vectors start at the number after it. */
    int irq_base;
    uint8_t config[4096];
    unsigned user_config_reads;
    /* An armed one-shot failure; an error of 0 means nothing is armed. */
    int fail_user_where, fail_user_err;
};

/* As with the PCI type, dev must stay first for the cast from vesk_device. */
struct vesk_platform_device {
    struct vesk_device dev;
    /* The bare name without an id. dev.name holds the full one, such as "foo.3", by which
       duplicates are found. */
    char *name;
    /* requested_id keeps what the caller passed, possibly VESK_PLATFORM_DEVID_AUTO; id is the
       number in effect. */
    int requested_id, id;
    void *data;
    size_t size_data;
    uint64_t dma_mask;
    struct pdev_res *res;
    unsigned nres;
    uint64_t final_word;
    unsigned suspends;
    struct vesk_platform_device *next;
};

/* Expects zeroed memory, since it does not set the resource list, record or driver data. A null
   name becomes empty, and names are cut to 63 characters. */
static void device_init(struct vesk_device *dev, const char *name, enum dev_kind kind,
                        struct vesk_device *parent)
{
    snprintf(dev->name, sizeof(dev->name), "%s", name ? name : "");
    dev->kind = kind;
    dev->parent = parent;
    pthread_mutex_init(&dev->lock, NULL);
}

/* Runs the managed releases, newest first, then forgets the record. */
static void device_release(struct vesk_device *dev)
{
    /* The list is detached under the lock and run without it. A release function that calls
       os_devres_remove on the same device would otherwise wait for a lock its own thread holds. */
    pthread_mutex_lock(&dev->lock);
    struct devres *list = dev->devres;
    dev->devres = NULL;
    dev->record = NULL;
    pthread_mutex_unlock(&dev->lock);
    while (list) {
        /* The successor is read first because the node is freed before the loop moves on. */
        struct devres *next = list->next;
        list->release(list->ptr);
        free(list);
        list = next;
    }
    /* From here the device can no longer be locked, so callers free the enclosing structure next. */
    pthread_mutex_destroy(&dev->lock);
}

struct vesk_device *vesk_sim_device_create(const char *name, struct vesk_device *parent)
{
    struct vesk_device *dev = calloc(1, sizeof(*dev));
    if (!dev)
        abort();
    device_init(dev, name, DEV_PLAIN, parent);
    return dev;
}

void vesk_sim_device_destroy(struct vesk_device *dev)
{
    if (!dev)
        return;
    /* A PCI function also owns BAR windows, which only its own destroy function removes. */
    if (dev->kind == DEV_PCI) {
        vesk_sim_pci_destroy((struct vesk_pci_dev *)dev);
        return;
    }
    device_release(dev);
    free(dev);
}

/* On success the device will call release on ptr when it goes away. On an error nothing was
   recorded and ptr still belongs to the caller, which must free it. */
int os_devres_add(struct vesk_device *dev, void (*release)(void *), void *ptr)
{
    if (!dev)
        return -VESK_EINVAL;
    struct devres *r = malloc(sizeof(*r));
    if (!r)
        return -VESK_ENOMEM;
    r->release = release;
    r->ptr = ptr;
    pthread_mutex_lock(&dev->lock);
    /* Pushing at the head gives the newest-first release order, so a resource goes before the
       older ones it may depend on. */
    r->next = dev->devres;
    dev->devres = r;
    pthread_mutex_unlock(&dev->lock);
    return 0;
}

/* Forgets the newest record for ptr without calling its release function. A result of 1 hands the
   resource back to the caller; 0 means the device did not hold it. */
int os_devres_remove(struct vesk_device *dev, void *ptr)
{
    if (!dev)
        return 0;
    int found = 0;
    pthread_mutex_lock(&dev->lock);
    /* Walking the links rather than the nodes lets the head be removed in the same way as a later
       node. */
    for (struct devres **pp = &dev->devres; *pp; pp = &(*pp)->next)
        if ((*pp)->ptr == ptr) {
            struct devres *r = *pp;
            *pp = r->next;
            free(r);
            found = 1;
            break;
        }
    pthread_mutex_unlock(&dev->lock);
    return found;
}

const char *kt4n_vesk_dev_name(const struct vesk_device *dev) { return dev ? dev->name : ""; }
void *kt4n_vesk_dev_get_drvdata(const struct vesk_device *dev) { return dev ? dev->drvdata : NULL; }
void kt4n_vesk_dev_set_drvdata(struct vesk_device *dev, void *data) { dev->drvdata = data; }
int kt4n_vesk_dev_to_node(const struct vesk_device *dev)
{
    (void)dev;
    return os_core_dev_node();
}

void *kt4n_vesk_rsrc_devres_find(const struct vesk_device *dev)
{
    if (!dev)
        return NULL;
    /* The cast drops const only so that the lock can be taken; the device's contents are not
       changed. */
    pthread_mutex_lock((pthread_mutex_t *)&dev->lock);
    void *r = dev->record;
    pthread_mutex_unlock((pthread_mutex_t *)&dev->lock);
    return r;
}

static void record_release(void *ptr) { os_free(ptr); }

/* Gives a device its one zeroed record. Null means no device, no memory, or a record that already
   exists; use kt4n_vesk_rsrc_devres_find to get the existing one. */
void *kt4n_vesk_rsrc_devres_alloc(struct vesk_device *dev, size_t size)
{
    if (!dev || kt4n_vesk_rsrc_devres_find(dev))
        return NULL;
    void *rec = os_alloc(size, 1, OS_ALLOC_K);
    if (!rec)
        return NULL;
    /* Ownership passes to the device before the record is published in dev->record, so a record
       that can be found is also one that will be released. */
    if (os_devres_add(dev, record_release, rec) != 0) {
        os_free(rec);
        return NULL;
    }
    pthread_mutex_lock(&dev->lock);
    dev->record = rec;
    pthread_mutex_unlock(&dev->lock);
    return rec;
}

/* ---- PCI ------------------------------------------------------------------- */

static int next_irq_base = 32;

struct vesk_pci_dev *vesk_sim_pci_create(const struct vesk_sim_pci_desc *desc)
{
    struct vesk_pci_dev *p = calloc(1, sizeof(*p));
    if (!p)
        abort();
    device_init(&p->dev, desc->name ? desc->name : "pci", DEV_PCI, NULL);
    p->desc = *desc;
    /* The description was copied with the caller's name pointer in it. The text is already in
       dev.name, so the borrowed pointer is dropped and cannot outlive its string. */
    p->desc.name = NULL;
    for (int i = 0; i < 6; i++)
        if (desc->bars[i].backed && desc->bars[i].len) {
            /* Windows are named after the device and BAR, for example "pci:bar0" when the
               description has no name. */
            char name[96];
            snprintf(name, sizeof(name), "%s:bar%d", p->dev.name, i);
            p->bar_windows[i] = vesk_sim_window_create(name, desc->bars[i].start, desc->bars[i].len);
            if (!p->bar_windows[i]) {
                fprintf(stderr, "kernel_os: BAR %d of %s overlaps another window\n", i, p->dev.name);
                abort();
            }
        }
    /* The first four bytes of configuration space hold the vendor and device ids, so reading a
       dword at offset 0 returns both. */
    memcpy(p->config, &desc->vendor, 2);
    memcpy(p->config + 2, &desc->device, 2);
    /* Each function reserves 64 numbers. The first gets 32 as its legacy line and 33 to 64 for up
       to 32 MSI vectors; the next starts at 96, so the two never collide. */
    p->irq_base = __atomic_fetch_add(&next_irq_base, 64, __ATOMIC_SEQ_CST);
    return p;
}

/* Managed releases run first, while the BAR windows still exist, in case one of them touches the
   device's registers. */
void vesk_sim_pci_destroy(struct vesk_pci_dev *pdev)
{
    if (!pdev)
        return;
    device_release(&pdev->dev);
    for (int i = 0; i < 6; i++)
        vesk_sim_window_destroy(pdev->bar_windows[i]);
    free(pdev);
}

struct vesk_sim_window *vesk_sim_pci_bar_window(struct vesk_pci_dev *pdev, int bar)
{
    return bar >= 0 && bar < 6 ? pdev->bar_windows[bar] : NULL;
}

unsigned vesk_sim_pci_irq_modes(const struct vesk_pci_dev *pdev) { return pdev->irq_modes; }
unsigned vesk_sim_pci_vector_count(const struct vesk_pci_dev *pdev) { return pdev->nvec; }
uint8_t *vesk_sim_pci_config(struct vesk_pci_dev *pdev) { return pdev->config; }

struct vesk_device *kt4n_vesk_pci_to_dev(struct vesk_pci_dev *pdev) { return pdev ? &pdev->dev : NULL; }

/* The kind test is what makes the cast valid; plain and platform devices give null. */
struct vesk_pci_dev *kt4n_vesk_to_pci_dev(const struct vesk_device *dev)
{
    return dev && dev->kind == DEV_PCI ? (struct vesk_pci_dev *)dev : NULL;
}

/* A BAR index outside 0 to 5 reads as address 0, and the length function below answers 0 in the
   same way. */
uint64_t kt4n_vesk_pci_resource_start(const struct vesk_pci_dev *pdev, int bar)
{
    return bar >= 0 && bar < 6 ? pdev->desc.bars[bar].start : 0;
}

uint64_t kt4n_vesk_pci_resource_len(const struct vesk_pci_dev *pdev, int bar)
{
    return bar >= 0 && bar < 6 ? pdev->desc.bars[bar].len : 0;
}

uint16_t kt4n_vesk_get_pci_vendor(const struct vesk_pci_dev *pdev) { return pdev->desc.vendor; }
uint16_t kt4n_vesk_get_pci_device(const struct vesk_pci_dev *pdev) { return pdev->desc.device; }
int kt4n_vesk_get_pci_irq(const struct vesk_pci_dev *pdev) { return pdev->irq_base; }

/* The whole access must fit in the 4096 bytes: a dword at 4092 is accepted, one at 4093 is not. */
static int config_ok(int where, int size) { return where >= 0 && where + size <= 4096; }

int kt4n_vesk_pci_read_config_dword(struct vesk_pci_dev *pdev, int where, uint32_t *val)
{
    if (!config_ok(where, 4))
        return -VESK_EINVAL;
    /* A byte copy lets the offset be unaligned. */
    memcpy(val, pdev->config + where, 4);
    return 0;
}

int kt4n_vesk_pci_read_config_byte(struct vesk_pci_dev *pdev, int where, uint8_t *val)
{
    if (!config_ok(where, 1))
        return -VESK_EINVAL;
    *val = pdev->config[where];
    return 0;
}

/* Stores plain bytes with no read-only fields. Writing over the ids at offset 0 changes later
   configuration reads, but not kt4n_vesk_get_pci_vendor or kt4n_vesk_get_pci_device, which answer
   from the description. */
int kt4n_vesk_pci_write_config_dword(struct vesk_pci_dev *pdev, int where, uint32_t val)
{
    if (!config_ok(where, 4))
        return -VESK_EINVAL;
    memcpy(pdev->config + where, &val, 4);
    return 0;
}

/* A user-space read that the test armed to fail: its error, else 0. */
static int user_config_read(struct vesk_pci_dev *pdev, int where)
{
    /* Counted before the outcome is known, so failed reads are included. */
    pdev->user_config_reads++;
    /* Only a read starting at exactly the armed offset fails, and only once: armed at 16, a byte
       read at 17 passes and leaves the failure armed. */
    if (pdev->fail_user_err && pdev->fail_user_where == where) {
        int err = pdev->fail_user_err;
        pdev->fail_user_err = 0;
        return err;
    }
    return 0;
}

int kt4n_vesk_pci_user_read_config_dword(struct vesk_pci_dev *pdev, int where, uint32_t *val)
{
    int err = user_config_read(pdev, where);
    return err ? err : kt4n_vesk_pci_read_config_dword(pdev, where, val);
}

int kt4n_vesk_pci_user_read_config_byte(struct vesk_pci_dev *pdev, int where, uint8_t *val)
{
    int err = user_config_read(pdev, where);
    return err ? err : kt4n_vesk_pci_read_config_byte(pdev, where, val);
}

/* Replaces a failure armed earlier; an error of 0 disarms it. */
void vesk_sim_pci_fail_user_config_read(struct vesk_pci_dev *pdev, int where, int err)
{
    pdev->fail_user_where = where;
    pdev->fail_user_err = err;
}

unsigned vesk_sim_pci_user_config_reads(const struct vesk_pci_dev *pdev) { return pdev->user_config_reads; }

bool kt4n_vesk_pci_is_busmaster(const struct vesk_pci_dev *pdev) { return pdev->master; }
void kt4n_vesk_pci_set_master(struct vesk_pci_dev *pdev) { pdev->master = 1; }
void kt4n_vesk_pci_clear_master(struct vesk_pci_dev *pdev) { pdev->master = 0; }
bool kt4n_vesk_platform_needs_intx_irq(const struct vesk_pci_dev *pdev) { return pdev->desc.needs_intx; }

/* Returns the number of vectors granted, which can be less than max but not less than min, or a
   negative error. */
int kt4n_vesk_pci_alloc_irq_vectors(struct vesk_pci_dev *pdev, unsigned min, unsigned max, unsigned flags)
{
    /* A set mode means vectors are already held; they must be freed before a new request. */
    if (!pdev || !min || min > max || pdev->irq_modes)
        return -VESK_EINVAL;
    /* MSI is preferred when both modes are allowed. Asking for 1 to 64 grants 32; a minimum of 33
       cannot be met here. */
    if ((flags & VESK_IRQ_MODE_MSI) && !pdev->desc.no_msi && min <= 32) {
        pdev->irq_modes = VESK_IRQ_MODE_MSI;
        pdev->nvec = max < 32 ? max : 32;
        return (int)pdev->nvec;
    }
    /* The fallback has a single line, so it serves only callers that accept one vector. A request
       for 2 to 8 on a function without MSI ends in -VESK_ENOSPC. */
    if ((flags & VESK_IRQ_MODE_LEGACY) && !pdev->desc.no_legacy && min == 1) {
        pdev->irq_modes = VESK_IRQ_MODE_LEGACY;
        pdev->nvec = 1;
        return 1;
    }
    return -VESK_ENOSPC;
}

int kt4n_vesk_pci_irq_vector(struct vesk_pci_dev *pdev, unsigned nr)
{
    if (pdev->irq_modes == VESK_IRQ_MODE_MSI && nr < pdev->nvec)
        return pdev->irq_base + 1 + (int)nr;
    if (pdev->irq_modes == VESK_IRQ_MODE_LEGACY && nr == 0)
        return pdev->irq_base;
    return -VESK_EINVAL;
}

/* Clears the grant only. Handlers registered on the lines stay until kt4n_vesk_free_irq removes
   them. */
void kt4n_vesk_pci_free_irq_vectors(struct vesk_pci_dev *pdev)
{
    pdev->irq_modes = 0;
    pdev->nvec = 0;
}

/* ---- interrupt lines ----------------------------------------------------------- */

struct irq_action {
    int irq;
    vesk_irq_handler_t handler;
    unsigned long flags;
    /* A private copy, freed together with the registration. */
    char *name;
    /* Passed to the handler, and also the key that tells apart registrations sharing a line when
       one is freed. */
    void *data;
    struct irq_action *next;
};

static pthread_mutex_t irq_lock = PTHREAD_MUTEX_INITIALIZER;
/* In registration order, which is also the order handlers are called in; guarded by irq_lock. */
static struct irq_action *actions;
static unsigned fail_request_count;
static int fail_request_err;
/* Depth of deliveries on this thread, so kt4n_vesk_in_interrupt is true only in the thread that
   runs a handler. */
static __thread int in_irq;

int kt4n_vesk_request_irq(int irq, vesk_irq_handler_t handler, unsigned long flags, const char *name, void *data)
{
    if (irq <= 0 || !handler)
        return -VESK_EINVAL;
    pthread_mutex_lock(&irq_lock);
    /* An armed failure comes before the sharing test, so it hits the next well-formed request
       whatever its line. */
    if (fail_request_count) {
        fail_request_count--;
        int err = fail_request_err;
        pthread_mutex_unlock(&irq_lock);
        return err;
    }
    /* A line is shared only if both the old and the new registration carry the shared flag; one
       side without it makes the request fail as busy. */
    for (struct irq_action *a = actions; a; a = a->next)
        if (a->irq == irq && (!(a->flags & kt4n_VESK_IRQF_SHARED) || !(flags & kt4n_VESK_IRQF_SHARED))) {
            pthread_mutex_unlock(&irq_lock);
            return -VESK_EBUSY;
        }
    struct irq_action *a = calloc(1, sizeof(*a));
    if (!a)
        abort();
    *a = (struct irq_action){irq, handler, flags, strdup(name ? name : ""), data, NULL};
    struct irq_action **pp = &actions;
    while (*pp)
        pp = &(*pp)->next;
    *pp = a;
    pthread_mutex_unlock(&irq_lock);
    return 0;
}

/* Removes the first registration matching both line and data, and returns its name, or null if
   there is none. */
const char *kt4n_vesk_free_irq(int irq, void *data)
{
    /* The registration's own string is freed below, so the name is copied here. The buffer belongs
       to the thread, and its next successful free overwrites it. */
    static __thread char freed_name[64];
    const char *result = NULL;
    pthread_mutex_lock(&irq_lock);
    for (struct irq_action **pp = &actions; *pp; pp = &(*pp)->next)
        if ((*pp)->irq == irq && (*pp)->data == data) {
            struct irq_action *a = *pp;
            *pp = a->next;
            snprintf(freed_name, sizeof(freed_name), "%s", a->name);
            result = freed_name;
            free(a->name);
            free(a);
            break;
        }
    pthread_mutex_unlock(&irq_lock);
    return result;
}

bool kt4n_vesk_in_interrupt(void) { return in_irq > 0; }

/* Handlers run with the line's registrations copied, so that a handler may
 * itself raise or free interrupts. */
int os_irq_deliver(int irq)
{
    struct irq_action copy[16];
    int n = 0;
    pthread_mutex_lock(&irq_lock);
    for (struct irq_action *a = actions; a && n < 16; a = a->next)
        if (a->irq == irq)
            copy[n++] = *a;
    pthread_mutex_unlock(&irq_lock);
    /* Counts the handlers that claimed the interrupt, so 0 means nobody did. */
    int handled = 0;
    os_irq_off();
    in_irq++;
    for (int i = 0; i < n; i++)
        if (copy[i].handler(irq, copy[i].data) != kt4n_VESK_IRQ_NONE)
            handled++;
    /* The depth drops before os_irq_on, so whatever that call runs is not taken for part of this
       delivery. */
    in_irq--;
    os_irq_on();
    return handled;
}

/* While interrupts are off the line is handed to os_irq_defer and -1 is returned, which callers
   can tell from 0, a delivery that no handler claimed. */
int vesk_sim_raise_irq(int irq)
{
    if (os_irq_is_off()) {
        os_irq_defer(irq);
        return -1;
    }
    return os_irq_deliver(irq);
}

int vesk_sim_irq_handlers(int irq)
{
    int n = 0;
    pthread_mutex_lock(&irq_lock);
    for (struct irq_action *a = actions; a; a = a->next)
        n += a->irq == irq;
    pthread_mutex_unlock(&irq_lock);
    return n;
}

/* Gives the name of the oldest registration on the line, or null. The string belongs to that
   registration and lasts only until it is freed. */
const char *vesk_sim_irq_name(int irq)
{
    const char *name = NULL;
    pthread_mutex_lock(&irq_lock);
    for (struct irq_action *a = actions; a; a = a->next)
        if (a->irq == irq) {
            name = a->name;
            break;
        }
    pthread_mutex_unlock(&irq_lock);
    return name;
}

/* The next count requests that have a valid line and handler return err; a count of 0 disarms
   this. */
void vesk_sim_fail_request_irq(unsigned count, int err)
{
    pthread_mutex_lock(&irq_lock);
    fail_request_count = count;
    fail_request_err = err;
    pthread_mutex_unlock(&irq_lock);
}

/* Only the armed failure is cleared; registered handlers stay. */
void os_irq_reset(void) { vesk_sim_fail_request_irq(0, 0); }

/* ---- platform devices ------------------------------------------------------------ */

static pthread_mutex_t pdev_lock = PTHREAD_MUTEX_INITIALIZER;
static struct vesk_platform_device *pdevs; /* registration order */
static unsigned registrations, unregistrations;
static int next_auto_id;
/* Null while a failure is armed means it applies to whichever name comes next, which is why the
   armed flag is separate. */
static char *fail_pdev_name;
static int fail_pdev_err, fail_pdev_armed;

/* Frees the copies made at registration. For a device that was initialised, device_release must
   run first, because this frees the structure holding its lock and resource list. */
static void pdev_free(struct vesk_platform_device *p)
{
    for (unsigned i = 0; i < p->nres; i++)
        free((char *)p->res[i].name);
    free(p->res);
    free(p->data);
    free(p->name);
    free(p);
}

/* Copies what it needs from info except the parent, which is borrowed, so the caller may discard
   its name, data and resources afterwards. Failure comes back as an error pointer, not null. */
struct vesk_platform_device *kt4n_vesk_platform_device_register_full(const struct pdev_info *info)
{
    if (!info || !info->name || (info->size_data && !info->data))
        return kt4n_vesk_err_ptr(-VESK_EINVAL);
    pthread_mutex_lock(&pdev_lock);
    /* The failure fires once, and only for a matching name; other registrations leave it armed. */
    if (fail_pdev_armed && (!fail_pdev_name || strcmp(fail_pdev_name, info->name) == 0)) {
        fail_pdev_armed = 0;
        int err = fail_pdev_err;
        pthread_mutex_unlock(&pdev_lock);
        return kt4n_vesk_err_ptr(err);
    }
    pthread_mutex_unlock(&pdev_lock);

    struct vesk_platform_device *p = calloc(1, sizeof(*p));
    if (!p)
        abort();
    p->name = strdup(info->name);
    p->requested_id = info->id;
    p->dma_mask = info->dma_mask;
    p->final_word = info->reserved;
    if (info->size_data) {
        p->data = malloc(info->size_data);
        if (!p->data)
            abort();
        memcpy(p->data, info->data, info->size_data);
        p->size_data = info->size_data;
    }
    if (info->res) {
        /* A resource pointer with a count of 0 is taken as a single resource. */
        p->nres = info->num_res ? info->num_res : 1;
        p->res = calloc(p->nres, sizeof(*p->res));
        if (!p->res)
            abort();
        for (unsigned i = 0; i < p->nres; i++) {
            p->res[i] = info->res[i];
            /* The assignment above copied the caller's name pointer. It is replaced by an own copy
               because pdev_free frees it. */
            p->res[i].name = info->res[i].name ? strdup(info->res[i].name) : NULL;
        }
    }
    pthread_mutex_lock(&pdev_lock);
    /* Choosing the id, testing for a duplicate and joining the list happen under one lock, so two
       callers cannot both take the same name. Name "foo" with id 3 becomes "foo.3"; without an id
       it stays "foo". */
    p->id = info->id == VESK_PLATFORM_DEVID_AUTO ? next_auto_id++ : info->id;
    char name[64];
    if (p->id == VESK_PLATFORM_DEVID_NONE)
        snprintf(name, sizeof(name), "%s", p->name);
    else
        snprintf(name, sizeof(name), "%s.%d", p->name, p->id);
    /* The kernel refuses a second device of one name and id. */
    for (struct vesk_platform_device *q = pdevs; q; q = q->next)
        if (strcmp(q->dev.name, name) == 0) {
            /* device_init has not run yet, so there are no resources or lock to release and
               pdev_free is enough. */
            pthread_mutex_unlock(&pdev_lock);
            pdev_free(p);
            return kt4n_vesk_err_ptr(-VESK_EEXIST);
        }
    device_init(&p->dev, name, DEV_PLATFORM, info->parent);
    struct vesk_platform_device **pp = &pdevs;
    while (*pp)
        pp = &(*pp)->next;
    *pp = p;
    registrations++;
    pthread_mutex_unlock(&pdev_lock);
    return p;
}

void kt4n_vesk_platform_device_unregister(struct vesk_platform_device *pdev)
{
    /* Accepts the result of a failed registration, so callers can unregister without testing it. */
    if (kt4n_vesk_is_err_or_null(pdev))
        return;
    pthread_mutex_lock(&pdev_lock);
    int found = 0;
    for (struct vesk_platform_device **pp = &pdevs; *pp; pp = &(*pp)->next)
        if (*pp == pdev) {
            *pp = pdev->next;
            found = 1;
            unregistrations++;
            break;
        }
    pthread_mutex_unlock(&pdev_lock);
    /* The pointer was only compared with the list so far, not followed; one that is not registered
       stops the program. */
    if (!found) {
        fprintf(stderr, "kernel_os: unregister of a platform device that is not registered\n");
        abort();
    }
    /* Runs without pdev_lock, so a release function may itself register or unregister devices. The
       platform data is still there for it, since pdev_free comes last. */
    device_release(&pdev->dev);
    pdev_free(pdev);
}

struct vesk_device *kt4n_vesk_platform_to_dev(struct vesk_platform_device *pdev) { return pdev ? &pdev->dev : NULL; }

struct vesk_platform_device *kt4n_vesk_to_platform_device(const struct vesk_device *dev)
{
    return dev && dev->kind == DEV_PLATFORM ? (struct vesk_platform_device *)dev : NULL;
}

void *kt4n_vesk_platform_get_data(const struct vesk_platform_device *pdev) { return pdev ? pdev->data : NULL; }
void *kt4n_vesk_platform_get_drvdata(const struct vesk_platform_device *pdev) { return pdev->dev.drvdata; }
void kt4n_vesk_platform_set_drvdata(struct vesk_platform_device *pdev, void *data) { pdev->dev.drvdata = data; }

/* Null past the last resource, so a caller can count up until it gets null. */
const struct pdev_res *kt4n_vesk_platform_get_resource(const struct vesk_platform_device *pdev, unsigned index)
{
    return index < pdev->nres ? &pdev->res[index] : NULL;
}

int kt4n_vesk_platform_device_id(const struct vesk_platform_device *pdev) { return pdev->id; }

size_t vesk_sim_pdev_count(void)
{
    size_t n = 0;
    pthread_mutex_lock(&pdev_lock);
    for (struct vesk_platform_device *p = pdevs; p; p = p->next)
        n++;
    pthread_mutex_unlock(&pdev_lock);
    return n;
}

struct vesk_platform_device *vesk_sim_pdev_at(size_t i)
{
    pthread_mutex_lock(&pdev_lock);
    struct vesk_platform_device *p = pdevs;
    /* Null once the list runs out, so an index equal to the count or above gives null. */
    while (p && i--)
        p = p->next;
    pthread_mutex_unlock(&pdev_lock);
    return p;
}

/* Compares the bare name, not the one with an id, and counts matches from 0. With foo.0, bar.0 and
   foo.1 registered, "foo" with nth 1 finds foo.1. */
struct vesk_platform_device *vesk_sim_pdev_find(const char *name, unsigned nth)
{
    pthread_mutex_lock(&pdev_lock);
    struct vesk_platform_device *p = pdevs;
    for (; p; p = p->next)
        if (strcmp(p->name, name) == 0 && nth-- == 0)
            break;
    pthread_mutex_unlock(&pdev_lock);
    return p;
}

const char *vesk_sim_pdev_name(const struct vesk_platform_device *p) { return p->name; }
int vesk_sim_pdev_requested_id(const struct vesk_platform_device *p) { return p->requested_id; }
const struct vesk_device *vesk_sim_pdev_parent(const struct vesk_platform_device *p) { return p->dev.parent; }
size_t vesk_sim_pdev_data_size(const struct vesk_platform_device *p) { return p->size_data; }
uint64_t vesk_sim_pdev_dma_mask(const struct vesk_platform_device *p) { return p->dma_mask; }
unsigned vesk_sim_pdev_res_count(const struct vesk_platform_device *p) { return p->nres; }
uint64_t vesk_sim_pdev_final_word(const struct vesk_platform_device *p) { return p->final_word; }
unsigned vesk_sim_pdev_suspends(const struct vesk_platform_device *p) { return p->suspends; }

void kt4n_vesk_platform_suspend(struct vesk_platform_device *pdev)
{
    if (!kt4n_vesk_is_err_or_null(pdev))
        __atomic_add_fetch(&pdev->suspends, 1, __ATOMIC_RELAXED);
}
/* A running total since the last reset, not the number now registered; vesk_sim_pdev_count gives
   that. */
unsigned vesk_sim_pdev_registrations(void) { return registrations; }
unsigned vesk_sim_pdev_unregistrations(void) { return unregistrations; }

/* Arms a single failure and replaces an earlier one. A null name makes the next valid registration
   fail. */
void vesk_sim_fail_pdev_register(const char *name, int err)
{
    pthread_mutex_lock(&pdev_lock);
    free(fail_pdev_name);
    fail_pdev_name = name ? strdup(name) : NULL;
    fail_pdev_err = err;
    fail_pdev_armed = 1;
    pthread_mutex_unlock(&pdev_lock);
}

/* Devices a test left registered are dropped with the records. */
void os_pdev_reset(void)
{
    pthread_mutex_lock(&pdev_lock);
    struct vesk_platform_device *list = pdevs;
    /* The list is emptied under the lock and released outside it, as in unregistering, so release
       functions may take pdev_lock. */
    pdevs = NULL;
    registrations = unregistrations = 0;
    /* Automatic ids start again from 0, so a test sees the same device names whatever ran before
       it. */
    next_auto_id = 0;
    fail_pdev_armed = 0;
    free(fail_pdev_name);
    fail_pdev_name = NULL;
    pthread_mutex_unlock(&pdev_lock);
    while (list) {
        struct vesk_platform_device *next = list->next;
        device_release(&list->dev);
        pdev_free(list);
        list = next;
    }
}

struct vesk_device *kt4n_vesk_get_parent(const struct vesk_device *dev) { return dev ? dev->parent : NULL; }
