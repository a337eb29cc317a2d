/*
 * Results of finished asynchronous picture commands. Once a command's
 * completion reason has been taken, the driver runs the result stream the
 * codec library left in the message's result buffer (or queries the core
 * itself), reads the result registers into a record, copies the result
 * mirror back to the result buffer, writes the encoder's per-picture record
 * or copies the decoded picture to the output buffer, gives back display
 * flags and encoder reference buffers, accounts the busy time and releases
 * the message, which signals its fences.
 *
 * WAVE511, WAVE517 and WAVE677 results are fetched on the DPC thread (their
 * result commands go through the exec thread as synchronous commands);
 * WAVE627 and BODA955 results on the exec thread, which holds the lock.
 * Every address written here was checked when the message was submitted.
 */
#include "veskvpu_internal.h"

/* Size in bytes, so the record is an array of 12 words. */
#define VPU_ENC_OUTPUT_RECORD 48u

/* The result commands of each core, one row per core. */
struct vpu_result_types {
    /* The search key. The first matching row wins, so a product must not appear twice. */
    uint32_t product;
    int32_t picture;  /* the decode or encode command; -1: any but seq_init */
    int32_t result;   /* its result command */
    int32_t clr_disp; /* clear-display command, -1 none */
    int32_t seq_init; /* BODA955: the sequence-init command and its result */
    int32_t seq_result;
    /* Used both as the bound for what a result stream may store in ctx->result_buffer and as the
       length copied out of it, so ctx->result_buffer must be at least this long. */
    uint32_t mirror; /* result mirror bytes */
};

/* A row holds -1 where the core has no such command: the encoders have no display to clear, and
   only BODA955 has a separate pair for sequence init. */
static const struct vpu_result_types vpu_result_table[] = {
    {.product = VPU_PRODUCT_WAVE511,
     .picture = VPU_CMD_WAVE511_DEC_PIC,
     .result = VPU_CMD_WAVE511_GET_RESULT,
     .clr_disp = VPU_CMD_WAVE511_CLR_DISP,
     .seq_init = -1,
     .seq_result = -1,
     .mirror = 1024},
    {.product = VPU_PRODUCT_WAVE517,
     .picture = VPU_CMD_WAVE517_DEC_PIC,
     .result = VPU_CMD_WAVE517_GET_RESULT,
     .clr_disp = VPU_CMD_WAVE517_CLR_DISP,
     .seq_init = -1,
     .seq_result = -1,
     .mirror = 1024},
    {.product = VPU_PRODUCT_WAVE627,
     .picture = VPU_CMD_WAVE627_ENC_PIC,
     .result = VPU_CMD_WAVE627_GET_RESULT,
     .clr_disp = -1,
     .seq_init = -1,
     .seq_result = -1,
     .mirror = 2048},
    {.product = VPU_PRODUCT_WAVE677,
     .picture = VPU_CMD_WAVE677_ENC_PIC,
     .result = VPU_CMD_WAVE677_GET_RESULT,
     .clr_disp = -1,
     .seq_init = -1,
     .seq_result = -1,
     .mirror = 2048},
    {.product = VPU_PRODUCT_BODA955,
     .picture = -1,
     .result = VPU_CMD_BODA955_PIC_RESULT,
     .clr_disp = VPU_CMD_BODA955_CLR_DISP,
     .seq_init = VPU_CMD_BODA955_INIT_SEQ,
     .seq_result = VPU_CMD_BODA955_SEQ_RESULT,
     .mirror = 2048},
};

/* Gives NULL for a product without a row. The result functions further down pass fixed products
   that have one and use the pointer unchecked, so removing a row would break them. */
static const struct vpu_result_types *vpu_result_types(uint32_t product)
{
    for (size_t i = 0; i < sizeof(vpu_result_table) / sizeof(vpu_result_table[0]); i++)
        if (vpu_result_table[i].product == product)
            return &vpu_result_table[i];
    return NULL;
}

static uint32_t vpu_mirror_bytes(const struct vpu_drv_context *ctx)
{
    const struct vpu_result_types *t = vpu_result_types(ctx->product_code);

    /* A product without a row gets 1024 bytes, the smallest mirror in the table. */
    return t ? t->mirror : 1024;
}

static bool vpu_has_result_buffer(const struct cmd_message *msg)
{
    /* Without a result fence the buffer is ignored. With one, it may come as a kernel mapping or
       as a sized buffer that is mapped when needed. */
    return msg->result_fence && (msg->result_va || msg->result_buf.size);
}

/* ---- Result commands ------------------------------------------------------------ */

/* Fills the record of a result command from the core's registers. */
static void vpu_read_result(struct vpu_drv_context *ctx, uint32_t type, void *record, uint32_t size,
                            uint32_t instance, bool query_first)
{
    /* A record smaller than its structure is left untouched instead of being overrun. WAVE627 has
       no case here, because veskvpu_handle_render_cmd reads its registers before the stream runs. */
    switch (type) {
    case VPU_CMD_WAVE517_GET_RESULT:
    case VPU_CMD_WAVE511_GET_RESULT:
        if (size >= sizeof(struct vpu5_dec_result))
            vpu5_dec_get_result(ctx, record, instance, query_first);
        break;
    case VPU_CMD_WAVE517_CLR_DISP:
    case VPU_CMD_WAVE511_CLR_DISP:
        if (size >= sizeof(struct vpu5_dec_result))
            vpu5_dec_clear_display(ctx, record, instance);
        break;
    case VPU_CMD_BODA955_PIC_RESULT:
    case VPU_CMD_BODA955_SEQ_RESULT:
        if (size >= sizeof(struct vpu9_dec_result))
            vpu9_dec_get_result(ctx, record);
        break;
    case VPU_CMD_BODA955_CLR_DISP:
        if (size >= sizeof(struct vpu9_dec_result))
            vpu9_dec_clear_display(ctx, record);
        break;
    case VPU_CMD_WAVE677_GET_RESULT:
        if (size >= sizeof(struct vpu6_enc_result))
            vpu6_enc_get_result(ctx, record, query_first, instance);
        break;
    default:
        break;
    }
}

/* Runs one result command on the core. In this message mirror_buf points to the instruction stream
   and mirror_size is its length in words, while cmd_buf is the record to fill. What the stream
   reads goes to ctx->result_buffer, from where vpu_copy_result_mirror delivers it. */
void veskvpu_handle_result_sync_cmd(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    const uint32_t *stream = (const uint32_t *)(uintptr_t)msg->cmd.mirror_buf;
    /* A stream queries the core itself; without one, the function that reads the result has to
       issue the query first. */
    bool query_first = !stream;

    if (stream) {
        /* A temporary message takes the interpreter's start and end times, so those of msg are not
           overwritten. */
        struct cmd_message tmp = {.sync = 1,
                                  .instance = msg->instance,
                                  .proc_num = msg->proc_num,
                                  .cmd_type = msg->cmd_type};

        /* Without a mirror the size passed is 0 as well; the interpreter then refuses the stream's
           register reads but still carries out its writes and waits. */
        vpu_cmd_exec(ctx, stream, ctx->result_buffer, msg->cmd.mirror_size,
                     ctx->result_buffer ? vpu_mirror_bytes(ctx) : 0, msg->cmd_type, &tmp);
    }
    vpu_read_result(ctx, (uint32_t)msg->cmd.cmd_type, (void *)(uintptr_t)msg->cmd.cmd_buf,
                    msg->cmd.cmd_size, msg->instance, query_first);
}

/* Runs a result or clear-display command on behalf of msg. A return of 0 means only that an
   argument was NULL: an unsupported type or a failed mapping still gives 1. Callers therefore zero
   the record beforehand and judge the outcome by its fields. */
int veskvpu_handle_render_cmd(uint32_t type, void *record, uint32_t record_size,
                              struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    vpu_sync_cmd_info_t cmd = {
        .cmd_buf = (uint64_t)(uintptr_t)record, .cmd_size = record_size, .cmd_type = (int32_t)type};
    void *map = NULL;

    if (!ctx || !msg || !record) {
        vpu_err(ctx, "vpu_drv_ctx or p_cmd_message or param_buffer is null\n");
        return 0;
    }
    if (vpu_has_result_buffer(msg) && msg->result_cmd_size) {
        if (!msg->result_va) {
            map = kt4n_vesk_ioremap_nocache(msg->result_buf.phys_addr, msg->result_buf.size);
            if (!map)
                vpu_err(ctx, "kt4n_vesk_ioremap_nocache failed phys_addr:0x%llx size:%d\n",
                        (unsigned long long)msg->result_buf.phys_addr, (int)msg->result_buf.size);
        }
        /* If the mapping failed, this is 0 and so is the length. The command then runs without a
           stream, and for types that support it the core is queried directly. */
        cmd.mirror_buf = (uint64_t)(uintptr_t)(msg->result_va ? msg->result_va : map);
        cmd.mirror_size = cmd.mirror_buf ? msg->result_cmd_size : 0;
    }
    switch (type) {
    case VPU_CMD_WAVE517_GET_RESULT:
    case VPU_CMD_WAVE517_CLR_DISP:
    case VPU_CMD_WAVE511_GET_RESULT:
    case VPU_CMD_WAVE511_CLR_DISP:
    case VPU_CMD_WAVE677_GET_RESULT:
        /* cmd refers to the caller's record and perhaps to the temporary mapping, so the command
           must be finished before the mapping is dropped below. */
        vpu_exec_sync_cmd(ctx, &cmd, msg->instance, 1);
        break;
    case VPU_CMD_WAVE627_GET_RESULT:
    case VPU_CMD_BODA955_PIC_RESULT:
    case VPU_CMD_BODA955_SEQ_RESULT:
    case VPU_CMD_BODA955_CLR_DISP: {
        /* On the exec thread, which holds the lock already. */
        struct cmd_message direct = {.sync = 1,
                                     .result = 1,
                                     .cmd = cmd,
                                     .cmd_type = type,
                                     .instance = msg->instance,
                                     .proc_num = msg->proc_num};

        /* The record has to be filled here, since vpu_read_result does nothing for this type. The
           registers are thus read before the library's stream touches the core. */
        if (type == VPU_CMD_WAVE627_GET_RESULT && record_size >= sizeof(struct vpu6_enc_result))
            vpu6_enc_get_result(ctx, record, true, msg->instance);
        /* Called directly, because a synchronous command queued from here would wait for the very
           thread that is running this code. */
        veskvpu_handle_result_sync_cmd(ctx, &direct);
        break;
    }
    default:
        vpu_err(ctx, "unsuppport cmd type %d\n", (int)type);
        break;
    }
    /* Undoes only the mapping made in this call; result_va belongs to the message and stays. */
    if (map)
        kt4n_vesk_iounmap(map);
    vpu_dbg(ctx, "veskvpu_handle_render_cmd out\n");
    return 1;
}

/* ---- Delivery --------------------------------------------------------------------- */

/* Writes bytes into a buffer of the message: through the glue's kernel
 * mapping, by DMA for device-only memory, or through a temporary mapping. */
static int vpu_deliver(struct vpu_drv_context *ctx, struct cmd_message *msg,
                       const vpudrv_buffer_t *vb, void *kernel_va, const void *bytes, uint32_t n)
{
    void *map;

    /* An existing kernel mapping is preferred whatever the buffer's domain is. */
    if (kernel_va) {
        kt4n_vesk_memcpy(kernel_va, bytes, n);
        return 0;
    }
    /* The processor cannot map this domain, so the engine fetches the bytes from their kernel
       virtual address. They may lie on the caller's stack, as the encoder's record does, so the
       transfer must be complete when the call returns. */
    if (vb->domain == VPU_DOMAIN_INVISIBLE) {
        vpu_dma_info_t info = {.dst = *vb, .size = n, .direction = VPU_DMA_TO_DEVICE};

        info.src.virt_addr = (uint64_t)(uintptr_t)bytes;
        if (vpu_dma_transfer(ctx, &info, msg->filp)) {
            vpu_err(ctx, "vpu_dma_transfer failed phys_addr:0x%llx size:%d\n",
                    (unsigned long long)vb->phys_addr, (int)n);
            return -1;
        }
        return 0;
    }
    /* Covers just the n bytes to be written and is dropped right after, so no mapping is held
       between deliveries. */
    map = kt4n_vesk_ioremap_nocache(vb->phys_addr, n);
    if (!map) {
        vpu_err(ctx, "kt4n_vesk_ioremap_nocache failed phys_addr:0x%llx size:%d\n",
                (unsigned long long)vb->phys_addr, (int)n);
        return -1;
    }
    kt4n_vesk_memcpy_toio(map, bytes, n);
    kt4n_vesk_iounmap(map);
    return 0;
}

/* Has to run after the result command, whose stream fills ctx->result_buffer. vpu_deliver logs a
   failure, and it is not passed on, so the message still runs to its end. */
static void vpu_copy_result_mirror(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    if (!vpu_has_result_buffer(msg) || !ctx->result_buffer)
        return;
    vpu_deliver(ctx, msg, &msg->result_buf, msg->result_va, ctx->result_buffer,
                vpu_mirror_bytes(ctx));
}

/* Copies the decoded picture named by display_index to the message's output buffer. The index is
   the key under which the picture's buffer is looked up among those of the instance. */
void veskvpu_copy_output_buffer(struct vpu_drv_context *ctx, struct cmd_message *msg,
                                int32_t display_index)
{
    vpu_src_buffer_info_t src = {.key = display_index};
    vpu_dma_info_t info = {.direction = VPU_DMA_DEVICE_DEVICE};

    vpu_find_source_buffer(ctx, &src, msg->instance);
    /* The copy takes the full size of the output, so a smaller source would be read past its end.
       An index with no buffer is skipped here as well, without a log entry. */
    if (!src.buffer.base || src.buffer.size < msg->output.size)
        return;
    info.src = src.buffer;
    info.dst = msg->output;
    info.size = msg->output.size;
    if (vpu_dma_transfer(ctx, &info, msg->filp))
        vpu_err(ctx, "vpu_dma_transfer failed phys_addr:0x%llx size:%d\n",
                (unsigned long long)msg->result_buf.phys_addr, (int)msg->result_buf.size);
}

static bool vpu_has_output(const struct cmd_message *msg)
{
    return msg->output_va || msg->output.size;
}

/* The display index a decoder result names for the output selector. */
static int32_t vpu_display_index(uint32_t selector, int32_t index_a, int32_t index_b)
{
    /* A selector that is neither A nor B gives -1. Any negative index, say -3, also becomes -1, so
       callers need to test only for index >= 0. */
    int32_t index = selector == VPU_REF_DEC_OUTPUT_A   ? index_a
                    : selector == VPU_REF_DEC_OUTPUT_B ? index_b
                                                       : -1;

    return index < 0 ? -1 : index;
}

/* ---- WAVE5 decoders ----------------------------------------------------------------- */

static void vpu_wave5_dec_result(struct vpu_drv_context *ctx, struct cmd_message *msg,
                                 const struct vpu_result_types *t)
{
    /* Starts at zero, so a command that fills nothing leaves dec_success at 0 and is handled as a
       decode error. Unlike the WAVE6 and BODA955 functions, this one does not release the message
       on any path; that is left to the caller. */
    struct vpu5_dec_result res = {0};
    bool w517 = ctx->product_code == VPU_PRODUCT_WAVE517;

    if (!veskvpu_handle_render_cmd((uint32_t)t->result, &res, sizeof(res), ctx, msg)) {
        vpu_err(ctx, "veskvpu_handle_render_cmd failed\n");
        return;
    }
    /* The ticks are accounted for picture commands only; results of other commands leave the
       instance's busy time alone. */
    if (msg->cmd_type == (uint32_t)t->picture) {
        veskvpu_tick_update(ctx, res.cq_in_tick, res.fw_done_tick, msg->instance);
        vpu_dbg(ctx, "decoder tick\t%u\t%u\n", res.cq_in_tick, res.fw_done_tick);
    }
    /* A decode error marks the instance and ends the work on this result, so neither the mirror
       nor a picture is delivered. */
    if (!res.dec_success) {
        vpu_err(ctx, "get result error 0x%x\n", res.err_reason);
        /* The modulo keeps the index inside inst_error whatever instance number the message
           carries. */
        ctx->inst_error[msg->instance % VPU_MAX_NUM_INSTANCE] = 1;
        return;
    }
    vpu_copy_result_mirror(ctx, msg);
    /* Tested after the mirror has been copied, so the library also gets the register values of a
       failed WAVE517 query. WAVE511 is judged by dec_success alone. */
    if (w517 && !res.success) {
        vpu_err(ctx, "GET_RESULT_DEC 517 failed reason:0x%x\n", res.fail_reason);
        return;
    }
    if (msg->cmd_type == (uint32_t)t->picture && vpu_has_output(msg)) {
        /* Taken before the clear-display command, which is handed the same record and may change
           it. */
        int32_t index = vpu_display_index(msg->output_select, res.result_idx_a, res.result_idx_b);

        if (index >= 0)
            veskvpu_copy_output_buffer(ctx, msg, index);
        /* Must follow the copy, because a display flag that has been given back lets the core
           decode into that frame again. It also runs when there was no picture to copy. */
        if (!veskvpu_handle_render_cmd((uint32_t)t->clr_disp, &res, sizeof(res), ctx, msg))
            vpu_err(ctx, "veskvpu_handle_render_cmd failed\n");
    }
}

/* The table row is fixed here, while the shared code picks its WAVE517 check by ctx->product_code,
   so the context must belong to a WAVE511 core. */
void veskvpu_wave511_dec_get_result(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    vpu_wave5_dec_result(ctx, msg, vpu_result_types(VPU_PRODUCT_WAVE511));
}

void veskvpu_wave517_dec_get_result(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    vpu_wave5_dec_result(ctx, msg, vpu_result_types(VPU_PRODUCT_WAVE517));
}

/* ---- WAVE6 encoders ------------------------------------------------------------------ */

void veskvpu_wave6_release_buffer(struct vpu_drv_context *ctx, uint32_t instance, int32_t index,
                                  bool filter, bool all)
{
    /* An instance without a lock is refused like one out of range, so its list is never walked
       unprotected. */
    if (instance >= VPU_MAX_NUM_INSTANCE || !ctx->wave6_buf_lock[instance]) {
        vpu_err(ctx, " instance %d out of range\n", (int)instance);
        return;
    }
    /* Each round takes one entry off the list and starts again from the head, because the list may
       change while the lock is dropped. filter restricts the match to index, and all repeats the
       round until nothing matches. With filter set and all clear, the first entry with that index
       goes; with filter clear and all set, the list is emptied. */
    for (;;) {
        struct vesk_list_head *head = &ctx->wave6_buf_list[instance];
        struct vpu_wave6_buf *found = NULL;

        kt4n_vesk_spin_lock(ctx->wave6_buf_lock[instance]);
        for (struct vesk_list_head *n = head->next; n != head; n = n->next) {
            struct vpu_wave6_buf *b = vesk_list_entry(n, struct vpu_wave6_buf, link);

            if (!filter || b->index == index) {
                found = b;
                /* Unlinking under the lock makes sure that two callers cannot both find the entry
                   and free it twice. */
                vesk_list_del_init(&b->link);
                break;
            }
        }
        /* From here the entry belongs to this call alone, so its fences can be signalled and its
           memory freed without holding the spinlock. */
        kt4n_vesk_spin_unlock(ctx->wave6_buf_lock[instance]);
        if (!found)
            return;
        for (int i = 0; i < VPU_ASYNC_MAX_REFS; i++)
            if (found->refs[i].fence) {
                vpu_dma_buf_signal(-1, 0, found->refs[i].fence);
                vpu_dbg(ctx, "fence signaled %d\n", i);
            }
        kt4n_vesk_vfree(found);
        if (!all)
            return;
    }
}

static void vpu_wave6_enc_result(struct vpu_drv_context *ctx, struct cmd_message *msg,
                                 const struct vpu_result_types *t)
{
    struct vpu6_enc_result res = {0};
    bool encode = msg->cmd_type == (uint32_t)t->picture;

    /* vpu_cmd_exec stamps an end only for synchronous commands, so an asynchronous one gets its
       end time here, from the same raw clock as its start. */
    msg->end_time = kt4n_vesk_clockmonotonic_raw();
    vpu_dbg(ctx,
            "async_cmd execution time:%llu(ns) cmd_type:%d start_time:%llu(ns) end_time:%llu(ns) "
            "time_stamp:%llu(ns)\n",
            (unsigned long long)(msg->end_time - msg->start_time), (int)msg->cmd_type,
            (unsigned long long)msg->start_time, (unsigned long long)msg->end_time,
            (unsigned long long)msg->time_stamp);
    /* This early exit has to release the message too, or those waiting on its fences would never
       be woken. */
    if (!veskvpu_handle_render_cmd((uint32_t)t->result, &res, sizeof(res), ctx, msg)) {
        vpu_err(ctx, "veskvpu_handle_render_cmd failed\n");
        vpu_release_cmd_message(ctx, msg);
        return;
    }
    if (encode) {
        veskvpu_tick_update(ctx, res.cq_in_tick, res.fw_done_tick, msg->instance);
        vpu_dbg(ctx, "async_cmd execution tick CMD_CQ_IN_TICK:%u CMD_FW_DONE_TICK:%u\n",
                res.cq_in_tick, res.fw_done_tick);
    }
    /* Done before the success test, so the mirror goes back for a failed command as well. */
    vpu_copy_result_mirror(ctx, msg);
    if (res.success) {
        if (msg->output_va || msg->output.size) {
            /* A picture of 5000 bytes is recorded as 5000, 0, 0, pic_type, followed by eight zero
               words. */
            uint32_t out[VPU_ENC_OUTPUT_RECORD / 4] = {res.pic_bytes, 0, 0, res.pic_type};

            if (!vpu_deliver(ctx, msg, &msg->output, msg->output_va, out, sizeof(out)))
                vpu_dbg(ctx,
                        "pic bytes saved to output buffer first dword:%u phy:%llx pic_type:%u\n",
                        res.pic_bytes, (unsigned long long)msg->output.phys_addr, res.pic_type);
        }
        /* released_idx names the reference buffer the encoder no longer needs. One list entry with
           that index is freed and its fences are signalled; an index that is not on the list frees
           nothing. After a failed encode no entry is released here. */
        if (encode)
            veskvpu_wave6_release_buffer(ctx, msg->instance, res.released_idx, true, false);
    } else {
        vpu_err(ctx, "cmd_type:%d failed reason:0x%x\n", (int)msg->cmd_type, res.fail_reason);
    }
    vpu_dbg(ctx, "veskvpu_wave627_enc_get_result out %d cmd_type:%d\n", (int)res.released_idx,
            (int)msg->cmd_type);
    /* Comes last because it signals the fences: a waiter may read the result and output buffers at
       once, so both must be written by then, and msg must not be used afterwards. */
    vpu_release_cmd_message(ctx, msg);
}

/* Waits for the core to finish before the result is fetched. If the wait fails, no result is
   delivered, but the message is still released so that its fences get signalled. */
void veskvpu_wave627_enc_get_result(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    int ret = vpu_wait_interruptible(ctx, 0);

    if (ret) {
        vpu_err(ctx, "vpu_wait_interruptible failed\n");
        vpu_release_cmd_message(ctx, msg);
        return;
    }
    vpu_wave6_enc_result(ctx, msg, vpu_result_types(VPU_PRODUCT_WAVE627));
}

/* Does not wait, unlike the WAVE627 function, because the completion reason has already been taken
   when this runs. */
void veskvpu_wave677_enc_get_result(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    vpu_wave6_enc_result(ctx, msg, vpu_result_types(VPU_PRODUCT_WAVE677));
}

/* ---- BODA955 -------------------------------------------------------------------------- */

void veskvpu_boda955_dec_get_result(struct vpu_drv_context *ctx, struct cmd_message *msg)
{
    const struct vpu_result_types *t = vpu_result_types(VPU_PRODUCT_BODA955);
    /* Sequence init and picture commands share this path, but they use different result commands
       and give the result words different meanings. */
    bool seq = msg->cmd_type == (uint32_t)t->seq_init;
    struct vpu9_dec_result res = {0};
    int ret = vpu_wait_interruptible(ctx, 0);

    if (ret) {
        vpu_err(ctx, "vpu_wait_interruptible failed %d\n", (int)msg->instance);
        vpu_release_cmd_message(ctx, msg);
        return;
    }
    msg->end_time = kt4n_vesk_clockmonotonic_raw();
    /* An end before the start is not accounted, so the instance's busy time is never fed a
       negative span. */
    if (msg->end_time >= msg->start_time)
        veskvpu_time_update(ctx, msg->start_time, msg->end_time, msg->instance);
    if (!veskvpu_handle_render_cmd((uint32_t)(seq ? t->seq_result : t->result), &res, sizeof(res),
                                   ctx, msg)) {
        vpu_err(ctx, "veskvpu_handle_render_cmd failed\n");
        vpu_release_cmd_message(ctx, msg);
        return;
    }
    vpu_copy_result_mirror(ctx, msg);
    /* For sequence init, word 0 is the success flag and word 3 the failure reason. There is no
       picture yet, so nothing is copied and no display flag is cleared. */
    if (seq) {
        if (!res.word[0])
            vpu_err(ctx, "BODA955_DEC_SEQ_INIT_ENUM failed reason:0x%u\n", res.word[3]);
    } else if ((int32_t)res.word[4] < 0) {
        /* Word 4 is taken as signed, so 0xFFFFFFFF reads as -1 and counts as a failed picture; its
           output and display flags are left alone. */
        vpu_err(ctx, "BODA955_GET_RESULT_DEC_ENUM failed\n");
    } else if (vpu_has_output(msg)) {
        /* Selector A takes word 2 and selector B word 1, so the two must not be swapped to follow
           the order of the words. */
        int32_t index =
            vpu_display_index(msg->output_select, (int32_t)res.word[2], (int32_t)res.word[1]);

        if (index >= 0)
            veskvpu_copy_output_buffer(ctx, msg, index);
        /* As on the WAVE5 cores, the flag goes back only after the copy, so the frame cannot be
           overwritten while it is being read. */
        if (!veskvpu_handle_render_cmd((uint32_t)t->clr_disp, &res, sizeof(res), ctx, msg))
            vpu_err(ctx, "veskvpu_handle_render_cmd failed\n");
    }
    /* Failed results arrive here too, so the fences are signalled whatever the outcome, and only
       after the last delivery. */
    vpu_release_cmd_message(ctx, msg);
}
