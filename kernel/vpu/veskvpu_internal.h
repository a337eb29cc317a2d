/* Internal declarations of the VPU driver: logging, the per-family
 * operations it calls, and helpers shared between its files. */
#ifndef VESKVPU_INTERNAL_H
#define VESKVPU_INTERNAL_H

#include "veskvpu_regs.h"
#include "vpu_drv.h"

/* ---- Logging -------------------------------------------------------------
 * "[module][function:line]" before every message; errors and warnings are
 * always written, the rest by g_vpu_debug_level. */

#define VPU_MOD_ERROR "vesk_vpu_error"
#define VPU_MOD_WARN "vesk_vpu_warn"
#define VPU_MOD_INFO "vesk_vpu_info"
#define VPU_MOD_DBG "vesk_vpu_dbg"
#define VPU_MOD_REG "vesk_vpu_reg"

static inline struct vesk_device *veskvpu_log_dev(const struct vpu_drv_context *ctx)
{
    return ctx->log_dev ? ctx->log_dev : ctx->dev;
}

#define vpu_log_(ctx, level, kern, module, fmt, ...)                                               \
    do {                                                                                           \
        const struct vpu_drv_context *vpu_log_ctx_ = (ctx);                                        \
        if (vpu_log_ctx_)                                                                          \
            kt4n_vesk_dev_printk(level, veskvpu_log_dev(vpu_log_ctx_), "[%s][%s:%d]" fmt, module,  \
                                 __func__, __LINE__, ##__VA_ARGS__);                               \
        else                                                                                       \
            kt4n_vesk_printk(kern "[%s][%s:%d]" fmt, module, __func__, __LINE__, ##__VA_ARGS__);   \
    } while (0)

#define vpu_err(ctx, fmt, ...) vpu_log_(ctx, VESK_LOG_ERR, VESK_KERN_ERR, VPU_MOD_ERROR, fmt, ##__VA_ARGS__)
#define vpu_warn(ctx, fmt, ...)                                                                    \
    vpu_log_(ctx, VESK_LOG_WARNING, VESK_KERN_WARNING, VPU_MOD_WARN, fmt, ##__VA_ARGS__)
#define vpu_info(ctx, fmt, ...)                                                                    \
    do {                                                                                           \
        if (g_vpu_debug_level)                                                                     \
            vpu_log_(ctx, VESK_LOG_INFO, VESK_KERN_INFO, VPU_MOD_INFO, fmt, ##__VA_ARGS__);        \
    } while (0)
#define vpu_dbg(ctx, fmt, ...)                                                                     \
    do {                                                                                           \
        if (g_vpu_debug_level > 2)                                                                 \
            vpu_log_(ctx, VESK_LOG_DEBUG, VESK_KERN_DEBUG, VPU_MOD_DBG, fmt, ##__VA_ARGS__);       \
    } while (0)
#define vpu_reglog(ctx, fmt, ...)                                                                  \
    do {                                                                                           \
        if (g_vpu_debug_level > 3)                                                                 \
            vpu_log_(ctx, VESK_LOG_DEBUG, VESK_KERN_DEBUG, VPU_MOD_REG, fmt, ##__VA_ARGS__);       \
    } while (0)
/* Trace point: core index, instance index, process number. */
#define vpu_trace(ctx, inst, proc, point)                                                          \
    do {                                                                                           \
        if (g_vpu_debug_level > 1)                                                                 \
            kt4n_vesk_trace_printk("vpu%u idx %u proc %u " point "\n", (ctx)->core_idx,            \
                                   (unsigned)(inst), (unsigned)(proc));                            \
    } while (0)

/* ---- Constants ------------------------------------------------------------ */

#define VPU_REG_PRODUCT_CODE 39
#define VPU_REG_BUSY_STATUS 26
#define VPU_REG_FIO_CTRL 8
#define VPU_REG_FIO_DATA 9
#define VPU_REG_W6_RET_SUCCESS 431
#define VPU_REG_W6_FAIL_REASON 432
#define VPU_REG_W6_CODEC_INDEX 456

/* The u32 word at a byte offset of the instance record of index i. */
static inline volatile uint32_t *vpu_inst_word(uint8_t *area, uint32_t index, uint32_t byte)
{
    return (volatile uint32_t *)(area + VPU_INSTANCE_RECORD_SIZE * index + byte);
}

/* Polls read(arg) until it returns value: ten spins, then sleeps of h..2h µs
 * with h doubling up to 100, for at most one second. 0 when it matched;
 * -62 after the time-out or -5 when a read failed, with the last value read
 * and the retries made. */
int vpu_poll_equal(uint32_t (*read)(void *arg, int *failed), void *arg, uint32_t value,
                   uint32_t *last, uint32_t *retries);

/* Segments of a dma-buf scatter table: every entry is one page; entries that
 * follow each other in memory merge. addr[] and len[] (n entries) are
 * rewritten in place; the number of segments is returned. */
uint32_t veskvpu_gem_merge_nocontinuous_page(uint64_t *addr, int32_t *len, uint32_t n,
                                             uint32_t page);
/* Drops offset bytes from the front of the segments and cuts them after
 * size bytes; the number of segments left, or -1 when fewer than size bytes
 * remain. */
int64_t veskvpu_discrete_window(uint64_t *addr, int32_t *len, uint32_t n, uint64_t offset,
                                uint64_t size);

/* Commands that create an instance (its fence thread starts) and that
 * destroy it (the thread stops, the DPC stage drains). */
bool vpu_cmd_starts_instance(uint32_t cmd_type);
bool vpu_cmd_ends_instance(uint32_t cmd_type);

/* The first open instance of a file; call with inst_list_lock held. */
struct open_instance_record *vpu_find_open_instance(struct vpu_drv_context *ctx, void *filp);

/* ---- Waits shared by the back-ends ---------------------------------------- */

/* Back-end results (the firmware's view, enum vpu_api_result) and the one the
 * driver adds: no instance pool or an unknown product. */
#define VPU_RET_NO_POOL 4
#define VPU_BUSY_TIMEOUT_MS 2000
#define VPU_CLOSE_TIMEOUT_MS 10000
#define VPU_RETRY_SLEEP_MS 10

/* Reads a register by index: 0, or -5 (logged) when the map has no such
 * register; polls stop on it instead of waiting out their time. */
int vpu_read_reg(struct vpu_drv_context *ctx, uint32_t index, uint32_t *value);
/* Polls register index until (value & mask) == want, sleeping 10-20 µs
 * between reads, for at most timeout_ms: 0, or VPU_RET_TIMEOUT. */
int vpu_poll_reg(struct vpu_drv_context *ctx, uint32_t index, uint32_t mask, uint32_t want,
                 uint32_t timeout_ms);
/* The 64 command registers of the core's window (bytes 0x100..0x1FC):
 * saved to saved_cmd_regs, restored from them, or cleared. */
#define VPU_CMD_WORDS 64u
enum vpu_cmd_window_op { VPU_CMD_WINDOW_SAVE, VPU_CMD_WINDOW_RESTORE, VPU_CMD_WINDOW_CLEAR };
void vpu_cmd_window(struct vpu_drv_context *ctx, enum vpu_cmd_window_op op);
/* Waits up to 2 s for a core's busy register to clear, logging the command
 * and program counter on a time-out: 0 or VPU_RET_TIMEOUT. */
int vpu_wait_busy(struct vpu_drv_context *ctx, uint32_t busy_reg, uint32_t cmd_reg,
                  uint32_t pc_reg);
/* Milliseconds since a kt4n_vesk_ktime_get() stamp. */
int64_t vpu_ms_since(int64_t t0);
/* True when the core belongs to a chip of the jx8 family. */
bool vpu_chip_is_jx8(const struct vpu_drv_context *ctx);
/* The instance record of the core-0 pool area, NULL without a pool or for an
 * index outside 0..31. */
uint8_t *vpu_inst_record(struct vpu_drv_context *ctx, uint32_t instance);
/* The codec index of an instance read from the pool (user-writable): the
 * index when it is 0..31, else -1. */
int32_t vpu_inst_codec_index(struct vpu_drv_context *ctx, uint32_t instance);
/* Clears pending_inst and pending_inst_idx_plus1 of the pool. */
void vpu_clear_pending_inst(struct vpu_drv_context *ctx);
/* Drops the interrupt reasons queued for a slot (0..31). */
void vpu_reset_intr_kfifo(struct vpu_drv_context *ctx, int32_t slot);

/* ---- WAVE5 back-end (veskvpu_vpu5.c) ---------------------------------------- */

/* Result record of a WAVE5 decoder command, in register order. */
struct vpu5_dec_result {
    uint32_t dec_success, err_reason, success, fail_reason, cq_in_tick, fw_done_tick;
    int32_t result_idx_b, result_idx_a;
};

int vpu5_wait_vpu_busy(struct vpu_drv_context *ctx);
int vpu5_issue_command(uint32_t core, uint32_t instance, uint32_t command,
                       struct vpu_drv_context *ctx);
int vpu5_init_vpu(struct vpu_drv_context *ctx);
int vpu5_sleep_wake(uint32_t core, int mode, struct vpu_drv_context *ctx);
int vpu5_send_query_command(uint32_t core, uint32_t instance, uint32_t option,
                            struct vpu_drv_context *ctx);
int vpu5_get_output_info(uint32_t core, uint32_t instance, uint32_t *err_reason,
                         struct vpu_drv_context *ctx);
int vpu5_dec_set_stream_end(uint32_t core, uint32_t instance, struct vpu_drv_context *ctx);
int vpu5_dec_clr_disp_flag(uint32_t core, uint32_t instance, struct vpu_drv_context *ctx,
                           uint32_t mask);
int vpu5_close_instance(uint32_t core, uint32_t instance, struct vpu_drv_context *ctx);
int vpu5_do_sw_reset(uint32_t core, uint32_t instance, uint32_t err_reason,
                     struct vpu_drv_context *ctx);
int vpu5_do_reset_for_virtual(struct vpu_drv_context *ctx);
int vpu5_do_hw_reset(struct vpu_drv_context *ctx);
void vpu5_do_set_secaxi(struct vpu_drv_context *ctx);
void vpu5_do_set_outstanding(struct vpu_drv_context *ctx);
void vpu5_do_set_pll(struct vpu_drv_context *ctx);
void vpu5_do_set_high8(struct vpu_drv_context *ctx);
int vpu5_save_cmd_reg(uint32_t index, struct vpu_drv_context *ctx);
int vpu5_restore_cmd_reg(uint32_t index, struct vpu_drv_context *ctx);
void vpu5_dec_get_result(struct vpu_drv_context *ctx, struct vpu5_dec_result *res,
                         uint32_t instance, bool query_first);
void vpu5_dec_clear_display(struct vpu_drv_context *ctx, const struct vpu5_dec_result *res,
                            uint32_t instance);

/* ---- WAVE6 back-end (veskvpu_vpu6.c) ---------------------------------------- */

struct vpu6_enc_result {
    uint32_t success, fail_reason, pic_type, cq_in_tick, fw_done_tick;
    int32_t released_idx;
    uint32_t pic_bytes;
};

int vpu6_wait_vpu_busy(struct vpu_drv_context *ctx);
int vpu6_create_instance(uint32_t instance, struct vpu_drv_context *ctx);
int vpu6_destroy_instance(uint32_t instance, struct vpu_drv_context *ctx);
int vpu6_close_instance(uint32_t core, uint32_t instance, struct vpu_drv_context *ctx);
int vpu6_init_vpu(struct vpu_drv_context *ctx);
int vpu6_sleep_wake(uint32_t core, int mode, struct vpu_drv_context *ctx);
int vpu6_do_sw_reset(struct vpu_drv_context *ctx);
int vpu6_do_hw_reset(struct vpu_drv_context *ctx);
void vpu6_do_set_secaxi(struct vpu_drv_context *ctx);
void vpu6_do_set_high8(struct vpu_drv_context *ctx);
int vpu6_save_cmd_reg(uint32_t index, struct vpu_drv_context *ctx);
int vpu6_restore_cmd_reg(uint32_t index, struct vpu_drv_context *ctx);
void vpu6_enc_get_result(struct vpu_drv_context *ctx, struct vpu6_enc_result *res, bool query_first,
                         uint32_t instance);

/* ---- BODA955 back-end (veskvpu_vpu9.c) -------------------------------------- */

struct vpu9_dec_result {
    uint32_t word[5]; /* registers 426, 430, 429, 427, 428 */
    uint32_t disp_flags;
};

int vpu9_load_firmware(struct vpu_drv_context *ctx, uint8_t *work, const uint8_t *image,
                       uint32_t bytes);
int vpu9_init_vpu(struct vpu_drv_context *ctx);
int vpu9_sleep_wake(uint32_t core, int mode, struct vpu_drv_context *ctx);
int vpu9_issue_command(uint32_t core, uint32_t instance, uint32_t command,
                       struct vpu_drv_context *ctx);
int vpu9_close_instance(uint32_t core, uint32_t instance, struct vpu_drv_context *ctx);
int vpu9_do_hw_reset(struct vpu_drv_context *ctx);
void vpu9_do_set_secaxi(struct vpu_drv_context *ctx);
void vpu9_do_set_high8(struct vpu_drv_context *ctx);
void vpu9_dec_get_result(struct vpu_drv_context *ctx, struct vpu9_dec_result *res);
void vpu9_dec_clear_display(struct vpu_drv_context *ctx, const struct vpu9_dec_result *res);

/* ---- Command execution (veskvpu_exec.c) ------------------------------------ */

/* Starts the fence thread of a created instance: 0 or -1. */
int vpu_fence_thread_init(struct vpu_drv_context *ctx, uint32_t instance);
/* Stops it; what it still held is released. */
void vpu_fence_thread_deinit(struct vpu_drv_context *ctx, uint32_t instance);
/* Drops a reference of a driver-made message; the last one frees it. */
void vpu_put_cmd_message(struct cmd_message *msg);

/* ---- Load accounting (veskvpu_power.c) --------------------------------------- */

/* One command's firmware ticks, and (BODA955) its busy time in ns. */
void veskvpu_tick_update(struct vpu_drv_context *ctx, uint32_t start, uint32_t end,
                         uint32_t instance);
void veskvpu_time_update(struct vpu_drv_context *ctx, uint64_t start, uint64_t end,
                         uint32_t instance);

/* ---- Results (veskvpu_result.c) --------------------------------------------- */

/* One encoder buffer record: the reference buffers a WAVE627 command holds
 * until the core gives them back (kept in wave6_buf_list). */
struct vpu_wave6_buf {
    struct vesk_list_head link;
    struct vpu_cmd_buffer_ref refs[VPU_ASYNC_MAX_REFS];
    int32_t index;
};

/* Runs result command type for the message's instance into a result record
 * of record_size bytes: 1, or 0 without context or message. */
int veskvpu_handle_render_cmd(uint32_t type, void *record, uint32_t record_size,
                              struct vpu_drv_context *ctx, struct cmd_message *msg);
/* Copies the instance's source buffer of a display index to the output. */
void veskvpu_copy_output_buffer(struct vpu_drv_context *ctx, struct cmd_message *msg,
                                int32_t display_index);

/* Runs a result command on the exec thread, under lock type 0. */
void veskvpu_handle_result_sync_cmd(struct vpu_drv_context *ctx, struct cmd_message *msg);
/* DPC thread (the caller releases the message, except after WAVE677). */
void veskvpu_wave511_dec_get_result(struct vpu_drv_context *ctx, struct cmd_message *msg);
void veskvpu_wave517_dec_get_result(struct vpu_drv_context *ctx, struct cmd_message *msg);
void veskvpu_wave677_enc_get_result(struct vpu_drv_context *ctx, struct cmd_message *msg);
/* Exec thread, under lock type 0; they release the message. */
void veskvpu_wave627_enc_get_result(struct vpu_drv_context *ctx, struct cmd_message *msg);
void veskvpu_boda955_dec_get_result(struct vpu_drv_context *ctx, struct cmd_message *msg);
void veskvpu_wave6_release_buffer(struct vpu_drv_context *ctx, uint32_t instance, int32_t index,
                                  bool filter, bool all);

#endif /* VESKVPU_INTERNAL_H */
