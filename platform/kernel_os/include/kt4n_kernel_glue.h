/*
 * The module glue as the kernel objects see it: the module parameters, the
 * binding of a device to its hardware-abstraction record and the services
 * the DMA and VPU drivers call (transfers, host mappings, the DMA printer,
 * process ids). In the kernel module the glue defines them; this library
 * gives them in user space, with controls for tests in kt4n_kernel_sim.h.
 */
#ifndef KT4N_KERNEL_GLUE_H
#define KT4N_KERNEL_GLUE_H

#include "kt4n_kernel_os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* GPU cores and modes */
extern uint32_t gpu_core_num, gpu_core_index, gpu_mc_mode, gpu_mode;
extern uint8_t gpu_nulldisplay;
extern uint32_t nulldisplay_drm_pipe_num;
/* VRAM */
extern uint64_t vram_reserved_size;
extern uint32_t memsize_en;
extern uint64_t mixed_mem_size, dpu_mem_total_size, vpu_mem_total_size, apu_mem_total_size;
extern uint32_t gpu_vram_num;
extern int g_param_bar_len; /* MiB, 0: the BAR's own length */
extern uint32_t dpu_mem_right, is_need_limit_vpu_and_dpu;
extern uint64_t limited_vpu_and_dpu_total_size, dma_mem_block_size;
extern uint32_t multi_memory_regions_en;
/* GTT */
extern uint8_t dpu_hw_support_gtt;
extern uint32_t prohibit_umd_gtt_alloc, gtt_sort_enable;
extern uint64_t gtt_avail_limit_size;
extern uint32_t gtt_enable_oom_check, gtt_max_percent;
/* devices */
extern uint32_t axidma_nums, pciedma_nums, pmbus_nums, vkms_nums, vpu_nums, apu_nums, snd_card_num;
/* interrupts: interrupt_mode 0 legacy only, 1 MSI only, 2 automatic */
extern int interrupt_mode;
extern uint32_t raw_sync_enable, jx5w_raw_enable;
/* chip options */
extern uint32_t vesklink_enable, hash_type, hash_version, div_addr_en, read_after_write_bypass,
    read_after_write_timeout, monitor_mode, sparse_ddr_test, jx5_is_jx5k, jx5w_axi_lt_info_en, jx5w_gtt_dma_mask_256G;
/* power */
extern uint32_t is_enable_dyn_freq, is_unlimit_freq, support_adj_voltage_perstep;
/* board files */
extern uint32_t firmware_en;
/* display */
extern uint32_t s_max_width, s_max_height, s_vkms_width, s_vkms_height, s_dpu_debug, acpi_debug_mask;
/* debug */
extern uint32_t gQTSDebugLevel, g_vpu_debug_level, s_dma_debug, s_dma_raw_cnt;
/* allocation flags the glue hands to the objects */
extern uint32_t vesk_gfp_kernel;

/* Allocates the zeroed device-managed record of a device and binds it, so
 * that kt4n_vesk_rsrc_devres_find(dev) finds it; NULL on failure or when the
 * device has one already. Freed with the device. */
void *kt4n_vesk_rsrc_devres_alloc(struct vesk_device *dev, size_t size);

/* ---- Glue services: DMA transfers, host mappings, printer, process ids --- */
/* The one declaration of these services; the DMA and VPU drivers' headers
 * (kt4n_veskdma.h, vpu_drv.h) include this one.
 *
 * kt4n_hal_dma_transfer starts the whole segment list as one transfer and
 * returns 0 when it started (else an error number); it then calls
 * callback(arg) once, possibly in interrupt context, when the list is done.
 * In user space it moves the list at once: dir 0 copies mapped host memory
 * to device memory, 1 device memory to mapped host memory, any other value
 * device memory to device memory (both registered with
 * vesk_sim_dma_add_device_memory). A list with an address that resolves
 * nowhere moves nothing and fails with -EFAULT; otherwise the callback runs
 * before the service returns, or later (vesk_sim_dma_set_completion).
 * kt4n_hal_dma_map maps size bytes of host memory at a kernel virtual
 * address for the device (to_device: the host buffer is the source) and
 * returns the device-visible address, 0 on failure (vaddr 0, no free slot,
 * injected failure). */
typedef void (*kt4n_hal_dma_callback_t)(void *arg);
int kt4n_hal_dma_transfer(struct vesk_device *dev, uint64_t *src, uint64_t *dst, int32_t *size, uint32_t count, int dir,
                          int flags, kt4n_hal_dma_callback_t callback, void *arg);
uint64_t kt4n_hal_dma_map(struct vesk_device *dev, int to_device, uint64_t vaddr, uint64_t size);
void kt4n_hal_dma_unmap(struct vesk_device *dev, uint64_t dma_addr);
/* The DMA driver's printer: one message at a kernel level ("3" error, ...),
 * like kt4n_vesk_dev_printk. */
void veskdma_print(const char *level, struct vesk_device *dev, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
/* dma-buf fences of the VPU node. A fence is named by the handle the glue
 * gives it; fd is the dma-buf it belongs to (-1: the handle alone names it)
 * and arg the glue's companion word. The wait ends when the fence is
 * signalled (0) or after timeout_ms (-ETIME); signalling is idempotent and
 * never sleeps. */
int vpu_dma_buf_wait(int fd, uint64_t fence, uint64_t arg, uint32_t timeout_ms);
void vpu_dma_buf_signal(int fd, uint64_t arg, uint64_t fence);
/* Process id and thread-group id of the calling task. */
int32_t kt4n_vesk_current_pid(void);
int32_t kt4n_vesk_current_tgid(void);

/* ---- Glue services: power policy ---------------------------------------- */
/* get_pwrd_l: the power debug word (low byte: the debug level; bit 30: the
 * GPU frequency is not limited at high temperature). hal_veskpwr_cmd_ver_init:
 * the version of the voltage-command protocol the board speaks.
 * kt4n_is_mod_update_voltage_enable: whether the module lets the core
 * voltage change; kt4n_mod_update_voltage_disable forbids it from then on. */
uint32_t get_pwrd_l(void);
uint32_t hal_veskpwr_cmd_ver_init(struct vesk_device *dev);
bool kt4n_is_mod_update_voltage_enable(void);
void kt4n_mod_update_voltage_disable(void);
uint32_t get_mod_pcie_drop_timeout(void);
/* The board's idle core voltage in mV, by the glue's policy. */
int get_idle_voltage(void);
/* A test override of the chip temperature in degrees C; 0: none. */
struct kt4n_hal_device;
int get_test_temp(struct kt4n_hal_device *rec);

/* ---- Glue services: low-level fix-ups ----------------------------------- */
/* The fault path calls the handler installed for a kind: the alignment
 * fault (an int (*)(uint64_t addr, struct vesk_pt_regs *regs), 0 when it
 * emulated the access), and the user-space reads of PCI configuration space,
 * byte and 32-bit (int (*)(struct vesk_pci_dev *, int where, uint8_t * or
 * uint32_t *)). */
#define KT4N_FIXUP_ALIGNMENT 0
#define KT4N_FIXUP_PCI_CFG_BYTE 1
#define KT4N_FIXUP_PCI_CFG_DWORD 2
void kt4n_fixup_set_handler(int kind, void *handler);
/* The top-level class of an A64 instruction word. */
#define KT4N_INSN_CLASS_OTHER 0
#define KT4N_INSN_CLASS_BR_SYS 1 /* branches, exceptions and system */
#define KT4N_INSN_CLASS_LDST 2   /* loads and stores */
int kt4n_aarch64_get_insn_class2(uint32_t insn);

/* ---- Glue services: scatter tables -------------------------------------- */
/* Describes size bytes from offset into the first of npages pages; 0 or a
 * negative error. kt4n_os_sg_free_table frees the entries, not the table. */
int kt4n_os_sg_alloc_table_from_pages(struct vesk_sg_table *table, struct vesk_page **pages, uint32_t npages,
                                      uint64_t offset, uint64_t size, uint32_t gfp);
void kt4n_os_sg_free_table(struct vesk_sg_table *table);

#ifdef __cplusplus
}
#endif

#endif /* KT4N_KERNEL_GLUE_H */
