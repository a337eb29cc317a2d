/*
 * Command execution of a core. All register traffic runs on one exec thread
 * per core, so that synchronous commands (the caller waits) and
 * asynchronous ones (queued once their input fences signal) never
 * interleave on the hardware. Each created instance has a fence thread that
 * waits for the input fences; a DPC thread per core waits for the completion
 * interrupts of WAVE511, WAVE517 and WAVE677 commands and fetches their
 * results, so that the exec thread goes on with other instances.
 *
 * Every wait is bounded. A synchronous command or a marker whose waiter
 * gives up stays alive until the thread that runs it is done with it: such
 * messages are made here, carry their own copies of the caller's buffers,
 * and are freed by whichever of the two lets go last.
 */
#include "veskvpu_internal.h"

/* Capacity of one instance's fence queue. It holds message pointers, so with 8-byte pointers 4096
   bytes take 512 waiting messages; when it is full, vpu_submit_async_cmd refuses the next one
   instead of blocking the caller. */
#define VPU_FENCE_FIFO_BYTES 4096
/* Bound for one synchronous command and for one marker; vpu_wait_done applies it to both. */
#define VPU_SYNC_WAIT_MS 60000
/* Bound for each single fence, not for a whole message. The fences are waited for one after
   another, so a message with several slow inputs can hold up its instance's fence thread for a
   multiple of this. */
#define VPU_FENCE_WAIT_MS 10000
/* The exec, DPC and fence threads run this much above normal priority, so
 * that codec commands keep flowing under load. */
#define VPU_THREAD_NICE_DROP 10

/* The exec and DPC threads share this flag. The acquire load pairs with the release stores in
   vpu_start_exec_thread and vpu_stop_exec_thread. */
static bool vpu_stopping(struct vpu_drv_context *ctx)
{
    return __atomic_load_n(&ctx->exec_stop, __ATOMIC_ACQUIRE);
}

/* True for the products whose commands only get started on the exec thread and are finished by the
   DPC thread. For the others vpu_exec_async fetches the result itself or releases the message as
   soon as it has run. */
static bool vpu_has_dpc(uint32_t product)
{
    return product == VPU_PRODUCT_WAVE511 || product == VPU_PRODUCT_WAVE517 ||
           product == VPU_PRODUCT_WAVE677;
}

/* ---- Messages the driver makes ------------------------------------------ */

void vpu_put_cmd_message(struct cmd_message *msg)
{
    /* For messages made with kzalloc in this file only: a synchronous command or a marker.
       Messages passed to vpu_submit_async_cmd have no user count and are freed with vfree in
       vpu_release_cmd_message, so the two ways of freeing must not be mixed. */
    if (!kt4n_vesk_atomic_dec_and_test(&msg->users))
        return;
    /* The semaphores go only with the last reference. The running thread raises one and then drops
       its reference, so a waiter that wakes at once and lets go first cannot free the semaphore
       while it is still being raised. */
    if (msg->done)
        kt4n_vesk_sema_free(msg->done);
    if (msg->marker)
        kt4n_vesk_sema_free(msg->marker);
    kt4n_vesk_kfree((void *)(uintptr_t)msg->cmd.cmd_buf);
    kt4n_vesk_kfree((void *)(uintptr_t)msg->cmd.mirror_buf);
    kt4n_vesk_kfree(msg);
}

/* Byte sizes of a synchronous record's two buffers. A result command
 * carries the result record (cmd_size bytes) and the user's result stream
 * (mirror_size words); any other command its stream (cmd_size words) and
 * mirror (mirror_size bytes). */
static void vpu_sync_sizes(const vpu_sync_cmd_info_t *cmd, uint8_t result, size_t *stream,
                           size_t *mirror)
{
    *stream = result ? cmd->cmd_size : (size_t)cmd->cmd_size * 4;
    *mirror = result ? (size_t)cmd->mirror_size * 4 : cmd->mirror_size;
}

/* Copies n bytes into new kernel memory. NULL alone does not mean an error: a null source or zero
   length also gives NULL and leaves the flag as it was. The flag is set on a failed allocation and
   never cleared, so one flag can cover several calls. */
static void *vpu_dup(uint64_t src, size_t n, bool *failed)
{
    void *p;

    if (!src || !n)
        return NULL;
    p = kt4n_vesk_kmalloc_kernel(n);
    if (!p)
        *failed = true;
    else
        kt4n_vesk_memcpy(p, (const void *)(uintptr_t)src, n);
    return p;
}

/* Takes the message out of its queue if no thread has taken it yet. */
static bool vpu_unqueue(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    struct vesk_list_head *head = &ctx->cmd_queue[msg->instance];
    bool found = false;

    kt4n_vesk_spin_lock(ctx->cmd_queue_lock[msg->instance]);
    /* The search under the queue lock settles who owns the queue's reference. If the message is
       found, the caller has it and the exec thread will not see it; if not, the exec thread has
       already taken it and will drop the reference itself. The caller must hold its own reference,
       or msg could be gone by now. */
    for (struct vesk_list_head *n = head->next; n != head; n = n->next)
        if (n == &msg->link) {
            vesk_list_del_init(&msg->link);
            found = true;
            break;
        }
    kt4n_vesk_spin_unlock(ctx->cmd_queue_lock[msg->instance]);
    return found;
}

/* Appends to the instance's queue and wakes the exec thread. The counter goes up under the same
   lock as the insertion, so the exec thread cannot take the message and count it down before it
   was counted up. */
static void vpu_queue(struct vpu_drv_context *ctx, struct cmd_message *msg, vesk_atomic64_t *ctr)
{
    kt4n_vesk_spin_lock(ctx->cmd_queue_lock[msg->instance]);
    vesk_list_add_tail(&msg->link, &ctx->cmd_queue[msg->instance]);
    kt4n_vesk_atomic64_add(ctr, 1);
    kt4n_vesk_spin_unlock(ctx->cmd_queue_lock[msg->instance]);
    if (ctx->exec_wait_q)
        kt4n_vesk_wake_up(ctx->exec_wait_q);
}

/* Waits for a driver-made message to be run; false after the time-out, when
 * the message is left to the thread that still holds it. */
static bool vpu_wait_done(struct vpu_drv_context *ctx, struct cmd_message *msg,
                          struct vesk_semaphore *sem, vesk_atomic64_t *ctr)
{
    /* A return of 0 means the semaphore was raised in time; anything else counts as giving up. */
    if (kt4n_vesk_down_timeout(sem, (long)kt4n_vesk_msecs_to_jiffies(VPU_SYNC_WAIT_MS)) == 0)
        return true;
    vpu_err(ctx, "instance %d: command type %d not run after %d ms\n", (int)msg->instance,
            (int)msg->cmd.cmd_type, VPU_SYNC_WAIT_MS);
    /* Still queued means nobody will run it, so the exec thread's part is done here: lower the
       counter and drop the queue's reference. If it was already taken, the exec thread does both
       when it finishes. The caller keeps its own reference either way. */
    if (vpu_unqueue(ctx, msg)) {
        kt4n_vesk_atomic64_add(ctr, -1);
        vpu_put_cmd_message(msg); /* the queue's reference */
    }
    return false;
}

/* ---- Synchronous commands -------------------------------------------------- */

void vpu_exec_sync_cmd(struct vpu_drv_context *ctx, const vpu_sync_cmd_info_t *cmd,
                       uint32_t instance, uint8_t result)
{
    struct open_instance_record *rec = NULL;
    uint32_t type = (uint32_t)cmd->cmd_type, status = 0;
    struct cmd_message *msg;
    size_t stream, mirror;
    bool failed = false;

    kt4n_vesk_spin_lock(ctx->inst_list_lock);
    for (struct vesk_list_head *n = ctx->inst_list.next; n != &ctx->inst_list; n = n->next) {
        struct open_instance_record *r = vesk_list_entry(n, struct open_instance_record, link);

        if (r->inst_idx == instance) {
            rec = r;
            status = r->status;
            break;
        }
    }
    kt4n_vesk_spin_unlock(ctx->inst_list_lock);
    /* The range check matters even when a record was found, since instance indexes the command
       queues, their locks and the fence slots below. */
    if (!rec || instance >= VPU_MAX_NUM_INSTANCE) {
        vpu_err(ctx, "instance_id %d not opened\n", (int)instance);
        return;
    }
    /* The fence thread is set up before the starting command is run, so asynchronous commands can
       be accepted as soon as the instance exists. Without a running thread, vpu_submit_async_cmd
       turns them away. */
    if (vpu_cmd_starts_instance(type)) {
        vpu_fence_thread_init(ctx, instance);
        rec->status = VPU_INST_CREATED;
    } else if (vpu_cmd_ends_instance(type)) {
        /* Only a created instance can be ended. A second ending command finds VPU_INST_DESTROYED
           and stops here, before the fence thread would be torn down again. */
        if (status != VPU_INST_CREATED) {
            vpu_err(ctx, "instance_id %d not created status %d\n", (int)instance, (int)status);
            return;
        }
        /* The order matters. Stopping the fence thread first means no more asynchronous commands
           can reach the command queue; the marker then waits for those already there to pass the
           exec and DPC stages. The other way round, the fence thread could queue a command behind
           the marker, and it would run after the instance was ended. */
        vpu_fence_thread_deinit(ctx, instance);
        vpu_sync_dpc_thread(ctx, instance);
        rec->status = VPU_INST_DESTROYED;
    }

    /* Zeroed memory is relied on: marker stays NULL, which tells this message from a marker, and
       both semaphore pointers can be tested in vpu_put_cmd_message even after a partial set-up. */
    msg = kt4n_vesk_kzalloc_kernel(sizeof(*msg));
    if (!msg) {
        vpu_err(ctx, "sync_cmd.sem kzalloc failed\n");
        return;
    }
    /* With cmd_size 100 and mirror_size 64, a normal command copies 400 bytes of stream and 64 of
       mirror, while a result command copies 100 and 256. */
    vpu_sync_sizes(cmd, result, &stream, &mirror);
    msg->sync = 1;
    msg->cmd = *cmd;
    /* The record is copied whole, then both addresses are replaced by private copies. The exec
       thread thus never touches the caller's buffers, which may be gone if the wait below times
       out while the command is still running. */
    msg->cmd.cmd_buf = (uint64_t)(uintptr_t)vpu_dup(cmd->cmd_buf, stream, &failed);
    msg->cmd.mirror_buf = (uint64_t)(uintptr_t)vpu_dup(cmd->mirror_buf, mirror, &failed);
    msg->result = result;
    msg->cmd_type = type;
    msg->time_stamp = kt4n_vesk_clockmonotonic_raw();
    msg->instance = instance;
    msg->done = kt4n_vesk_sema_alloc(0);
    /* One reference for the queue, which passes to the exec thread when it takes the message, and
       one for this function. */
    kt4n_vesk_atomic_write(&msg->users, 2);
    if (failed || !msg->done) {
        vpu_err(ctx, "sync_cmd.sem kzalloc failed\n");
        /* The message was never queued, so the second reference has no holder; with the count at 1
           the next put frees everything made so far. */
        kt4n_vesk_atomic_write(&msg->users, 1);
        vpu_put_cmd_message(msg);
        return;
    }
    vpu_queue(ctx, msg, &ctx->sync_pending);
    /* Nothing is copied back after a time-out: the exec thread may still be writing to the private
       copies, and the caller's buffers stay as they were. */
    if (vpu_wait_done(ctx, msg, msg->done, &ctx->sync_pending)) {
        /* Back into the caller's buffers: the mirror, or a result record. */
        if (result && cmd->cmd_buf && stream)
            kt4n_vesk_memcpy((void *)(uintptr_t)cmd->cmd_buf,
                             (const void *)(uintptr_t)msg->cmd.cmd_buf, stream);
        else if (!result && cmd->mirror_buf && mirror)
            kt4n_vesk_memcpy((void *)(uintptr_t)cmd->mirror_buf,
                             (const void *)(uintptr_t)msg->cmd.mirror_buf, mirror);
    }
    vpu_put_cmd_message(msg);
}

/* Waits until the asynchronous commands queued so far for this instance are through. It queues an
   empty message with a marker semaphore, which takes the same way as a real command: the
   instance's queue, the exec thread, and on products with a DPC stage the DPC queue. Both queues
   keep their order, so when the marker is released the commands ahead of it have left those
   stages. The wait is bounded, so a return alone does not prove that they have. */
void vpu_sync_dpc_thread(struct vpu_drv_context *ctx, uint32_t instance)
{
    struct cmd_message *msg;

    if (instance >= VPU_MAX_NUM_INSTANCE)
        return;
    msg = kt4n_vesk_kzalloc_kernel(sizeof(*msg));
    if (msg)
        msg->marker = kt4n_vesk_sema_alloc(0);
    if (!msg || !msg->marker) {
        vpu_err(ctx, "async_cmd.sem kzalloc failed\n");
        kt4n_vesk_kfree(msg);
        return;
    }
    /* The marker needs a submission time because vpu_pick compares it with the heads of the other
       instances. cmd_size and sync stay 0, which sends it down the asynchronous path without
       touching the hardware. */
    msg->time_stamp = kt4n_vesk_clockmonotonic_raw();
    msg->instance = instance;
    kt4n_vesk_atomic_write(&msg->users, 2);
    vpu_dbg(ctx, "synchronize async_cmd in\n");
    vpu_queue(ctx, msg, &ctx->async_pending);
    vpu_wait_done(ctx, msg, msg->marker, &ctx->async_pending);
    vpu_put_cmd_message(msg);
    vpu_dbg(ctx, "synchronize async_cmd out\n");
}

/* ---- Release --------------------------------------------------------------- */

static void vpu_write_timestamp(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    /* The record receives the submission time and the current time as two 64-bit values at offsets
       8 and 16, so it ends at byte 24. That is the smallest ts_map_size vpu_async_msg_fault lets
       through when the record has to be mapped here. */
    uint64_t words[2] = {msg->time_stamp, kt4n_vesk_clockmonotonic_raw()};
    uint8_t *map = NULL, *rec = msg->ts_va;

    if (!rec) {
        map = kt4n_vesk_ioremap_nocache(msg->ts_phys, msg->ts_map_size);
        if (!map) {
            vpu_err(ctx, "kt4n_vesk_ioremap_nocache failed phys_addr:0x%llx size:%d\n",
                    (unsigned long long)msg->ts_phys, (int)msg->ts_map_size);
            return;
        }
        rec = map;
    }
    kt4n_vesk_memcpy(rec + 8, words, sizeof(words));
    if (map)
        kt4n_vesk_iounmap(map);
}

/* The end of every asynchronous message, whether it ran, failed or was dropped. The fences are
   signalled in all these cases, so that whoever waits on them is not left hanging; a failure shows
   in inst_error or the log, not in the fences. The message is freed, so callers must not use it
   afterwards. */
void vpu_release_cmd_message(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    if (!msg) {
        vpu_err(ctx, "p_cmd_message is NULL\n");
        return;
    }
    /* A marker belongs to its waiter: wake it and let go. */
    if (msg->marker) {
        /* The marker is raised before the reference is dropped; the waiter's own reference is a
           separate one, and the last put frees the message. */
        kt4n_vesk_up(msg->marker);
        vpu_put_cmd_message(msg);
        return;
    }
    /* The time stamps are written before the fence is signalled, so a reader woken by the fence
       finds the record complete. */
    if (msg->main_fence) {
        if (msg->ts_requested)
            vpu_write_timestamp(ctx, msg);
        vpu_dma_buf_signal(-1, 0, (uint64_t)(uintptr_t)msg->main_fence);
        vpu_dbg(ctx, "fence signaled time_cost\n");
    }
    /* References whose fence was handed to a wave6 buffer record have had it set to 0 and are
       skipped, so that it is not signalled from both places. */
    for (int i = 0; i < VPU_ASYNC_MAX_REFS; i++)
        if (msg->refs[i].fence) {
            vpu_dma_buf_signal(-1, 0, msg->refs[i].fence);
            vpu_dbg(ctx, "fence signaled\n");
        }
    if (msg->result_fence) {
        vpu_dma_buf_signal(-1, 0, msg->result_fence);
        vpu_dbg(ctx, "fence result signaled\n");
    }
    kt4n_vesk_vfree((void *)(uintptr_t)msg->cmd.cmd_buf);
    kt4n_vesk_vfree(msg);
}

/* ---- Fence threads ---------------------------------------------------------- */

struct fence_thread_msg {
    struct vpu_drv_context *ctx;
    uint32_t instance;
};

static struct cmd_message *vpu_fence_pop(struct vpu_fence_slot *slot)
{
    struct cmd_message *msg = NULL;

    if (kt4n_vesk_kfifo_out_spinlocked(slot->instance_fence_processed_q, &msg, sizeof(msg),
                                       slot->instance_fence_processed_q_lock) != sizeof(msg))
        return NULL;
    return msg;
}

/* Waits for the input fences of a message; false when one never signals. */
static bool vpu_wait_inputs(struct vpu_drv_context *ctx, struct cmd_message *msg,
                            struct vpu_wave6_buf *buf)
{
    /* Fences are waited for in turn on the instance's own thread, which keeps the instance's
       messages in submission order and lets other instances go on meanwhile. */
    bool wave6 =
        ctx->product_code == VPU_PRODUCT_WAVE627 || ctx->product_code == VPU_PRODUCT_WAVE677;

    for (int i = 0; i < VPU_ASYNC_MAX_REFS; i++) {
        struct vpu_cmd_buffer_ref *ref = &msg->refs[i];

        if (!ref->fence)
            continue;
        /* A reference marked no_wait skips only the wait. Its fence is still signalled at release
           or handed to the buffer record below. */
        if (!ref->no_wait && vpu_dma_buf_wait(-1, ref->fence, ref->fence_arg, VPU_FENCE_WAIT_MS)) {
            vpu_err(ctx, "instance %d: input fence %d not signalled in %d ms\n", (int)msg->instance,
                    i, VPU_FENCE_WAIT_MS);
            return false;
        }
        /* The reference keeps its position i in the record, and index takes the buf_idx of the
           last one moved. If none is moved, index stays -1, from which vpu_fence_handle sees that
           the record is not needed. */
        if (wave6 && ref->kind == 1 && ref->buf_idx >= 0 && buf) {
            buf->index = ref->buf_idx;
            buf->refs[i] = *ref;
            ref->fence = 0; /* the buffer record signals it now */
        }
    }
    if (msg->result_fence &&
        vpu_dma_buf_wait(-1, msg->result_fence, msg->result_fence_arg, VPU_FENCE_WAIT_MS)) {
        vpu_err(ctx, "instance %d: result fence not signalled in %d ms\n", (int)msg->instance,
                VPU_FENCE_WAIT_MS);
        return false;
    }
    return true;
}

/* Runs on the fence thread and passes the message on exactly once: to the command queue when its
   inputs are ready, or to vpu_release_cmd_message when one of them timed out. */
static void vpu_fence_handle(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    struct vpu_wave6_buf *buf = NULL;
    uint32_t inst = msg->instance;
    bool ready = true;

    /* A failed allocation is not fatal here: with buf NULL, vpu_wait_inputs leaves the fences in
       the message and they are signalled at its release. */
    if (ctx->product_code == VPU_PRODUCT_WAVE627) {
        buf = kt4n_vesk_vzalloc(sizeof(*buf));
        if (!buf)
            vpu_err(ctx, "p_buffer_message vzalloc failed\n");
        else
            buf->index = -1;
    }
    vpu_trace(ctx, inst, msg->proc_num, "fence_s");
    if (!msg->sync) {
        ready = vpu_wait_inputs(ctx, msg, buf);
        if (buf && buf->index < 0) {
            kt4n_vesk_vfree(buf);
        } else if (buf) {
            /* The record is listed even if a later fence timed out, because the fences moved into
               it are no longer in the message and its release would not signal them. It is listed
               before the message is queued, so it is in place when the exec thread runs the
               command. */
            kt4n_vesk_spin_lock(ctx->wave6_buf_lock[inst]);
            vesk_list_add_tail(&buf->link, &ctx->wave6_buf_list[inst]);
            kt4n_vesk_spin_unlock(ctx->wave6_buf_lock[inst]);
        }
        vpu_trace(ctx, inst, msg->proc_num, "fence_e");
    } else if (buf) {
        kt4n_vesk_vfree(buf);
    }
    if (!ready) {
        vpu_release_cmd_message(ctx, msg);
        return;
    }
    vpu_queue(ctx, msg, &ctx->async_pending);
}

/* One such thread runs for each created instance. It owns the start record and frees it on the way
   out, so vpu_fence_thread_init must not touch that record once the thread exists. */
static int vpu_fence_wait_thread(void *data)
{
    struct fence_thread_msg *start = data;
    struct vpu_drv_context *ctx = start->ctx;
    uint32_t inst = start->instance;
    struct vpu_fence_slot *slot = &ctx->fence_slot[inst];

    kt4n_vesk_set_user_nice(kt4n_vesk_task_nice() - VPU_THREAD_NICE_DROP);
    vpu_dbg(ctx, "starting  exec thread... inst_index:%d\n", (int)inst);
    for (;;) {
        struct cmd_message *msg;

        vesk_wait_event_interruptible(slot->vpu_fence_thread_wq,
                                      kt4n_vesk_atomic64_read(&slot->pending) > 0 ||
                                          __atomic_load_n(&slot->stop, __ATOMIC_ACQUIRE));
        /* Stop is tested before any work is taken, so messages still waiting at a stop are not
           sent to the hardware; the loop at the end deals with them. */
        if (__atomic_load_n(&slot->stop, __ATOMIC_ACQUIRE))
            break;
        kt4n_vesk_atomic64_add(&slot->pending, -1);
        msg = vpu_fence_pop(slot);
        if (!msg) {
            vpu_err(ctx, "null async_cmd\n");
            continue;
        }
        vpu_fence_handle(ctx, msg);
    }
    vpu_dbg(ctx, "%s: stopping exec thread... inst_index:%d\n", __func__, (int)inst);
    /* What is left is released rather than run, which signals its fences and frees it. */
    while (kt4n_vesk_atomic64_read(&slot->pending) > 0) {
        struct cmd_message *msg;

        kt4n_vesk_atomic64_add(&slot->pending, -1);
        msg = vpu_fence_pop(slot);
        if (!msg)
            vpu_err(ctx, "null async_cmd\n");
        else
            vpu_release_cmd_message(ctx, msg);
    }
    kt4n_vesk_kfree(start);
    return 0;
}

/* Also serves as the clean-up for a failed vpu_fence_thread_init, so any of the slot's members may
   still be unset. The pointers are cleared after freeing, which makes vpu_submit_async_cmd refuse
   the slot and lets a later create start afresh. */
void vpu_fence_thread_deinit(struct vpu_drv_context *ctx, uint32_t instance)
{
    struct vpu_fence_slot *slot;

    if (instance >= VPU_MAX_NUM_INSTANCE) {
        vpu_err(ctx, " vpu_drv_ctx is null or instance %d out of range\n", (int)instance);
        return;
    }
    slot = &ctx->fence_slot[instance];
    __atomic_store_n(&slot->stop, 1, __ATOMIC_RELEASE);
    if (slot->vpu_fence_thread_wq)
        kt4n_vesk_wake_up_all(slot->vpu_fence_thread_wq);
    /* The thread has to be stopped before the waitqueue, lock and fifo are freed, since it uses
       all three until it returns, the final draining included. */
    if (slot->task) {
        kt4n_vesk_task_stop(slot->task);
        slot->task = NULL;
    }
    kt4n_vesk_waitqueue_head_free(slot->vpu_fence_thread_wq);
    slot->vpu_fence_thread_wq = NULL;
    kt4n_vesk_spinlock_free(slot->instance_fence_processed_q_lock);
    slot->instance_fence_processed_q_lock = NULL;
    kt4n_vesk_kfifo_free(slot->instance_fence_processed_q);
    slot->instance_fence_processed_q = NULL;
}

int vpu_fence_thread_init(struct vpu_drv_context *ctx, uint32_t instance)
{
    struct vpu_fence_slot *slot;
    struct fence_thread_msg *start;
    struct vesk_task *task;

    if (instance >= VPU_MAX_NUM_INSTANCE) {
        vpu_err(ctx, " vpu_drv_ctx is null or instance %d out of range\n", (int)instance);
        return -1;
    }
    slot = &ctx->fence_slot[instance];
    if (slot->task) /* a second create: the thread runs already */
        return 0;
    /* A slot that was used before still has stop set to 1 from its teardown; left so, the new
       thread would quit at once. */
    slot->stop = 0;
    kt4n_vesk_atomic64_write(&slot->pending, 0);
    slot->vpu_fence_thread_wq = kt4n_vesk_waitqueue_head_alloc();
    if (!slot->vpu_fence_thread_wq) {
        vpu_err(ctx, "instance %d vpu_fence_thread_wq kt4n_vesk_waitqueue_head_alloc failed\n",
                (int)instance);
        goto fail;
    }
    slot->instance_fence_processed_q_lock = kt4n_vesk_spinlock_alloc();
    if (!slot->instance_fence_processed_q_lock) {
        vpu_err(ctx,
                "instance %d instance_fence_processed_q_lock kt4n_vesk_spinlock_alloc failed\n",
                (int)instance);
        goto fail;
    }
    slot->instance_fence_processed_q = kt4n_vesk_kfifo_alloc(VPU_FENCE_FIFO_BYTES);
    if (!slot->instance_fence_processed_q) {
        vpu_err(ctx, "instance %d kfifo_alloc failed error:%d\n", (int)instance, -VESK_ENOMEM);
        goto fail;
    }
    start = kt4n_vesk_kzalloc_kernel(sizeof(*start));
    if (!start) {
        vpu_err(ctx, "instance %d fence_thread_msg kzalloc failed\n", (int)instance);
        goto fail;
    }
    start->ctx = ctx;
    start->instance = instance;
    task =
        kt4n_vesk_task_create(vpu_fence_wait_thread, start, "vpu_fence_thread_%d", (int)instance);
    if (kt4n_vesk_is_err_or_null(task)) {
        vpu_err(ctx, "vpu_instance_fence_thread inst_idx:%d kthread_create failed: %d\n",
                (int)instance, (int)kt4n_vesk_ptr_err(task));
        kt4n_vesk_kfree(start);
        goto fail;
    }
    /* Set last, as it marks the slot as ready: vpu_submit_async_cmd tests it, and a failure before
       this point leaves it NULL so that the teardown does not try to stop a thread. */
    slot->task = task;
    return 0;
fail:
    vpu_fence_thread_deinit(ctx, instance);
    return -1;
}

/* ---- Submission of asynchronous commands ------------------------------------ */

static uint32_t vpu_result_mirror_bytes(const struct vpu_drv_context *ctx)
{
    uint32_t cmd, mirror;

    vpu_get_cmd_mirror_buffer_size((struct vpu_drv_context *)ctx, &cmd, &mirror);
    return ctx->product_code == VPU_PRODUCT_BODA955 ? 2048 : mirror;
}

/* A buffer the driver will write through its CPU address (or DMA to, for
 * device-only memory) must be the file's or the VPU zone's, whole. */
static bool vpu_msg_buffer_ok(struct vpu_drv_context *ctx, void *filp, const vpudrv_buffer_t *vb,
                              const void *kernel_va, uint64_t bytes)
{
    if (kernel_va)
        return bytes <= vb->size; /* the glue's own mapping of it */
    if (bytes > vb->size)
        return false;
    /* The address to check follows from the memory: the device address for invisible memory, the
       physical address for memory the CPU can map. The last argument tells the range check which
       of the two it gets. */
    if (vb->domain & VPU_DOMAIN_INVISIBLE)
        return vpu_vram_range_allowed(ctx, filp, vb->dev_addr, bytes, true);
    return vpu_vram_range_allowed(ctx, filp, vb->phys_addr, bytes, false);
}

/* Returns the name of the first buffer that fails, for the log, or NULL when all are fine. It runs
   before the message is queued, so a bad address is refused before any thread could write through
   it. */
static const char *vpu_async_msg_fault(struct vpu_drv_context *ctx, const struct cmd_message *m)
{
    bool encoder = vpu_get_type(ctx->product_code) == 2;

    if (m->result_fence && m->result_buf.size) {
        /* The larger of the two possible writes must fit. On BODA955 with a result_cmd_size of 600
           words, that is the larger of 2048 and 2400 bytes, so 2400 are checked. */
        uint64_t bytes =
            kt4n_vesk_max((uint64_t)vpu_result_mirror_bytes(ctx), (uint64_t)m->result_cmd_size * 4);

        if (!vpu_msg_buffer_ok(ctx, m->filp, &m->result_buf, m->result_va, bytes))
            return "result buffer";
    }
    if (m->output.size || m->output.phys_addr || m->output.dev_addr) {
        /* Encoders get a 48-byte record; decoders a picture by DMA, which
         * checks the device addresses again. */
        uint64_t bytes = encoder ? 48 : m->output.size;

        if (encoder ? !vpu_msg_buffer_ok(ctx, m->filp, &m->output, m->output_va, bytes)
                    : !vpu_vram_range_allowed(ctx, m->filp, m->output.dev_addr, bytes, true))
            return "output buffer";
    }
    if (m->ts_requested && !m->ts_va &&
        (m->ts_map_size < 24 ||
         !vpu_vram_range_allowed(ctx, m->filp, m->ts_phys, m->ts_map_size, false)))
        return "timestamp record";
    return NULL;
}

/* Hands a message to its instance's fence thread and returns without waiting. A negative return
   leaves the message with the caller, as nothing here frees it; after 0 it belongs to the driver's
   threads. */
int vpu_submit_async_cmd(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    struct vpu_fence_slot *slot;
    const char *fault;

    if (msg->instance >= VPU_MAX_NUM_INSTANCE) {
        vpu_err(ctx, " instance %d out of range\n", (int)msg->instance);
        return -VESK_EINVAL;
    }
    fault = vpu_async_msg_fault(ctx, msg);
    if (fault) {
        vpu_err(ctx, "instance %d: async command refused: %s outside the caller's memory\n",
                (int)msg->instance, fault);
        return -VESK_EFAULT;
    }
    slot = &ctx->fence_slot[msg->instance];
    if (!slot->task || !slot->instance_fence_processed_q) {
        vpu_err(ctx, "instance %d has no fence thread\n", (int)msg->instance);
        return -VESK_EINVAL;
    }
    msg->sync = 0;
    /* Taken before the input fences are waited for, so vpu_pick orders commands by when they were
       submitted and not by when their inputs became ready. */
    msg->time_stamp = kt4n_vesk_clockmonotonic_raw();
    if (kt4n_vesk_kfifo_in_spinlocked(slot->instance_fence_processed_q, &msg, sizeof(msg),
                                      slot->instance_fence_processed_q_lock) != sizeof(msg)) {
        vpu_err(ctx, "instance %d: fence queue full\n", (int)msg->instance);
        return -VESK_EINVAL;
    }
    /* Counted only after the pointer is in the fifo; a thread woken by the count would otherwise
       find nothing to pop. From here on the message may be released at any moment, so msg is not
       used again. */
    kt4n_vesk_atomic64_add(&slot->pending, 1);
    kt4n_vesk_wake_up(slot->vpu_fence_thread_wq);
    return 0;
}

/* ---- Exec thread ------------------------------------------------------------ */

/* The queued head with the smallest submission time; on a tie the higher
 * instance. */
static struct cmd_message *vpu_pick(struct vpu_drv_context *ctx)
{
    struct cmd_message *best = NULL;
    uint32_t best_inst = 0;

    for (uint32_t i = 0; i < VPU_MAX_NUM_INSTANCE; i++) {
        struct vesk_list_head *head = &ctx->cmd_queue[i];

        if (!ctx->cmd_queue_lock[i])
            continue;
        kt4n_vesk_spin_lock(ctx->cmd_queue_lock[i]);
        if (!vesk_list_empty(head)) {
            struct cmd_message *m = vesk_list_entry(head->next, struct cmd_message, link);

            /* Only queue heads are compared, so commands of one instance keep their order. With
               heads stamped 100 on instance 0, 90 on instance 2 and 90 on instance 5, the choice
               moves from 0 to 2 and then, as the test accepts equal times, to 5. */
            if (!best || m->time_stamp <= best->time_stamp) {
                best = m;
                best_inst = i;
            }
        }
        kt4n_vesk_spin_unlock(ctx->cmd_queue_lock[i]);
    }
    if (!best)
        return NULL;
    /* Only this thread takes heads, so the choice is still the head. */
    kt4n_vesk_spin_lock(ctx->cmd_queue_lock[best_inst]);
    vesk_list_del_init(&best->link);
    kt4n_vesk_spin_unlock(ctx->cmd_queue_lock[best_inst]);
    return best;
}

/* Must run while the core lock is still held, because the return registers describe the command
   that ran last. A failure is noted in inst_error for the instance; products not named here are
   not checked. */
static void vpu_check_sync_outcome(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    uint32_t type = msg->cmd_type;

    if (ctx->product_code == VPU_PRODUCT_WAVE511 || ctx->product_code == VPU_PRODUCT_WAVE517) {
        if (!read_vpu_register(W5_RET_SUCCESS, ctx)) {
            vpu_err(ctx, "sync_command cmd_type:%d (W5_RET_FAILED) failed(%d) REASON CODE(%08x)\n",
                    (int)type, 0, read_vpu_register(W5_RET_FAIL_REASON, ctx));
            ctx->inst_error[msg->instance] = 1;
        }
    } else if (ctx->product_code == VPU_PRODUCT_WAVE677) {
        if (!read_vpu_register(W6_RET_SUCCESS, ctx)) {
            vpu_err(ctx, "sync_command cmd_type:%d (W677_RET_FAILED) failed REASON CODE(%08x)\n",
                    (int)type, read_vpu_register(W6_RET_FAIL_REASON, ctx));
            ctx->inst_error[msg->instance] = 1;
        }
    }
}

static void vpu_exec_sync(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    int ret;

    /* A command of size 0 touches no hardware but is completed like any other, so its waiter still
       wakes. */
    if (msg->cmd.cmd_size) {
        ret = vdi_lock(0, msg->instance, VPU_LOCK_CORE, ctx);
        if (ret) {
            vpu_err(ctx, "%s vdi_lock failed sync_command ret:%d\n", __func__, ret);
        } else {
            if (msg->result) {
                veskvpu_handle_result_sync_cmd(ctx, msg);
            } else {
                vpu_cmd_exec(ctx, (const uint32_t *)(uintptr_t)msg->cmd.cmd_buf,
                             (uint8_t *)(uintptr_t)msg->cmd.mirror_buf, msg->cmd.cmd_size,
                             msg->cmd.mirror_size, msg->cmd_type, msg);
                vpu_check_sync_outcome(ctx, msg);
                vpu_special_handle_sync_command(&msg->cmd, ctx, msg->instance);
            }
            vdi_unlock(0, msg->instance, VPU_LOCK_CORE, ctx);
        }
    }
    kt4n_vesk_atomic64_add(&ctx->sync_pending, -1);
    vpu_dbg(ctx, "%d sync out\n", (int)msg->instance);
    vpu_trace(ctx, msg->instance, msg->proc_num, "exec_e");
    /* Reached whether or not the core lock was obtained, so the waiter does not have to sit out
       the time-out. The put then drops the reference that came from the queue, after which msg may
       be gone. */
    kt4n_vesk_up(msg->done);
    vpu_put_cmd_message(msg);
}

/* Checks an executed asynchronous command; false when the core refused it. */
static bool vpu_async_outcome_ok(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    switch (ctx->product_code) {
    case VPU_PRODUCT_WAVE511:
    case VPU_PRODUCT_WAVE517:
        if (!read_vpu_register(W5_RET_SUCCESS, ctx)) {
            uint32_t code = read_vpu_register(W5_RET_FAIL_REASON, ctx);

            /* For reason 1 a further register is logged, which narrows down why the command could
               not be queued. */
            if (code == 1)
                vpu_err(ctx, "QUEUE_FAIL_REASON =0x%x\n",
                        read_vpu_register(W5_CMD_INSTANCE_INFO, ctx));
            vpu_err(ctx, "async_command cmd_type:%d (W5_RET_FAILED) failed(%d) REASON CODE(%08x)\n",
                    (int)msg->cmd_type, 0, code);
            return false;
        }
        return true;
    case VPU_PRODUCT_WAVE677:
        if (!read_vpu_register(W6_RET_SUCCESS, ctx)) {
            vpu_err(ctx, "sync_command cmd_type:%d (W677_RET_FAILED) failed REASON CODE(%08x)\n",
                    (int)msg->cmd_type, read_vpu_register(W6_RET_FAIL_REASON, ctx));
            return false;
        }
        return true;
    default:
        return true;
    }
}

/* Passes a started command, or a marker, to the DPC thread. After a successful push that thread
   may release the message at once, so it is not used here again. If the fifo is full, the release
   signals the fences or wakes the marker's waiter. */
static void vpu_to_dpc(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    unsigned in =
        kt4n_vesk_kfifo_in_spinlocked(ctx->dpc_kfifo, &msg, sizeof(msg), ctx->dpc_kfifo_lock);

    if (in != sizeof(msg)) {
        vpu_err(ctx, "dpc queue full, instance %d\n", (int)msg->instance);
        vpu_release_cmd_message(ctx, msg);
        return;
    }
    kt4n_vesk_atomic64_add(&ctx->dpc_pending, 1);
    kt4n_vesk_wake_up(ctx->dpc_wait_q);
}

/* Runs one asynchronous message and gives it away on each path: to a result function, to the DPC
   queue or to vpu_release_cmd_message. async_pending is lowered once at the end, whichever path
   was taken. */
static void vpu_exec_async(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    uint32_t product = ctx->product_code;
    /* The result paths release the message: keep what is needed after. */
    uint32_t inst = msg->instance, proc = msg->proc_num;
    int ret;

    if (msg->cmd.cmd_size) {
        vpu_dbg(ctx, "%d async in\n", (int)msg->instance);
        ret = vdi_lock(0, inst, VPU_LOCK_CORE, ctx);
        if (ret) {
            vpu_err(ctx, "%s vdi_lock failed async_command ret:%d\n", __func__, ret);
            vpu_release_cmd_message(ctx, msg);
            goto out;
        }
        vpu_cmd_exec(ctx, (const uint32_t *)(uintptr_t)msg->cmd.cmd_buf, NULL, msg->cmd.cmd_size, 0,
                     0, msg);
        /* WAVE627 and BODA955 fetch the result right here with the core lock held, so no other
           command can start on the core before this one's result is read. */
        if (product == VPU_PRODUCT_WAVE627) {
            veskvpu_wave627_enc_get_result(ctx, msg);
            vdi_unlock(0, inst, VPU_LOCK_CORE, ctx);
            goto out;
        }
        if (product == VPU_PRODUCT_BODA955) {
            veskvpu_boda955_dec_get_result(ctx, msg);
            vdi_unlock(0, inst, VPU_LOCK_CORE, ctx);
            goto out;
        }
        /* A refused command will not bring a completion interrupt, so it must not go to the DPC
           thread, which would wait for one; it is released here instead. */
        if (!vpu_async_outcome_ok(ctx, msg)) {
            ctx->inst_error[inst] = 1;
            vpu_dbg(ctx, "%d async out\n", (int)inst);
            vdi_unlock(0, inst, VPU_LOCK_CORE, ctx);
            vpu_release_cmd_message(ctx, msg);
            goto out;
        }
        vpu_dbg(ctx, "%d async out\n", (int)msg->instance);
        /* The lock is dropped once the command is accepted, not when it is finished. That is what
           lets other instances submit while the DPC thread waits. */
        vdi_unlock(0, inst, VPU_LOCK_CORE, ctx);
    }
    if (vpu_has_dpc(product))
        vpu_to_dpc(ctx, msg);
    else
        /* No DPC stage (WAVE627 and BODA955 markers, and every message of
         * the jx6 core): done once it has run. */
        vpu_release_cmd_message(ctx, msg);
out:
    kt4n_vesk_atomic64_add(&ctx->async_pending, -1);
    vpu_trace(ctx, inst, proc, "exec_e");
    vpu_dbg(ctx, "%s cmd counters sync %d async %d end\n", __func__,
            (int)kt4n_vesk_atomic64_read(&ctx->sync_pending),
            (int)kt4n_vesk_atomic64_read(&ctx->async_pending));
}

static int vpu_exec_thread(void *data)
{
    struct vpu_drv_context *ctx = data;

    kt4n_vesk_set_user_nice(kt4n_vesk_task_nice() - VPU_THREAD_NICE_DROP);
    vpu_dbg(ctx, "starting exec thread (%d)...\n", kt4n_vesk_task_nice());
    for (;;) {
        struct cmd_message *msg;

        vesk_wait_event_interruptible(ctx->exec_wait_q,
                                      vpu_stopping(ctx) ||
                                          kt4n_vesk_atomic64_read(&ctx->sync_pending) > 0 ||
                                          kt4n_vesk_atomic64_read(&ctx->async_pending) > 0);
        /* A stop request wins over queued work: it is tested after each wake-up, before another
           message is picked. */
        if (vpu_stopping(ctx))
            break;
        msg = vpu_pick(ctx);
        if (!msg) {
            vpu_dbg(ctx, "%s cmd counters sync %d async %d instance:%d\n", __func__,
                    (int)kt4n_vesk_atomic64_read(&ctx->sync_pending),
                    (int)kt4n_vesk_atomic64_read(&ctx->async_pending), -1);
            vpu_warn(ctx, "%s: nothing to be done awake.\n", __func__);
            /* A waiter that gave up took its message back; the counters
             * may run ahead of the queues for a moment. */
            kt4n_vesk_msleep(1);
            continue;
        }
        vpu_dbg(ctx, "cmd_message :%px %d\n", (void *)msg, (int)msg->instance);
        vpu_trace(ctx, msg->instance, msg->proc_num, "exec_s");
        if (msg->sync)
            vpu_exec_sync(ctx, msg);
        else
            vpu_exec_async(ctx, msg);
    }
    vpu_dbg(ctx, "%s: stopping exec thread...\n", __func__);
    return 0;
}

/* ---- DPC thread ------------------------------------------------------------- */

static void vpu_dpc_handle(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    uint32_t product = ctx->product_code;
    int32_t slot = 0;
    int ret;

    /* Chooses which interrupt slot to wait on: the instance number itself on WAVE511 and WAVE517,
       a looked-up codec index on WAVE677. Markers skip the lookup, since they wait for no
       interrupt and must get through even if the index cannot be read. */
    if (product == VPU_PRODUCT_WAVE511 || product == VPU_PRODUCT_WAVE517) {
        slot = (int32_t)msg->instance;
    } else if (product == VPU_PRODUCT_WAVE677 && !msg->marker) {
        /* The codec index is read from the user-writable pool. */
        slot = vpu_inst_codec_index(ctx, msg->instance);
        if (slot < 0) {
            vpu_err(ctx, " get_instance_pool_handle faield cmd_type :%d", (int)msg->cmd_type);
            vpu_release_cmd_message(ctx, msg);
            return;
        }
    }
    vpu_trace(ctx, msg->instance, msg->proc_num, "dpc_s");
    /* Reaching a marker means the DPC thread has dealt with everything queued before it, as this
       one thread empties the fifo in order. */
    if (msg->marker) {
        vpu_release_cmd_message(ctx, msg);
        vpu_dbg(ctx, "[veskvpu_dpc]: release synchronize async_cmd\n");
        return;
    }
    /* Any nonzero return gives up on the command. Its result is not fetched, but the release still
       signals its fences. */
    ret = vpu_wait_interruptible(ctx, (uint32_t)slot);
    if (ret) {
        vpu_err(ctx, "vpu_wait_interruptible failed %d\n", ret);
        vpu_release_cmd_message(ctx, msg);
        return;
    }
    vpu_trace(ctx, msg->instance, msg->proc_num, "dpc_intr_done");
    msg->end_time = kt4n_vesk_clockmonotonic_raw();
    vpu_dbg(ctx,
            "proc_num %d async_cmd execution time:%llu(ns) cmd_type:%d start_time:%llu(ns) "
            "end_time:%llu(ns) time_stamp:%llu(ns)\n",
            (int)msg->proc_num, (unsigned long long)(msg->end_time - msg->start_time),
            (int)msg->cmd_type, (unsigned long long)msg->start_time,
            (unsigned long long)msg->end_time, (unsigned long long)msg->time_stamp);
    /* WAVE677 leaves here and does not reach the release below; the message is not touched again
       after this call. */
    if (product == VPU_PRODUCT_WAVE677) {
        veskvpu_wave677_enc_get_result(ctx, msg);
        return;
    }
    /* The result is fetched before the release signals the fences, so a waiter woken by them finds
       it already in place. */
    if (product == VPU_PRODUCT_WAVE517)
        veskvpu_wave517_dec_get_result(ctx, msg);
    else
        veskvpu_wave511_dec_get_result(ctx, msg);
    vpu_dbg(ctx, "[veskvpu_dpc]: prepare fence signaled\n");
    vpu_trace(ctx, msg->instance, msg->proc_num, "dpc_e");
    vpu_release_cmd_message(ctx, msg);
}

static int vpu_dpc_thread(void *data)
{
    struct vpu_drv_context *ctx = data;

    kt4n_vesk_set_user_nice(kt4n_vesk_task_nice() - VPU_THREAD_NICE_DROP);
    vpu_dbg(ctx, "starting exec thread (%d)\n", kt4n_vesk_task_nice());
    for (;;) {
        struct cmd_message *msg = NULL;

        vesk_wait_event_interruptible(
            ctx->dpc_wait_q, vpu_stopping(ctx) || kt4n_vesk_atomic64_read(&ctx->dpc_pending) > 0);
        if (vpu_stopping(ctx))
            break;
        /* Lowered before the pop, one count for each pushed message. vpu_to_dpc pushes first and
           counts second, so a positive count means a pointer is in the fifo. */
        kt4n_vesk_atomic64_add(&ctx->dpc_pending, -1);
        vpu_dbg(ctx, "[veskvpu_dpc]: ##################enter dpc##############\n");
        if (kt4n_vesk_kfifo_out_spinlocked(ctx->dpc_kfifo, &msg, sizeof(msg),
                                           ctx->dpc_kfifo_lock) != sizeof(msg) ||
            !msg) {
            vpu_err(ctx, "p_cmd_message is NULL\n");
            continue;
        }
        vpu_dpc_handle(ctx, msg);
    }
    vpu_dbg(ctx, "%s: stopping exec thread...\n", __func__);
    return 0;
}

/* ---- Start and stop ---------------------------------------------------------- */

int vpu_start_exec_thread(struct vpu_drv_context *ctx)
{
    struct vesk_task *task;

    /* The flag and counters are reset before either thread exists; a stop flag left from an
       earlier run would end both at once. */
    __atomic_store_n(&ctx->exec_stop, 0, __ATOMIC_RELEASE);
    kt4n_vesk_atomic64_write(&ctx->sync_pending, 0);
    kt4n_vesk_atomic64_write(&ctx->async_pending, 0);
    kt4n_vesk_atomic64_write(&ctx->dpc_pending, 0);
    task = kt4n_vesk_task_create(vpu_exec_thread, ctx, "vpu_exec_thread");
    if (kt4n_vesk_is_err_or_null(task)) {
        vpu_err(ctx, "vpu_exec_thread kthread_create failed: %d\n", (int)kt4n_vesk_ptr_err(task));
        ctx->exec_thread = NULL;
        return -1;
    }
    ctx->exec_thread = task;
    task = kt4n_vesk_task_create(vpu_dpc_thread, ctx, "vpu_dpc_thread");
    if (kt4n_vesk_is_err_or_null(task)) {
        vpu_err(ctx, "vpu_dpc_thread kthread_create failed: %d\n", (int)kt4n_vesk_ptr_err(task));
        /* Takes down the exec thread already started, so a failed start leaves no thread behind. */
        vpu_stop_exec_thread(ctx);
        return -1;
    }
    ctx->dpc_thread = task;
    return 0;
}

/* Ends both threads and clears their pointers, so a repeated call finds nothing left to stop. */
void vpu_stop_exec_thread(struct vpu_drv_context *ctx)
{
    /* The flag must be set before the wake-ups: a thread that woke and still read 0 would go back
       to sleep. */
    __atomic_store_n(&ctx->exec_stop, 1, __ATOMIC_RELEASE);
    if (ctx->exec_wait_q)
        kt4n_vesk_wake_up_all(ctx->exec_wait_q);
    if (ctx->dpc_wait_q)
        kt4n_vesk_wake_up_all(ctx->dpc_wait_q);
    if (ctx->exec_thread)
        kt4n_vesk_task_stop(ctx->exec_thread);
    if (ctx->dpc_thread)
        kt4n_vesk_task_stop(ctx->dpc_thread);
    ctx->exec_thread = NULL;
    ctx->dpc_thread = NULL;
}
