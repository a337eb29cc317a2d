/*
 * BODA955 back-end. The decoder runs a small boot processor whose first
 * 2048 code words are downloaded through a register; the rest of the
 * firmware sits in the work memory with the 16-bit words of every 64-bit
 * unit reversed. Sleep keeps the firmware in VRAM; wake downloads the boot
 * code again.
 */
#include "veskvpu_internal.h"

#include "kt4n_hal.h"

/* Loads, starts, suspends and commands the BODA decoder through its registers. Loading leaves a
   copy of the boot words in the context, and wake depends on it because it downloads them again
   without the image. Each start follows the same order: raise busy, reset the code, let the
   processor run, then wait for busy to drop. Sleep and wake also form a pair over the command
   window, which is saved once the core is idle and restored before it restarts. Closing an
   instance takes the core lock around its register updates but waits for running work without it. */
#define B9_SLEEP_TIMEOUT_MS 10000
#define B9_PRE_RESET_ON 0x11u
#define B9_PRE_RESET_ACKED 0x77u
#define B9_SW_RESET_ALL 0x1E0u

/* Code words are stored low byte first: bytes 0x34 0x12 give 0x1234. The image must hold at least
   2 * i + 2 bytes. */
static uint16_t vpu9_word(const uint8_t *image, uint32_t i)
{
    return (uint16_t)(image[2 * i] | image[2 * i + 1] << 8);
}

/* Uses the image three times: reordered into the work memory, in plain order into the context for
   a later wake, and in plain order through the download register. It leaves the processor stopped;
   vpu9_init_vpu starts it. */
int vpu9_load_firmware(struct vpu_drv_context *ctx, uint8_t *work, const uint8_t *image,
                       uint32_t bytes)
{
    uint32_t words = bytes / 2;

    for (uint32_t g = 0; g + 4 <= words; g += 4)
        for (uint32_t k = 0; k < 4; k++) {
            /* Swaps the words inside a group of four: for g = 4, the slots 4, 5, 6, 7 receive the
               image words 7, 6, 5, 4. */
            uint16_t w = vpu9_word(image, g + 3 - k);

            kt4n_vesk_iowrite16(w, work + 2 * (g + k));
        }
    /* Bounded by the image length as well as the array, so a short image is not read past its end. */
    for (uint32_t i = 0; i < B9_BOOT_WORDS && i < words; i++)
        ctx->bit_firmware_info.bit_code[i] = vpu9_word(image, i);
    /* Interrupts are off and the processor is halted before its code is replaced, so that it does
       not run half-written code. */
    write_vpu_register(B9_BIT_INT_ENABLE, 0, ctx);
    write_vpu_register(B9_BIT_CODE_RUN, 0, ctx);
    /* Each write carries the word's position in the upper half and the word in the lower one: word
       3 with value 0x1234 is sent as 0x00031234. */
    for (uint32_t i = 0; i < B9_DOWNLOAD_WORDS && i < words; i++)
        write_vpu_register(B9_BIT_CODE_DOWN, i << 16 | vpu9_word(image, i), ctx);
    return 0;
}

static int vpu9_wait_vpu_busy(struct vpu_drv_context *ctx)
{
    return vpu_wait_busy(ctx, B9_BIT_BUSY_FLAG, B9_BIT_RUN_COMMAND, B9_BIT_CUR_PC);
}

/* Resets the core, points it at its buffers and starts the boot processor. The firmware must have
   been loaded before. The reset is a handshake: the pre-reset has to be acknowledged before the
   software reset is requested, and both requests are withdrawn on success and on either timeout. */
int vpu9_init_vpu(struct vpu_drv_context *ctx)
{
    uint32_t b = (uint32_t)ctx->common_memory.dev_addr;

    write_vpu_register(B9_PRE_RESET, B9_PRE_RESET_ON, ctx);
    if (vpu_poll_reg(ctx, B9_PRE_RESET_ACK, ~0u, B9_PRE_RESET_ACKED, VPU_BUSY_TIMEOUT_MS)) {
        write_vpu_register(B9_PRE_RESET, 0, ctx);
        vpu_err(ctx, "vpu9_init_reset failed\n");
        return VPU_RET_FAILURE;
    }
    write_vpu_register(B9_BIT_SW_RESET, B9_SW_RESET_ALL, ctx);
    if (vpu_poll_reg(ctx, B9_BIT_SW_RESET_STATUS, ~0u, 0, VPU_BUSY_TIMEOUT_MS)) {
        write_vpu_register(B9_BIT_SW_RESET, 0, ctx);
        write_vpu_register(B9_PRE_RESET, 0, ctx);
        vpu_err(ctx, "vpu9_init_reset failed\n");
        return VPU_RET_FAILURE;
    }
    write_vpu_register(B9_BIT_SW_RESET, 0, ctx);
    write_vpu_register(B9_PRE_RESET, 0, ctx);
    if (ctx->chip_type == KT4N_CHIP_JX5) {
        write_vpu_register(B9_CHIP_SETUP1, read_vpu_register(B9_CHIP_SETUP1, ctx) | 3, ctx);
        write_vpu_register(B9_CHIP_SETUP2, 0, ctx);
        write_vpu_register(B9_CHIP_SETUP3, 0, ctx);
        write_vpu_register(B9_CHIP_SETUP0, 0, ctx);
    }
    /* A program counter of zero is taken as a processor that has not run yet; only then is the
       command window cleared. */
    if (read_vpu_register(B9_BIT_CUR_PC, ctx) == 0)
        vpu_cmd_window(ctx, VPU_CMD_WINDOW_CLEAR);
    /* The code, parameter and work buffers share the one common memory: code at its start, the
       other two at fixed offsets. */
    write_vpu_register(B9_BIT_PARA_BUF_ADDR, b + B9_PARA_BUF_OFFSET, ctx);
    write_vpu_register(B9_BIT_CODE_BUF_ADDR, b, ctx);
    write_vpu_register(B9_BIT_WORK_BUF_ADDR, b + B9_WORK_BUF_OFFSET, ctx);
    write_vpu_register(B9_BIT_BS_CTRL, 0, ctx);
    write_vpu_register(B9_BIT_FRAME_MEM_CTRL, 4, ctx);
    write_vpu_register(B9_BIT_BS_PARAM2, 0, ctx);
    write_vpu_register(B9_BIT_AXI_SRAM_USE, 0, ctx);
    write_vpu_register(B9_BIT_INT_ENABLE, 0, ctx);
    write_vpu_register(B9_BIT_INIT_ZERO, 0, ctx);
    write_vpu_register(B9_BIT_INT_ENABLE, B9_INT_ENABLE, ctx);
    write_vpu_register(B9_BIT_INT_CLEAR, 1, ctx);
    /* Busy must be up before the processor runs, because the wait below ends when the firmware
       clears it. */
    write_vpu_register(B9_BIT_BUSY_FLAG, 1, ctx);
    write_vpu_register(B9_BIT_CODE_RESET, 1, ctx);
    write_vpu_register(B9_BIT_CODE_RUN, 1, ctx);
    return vpu9_wait_vpu_busy(ctx);
}

/* Waits for busy to clear for at most 10 s; spin: no sleep between reads. */
static int vpu9_wait_idle(struct vpu_drv_context *ctx, bool spin)
{
    int64_t t0 = kt4n_vesk_ktime_get();

    while (read_vpu_register(B9_BIT_BUSY_FLAG, ctx)) {
        if (vpu_ms_since(t0) > B9_SLEEP_TIMEOUT_MS)
            return VPU_RET_TIMEOUT;
        if (spin)
            kt4n_vesk_cpu_relax();
        else
            kt4n_vesk_usleep_range(10, 20);
    }
    return 0;
}

/* Mode 1 sleeps, any other value wakes. Wake needs an earlier vpu9_load_firmware for the boot
   words and an earlier sleep for the saved command window. */
int vpu9_sleep_wake(uint32_t core, int mode, struct vpu_drv_context *ctx)
{
    (void)core;
    if (mode == 1) {
        if (vpu9_wait_idle(ctx, true))
            return VPU_RET_TIMEOUT;
        /* Saved only after busy has dropped, since a running command could still change the
           registers. */
        vpu_cmd_window(ctx, VPU_CMD_WINDOW_SAVE);
        return 0;
    }
    write_vpu_register(B9_BIT_CODE_RUN, 0, ctx);
    for (uint32_t k = 0; k < B9_BOOT_WORDS; k++)
        write_vpu_register(B9_BIT_CODE_DOWN, k * 0x10000u | ctx->bit_firmware_info.bit_code[k],
                           ctx);
    /* Restored while the processor is still stopped, so that the firmware starts with the values
       it had before sleep. */
    vpu_cmd_window(ctx, VPU_CMD_WINDOW_RESTORE);
    write_vpu_register(B9_BIT_BUSY_FLAG, 1, ctx);
    write_vpu_register(B9_BIT_CODE_RESET, 1, ctx);
    write_vpu_register(B9_BIT_CODE_RUN, 1, ctx);
    return vpu9_wait_idle(ctx, false);
}

/* The instance is written before the command because the command register is what starts the work.
   The lock is not taken here; vpu9_close_instance holds it around this call. */
int vpu9_issue_command(uint32_t core, uint32_t instance, uint32_t command,
                       struct vpu_drv_context *ctx)
{
    (void)core;
    write_vpu_register(B9_BIT_BUSY_FLAG, 1, ctx);
    write_vpu_register(B9_BIT_RUN_INDEX, instance, ctx);
    write_vpu_register(B9_BIT_RUN_COMMAND, command, ctx);
    return vpu9_wait_vpu_busy(ctx);
}

int vpu9_close_instance(uint32_t core, uint32_t instance, struct vpu_drv_context *ctx)
{
    int lock, ret;

    vpu_dbg(ctx, "core=%d, inst=%d\n", (int)core, (int)instance);
    /* For a decoder, bit 2 of the stream parameter is set under the lock, which is released again
       so that it is not held during the wait below. */
    if (vpu_check_is_decoder(core, instance, ctx) &&
        vdi_lock(core, instance, VPU_LOCK_CORE, ctx) < 2) {
        write_vpu_register(B9_BIT_BS_PARAM, read_vpu_register(B9_BIT_BS_PARAM, ctx) | 4, ctx);
        vdi_unlock(core, instance, VPU_LOCK_CORE, ctx);
    }
    ret = vpu9_wait_vpu_busy(ctx);
    if (ret == 0) {
        lock = vdi_lock(core, instance, VPU_LOCK_CORE, ctx);
        /* Without the lock the destroy command is not sent and nothing is unlocked. */
        if (lock != 0 && lock != 1) {
            ret = VPU_RET_TIMEOUT;
        } else {
            vpu_dbg(ctx, "core=%d, inst=%d\n", (int)core, (int)instance);
            vpu_clear_pending_inst(ctx);
            ret = vpu9_issue_command(core, instance, B9_CMD_DESTROY, ctx);
            if (ret == 0) {
                vdi_unlock(core, instance, VPU_LOCK_CORE, ctx);
                vpu_dbg(ctx, "%s ret=%d\n", __func__, 0);
                return 0;
            }
            vpu_warn(ctx, "ret=%d\n", ret);
            vdi_unlock(core, instance, VPU_LOCK_CORE, ctx);
        }
    }
    vpu_dbg(ctx, "%s ret=%d\n", __func__, ret);
    /* Each failure ends up here as -1; the precise code appears only in the log. */
    return -1;
}

int vpu9_do_hw_reset(struct vpu_drv_context *ctx)
{
    uint32_t v = 0;

    if (ctx->chip_type != KT4N_CHIP_JX5)
        return 0;
    kt4n_hal_reg_read32(ctx->hal_dev, VPU_SYS_MODULE, 30, &v);
    /* Only core 1 sets the reset bits; for another core the value just read is written back
       unchanged. */
    if (ctx->core_idx == 1)
        v |= 0x70000;
    kt4n_hal_reg_write32(ctx->hal_dev, VPU_SYS_MODULE, 30, v);
    return 0;
}

void vpu9_do_set_secaxi(struct vpu_drv_context *ctx)
{
    if (ctx->chip_type == KT4N_CHIP_JX5)
        kt4n_hal_reg_write32(ctx->hal_dev, VPU_SYS_MODULE, 65, 0);
}

void vpu9_do_set_high8(struct vpu_drv_context *ctx)
{
    uint32_t h = vpu_get_high8_fromzone(ctx);

    /* The extension is repeated in three byte fields under a fixed top byte: 0x12 gives
       0x14121212. */
    if (ctx->chip_type == KT4N_CHIP_JX5)
        write_vpu_register(B9_ADDR_EXT, 0x14000000 | h << 16 | h << 8 | h, ctx);
}

void vpu9_dec_get_result(struct vpu_drv_context *ctx, struct vpu9_dec_result *res)
{
    /* The order is not the numeric one: word[1] comes from B9_RET_WORD4, and
       vpu9_dec_clear_display takes its frame index from there. Reordering the table would break
       that. */
    static const int32_t regs[5] = {B9_RET_WORD0, B9_RET_WORD4, B9_RET_WORD3, B9_RET_WORD1,
                                    B9_RET_WORD2};

    if (!ctx || !res) {
        vpu_err(ctx, "%s: vpu_drv_ctx or dec_result is NULL\n", __func__);
        return;
    }
    for (int i = 0; i < 5; i++)
        res->word[i] = read_vpu_register((uint32_t)regs[i], ctx);
    res->disp_flags = read_vpu_register(B9_BIT_FRM_DIS_FLG, ctx);
}

void vpu9_dec_clear_display(struct vpu_drv_context *ctx, const struct vpu9_dec_result *res)
{
    int32_t index;

    if (!ctx || !res) {
        vpu_err(ctx, "%s: vpu_drv_ctx or dec_result is NULL\n", __func__);
        return;
    }
    index = (int32_t)res->word[1];
    /* A negative index names no frame, so nothing is written. Otherwise one flag is cleared in the
       copy held by res: flags 0xF with index 3 give 0x7. The mask keeps the shift below 32, and
       because the copy is written back, res should come from the latest vpu9_dec_get_result. */
    if (index >= 0)
        write_vpu_register(B9_BIT_FRM_DIS_FLG, res->disp_flags & ~(1u << (index & 31)), ctx);
}
