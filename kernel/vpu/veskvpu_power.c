/*
 * Power of a core: the hardware set-up (reset, secondary AXI, address
 * extension), the start of the firmware, sleep and wake around a system
 * suspend with the VPU's VRAM saved to system memory and back, power off,
 * and the core's load for the device's load report.
 *
 * The family of a core is looked up once, by product code, in one table;
 * WAVE627 and WAVE677 share the WAVE6 sequences.
 */
#include "veskvpu_internal.h"

#include "kt4n_hal.h"
#include "kt4n_hal_device.h"
#include "kt4n_veskdma.h"

#define VPU_DECODE_FINISH_MS 200
#define VPU_SLEEP_DEADLINE_MS 10000
/* Busy ticks are multiplied by this to get clock cycles in the load calculation. */
#define VPU_TICK_CYCLES 256ull
/* Load is kept in 1/10000, so this value means 100 percent. */
#define VPU_LOAD_FULL 10000

/* The order matters: vpu_account reaches the last end and the busy sum as first + 1 and first + 2,
   so each start, end, busy group must stay together in this sequence. */
enum vpu_tick_stat {
    VPU_LAST_TICK_START,
    VPU_LAST_TICK_END,
    VPU_BUSY_TICKS,
    VPU_LAST_TIME_START,
    VPU_LAST_TIME_END,
    VPU_BUSY_TIME_NS,
    VPU_WINDOW_START,
};

/* The per-family operations of the power paths. */
struct vpu_family {
    /* May be NULL, as for the jx6 core; vpu_init_vpu tests for that before calling. */
    int (*init)(struct vpu_drv_context *ctx);
    /* Mode 1 puts the core to sleep, mode 0 wakes it. */
    int (*sleep_wake)(uint32_t core, int mode, struct vpu_drv_context *ctx);
    int (*hw_reset)(struct vpu_drv_context *ctx);
    void (*set_secaxi)(struct vpu_drv_context *ctx);
    void (*set_high8)(struct vpu_drv_context *ctx);
    int (*save_cmd_reg)(uint32_t index, struct vpu_drv_context *ctx);
    int (*restore_cmd_reg)(uint32_t index, struct vpu_drv_context *ctx);
    bool sleep_retries; /* sleep is repeated while the core is still running */
};

/* Reports success, so the sleep and wake paths can call the hooks of any family without testing
   them for NULL. */
static int vpu_no_cmd_reg(uint32_t index, struct vpu_drv_context *ctx)
{
    (void)index;
    (void)ctx;
    return 0;
}

static const struct vpu_family vpu_wave5 = {
    .init = vpu5_init_vpu,
    .sleep_wake = vpu5_sleep_wake,
    .hw_reset = vpu5_do_hw_reset,
    .set_secaxi = vpu5_do_set_secaxi,
    .set_high8 = vpu5_do_set_high8,
    .save_cmd_reg = vpu5_save_cmd_reg,
    .restore_cmd_reg = vpu5_restore_cmd_reg,
};

static const struct vpu_family vpu_wave6 = {
    .init = vpu6_init_vpu,
    .sleep_wake = vpu6_sleep_wake,
    .hw_reset = vpu6_do_hw_reset,
    .set_secaxi = vpu6_do_set_secaxi,
    .set_high8 = vpu6_do_set_high8,
    .save_cmd_reg = vpu6_save_cmd_reg,
    .restore_cmd_reg = vpu6_restore_cmd_reg,
    .sleep_retries = true,
};

static const struct vpu_family vpu_boda955 = {
    .init = vpu9_init_vpu,
    .sleep_wake = vpu9_sleep_wake,
    .hw_reset = vpu9_do_hw_reset,
    .set_secaxi = vpu9_do_set_secaxi,
    .set_high8 = vpu9_do_set_high8,
    .save_cmd_reg = vpu_no_cmd_reg, /* sleep keeps them itself */
    .restore_cmd_reg = vpu_no_cmd_reg,
};

/* The jx6 core has no firmware of this driver: it is set up and reset, but
 * never started here. */
static const struct vpu_family vpu_wave5_jx6 = {
    .sleep_wake = vpu5_sleep_wake,
    .hw_reset = vpu5_do_hw_reset,
    .set_secaxi = vpu5_do_set_secaxi,
    .set_high8 = vpu5_do_set_high8,
    .save_cmd_reg = vpu5_save_cmd_reg,
    .restore_cmd_reg = vpu5_restore_cmd_reg,
};

/* Returns NULL for an unknown product, which callers must rule out before using an operation.
   WAVE5_JX6 has its own table because it lacks an init. */
static const struct vpu_family *vpu_family_of(uint32_t product)
{
    switch (product) {
    case VPU_PRODUCT_WAVE511:
    case VPU_PRODUCT_WAVE517:
        return &vpu_wave5;
    case VPU_PRODUCT_WAVE5_JX6:
        return &vpu_wave5_jx6;
    case VPU_PRODUCT_WAVE627:
    case VPU_PRODUCT_WAVE677:
        return &vpu_wave6;
    case VPU_PRODUCT_BODA955:
        return &vpu_boda955;
    default:
        return NULL;
    }
}

/* ---- Hardware set-up ---------------------------------------------------------- */

int vpu_hw_reset(struct vpu_drv_context *ctx)
{
    const struct vpu_family *f = vpu_family_of(ctx->product_code);

    if (!f) {
        vpu_err(ctx, "invalid product_code=%#x\n", ctx->product_code);
        return -1;
    }
    f->hw_reset(ctx);
    /* Gives the core two to three milliseconds after the reset before a caller programs it
       further. This sleeps, so it must not run in atomic context. */
    kt4n_vesk_usleep_range(2000, 3000);
    return 0;
}

/* Products other than WAVE627 need no step here and report success. */
int vpu_sw_reset(struct vpu_drv_context *ctx)
{
    return ctx->product_code == VPU_PRODUCT_WAVE627 ? vpu6_do_sw_reset(ctx) : 0;
}

#define VPU_HASH_BYPASS (1u << 8)

static int vpu_set_hash_ctrl(struct vpu_drv_context *ctx)
{
    uint32_t v = 0;

    /* Read, modify and write keeps the other bits of the register: 0x21 becomes 0x121. */
    kt4n_hal_reg_read32(ctx->hal_dev, VPU_SYS_MODULE, 127, &v);
    kt4n_hal_reg_write32(ctx->hal_dev, VPU_SYS_MODULE, 127, v | VPU_HASH_BYPASS);
    /* Zeroed so that the check below cannot pass on the old value if the read leaves v untouched. */
    v = 0;
    kt4n_hal_reg_read32(ctx->hal_dev, VPU_SYS_MODULE, 127, &v);
    if (!(v & VPU_HASH_BYPASS)) {
        vpu_err(ctx, "write hash bypass REG_ENTITY0127 error!");
        return -1;
    }
    return 0;
}

/* Brings the core to a programmable state, on resume as well as after a failed suspend. The
   settings follow both resets, which might otherwise discard them, and the firmware must be woken
   only after this has succeeded. */
int vpu_hw_res_init(struct vpu_drv_context *ctx)
{
    const struct vpu_family *f;

    if (ctx->chip_type == KT4N_CHIP_JX5W && vpu_set_hash_ctrl(ctx)) {
        vpu_err(ctx, "vpu set hash ctrl failed\n");
        return -1;
    }
    if (vpu_hw_reset(ctx)) {
        vpu_err(ctx, "vpu hw reset failed\n");
        return -1;
    }
    if (vpu_sw_reset(ctx)) {
        vpu_err(ctx, "vpu sw reset failed\n");
        return -1;
    }
    /* Needs no NULL check: vpu_hw_reset has already failed for a product without a family. */
    f = vpu_family_of(ctx->product_code);
    f->set_secaxi(ctx);
    f->set_high8(ctx);
    if (ctx->product_code == VPU_PRODUCT_WAVE5_JX6)
        vpu5_do_set_outstanding(ctx);
    else if (ctx->product_code == VPU_PRODUCT_WAVE517)
        vpu5_do_set_pll(ctx);
    return 0;
}

/* ---- Start, sleep and wake ---------------------------------------------------- */

/* The start and the sleep paths follow the product register; a core whose
 * register reads a product without firmware here is not started. */
int vpu_init_vpu(struct vpu_drv_context *ctx)
{
    uint32_t product = vpu_get_product_code(ctx);
    const struct vpu_family *f = vpu_family_of(product);

    /* The second test catches the jx6 core, which has a family but no init. */
    if (!f || !f->init) {
        vpu_err(ctx, " Unknown product id : %08x\n", product);
        return VPU_RET_NO_POOL;
    }
    return f->init(ctx);
}

int vpu_sleep_wake(uint32_t core, int mode, struct vpu_drv_context *ctx)
{
    uint32_t product = vpu_get_product_code(ctx);
    const struct vpu_family *f = vpu_family_of(product);
    int64_t t0 = kt4n_vesk_ktime_get();
    int ret;

    if (!f) {
        vpu_err(ctx, " Unknown product id : %08x\n", product);
        return VPU_RET_NO_POOL;
    }
    /* Waking, and families without retries, get a single attempt whose result goes straight to the
       caller. */
    if (mode != 1 || !f->sleep_retries)
        return f->sleep_wake(core, mode, ctx);
    /* The deadline is tested after an attempt, so at least one is always made. Results other than
       "still running" end the loop at once, errors included. */
    while ((ret = f->sleep_wake(core, 1, ctx)) == VPU_RET_STILL_RUNNING) {
        if (vpu_ms_since(t0) > VPU_SLEEP_DEADLINE_MS)
            return VPU_RET_TIMEOUT;
        kt4n_vesk_msleep(VPU_RETRY_SLEEP_MS);
    }
    return ret;
}

/* Goes by the stored product code rather than the product register, matching the save in
   vpu_common_sleep_opt. */
static int vpu_restore_cmd_reg(struct vpu_drv_context *ctx)
{
    const struct vpu_family *f = vpu_family_of(ctx->product_code);

    if (!f) {
        vpu_err(ctx, "error product: %#x\n", ctx->product_code);
        return -1;
    }
    return f->restore_cmd_reg(0, ctx);
}

/* Decoders may still be finishing a picture: give them a moment. */
static void vpu_wait_decode_finish(struct vpu_drv_context *ctx)
{
    int32_t busy = ctx->product_code == VPU_PRODUCT_BODA955 ? B9_BIT_BUSY_FLAG : W5_VPU_BUSY_STATUS;

    /* Waits up to 200 ms for the whole busy register to read 0. The result is not used: a core
       still busy after that does not stop the sleep path. */
    vpu_poll_reg(ctx, (uint32_t)busy, ~0u, 0, VPU_DECODE_FINISH_MS);
}

/* Quiets the core in a fixed order: let decoding end, save the command registers, disable the
   interrupt, put the firmware to sleep. Success leaves the interrupt disabled until a wake path
   enables it again. */
static int vpu_common_sleep_opt(struct vpu_drv_context *ctx)
{
    const struct vpu_family *f = vpu_family_of(ctx->product_code);
    int ret;

    if (!f) {
        vpu_err(ctx, "error product: %#x\n", ctx->product_code);
        vpu_err(ctx, "vpu wait decode finish failed\n");
        vpu_restore_cmd_reg(ctx);
        return -1;
    }
    if (vpu_get_type(ctx->product_code) == 1 || ctx->product_code == VPU_PRODUCT_WAVE5_JX6)
        vpu_wait_decode_finish(ctx);
    /* Saved before anything is switched off, so the failure paths below have something to restore. */
    f->save_cmd_reg(0, ctx);
    ret = kt4n_hal_dev_disable_irq(ctx->hal_dev, (int)ctx->irq_id);
    if (ret) {
        vpu_err(ctx, "%s:failed to disable codec interrupts (err=%d)\n", __func__, ret);
        vpu_restore_cmd_reg(ctx);
        return -1;
    }
    /* With no firmware there is nothing to put to sleep, so disabling the interrupt completes the
       job. */
    if (!ctx->bit_firmware_info.size)
        return 0;
    ret = vpu_sleep_wake(0, 1, ctx);
    if (!ret)
        return 0;
    vpu_err(ctx, " %s error, ret is %d\n", __func__, ret);
    /* Undoes the steps above in reverse order, because after a failed sleep the core is to stay in
       use. */
    if (kt4n_hal_dev_enable_irq(ctx->hal_dev, (int)ctx->irq_id))
        vpu_err(ctx, "%s:failed to enalbe codec interrupts (err=%d)\n", __func__, -1);
    vpu_restore_cmd_reg(ctx);
    return -1;
}

/* Mirror of vpu_common_sleep_opt: set up the hardware, wake the firmware, enable the interrupt,
   and put the command registers back last, after the resets that precede the wake. */
static int vpu_common_wake_opt(struct vpu_drv_context *ctx)
{
    int ret = vpu_hw_res_init(ctx);

    if (ret) {
        vpu_err(ctx, "vpu hw reg init failed\n");
    } else if (ctx->bit_firmware_info.size) {
        ret = vpu_sleep_wake(0, 0, ctx);
        if (ret)
            vpu_err(ctx, " %s error ret is %d\n", __func__, ret);
    }
    ret = kt4n_hal_dev_enable_irq(ctx->hal_dev, (int)ctx->irq_id);
    if (ret)
        vpu_err(ctx, "%s:failed to enalbe codec interrupts (err=%d)\n", __func__, ret);
    ret = vpu_restore_cmd_reg(ctx);
    if (ret)
        vpu_err(ctx, "vpu restore cmd reg error\n");
    return ret;
}

/* ---- VRAM across a suspend ----------------------------------------------------- */

struct vpu_pm_buf {
    struct vesk_list_head link;
    /* Comes from vmalloc, so it need not be physically contiguous and is released with vfree. */
    uint8_t *copy;
    uint64_t vram; /* device address (device-only memory) or CPU physical */
    uint32_t size;
    uint32_t domain;
};

/* Decides which kind of address vram holds and which copy route applies. */
static bool vpu_pm_invisible(const struct vpu_pm_buf *b)
{
    return b->domain & VPU_DOMAIN_INVISIBLE;
}

/* Copies between VRAM and the system copy: to_vram 0 saves, 1 restores. */
static int vpu_pm_copy(struct vpu_drv_context *ctx, struct vpu_pm_buf *b, int to_vram)
{
    uint64_t host = (uint64_t)(uintptr_t)b->copy, vram;
    int32_t size = (int32_t)b->size;
    /* The copy functions take the direction the other way round: 0 towards VRAM, 1 towards system
       memory. */
    int dir = to_vram ? 0 : 1;
    int ret;
    void *map;

    /* This memory has no CPU physical address to map, so a failed DMA copy is final here, unlike
       for visible memory below. */
    if (vpu_pm_invisible(b)) {
        vram = b->vram;
        ret = to_vram
                  ? kt4n_veskdma_memcpy_for_smallbar_sg(ctx->hal_dev, &host, &vram, &size, 1, dir)
                  : kt4n_veskdma_memcpy_for_smallbar_sg(ctx->hal_dev, &vram, &host, &size, 1, dir);
        if (ret)
            vpu_err(ctx, "kt4n_veskdma_memcpy_for_smallbar_sg failed\n");
        return ret;
    }
    /* The DMA engine needs the PCIe address, while the CPU fallback further down maps the
       untranslated b->vram. */
    vram = kt4n_cpu_paddr_to_pcie_paddr(ctx->hal_dev, b->vram);
    ret = to_vram ? kt4n_veskdma_compat_memcpy_sg(ctx->hal_dev, &host, &vram, &size, 1, dir)
                  : kt4n_veskdma_compat_memcpy_sg(ctx->hal_dev, &vram, &host, &size, 1, dir);
    if (!ret)
        return 0;
    /* The DMA engine is not available: the CPU copies instead. */
    if (to_vram)
        vpu_err(ctx, "veskdma_memcpy3 failed, Use OSDeviceMemCopyToIO\n");
    else
        vpu_err(ctx, "veskdma_memcpy3 failed, Use OSDeviceMemCopyFromIO func\n");
    map = kt4n_vesk_ioremap_wc_portable(b->vram, b->size);
    if (!map) {
        if (to_vram)
            vpu_err(ctx, "pmb buffer ioremap failed\n");
        else
            vpu_err(ctx, "ioremap_nocache failed\n");
        return -1;
    }
    /* Mapped device memory has to go through the I/O copy helpers; a plain memcpy is not
       guaranteed to work on it. */
    if (to_vram)
        kt4n_vesk_memcpy_toio(map, b->copy, b->size);
    else
        kt4n_vesk_memcpy_fromio(b->copy, map, b->size);
    kt4n_vesk_iounmap(map);
    return 0;
}

static void vpu_free_pm_bufs(struct vpu_drv_context *ctx)
{
    /* Takes the first entry anew each time, since the previous one has been freed. An empty list
       is fine, so error paths can call this without checking how far saving got. */
    while (!vesk_list_empty(&ctx->pmbuf_list)) {
        struct vpu_pm_buf *b = vesk_list_entry(ctx->pmbuf_list.next, struct vpu_pm_buf, link);

        vesk_list_del_init(&b->link);
        kt4n_vesk_vfree(b->copy);
        kt4n_vesk_kfree(b);
    }
}

/* The entry joins the list only once its data has been copied, so pmbuf_list holds complete copies
   only. A failure frees what was allocated here and leaves the list as it was. */
static int vpu_save_one(struct vpu_drv_context *ctx, const vpudrv_buffer_t *vb)
{
    struct vpu_pm_buf *b = kt4n_vesk_kzalloc_kernel(sizeof(*b));

    if (!b) {
        vpu_err(ctx, "%s kt4n_vesk_kzalloc_kernel failed\n", __func__);
        vpu_err(ctx, "%s vpu init pm buf failed\n", __func__);
        return -1;
    }
    b->size = vb->size;
    b->domain = vb->domain;
    b->vram = (vb->domain & VPU_DOMAIN_INVISIBLE) ? vb->dev_addr : vb->phys_addr;
    /* A zero-sized buffer still gets one byte, because vmalloc returns NULL for size 0 and that
       would look like a lack of memory. */
    b->copy = kt4n_vesk_vmalloc(vb->size ? vb->size : 1);
    if (!b->copy) {
        vpu_err(ctx, "%s kt4n_vesk_vmalloc failed\n", __func__);
        vpu_err(ctx, "%s vpu init pm buf failed\n", __func__);
        kt4n_vesk_kfree(b);
        return -1;
    }
    if (vpu_pm_copy(ctx, b, 0)) {
        vpu_err(ctx, "%s vpu save data to pmbuf failed\n", __func__);
        kt4n_vesk_vfree(b->copy);
        kt4n_vesk_kfree(b);
        return -1;
    }
    vesk_list_add_tail(&b->link, &ctx->pmbuf_list);
    return 0;
}

static int vpu_save_memory_data(struct vpu_drv_context *ctx)
{
    int ret = 0;

    /* A zero size means there is no common memory to save. */
    if (ctx->common_memory.size && vpu_save_one(ctx, &ctx->common_memory))
        return -1;
    kt4n_vesk_spin_lock(ctx->inst_list_lock);
    /* Stops at the first failure. Copies already made stay on pmbuf_list, and the caller has to
       free them. */
    for (struct vesk_list_head *n = ctx->vbp_list.next; n != &ctx->vbp_list && !ret; n = n->next) {
        struct vpu_buffer_entry *e = vesk_list_entry(n, struct vpu_buffer_entry, link);

        /* The spinlock is dropped around the save because vmalloc can sleep, which is forbidden
           while holding one. */
        kt4n_vesk_spin_unlock(ctx->inst_list_lock);
        ret = vpu_save_one(ctx, &e->vb);
        kt4n_vesk_spin_lock(ctx->inst_list_lock);
    }
    kt4n_vesk_spin_unlock(ctx->inst_list_lock);
    return ret;
}

static void vpu_sync_all_instances(struct vpu_drv_context *ctx)
{
    uint32_t open[VPU_MAX_NUM_INSTANCE];
    uint32_t n = 0;

    /* Collects the indices under the lock so the list cannot change during the walk, then calls
       the sync without holding it. */
    kt4n_vesk_spin_lock(ctx->inst_list_lock);
    for (struct vesk_list_head *l = ctx->inst_list.next; l != &ctx->inst_list && n < 32;
         l = l->next)
        open[n++] = vesk_list_entry(l, struct open_instance_record, link)->inst_idx;
    kt4n_vesk_spin_unlock(ctx->inst_list_lock);
    for (uint32_t i = 0; i < n; i++)
        vpu_sync_dpc_thread(ctx, open[i]);
}

/* The core is put to sleep before its memory is saved, so it cannot change VRAM while the copies
   are taken. On success the copies stay on pmbuf_list until vpu_resume or vpu_thaw disposes of
   them. */
int vpu_suspend(struct vpu_drv_context *ctx)
{
    if (!ctx || !ctx->save_memory_supported) {
        vpu_err(ctx, "%s: vpu_drv_ctx is NULL or unsupport save memory sharing_gpu_heap\n",
                __func__);
        return -1;
    }
    vpu_dbg(ctx, " vpu_suspend +\n");
    vpu_sync_all_instances(ctx);
    if (vpu_common_sleep_opt(ctx)) {
        vpu_err(ctx, "vpu common sleep failed\n");
        vpu_err(ctx, " vpu_suspend error\n");
        return -VESK_EINVAL;
    }
    if (vpu_save_memory_data(ctx)) {
        int ret;

        /* Saving only read from VRAM, so its contents are intact and the partial copies can go.
           The core is then set up and woken again, since the system keeps running after a failed
           suspend. */
        vpu_free_pm_bufs(ctx);
        vpu_err(ctx, "vpu save memory data failed\n");
        if (vpu_hw_res_init(ctx)) {
            vpu_err(ctx, "vpu hw reg init failed\n");
            return -1;
        }
        /* A failed wake is only logged, and the interrupt is still enabled below. */
        if (ctx->bit_firmware_info.size && (ret = vpu_sleep_wake(0, 0, ctx)))
            vpu_err(ctx, " %s  vpu sleep error ret is %d\n", __func__, ret);
        if (kt4n_hal_dev_enable_irq(ctx->hal_dev, (int)ctx->irq_id))
            return -1;
        vpu_err(ctx, " vpu_suspend error\n");
        return -VESK_EINVAL;
    }
    vpu_dbg(ctx, " vpu_suspend -\n");
    return 0;
}

/* Memory goes back first, so the core wakes to the contents it had when it went to sleep. */
int vpu_resume(struct vpu_drv_context *ctx)
{
    if (!ctx)
        return -1;
    vpu_dbg(ctx, " vpu_resume +\n");
    for (struct vesk_list_head *n = ctx->pmbuf_list.next; n != &ctx->pmbuf_list; n = n->next) {
        if (vpu_pm_copy(ctx, vesk_list_entry(n, struct vpu_pm_buf, link), 1)) {
            vpu_err(ctx, "vpu_restore_pmbuf_data failed\n");
            /* One failed copy gives up the whole resume: the remaining copies are discarded and
               the core is not woken. */
            vpu_free_pm_bufs(ctx);
            vpu_err(ctx, "vpu restore memory data failed\n");
            vpu_err(ctx, " vpu_resume error\n");
            return -VESK_EINVAL;
        }
    }
    vpu_free_pm_bufs(ctx);
    if (vpu_common_wake_opt(ctx)) {
        vpu_err(ctx, "vpu common wake opt failed\n");
        vpu_err(ctx, " vpu_resume error\n");
        return -VESK_EINVAL;
    }
    vpu_dbg(ctx, " vpu_resume -\n");
    return 0;
}

/* Wakes the core without writing the copies back, so it relies on VRAM having kept its contents
   since the suspend. The copies are just released. */
int vpu_thaw(struct vpu_drv_context *ctx)
{
    if (!ctx)
        return -1;
    vpu_free_pm_bufs(ctx);
    if (vpu_common_wake_opt(ctx)) {
        vpu_err(ctx, "vpu common wake opt failed\n");
        vpu_err(ctx, "vpu thaw failed\n");
        return -VESK_EINVAL;
    }
    return 0;
}

/* Sleeps the core and then resets it without saving VRAM. If the sleep fails, the reset is
   skipped. */
int vpu_poweroff(struct vpu_drv_context *ctx)
{
    int ret;

    if (!ctx)
        return -1;
    vpu_sync_all_instances(ctx);
    ret = vpu_common_sleep_opt(ctx);
    if (ret)
        vpu_err(ctx, "vpu common sleep opt failed\n");
    else if ((ret = vpu_hw_reset(ctx)))
        vpu_err(ctx, "vpu hw reset failed\n");
    if (ret) {
        vpu_err(ctx, "vpu poweroff failed\n");
        return -VESK_EINVAL;
    }
    return 0;
}

/* ---- Load ----------------------------------------------------------------------- */

static int64_t vpu_stat(struct vpu_drv_context *ctx, enum vpu_tick_stat s)
{
    return kt4n_vesk_atomic64_read(&ctx->tick_stats[s]);
}

static void vpu_set_stat(struct vpu_drv_context *ctx, enum vpu_tick_stat s, int64_t v)
{
    kt4n_vesk_atomic64_write(&ctx->tick_stats[s], v);
}

/* Adds one command's busy span, without counting its overlap with the
 * previous command twice. first names the last-start stat of the pair. */
static void vpu_account(struct vpu_drv_context *ctx, enum vpu_tick_stat first, uint64_t start,
                        uint64_t end, uint32_t instance)
{
    /* Works on either the tick group or the time group, depending on which start stat the caller
       names. */
    uint64_t last_start = (uint64_t)vpu_stat(ctx, first);
    uint64_t last_end = (uint64_t)vpu_stat(ctx, first + 1);
    int64_t busy;

    /* A span that ends before it starts, as when a 32-bit tick counter wraps in between, is
       skipped and leaves the stats untouched. */
    if (end < start)
        return;
    if (instance >= VPU_MAX_NUM_INSTANCE)
        vpu_err(ctx, " instance %d out of range\n", (int)instance);
    /* With the last span at 100 to 200, a new one at 220 to 260 adds 40, while one at 150 to 260
       adds 60, the part after 200. */
    busy = last_end < start ? (int64_t)(end - start) : (int64_t)(end - last_end);
    vpu_dbg(ctx, "last_tick [0x%llx - 0x%llx], cur_tick [0x%x - 0x%x]\n",
            (unsigned long long)last_start, (unsigned long long)last_end, (unsigned)start,
            (unsigned)end);
    if (end < last_start)
        vpu_dbg(ctx, "last tick_start 0x%x cur tick_end 0x%x", (unsigned)last_start, (unsigned)end);
    /* A span lying inside the previous one gives zero or less, for example 180 - 200 = -20, and
       must not lower the sum. */
    if (busy > 0)
        kt4n_vesk_atomic64_add(&ctx->tick_stats[first + 2], busy);
    vpu_set_stat(ctx, first, (int64_t)start);
    vpu_set_stat(ctx, first + 1, (int64_t)end);
}

/* Feeds the busy ticks from which the load of the WAVE cores is computed. */
void veskvpu_tick_update(struct vpu_drv_context *ctx, uint32_t start, uint32_t end,
                         uint32_t instance)
{
    vpu_account(ctx, VPU_LAST_TICK_START, start, end, instance);
}

/* Feeds the busy time in nanoseconds, which the load calculation uses for BODA955. */
void veskvpu_time_update(struct vpu_drv_context *ctx, uint64_t start, uint64_t end,
                         uint32_t instance)
{
    vpu_account(ctx, VPU_LAST_TIME_START, start, end, instance);
}

/* Clock in Hz used to turn ticks into time: 450 MHz for WAVE517 on the JX6Q chip, otherwise 650
   MHz. */
static uint64_t vpu_core_clock(const struct vpu_drv_context *ctx)
{
    if (ctx->product_code == VPU_PRODUCT_WAVE517 && ctx->chip_type == KT4N_CHIP_JX6Q)
        return 450000000ull;
    return 650000000ull;
}

/* Computes the load since the previous call, publishes it and opens a new window, so the period
   between calls is the averaging period. */
void veskvpu_workload_update(struct vpu_drv_context *ctx)
{
    kt4n_hal_rec *rec = kt4n_vesk_rsrc_devres_find(ctx->hal_dev);
    uint64_t now = kt4n_vesk_clockmonotonic_raw();
    uint64_t window = (now - (uint64_t)vpu_stat(ctx, VPU_WINDOW_START)) / 1000; /* µs */
    uint64_t load = 0;

    if (ctx->product_code == VPU_PRODUCT_BODA955) {
        /* Nanoseconds over microseconds needs a factor of 10 to reach 1/10000: 500000000 ns busy
           in a window of 1000000 µs gives 5000, or 50 percent. An empty window leaves the load at
           0. */
        if (window)
            load = (uint64_t)vpu_stat(ctx, VPU_BUSY_TIME_NS) * 10 / window;
    } else {
        /* ticks x 256 cycles / clock Hz, over window µs, in 1/10000. */
        uint64_t div = vpu_core_clock(ctx) * window;

        /* At 650 MHz, 5078125 ticks are 1300000000 cycles or 2 s; in a window of 4000000 µs that
           gives 5000. The product needs 128 bits, since it would pass 64 bits at about 7.2 million
           ticks. */
        if (div)
            load = (uint64_t)((unsigned __int128)(uint64_t)vpu_stat(ctx, VPU_BUSY_TICKS) *
                              VPU_TICK_CYCLES * 10000000000ull / div);
    }
    /* Work begun in an earlier window is counted when it ends, so the sum can exceed the current
       window. */
    if (load > VPU_LOAD_FULL)
        load = VPU_LOAD_FULL;
    kt4n_vesk_atomic64_write(&ctx->workload, (int64_t)load);
    /* The busy sums and the window start are reset together, so the next load relates work and
       time of the same period. */
    vpu_set_stat(ctx, VPU_BUSY_TICKS, 0);
    vpu_set_stat(ctx, VPU_BUSY_TIME_NS, 0);
    vpu_set_stat(ctx, VPU_WINDOW_START, (int64_t)now);
    /* The device record takes whole percent, rounded up: a load of 1 shows as 1 rather than 0, and
       5001 as 51. The index check keeps the write inside vpu_usage. */
    if (rec && ctx->core_idx < KT4N_HAL_VPU_CORES)
        kt4n_vesk_atomic64_write(&rec->vpu_usage[ctx->core_idx],
                                 (int64_t)(kt4n_vesk_div_round_up(load, 100) & 0x7FFFFFF));
}
