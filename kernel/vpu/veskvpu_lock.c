/*
 * Locks of a core. The lock words live at the end of the core's instance
 * pool area, shared with the codec library: 0 when free, the holder's
 * instance index + 1 when held, changed only by compare-and-swap (take) and
 * by the holder (release). Lock type 0 guards the core's registers and
 * command interface; requests for it queue per instance and are served in
 * key order.
 */
#include "veskvpu_internal.h"

#define VPU_LOCK_ATTEMPTS 60001
/* Holder index 32: the lock is held outside the instance range. */
#define VPU_LOCK_OUTSIDE_HOLDER 32u
#define VPU_TRY_LOCK_WAIT_MS 10

volatile uint32_t *get_mutex_base(struct vesk_device *dev, uint32_t core, uint32_t type,
                                  struct vpu_drv_context *ctx)
{
    uint8_t *area;

    (void)dev;
    area = get_instance_pool_handle(core, ctx);
    if (!area)
        return NULL;
    if (type >= VPU_LOCK_TYPE_COUNT) {
        vpu_err(ctx, " unknown MUTEX_TYPE type=%d\n", (int)type);
        return NULL;
    }
    return (volatile uint32_t *)(area + VPU_LOCK_WORD_OFFSET(type));
}

static vesk_atomic_t *vpu_lock_atomic(volatile uint32_t *word)
{
    return (vesk_atomic_t *)(uintptr_t)word;
}

/* Other threads release the word with a compare-exchange: every read of it is
 * an atomic load too. */
static uint32_t vpu_lock_read(volatile uint32_t *word)
{
    return (uint32_t)kt4n_vesk_atomic_read(vpu_lock_atomic(word));
}

int get_lock_sync_val(uint32_t core, uint32_t type, struct vpu_drv_context *ctx)
{
    volatile uint32_t *word = get_mutex_base(NULL, core, type, ctx);
    uint32_t val;

    if (!word) {
        vpu_err(ctx, " fail to get mutex base, core=%d, type=%d\n", (int)core, (int)type);
        return -1;
    }
    val = vpu_lock_read(word);
    /* The word is written by user space: a holder outside 0..32 is not one. */
    if (val > VPU_LOCK_OUTSIDE_HOLDER + 1) {
        vpu_err(ctx, " invalid lock word %u, core=%d, type=%d\n", val, (int)core, (int)type);
        return -1;
    }
    vpu_dbg(ctx, "core=%d, type=%d sync_val:%d\n", (int)core, (int)type, (int)val - 1);
    return (int)val - 1;
}

int vdi_lock(uint32_t core, uint32_t instance, uint32_t type, struct vpu_drv_context *ctx)
{
    volatile uint32_t *word = get_mutex_base(NULL, core, type, ctx);
    int found = 0;

    if (!word) {
        vpu_err(ctx, " fail to get mutex base, core=%d, type=%d\n", (int)core, (int)type);
        return -1;
    }
    /* A holder value beyond 33 names nobody: no close would ever free it, and
     * index 0xffffffff would "take" the lock by writing 0 over a free word. */
    if (instance > VPU_LOCK_OUTSIDE_HOLDER) {
        vpu_err(ctx, " invalid lock instance %u, core=%d, type=%d\n", instance, (int)core, (int)type);
        return -1;
    }
    vpu_dbg(ctx, "type=%d, lock_ptr=%p, lock_data=%d, pid=%d, tgid=%d inst:%d\n", (int)type,
            (void *)word, (int)vpu_lock_read(word), kt4n_vesk_current_pid(),
            kt4n_vesk_current_tgid(), (int)instance);
    if (vpu_lock_read(word) == instance + 1)
        return 1;

    for (int attempt = 0; attempt < VPU_LOCK_ATTEMPTS; attempt++) {
        found = kt4n_vesk_atomic_cmpxchg(vpu_lock_atomic(word), 0, (int)(instance + 1));
        kt4n_vesk_smp_mb();
        if (found == 0) {
            vpu_dbg(ctx, "type=%d, ret=%d inst:%d\n", (int)type, 0, (int)instance);
            return 0;
        }
        if (instance != VPU_LOCK_OUTSIDE_HOLDER &&
            vpu_lock_read(word) == VPU_LOCK_OUTSIDE_HOLDER + 1) {
            vpu_info(ctx, " kmd already locked elsewhere, just exit kmd and retry later...\n");
            return 1;
        }
        if (attempt + 1 < VPU_LOCK_ATTEMPTS)
            kt4n_vesk_usleep_range(10, 20);
    }
    vpu_err(ctx,
            " failed to get lock type=%d, sync_ret=%d, sync_val=%d, sync_ptr=%d, pid=%d, tgid=%d "
            "inst=%d\n",
            (int)type, found, (int)(instance + 1), (int)vpu_lock_read(word),
            kt4n_vesk_current_pid(), kt4n_vesk_current_tgid(), (int)instance);
    vpu_dbg(ctx, "type=%d, ret=%d inst:%d\n", (int)type, -VESK_ETIME, (int)instance);
    return -VESK_ETIME;
}

void vdi_unlock(uint32_t core, uint32_t instance, uint32_t type, struct vpu_drv_context *ctx)
{
    volatile uint32_t *word;

    vpu_dbg(ctx, ", type=%d\n", (int)type);
    word = get_mutex_base(NULL, core, type, ctx);
    if (!word) {
        vpu_err(ctx, " fail to get mutex base, core=%d, type=%d\n", (int)core, (int)type);
        return;
    }
    /* Only the holder releases, and only its own value. */
    if (kt4n_vesk_atomic_cmpxchg(vpu_lock_atomic(word), (int)(instance + 1), 0) ==
        (int)(instance + 1))
        vpu_dbg(ctx, "type=%d inst:%d\n", (int)type, (int)instance);
    else
        vpu_dbg(ctx, "error unlock val *sync_lock_ptr=%d, sync_val=%d inst=%d\n",
                (int)vpu_lock_read(word), (int)(instance + 1), (int)instance);
}

void vdi_lock_release(uint32_t core, uint32_t instance, uint32_t type, struct vpu_drv_context *ctx)
{
    volatile uint32_t *word;

    vpu_dbg(ctx, ", type=%d inst:%d\n", (int)type, (int)instance);
    word = get_mutex_base(NULL, core, type, ctx);
    if (!word) {
        vpu_dbg(ctx, " fail to get mutex base, core=%d, type=%d\n", (int)core, (int)type);
        return;
    }
    vpu_dbg(ctx, "core=%d, type=%d, lock_pid=%d, current_pid=%d, tgid=%d %d %d inst:%d\n",
            (int)core, (int)type, (int)vpu_lock_read(word), kt4n_vesk_current_pid(),
            kt4n_vesk_current_tgid(), kt4n_vesk_current_pid(), kt4n_vesk_current_tgid(),
            (int)instance);
    kt4n_vesk_atomic_cmpxchg(vpu_lock_atomic(word), (int)(instance + 1), 0);
}

int vpu_mutex_lock(uint32_t core, uint32_t instance, uint32_t type, struct vpu_drv_context *ctx)
{
    return vdi_lock(core, instance, type, ctx);
}

void vpu_mutex_unlock(uint32_t core, uint32_t instance, uint32_t type, struct vpu_drv_context *ctx)
{
    vdi_unlock(core, instance, type, ctx);
}

/* ---- Request queue of lock type 0 --------------------------------------- */

static bool vpu_lock_instance_valid(struct vpu_drv_context *ctx, uint64_t instance)
{
    return instance < VPU_MAX_NUM_INSTANCE && ctx->inst_lock_info_lock[instance];
}

int vpu_lock_enqueue(struct vpu_drv_context *ctx, const vpu_lock_info_t *request)
{
    struct vpu_lock_request *req = kt4n_vesk_kzalloc_kernel(sizeof(*req));
    uint64_t inst = request->inst_idx;

    if (!req)
        return -VESK_ENOMEM;
    if (!vpu_lock_instance_valid(ctx, inst)) {
        vpu_err(ctx, "invalid lock_info->instIndex = %llu \n", (unsigned long long)inst);
        kt4n_vesk_kfree(req);
        return -VESK_EFAULT;
    }
    req->inst_idx = inst;
    req->key = request->key;
    kt4n_vesk_spin_lock(ctx->inst_lock_info_lock[inst]);
    vesk_list_add_tail(&req->link, &ctx->inst_lock_info_head[inst]);
    kt4n_vesk_spin_unlock(ctx->inst_lock_info_lock[inst]);
    return 0;
}

/* A later request wins over the current choice when the choice has key 0 or
 * the later key is not greater. */
static bool vpu_lock_key_wins(uint64_t current, uint64_t later)
{
    return current == 0 || later <= current;
}

int vpu_lock_dequeue(struct vpu_drv_context *ctx, uint64_t instance)
{
    struct vpu_lock_request *pick = NULL;
    struct vesk_list_head *head;

    if (!vpu_lock_instance_valid(ctx, instance)) {
        vpu_err(ctx, "invalid instIndex = %llu \n", (unsigned long long)instance);
        return -VESK_EFAULT;
    }
    head = &ctx->inst_lock_info_head[instance];
    kt4n_vesk_spin_lock(ctx->inst_lock_info_lock[instance]);
    for (struct vesk_list_head *n = head->next; n != head; n = n->next) {
        struct vpu_lock_request *req = vesk_list_entry(n, struct vpu_lock_request, link);

        if (!pick || vpu_lock_key_wins(pick->key, req->key))
            pick = req;
    }
    if (pick)
        vesk_list_del_init(&pick->link);
    kt4n_vesk_spin_unlock(ctx->inst_lock_info_lock[instance]);
    if (!pick) {
        vpu_err(ctx, "inst_lock_info_head[%llu] is empty\n", (unsigned long long)instance);
        return -VESK_EFAULT;
    }
    kt4n_vesk_kfree(pick);
    return 0;
}

int vpu_try_lock(struct vpu_drv_context *ctx, uint64_t instance)
{
    bool found = false;
    uint64_t winner = 0, key = 0;

    if (!vpu_lock_instance_valid(ctx, instance)) {
        vpu_err(ctx, "invalid instIndex = %llu \n", (unsigned long long)instance);
        return -VESK_EFAULT;
    }
    /* The turn goes to the smallest key among the heads of all queues. */
    for (uint32_t i = 0; i < VPU_MAX_NUM_INSTANCE; i++) {
        struct vesk_list_head *head = &ctx->inst_lock_info_head[i];

        if (!ctx->inst_lock_info_lock[i])
            continue;
        kt4n_vesk_spin_lock(ctx->inst_lock_info_lock[i]);
        if (!vesk_list_empty(head)) {
            struct vpu_lock_request *req =
                vesk_list_entry(head->next, struct vpu_lock_request, link);

            if (!found || vpu_lock_key_wins(key, req->key)) {
                found = true;
                winner = req->inst_idx;
                key = req->key;
            }
        }
        kt4n_vesk_spin_unlock(ctx->inst_lock_info_lock[i]);
    }
    if (found && winner == instance) {
        int ret = vdi_lock(0, (uint32_t)instance, VPU_LOCK_CORE, ctx);

        if (ret == 0) {
            vpu_dbg(ctx, "goto lock instIndex = %llu %llu\n", (unsigned long long)instance,
                    (unsigned long long)key);
            return 0;
        }
        if (ret != 1)
            return -VESK_ETIME;
    }
    /* The wake flags are set by whichever instance unlocks, on its own
     * thread, and tested here outside any lock: access them atomically. */
    if (ctx->lock_wait_q[instance])
        vesk_wait_event_interruptible_timeout(
            ctx->lock_wait_q[instance],
            __atomic_load_n(&ctx->lock_wake_flag[instance], __ATOMIC_ACQUIRE) != 0,
            kt4n_vesk_msecs_to_jiffies(VPU_TRY_LOCK_WAIT_MS));
    __atomic_store_n(&ctx->lock_wake_flag[instance], 0, __ATOMIC_RELEASE);
    return -1;
}

int vpu_unlock(struct vpu_drv_context *ctx, uint64_t instance)
{
    int ret = vpu_lock_dequeue(ctx, instance);

    if (ret) {
        vpu_err(ctx, "vpu_lock_dequeue fail instIndex = %llu \n", (unsigned long long)instance);
        return ret;
    }
    vdi_unlock(0, (uint32_t)instance, VPU_LOCK_CORE, ctx);
    for (uint32_t i = 0; i < VPU_MAX_NUM_INSTANCE; i++) {
        __atomic_store_n(&ctx->lock_wake_flag[i], 1, __ATOMIC_RELEASE);
        if (ctx->lock_wait_q[i])
            kt4n_vesk_wake_up(ctx->lock_wait_q[i]);
    }
    return 0;
}

int vpu_free_lock(struct vpu_drv_context *ctx, void *filp)
{
    struct open_instance_record *rec;
    bool found;
    uint32_t inst = 0;

    kt4n_vesk_spin_lock(ctx->inst_list_lock);
    rec = vpu_find_open_instance(ctx, filp);
    found = rec != NULL;
    if (rec)
        inst = rec->inst_idx;
    kt4n_vesk_spin_unlock(ctx->inst_list_lock);
    if (found && get_instance_pool_handle(0, ctx))
        for (uint32_t type = 1; type < VPU_LOCK_TYPE_COUNT; type++)
            vdi_lock_release(0, inst, type, ctx);
    return 1;
}
