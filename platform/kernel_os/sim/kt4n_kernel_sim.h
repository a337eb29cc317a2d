/*
 * Simulation controls of the user-space OS layer (tests only): the fake
 * clock, the log capture, register windows with an access journal and
 * per-register models, simulated PCI devices and interrupts, platform-device
 * records, firmware and file directories, DMA device memory and the transfer
 * journal, fault injection. The kernel objects never see this header.
 *
 * Simulation model in short:
 *   - Time is a fake monotonic clock (ns). Delays advance it instantly; a
 *     timed wait that nobody ends advances it to its deadline after a short
 *     real grace period, so time-outs cost no real time. Delayed works and
 *     timers run once the clock reaches them (tests call
 *     vesk_sim_clock_advance_ns()).
 *   - A register window is a zeroed memory array at a physical address;
 *     ioremap of an address inside it returns a pointer into the array, and
 *     every kt4n_vesk_ioread / iowrite on it is journalled and may run a
 *     per-register model (a poll that completes, a self-clearing bit, a
 *     write-one-to-clear status, or any callback).
 *   - Interrupts are raised by tests (vesk_sim_raise_irq); the handlers run
 *     in the raising thread. A thread that holds a lock taken with
 *     kt4n_vesk_spin_lock_irqsave() has interrupts off: an interrupt it
 *     raises is delivered when it restores them.
 */
#ifndef KT4N_KERNEL_SIM_H
#define KT4N_KERNEL_SIM_H

#include "kt4n_kernel_glue.h"
#include "kt4n_kernel_os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Resets everything global: log, journal, delay total, wait grace, fault
 * injection, platform records, settings and module parameters. The clock
 * keeps running forward (threads of earlier tests may still read it).
 * Windows and devices that tests created stay; tests destroy them. */
void vesk_sim_reset(void);
void vesk_sim_modparams_reset(void);

/* ---- Fake clock --------------------------------------------------------- */
uint64_t vesk_sim_clock_ns(void);
void vesk_sim_clock_set_ns(uint64_t ns); /* never goes back */
void vesk_sim_clock_advance_ns(uint64_t ns);
/* Real time a timed wait without progress lasts before its time-out is
 * taken (default 200 ms; 0 times out at once). */
void vesk_sim_set_wait_grace_ms(unsigned ms);
void vesk_sim_set_cpu_relax_ns(uint64_t ns); /* default 10000 */
uint64_t vesk_sim_delay_total_ns(void);      /* all delays and sleeps requested */

/* ---- Log capture -------------------------------------------------------- */
/* Every printk line is kept with its level (text without the level prefix).
 * With the environment variable VESK_SIM_LOG_ECHO set they also go to
 * standard error. Texts stay valid until the next clear or reset. */
size_t vesk_sim_log_count(void);
int vesk_sim_log_level(size_t i);
const char *vesk_sim_log_text(size_t i);
const struct vesk_device *vesk_sim_log_dev(size_t i);
long vesk_sim_log_find(const char *needle); /* first line containing it, -1 */
long vesk_sim_log_find_from(size_t from, const char *needle);
size_t vesk_sim_log_count_matching(const char *needle);
void vesk_sim_log_clear(void);
unsigned vesk_sim_stack_dumps(void);

/* ---- Show files --------------------------------------------------------- */
struct vesk_seq_file *vesk_sim_seq_create(void);
const char *vesk_sim_seq_text(const struct vesk_seq_file *seq);
void vesk_sim_seq_destroy(struct vesk_seq_file *seq);

/* ---- Memory ------------------------------------------------------------- */
/* After `skip` more successful allocations, the next `count` fail (any
 * family, including locks and other allocated objects). */
void vesk_sim_fail_alloc(unsigned skip, unsigned count);
long vesk_sim_alloc_live(void); /* blocks allocated and not yet freed */

/* ---- Register windows --------------------------------------------------- */
struct vesk_sim_window;

enum vesk_sim_op {
    VESK_SIM_READ = 0,
    VESK_SIM_WRITE = 1,
    VESK_SIM_BULK_READ = 2,  /* memcpy_fromio: value = length */
    VESK_SIM_BULK_WRITE = 3, /* memcpy_toio: value = length */
    VESK_SIM_BULK_SET = 4,   /* memset_io: value = length */
};

struct vesk_sim_access {
    const struct vesk_sim_window *window;
    uint64_t offset;
    unsigned width; /* bytes: 1, 2, 4, 8 */
    enum vesk_sim_op op;
    uint64_t value; /* value read or written */
};

/* A zeroed window of device memory at [phys, phys + size); NULL when it
 * overlaps another one. */
struct vesk_sim_window *vesk_sim_window_create(const char *name, uint64_t phys, uint64_t size);
void vesk_sim_window_destroy(struct vesk_sim_window *w);
void *vesk_sim_window_mem(const struct vesk_sim_window *w);
uint64_t vesk_sim_window_phys(const struct vesk_sim_window *w);
uint64_t vesk_sim_window_size(const struct vesk_sim_window *w);
int vesk_sim_window_mappings(const struct vesk_sim_window *w); /* live ioremaps */
/* Direct accesses: no journal, no model. */
uint32_t vesk_sim_peek32(const struct vesk_sim_window *w, uint64_t offset);
void vesk_sim_poke32(struct vesk_sim_window *w, uint64_t offset, uint32_t value);
uint8_t vesk_sim_peek8(const struct vesk_sim_window *w, uint64_t offset);
void vesk_sim_poke8(struct vesk_sim_window *w, uint64_t offset, uint8_t value);

/* The journal of every ioread / iowrite / bulk access on a window. */
void vesk_sim_journal_enable(bool on); /* on by default */
size_t vesk_sim_journal_count(void);
bool vesk_sim_journal_get(size_t i, struct vesk_sim_access *out);
void vesk_sim_journal_clear(void);
/* Entries on window w at offset (all offsets when offset is UINT64_MAX) with
 * operation op (all when op < 0). */
size_t vesk_sim_journal_count_for(const struct vesk_sim_window *w, uint64_t offset, int op);

/* A per-register model on the access of exactly this offset. read gives the
 * value seen by the reader (stored: what the memory holds); write gives the
 * value to store. Either may be NULL. Models run without any lock of the
 * simulation held, so they may raise interrupts. One model per offset. */
typedef uint64_t (*vesk_sim_read_model)(void *ctx, struct vesk_sim_window *w, uint64_t offset, unsigned width,
                                        uint64_t stored);
typedef uint64_t (*vesk_sim_write_model)(void *ctx, struct vesk_sim_window *w, uint64_t offset, unsigned width,
                                         uint64_t written, uint64_t stored);
int vesk_sim_reg_model(struct vesk_sim_window *w, uint64_t offset, vesk_sim_read_model read, vesk_sim_write_model write,
                       void *ctx);
void vesk_sim_reg_model_remove(struct vesk_sim_window *w, uint64_t offset);
/* Ready-made models (32-bit registers): */
/* bits of mask written as 1 read back as 0 */
int vesk_sim_reg_self_clearing(struct vesk_sim_window *w, uint64_t offset, uint32_t mask);
/* a write of 1 clears that bit of the stored status */
int vesk_sim_reg_write_one_to_clear(struct vesk_sim_window *w, uint64_t offset);
/* from the reads-th read on, the bits of mask read as value (a poll that
 * completes); reads 0 completes at once */
int vesk_sim_reg_poll_completes(struct vesk_sim_window *w, uint64_t offset, uint32_t mask, uint32_t value,
                                unsigned reads);

/* ---- Devices, PCI and interrupts ---------------------------------------- */
struct vesk_device *vesk_sim_device_create(const char *name, struct vesk_device *parent);
/* Runs the device-managed releases (record, devm memory, devm locks). */
void vesk_sim_device_destroy(struct vesk_device *dev);

struct vesk_sim_bar {
    uint64_t start;
    uint64_t len;
    bool backed; /* create a register window over it */
};
struct vesk_sim_pci_desc {
    const char *name;
    uint16_t vendor, device;
    struct vesk_sim_bar bars[6];
    bool no_msi, no_legacy; /* interrupt modes the device lacks */
    bool needs_intx;        /* kt4n_vesk_platform_needs_intx_irq answer */
};
struct vesk_pci_dev *vesk_sim_pci_create(const struct vesk_sim_pci_desc *desc);
void vesk_sim_pci_destroy(struct vesk_pci_dev *pdev);
struct vesk_sim_window *vesk_sim_pci_bar_window(struct vesk_pci_dev *pdev, int bar);
unsigned vesk_sim_pci_irq_modes(const struct vesk_pci_dev *pdev); /* VESK_IRQ_MODE_* allocated now */
unsigned vesk_sim_pci_vector_count(const struct vesk_pci_dev *pdev);
uint8_t *vesk_sim_pci_config(struct vesk_pci_dev *pdev); /* the 4096-byte space */

/* Runs the handlers registered on irq in the calling thread, in interrupt
 * context: the number that returned HANDLED, or -1 when the thread has
 * interrupts off (delivered when it restores them). */
int vesk_sim_raise_irq(int irq);
int vesk_sim_irq_handlers(int irq);     /* handlers registered on it */
const char *vesk_sim_irq_name(int irq); /* of the first handler, NULL */
/* The next `count` kt4n_vesk_request_irq calls fail with err. */
void vesk_sim_fail_request_irq(unsigned count, int err);

/* ---- Platform-device records -------------------------------------------- */
size_t vesk_sim_pdev_count(void); /* registered now, in registration order */
struct vesk_platform_device *vesk_sim_pdev_at(size_t i);
struct vesk_platform_device *vesk_sim_pdev_find(const char *name, unsigned nth);
const char *vesk_sim_pdev_name(const struct vesk_platform_device *p);
int vesk_sim_pdev_requested_id(const struct vesk_platform_device *p);
const struct vesk_device *vesk_sim_pdev_parent(const struct vesk_platform_device *p);
size_t vesk_sim_pdev_data_size(const struct vesk_platform_device *p);
uint64_t vesk_sim_pdev_dma_mask(const struct vesk_platform_device *p);
unsigned vesk_sim_pdev_res_count(const struct vesk_platform_device *p);
uint64_t vesk_sim_pdev_final_word(const struct vesk_platform_device *p); /* the description's last word */
unsigned vesk_sim_pdev_suspends(const struct vesk_platform_device *p);   /* kt4n_vesk_platform_suspend calls */
unsigned vesk_sim_pdev_registrations(void);   /* since reset */
unsigned vesk_sim_pdev_unregistrations(void); /* since reset */
/* The next registration of this name (NULL: any) fails with err. */
void vesk_sim_fail_pdev_register(const char *name, int err);

/* ---- Firmware and files ------------------------------------------------- */
/* Firmware names resolve under dir; file paths under root (an absolute path
 * /a/b is root/a/b). Without a directory every request fails with -ENOENT. */
void vesk_sim_set_firmware_dir(const char *dir);
void vesk_sim_set_file_root(const char *root);

/* ---- Glue services ------------------------------------------------------ */
/* Every transfer request is journalled (the first VESK_SIM_DMA_MAX_REQUESTS
 * since reset, the first VESK_SIM_DMA_MAX_SEGMENTS segments of each), also
 * those refused for a bad address. */
#define VESK_SIM_DMA_MAX_SEGMENTS 64
#define VESK_SIM_DMA_MAX_REQUESTS 256
struct vesk_sim_dma_request {
    int dir;
    uint32_t count;
    uint64_t src[VESK_SIM_DMA_MAX_SEGMENTS];
    uint64_t dst[VESK_SIM_DMA_MAX_SEGMENTS];
    int32_t size[VESK_SIM_DMA_MAX_SEGMENTS];
};

enum vesk_sim_dma_completion {
    VESK_SIM_DMA_COMPLETE_AT_ONCE = 0, /* the callback runs before the service returns */
    VESK_SIM_DMA_COMPLETE_LATER = 1,   /* kept until vesk_sim_dma_complete_late() */
};

/* Device addresses [dev_addr, dev_addr + size) are the host bytes at mem
 * (up to 16 regions). */
void vesk_sim_dma_add_device_memory(uint64_t dev_addr, void *mem, uint64_t size);
void vesk_sim_dma_set_completion(enum vesk_sim_dma_completion mode);
/* Runs the callbacks kept by VESK_SIM_DMA_COMPLETE_LATER, in this thread. */
void vesk_sim_dma_complete_late(void);
/* The next transfer is refused with err before it is journalled (0: none). */
void vesk_sim_dma_fail_next_transfer(int err);
/* After `skip` more successful mappings the next one fails. */
void vesk_sim_dma_fail_map_after(unsigned skip);

size_t vesk_sim_dma_request_count(void);
const struct vesk_sim_dma_request *vesk_sim_dma_request_at(size_t i); /* NULL past the end */
/* Requests refused because an address resolved nowhere. */
size_t vesk_sim_dma_bad_requests(void);
size_t vesk_sim_dma_live_mappings(void);
size_t vesk_sim_dma_maps_made(void); /* since reset */

/* dma-buf fences: handles for vpu_dma_buf_wait / vpu_dma_buf_signal. A
 * fence lives until destroyed; signalled_ns is the fake-clock time of its
 * first signal (0: not signalled), signals counts every signal. */
uint64_t vesk_sim_fence_create(void);
void vesk_sim_fence_destroy(uint64_t fence);
uint64_t vesk_sim_fence_signalled_ns(uint64_t fence);
unsigned vesk_sim_fence_signals(uint64_t fence);
unsigned vesk_sim_fence_waits(uint64_t fence);

/* The pid and tgid the calling task has (both; 1000 after reset). */
void vesk_sim_set_current_tgid(int32_t tgid);

/* ---- Power policy ------------------------------------------------------- */
/* The glue's power-policy answers; after reset: debug word 0, command
 * version 0, voltage updates enabled. */
void vesk_sim_set_pwrd_l(uint32_t word);
void vesk_sim_set_vol_cmd_version(uint32_t version);
void vesk_sim_set_update_voltage_enable(bool on);
void vesk_sim_set_idle_voltage(int mv);    /* what get_idle_voltage answers (0 by default) */
void vesk_sim_set_test_temp(int celsius);  /* what get_test_temp answers (0: no override) */
unsigned vesk_sim_vol_cmd_ver_inits(void); /* calls since reset */

/* ---- Platform facts ----------------------------------------------------- */
void vesk_sim_set_iommu_enable(bool on);
/* The one symbol kt4n_vesk_kallsyms_lookup_name resolves (NULL: none). */
void vesk_sim_set_kallsyms(const char *name, unsigned long addr);
/* The memory ranges (pages) every NUMA node reports, at most 8. */
void vesk_sim_set_mem_ranges(const uint64_t *start_pfn, const uint64_t *end_pfn, unsigned count);
/* The node kt4n_vesk_dev_to_node gives (-1 after reset). */
void vesk_sim_set_dev_node(int node);
void vesk_sim_set_cpuid(uint64_t id);
/* The bound of user addresses (default 1 << 47); user accesses at or above
 * it fail as the kernel's do. */
void vesk_sim_set_task_size(uint64_t size);
/* The nice value a task of kt4n_vesk_task_create set for itself. */
int vesk_sim_task_nice(const struct vesk_task *t);
/* kt4n_vesk_kill_fasync calls on a queue since reset. */
unsigned vesk_sim_fasync_signals(const void *fasync_queue);
/* kt4n_vesk_get_user and kt4n_vesk_put_user calls since reset. */
unsigned vesk_sim_user_accesses(void);
/* The handler the glue's fix-up hook holds for a kind (NULL: none). */
void *vesk_sim_fixup_handler(int kind);
/* The next user-space configuration read of pdev at where fails with err;
 * and the number of user-space configuration reads that reached pdev. */
void vesk_sim_pci_fail_user_config_read(struct vesk_pci_dev *pdev, int where, int err);
unsigned vesk_sim_pci_user_config_reads(const struct vesk_pci_dev *pdev);
void vesk_sim_set_dmi(int field, const char *value); /* NULL clears */

#ifdef __cplusplus
}
#endif

/* Scatter lists for the DMA builders' tests: count entries, freed with
 * vesk_sim_sg_free. The slave configuration holds the source address in its
 * first 8 bytes and the destination address in the next 8. */
struct vesk_sim_sg_entry {
    uint64_t phys, dma_address;
    uint32_t length, dma_length;
};
struct vesk_scatterlist *vesk_sim_sg_create(const struct vesk_sim_sg_entry *entries, unsigned count);
void vesk_sim_sg_free(struct vesk_scatterlist *sg);

/* Channels that kt4n_vesk_dma_request_channel hands out, played by a test
 * in the role of the glue's dmaengine driver. start runs a submitted
 * descriptor and reports its end with vesk_sim_dma_tx_done, at once or
 * later from any thread; a failing prep returns NULL. */
struct vesk_sim_dma_chan_ops {
    void *(*prep_memset)(void *ctx, uint32_t index, uint64_t dst, uint32_t value, uint64_t size);
    void *(*prep_memset_sg)(void *ctx, uint32_t index, struct vesk_scatterlist *sgl, uint32_t nents, uint32_t value);
    void (*start)(void *ctx, uint32_t index, void *desc, struct vesk_dma_tx *tx);
    void (*terminate)(void *ctx, uint32_t index);
    void (*free_desc)(void *ctx, void *desc);
};
/* Adds count channels owned by owner under the controller name; 0 or -1. */
int vesk_sim_dma_add_channels(struct vesk_device *owner, const char *name, uint32_t count,
                              const struct vesk_sim_dma_chan_ops *ops, void *ctx);
void vesk_sim_dma_remove_channels(void);
void vesk_sim_dma_tx_done(struct vesk_dma_tx *tx);
/* Host bytes behind a live host mapping (kt4n_vesk_dma_map_page or the
 * transfer service's), NULL when none covers [addr, addr + len). */
uint8_t *vesk_sim_dma_host(uint64_t addr, uint64_t len);
/* User pages pinned and not yet put. */
long vesk_sim_pages_pinned(void);
/* Transfers submitted and not yet done or dropped, on every channel. */
size_t vesk_sim_dma_tx_in_flight(void);

#endif /* KT4N_KERNEL_SIM_H */
