/*
 * Interrupts of a core. One interrupt reports the completions of all the
 * core's instances: the handler reads the reason registers, works out which
 * instances completed, acknowledges the core and pushes one reason per
 * completion into that instance's FIFO; the completion wait pops them. The
 * WAVE5 cores report per instance in three bitmaps, the WAVE677 in a done
 * bitmap (its slots are codec indices), WAVE627 and BODA955 one reason for
 * slot 0.
 */
#include "veskvpu_internal.h"

/* Bounds the loop in vpu_irq_wave5: a round that finds no instance for a pending reason changes
   nothing and would otherwise repeat forever inside the handler. */
#define VPU_IRQ_ROUNDS 32
/* The deadline is checked once per pass, and a pass can sleep a whole step, so a timeout may be
   reported about a second late. */
#define VPU_WAIT_DEADLINE_MS 10000
#define VPU_WAIT_STEP_MS 1000

/* A reason for a slot out of range or without a FIFO is dropped silently. A full FIFO keeps its
   older entries and loses the new one. */
static void vpu_irq_push(struct vpu_drv_context *ctx, uint32_t slot, uint32_t reason)
{
    struct vesk_kfifo *f = slot < VPU_MAX_NUM_INSTANCE ? ctx->intr_kfifo[slot] : NULL;

    if (!f)
        return;
    if (kt4n_vesk_kfifo_is_full(f)) {
        vpu_dbg(ctx, " :  kfifo_is_full kfifo_count=%d  inst:%d, reason:%#x\n",
                (int)(kt4n_vesk_kfifo_len(f) / sizeof(uint32_t)), (int)slot, reason);
        return;
    }
    kt4n_vesk_kfifo_in_spinlocked(f, &reason, sizeof(reason), ctx->intr_kfifo_lock);
}

/* ffs counts from 1, hence the subtraction: 0x28 gives 4 - 1 = 3. An empty map yields an index
   just past the last instance. */
static uint32_t vpu_lowest_bit(uint32_t bits)
{
    return bits ? (uint32_t)kt4n_vesk_ffs((int)bits) - 1 : VPU_MAX_NUM_INSTANCE;
}

/* Clears an instance's bit in a bitmap register; true when the map is empty. */
static bool vpu_irq_ack_bit(struct vpu_drv_context *ctx, uint32_t index, uint32_t *map,
                            uint32_t inst)
{
    *map &= ~(1u << inst);
    /* Writes back the bits still to be served, and the caller's copy shrinks with the register:
       map 0x5 with inst 0 leaves 0x4 and returns false, then inst 2 leaves 0 and returns true. */
    write_vpu_register(index, *map, ctx);
    return *map == 0;
}

/* Works on one snapshot of the reason and the maps, and serves one instance per round. With only
   W5_INT_DEC_PIC pending and done 0x5, round one pushes to instance 0, round two pushes to
   instance 2, empties the map and drops the bit from pending, which ends the loop. */
static void vpu_irq_wave5(struct vpu_drv_context *ctx)
{
    bool w511 = ctx->product_code == VPU_PRODUCT_WAVE511;
    uint32_t reason, empty, done, seq, pending;

    if (!read_vpu_register(W5_VPU_VPU_INT_STS, ctx))
        return;
    reason = read_vpu_register(W5_VPU_VINT_REASON, ctx);
    empty = read_vpu_register(W5_RET_EMPTY_INST, ctx);
    done = read_vpu_register(W5_RET_DONE_INST, ctx);
    seq = read_vpu_register(W5_RET_SEQ_DONE_INST, ctx);
    vpu_dbg(ctx, " vpu_irq_handler reason=0x%x, empty_inst=0x%x, done_inst=0x%x, seq_inst=0x%x \n",
            reason, empty, done, seq);
    pending = reason;
    for (int round = 0; round < VPU_IRQ_ROUNDS; round++) {
        uint32_t bit = 0, inst = VPU_MAX_NUM_INSTANCE;

        /* The tests set a fixed priority, and a reason keeps its turn until its map is empty. */
        if (pending & W5_INT_DEC_PIC) {
            bit = W5_INT_DEC_PIC;
            inst = vpu_lowest_bit(done);
        } else if (pending & W5_INT_BSBUF_EMPTY) {
            bit = W5_INT_BSBUF_EMPTY;
            inst = vpu_lowest_bit(empty);
        } else if (pending & W5_INT_SEQ_INIT) {
            bit = W5_INT_SEQ_INIT;
            inst = vpu_lowest_bit(w511 ? done : seq);
        } else if (pending & W5_INT_SEQ_DONE) {
            bit = W5_INT_SEQ_DONE;
            inst = vpu_lowest_bit(seq);
        }
        vpu_dbg(ctx,
                "    > instance_index: %d, intr_reason: %08x empty_inst: %08x done_inst: %08x "
                "seq_inst: %08x\n",
                (int)inst, bit, empty, done, seq);
        /* pending stays unchanged here, so the same reason is tried again until the round limit
           ends the loop and the leftover is logged below. */
        if (inst >= VPU_MAX_NUM_INSTANCE) {
            vpu_err(ctx, " :  intr_inst_index is wrong intr_inst_index=%d \n", (int)inst);
            continue;
        }
        if (bit == W5_INT_BSBUF_EMPTY) {
            if (vpu_irq_ack_bit(ctx, W5_RET_EMPTY_INST, &empty, inst))
                pending &= ~W5_INT_BSBUF_EMPTY;
            vpu_dbg(ctx, "REG_ENTITY0047 Clear empty_inst=0x%x, intr_inst_index=%d\n", empty,
                    (int)inst);
        } else if (w511 && bit != W5_INT_SEQ_DONE) {
            /* On WAVE511 both reasons draw on the done map, so both end once it is empty; a bit
               left set would send later rounds to search an empty map. */
            if (vpu_irq_ack_bit(ctx, W5_RET_DONE_INST, &done, inst))
                pending &= ~(W5_INT_DEC_PIC | W5_INT_SEQ_INIT);
        } else if (bit == W5_INT_DEC_PIC) {
            if (vpu_irq_ack_bit(ctx, W5_RET_DONE_INST, &done, inst))
                pending &= ~W5_INT_DEC_PIC;
            vpu_dbg(ctx, "REG_ENTITY0048 Clear done_inst=0x%x, intr_inst_index=%d\n", done,
                    (int)inst);
        } else {
            /* Sequence done (also on WAVE511, whose 0x200 reports in the
             * sequence map: acknowledged once, like the other cores). */
            if (vpu_irq_ack_bit(ctx, W5_RET_SEQ_DONE_INST, &seq, inst))
                pending &= w511 ? ~W5_INT_SEQ_DONE : ~(W5_INT_SEQ_INIT | W5_INT_SEQ_DONE);
            vpu_dbg(ctx, "REG_ENTITY0052 Clear done_inst=0x%x, intr_inst_index=%d\n", seq,
                    (int)inst);
        }
        /* Queues the single bit served in this round, not the whole reason word, so a waiter sees
           just the cause that concerns its instance. */
        vpu_irq_push(ctx, inst, bit);
        if (!pending)
            break;
    }
    if (pending)
        vpu_err(ctx, "INTERRUPT REASON REMAINED: %08x\n", pending);
    /* Clears the full reason as it was read, including bits still left in pending, before the
       interrupt itself is cleared. */
    write_vpu_register(W5_VPU_INT_REASON_CLEAR, reason, ctx);
    write_vpu_register(W5_VPU_VINT_CLEAR, 1, ctx);
}

static void vpu_irq_wave6(struct vpu_drv_context *ctx)
{
    uint32_t reason;

    if (!read_vpu_register(W6_VPU_INT_STS, ctx))
        return;
    reason = read_vpu_register(W6_VPU_INT_REASON, ctx);
    if (ctx->product_code == VPU_PRODUCT_WAVE677) {
        uint32_t done = read_vpu_register(W6_RET_FW_DONE_TICK, ctx);

        vpu_dbg(ctx, "vpu_irq_handler reason=0x%x, done_inst=0x%x\n", reason, done);
        /* Each pass removes the lowest bit, so the loop ends by itself: done 0x12 serves slot 1,
           then slot 4. Both receive the same reason word. */
        while (done) {
            uint32_t slot = vpu_lowest_bit(done);

            done &= ~(1u << slot);
            write_vpu_register(W6_RET_FW_DONE_TICK, done, ctx);
            vpu_irq_push(ctx, slot, reason);
        }
    } else {
        vpu_irq_push(ctx, 0, reason);
    }
    write_vpu_register(W6_VPU_INT_REASON_CLEAR, reason, ctx);
    write_vpu_register(W6_VPU_VINT_CLEAR, 1, ctx);
    vpu_dbg(ctx, " vpu_irq_handler reason=0x%x\n", reason);
}

static void vpu_irq_boda955(struct vpu_drv_context *ctx)
{
    uint32_t reason;

    if (!read_vpu_register(B9_BIT_INT_STS, ctx))
        return;
    /* Must be read before the acknowledgement below, which overwrites this register with 0. */
    reason = read_vpu_register(B9_BIT_INT_REASON, ctx);
    vpu_irq_push(ctx, 0, reason);
    write_vpu_register(B9_BIT_INT_CLEAR, 1, ctx);
    write_vpu_register(B9_BIT_INT_REASON, 0, ctx);
    vpu_dbg(ctx, " product: 0x%08x intr_reason: 0x%08x\n", ctx->product_code, reason);
}

void vpu_handle_irq(struct vpu_drv_context *ctx)
{
    /* With a zero size the core's registers are neither read nor acknowledged, but the
       notification below still runs for reasons already queued. */
    if (!ctx->bit_firmware_info.size) {
        vpu_err(ctx, " :  bit_firmware_info[core].size is zero\n");
    } else {
        switch (ctx->product_code) {
        case VPU_PRODUCT_WAVE511:
        case VPU_PRODUCT_WAVE517:
        case VPU_PRODUCT_WAVE5_JX6:
            vpu_irq_wave5(ctx);
            break;
        case VPU_PRODUCT_WAVE627:
        case VPU_PRODUCT_WAVE677:
            vpu_irq_wave6(ctx);
            break;
        case VPU_PRODUCT_BODA955:
            vpu_irq_boda955(ctx);
            break;
        default:
            vpu_dbg(ctx, " Unknown product id : %08x\n", ctx->product_code);
            break;
        }
    }
    if (ctx->fasync_queue)
        kt4n_vesk_kill_fasync(ctx->fasync_queue);
    /* The flag is set before the wake-up, so a waiter cannot miss it. */
    for (int i = 0; i < VPU_MAX_NUM_INSTANCE; i++) {
        /* Looks at the FIFOs rather than at what this interrupt pushed, so a reason left over from
           an earlier interrupt also wakes its waiter. */
        if (!ctx->intr_kfifo[i] || kt4n_vesk_kfifo_is_empty(ctx->intr_kfifo[i]))
            continue;
        __atomic_store_n(&ctx->interrupt_flag[i], 1, __ATOMIC_RELEASE);
        if (ctx->interrupt_wait_q[i])
            kt4n_vesk_wake_up_interruptible(ctx->interrupt_wait_q[i]);
    }
}

/* True only when a whole 32-bit reason came out; takes the same lock as the push. */
static bool vpu_irq_pop(struct vpu_drv_context *ctx, uint32_t slot, uint32_t *reason)
{
    return kt4n_vesk_kfifo_out_spinlocked(ctx->intr_kfifo[slot], reason, sizeof(*reason),
                                          ctx->intr_kfifo_lock) == sizeof(*reason);
}

/* The masked value becomes a bool, so one matching bit is enough. An unknown product yields false,
   which keeps the wait going until its deadline. */
static bool vpu_reason_completes(struct vpu_drv_context *ctx, uint32_t reason)
{
    switch (ctx->product_code) {
    case VPU_PRODUCT_WAVE511:
    case VPU_PRODUCT_WAVE517:
    case VPU_PRODUCT_WAVE5_JX6:
    case VPU_PRODUCT_WAVE627:
    case VPU_PRODUCT_WAVE677:
        return reason & VPU_WAVE_INT_MASK;
    case VPU_PRODUCT_BODA955:
        return reason & B9_INT_DONE_MASK;
    default:
        vpu_err(ctx, "unsupport product_code:0x%x\n", ctx->product_code);
        return false;
    }
}

int vpu_wait_interruptible(struct vpu_drv_context *ctx, uint32_t slot)
{
    int64_t t0 = kt4n_vesk_ktime_get();

    if (slot >= VPU_MAX_NUM_INSTANCE || !ctx->intr_kfifo[slot]) {
        vpu_err(ctx, "interrupt slot %u out of range\n", slot);
        return -VESK_EINVAL;
    }
    for (;;) {
        uint32_t reason = 0;

        /* The FIFO is tried before sleeping, because a completion may have been queued before the
           caller arrived. */
        if (vpu_irq_pop(ctx, slot, &reason)) {
            vpu_dbg(ctx,
                    " Interrupt Remain : intr_inst_index=%d, intr_reason_in_q=0x%x, "
                    "interrupt_flag_in_q=%d\n",
                    (int)slot, reason, (int)ctx->interrupt_flag[slot]);
        } else {
            /* Each pass ends within a second, so the deadline below is
             * checked also while the flag stays set over an empty FIFO. */
            long left = 1;

            /* Without a wait queue left stays 1, so the FIFO is polled at once and the sleep at
               the end of the pass sets the pace. */
            if (ctx->interrupt_wait_q[slot])
                left = vesk_wait_event_interruptible_timeout(
                    ctx->interrupt_wait_q[slot],
                    __atomic_load_n(&ctx->interrupt_flag[slot], __ATOMIC_ACQUIRE) != 0,
                    kt4n_vesk_msecs_to_jiffies(VPU_WAIT_STEP_MS));
            if (!left) {
                vpu_warn(ctx, "vesk_wait_event_timeout timeout = %d instance_id:%d\n",
                         VPU_WAIT_STEP_MS, (int)slot);
            } else {
                /* Cleared before the pop: a completion that arrives in between sets the flag
                   again, whereas the opposite order could erase its signal. */
                __atomic_store_n(&ctx->interrupt_flag[slot], 0, __ATOMIC_RELEASE);
                vpu_irq_pop(ctx, slot, &reason);
            }
        }
        ctx->interrupt_reason[slot] = reason;
        /* Bit 31 is only logged; the mask test below still decides whether the wait ends. */
        if ((int32_t)reason < 0)
            vpu_err(ctx, "interrupt_flag:0x%x is negative value\n", reason);
        if (reason && vpu_reason_completes(ctx, reason)) {
            vpu_dbg(ctx, " inst_index(%d), interrupt_flag(%d), reason(0x%08llx)\n", (int)slot,
                    (int)ctx->interrupt_flag[slot], (unsigned long long)reason);
            /* Further reasons may still be queued. Clearing the flag does not lose them, since the
               next wait pops the FIFO first. */
            __atomic_store_n(&ctx->interrupt_flag[slot], 0, __ATOMIC_RELEASE);
            ctx->interrupt_reason[slot] = 0;
            return 0;
        }
        if (vpu_ms_since(t0) > VPU_WAIT_DEADLINE_MS) {
            vpu_err(ctx, "VDI_IOCTL_WAIT_INTERRUPT interruptible timeout instance_id:%d\n",
                    (int)slot);
            return -VESK_ETIME;
        }
        if (!ctx->interrupt_wait_q[slot])
            kt4n_vesk_msleep(VPU_WAIT_STEP_MS);
    }
}
