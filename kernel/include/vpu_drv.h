/*
 * The VPU driver (veskvpu): the per-core driver context that the module glue
 * allocates and fills, the records it keeps in its lists, and the entry
 * points the glue calls.
 *
 * One context drives one codec core (0..5) of a device. The glue allocates it
 * zeroed, fills the fields marked (glue) -- handles of locks, wait queues and
 * FIFOs, the register window, the device handles -- and initialises the list
 * heads with vesk_list_init(). The records and values crossing the VPU node
 * (buffers, DMA requests, command records, the instance pool layout, product
 * ids, chip and command types) are those of vpu_kernel_interface.h, owned by
 * the codec library.
 *
 * Results: 0 success, negative kernel error numbers (-1, -12, -14, -22, -62,
 * -512) unless a function says otherwise.
 */
#ifndef VPU_DRV_H
#define VPU_DRV_H

#include <stdbool.h>
#include <stdint.h>

#include "kt4n_hal.h"
#include "kt4n_kernel_glue.h"
#include "kt4n_kernel_os.h"
#include "vpu_kernel_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VPU_MAX_CORES 6
#define VPU_COMMON_MEMORY_SIZE 0x300000u
#define VPU_ERESTARTSYS 512

/* ---- Records kept by the driver ----------------------------------------- */

/* An instance opened on a node (made by the glue, kept in inst_list). */
enum vpu_inst_status {
    VPU_INST_OPENED = 0,
    VPU_INST_CREATED = 1,
    VPU_INST_DESTROYED = 2,
};

struct open_instance_record {
    struct vesk_list_head link;
    uint32_t inst_idx;
    uint32_t core_idx;
    void *filp;         /* owner file */
    uint32_t load[3];   /* their product is the instance's share of the workload */
    uint32_t status;    /* enum vpu_inst_status */
};

/* One DMA-mapped piece of a dma-buf (an entry of its scatter table). */
struct vpu_sg_entry {
    uint64_t dma_address;
    uint32_t dma_length;
};

/* A buffer allocated or imported on a node (made by the glue, kept in
 * vbp_list): its descriptor, the dma-buf's scatter table, the owner file. */
struct vpu_buffer_entry {
    struct vesk_list_head link;
    vpudrv_buffer_t vb;
    const struct vpu_sg_entry *sgt;
    uint32_t sg_nents;
    void *filp;
};

/* A request for lock type 0 of the core (kernel memory). */
struct vpu_lock_request {
    struct vesk_list_head link;
    uint64_t inst_idx;
    uint64_t key;
};

/* A source buffer registered for an instance. */
struct vpu_src_buffer_entry {
    struct vesk_list_head link;
    vpu_src_buffer_info_t info;
};

/* A host-memory DMA mapping, kept in dma_map_idr under ids 1..4095. */
struct vpu_host_mapping {
    uint64_t dma_addr;
    uint64_t host_addr; /* what was mapped: the small-BAR path maps it afresh */
    uint64_t size;
    int32_t owner;      /* process that mapped it */
};

/* One buffer reference of an asynchronous command. */
struct vpu_cmd_buffer_ref {
    uint32_t kind;      /* 1: an encoder reconstruction or output buffer */
    int32_t buf_idx;
    uint32_t word;
    uint8_t no_wait;
    uint8_t pad[3];
    uint64_t fence;
    uint64_t fence_arg;
};

/* One queued command. Synchronous messages live on their caller's stack,
 * asynchronous ones are allocated by the glue. */
struct cmd_message {
    struct vesk_list_head link;
    uint8_t sync;
    vpu_sync_cmd_info_t cmd;        /* asynchronous: the stream and its length */
    struct vesk_semaphore *done;    /* synchronous: released when run */
    uint8_t result;                 /* synchronous: a result command */
    struct vpu_cmd_buffer_ref refs[VPU_ASYNC_MAX_REFS];
    uint64_t result_fence;
    uint64_t result_fence_arg;
    vpudrv_buffer_t output;
    void *output_va;
    uint32_t output_select;         /* 3 or 4 */
    vpudrv_buffer_t result_buf;
    void *result_va;
    uint32_t result_cmd_size;       /* words */
    uint32_t cmd_type;
    struct vesk_semaphore *marker;
    uint64_t ts_phys;
    uint8_t ts_requested;
    uint32_t ts_map_size;
    void *ts_va;
    void *main_fence;
    uint64_t time_stamp;            /* submission, ns */
    uint64_t start_time;            /* interpreter start, ns */
    uint64_t end_time;              /* interpreter end, ns */
    uint32_t instance;
    uint32_t proc_num;
    void *filp; /* asynchronous: the submitting file */
    /* Messages the driver allocates itself (synchronous commands and
     * markers) are shared by their waiter and the thread that runs them;
     * the last of the two frees them. 0 for the glue's messages. */
    vesk_atomic_t users;
};

/* The start of the BODA955 firmware image, kept for the boot processor. */
struct vpu_bit_firmware_info {
    uint32_t size;       /* 0 until loaded, then 1040 */
    uint32_t core_idx;
    uint64_t reg_base_offset;
    uint16_t bit_code[512];
};

struct vpu_fence_slot {
    struct vesk_task *task;
    uint8_t stop;
    struct vesk_wait_queue *vpu_fence_thread_wq;
    struct vesk_kfifo *instance_fence_processed_q;
    struct vesk_spinlock *instance_fence_processed_q_lock;
    vesk_atomic64_t pending;
};

#define VPU_TICK_STATS 7

/* The driver context of one core. */
struct vpu_drv_context {
    /* phys_addr and base hold the kernel address of the instance pool,
     * size its byte size. */
    vpudrv_buffer_t instance_pool;
    vpudrv_buffer_t common_memory;
    void *reg_base;                 /* (glue) mapping of the core's register window */
    uint64_t reg_size;              /* (glue) its byte size */
    void *fasync_queue;             /* (glue) */
    uint64_t interrupt_reason[VPU_MAX_NUM_INSTANCE];
    uint64_t inv_vram_cpu_offset;   /* (glue) */
    uint32_t chip_type;             /* (glue) */
    uint32_t bar_flags;             /* (glue) bit 0: small BAR */
    struct vpu_bit_firmware_info bit_firmware_info;
    uint32_t interrupt_flag[VPU_MAX_NUM_INSTANCE];
    uint32_t saved_cmd_regs[64];
    uint32_t saved_busy_status;
    uint32_t lock_wake_flag[VPU_MAX_NUM_INSTANCE];
    struct vesk_kfifo *intr_kfifo[VPU_MAX_NUM_INSTANCE];              /* (glue) */
    struct vesk_wait_queue *interrupt_wait_q[VPU_MAX_NUM_INSTANCE];   /* (glue) */
    struct vesk_wait_queue *lock_wait_q[VPU_MAX_NUM_INSTANCE];        /* (glue) */
    struct vesk_spinlock *inst_lock_info_lock[VPU_MAX_NUM_INSTANCE];  /* (glue) */
    uint32_t core_idx;              /* (glue) 0..5 */
    uint32_t ppu_id;                /* (glue) */
    uint32_t product_code;          /* (glue) */
    uint32_t irq_id;                /* (glue) */
    uint32_t open_count;
    uint8_t save_memory_supported;  /* (glue) */
    struct vesk_device *dev;        /* (glue) */
    struct vesk_device *hal_dev;    /* (glue) passed to every HAL call */
    struct vesk_device *log_dev;    /* (glue) */
    struct vesk_semaphore *dma_sem; /* (glue) */
    struct vesk_spinlock *intr_kfifo_lock;  /* (glue) */
    struct vesk_spinlock *inst_list_lock;   /* (glue) */
    struct vesk_spinlock *pool_lock;        /* (glue) */
    struct vesk_list_head inst_lock_info_head[VPU_MAX_NUM_INSTANCE];
    struct vesk_list_head vbp_list;
    struct vesk_list_head pmbuf_list;
    struct vesk_list_head inst_list;
    vesk_atomic64_t inv_alloc_bytes;
    vesk_atomic64_t vis_alloc_bytes;
    vesk_atomic64_t workload;
    struct vesk_idr *dma_map_idr;   /* (glue) */
    struct vesk_spinlock *cmd_queue_lock[VPU_MAX_NUM_INSTANCE];  /* (glue) */
    struct vesk_list_head cmd_queue[VPU_MAX_NUM_INSTANCE];
    struct vesk_kfifo *dpc_kfifo;           /* (glue) */
    struct vesk_spinlock *dpc_kfifo_lock;   /* (glue) */
    struct vesk_task *exec_thread;
    uint8_t exec_stop;
    struct vesk_wait_queue *exec_wait_q;    /* (glue) */
    vesk_atomic64_t sync_pending;
    vesk_atomic64_t async_pending;
    struct vesk_task *dpc_thread;
    struct vesk_wait_queue *dpc_wait_q;     /* (glue) */
    vesk_atomic64_t dpc_pending;
    struct vesk_spinlock *wave6_buf_lock[VPU_MAX_NUM_INSTANCE];  /* (glue) */
    struct vesk_list_head wave6_buf_list[VPU_MAX_NUM_INSTANCE];
    struct vpu_fence_slot fence_slot[VPU_MAX_NUM_INSTANCE];
    uint8_t *result_buffer;                 /* (glue) 2048 bytes */
    vesk_atomic64_t tick_stats[VPU_TICK_STATS];
    uint32_t inst_error[VPU_MAX_NUM_INSTANCE];
    struct vesk_spinlock *src_buf_lock[VPU_MAX_NUM_INSTANCE];    /* (glue) */
    struct vesk_list_head src_buf_list[VPU_MAX_NUM_INSTANCE];
};

/* Initialises every list head of a zeroed context. */
KT4N_EXPORT void vpu_drv_context_init_lists(struct vpu_drv_context *ctx);

/* ---- Driver state and entry points -------------------------------------- */

KT4N_EXPORT uint32_t vpu_get_product_code(struct vpu_drv_context *ctx);
KT4N_EXPORT uint32_t vpu_get_product_code_manual(struct vpu_drv_context *ctx);
KT4N_EXPORT int vpu_get_type(uint32_t product_code);           /* 1 decoder, 2 encoder, 0 unknown */
KT4N_EXPORT int vpu_get_ppu_id(struct vpu_drv_context *ctx);
KT4N_EXPORT int vpu_load_firmware_and_INIT_VPU(uint32_t product_code);
/* Creates the instance pool and the common memory, copies the core's
 * firmware into VRAM and starts the core: 0 or -22. */
KT4N_EXPORT int vpu_register_request_firmware(struct vpu_drv_context *ctx);
KT4N_EXPORT uint8_t *get_instance_pool_handle(uint32_t core, struct vpu_drv_context *ctx);
KT4N_EXPORT int vpu_capture_inst_index(struct vpu_drv_context *ctx, uint32_t core);
KT4N_EXPORT int vpu_release_inst_index(struct vpu_drv_context *ctx, uint32_t core, uint32_t index);
KT4N_EXPORT int vpu_check_is_decoder(uint32_t core, uint32_t index, struct vpu_drv_context *ctx);
KT4N_EXPORT int vpu_create_instance(struct vpu_drv_context *ctx, uint32_t index);
KT4N_EXPORT int vpu_destroy_instance(struct vpu_drv_context *ctx, uint32_t index);
KT4N_EXPORT void vpu_codeIndex_configure(struct vpu_drv_context *ctx, int32_t codec_index, uint32_t instance,
                                         uint32_t codec_mode);
KT4N_EXPORT void vpu_special_handle_sync_command(const vpu_sync_cmd_info_t *cmd, struct vpu_drv_context *ctx,
                                                 uint32_t instance);
KT4N_EXPORT bool vpu_is_creat_inst_cmd(uint32_t cmd_type);
KT4N_EXPORT bool vpu_is_decpic_or_encpic_cmd(uint32_t cmd_type);
KT4N_EXPORT void vpu_get_cmd_mirror_buffer_size(struct vpu_drv_context *ctx, uint32_t *cmd_size,
                                                uint32_t *mirror_size);
KT4N_EXPORT int vpu_free_instances(struct vpu_drv_context *ctx, void *filp);
KT4N_EXPORT void vpu_set_vb_pid_and_inst_id_info(struct vpu_drv_context *ctx, vpudrv_buffer_t *vb, void *filp);
KT4N_EXPORT uint32_t vpu_get_high8_fromzone(struct vpu_drv_context *ctx);

/* ---- Command execution --------------------------------------------------- */

/* Runs a register-instruction stream on the core's register window. */
KT4N_EXPORT void vpu_cmd_exec(struct vpu_drv_context *ctx, const uint32_t *instructions, uint8_t *mirror,
                              uint32_t length_words, uint32_t mirror_size, uint32_t cmd_type,
                              struct cmd_message *msg);
KT4N_EXPORT void vpu_exec_sync_cmd(struct vpu_drv_context *ctx, const vpu_sync_cmd_info_t *cmd,
                                   uint32_t instance, uint8_t result);
KT4N_EXPORT void vpu_release_cmd_message(struct vpu_drv_context *ctx, struct cmd_message *msg);
/* Queues an asynchronous message (allocated with kt4n_vesk_vmalloc, its
 * stream a kt4n_vesk_vmalloc copy) on its instance's fence thread; from then
 * on the driver owns it. Refused with -14 (the caller keeps it, nothing was
 * written) when an address it names is not the calling file's or the VPU
 * zone's, or with -22 when the instance has no fence thread. */
KT4N_EXPORT int vpu_submit_async_cmd(struct vpu_drv_context *ctx, struct cmd_message *msg);
/* Returns once every command queued for the instance before it has passed
 * the exec thread and, where there is one, the DPC thread. */
KT4N_EXPORT void vpu_sync_dpc_thread(struct vpu_drv_context *ctx, uint32_t instance);
KT4N_EXPORT int vpu_start_exec_thread(struct vpu_drv_context *ctx);
/* Stops the exec and DPC threads (the glue's part at teardown). */
KT4N_EXPORT void vpu_stop_exec_thread(struct vpu_drv_context *ctx);

/* ---- Power, reset and load ---------------------------------------------------- */

KT4N_EXPORT int vpu_hw_res_init(struct vpu_drv_context *ctx);
KT4N_EXPORT int vpu_hw_reset(struct vpu_drv_context *ctx);
KT4N_EXPORT int vpu_sw_reset(struct vpu_drv_context *ctx);
/* Starts the firmware: the back-end's result, 4 for a product without it. */
KT4N_EXPORT int vpu_init_vpu(struct vpu_drv_context *ctx);
/* mode 1 sleeps the core, 0 wakes it. */
KT4N_EXPORT int vpu_sleep_wake(uint32_t core, int mode, struct vpu_drv_context *ctx);
KT4N_EXPORT int vpu_suspend(struct vpu_drv_context *ctx);
KT4N_EXPORT int vpu_resume(struct vpu_drv_context *ctx);
KT4N_EXPORT int vpu_thaw(struct vpu_drv_context *ctx);
KT4N_EXPORT int vpu_poweroff(struct vpu_drv_context *ctx);
/* Recomputes the load of the last window into workload and the HAL record. */
KT4N_EXPORT void veskvpu_workload_update(struct vpu_drv_context *ctx);

/* ---- Interrupts ----------------------------------------------------------- */

/* Interrupt handler body: sorts the core's completions into the instances'
 * interrupt FIFOs and wakes their waiters. */
KT4N_EXPORT void vpu_handle_irq(struct vpu_drv_context *ctx);
/* Waits for a completion reason of a slot (instance, WAVE677 codec index, or
 * 0): 0, or -62 after 10 s. */
KT4N_EXPORT int vpu_wait_interruptible(struct vpu_drv_context *ctx, uint32_t slot);

/* ---- Locks --------------------------------------------------------------- */

enum vpu_lock_type {
    VPU_LOCK_CORE = 0,     /* the core's registers and command interface */
    VPU_LOCK_SW_RESET = 2, /* held across a WAVE5 software reset */
};

KT4N_EXPORT volatile uint32_t *get_mutex_base(struct vesk_device *dev, uint32_t core, uint32_t type,
                                              struct vpu_drv_context *ctx);
KT4N_EXPORT int get_lock_sync_val(uint32_t core, uint32_t type, struct vpu_drv_context *ctx);
KT4N_EXPORT int vdi_lock(uint32_t core, uint32_t instance, uint32_t type, struct vpu_drv_context *ctx);
KT4N_EXPORT void vdi_unlock(uint32_t core, uint32_t instance, uint32_t type, struct vpu_drv_context *ctx);
KT4N_EXPORT void vdi_lock_release(uint32_t core, uint32_t instance, uint32_t type, struct vpu_drv_context *ctx);
KT4N_EXPORT int vpu_mutex_lock(uint32_t core, uint32_t instance, uint32_t type, struct vpu_drv_context *ctx);
KT4N_EXPORT void vpu_mutex_unlock(uint32_t core, uint32_t instance, uint32_t type, struct vpu_drv_context *ctx);
KT4N_EXPORT int vpu_lock_enqueue(struct vpu_drv_context *ctx, const vpu_lock_info_t *request);
KT4N_EXPORT int vpu_lock_dequeue(struct vpu_drv_context *ctx, uint64_t instance);
KT4N_EXPORT int vpu_try_lock(struct vpu_drv_context *ctx, uint64_t instance);
KT4N_EXPORT int vpu_unlock(struct vpu_drv_context *ctx, uint64_t instance);
KT4N_EXPORT int vpu_free_lock(struct vpu_drv_context *ctx, void *filp);

/* ---- Buffers, DMA and registers ----------------------------------------- */

KT4N_EXPORT int vpu_alloc_dma_buffer(vpudrv_buffer_t *vb, struct vpu_drv_context *ctx);
KT4N_EXPORT void vpu_free_dma_buffer(vpudrv_buffer_t *vb, struct vpu_drv_context *ctx);
KT4N_EXPORT uint64_t vpu_get_free_mem_size(struct vpu_drv_context *ctx);
KT4N_EXPORT int vpu_dma_transfer(struct vpu_drv_context *ctx, const vpu_dma_info_t *info, void *filp);
KT4N_EXPORT int vpu_dma_transfer_fast(struct vpu_drv_context *ctx, const vpu_dma_info_t *info, void *filp);
KT4N_EXPORT int vpu_dma_map_hostmem(struct vpu_drv_context *ctx, vpudrv_buffer_t *vb);
KT4N_EXPORT void vpu_dma_unmap_hostmem(struct vpu_drv_context *ctx, vpudrv_buffer_t *vb);
/* Teardown callback for walking dma_map_idr; data is the HAL device. */
KT4N_EXPORT int vpu_idr_dma_unmap_hostmem(int id, void *mapping, void *data);
KT4N_EXPORT void vpu_add_source_buffer(struct vpu_drv_context *ctx, const vpu_src_buffer_info_t *info,
                                       uint32_t instance);
KT4N_EXPORT void vpu_release_source_buffer(struct vpu_drv_context *ctx, uint32_t instance);
KT4N_EXPORT void vpu_find_source_buffer(struct vpu_drv_context *ctx, vpu_src_buffer_info_t *info,
                                        uint32_t instance);
/* True when [addr, addr + size) lies in a VPU buffer that filp owns or in the
 * core's VPU zone; dev_space: addr is a device address, else CPU physical.
 * Every kernel access to a VRAM address named by a caller goes through it. */
KT4N_EXPORT bool vpu_vram_range_allowed(struct vpu_drv_context *ctx, void *filp, uint64_t addr, uint64_t size,
                                        bool dev_space);

KT4N_EXPORT uint32_t read_vpu_register(uint32_t index, struct vpu_drv_context *ctx);
KT4N_EXPORT void write_vpu_register(uint32_t index, uint32_t value, struct vpu_drv_context *ctx);
KT4N_EXPORT uint32_t WriteVpuFIORegister(uint32_t addr, uint32_t value, struct vpu_drv_context *ctx);
KT4N_EXPORT uint32_t ReadVpuFIORegister(uint32_t addr, struct vpu_drv_context *ctx);

#ifdef __cplusplus
}
#endif

#endif /* VPU_DRV_H */
