/*
 * Register traffic of a core: the interpreter of the register-instruction
 * streams the codec library submits, the accessors by HAL register index,
 * and the FIO side channel of the WAVE5 cores.
 *
 * The interpreter is the only place where user-supplied register traffic
 * reaches the hardware: every offset must be a multiple of 4 inside the
 * core's register window, every mirror store inside the mirror, and every
 * wait ends.
 */
#include "veskvpu_internal.h"

#include "kt4n_hal.h"

/* Caps the instructions run from one stream, so that an oversized length cannot keep the exec
   thread in the interpreter's loop. */
#define VPU_MAX_INSTRUCTIONS 200
#define VPU_POLL_SPINS 10
#define VPU_POLL_MAX_SLEEP_US 100
#define VPU_POLL_TIMEOUT_US 1000000
/* One exec thread serves every instance, so no stream may hold it for long:
 * a wait lasts at most the longest limit the codec library itself asks for
 * (10 ms x 1000), which is also what a wait with no limit (time-out field 0)
 * gets, and all the waits of one stream together at most twice that. */
#define VPU_WAIT_MAX_MS 10000
#define VPU_STREAM_WAIT_MAX_MS 20000
/* A count of register reads, not a time: the side channel is polled without sleeping. */
#define VPU_FIO_POLLS 100
#define VPU_FIO_DONE 0x80000000u

/* Indexed by core_idx, which vpu_hal_read and write_vpu_register check against VPU_MAX_CORES
   before they use the table. A further core needs an entry here too, or it would silently use
   module 0. */
static const uint32_t vpu_reg_module[VPU_MAX_CORES] = {
    KT4N_HAL_MOD_VPU0, KT4N_HAL_MOD_VPU1, KT4N_HAL_MOD_VPU2,
    KT4N_HAL_MOD_VPU3, KT4N_HAL_MOD_VPU4, KT4N_HAL_MOD_VPU5,
};

/* Polls through the read callback until it returns value. The first read comes before the loop, so
   an immediate match gives 0 with no retries. A failed read ends the poll with -VESK_EIO, and a
   second without a match ends it with -VESK_ETIME. last and retries are filled on each of these
   paths, so callers can log them. */
int vpu_poll_equal(uint32_t (*read)(void *arg, int *failed), void *arg, uint32_t value,
                   uint32_t *last, uint32_t *retries)
{
    int64_t t0 = kt4n_vesk_ktime_to_us(kt4n_vesk_ktime_get());
    unsigned long h = 1;
    uint32_t retry = 0;
    int failed = 0;
    uint32_t v = read(arg, &failed);
    int ret = 0;

    /* The value is tested before the clock, so a match on the latest read counts even if the
       second has passed by then. */
    while (!failed && v != value) {
        if (kt4n_vesk_ktime_to_us(kt4n_vesk_ktime_get()) - t0 > VPU_POLL_TIMEOUT_US) {
            ret = -VESK_ETIME;
            break;
        }
        /* The first 10 retries spin. Later ones sleep 1 to 2 us, then 2 to 4, doubling up to 64 to
           128 and staying at 100 to 200 after that. */
        if (retry < VPU_POLL_SPINS) {
            kt4n_vesk_cpu_relax();
        } else {
            kt4n_vesk_usleep_range(h, 2 * h);
            h = kt4n_vesk_min(2 * h, (unsigned long)VPU_POLL_MAX_SLEEP_US);
        }
        retry++;
        v = read(arg, &failed);
    }
    if (failed)
        ret = -VESK_EIO;
    *last = v;
    *retries = retry;
    return ret;
}

/* ---- The interpreter ---------------------------------------------------- */

static uint32_t vpu_window_read(void *arg, int *failed)
{
    (void)failed;
    /* A read of the mapped window reports no error, so failed stays untouched and a poll through
       this callback ends by match or time-out only. */
    return kt4n_vesk_ioread32(arg);
}

/* Without a mapped window every offset is refused. The sum is 64-bit because 0xFFFFFFFC + 4 would
   wrap to 0 in 32 bits and pass the size test. */
static bool vpu_reg_offset_ok(const struct vpu_drv_context *ctx, uint32_t offset)
{
    return ctx->reg_base && offset % 4 == 0 && (uint64_t)offset + 4 <= ctx->reg_size;
}

/* Byte offset in the window of the one register whose writes vpu_exec_write polls until they show. */
static uint32_t vpu_status_register(const struct vpu_drv_context *ctx)
{
    return ctx->product_code == VPU_PRODUCT_BODA955 ? 0x160 : 0x70;
}

static void vpu_exec_write(struct vpu_drv_context *ctx, volatile uint8_t *reg, uint32_t offset,
                           uint32_t value, uint32_t cmd_type)
{
    uint32_t last, retries;

    /* Affects the debug log only; the write below is the same for every command. */
    if (offset == 0x210 && cmd_type == VPU_CMD_WAVE627_DESTROY_INSTANCE)
        vpu_dbg(ctx, "instance_destroy %d\n", (int)(value & 0xffff));
    kt4n_vesk_iowrite32(value, reg);
    kt4n_vesk_mb();
    (void)kt4n_vesk_ioread32(reg); /* orders the write */
    /* Other registers are read back once, but this one must show the value before the stream goes
       on. If it does not within the poll's limit, that is logged and the next instruction runs
       anyway. */
    if (offset == vpu_status_register(ctx) &&
        vpu_poll_equal(vpu_window_read, (void *)(uintptr_t)reg, value, &last, &retries))
        vpu_err(ctx, "read register 0x%x value 0x%x not same as write value 0x%x, retry = %d\n",
                offset, last, value, (int)retries);
    vpu_reglog(ctx, "%s offset = 0x%x, value = 0x%x\n", "write_value_to_register", offset, value);
}

static int64_t vpu_now_ms(void) { return kt4n_vesk_ktime_to_ms(kt4n_vesk_ktime_get()); }

/* Waits until the register shows value, or until its own limit or the
 * stream's waiting deadline has passed. */
static void vpu_exec_wait(struct vpu_drv_context *ctx, volatile uint8_t *reg, uint32_t offset,
                          uint32_t value, uint32_t arg, int64_t stream_deadline)
{
    int64_t t0 = vpu_now_ms();
    uint32_t timeout = arg & 0xffff, loops = arg >> 16;
    /* The low half of arg is a time-out in ms and the high half a loop count: 0x03E8000A gives 10
       x 1000 = 10000 ms. With a loop count of 0 the time-out stands alone. */
    uint64_t limit = loops ? (uint64_t)timeout * loops : timeout;
    int64_t end;

    if (!limit || limit > VPU_WAIT_MAX_MS)
        limit = VPU_WAIT_MAX_MS;
    end = t0 + (int64_t)limit;
    /* Once the stream's deadline has passed, end lies before t0. Each later wait then reads its
       register and gives up at once unless the value is already there. */
    if (end > stream_deadline)
        end = stream_deadline;
    vpu_reglog(ctx, "%s offset = 0x%x, value = %d, timeout = %d, loop = %d\n",
               "wait_register_to_value", offset, (int)value, (int)timeout, (int)loops);
    while (kt4n_vesk_ioread32(reg) != value) {
        /* A time-out is logged and not returned, so the stream continues with its next
           instruction. */
        if (vpu_now_ms() > end) {
            vpu_err(ctx, "timeout happened %s\n", "wait_register_to_value");
            return;
        }
        kt4n_vesk_usleep_range(10, 20);
    }
}

static void vpu_exec_read(struct vpu_drv_context *ctx, volatile uint8_t *reg, uint32_t offset,
                          uint8_t *mirror, uint32_t mirror_size)
{
    uint32_t v;

    /* 64-bit sum: an offset near 2^32 must not wrap past the bound. */
    if (!mirror || (uint64_t)offset + 4 > mirror_size) {
        vpu_err(ctx, "READ_REGISTER_TO_MIRROR out of range offset:%u mirror_size:%u\n", offset,
                mirror_size);
        return;
    }
    v = kt4n_vesk_ioread32(reg);
    /* The same offset addresses the register and the mirror: a register at 0x110 lands at byte
       0x110 of the mirror. */
    kt4n_vesk_memcpy(mirror + offset, &v, sizeof(v));
    vpu_reglog(ctx, "%s offset = 0x%x, value = 0x%x\n", "read_register_to_mirror", offset, v);
}

static const char *vpu_instr_name(uint32_t kind)
{
    switch (kind) {
    case VPU_INSTR_WV2R:
        return "write_value_to_register";
    case VPU_INSTR_WR2V:
        return "wait_register_to_value";
    default:
        return "read_register_to_mirror";
    }
}

/* Runs the instructions in order. A refused one is skipped, and those after it still reach the
   core. msg may be NULL; then nothing is timed and the trace shows instance 0. The division drops
   a tail shorter than one instruction. */
void vpu_cmd_exec(struct vpu_drv_context *ctx, const uint32_t *instructions, uint8_t *mirror,
                  uint32_t length_words, uint32_t mirror_size, uint32_t cmd_type,
                  struct cmd_message *msg)
{
    uint32_t count = length_words / VPU_INSTR_WORDS;
    uint32_t inst = msg ? msg->instance : 0, proc = msg ? msg->proc_num : 0;
    /* Fixed in wall time at the start of the stream, so time spent on writes and reads also uses
       up the waiting budget. */
    int64_t wait_deadline = vpu_now_ms() + VPU_STREAM_WAIT_MAX_MS;

    if (count > VPU_MAX_INSTRUCTIONS - 1) {
        vpu_err(ctx, "%s insane instruction size %d\n", __func__, (int)count);
        /* A stream of 250 instructions is cut to its first 200, and the rest is dropped. */
        count = VPU_MAX_INSTRUCTIONS;
    }
    vpu_dbg(ctx, "%s insane instruction size %d\n", __func__, (int)count);
    if (msg) {
        msg->start_time = kt4n_vesk_clockmonotonic_raw();
        msg->end_time = 0;
    }
    vpu_trace(ctx, inst, proc, "cmd_s");

    for (uint32_t i = 0; i < count; i++) {
        const uint32_t *w = instructions + (size_t)i * VPU_INSTR_WORDS;
        uint32_t kind = w[0], offset = w[1], value = w[2], arg = w[3];
        volatile uint8_t *reg;

        /* Tested first because vpu_instr_name and the final else below both take any remaining
           kind for a register read. */
        if (kind != VPU_INSTR_WV2R && kind != VPU_INSTR_RR2M && kind != VPU_INSTR_WR2V) {
            vpu_warn(ctx, "%s: unknown cmd %d (position %d).\n", __func__, (int)kind, (int)i);
            continue;
        }
        if (!vpu_reg_offset_ok(ctx, offset)) {
            vpu_err(ctx, "%s offset 0x%x outside the register window of 0x%llx bytes (position %d)\n",
                    vpu_instr_name(kind), offset, (unsigned long long)ctx->reg_size, (int)i);
            continue;
        }
        reg = (volatile uint8_t *)ctx->reg_base + offset;
        if (kind == VPU_INSTR_WV2R)
            vpu_exec_write(ctx, reg, offset, value, cmd_type);
        else if (kind == VPU_INSTR_WR2V)
            vpu_exec_wait(ctx, reg, offset, value, arg, wait_deadline);
        else
            vpu_exec_read(ctx, reg, offset, mirror, mirror_size);
    }

    vpu_trace(ctx, inst, proc, "cmd_e");
    /* Only a synchronous command gets its end time here; for an asynchronous one, the end of the
       stream does not mean that the core has finished. */
    if (msg && msg->sync) {
        msg->end_time = kt4n_vesk_clockmonotonic_raw();
        vpu_dbg(ctx,
                "sync_cmd execution time:%llu(ns) cmd_type:%d start_time:%llu(ns) "
                "end_time:%llu(ns) time_stamp:%llu(ns)\n",
                (unsigned long long)(msg->end_time - msg->start_time), (int)msg->cmd_type,
                (unsigned long long)msg->start_time, (unsigned long long)msg->end_time,
                (unsigned long long)msg->time_stamp);
    }
}

/* ---- Registers by HAL index --------------------------------------------- */

static int vpu_hal_read(struct vpu_drv_context *ctx, uint32_t index, uint32_t *value)
{
    /* A core index outside the module table counts as a failed access, just like a nonzero return
       from the HAL. */
    if (ctx->core_idx >= VPU_MAX_CORES)
        return 2;
    return kt4n_hal_reg_read32(ctx->hal_dev, vpu_reg_module[ctx->core_idx], index, value);
}

/* Keeps the error apart from the value, for callers that must not take a failed read for register
   contents. */
int vpu_read_reg(struct vpu_drv_context *ctx, uint32_t index, uint32_t *value)
{
    if (vpu_hal_read(ctx, index, value)) {
        vpu_err(ctx, "read_vpu_register %x fail\n", index);
        return -VESK_EIO;
    }
    return 0;
}

/* Returns 0xFFFF when the read fails, which looks the same as a register holding 0xFFFF;
   vpu_read_reg tells the two apart. */
uint32_t read_vpu_register(uint32_t index, struct vpu_drv_context *ctx)
{
    uint32_t value = 0;

    if (vpu_hal_read(ctx, index, &value)) {
        vpu_err(ctx, "read_vpu_register %x fail\n", index);
        return 0xFFFF;
    }
    vpu_reglog(ctx, "%s entry = %d, value = 0x%x\n", __func__, (int)index, value);
    return value;
}

/* Argument of the vpu_entry_read callback. It can live on the stack of vpu_sync_entry, because the
   poll is over before that function returns. */
struct vpu_entry_read {
    struct vpu_drv_context *ctx;
    uint32_t index;
};

static uint32_t vpu_entry_read(void *arg, int *failed)
{
    struct vpu_entry_read *e = arg;
    uint32_t value = 0;

    /* Makes vpu_poll_equal stop at once instead of retrying an unreadable register for a second. */
    if (vpu_hal_read(e->ctx, e->index, &value))
        *failed = 1;
    return value;
}

/* The busy-status register is written by the driver and cleared by the
 * firmware: wait until the write shows. */
static void vpu_sync_entry(struct vpu_drv_context *ctx, uint32_t index, uint32_t value)
{
    struct vpu_entry_read e = {ctx, index};
    uint32_t last, retries;
    int ret = vpu_poll_equal(vpu_entry_read, &e, value, &last, &retries);

    if (ret == -VESK_EIO)
        vpu_err(ctx, "read_vpu_register %x fail\n", index);
    else if (ret)
        vpu_err(ctx, "read entry 0x%x value 0x%x not same as write value 0x%x, retry = %d\n",
                index, last, value, (int)retries);
}

/* Failures are logged and not returned. A write of the busy status blocks until the value reads
   back, for about a second at worst, and may sleep, so it must not be made where sleeping is
   forbidden. */
void write_vpu_register(uint32_t index, uint32_t value, struct vpu_drv_context *ctx)
{
    int ret = ctx->core_idx >= VPU_MAX_CORES
                  ? 2
                  : kt4n_hal_reg_write32(ctx->hal_dev, vpu_reg_module[ctx->core_idx], index, value);

    if (ret) {
        vpu_err(ctx, "write_vpu_register %x fail\n", index);
        return;
    }
    vpu_reglog(ctx, "%s entry = %d, value = 0x%x\n", __func__, (int)index, value);
    if (index == VPU_REG_BUSY_STATUS)
        vpu_sync_entry(ctx, index, value);
}

/* The data register is filled before the control word, which carries bit 16 for a write and the
   low 16 bits of the address: addr 0x28E20 is sent as 0x18E20. The last control word is returned;
   if its bit 31 is clear, the write was not confirmed. */
uint32_t WriteVpuFIORegister(uint32_t addr, uint32_t value, struct vpu_drv_context *ctx)
{
    uint32_t ctrl = 0;

    write_vpu_register(VPU_REG_FIO_DATA, value, ctx);
    write_vpu_register(VPU_REG_FIO_CTRL, 0x10000 | (addr & 0xFFFF), ctx);
    for (int i = 0; i < VPU_FIO_POLLS; i++) {
        /* A failed read gives 0xFFFF, whose bit 31 is clear, so it counts as not done yet. */
        ctrl = read_vpu_register(VPU_REG_FIO_CTRL, ctx);
        if (ctrl & VPU_FIO_DONE)
            break;
    }
    return ctrl;
}

/* Sends the address without bit 16 and fetches the data only after bit 31 shows completion. If
   that does not happen within 100 polls the result is 0xFFFFFFFF, which a register with all bits
   set would give too. */
uint32_t ReadVpuFIORegister(uint32_t addr, struct vpu_drv_context *ctx)
{
    write_vpu_register(VPU_REG_FIO_CTRL, addr & 0xFFFF, ctx);
    for (int i = 0; i < VPU_FIO_POLLS; i++)
        if (read_vpu_register(VPU_REG_FIO_CTRL, ctx) & VPU_FIO_DONE)
            return read_vpu_register(VPU_REG_FIO_DATA, ctx);
    return (uint32_t)-1;
}

/* ---- The command registers of the window ------------------------------------ */

#define VPU_CMD_WORDS_FIRST 64u /* window words 64..127, bytes 0x100..0x1FC */

/* Saves, restores or clears the command words of the window. A restore writes back whatever
   saved_cmd_regs holds, so a save has to come before it. */
void vpu_cmd_window(struct vpu_drv_context *ctx, enum vpu_cmd_window_op op)
{
    volatile uint32_t *win = ctx->reg_base;

    /* The command words end at byte 0x200. With a shorter or unmapped window nothing is done, and
       the caller is not told. */
    if (!win || ctx->reg_size < (VPU_CMD_WORDS_FIRST + VPU_CMD_WORDS) * 4)
        return;
    for (uint32_t i = 0; i < VPU_CMD_WORDS; i++) {
        volatile uint32_t *w = win + VPU_CMD_WORDS_FIRST + i;

        if (op == VPU_CMD_WINDOW_SAVE)
            ctx->saved_cmd_regs[i] = kt4n_vesk_ioread32(w);
        else
            kt4n_vesk_iowrite32(op == VPU_CMD_WINDOW_RESTORE ? ctx->saved_cmd_regs[i] : 0, w);
    }
}
