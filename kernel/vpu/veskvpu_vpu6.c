/*
 * WAVE6 back-end: the firmware commands the driver issues itself on the
 * WAVE627 and WAVE677 encoders (initialise, sleep, wake, create and destroy a
 * firmware instance, query an encode result), their resets and address
 * set-up. A WAVE6 core numbers its instances itself (the codec index); every
 * command names it, and it is read back from the user-writable pool, so it
 * is range-checked before it selects anything in the kernel.
 */
#include "veskvpu_internal.h"

#include "kt4n_hal.h"

/* Drives a WAVE6 core by a register handshake: arguments, a raised busy flag, a command code and a
   trigger are written, then the driver waits for busy to drop and reads the success and
   fail-reason registers. Initialise and wake trigger by starting the core, the other commands
   through the host interrupt request. Creating an instance stores the core's index in the
   instance's pool record, and destroy and query find it there. Of these functions only
   vpu6_close_instance takes the core lock; the others leave the locking to their caller. Address
   set-up differs by chip type, instance handling by product code. */
#define W6_REMAP_CTRL_WIN 0x80000900u
#define W6_REMAP_SIZE 0x100000u
#define W6_SEC_AXI_SIZE_JX6Q 0x80000u
#define W6_SW_RESET_ALL 0x8103u

int vpu6_wait_vpu_busy(struct vpu_drv_context *ctx)
{
    return vpu_wait_busy(ctx, W6_BUSY_STATUS, W6_COMMAND, W6_CUR_PC);
}

/* Shared path of the create, destroy and query commands. instance_info carries the codec mode in
   the upper half and the codec index in the lower one: mode 2 with index 5 gives 0x00020005. A
   zero return only means that busy dropped; the caller still has to read W6_RET_SUCCESS to learn
   whether the firmware accepted the command. */
static int vpu6_run(struct vpu_drv_context *ctx, uint32_t instance_info, uint32_t command)
{
    write_vpu_register(W6_CMD_INSTANCE_INFO, instance_info, ctx);
    /* Busy goes up before the command is triggered, so that the wait below cannot take an idle
       flag left from earlier for completion. The host interrupt request comes last, when the
       arguments and the command code are in place. */
    write_vpu_register(W6_BUSY_STATUS, 1, ctx);
    write_vpu_register(W6_COMMAND, command, ctx);
    write_vpu_register(W6_HOST_INT_REQ, 1, ctx);
    return vpu6_wait_vpu_busy(ctx);
}

/* The destroy command of an instance's firmware-side twin; *sent tells
 * whether a command reached the core. */
static int vpu6_issue_destroy(uint32_t core, uint32_t instance, struct vpu_drv_context *ctx,
                              bool *sent)
{
    uint8_t *rec = vpu_inst_record(ctx, instance);
    uint32_t mode;
    int32_t codec_index;
    int ret;

    (void)core;
    *sent = false;
    if (!rec)
        return VPU_RET_NO_POOL;
    mode = *(volatile uint32_t *)(rec + VPU_INST_CODEC_MODE);
    /* Read once into a local, so that the value checked below is also the one used, even if user
       space rewrites the slot in between. */
    codec_index = (int32_t) * (volatile uint32_t *)(rec + VPU_INST_CODEC_INDEX);
    vpu_dbg(ctx, "core=%d, codecIndex=%d inst=%d\n", (int)core, (int)codec_index, (int)instance);
    /* A negative index means that no firmware instance is bound to this record: there is nothing
       to destroy, so the call succeeds with *sent still false. */
    if (codec_index < 0)
        return 0;
    /* The pool is user memory: a codec index past the slots names no
     * firmware instance of ours. */
    if (codec_index >= VPU_MAX_NUM_INSTANCE) {
        vpu_err(ctx, "instance %d: codec index %d out of range\n", (int)instance, (int)codec_index);
        return VPU_RET_FAILURE;
    }
    /* On WAVE677 the codec index selects what is reset here, so this has to stay below the range
       check. */
    if (ctx->product_code == VPU_PRODUCT_WAVE677)
        vpu_reset_intr_kfifo(ctx, codec_index);
    *(volatile uint32_t *)(rec + VPU_INST_CODEC_INDEX) = (uint32_t)-1;
    vpu_dbg(ctx, "instance_destroy isntance:%d \n", (int)instance);
    *sent = true;
    ret = vpu6_run(ctx, mode << 16 | ((uint32_t)codec_index & 0xFFFF), W6_CMD_DESTROY_INSTANCE);
    if (ret)
        return ret;
    /* The wait succeeded, so the command has ended; a zero here means that the firmware refused
       it, and the reason register tells why. */
    if (!read_vpu_register(W6_RET_SUCCESS, ctx)) {
        uint32_t reason = read_vpu_register(W6_RET_FAIL_REASON, ctx);

        /* A running instance is not a failure: the caller retries. */
        if (reason == W6_FAIL_STILL_RUNNING)
            return VPU_RET_STILL_RUNNING;
        vpu_err(ctx, "instance_destroy  failed FAIL_REASON=0x%x\n", reason);
        return VPU_RET_FAILURE;
    }
    return 0;
}

/* Creates the firmware-side instance for a driver instance whose codec mode is already in the pool
   record. The lower half of the instance word stays zero because the core picks the index itself;
   on success that index is stored in the record. On failure the record keeps its old index. */
int vpu6_create_instance(uint32_t instance, struct vpu_drv_context *ctx)
{
    uint8_t *rec = vpu_inst_record(ctx, instance);
    uint32_t mode;
    int32_t codec_index;
    int ret;

    if (!rec)
        return VPU_RET_NO_POOL;
    mode = *(volatile uint32_t *)(rec + VPU_INST_CODEC_MODE);
    /* Only the low 16 bits of the mode survive the shift: mode 3 is sent as 0x00030000. */
    ret = vpu6_run(ctx, mode << 16, W6_CMD_CREATE_INSTANCE);
    if (ret) {
        vpu_err(ctx, "create inst vpu6_wait_vpu_busy failed\n");
        return ret;
    }
    if (!read_vpu_register(W6_RET_SUCCESS, ctx)) {
        vpu_err(ctx, "create inst failed FAIL_REASON=0x%x\n",
                read_vpu_register(W6_RET_FAIL_REASON, ctx));
        return VPU_RET_FAILURE;
    }
    /* The return registers are read before another command is issued, since they describe the last
       one. */
    codec_index = (int32_t)read_vpu_register(W6_RET_CODEC_INDEX, ctx);
    *(volatile uint32_t *)(rec + VPU_INST_CODEC_INDEX) = (uint32_t)codec_index;
    if (ctx->product_code == VPU_PRODUCT_WAVE677)
        vpu_reset_intr_kfifo(ctx, codec_index);
    vpu_dbg(ctx, "create codecIndex:%d  inst_index:%d\n", (int)codec_index, (int)instance);
    return 0;
}

/* Wraps vpu6_issue_destroy with logging. The core argument is passed as 0 because it is only used
   in a debug message there. A still-running instance is logged at debug level and handed back
   unchanged, so that callers can tell it from a real failure. */
int vpu6_destroy_instance(uint32_t instance, struct vpu_drv_context *ctx)
{
    bool sent;
    int ret = vpu6_issue_destroy(0, instance, ctx, &sent);

    if (ret == VPU_RET_STILL_RUNNING) {
        vpu_dbg(ctx, "vpu6_destroy_instance REASON = 0x%x\n", W6_FAIL_STILL_RUNNING);
        return ret;
    }
    if (ret) {
        vpu_err(ctx, "vpu6_destroy_instance failed\n");
        vpu_err(ctx, "vpu6_destroy_instance failed FAIL_REASON=0x%x\n",
                read_vpu_register(W6_RET_FAIL_REASON, ctx));
    }
    return ret;
}

/* Closes an instance in a fixed order: wait for the running command, take the core lock, drop the
   pending instance, send the destroy command and unlock. Once the lock is taken, each way out
   releases it, and a new exit has to do the same. */
int vpu6_close_instance(uint32_t core, uint32_t instance, struct vpu_drv_context *ctx)
{
    int64_t t0;
    int holder, lock, ret;
    bool sent;

    vpu_dbg(ctx, "core=%d, inst=%d\n", (int)core, (int)instance);
    ret = vpu6_wait_vpu_busy(ctx);
    if (ret)
        return ret;
    /* The clock starts before the lock is requested, so time spent waiting for the lock counts
       towards the close timeout below. */
    t0 = kt4n_vesk_ktime_get();
    /* Sampled before vdi_lock, so that it tells who held the core before this call took the lock. */
    holder = get_lock_sync_val(core, VPU_LOCK_CORE, ctx);
    lock = vdi_lock(core, instance, VPU_LOCK_CORE, ctx);
    /* Both 0 and 1 count as having the lock. Any other value means it was not obtained, so this
       exit must not unlock. */
    if (lock != 0 && lock != 1)
        return VPU_RET_TIMEOUT;
    vpu_dbg(ctx, "core=%d, inst=%d\n", (int)core, (int)instance);
    /* Only when this instance already held the core on a WAVE627 does the close wait for the
       interrupt status to read zero. A timeout is logged but does not stop the close, and its code
       is replaced by the result of the switch below. */
    if (ctx->product_code == VPU_PRODUCT_WAVE627 && holder == (int)instance) {
        ret = vpu_poll_reg(ctx, W6_VPU_INT_STS, ~0u, 0, VPU_BUSY_TIMEOUT_MS);
        if (ret == 0) {
            vpu_dbg(ctx, "vpu6_wait_vpu_interrupt ret=%d\n", 0);
            vpu_reset_intr_kfifo(ctx, 0);
        } else {
            vpu_err(ctx, "read_vpu_register REG_ENTITY0417 timeout\n");
            vpu_dbg(ctx, "vpu6_wait_vpu_interrupt ret=%d\n", ret);
        }
    }
    vpu_clear_pending_inst(ctx);
    switch (ctx->product_code) {
    case VPU_PRODUCT_WAVE627:
        /* WAVE627 sends the destroy command once; a failure is logged as a warning and still
           returned after the unlock. */
        ret = vpu6_issue_destroy(core, instance, ctx, &sent);
        if (ret)
            vpu_warn(ctx, "ret=%d\n", ret);
        break;
    case VPU_PRODUCT_WAVE677:
        while ((ret = vpu6_destroy_instance(instance, ctx)) == VPU_RET_STILL_RUNNING) {
            vpu_dbg(ctx, "VPUAPI_RET_STILL_RUNNING = %d\n", ret);
            kt4n_vesk_msleep(VPU_RETRY_SLEEP_MS);
            if (vpu_ms_since(t0) > VPU_CLOSE_TIMEOUT_MS) {
                vpu_err(ctx, " vpuapi_close flow timeout ret=%d, inst=%d\n", VPU_RET_STILL_RUNNING,
                        (int)instance);
                vdi_unlock(core, instance, VPU_LOCK_CORE, ctx);
                return VPU_RET_STILL_RUNNING;
            }
        }
        break;
    default:
        vpu_err(ctx, "invalid product_code\n");
        vdi_unlock(core, instance, VPU_LOCK_CORE, ctx);
        return -1;
    }
    vpu_dbg(ctx, "ret=%d\n", ret);
    vdi_unlock(core, instance, VPU_LOCK_CORE, ctx);
    return ret;
}

/* Starts the core's firmware from the common memory, which must hold the firmware image by then.
   The registers describe the remap window, code area, interrupts and secondary AXI memory first;
   the command is then left for the firmware to find when the core starts. */
int vpu6_init_vpu(struct vpu_drv_context *ctx)
{
    /* The address registers are 32 bits wide, so only the low half of the device address is kept
       here. */
    uint32_t b = (uint32_t)ctx->common_memory.dev_addr;
    int ret;

    /* The word is touched only if the mapping covers all four of its bytes. Bit 0 is cleared and
       bit 4 set while the others are kept: 0x3 becomes 0x12. */
    if (ctx->reg_base && ctx->reg_size >= W6_DIRECT_WINDOW_BYTE + 4) {
        volatile uint8_t *w = (volatile uint8_t *)ctx->reg_base + W6_DIRECT_WINDOW_BYTE;

        kt4n_vesk_iowrite32((kt4n_vesk_ioread32(w) & ~1u) | 0x10u, w);
    }
    /* Maps the core's address 0 to the start of the common memory, so that the code it fetches
       from there is the firmware. */
    write_vpu_register(W6_REMAP_CTRL, W6_REMAP_CTRL_WIN, ctx);
    write_vpu_register(W6_REMAP_VADDR, 0, ctx);
    write_vpu_register(W6_REMAP_PADDR, b, ctx);
    write_vpu_register(W6_CODE_BASE, b, ctx);
    write_vpu_register(W6_CODE_SIZE, W6_REMAP_SIZE, ctx);
    write_vpu_register(W6_CODE_PARAM, 0, ctx);
    write_vpu_register(W6_INIT_ZERO, 0, ctx);
    write_vpu_register(W6_VINT_ENABLE, VPU_WAVE_INT_MASK, ctx);
    write_vpu_register(W6_SEC_AXI_BASE, 0, ctx);
    write_vpu_register(W6_SEC_AXI_SIZE, W6_SEC_AXI_SIZE_JX6Q, ctx);
    /* Busy and the command are written before the core start. The core is not running yet, so the
       start takes the place of the host interrupt request used by vpu6_run. */
    write_vpu_register(W6_BUSY_STATUS, 1, ctx);
    write_vpu_register(W6_COMMAND, W6_CMD_INIT_VPU, ctx);
    write_vpu_register(W6_REMAP_CORE_START, 1, ctx);
    ret = vpu6_wait_vpu_busy(ctx);
    if (ret)
        return ret;
    if (read_vpu_register(W6_RET_SUCCESS, ctx))
        return 0;
    vpu_err(ctx, "VPU init(W6_RET_FAILED) failed(%d) REASON CODE(%08x)\n", 0,
            read_vpu_register(W6_RET_FAIL_REASON, ctx));
    return VPU_RET_FAILURE;
}

/* Requests the reset, waits until the status register reads zero and only then withdraws the
   request. The register set-up has to be written again afterwards, as vpu6_wake does. */
int vpu6_do_sw_reset(struct vpu_drv_context *ctx)
{
    write_vpu_register(W6_RESET_REQ, W6_SW_RESET_ALL, ctx);
    if (vpu_poll_reg(ctx, W6_RESET_STATUS, ~0u, 0, VPU_BUSY_TIMEOUT_MS)) {
        vpu_err(ctx, "vpu6_wait_reset_busy after BUSY timeout");
        vpu_err(ctx, " vpu6_wait_reset_busy failed\n");
        return VPU_RET_TIMEOUT;
    }
    write_vpu_register(W6_RESET_REQ, 0, ctx);
    return 0;
}

/* Puts the core to sleep in two stages: the firmware must first accept the command, then the
   activity register must fall to zero. VPU_RET_STILL_RUNNING is returned both when the firmware
   refuses because of running work and when activity does not end in time. */
static int vpu6_sleep(struct vpu_drv_context *ctx)
{
    int64_t t0;
    uint32_t reason;

    /* An earlier command must have finished, or raising busy and writing the command register
       would overwrite it. */
    if (vpu6_wait_vpu_busy(ctx))
        return VPU_RET_TIMEOUT;
    write_vpu_register(W6_BUSY_STATUS, 1, ctx);
    write_vpu_register(W6_COMMAND, W6_CMD_SLEEP_VPU, ctx);
    write_vpu_register(W6_HOST_INT_REQ, 1, ctx);
    if (vpu6_wait_vpu_busy(ctx))
        return VPU_RET_TIMEOUT;
    if (!read_vpu_register(W6_RET_SUCCESS, ctx)) {
        reason = read_vpu_register(W6_RET_FAIL_REASON, ctx);
        if (reason == W6_FAIL_STILL_RUNNING)
            return VPU_RET_STILL_RUNNING;
        vpu_err(ctx, "vpu enc issue sleep failed, reason=%#x\n", reason);
        return VPU_RET_FAILURE;
    }
    t0 = kt4n_vesk_ktime_get();
    while (read_vpu_register(W6_ACTIVITY, ctx)) {
        /* Read ahead of the time check so that the timeout message can show where the firmware was
           last executing. */
        uint32_t pc = read_vpu_register(W6_CUR_PC, ctx);

        if (vpu_ms_since(t0) > VPU_BUSY_TIMEOUT_MS) {
            vpu_err(ctx, "pc=0x%x\n", pc);
            return VPU_RET_STILL_RUNNING;
        }
        kt4n_vesk_usleep_range(10, 20);
    }
    return 0;
}

/* Brings a sleeping core back: reset, set-up, then the wake-up command with a core start. Unlike
   vpu6_init_vpu it does not write the code base and size. */
static int vpu6_wake(struct vpu_drv_context *ctx)
{
    uint32_t size = 0;

    if (vpu6_do_sw_reset(ctx)) {
        vpu_err(ctx, "vpu enc do sw reset failed\n");
        return VPU_RET_FAILURE;
    }
    /* The remap window has to be in place before the core starts, since the core fetches its code
       through it. */
    write_vpu_register(W6_REMAP_CTRL, W6_REMAP_CTRL_WIN, ctx);
    write_vpu_register(W6_REMAP_VADDR, 0, ctx);
    write_vpu_register(W6_REMAP_PADDR, (uint32_t)ctx->common_memory.dev_addr, ctx);
    /* On another chip type the message is logged and the wake goes on with a size of zero. */
    if (ctx->chip_type == KT4N_CHIP_JX6Q)
        size = W6_SEC_AXI_SIZE_JX6Q;
    else
        vpu_err(ctx, "unsupport chip type : %d\n", (int)ctx->chip_type);
    write_vpu_register(W6_SEC_AXI_BASE, 0, ctx);
    write_vpu_register(W6_SEC_AXI_SIZE, size, ctx);
    write_vpu_register(W6_VINT_ENABLE, VPU_WAVE_INT_MASK, ctx);
    write_vpu_register(W6_BUSY_STATUS, 1, ctx);
    write_vpu_register(W6_COMMAND, W6_CMD_WAKEUP_VPU, ctx);
    write_vpu_register(W6_REMAP_CORE_START, 1, ctx);
    if (vpu6_wait_vpu_busy(ctx))
        return VPU_RET_TIMEOUT;
    if (read_vpu_register(W6_RET_SUCCESS, ctx))
        return 0;
    vpu_err(ctx, " vpu enc wakeup failed, reason=%#x\n",
            read_vpu_register(W6_RET_FAIL_REASON, ctx));
    return VPU_RET_FAILURE;
}

/* Mode 1 sleeps; any other value wakes. */
int vpu6_sleep_wake(uint32_t core, int mode, struct vpu_drv_context *ctx)
{
    (void)core;
    return mode == 1 ? vpu6_sleep(ctx) : vpu6_wake(ctx);
}

int vpu6_do_hw_reset(struct vpu_drv_context *ctx)
{
    /* Two adjacent bits per core, starting at bit 23: core 0 has bits 23 and 24, core 2 has bits
       27 and 28 (0x18000000). */
    static const uint32_t bits[4] = {0x01800000, 0x06000000, 0x18000000, 0x60000000};

    if (ctx->chip_type == KT4N_CHIP_JX6Q) {
        uint32_t v = 0;

        /* vpu6_do_set_high8 writes this same value into the register, so a match marks a core that
           has already been through reset and address set-up. */
        if (read_vpu_register(W6_ADDR_EXT_JX6Q, ctx) == vpu_get_high8_fromzone(ctx)) {
            vpu_info(ctx, "vpu%d has hw reset and can only reset once due to hw bug\n",
                     (int)ctx->core_idx);
            return 0;
        }
        /* The register is shared by the cores, so it is read first and the other cores' bits are
           written back as they were. A core index of 4 or more adds no bits, which also keeps the
           table access in range. */
        kt4n_hal_reg_read32(ctx->hal_dev, VPU_SYS_MODULE, 52, &v);
        if (ctx->core_idx < 4)
            v |= bits[ctx->core_idx];
        kt4n_hal_reg_write32(ctx->hal_dev, VPU_SYS_MODULE, 52, v);
    } else if (vpu_chip_is_jx8(ctx) &&
               !kt4n_hal_set_module_power_reset(ctx->hal_dev, ctx->ppu_id, 1)) {
        vpu_err(ctx, "vpu6 ppu reset fail vpu_id = %d, vpu_ppu_id = %d\n", (int)ctx->core_idx,
                (int)ctx->ppu_id);
    }
    return 0;
}

void vpu6_do_set_secaxi(struct vpu_drv_context *ctx)
{
    if (ctx->chip_type == KT4N_CHIP_JX6Q)
        kt4n_hal_reg_write32(ctx->hal_dev, VPU_SYS_MODULE, 214, 0x1C9);
}

/* Programs the address extension in the chip's own layout. JX6Q takes the value as it is and then
   has its control register rearmed with bit 0 cleared and bit 4 set; on JX8 the value sits from
   bit 20 up, so 0x12 is written as 0x01200000. Other chips are left alone. */
void vpu6_do_set_high8(struct vpu_drv_context *ctx)
{
    uint32_t h = vpu_get_high8_fromzone(ctx);

    if (ctx->chip_type == KT4N_CHIP_JX6Q) {
        uint32_t v;

        write_vpu_register(W6_ADDR_EXT_JX6Q, h, ctx);
        v = read_vpu_register(W6_CTRL_REARM, ctx);
        vpu_dbg(ctx, "after reset. csr val=%#x\n", v);
        write_vpu_register(W6_CTRL_REARM, (v & ~1u) | 0x10u, ctx);
    } else if (vpu_chip_is_jx8(ctx)) {
        write_vpu_register(W6_ADDR_EXT, h << 20, ctx);
        vpu_dbg(ctx, "vpu6 read high8 %#x\n", read_vpu_register(W6_ADDR_EXT, ctx));
    }
}

/* No register is copied: the call only checks that a context was given, and the index is ignored.
   vpu6_restore_cmd_reg gives the same answer, so the pair keeps no state between them. */
int vpu6_save_cmd_reg(uint32_t index, struct vpu_drv_context *ctx)
{
    (void)index;
    if (!ctx) {
        vpu_err(ctx, "%s: vpu_drv_ctx is NULL\n", __func__);
        return -1;
    }
    return 0;
}

int vpu6_restore_cmd_reg(uint32_t index, struct vpu_drv_context *ctx)
{
    return vpu6_save_cmd_reg(index, ctx);
}

/* Copies the encode result registers into res. With query_first on a WAVE677, a query command
   first makes the firmware report this instance's result; in the other cases the registers are
   taken as they stand. */
void vpu6_enc_get_result(struct vpu_drv_context *ctx, struct vpu6_enc_result *res, bool query_first,
                         uint32_t instance)
{
    if (!ctx || !res) {
        vpu_err(ctx, "%s: vpu_drv_ctx or get_result is NULL\n", __func__);
        return;
    }
    if (query_first && ctx->product_code == VPU_PRODUCT_WAVE677) {
        uint8_t *rec = vpu_inst_record(ctx, instance);
        int32_t codec_index = vpu_inst_codec_index(ctx, instance);

        if (!rec || codec_index < 0) {
            vpu_err(ctx, "vpu677_query_command failed\n");
        } else {
            uint32_t mode = *(volatile uint32_t *)(rec + VPU_INST_CODEC_MODE);

            /* The option tells the firmware which query is meant, so it must be written before
               vpu6_run triggers the command. */
            write_vpu_register(W6_QUERY_OPTION, W6_QUERY_ENC_RESULT, ctx);
            if (vpu6_run(ctx, mode << 16 | (uint32_t)codec_index, W6_CMD_QUERY)) {
                vpu_err(ctx, "vpu677_query_command failed\n");
            } else if (!read_vpu_register(W6_RET_SUCCESS, ctx)) {
                vpu_err(ctx, "query enc_result  failed FAIL_REASON=0x%x\n",
                        read_vpu_register(W6_RET_FAIL_REASON, ctx));
                vpu_err(ctx, "vpu677_query_command failed\n");
            }
        }
    }
    /* Reached after a failed query too: the failure is only logged, and res then holds whatever
       the return registers contain. */
    res->success = read_vpu_register(W6_RET_SUCCESS, ctx);
    res->fail_reason = read_vpu_register(W6_RET_FAIL_REASON, ctx);
    res->pic_type = read_vpu_register(W6_RET_PIC_TYPE, ctx);
    res->cq_in_tick = read_vpu_register(W6_RET_CQ_IN_TICK, ctx);
    res->fw_done_tick = read_vpu_register(W6_RET_FW_DONE_TICK, ctx);
    res->released_idx = (int32_t)read_vpu_register(W6_RET_RELEASED_IDX, ctx);
    res->pic_bytes = read_vpu_register(W6_RET_PIC_BYTES, ctx);
}
