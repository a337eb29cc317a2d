/*
 * Driver state of one codec core: product codes, the instance pool shared
 * with the codec library, instance index capture and release, bookkeeping of
 * create and destroy commands, and the clean-up after a closing file.
 */
#include "veskvpu_internal.h"

#include "kt4n_hal.h"

/* Follows the instances of a core from capture to close. An index is captured by marking its
   record in the shared pool as in use; create commands then store a codec mode and codec index
   there, and destroy commands reset them. When a file closes, its open record leads through a
   fixed tear-down: destroy command, back-end close, release of the lock and the index, and last
   the removal of the record. The in-use marks change under pool_lock, and the list of open records
   is searched under inst_list_lock. Small helpers poll registers with a time limit. */
#define VPU_DESTROY_TIMEOUT_NS 10000000000LL
/* With a limit of 10 seconds and a pause of at least 10 ms, a destroy is tried about 1000 times at
   most. */
#define VPU_DESTROY_RETRY_MS 10

/* Must run before anything walks or adds to these lists: an empty list is a head that points to
   itself, which zeroed memory does not provide. The locks that guard the lists are not set up
   here. */
void vpu_drv_context_init_lists(struct vpu_drv_context *ctx)
{
    for (int i = 0; i < VPU_MAX_NUM_INSTANCE; i++) {
        vesk_list_init(&ctx->inst_lock_info_head[i]);
        vesk_list_init(&ctx->cmd_queue[i]);
        vesk_list_init(&ctx->wave6_buf_list[i]);
        vesk_list_init(&ctx->src_buf_list[i]);
    }
    vesk_list_init(&ctx->vbp_list);
    vesk_list_init(&ctx->pmbuf_list);
    vesk_list_init(&ctx->inst_list);
}

/* ---- Product codes --------------------------------------------------------- */

uint32_t vpu_get_product_code(struct vpu_drv_context *ctx)
{
    return read_vpu_register(VPU_REG_PRODUCT_CODE, ctx);
}

/* Works out the product code from the chip type and core number without reading a register. On a
   JX6Q, cores 0 to 3 are WAVE627 and later ones WAVE517; on the JX8 chips, even cores are WAVE677
   and odd ones WAVE517. An unknown chip gives 0. */
uint32_t vpu_get_product_code_manual(struct vpu_drv_context *ctx)
{
    uint32_t core = ctx->core_idx;

    switch (ctx->chip_type) {
    case KT4N_CHIP_JX6:
        return VPU_PRODUCT_WAVE5_JX6;
    case KT4N_CHIP_JX5:
        return core == 0 ? VPU_PRODUCT_WAVE511 : VPU_PRODUCT_BODA955;
    case KT4N_CHIP_JX6Q:
        return core <= 3 ? VPU_PRODUCT_WAVE627 : VPU_PRODUCT_WAVE517;
    case KT4N_CHIP_JX5W:
        return VPU_PRODUCT_WAVE517;
    case KT4N_CHIP_JX8_SOC:
    case KT4N_CHIP_JX8_PAL:
    case KT4N_CHIP_JX8_NE:
        return core % 2 == 0 ? VPU_PRODUCT_WAVE677 : VPU_PRODUCT_WAVE517;
    default:
        vpu_err(ctx, "Invalid chip type\n");
        return 0;
    }
}

/* Returns 1 for WAVE511, WAVE517 and BODA955 and 2 for WAVE627 and WAVE677. Other codes are logged
   and give 0, so callers can treat 0 as unknown. */
int vpu_get_type(uint32_t product_code)
{
    switch (product_code) {
    case VPU_PRODUCT_WAVE511:
    case VPU_PRODUCT_WAVE517:
    case VPU_PRODUCT_BODA955:
        return 1;
    case VPU_PRODUCT_WAVE627:
    case VPU_PRODUCT_WAVE677:
        return 2;
    default:
        vpu_err(NULL, "%s: unknow product_code:%x\n", __func__, product_code);
        return 0;
    }
}

int vpu_get_ppu_id(struct vpu_drv_context *ctx)
{
    /* Indexed by core number: even cores get 9, 10 and 11, odd cores 4, 5 and 6. Core 2, for
       example, gives 10. */
    static const int ppu_id[VPU_MAX_CORES] = {9, 4, 10, 5, 11, 6};

    /* Chips outside the JX8 group get 0, which is a valid answer; -1 is kept for a core number
       past the table. */
    if (ctx->chip_type != KT4N_CHIP_JX8_SOC && ctx->chip_type != KT4N_CHIP_JX8_PAL &&
        ctx->chip_type != KT4N_CHIP_JX8_NE)
        return 0;
    if (ctx->core_idx >= VPU_MAX_CORES) {
        vpu_err(ctx, "unsupported vpu_id = %d\n", (int)ctx->core_idx);
        return -1;
    }
    return ppu_id[ctx->core_idx];
}

/* Only tells whether the product code is one of five known ones: 1 if so, 0 if not. It loads
   nothing and touches no register. */
int vpu_load_firmware_and_INIT_VPU(uint32_t product_code)
{
    switch (product_code) {
    case VPU_PRODUCT_WAVE511:
    case VPU_PRODUCT_WAVE517:
    case VPU_PRODUCT_WAVE627:
    case VPU_PRODUCT_WAVE677:
    case VPU_PRODUCT_BODA955:
        return 1;
    default:
        return 0;
    }
}

/* ---- Instance pool --------------------------------------------------------- */

uint8_t *get_instance_pool_handle(uint32_t core, struct vpu_drv_context *ctx)
{
    uint64_t base, end;

    /* Null is a normal result that callers have to test for: it covers a missing context, a core
       above 1 and a pool that was not allocated. */
    if (!ctx || core > 1 || !ctx->instance_pool.base)
        return NULL;
    /* The pool holds only the cores it was allocated for; an area past its
     * end would be memory of someone else. */
    end = (uint64_t)(core + 1) * VPU_INSTANCE_POOL_SIZE;
    /* With a pool of just one area, core 1 would end at twice VPU_INSTANCE_POOL_SIZE, which is
       past the size, so it gets null while core 0 is served. */
    if (end > ctx->instance_pool.size)
        return NULL;
    base = ctx->instance_pool.base + (uint64_t)core * VPU_INSTANCE_POOL_SIZE;
    return (uint8_t *)(uintptr_t)base;
}

int vpu_capture_inst_index(struct vpu_drv_context *ctx, uint32_t core)
{
    uint8_t *area = get_instance_pool_handle(core, ctx);
    int found = -1;

    if (!area)
        return -1;
    /* Finding a free record and marking it must be one step, or two callers could take the same
       index. */
    kt4n_vesk_spin_lock(ctx->pool_lock);
    for (uint32_t i = 0; i < VPU_MAX_NUM_INSTANCE; i++) {
        /* The lowest free index wins. Its codec index is set to -1 in the same step, so a value
           left by the previous user is not taken for a current one. If all records are in use, the
           result stays -1. */
        if (*vpu_inst_word(area, i, VPU_INST_IN_USE) == 0) {
            *vpu_inst_word(area, i, VPU_INST_IN_USE) = 1;
            *vpu_inst_word(area, i, VPU_INST_CODEC_INDEX) = (uint32_t)-1;
            found = (int)i;
            break;
        }
    }
    kt4n_vesk_spin_unlock(ctx->pool_lock);
    return found;
}

/* Gives an index back. Its buffers go first and the in-use mark last: once the mark is cleared,
   another caller can capture the index, and releasing buffers after that could hit the new
   owner's. With no pool area the buffers are still released, but the result is -1. */
int vpu_release_inst_index(struct vpu_drv_context *ctx, uint32_t core, uint32_t index)
{
    uint8_t *area;

    if (index >= VPU_MAX_NUM_INSTANCE)
        return -1;
    /* Only these two products have wave6 buffers to release; the source buffers below are released
       for every product. */
    if (ctx->product_code == VPU_PRODUCT_WAVE627 || ctx->product_code == VPU_PRODUCT_WAVE677)
        veskvpu_wave6_release_buffer(ctx, index, 0, false, true);
    vpu_release_source_buffer(ctx, index);
    area = get_instance_pool_handle(core, ctx);
    if (!area)
        return -1;
    kt4n_vesk_spin_lock(ctx->pool_lock);
    *vpu_inst_word(area, index, VPU_INST_IN_USE) = 0;
    *vpu_inst_word(area, index, VPU_INST_CLEARED) = 0;
    kt4n_vesk_spin_unlock(ctx->pool_lock);
    return 0;
}

/* A missing area or an index out of range answers 0, the same as an instance that is not a
   decoder. Only the exact value 1 counts as a decoder. */
int vpu_check_is_decoder(uint32_t core, uint32_t index, struct vpu_drv_context *ctx)
{
    uint8_t *area = get_instance_pool_handle(core, ctx);
    uint32_t is_decoder;

    if (!area || index >= VPU_MAX_NUM_INSTANCE)
        return 0;
    is_decoder = *vpu_inst_word(area, index, VPU_INST_IS_DECODER);
    vpu_dbg(ctx, "is_decoder=0x%x\n", is_decoder);
    return is_decoder == 1;
}

void vpu_codeIndex_configure(struct vpu_drv_context *ctx, int32_t codec_index, uint32_t instance,
                             uint32_t codec_mode)
{
    /* The record is looked up in the area of core 0, whichever core the context belongs to. */
    uint8_t *area = get_instance_pool_handle(0, ctx);

    if (!area) {
        vpu_err(ctx, " get_instance_pool_handle faield");
        return;
    }
    if (instance >= VPU_MAX_NUM_INSTANCE) {
        vpu_err(ctx, " instance %d out of range\n", (int)instance);
        return;
    }
    *vpu_inst_word(area, instance, VPU_INST_CODEC_MODE) = codec_mode;
    *vpu_inst_word(area, instance, VPU_INST_CODEC_INDEX) = (uint32_t)codec_index;
    /* Drop interrupt reasons left from an earlier user of this index. */
    if (ctx->product_code == VPU_PRODUCT_WAVE677 && codec_index >= 0 &&
        codec_index < VPU_MAX_NUM_INSTANCE && ctx->intr_kfifo[codec_index])
        kt4n_vesk_kfifo_reset(ctx->intr_kfifo[codec_index]);
}

/* The command types the driver follows, one table per role. BODA955 has no
 * create command: the library starts an instance with its one-word
 * READ_18 command and ends it with DESTROY, and its picture command is
 * DEC_PIC; the sequence and picture results are records, not commands. */
static const int32_t vpu_create_types[] = {
    VPU_CMD_WAVE517_CREATE_INSTANCE, VPU_CMD_WAVE627_CREATE_INSTANCE, VPU_CMD_BODA955_READ_18,
    VPU_CMD_WAVE511_CREATE_INSTANCE, VPU_CMD_WAVE677_CREATE_INSTANCE,
};
static const int32_t vpu_destroy_types[] = {
    VPU_CMD_WAVE517_DESTROY_INSTANCE, VPU_CMD_WAVE627_DESTROY_INSTANCE, VPU_CMD_BODA955_DESTROY,
    VPU_CMD_WAVE511_DESTROY_INSTANCE, VPU_CMD_WAVE677_DESTROY_INSTANCE,
};
/* What vpu_is_creat_inst_cmd answers for: the creates, with the BODA955
 * sequence init in place of its 43. */
static const int32_t vpu_creat_inst_types[] = {
    VPU_CMD_WAVE517_CREATE_INSTANCE, VPU_CMD_WAVE627_CREATE_INSTANCE, VPU_CMD_BODA955_INIT_SEQ,
    VPU_CMD_WAVE511_CREATE_INSTANCE, VPU_CMD_WAVE677_CREATE_INSTANCE,
};
/* The destroys the create/destroy log reports. */
static const int32_t vpu_destroy_log_types[] = {
    VPU_CMD_WAVE517_DESTROY_INSTANCE, VPU_CMD_WAVE627_DESTROY_INSTANCE, VPU_CMD_BODA955_DESTROY,
    VPU_CMD_WAVE511_DESTROY_INSTANCE, VPU_CMD_WAVE677_DESTROY_INSTANCE,
};
static const int32_t vpu_picture_types[] = {
    VPU_CMD_WAVE517_DEC_PIC, VPU_CMD_WAVE627_ENC_PIC, VPU_CMD_BODA955_DEC_PIC,
    VPU_CMD_WAVE511_DEC_PIC, VPU_CMD_WAVE677_ENC_PIC,
};

/* The table must be the array itself. With a pointer, sizeof would give the pointer's size and the
   element count would be wrong. */
#define VPU_CMD_IN(type, table) vpu_cmd_in(type, table, sizeof(table) / sizeof(table[0]))

/* The table entries are signed and the command type is not, so the entry is cast before comparing. */
static bool vpu_cmd_in(uint32_t type, const int32_t *table, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if ((uint32_t)table[i] == type)
            return true;
    return false;
}

bool vpu_cmd_starts_instance(uint32_t cmd_type) { return VPU_CMD_IN(cmd_type, vpu_create_types); }

bool vpu_cmd_ends_instance(uint32_t cmd_type) { return VPU_CMD_IN(cmd_type, vpu_destroy_types); }

bool vpu_is_creat_inst_cmd(uint32_t cmd_type) { return VPU_CMD_IN(cmd_type, vpu_creat_inst_types); }

bool vpu_is_decpic_or_encpic_cmd(uint32_t cmd_type)
{
    return VPU_CMD_IN(cmd_type, vpu_picture_types);
}

/* Updates the pool record to match a create or destroy command. It reads result registers for the
   WAVE6 creates, so it has to run after the command has finished and before another command
   overwrites them. */
void vpu_special_handle_sync_command(const vpu_sync_cmd_info_t *cmd, struct vpu_drv_context *ctx,
                                     uint32_t instance)
{
    uint32_t type = (uint32_t)cmd->cmd_type;
    int32_t codec_index = -1;

    switch (type) {
    /* These creates store the codec mode but have no codec index to report, so the index stays at
       -1. */
    case VPU_CMD_WAVE517_CREATE_INSTANCE:
    case VPU_CMD_WAVE511_CREATE_INSTANCE:
        vpu_codeIndex_configure(ctx, -1, instance, cmd->codec);
        break;
    /* A destroy resets mode and index, so that the record no longer points to a codec slot. */
    case VPU_CMD_WAVE517_DESTROY_INSTANCE:
    case VPU_CMD_WAVE627_DESTROY_INSTANCE:
    case VPU_CMD_WAVE511_DESTROY_INSTANCE:
    case VPU_CMD_WAVE677_DESTROY_INSTANCE:
        vpu_codeIndex_configure(ctx, -1, instance, 0);
        break;
    case VPU_CMD_WAVE627_CREATE_INSTANCE:
    case VPU_CMD_WAVE677_CREATE_INSTANCE:
        /* The success flag is tested before the codec index is read, because the index means
           nothing after a failed create. Returning here leaves the pool record as it was and skips
           the log line below. */
        if (read_vpu_register(VPU_REG_W6_RET_SUCCESS, ctx) == 0) {
            vpu_err(ctx, "create inst failed FAIL_REASON=0x%x\n",
                    read_vpu_register(VPU_REG_W6_FAIL_REASON, ctx));
            return;
        }
        codec_index = (int32_t)read_vpu_register(VPU_REG_W6_CODEC_INDEX, ctx);
        vpu_codeIndex_configure(ctx, codec_index, instance, cmd->codec);
        break;
    default:
        break;
    }
    /* BODA955 commands fall through the switch without changing the record but are still logged
       here, with an index of -1. */
    if (vpu_cmd_starts_instance(type))
        vpu_info(ctx, "vpu_id = %d create_instance_id:%d inst_index:%d", (int)ctx->core_idx,
                 (int)instance, (int)codec_index);
    else if (VPU_CMD_IN(type, vpu_destroy_log_types))
        vpu_info(ctx, "vpu_id = %d destory_instance_id:%d ", (int)ctx->core_idx, (int)instance);
}

/* Only WAVE627 and WAVE677 have work to do in the kernel at this point; the other known products
   just succeed. Whatever error the back-end returns is reduced to -1. */
int vpu_create_instance(struct vpu_drv_context *ctx, uint32_t index)
{
    int ret = 0;

    switch (ctx->product_code) {
    case VPU_PRODUCT_WAVE511:
    case VPU_PRODUCT_WAVE517:
    case VPU_PRODUCT_BODA955:
        break;
    case VPU_PRODUCT_WAVE627:
    case VPU_PRODUCT_WAVE677:
        ret = vpu6_create_instance(index, ctx);
        break;
    default:
        vpu_err(ctx, "invalid product_code\n");
        return -1;
    }
    vpu_info(ctx, "vpu_id = %d create_instance_id ", (int)ctx->core_idx);
    return ret ? -1 : 0;
}

int vpu_destroy_instance(struct vpu_drv_context *ctx, uint32_t index)
{
    int64_t start = kt4n_vesk_ktime_get();
    int ret = 0;

    switch (ctx->product_code) {
    case VPU_PRODUCT_WAVE511:
    case VPU_PRODUCT_WAVE517:
    case VPU_PRODUCT_BODA955:
        break;
    case VPU_PRODUCT_WAVE627:
        ret = vpu6_destroy_instance(index, ctx);
        break;
    case VPU_PRODUCT_WAVE677:
        /* WAVE677 may answer that the instance is still running, and the destroy is then repeated
           after a pause. The time is checked after each pause, so at least one attempt is made.
           The other products get no retries. */
        while ((ret = vpu6_destroy_instance(index, ctx)) == VPU_RET_STILL_RUNNING) {
            vpu_info(ctx, "VPUAPI_RET_STILL_RUNNING = %d instIndex = %d\n", ret, (int)index);
            kt4n_vesk_msleep(VPU_DESTROY_RETRY_MS);
            if (kt4n_vesk_ktime_get() - start >= VPU_DESTROY_TIMEOUT_NS) {
                vpu_err(ctx, " vpuapi_close flow timeout ret=%d, inst=%d\n", VPU_RET_STILL_RUNNING,
                        (int)index);
                vpu_err(ctx, "ret = %d\n", VPU_RET_STILL_RUNNING);
                return -1;
            }
        }
        break;
    default:
        vpu_err(ctx, "invalid product_code\n");
        return -1;
    }
    vpu_info(ctx, "vpu_id = %d destory_instance_id", (int)ctx->core_idx);
    return ret ? -1 : 0;
}

/* Both outputs are set for every product code, because unknown ones take the default pair. */
void vpu_get_cmd_mirror_buffer_size(struct vpu_drv_context *ctx, uint32_t *cmd_size,
                                    uint32_t *mirror_size)
{
    switch (ctx->product_code) {
    case VPU_PRODUCT_WAVE627:
    case VPU_PRODUCT_WAVE677:
        *cmd_size = 1024;
        *mirror_size = 2048;
        break;
    case VPU_PRODUCT_BODA955:
        *cmd_size = 2048;
        *mirror_size = 1024;
        break;
    default:
        *cmd_size = 1024;
        *mirror_size = 1024;
        break;
    }
}

/* Bits 32 and up of the zone's base address. A base of 0x180000000, for example, gives 1. */
uint32_t vpu_get_high8_fromzone(struct vpu_drv_context *ctx)
{
    return (uint32_t)(kt4n_hal_get_vpu_vram_zone_base(ctx->hal_dev, ctx->core_idx) >> 32);
}

/* ---- Owner files ------------------------------------------------------------ */

struct open_instance_record *vpu_find_open_instance(struct vpu_drv_context *ctx, void *filp)
{
    /* Takes no lock itself: the caller must hold inst_list_lock during the search. A file without
       an open instance gives null. */
    for (struct vesk_list_head *n = ctx->inst_list.next; n != &ctx->inst_list; n = n->next) {
        struct open_instance_record *rec = vesk_list_entry(n, struct open_instance_record, link);

        if (rec->filp == filp)
            return rec;
    }
    return NULL;
}

void vpu_set_vb_pid_and_inst_id_info(struct vpu_drv_context *ctx, vpudrv_buffer_t *vb, void *filp)
{
    struct open_instance_record *rec;

    kt4n_vesk_spin_lock(ctx->inst_list_lock);
    rec = vpu_find_open_instance(ctx, filp);
    /* Read while the lock is held, since the record may be freed after that. A file with no open
       instance gets -1. */
    vb->inst_id = rec ? (int32_t)rec->inst_idx : -1;
    kt4n_vesk_spin_unlock(ctx->inst_list_lock);
    vb->pid = kt4n_vesk_current_pid();
}

/* Picks the destroy command for an instance that has to be ended on behalf of a closing file. A
   product without a case of its own gets the WAVE627 command. */
static uint32_t vpu_destroy_cmd_type(uint32_t product_code)
{
    switch (product_code) {
    case VPU_PRODUCT_WAVE511:
        return VPU_CMD_WAVE511_DESTROY_INSTANCE;
    case VPU_PRODUCT_WAVE517:
        return VPU_CMD_WAVE517_DESTROY_INSTANCE;
    case VPU_PRODUCT_WAVE677:
        return VPU_CMD_WAVE677_DESTROY_INSTANCE;
    case VPU_PRODUCT_BODA955:
        return VPU_CMD_BODA955_DESTROY;
    default:
        return VPU_CMD_WAVE627_DESTROY_INSTANCE;
    }
}

/* Releases the asynchronous messages still queued for an instance. */
static void vpu_drain_async_messages(struct vpu_drv_context *ctx, uint32_t inst)
{
    /* Takes one message per pass and starts again from the head, because the list can change while
       the lock is released. Synchronous messages are stepped over and stay queued. */
    for (;;) {
        struct cmd_message *msg = NULL;

        kt4n_vesk_spin_lock(ctx->cmd_queue_lock[inst]);
        for (struct vesk_list_head *n = ctx->cmd_queue[inst].next; n != &ctx->cmd_queue[inst];
             n = n->next) {
            struct cmd_message *m = vesk_list_entry(n, struct cmd_message, link);

            if (!m->sync) {
                vesk_list_del_init(&m->link);
                msg = m;
                break;
            }
        }
        kt4n_vesk_spin_unlock(ctx->cmd_queue_lock[inst]);
        if (!msg)
            return;
        /* The pending count drops by one for each message taken off the queue. The message is
           released outside the spin lock, which is possible because it is already unlinked and
           nobody else can find it. */
        kt4n_vesk_atomic64_add(&ctx->async_pending, -1);
        vpu_release_cmd_message(ctx, msg);
    }
}

/* Hands the close to the back-end of the product family. An unknown product code gives -1, which
   the caller logs before carrying on with the clean-up. */
static int vpu_close_instance(struct vpu_drv_context *ctx, uint32_t core, uint32_t inst)
{
    int ret;

    vpu_dbg(ctx, "core=%d, inst=%d, product_code=0x%x\n", (int)core, (int)inst, ctx->product_code);
    switch (ctx->product_code) {
    case VPU_PRODUCT_WAVE511:
    case VPU_PRODUCT_WAVE517:
    case VPU_PRODUCT_WAVE5_JX6:
        ret = vpu5_close_instance(core, inst, ctx);
        break;
    case VPU_PRODUCT_WAVE627:
    case VPU_PRODUCT_WAVE677:
        ret = vpu6_close_instance(core, inst, ctx);
        break;
    case VPU_PRODUCT_BODA955:
        ret = vpu9_close_instance(core, inst, ctx);
        break;
    default:
        vpu_err(ctx, "[VPUDRV]vpu_close_instance Unknown product id : %08x\n", ctx->product_code);
        ret = -1;
        break;
    }
    vpu_dbg(ctx, "ret=%d\n", ret);
    return ret;
}

/* Frees every lock request an instance left queued. */
static void vpu_free_lock_requests(struct vpu_drv_context *ctx, uint32_t inst)
{
    struct vesk_list_head *head = &ctx->inst_lock_info_head[inst];

    /* An instance whose lock was not created has no list to empty. */
    if (!ctx->inst_lock_info_lock[inst])
        return;
    kt4n_vesk_spin_lock(ctx->inst_lock_info_lock[inst]);
    while (!vesk_list_empty(head)) {
        struct vpu_lock_request *req = vesk_list_entry(head->next, struct vpu_lock_request, link);

        vesk_list_del_init(&req->link);
        kt4n_vesk_kfree(req);
    }
    kt4n_vesk_spin_unlock(ctx->inst_lock_info_lock[inst]);
}

/* Ends the instance a file left open and returns 1 whether or not there was one. Failures on the
   way are logged and do not stop the clean-up, since the file is going away in any case. The
   record is used after the lock is dropped, so nothing else may free it meanwhile. */
int vpu_free_instances(struct vpu_drv_context *ctx, void *filp)
{
    struct open_instance_record *rec;
    uint32_t inst, core, status;
    uint8_t *area;

    kt4n_vesk_spin_lock(ctx->inst_list_lock);
    rec = vpu_find_open_instance(ctx, filp);
    kt4n_vesk_spin_unlock(ctx->inst_list_lock);
    if (!rec)
        return 1;

    inst = rec->inst_idx;
    core = rec->core_idx;
    status = rec->status;
    area = get_instance_pool_handle(core, ctx);
    vpu_dbg(ctx,
            " vpu_free_instances detect instance crash instIdx=%d, coreIdx=%d, vip_base=%p, "
            "pool_size_per_core=%d, vpu_status %d\n",
            (int)inst, (int)core, (void *)area, (int)VPU_INSTANCE_POOL_SIZE, (int)status);

    /* A destroy command is sent only for an instance that reached the created state; for one that
       was merely captured there is nothing on the device to destroy. */
    if (area && status == VPU_INST_CREATED) {
        vpu_fence_thread_deinit(ctx, inst);
        if (inst >= VPU_MAX_NUM_INSTANCE) {
            vpu_err(ctx, " instance %d out of range\n", (int)inst);
        } else {
            vpu_sync_cmd_info_t destroy = {.cmd_type = (int32_t)vpu_destroy_cmd_type(ctx->product_code)};

            /* Queued asynchronous messages are dropped before the destroy command is issued, so
               that no leftover work remains queued for an instance that is ending. */
            vpu_drain_async_messages(ctx, inst);
            vpu_exec_sync_cmd(ctx, &destroy, inst, 0);
        }
    }
    if (vpu_close_instance(ctx, core, inst))
        vpu_err(ctx, " instance %d close fail\n", (int)inst);

    if (area) {
        /* The core lock is released while the index still belongs to this instance. After
           vpu_release_inst_index a new owner could hold the same index, and the release might then
           hit that owner's lock. */
        vdi_lock_release(core, inst, VPU_LOCK_CORE, ctx);
        if (vpu_release_inst_index(ctx, core, inst))
            vpu_err(ctx, " release_inst_index %d close fail\n", (int)inst);
    }
    if (inst < VPU_MAX_NUM_INSTANCE)
        vpu_free_lock_requests(ctx, inst);

    kt4n_vesk_spin_lock(ctx->inst_list_lock);
    if (ctx->open_count)
        ctx->open_count--;
    /* Takes off the product of the three load values: 4, 3 and 2 lower the workload by 24. The
       first factor is widened so that the multiplication is done in 64 bits. */
    kt4n_vesk_atomic64_add(&ctx->workload,
                           -(int64_t)((uint64_t)rec->load[0] * rec->load[1] * rec->load[2]));
    /* Unlinked under the lock before it is freed, so a search by another thread cannot come upon
       freed memory. */
    vesk_list_del_init(&rec->link);
    kt4n_vesk_spin_unlock(ctx->inst_list_lock);
    kt4n_vesk_kfree(rec);
    return 1;
}

/* ---- Helpers of the back-ends ----------------------------------------------- */

int64_t vpu_ms_since(int64_t t0) { return kt4n_vesk_ktime_to_ms(kt4n_vesk_ktime_get() - t0); }

/* Waits until the bits selected by mask equal want. With mask 0x4 and want 0x4, a value of 0x5
   ends the wait. Bits of want outside mask can never match and would lead to a time-out. The
   function sleeps, so it must not be called with a spin lock held. */
int vpu_poll_reg(struct vpu_drv_context *ctx, uint32_t index, uint32_t mask, uint32_t want,
                 uint32_t timeout_ms)
{
    int64_t t0 = kt4n_vesk_ktime_get();
    uint32_t v;

    for (;;) {
        /* A register that cannot be read is reported as a time-out, so callers have one error to
           handle. */
        if (vpu_read_reg(ctx, index, &v))
            return VPU_RET_TIMEOUT;
        if ((v & mask) == want)
            break;
        /* Tested after the value, so the register is read at least once even with a timeout of 0. */
        if (vpu_ms_since(t0) > timeout_ms)
            return VPU_RET_TIMEOUT;
        kt4n_vesk_usleep_range(10, 20);
    }
    return 0;
}

/* Waits for busy_reg to read 0, for at most about VPU_BUSY_TIMEOUT_MS. The command and pc
   registers do not affect the result; they are sampled on each pass so that a time-out message
   shows the state at the last reading. */
int vpu_wait_busy(struct vpu_drv_context *ctx, uint32_t busy_reg, uint32_t cmd_reg, uint32_t pc_reg)
{
    int64_t t0 = kt4n_vesk_ktime_get();

    for (;;) {
        uint32_t busy, cmd, pc;

        if (vpu_read_reg(ctx, busy_reg, &busy))
            return VPU_RET_TIMEOUT;
        cmd = read_vpu_register(cmd_reg, ctx);
        pc = read_vpu_register(pc_reg, ctx);
        if (!busy)
            return 0;
        if (vpu_ms_since(t0) > VPU_BUSY_TIMEOUT_MS) {
            vpu_err(ctx, "timeout cmd=0x%x, pc=0x%x\n", cmd, pc);
            return VPU_RET_TIMEOUT;
        }
        kt4n_vesk_usleep_range(10, 20);
    }
}

bool vpu_chip_is_jx8(const struct vpu_drv_context *ctx)
{
    return ctx->chip_type == KT4N_CHIP_JX8_SOC || ctx->chip_type == KT4N_CHIP_JX8_PAL ||
           ctx->chip_type == KT4N_CHIP_JX8_NE;
}

/* Start of the instance's record in the area of core 0. Records lie one after another, so instance
   2 starts two record sizes into the area. Null means there is no area or the instance is out of
   range. */
uint8_t *vpu_inst_record(struct vpu_drv_context *ctx, uint32_t instance)
{
    uint8_t *area = get_instance_pool_handle(0, ctx);

    if (!area || instance >= VPU_MAX_NUM_INSTANCE)
        return NULL;
    return area + VPU_INSTANCE_RECORD_SIZE * instance;
}

/* Turns an instance number into the codec index stored in its record. A value outside the range
   becomes -1, so a result of 0 or more can be used as an array index. */
int32_t vpu_inst_codec_index(struct vpu_drv_context *ctx, uint32_t instance)
{
    uint8_t *area = get_instance_pool_handle(0, ctx);
    int32_t index;

    if (!area || instance >= VPU_MAX_NUM_INSTANCE)
        return -1;
    /* The library writes this word: only 0..31 names a kernel slot. */
    index = (int32_t)*vpu_inst_word(area, instance, VPU_INST_CODEC_INDEX);
    return index >= 0 && index < VPU_MAX_NUM_INSTANCE ? index : -1;
}

/* Clears both pending words in the pool. They are written through volatile pointers because the
   codec library shares this memory, so the compiler must not drop or merge the stores. */
void vpu_clear_pending_inst(struct vpu_drv_context *ctx)
{
    uint8_t *area = get_instance_pool_handle(0, ctx);

    if (!area)
        return;
    *(volatile uint64_t *)(area + VPU_POOL_PENDING_INST) = 0;
    *(volatile uint32_t *)(area + VPU_POOL_PENDING_INST_IDX_PLUS1) = 0;
}

/* Accepts -1 and other slots out of range and does nothing, so the result of vpu_inst_codec_index
   can be passed on without a test. A slot that has no queue is skipped too. */
void vpu_reset_intr_kfifo(struct vpu_drv_context *ctx, int32_t slot)
{
    if (slot >= 0 && slot < VPU_MAX_NUM_INSTANCE && ctx->intr_kfifo[slot])
        kt4n_vesk_kfifo_reset(ctx->intr_kfifo[slot]);
}
