/*
 * WAVE5 back-end: the firmware commands the driver issues itself on WAVE511,
 * WAVE517 and the jx6 core (initialise, sleep, wake, destroy, query, end of
 * stream, clear display flags), the software reset of a hung core with the
 * bus blocked, the chip-level set-up steps and the decoder result registers.
 * Every wait ends: 2 s for the core, 10 s for a close or a reset.
 */
#include "veskvpu_internal.h"

#include "kt4n_hal.h"

/* The common memory starts with 2 MB of firmware code, and the temp area follows directly at
   W5_TEMP_OFFSET for another 1 MB. Together they take 0x300000 bytes, so a change to the code size
   must move the temp offset with it. */
#define W5_CODE_SIZE_BYTES 0x200000u
#define W5_TEMP_OFFSET 0x200000u
#define W5_TEMP_SIZE_BYTES 0x100000u
/* Each remap window spans 1 MB, so the two windows set in vpu5_boot cover exactly the 0x200000
   bytes of code. */
#define W5_REMAP_WINDOW 0x100000u
#define W5_REMAP_CTRL_WIN0 0x80000900u
#define W5_REMAP_CTRL_WIN1 0x80001900u
#define W5_RESET_ALL 0x3FFFFFFFu
#define W5_FIO_BUS_IDLE 0x3Fu
/* Compared with "greater than" in vpu5_close_instance, so a reason counts as a hang once one of
   its top four bits is set: 0x10000000 does, 0x0FFFFFFF does not. */
#define W5_HUNG_ERR_REASON 0x0FFFFFFFu

int vpu5_wait_vpu_busy(struct vpu_drv_context *ctx)
{
    return vpu_wait_busy(ctx, W5_VPU_BUSY_STATUS, W5_COMMAND, W5_VCPU_CUR_PC);
}

static int vpu5_wait_reset_busy(struct vpu_drv_context *ctx)
{
    if (vpu_poll_reg(ctx, W5_VPU_RESET_STATUS, ~0u, 0, VPU_BUSY_TIMEOUT_MS)) {
        vpu_err(ctx, "vpu5_wait_reset_busy after BUSY timeout");
        return VPU_RET_TIMEOUT;
    }
    return 0;
}

/* The status must equal W5_FIO_BUS_IDLE exactly; a value with only some of those bits set keeps
   the loop going. The register is read before the clock is checked, so an idle bus returns at once
   without sleeping. */
static int vpu5_wait_bus_busy(struct vpu_drv_context *ctx, uint32_t fio_addr)
{
    int64_t t0 = kt4n_vesk_ktime_get();

    while (ReadVpuFIORegister(fio_addr, ctx) != W5_FIO_BUS_IDLE) {
        if (vpu_ms_since(t0) > VPU_BUSY_TIMEOUT_MS) {
            vpu_err(ctx, "timeout \n");
            return VPU_RET_TIMEOUT;
        }
        kt4n_vesk_usleep_range(10, 20);
    }
    return 0;
}

/* A return of 0 only means that the core went idle again, not that the firmware accepted the
   command. Callers must read W5_RET_SUCCESS themselves, and must write the command's own parameter
   registers before the call. */
int vpu5_issue_command(uint32_t core, uint32_t instance, uint32_t command,
                       struct vpu_drv_context *ctx)
{
    uint8_t *area = get_instance_pool_handle(core, ctx);
    uint32_t mode;

    /* The instance number indexes the pool, so its range is checked before the codec mode word is
       fetched. */
    if (!area || instance >= VPU_MAX_NUM_INSTANCE)
        return VPU_RET_NO_POOL;
    mode = *vpu_inst_word(area, instance, VPU_INST_CODEC_MODE);
    /* The codec mode goes in the upper half and the instance in the lower: mode 3 and instance 2
       give 0x00030002. */
    write_vpu_register(W5_CMD_INSTANCE_INFO, (mode << 16) | (instance & 0xFFFF), ctx);
    /* Busy is raised by the driver before the request is made. Otherwise the wait below could read
       the 0 left by the previous command and return before the firmware has started on this one. */
    write_vpu_register(W5_VPU_BUSY_STATUS, 1, ctx);
    write_vpu_register(W5_COMMAND, command, ctx);
    /* The request comes last because the instance word and the command code must be in place when
       the firmware looks at them. */
    write_vpu_register(W5_VPU_HOST_INT_REQ, 1, ctx);
    return vpu5_wait_vpu_busy(ctx);
}

/* Secondary-AXI SRAM of the core by chip. */
static void vpu5_sec_axi(struct vpu_drv_context *ctx, uint32_t *base, uint32_t *size)
{
    *base = 0;
    switch (ctx->chip_type) {
    case KT4N_CHIP_JX6:
    case KT4N_CHIP_JX5W:
        *size = 0x40000;
        break;
    case KT4N_CHIP_JX5:
        *size = 0x20000;
        break;
    case KT4N_CHIP_JX6Q:
        *size = 0;
        break;
    /* An unknown chip is logged but does not stop the boot, which carries on with a secondary-AXI
       size of 0. */
    default:
        vpu_err(ctx, "unsupport chip type : %d\n", (int)ctx->chip_type);
        *size = 0;
        break;
    }
}

/* Initialise and wake share the remap and code set-up. */
static int vpu5_boot(struct vpu_drv_context *ctx, uint32_t command)
{
    /* The registers below take only the low 32 bits of this address. With b = 0x140000000 the
       first window gets 0x40000000, the second 0x40100000 and the temp area 0x40200000. */
    uint64_t b = ctx->common_memory.dev_addr;
    uint32_t sram_base, sram_size;
    int ret;

    /* Without a device address for the common memory there is no code to point the core at, so
       initialisation stops before a register is touched. */
    if (command == W5_CMD_INIT_VPU && !b) {
        vpu_err(ctx, "common_memory.dev_addr is zero\n");
        return VPU_RET_FAILURE;
    }
    write_vpu_register(W5_PO_CONF, 0, ctx);
    /* Both windows go through the same VADDR and PADDR registers. The control word written first
       decides which window the next two writes belong to, so each group of three must stay
       together and in this order. */
    write_vpu_register(W5_VPU_REMAP_CTRL, W5_REMAP_CTRL_WIN0, ctx);
    write_vpu_register(W5_VPU_REMAP_VADDR, 0, ctx);
    write_vpu_register(W5_VPU_REMAP_PADDR, (uint32_t)b, ctx);
    write_vpu_register(W5_VPU_REMAP_CTRL, W5_REMAP_CTRL_WIN1, ctx);
    write_vpu_register(W5_VPU_REMAP_VADDR, W5_REMAP_WINDOW, ctx);
    write_vpu_register(W5_VPU_REMAP_PADDR, (uint32_t)(b + W5_REMAP_WINDOW), ctx);
    write_vpu_register(W5_CODE_BASE, (uint32_t)b, ctx);
    write_vpu_register(W5_CODE_SIZE, W5_CODE_SIZE_BYTES, ctx);
    write_vpu_register(W5_CODE_PARAM, 0, ctx);
    write_vpu_register(W5_TEMP_BASE, (uint32_t)(b + W5_TEMP_OFFSET), ctx);
    write_vpu_register(W5_TEMP_SIZE, W5_TEMP_SIZE_BYTES, ctx);
    write_vpu_register(W5_HW_OPTION, 0, ctx);
    write_vpu_register(W5_VPU_VINT_ENABLE, VPU_WAVE_INT_MASK, ctx);
    /* This is the same configuration bit that vpu5_bus_variant tests first; cores without it skip
       the FIO write. */
    if (read_vpu_register(W5_CONF_A, ctx) & (1u << 16))
        WriteVpuFIORegister(0xD0, 0, ctx);
    vpu5_sec_axi(ctx, &sram_base, &sram_size);
    write_vpu_register(W5_SEC_AXI_BASE, sram_base, ctx);
    write_vpu_register(W5_SEC_AXI_SIZE, sram_size, ctx);

    /* Busy is set before the start for the same reason as in vpu5_issue_command. */
    write_vpu_register(W5_VPU_BUSY_STATUS, 1, ctx);
    write_vpu_register(W5_COMMAND, command, ctx);
    /* Initialise and wake start the core through this register, while the other commands signal
       firmware that is already running through W5_VPU_HOST_INT_REQ. All the set-up above must be
       written by now. */
    write_vpu_register(W5_VPU_REMAP_CORE_START, 1, ctx);
    ret = vpu5_wait_vpu_busy(ctx);
    if (ret)
        return ret;
    /* The core going idle does not prove a good boot; the firmware reports that separately, with a
       reason code on failure. */
    if (read_vpu_register(W5_RET_SUCCESS, ctx))
        return 0;
    if (command == W5_CMD_INIT_VPU)
        vpu_err(ctx, "VPU init(W5_RET_SUCCESS) failed(%d) REASON CODE(%08x)\n", 0,
                read_vpu_register(W5_RET_FAIL_REASON, ctx));
    else
        vpu_err(ctx, "VPU_WAKE_MODE error_reason = 0x%x\n",
                read_vpu_register(W5_RET_FAIL_REASON, ctx));
    return VPU_RET_FAILURE;
}

int vpu5_init_vpu(struct vpu_drv_context *ctx) { return vpu5_boot(ctx, W5_CMD_INIT_VPU); }

/* Mode 1 puts the core to sleep; any other value wakes it, which repeats the whole remap and code
   set-up. The caller does the locking, as vpu5_do_sw_reset does around both calls. */
int vpu5_sleep_wake(uint32_t core, int mode, struct vpu_drv_context *ctx)
{
    uint32_t reason;

    (void)core;
    if (mode != 1)
        return vpu5_boot(ctx, W5_CMD_WAKEUP_VPU);
    /* An earlier command must finish first, because the writes below would overwrite its busy flag
       and command code. */
    if (vpu5_wait_vpu_busy(ctx))
        return VPU_RET_TIMEOUT;
    write_vpu_register(W5_VPU_BUSY_STATUS, 1, ctx);
    write_vpu_register(W5_COMMAND, W5_CMD_SLEEP_VPU, ctx);
    write_vpu_register(W5_VPU_HOST_INT_REQ, 1, ctx);
    if (vpu5_wait_vpu_busy(ctx))
        return VPU_RET_TIMEOUT;
    if (read_vpu_register(W5_RET_SUCCESS, ctx))
        return 0;
    /* A core that still has work is told apart from a real failure, so that vpu5_sleep_retry can
       try again. This case is not logged as an error because it is expected. */
    reason = read_vpu_register(W5_RET_FAIL_REASON, ctx);
    if (reason == W5_FAIL_STILL_RUNNING)
        return VPU_RET_STILL_RUNNING;
    vpu_err(ctx, "VPU_SLEEP_MODE error_reason = 0x%x\n", reason);
    return VPU_RET_FAILURE;
}

/* The caller writes the query's parameters beforehand, for instance with vpu5_clear_query_params
   or through W5_CLR_DISP_MASK. A command that could not be issued or timed out returns the code
   from vpu5_issue_command, and one the firmware refused returns VPU_RET_FAILURE. */
int vpu5_send_query_command(uint32_t core, uint32_t instance, uint32_t option,
                            struct vpu_drv_context *ctx)
{
    int ret;

    write_vpu_register(W5_QUERY_OPTION, option, ctx);
    write_vpu_register(W5_VPU_BUSY_STATUS, 1, ctx);
    ret = vpu5_issue_command(core, instance, W5_CMD_QUERY, ctx);
    if (ret) {
        vpu_err(ctx, "inst(%d) fail1 ret=%d\n", (int)instance, ret);
        return ret;
    }
    if (!read_vpu_register(W5_RET_SUCCESS, ctx)) {
        vpu_err(ctx, "inst(%d) fail2=%d\n", (int)instance, 0);
        return VPU_RET_FAILURE;
    }
    return 0;
}

/* Lock type 0 for a kernel sequence: 0 or 1 (already ours) lets it run. */
static bool vpu5_lock(uint32_t core, uint32_t instance, struct vpu_drv_context *ctx, int *ret)
{
    *ret = vdi_lock(core, instance, VPU_LOCK_CORE, ctx);
    return *ret == 0 || *ret == 1;
}

/* Zeroing the parameters keeps values written for an earlier query from being taken as part of the
   next one. */
static void vpu5_clear_query_params(struct vpu_drv_context *ctx)
{
    write_vpu_register(W5_QUERY_PARAM0, 0, ctx);
    write_vpu_register(W5_QUERY_PARAM1, 0, ctx);
    write_vpu_register(W5_QUERY_PARAM2, 0, ctx);
}

/* *err_reason is written only when the query succeeds, so the caller must set it beforehand;
   vpu5_close_instance starts it at 0. */
int vpu5_get_output_info(uint32_t core, uint32_t instance, uint32_t *err_reason,
                         struct vpu_drv_context *ctx)
{
    int lock, ret;

    if (!vpu5_lock(core, instance, ctx, &lock))
        return VPU_RET_TIMEOUT;
    vpu5_clear_query_params(ctx);
    ret = vpu5_send_query_command(core, instance, W5_QUERY_RESULT, ctx);
    if (ret) {
        uint32_t reason = read_vpu_register(W5_RET_FAIL_REASON, ctx);

        /* Having no output yet gets its own return code, 5, so a caller can tell it from a failed
           query. */
        if (reason == W5_FAIL_NO_OUTPUT)
            ret = 5;
        vpu_err(ctx, "inst(%d), ret=%d, fail_reason=0x%x\n", (int)instance, ret, reason);
    } else {
        /* Bit 0 of the success word decides: if it is set, the caller receives 0 whatever the
           reason register holds; if it is clear, the raw reason is passed on. */
        uint32_t success = read_vpu_register(W5_RET_DEC_SUCCESS, ctx);
        uint32_t reason = read_vpu_register(W5_RET_ERR_REASON, ctx);

        vpu_dbg(ctx, "inst(%d), success=%d, fail_reason=0x%x, error_reason=0x%x\n", (int)instance,
                (int)success, read_vpu_register(W5_RET_FAIL_REASON, ctx), reason);
        *err_reason = (success & 1) ? 0 : reason;
    }
    /* The lock is kept until the result registers have been read, since the next command on the
       core would replace their contents. */
    vdi_unlock(core, instance, VPU_LOCK_CORE, ctx);
    return ret;
}

int vpu5_dec_set_stream_end(uint32_t core, uint32_t instance, struct vpu_drv_context *ctx)
{
    int lock, ret;

    if (!vpu5_lock(core, instance, ctx, &lock)) {
        vpu_err(ctx, "vdi_lock error !!\n");
        return VPU_RET_TIMEOUT;
    }
    /* This option is the argument of the W5_CMD_UPDATE_BS command, so it has to be written before
       the command is issued. */
    write_vpu_register(W5_BS_OPTION, W5_BS_END_OF_STREAM, ctx);
    ret = vpu5_issue_command(core, instance, W5_CMD_UPDATE_BS, ctx);
    if (!ret && !read_vpu_register(W5_RET_SUCCESS, ctx))
        ret = VPU_RET_FAILURE;
    if (ret)
        vpu_err(ctx, "ret=%d\n", ret);
    vdi_unlock(core, instance, VPU_LOCK_CORE, ctx);
    return ret;
}

/* Each set bit in the mask stands for one display frame index: vpu5_dec_clear_display sends a
   single bit, while vpu5_flush_decoder sends all 32. */
int vpu5_dec_clr_disp_flag(uint32_t core, uint32_t instance, struct vpu_drv_context *ctx,
                           uint32_t mask)
{
    int lock, ret;

    if (!vpu5_lock(core, instance, ctx, &lock))
        return VPU_RET_TIMEOUT;
    write_vpu_register(W5_CLR_DISP_MASK, mask, ctx);
    write_vpu_register(W5_CLR_DISP_PARAM0, 0, ctx);
    ret = vpu5_send_query_command(core, instance, W5_QUERY_CLR_DISP, ctx);
    if (ret)
        vpu_err(ctx, "ret=%d\n", ret);
    vdi_unlock(core, instance, VPU_LOCK_CORE, ctx);
    return ret;
}

/* ---- Software reset of a hung core ------------------------------------------ */

/* The bus-blocking variant of the core, from its configuration words. */
enum vpu5_bus_variant { W5_BUS_CB, W5_BUS_D2_D5, W5_BUS_D8, W5_BUS_CE_D2, W5_BUS_D2 };

/* The order of the tests matters, since each one assumes that the earlier ones did not match. With
   a = 0x10410000 and bit 26 of b clear, bits 16, 22 and 28 of a are all set, so the result is
   W5_BUS_CE_D2. */
static enum vpu5_bus_variant vpu5_bus_variant(struct vpu_drv_context *ctx)
{
    uint32_t a = read_vpu_register(W5_CONF_A, ctx), b = read_vpu_register(W5_CONF_B, ctx);

    if (!(a & (1u << 16)))
        return W5_BUS_CB;
    if (b & (1u << 26))
        return W5_BUS_D2_D5;
    if (!(a & (1u << 22)))
        return W5_BUS_D8;
    if (a & (1u << 28))
        return W5_BUS_CE_D2;
    return W5_BUS_D2;
}

/* Control and status FIO addresses of each blocking step, and the value that
 * blocks; at most two steps per variant. */
struct vpu5_bus_step {
    uint32_t ctrl, status, block;
};

/* Rows with one step leave their second entry zeroed by static initialisation. The loops stop at a
   control address of 0, so 0 can never be used as a real one here. */
static const struct vpu5_bus_step vpu5_bus_steps[][2] = {
    [W5_BUS_CB] = {{0xCB, 0xCC, 0x100}}, [W5_BUS_D2_D5] = {{0xD2, 0xD3, 7}, {0xD5, 0xD6, 7}},
    [W5_BUS_D8] = {{0xD8, 0xD9, 7}},     [W5_BUS_CE_D2] = {{0xCE, 0xCF, 0xFF}, {0xD2, 0xD3, 7}},
    [W5_BUS_D2] = {{0xD2, 0xD3, 7}},
};

static int vpu5_block_bus(struct vpu_drv_context *ctx, enum vpu5_bus_variant v)
{
    for (int i = 0; i < 2 && vpu5_bus_steps[v][i].ctrl; i++) {
        const struct vpu5_bus_step *s = &vpu5_bus_steps[v][i];

        WriteVpuFIORegister(s->ctrl, s->block, ctx);
        /* The next step is not blocked until this one reports an idle bus. On a timeout the block
           just written is withdrawn again. */
        if (vpu5_wait_bus_busy(ctx, s->status)) {
            WriteVpuFIORegister(s->ctrl, 0, ctx);
            return VPU_RET_TIMEOUT;
        }
    }
    return 0;
}

static void vpu5_unblock_bus(struct vpu_drv_context *ctx, enum vpu5_bus_variant v)
{
    for (int i = 0; i < 2 && vpu5_bus_steps[v][i].ctrl; i++)
        WriteVpuFIORegister(vpu5_bus_steps[v][i].ctrl, 0, ctx);
}

/* The value is the instance number plus one, so 0 can mean that no reset is pending. Core 0's pool
   is used whichever core is being reset, and the access is volatile because the pool is shared
   memory. */
static void vpu5_set_sw_reset_inst(struct vpu_drv_context *ctx, uint32_t value)
{
    uint8_t *area = get_instance_pool_handle(0, ctx);

    if (area)
        *(volatile uint32_t *)(area + VPU_POOL_SW_RESET_INST_IDX) = value;
}

/* Sleeps the core, retrying while it is still running, for at most 10 s. */
static int vpu5_sleep_retry(uint32_t core, struct vpu_drv_context *ctx)
{
    int64_t t0 = kt4n_vesk_ktime_get();
    int ret;

    /* Only VPU_RET_STILL_RUNNING is retried; success, a timeout or another failure goes straight
       back to the caller. */
    while ((ret = vpu5_sleep_wake(core, 1, ctx)) == VPU_RET_STILL_RUNNING) {
        if (vpu_ms_since(t0) > VPU_CLOSE_TIMEOUT_MS)
            return VPU_RET_TIMEOUT;
        kt4n_vesk_msleep(VPU_RETRY_SLEEP_MS);
    }
    return ret;
}

/* The sequence is sleep, block the bus, reset, unblock, wake. It runs under two locks, with
   VPU_LOCK_SW_RESET outside VPU_LOCK_CORE, and ends by recording in the instance pool whether a
   reset is still pending. */
int vpu5_do_sw_reset(uint32_t core, uint32_t instance, uint32_t err_reason,
                     struct vpu_drv_context *ctx)
{
    enum vpu5_bus_variant v;
    int lock, ret;

    if (!get_instance_pool_handle(0, ctx)) {
        vpu_err(ctx, "vip is null !\n");
        return VPU_RET_FAILURE;
    }
    vpu_dbg(ctx, "core=%d, inst=%d, error_reason=0x%x\n", (int)core, (int)instance, err_reason);
    /* Take this lock before the core lock and release it after; another order elsewhere could
       deadlock. */
    lock = vdi_lock(core, instance, VPU_LOCK_SW_RESET, ctx);
    if (lock != 0 && lock != 1)
        return VPU_RET_TIMEOUT;
    if (!vpu5_lock(core, instance, ctx, &lock)) {
        ret = VPU_RET_TIMEOUT;
        goto fail;
    }
    /* A hung core may never clear its busy flag, and vpu5_sleep_wake waits for idle before it
       sends the sleep command. Clearing the flag by hand lets that command go out. */
    write_vpu_register(W5_VPU_BUSY_STATUS, 0, ctx);
    vpu_dbg(ctx, "mode=%d\n", 0);
    ret = vpu5_sleep_retry(core, ctx);
    vpu_dbg(ctx, "Sleep done ret=%d\n", ret);
    if (ret)
        goto fail_unlock;

    v = vpu5_bus_variant(ctx);
    ret = vpu5_block_bus(ctx, v);
    if (ret)
        goto fail_unlock;
    /* The bus has been blocked and seen idle by now, so the reset does not cut off a transfer to
       memory halfway. */
    write_vpu_register(W5_VPU_RESET_REQ, W5_RESET_ALL, ctx);
    ret = vpu5_wait_reset_busy(ctx);
    /* The request is withdrawn before the result is checked, so the core is not left held in reset
       after a timeout. */
    write_vpu_register(W5_VPU_RESET_REQ, 0, ctx);
    if (ret)
        goto fail_unlock;
    vpu_dbg(ctx, "VPU_RESET done RESET_REQ=0x%x\n", read_vpu_register(W5_VPU_RESET_REQ, ctx));

    /* The bus must be open again before the wake, because the core needs memory access to run its
       code from the common memory. */
    vpu5_unblock_bus(ctx, v);
    ret = vpu5_sleep_wake(core, 0, ctx);
    /* The core is free for others from here, but the pool marker below is still written under
       VPU_LOCK_SW_RESET. */
    vdi_unlock(core, instance, VPU_LOCK_CORE, ctx);
    vpu_dbg(ctx, "Wake done ret = %d\n", ret);
    if (ret == VPU_RET_STILL_RUNNING) {
        vpu_dbg(ctx, "VPU is still running\n");
        /* The marker stays set while the core is still running after the wake: instance 0 is
           stored as 1, instance 5 as 6. */
        vpu5_set_sw_reset_inst(ctx, instance + 1);
    } else {
        if (ret == 0)
            vpu_dbg(ctx, "success\n");
        vpu5_set_sw_reset_inst(ctx, 0);
    }
    vdi_unlock(core, instance, VPU_LOCK_SW_RESET, ctx);
    vpu_dbg(ctx, "vip->doSwResetInstIdx=%d, ret=%d\n", (int)(ret == 3 ? instance + 1 : 0), ret);
    kt4n_vesk_msleep(VPU_RETRY_SLEEP_MS);
    return ret;

/* Jumps to this label hold both locks; a jump to "fail" holds only VPU_LOCK_SW_RESET, because the
   core lock was not obtained. */
fail_unlock:
    vdi_unlock(core, instance, VPU_LOCK_CORE, ctx);
fail:
    vpu_err(ctx, "Fail result=0x%x\n", ret);
    vpu5_set_sw_reset_inst(ctx, 0);
    vdi_unlock(core, instance, VPU_LOCK_SW_RESET, ctx);
    vpu_dbg(ctx, "vip->doSwResetInstIdx=%d, ret=%d\n", 0, ret);
    kt4n_vesk_msleep(VPU_RETRY_SLEEP_MS);
    return ret;
}

/* ---- Close ------------------------------------------------------------------ */

enum vpu5_close_step { W5_CLOSE_DONE, W5_CLOSE_RUNNING, W5_CLOSE_END };

/* One destroy attempt; *lock_err receives a lock that could not be taken. */
static enum vpu5_close_step vpu5_close(uint32_t core, uint32_t instance,
                                       struct vpu_drv_context *ctx, int *lock_err)
{
    uint32_t reason;
    int ret;

    /* vdi_lock may also return 1 for a lock that is already ours. That is no error, so *lock_err
       is set back to 0 once the lock is held. */
    if (!vpu5_lock(core, instance, ctx, lock_err))
        return W5_CLOSE_END;
    *lock_err = 0;
    vpu_clear_pending_inst(ctx);
    ret = vpu5_issue_command(core, instance, W5_CMD_DESTROY_INSTANCE, ctx);
    if (ret) {
        vpu_err(ctx, "ret=%d\n", ret);
        vdi_unlock(core, instance, VPU_LOCK_CORE, ctx);
        return W5_CLOSE_END;
    }
    if (read_vpu_register(W5_RET_SUCCESS, ctx)) {
        vdi_unlock(core, instance, VPU_LOCK_CORE, ctx);
        return W5_CLOSE_DONE;
    }
    reason = read_vpu_register(W5_RET_FAIL_REASON, ctx);
    /* This is the one outcome that makes vpu5_close_instance loop. The core lock is dropped first,
       so that the query, flush or reset between attempts can take it. */
    if (reason == W5_FAIL_STILL_RUNNING) {
        vpu_err(ctx, "ret=%d\n", VPU_RET_STILL_RUNNING);
        vdi_unlock(core, instance, VPU_LOCK_CORE, ctx);
        return W5_CLOSE_RUNNING;
    }
    vpu_err(ctx, " vpu5_close error  error_reason = 0x%x\n", reason);
    vpu_err(ctx, "ret=%d\n", VPU_RET_FAILURE);
    vdi_unlock(core, instance, VPU_LOCK_CORE, ctx);
    return W5_CLOSE_END;
}

/* Both results are ignored, so a failed flush does not stop the close. Each call takes and
   releases the core lock itself. */
static void vpu5_flush_decoder(uint32_t core, uint32_t instance, struct vpu_drv_context *ctx)
{
    vpu5_dec_set_stream_end(core, instance, ctx);
    vpu5_dec_clr_disp_flag(core, instance, ctx, 0xFFFFFFFFu);
}

/* Repeats vpu5_close while the firmware reports the instance as still running. Between attempts it
   fetches a decode result, resets the core if that result points to a hang, and flushes a decoder
   again. */
int vpu5_close_instance(uint32_t core, uint32_t instance, struct vpu_drv_context *ctx)
{
    int64_t t0 = kt4n_vesk_ktime_get();
    bool decoder = vpu_check_is_decoder(core, instance, ctx);

    vpu_dbg(ctx, "core=%d, inst=%d\n", (int)core, (int)instance);
    if (decoder)
        vpu5_flush_decoder(core, instance, ctx);
    for (;;) {
        uint32_t err_reason = 0;
        int lock_err = 0, ret;
        enum vpu5_close_step step = vpu5_close(core, instance, ctx, &lock_err);

        /* A close that never got the core has not closed anything. */
        if (lock_err) {
            vpu_err(ctx, "core=%d, inst=%d: lock failed %d\n", (int)core, (int)instance, lock_err);
            /* The caller gets a negative code in either case: a lock error of 2 becomes -1, while
               -5 is returned as it is. */
            return lock_err < 0 ? lock_err : -1;
        }
        if (step != W5_CLOSE_RUNNING)
            break;
        /* Querying the output also shows whether the core is merely busy or hung, through its
           error reason. */
        ret = vpu5_get_output_info(core, instance, &err_reason, ctx);
        vpu_dbg(ctx, "core=%d, inst=%d, ret=%d, error_reason=0x%x\n", (int)core, (int)instance, ret,
                err_reason);
        /* A reset needs a query that worked and a reason above the threshold. If the query fails,
           err_reason proves nothing and the loop simply tries again. */
        if (ret == 0 && err_reason > W5_HUNG_ERR_REASON &&
            vpu5_do_sw_reset(core, instance, err_reason, ctx) == VPU_RET_TIMEOUT)
            break;
        if (decoder)
            vpu5_flush_decoder(core, instance, ctx);
        kt4n_vesk_msleep(VPU_RETRY_SLEEP_MS);
        /* The 10 s are counted from function entry, so the first flush and any reset count towards
           them. */
        if (vpu_ms_since(t0) > VPU_CLOSE_TIMEOUT_MS) {
            vpu_err(ctx, " vpuapi_close flow timeout ret=%d, inst=%d\n", VPU_RET_STILL_RUNNING,
                    (int)instance);
            vpu_err(ctx, "ret=%d\n", VPU_RET_STILL_RUNNING);
            return -1;
        }
    }
    vpu_dbg(ctx, "ret=%d\n", 0);
    return 0;
}

/* ---- Chip set-up ------------------------------------------------------------ */

static void vpu5_sys_or(struct vpu_drv_context *ctx, int32_t index, uint32_t bits)
{
    /* Read-modify-write that can only add bits; passing 0 writes the register back as it was read. */
    uint32_t v = 0;

    kt4n_hal_reg_read32(ctx->hal_dev, VPU_SYS_MODULE, index, &v);
    kt4n_hal_reg_write32(ctx->hal_dev, VPU_SYS_MODULE, index, v | bits);
}

/* Resets the core directly, without the sleep, bus blocking and wake that vpu5_do_sw_reset
   performs. The request is cleared even when the wait times out. */
int vpu5_do_reset_for_virtual(struct vpu_drv_context *ctx)
{
    int ret;

    write_vpu_register(W5_VPU_RESET_REQ, W5_RESET_ALL, ctx);
    ret = vpu5_wait_reset_busy(ctx);
    if (ret)
        vpu_err(ctx, " sw_reset for virtual failed\n");
    write_vpu_register(W5_VPU_RESET_REQ, 0, ctx);
    return ret;
}

int vpu5_do_hw_reset(struct vpu_drv_context *ctx)
{
    /* Each core owns two neighbouring bits, starting at bits 23 and 24 for core 0, so an entry
       equals 0x01800000 shifted left by twice the core number. Core 2 gives 0x18000000. */
    static const uint32_t jx6_bits[4] = {0x01800000, 0x06000000, 0x18000000, 0x60000000};
    uint32_t core = ctx->core_idx;

    switch (ctx->chip_type) {
    case KT4N_CHIP_JX6:
        /* The range check guards the table lookup; a core number of 4 or more adds no bits. */
        vpu5_sys_or(ctx, 35, core < 4 ? jx6_bits[core] : 0);
        break;
    case KT4N_CHIP_JX5:
        vpu5_sys_or(ctx, 30, core == 0 ? 0xE000 : 0);
        break;
    case KT4N_CHIP_JX6Q:
        /* Only cores 4 and 5 have reset bits here on this chip. */
        vpu5_sys_or(ctx, 51, core == 4 ? 0x00600000 : core == 5 ? 0x18000000 : 0);
        break;
    case KT4N_CHIP_JX5W:
        vpu5_sys_or(ctx, 33, core == 0 ? 0xE000 : 0);
        break;
    default:
        /* The chips accepted by vpu_chip_is_jx8 are reset through the power unit instead of a
           system register. A failure is only logged, and the function still returns 0. */
        if (vpu_chip_is_jx8(ctx) && !kt4n_hal_set_module_power_reset(ctx->hal_dev, ctx->ppu_id, 1))
            vpu_err(ctx, "vpu5 ppu reset fail vpu_id = %d, vpu_ppu_id = %d\n", (int)core,
                    (int)ctx->ppu_id);
        break;
    }
    return 0;
}

void vpu5_do_set_secaxi(struct vpu_drv_context *ctx)
{
    /* An index of -1 marks chips that have no register to set here, and the write below is skipped
       for them. */
    int32_t index = ctx->chip_type == KT4N_CHIP_JX6    ? 128
                    : ctx->chip_type == KT4N_CHIP_JX5  ? 65
                    : ctx->chip_type == KT4N_CHIP_JX5W ? 67
                                                       : -1;

    if (index >= 0)
        kt4n_hal_reg_write32(ctx->hal_dev, VPU_SYS_MODULE, index,
                             ctx->chip_type == KT4N_CHIP_JX6 ? 0x1C9 : 0);
}

void vpu5_do_set_outstanding(struct vpu_drv_context *ctx)
{
    uint32_t v = 0;

    if (ctx->chip_type != KT4N_CHIP_JX6)
        return;
    kt4n_hal_reg_read32(ctx->hal_dev, VPU_SYS_MODULE, 28, &v);
    /* The mask clears bits 24 to 29, and the field is then set to 2 with the other bits kept:
       0x3F001234 becomes 0x02001234. */
    kt4n_hal_reg_write32(ctx->hal_dev, VPU_SYS_MODULE, 28, (v & 0xC0FFFFFF) | 0x02000000);
}

void vpu5_do_set_pll(struct vpu_drv_context *ctx) { (void)ctx; }

void vpu5_do_set_high8(struct vpu_drv_context *ctx)
{
    /* The shifts below rely on this value fitting in 8 bits; a larger one would spill into the
       neighbouring byte fields. */
    uint32_t h = vpu_get_high8_fromzone(ctx);

    switch (ctx->chip_type) {
    case KT4N_CHIP_JX6:
        /* The same byte is repeated in all four fields, so h = 0x01 writes 0x01010101. */
        kt4n_hal_reg_write32(ctx->hal_dev, VPU_SYS_MODULE, 114, h | h << 8 | h << 16 | h << 24);
        break;
    case KT4N_CHIP_JX5:
        /* Only the lower three bytes carry the address byte and the top one is fixed: h = 0x01
           writes 0x14010101. */
        write_vpu_register(W5_ADDR_EXT_JX5, 0x14000000 | h << 16 | h << 8 | h, ctx);
        break;
    case KT4N_CHIP_JX5W:
        write_vpu_register(W5_ADDR_EXT_JX5, h, ctx);
        break;
    case KT4N_CHIP_JX6Q:
        write_vpu_register(W5_ADDR_EXT_JX6Q, h, ctx);
        break;
    default:
        if (vpu_chip_is_jx8(ctx)) {
            write_vpu_register(W5_ADDR_EXT_JX8, h, ctx);
            vpu_dbg(ctx, "vpu5 read high8 %#x\n", read_vpu_register(W5_ADDR_EXT_JX8, ctx));
        }
        break;
    }
}

/* ---- Command registers over sleep ------------------------------------------- */

/* The busy word (window word 28, byte 0x070) travels with the command
 * registers. */
#define W5_BUSY_WORD 28u

static bool vpu5_has_ctx(struct vpu_drv_context *ctx, const char *fn)
{
    if (!ctx)
        vpu_err(ctx, "%s: vpu_drv_ctx is NULL\n", fn);
    return ctx != NULL;
}

/* Saves the command registers and the busy word, then makes sure the core is idle. A core that
   stays busy does not fail the save: the flag is cleared, a warning is logged and 0 is returned. */
int vpu5_save_cmd_reg(uint32_t index, struct vpu_drv_context *ctx)
{
    (void)index;
    if (!vpu5_has_ctx(ctx, __func__))
        return -1;
    /* The save has to come before the wait, because a timeout there overwrites the busy register
       with 0 and the original value would be lost. */
    vpu_cmd_window(ctx, VPU_CMD_WINDOW_SAVE);
    /* The pointer is cast to 32-bit words before the addition, so the index counts words and not
       bytes. */
    if (ctx->reg_base)
        ctx->saved_busy_status =
            kt4n_vesk_ioread32((volatile uint32_t *)ctx->reg_base + W5_BUSY_WORD);
    if (vpu5_wait_vpu_busy(ctx)) {
        write_vpu_register(W5_VPU_BUSY_STATUS, 0, ctx);
        vpu_warn(ctx, "find vpu status reg busy from umd. continue\n");
    }
    return 0;
}

int vpu5_restore_cmd_reg(uint32_t index, struct vpu_drv_context *ctx)
{
    (void)index;
    if (!vpu5_has_ctx(ctx, __func__))
        return -1;
    /* The busy word goes back after the command window, so the command registers are in place
       before the old busy state reappears. */
    vpu_cmd_window(ctx, VPU_CMD_WINDOW_RESTORE);
    if (ctx->reg_base)
        kt4n_vesk_iowrite32(ctx->saved_busy_status,
                            (volatile uint32_t *)ctx->reg_base + W5_BUSY_WORD);
    return 0;
}

/* ---- Decoder results -------------------------------------------------------- */

void vpu5_dec_get_result(struct vpu_drv_context *ctx, struct vpu5_dec_result *res,
                         uint32_t instance, bool query_first)
{
    if (!ctx || !res) {
        vpu_err(ctx, "%s: vpu_drv_ctx or dec_result is NULL\n", __func__);
        return;
    }
    /* With query_first false, the registers are read as the last command left them. This function
       does not take the core lock, unlike vpu5_get_output_info. A failed query is logged and the
       registers are still copied. */
    if (query_first) {
        vpu5_clear_query_params(ctx);
        if (vpu5_send_query_command(0, instance, W5_QUERY_RESULT, ctx))
            vpu_err(ctx, "vpu5_send_query_command failed\n");
    }
    res->dec_success = read_vpu_register(W5_RET_DEC_SUCCESS, ctx);
    res->err_reason = read_vpu_register(W5_RET_ERR_REASON, ctx);
    res->success = read_vpu_register(W5_RET_SUCCESS, ctx);
    res->fail_reason = read_vpu_register(W5_RET_FAIL_REASON, ctx);
    res->cq_in_tick = read_vpu_register(W5_RET_CQ_IN_TICK, ctx);
    res->fw_done_tick = read_vpu_register(W5_RET_FW_DONE_TICK, ctx);
    /* The index is kept as a signed number so that a negative value can mean no frame: 0xFFFFFFFF
       becomes -1, which vpu5_dec_clear_display skips. */
    res->result_idx_b = (int32_t)read_vpu_register(W5_RET_RESULT_IDX_B, ctx);
    res->result_idx_a = (int32_t)read_vpu_register(W5_RET_RESULT_IDX_A, ctx);
    if (!res->dec_success)
        vpu_err(ctx, "%s decode error_reason = %#x\n", __func__, res->err_reason);
    if (read_vpu_register(W5_RET_DEC_INFO, ctx)) {
        /* One word holds both counts, with errors in the upper half and the total in the lower:
           0x00050078 means 5 bad macroblocks out of 120. */
        uint32_t mbs = read_vpu_register(W5_RET_ERR_MBS, ctx);

        vpu_warn(ctx, "decode result info = %#x numOfErrMBs = %#x numOfTotMBs = %#x \n",
                 read_vpu_register(W5_RET_DEC_INFO, ctx), mbs >> 16, mbs & 0xFFFF);
    }
}

void vpu5_dec_clear_display(struct vpu_drv_context *ctx, const struct vpu5_dec_result *res,
                            uint32_t instance)
{
    if (!ctx || !res) {
        vpu_err(ctx, "%s: vpu_drv_ctx or dec_result is NULL\n", __func__);
        return;
    }
    /* A negative index means that the result carries no frame to release, so no command is sent. */
    if (res->result_idx_b < 0)
        return;
    /* Index 5 gives the mask 0x20. The "& 31" keeps the shift below the width of the word, where a
       larger shift would be undefined in C. */
    write_vpu_register(W5_CLR_DISP_MASK, 1u << (res->result_idx_b & 31), ctx);
    write_vpu_register(W5_CLR_DISP_PARAM0, 0, ctx);
    if (vpu5_send_query_command(0, instance, W5_QUERY_CLR_DISP, ctx))
        vpu_err(ctx, "vpu5_send_query_command failed\n");
}
