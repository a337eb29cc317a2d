/* Read-after-write synchronisation: before a consumer reads VRAM, the raw
 * block (PCIe path) or the GPU groups confirm that earlier writes have
 * landed. The DMA controllers call the PCIe form when they start a block. */
#include "jx8_soc_internal.h"

#define MODULE JX8_LOG_RAW

#define RAW_ENABLE 0          /* enable and done bits */
#define RAW_STATUS 1          /* bits 0..1 status, bit 2 raw interrupt enable */
#define RAW_RESULT 2
#define RAW_ALL 0x1fffffu
/* RAW_ALL without bit 0. ANDing with it drops bit 0 and everything above bit 20. */
#define RAW_DONE_CLEAR_MASK 0x1ffffeu
#define RAW_IRQ_EN 0x4u
#define RAW_STATUS_BITS 0x3u
#define RAW_STATUS_DONE 0x1u
#define SYS_RAW_MODE 1
#define SYS_RAW_MODE_BITS 0x3u

#define GPU_RAW_ENABLE 113
#define GPU_RAW_STATUS 114
#define GPU_RAW_WORDS_FIRST 115
#define GPU_RAW_WORDS_LAST 122
#define GPU_GROUPS 4

/* A synchronisation normally completes within a few bus round trips; the
 * poll gives up after this many status reads. */
#define RAW_POLL_LIMIT 10000u

/* The memory behind chip_priv must begin with the lock pointer, as its start is used as the slot.
   Returns NULL when there is no private data, and callers have to test for that before looking
   into the slot. */
static struct vesk_spinlock **raw_lock_slot(kt4n_hal_rec *rec)
{
    return rec->chip_priv ? (struct vesk_spinlock **)rec->chip_priv : NULL;
}

/* With synchronisation disabled neither hook is installed. The GPU form is not hooked up here; it
   has to be called by name. */
void jx8_soc_raw_init(kt4n_hal_rec *rec)
{
    if (!raw_sync_enable)
        return;
    rec->chip.ops.sync_raw_intr = jx8_soc_raw_sync_do_sync_pcie;
    rec->chip.ops2.raw_sync_init = jx8_soc_raw_sync_init;
}

int jx8_soc_raw_sync_init(kt4n_hal_rec *rec, uint32_t unused)
{
    (void)unused;
    uint32_t v = 0, back = 0;
    if (!raw_sync_enable) {
        jx8_rd(rec, JX8_MOD_SYS, SYS_RAW_MODE, &v);
        jx8_wr(rec, JX8_MOD_SYS, SYS_RAW_MODE, v & SYS_RAW_MODE_BITS);
        jx8_rd(rec, JX8_MOD_SYS, SYS_RAW_MODE, &back);
        return 0;
    }
    /* A missing slot or a failed allocation is logged but still returns 0. The slot then holds no
       lock, and raw_lock makes later synchronisations return without doing anything. */
    struct vesk_spinlock **slot = raw_lock_slot(rec);
    if (!slot) {
        JX8_ERR(rec, MODULE, "chip priv error, raw init fail !!! \n");
        return 0;
    }
    /* Every hardware initialisation comes here; one lock serves them all. */
    if (!*slot) {
        *slot = kt4n_vesk_spinlock_alloc();
        if (!*slot) {
            JX8_ERR(rec, MODULE, "raw-sync-lock init fail !!! \n");
            return 0;
        }
    }
    jx8_rd(rec, JX8_MOD_SYS, SYS_RAW_MODE, &v);
    /* Clears the two mode bits and keeps the others: 0x13 becomes 0x10. The value read back must
       equal the whole word written, otherwise the caller gets -VESK_EIO. */
    v &= ~SYS_RAW_MODE_BITS;
    jx8_wr(rec, JX8_MOD_SYS, SYS_RAW_MODE, v);
    jx8_rd(rec, JX8_MOD_SYS, SYS_RAW_MODE, &back);
    return back == v ? 0 : -VESK_EIO;
}

/* Polls a status register until its status bits are non-zero, at most
 * RAW_POLL_LIMIT reads: the status, or 0 when the poll gave up. */
static uint32_t raw_poll(kt4n_hal_rec *rec, uint32_t module, int32_t reg)
{
    /* v is zeroed on each round, so a read that stores nothing counts as "no status yet" rather
       than repeating an old value. Bit 2 is ignored: a register value of 6 returns 2. */
    for (uint32_t i = 0; i < RAW_POLL_LIMIT; i++) {
        uint32_t v = 0;
        jx8_rd(rec, module, reg, &v);
        if (v & RAW_STATUS_BITS)
            return v & RAW_STATUS_BITS;
        kt4n_vesk_cpu_relax();
    }
    return 0;
}

/* Looks the lock up but does not take it. func is the caller's name for the log, and a NULL result
   means the caller must return without touching the registers. */
static struct vesk_spinlock *raw_lock(kt4n_hal_rec *rec, const char *func)
{
    struct vesk_spinlock **slot = raw_lock_slot(rec);
    if (!slot || !*slot) {
        JX8_LOG_AS(VESK_LOG_ERR, rec, MODULE, func, "raw sync is not initialised, nothing synchronised\n");
        return NULL;
    }
    return *slot;
}

void jx8_soc_raw_sync_do_sync_pcie(kt4n_hal_rec *rec, uint32_t unused, uint32_t unused2)
{
    (void)unused;
    (void)unused2;
    struct vesk_spinlock *lock = raw_lock(rec, __func__);
    if (!lock)
        return;
    uint32_t v = 0, back = 0;
    /* NE makes the three read-backs but does not compare them. */
    bool check = !jx8_variant_of(rec)->ne;
    /* The PCIe and GPU forms share this lock, so only one sequence runs at a time for a record.
       The poll below may make up to RAW_POLL_LIMIT reads with it held, and nothing in between may
       sleep. */
    kt4n_vesk_spin_lock(lock);

    jx8_rd(rec, JX8_MOD_RAW, RAW_STATUS, &v);
    /* Completion is polled below, so the raw interrupt is switched off before the blocks are
       enabled. */
    jx8_wr(rec, JX8_MOD_RAW, RAW_STATUS, v & ~RAW_IRQ_EN);
    jx8_rd(rec, JX8_MOD_RAW, RAW_STATUS, &back);
    if (check && (back & RAW_IRQ_EN))
        JX8_ERR(rec, MODULE, "disable raw irq failed!, val=%x\n", back);

    jx8_wr(rec, JX8_MOD_RAW, RAW_ENABLE, RAW_ALL);
    jx8_rd(rec, JX8_MOD_RAW, RAW_ENABLE, &back);
    if (check && back != RAW_ALL)
        JX8_ERR(rec, MODULE, "raw set enable error (sval:0x%x rval;0x%x)\n", RAW_ALL, back);

    uint32_t status = raw_poll(rec, JX8_MOD_RAW, RAW_STATUS);
    /* A poll that gave up returns 0 and logs both this line and the next; a status of 2 or 3 logs
       only the next. Neither ends the sequence, as the enable register still has to be put back
       and the lock released. */
    if (!status)
        JX8_ERR(rec, MODULE, "raw sync gave no status after %u polls\n", RAW_POLL_LIMIT);
    if (status != RAW_STATUS_DONE)
        JX8_ERR(rec, MODULE, "timeout status [0x%x] raised.\n", status);

    jx8_rd(rec, JX8_MOD_RAW, RAW_RESULT, &back);

    v = 0;
    jx8_rd(rec, JX8_MOD_RAW, RAW_ENABLE, &v);
    /* Bit 0 is dropped from the value just read, so an enable register still at 0x1fffff is
       written back as 0x1ffffe, ready for the next synchronisation to set it again. */
    v &= RAW_DONE_CLEAR_MASK;
    jx8_wr(rec, JX8_MOD_RAW, RAW_ENABLE, v);
    jx8_rd(rec, JX8_MOD_RAW, RAW_ENABLE, &back);
    if (check && back != v)
        JX8_ERR(rec, MODULE, "clear done status failed\n");

    kt4n_vesk_spin_unlock(lock);
}

/* GPU counterpart of the PCIe form, in four passes over the groups: enable, wait, read the result
   words, clear. The read-backs here are compared on all variants. */
void jx8_soc_raw_sync_do_sync_gpu(kt4n_hal_rec *rec, uint32_t unused)
{
    (void)unused;
    struct vesk_spinlock *lock = raw_lock(rec, __func__);
    if (!lock)
        return;
    uint32_t v, back;
    kt4n_vesk_spin_lock(lock);
    /* All groups are enabled before the first is waited for, so they work side by side and the
       total wait is roughly that of the slowest. */
    for (int g = 0; g < GPU_GROUPS; g++) {
        back = 0;
        jx8_wr(rec, JX8_MOD_GPU_COMMON + g, GPU_RAW_ENABLE, RAW_ALL);
        jx8_rd(rec, JX8_MOD_GPU_COMMON + g, GPU_RAW_ENABLE, &back);
        if (back != RAW_ALL)
            JX8_ERR(rec, MODULE, "group-%d enable error (sval:0x%x rval:0x%x)\n", g, RAW_ALL, back);
    }
    /* Each group gets its own poll limit, so if none answers the lock is held for 4 * 10000 =
       40000 status reads. A silent group does not stop the others from being waited for. */
    for (int g = 0; g < GPU_GROUPS; g++) {
        uint32_t status = raw_poll(rec, JX8_MOD_GPU_COMMON + g, GPU_RAW_STATUS);
        if (!status)
            JX8_ERR(rec, MODULE, "gpu raw group-%d gave no status after %u polls\n", g, RAW_POLL_LIMIT);
        if (status != RAW_STATUS_DONE)
            JX8_ERR(rec, MODULE, "gpu raw group-%d timeout status [0x%x] raised.\n", g, status);
    }
    /* Reads registers 115 to 122 of each group, 32 reads in all, and discards the values. This
       comes after the wait and before the enable bits are cleared. */
    for (int g = 0; g < GPU_GROUPS; g++)
        for (int r = GPU_RAW_WORDS_FIRST; r <= GPU_RAW_WORDS_LAST; r++)
            jx8_rd(rec, JX8_MOD_GPU_COMMON + g, r, &back);
    for (int g = 0; g < GPU_GROUPS; g++) {
        v = 0;
        back = 0;
        jx8_rd(rec, JX8_MOD_GPU_COMMON + g, GPU_RAW_ENABLE, &v);
        v &= RAW_DONE_CLEAR_MASK;
        jx8_wr(rec, JX8_MOD_GPU_COMMON + g, GPU_RAW_ENABLE, v);
        jx8_rd(rec, JX8_MOD_GPU_COMMON + g, GPU_RAW_ENABLE, &back);
        if (back != v)
            JX8_ERR(rec, MODULE, "gpu raw group-%d clear done status failed\n", g);
    }
    kt4n_vesk_spin_unlock(lock);
}

/* Resetting the slot after the free makes a second call harmless and lets a later init allocate a
   new lock. No synchronisation may still be running, since it would be holding the freed lock. */
void jx8_soc_raw_deinit(kt4n_hal_rec *rec)
{
    struct vesk_spinlock **slot = raw_lock_slot(rec);
    if (slot && *slot) {
        kt4n_vesk_spinlock_free(*slot);
        *slot = NULL;
    }
}
