/* The jx6q virtual function. It owns nothing of the chip: the physical
 * function grants it VRAM through an init-data block at the start of its
 * VRAM BAR and, later, through mailbox interrupts. Every grant is bounded by
 * the BAR resource, and the extension callback runs from a work item, never
 * in interrupt context. */
#include "jx6_family.h"
#include "kt4n_hal_jx8.h"

#define VF_INIT_BLOCK 32u
#define VF_SIZE_WORD 8u
#define VF_ID_WORD 12u
#define VF_SYS_MAILBOX 0 /* bit 0: a message is pending */
#define VF_SYS_MASK0 1
#define VF_SYS_STATUS 9
#define VF_SYS_HOLD 10
#define VF_IRQ_ARM_OFFSET 0xbe0u
#define VF_MAILBOX_IRQ 30
#define VF_GPU0_SLOT 43
#define VF_VRAM_TOTAL 0x80000000ull

/* The pending VRAM extension, handed from the mailbox interrupt to the work
 * that calls the callback. */
struct jx6q_vf_priv {
    struct vesk_work *work;
    struct vesk_spinlock *lock;
    uint64_t from, to; /* VRAM lengths before and after the grants not yet handed on */
    bool pending;
};

/* clang-format off */
static const struct jx6_irq_row vf_irqs[] = {
    {8, 2, 1, 0x1, 0}, {12, 2, 1, 0x2, 0}, {13, 2, 1, 0x4, 0}, {19, 0, 1, 0x8, 0}, {20, 0, 1, 0x8, 0},
    {VF_MAILBOX_IRQ, 1, 2, 0x1, 0},
};
/* clang-format on */

static uint32_t vf_sys_read(kt4n_hal_rec *rec, uint32_t reg)
{
    /* Registers are numbered in 32-bit words, so register 9 is at byte offset 0x24. */
    return kt4n_vesk_ioread32((uint8_t *)rec->sys_reg_base + 4 * reg);
}

static void vf_sys_write(kt4n_hal_rec *rec, uint32_t reg, uint32_t value)
{
    kt4n_vesk_iowrite32(value, (uint8_t *)rec->sys_reg_base + 4 * reg);
}

static uint64_t vram_resource_len(kt4n_hal_rec *rec)
{
    return kt4n_vesk_pci_resource_len(rec->pdev, (int)rec->chip.vram_bar);
}

/* Takes the first grant from the init block. On a BAR too short for the block, a failed mapping, a
   zero grant or one larger than the BAR, it returns with rec unchanged, so vram_bar_len and
   vf_init_data keep their earlier values. */
void jx6q_request_init_data(kt4n_hal_rec *rec)
{
    uint64_t start = kt4n_vesk_pci_resource_start(rec->pdev, (int)rec->chip.vram_bar);
    uint64_t len = vram_resource_len(rec);
    /* This mapping of the whole BAR is temporary; the lasting one at the end covers only the
       granted length. */
    uint8_t *bar = len >= VF_INIT_BLOCK ? kt4n_vesk_ioremap_nocache(start, len) : NULL;
    if (!bar)
        return;
    /* The size word counts MiB, and it is widened before the shift so that large grants do not
       overflow: 0x400 becomes 0x40000000 bytes. */
    uint64_t grant = (uint64_t)kt4n_vesk_ioread32(bar + VF_SIZE_WORD) << 20;
    uint32_t id = kt4n_vesk_ioread32(bar + VF_ID_WORD);
    kt4n_vesk_iounmap(bar);
    if (!grant)
        return;
    /* The physical function's word cannot give more than the BAR holds. */
    if (grant > len) {
        JX6_ERR(rec, "vf vram grant 0x%llx exceeds the vram bar 0x%llx, ignored\n", (unsigned long long)grant,
                (unsigned long long)len);
        return;
    }
    rec->vram_bar_len = grant;
    rec->vf_id = id;
    if (rec->chip.has_gtt_mem) {
        static const uint64_t gtt_base_by_id[8] = {[2] = 0x5800000000ull, [4] = 0x9800000000ull, [6] = 0xd800000000ull};
        /* Ids without an entry read as zero and take the default base, as does any id of 8 or
           more, which the first test keeps out of the table. */
        rec->chip.gtt_dev_base = id < 8 && gtt_base_by_id[id] ? gtt_base_by_id[id] : 0x1800000000ull;
    }
    /* An earlier mapping is dropped first, so a repeated call does not leak it. */
    if (rec->vf_init_data)
        kt4n_vesk_iounmap(rec->vf_init_data);
    /* A grant is at least 1 MiB here, so the mapping always holds the 32-byte block. It may still
       be NULL, which mailbox_interrupt_handler checks for. */
    rec->vf_init_data = kt4n_vesk_ioremap_nocache(start, grant);
}

/* Hands the grants gathered so far to the extension callback. */
static void vf_extend_work(void *data)
{
    kt4n_hal_rec *rec = data;
    struct jx6q_vf_priv *vf = rec->chip_priv;
    /* The range is copied and pending cleared under one lock hold, so a grant arriving afterwards
       starts a new range. The callback then runs with the lock released, since it may sleep. */
    unsigned long flags = kt4n_vesk_spin_lock_irqsave(vf->lock);
    uint64_t from = vf->from, to = vf->to;
    vf->pending = false;
    kt4n_vesk_spin_unlock_irqrestore(vf->lock, flags);
    if (to <= from)
        return;
    /* The callback gets the added length and the device address where it begins. Growing from
       0x40000000 to 0x60000000 passes 0x20000000 and the VRAM device base plus 0x40000000. */
    if (rec->chip.ops.mailbox_handler)
        rec->chip.ops.mailbox_handler(rec->platform_devs[VF_GPU0_SLOT], to - from,
                                      from + rec->vram_layout.vram_dev_base);
    else
        JX6_ERR(rec, "vf_extern_gpu_heap is NULL");
}

static void mailbox_interrupt_handler(void *data)
{
    kt4n_hal_rec *rec = data;
    struct jx6q_vf_priv *vf = rec->chip_priv;
    uint32_t v = vf_sys_read(rec, VF_SYS_MAILBOX);
    /* The message is acknowledged before the block is read, so one posted in the meantime can
       raise bit 0 again. The write also drops the upper 16 bits of the value read. */
    if (v & 1)
        vf_sys_write(rec, VF_SYS_MAILBOX, v & 0xfffe);
    if (!rec->vf_init_data)
        return;
    uint8_t block[VF_INIT_BLOCK];
    /* The block is copied out of I/O memory once, and the fields are then unpacked from the copy. */
    kt4n_vesk_memcpy_fromio(block, rec->vf_init_data, sizeof(block));
    uint32_t type, size, id;
    kt4n_vesk_memcpy(&type, block, 4);
    kt4n_vesk_memcpy(&size, block + VF_SIZE_WORD, 4);
    kt4n_vesk_memcpy(&id, block + VF_ID_WORD, 4);
    uint64_t old = rec->vram_bar_len, grant = (uint64_t)size << 20, limit = vram_resource_len(rec);
    const char *step = "get_new_vramsize";
    /* VRAM can only grow: an equal or smaller size is refused and the old length stays. */
    if (grant <= old) {
        JX6_LOG_AS(VESK_LOG_ERR, rec->dev, JX6Q_SOC_MODULE, step, "error: extern vram size < old vram size\n");
        return;
    }
    if (grant > limit) {
        JX6_LOG_AS(VESK_LOG_ERR, rec->dev, JX6Q_SOC_MODULE, step,
                   "vf vram grant 0x%llx exceeds the vram bar 0x%llx, ignored\n", (unsigned long long)grant,
                   (unsigned long long)limit);
        return;
    }
    /* The new length becomes the old one for the next message. vf_init_data is not remapped, as
       the block sits at its start. */
    rec->vram_bar_len = grant;
    rec->vf_id = id;
    JX6_LOG_AS(VESK_LOG_ERR, rec->dev, JX6Q_SOC_MODULE, step,
               "vf %d extern vram, msg type:%s, new vram size is 0x%llx, old vram size is 0x%llx\n", (int)id,
               type ? "UPDATE_VRAM_SIZE" : "REQ_INIT_DATA", (unsigned long long)grant, (unsigned long long)old);
    /* The callback may sleep: it runs from the work. */
    unsigned long flags = kt4n_vesk_spin_lock_irqsave(vf->lock);
    /* Only the first grant of a batch sets from. If 1 GiB grows to 1.5 GiB and then 2 GiB before
       the work runs, the range is 1 GiB to 2 GiB. */
    if (!vf->pending)
        vf->from = old;
    vf->to = grant;
    vf->pending = true;
    kt4n_vesk_spin_unlock_irqrestore(vf->lock, flags);
    kt4n_vesk_schedule_work(vf->work);
}

static void jx6q_soc_vf_irq_init(kt4n_hal_rec *rec)
{
    jx6_irq_desc_fill(rec, vf_irqs, sizeof(vf_irqs) / sizeof(vf_irqs[0]));
    /* The interrupt is enabled only if its handler was accepted. */
    if (!kt4n_hal_set_irq_handler(rec->dev, VF_MAILBOX_IRQ, mailbox_interrupt_handler, rec))
        kt4n_hal_dev_enable_irq(rec->dev, VF_MAILBOX_IRQ);
    /* Arming comes last, once descriptors and handler are in place. The offset is in bytes from
       reg_base, not from the SYS block. */
    kt4n_vesk_iowrite32(1, (uint8_t *)rec->reg_base + VF_IRQ_ARM_OFFSET);
}

static void dispatch(kt4n_hal_rec *rec, int id)
{
    const struct kt4n_hal_irq_entry *e = &rec->irq_table[id];
    if (e->enabled && e->handler)
        e->handler(e->data);
}

/* Serves the mailbox first, then the status bits with VF_SYS_HOLD at all ones. It returns IRQ_NONE
   only when neither the mailbox bit nor a status bit was set, which lets the kernel offer a shared
   line to other handlers. */
static int vf_irq_handler(int irq, kt4n_hal_rec *rec)
{
    (void)irq;
    static const struct {
        uint32_t bit;
        /* The order here is the order of service: status 0x6 runs interrupt 13 before 12. */
        int id;
    } order[] = {{0, 8}, {2, 13}, {1, 12}, {3, 19}};
    int ret = kt4n_VESK_IRQ_NONE;
    uint32_t m = vf_sys_read(rec, VF_SYS_MAILBOX), s = vf_sys_read(rec, VF_SYS_STATUS);
    /* The hold value is saved before it is overwritten, so that the end of the handler can put it
       back. */
    uint32_t k = vf_sys_read(rec, VF_SYS_HOLD);
    if (m & 1) {
        dispatch(rec, VF_MAILBOX_IRQ);
        ret = kt4n_VESK_IRQ_HANDLED;
    }
    vf_sys_write(rec, VF_SYS_HOLD, 0xffffffffu);
    for (size_t i = 0; i < sizeof(order) / sizeof(order[0]); i++)
        if (s & (1u << order[i].bit)) {
            dispatch(rec, order[i].id);
            ret = kt4n_VESK_IRQ_HANDLED;
        }
    /* Bits above 3 have no interrupt here; they are logged and still count as handled. */
    if (s & ~0xfu) {
        JX6_ERR(rec, "INVAILD IRQ Status: %#x\n", s);
        ret = kt4n_VESK_IRQ_HANDLED;
    }
    vf_sys_write(rec, VF_SYS_HOLD, k);
    return ret;
}

static int vf_init_vram_total_size(kt4n_hal_rec *rec, struct vesk_device *dev)
{
    (void)dev;
    struct kt4n_hal_chip *c = &rec->chip;
    c->vram_total_size = VF_VRAM_TOTAL;
    /* Needs the granted length, so jx6q_request_init_data has to come first. A grant of 0x40000000
       sets has_inv_mem; one of exactly 0x80000000 does not, and the pool sizes from chip init then
       stay. */
    c->has_inv_mem = rec->vram_bar_len < VF_VRAM_TOTAL;
    if (c->has_inv_mem) {
        c->vram_reserved_size = hal_get_modparam_vram_reserved_size();
        c->mixed_mem_size = 0x1200000;
        c->dpu_mem_size = 0x2000000;
        c->vpu_mem_size = 0x2000000;
        c->inv_dpu_mem_size = 0x2000000;
        /* Together with vpu_mem_size this makes 0x20000000, the size chip init gave the VPU pool
           alone. */
        c->inv_vpu_mem_size = 0x1e000000;
    }
    return 0;
}

static int vf_hw_init(kt4n_hal_rec *rec)
{
    (void)rec;
    return 0;
}

/* Tests only the granted length and drops the result. */
static void vf_quick_test(kt4n_hal_rec *rec) { (void)jx6_ddr_quick_test(rec, rec->vram_bar_len, true); }

static void vf_enable_msi_mode(kt4n_hal_rec *rec) { (void)rec; }

/* Leaves the mask register at all ones. */
static void vf_irq_free(kt4n_hal_rec *rec)
{
    jx6_wr(rec, KT4N_HAL_MOD_SYS, VF_SYS_MASK0, 0);
    jx6_wr(rec, KT4N_HAL_MOD_SYS, VF_SYS_MASK0, 0xffffffffu);
}

static int vf_pm_resume(kt4n_hal_rec *rec)
{
    /* The device gets 10 ms before its registers are probed; the probe's result is the result of
       the resume. */
    kt4n_vesk_mdelay(10);
    return hal_check_reg_accessiable(rec);
}

static uint32_t vf_get_gpu_irq(kt4n_hal_rec *rec, uint32_t index)
{
    (void)rec;
    (void)index;
    /* The core index plays no part. Interrupt 8 is the one vf_irq_handler serves for status bit 0. */
    return gpu_mc_mode == 1 ? 8 : 11;
}

static int vf_getpll(kt4n_hal_rec *rec, uint32_t id)
{
    (void)rec;
    (void)id;
    return 1000;
}

static int vf_pdp_video_set(kt4n_hal_rec *rec, uint32_t pdp, uint32_t type)
{
    return jx6q_pdp_video_set(rec, pdp, type, 0x200);
}

/* The SoC teardown calls it: the VF has none of its own. */
void jx6q_vf_release(kt4n_hal_rec *rec)
{
    /* Copes with a partly built state, so chip init also uses it on failure. The mailbox interrupt
       must be quiet by now, because its handler uses chip_priv and vf_init_data. */
    struct jx6q_vf_priv *vf = rec->chip_priv;
    if (!vf)
        return;
    /* The work goes before the lock and vf, both of which its callback uses. */
    if (vf->work)
        kt4n_vesk_work_free(vf->work);
    if (vf->lock)
        kt4n_vesk_spinlock_free(vf->lock);
    kt4n_vesk_kfree(vf);
    /* With the pointer cleared, a second call returns at once. */
    rec->chip_priv = NULL;
    if (rec->vf_init_data)
        kt4n_vesk_iounmap(rec->vf_init_data);
    rec->vf_init_data = NULL;
}

void jx6q_soc_vf_chip_init(kt4n_hal_rec *rec)
{
    struct kt4n_hal_chip *c = &rec->chip;
    struct kt4n_hal_chip_hooks *ops = &c->ops;
    c->vram_reserved_size = hal_get_modparam_vram_reserved_size() + 4096;
    c->mixed_mem_size = c->dpu_mem_size = c->vpu_mem_size = 0x20000000;
    /* Stays zero until vf_init_vram_total_size sets it. */
    c->vram_total_size = 0;
    c->reg_bar = 0;
    c->vram_bar = 2;
    c->sys_reg_offset = 0x3200c00;
    c->vram_dev_base = 0x1000000000ull;
    c->irq_count = 34;
    c->has_inv_mem = 0;
    c->has_gtt_mem = 0;
    c->gtt_size = 1;
    c->gtt_base = 0x800000000ull;
    c->gtt_dev_base = 0x1800000000ull;
    static const uint8_t counts[15] = {1, 1, 1, 1, 1, 1, 8, 0, 2, 1, 1, 1, 1, 1, 1};
    kt4n_vesk_memcpy(c->dev_nums, counts, sizeof(counts));

    ops->hw_init = vf_hw_init;
    ops->quick_test = vf_quick_test;
    ops->irq_handler = vf_irq_handler;
    ops->enable_msi_mode = vf_enable_msi_mode;
    ops->irq_free = vf_irq_free;
    ops->pm_resume = vf_pm_resume;
    ops->gpu_init = jx6_soc_gpu_init;
    ops->get_gpu_irq = vf_get_gpu_irq;
    ops->find_chip_irq = jx6_soc_find_chip_irq;
    ops->pdp_video_set = vf_pdp_video_set;
    ops->getpll = vf_getpll;
    ops->set_audio_pll = jx6_soc_set_audio_pll;
    ops->get_gtt_dev_addr = jx8_get_gtt_dev_addr;
    ops->get_cpu_paddr_by_gtt_paddr = jx8_get_cpu_paddr_by_gtt_paddr;
    ops->irq_init = jx6q_soc_vf_irq_init;
    ops->init_vram_total_size = vf_init_vram_total_size;
    ops->get_vram_pcie_base = NULL;
    ops->mask_interrupt = NULL;
    ops->pdp_sys_reset = NULL;
    ops->setpll = NULL;
    ops->get_bar2_size = NULL;
    /* Whoever wants the extensions fills this in later; until then vf_extend_work only logs an
       error. */
    ops->mailbox_handler = NULL;
    ops->common_device_register = jx6q_soc_vf_common_device_register;
    ops->common_device_unregister = jx6q_soc_vf_common_device_unregister;

    struct jx6q_vf_priv *vf = kt4n_vesk_kzalloc_kernel(sizeof(*vf));
    /* Set before the work is created, because the callback finds its state through rec->chip_priv. */
    rec->chip_priv = vf;
    if (vf) {
        vf->work = kt4n_vesk_work_alloc(vf_extend_work, rec);
        vf->lock = kt4n_vesk_spinlock_alloc();
    }
    /* jx6_alloc_locks is tried last, only when the other allocations have succeeded. */
    if (!vf || !vf->work || !vf->lock || !jx6_alloc_locks(rec)) {
        /* Without its locks and work the function cannot run: no hooks. */
        JX6_ERR(rec, "vf state alloc failed, chip init abandoned\n");
        jx6q_vf_release(rec);
        /* The hooks live inside the chip struct, so this clears them too. The function returns
           nothing, so the zeroed struct is how a caller can tell that it failed. */
        kt4n_vesk_memset(c, 0, sizeof(*c));
    }
}
