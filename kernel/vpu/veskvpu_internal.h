/* Internal declarations of the VPU driver: logging, the per-family
 * operations it calls, and helpers shared between its files. */
#ifndef VESKVPU_INTERNAL_H
#define VESKVPU_INTERNAL_H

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

/* The first open instance of a file; call with inst_list_lock held. */
struct open_instance_record *vpu_find_open_instance(struct vpu_drv_context *ctx, void *filp);

/* ---- Operations of other parts of the driver (some still pending) -------- */

int vpu5_close_instance(uint32_t core, uint32_t instance, struct vpu_drv_context *ctx);
int vpu6_close_instance(uint32_t core, uint32_t instance, struct vpu_drv_context *ctx);
int vpu9_close_instance(uint32_t core, uint32_t instance, struct vpu_drv_context *ctx);
int vpu6_create_instance(uint32_t instance, struct vpu_drv_context *ctx);
int vpu6_destroy_instance(uint32_t instance, struct vpu_drv_context *ctx);
void veskvpu_wave6_release_buffer(struct vpu_drv_context *ctx, uint32_t instance, int32_t index,
                                  bool filter, bool all);
void vpu_fence_thread_deinit(struct vpu_drv_context *ctx, uint32_t instance);

#endif /* VESKVPU_INTERNAL_H */
