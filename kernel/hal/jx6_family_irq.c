/* Interrupts of the jx6 and jx6q: the descriptor tables, the dispatchers
 * (the jx6q holds the global PCIe mask around its walk, the jx6 masks every
 * group and restores the masks), the jx6q over-heat interrupt, the MSI
 * set-up sequence, the GPU interrupt numbers and the MCU doorbells. */
#include "jx6_family.h"

#define JX6Q_SYS_GLOBAL_MASK 204
#define JX6Q_GLOBAL_MASK_BIT (1u << 30)
#define JX6Q_SYS_MCU_DOORBELL 34
#define JX6Q_BMC_MCU_REQUEST 59
#define JX6Q_OVERHEAT_IRQ 33
#define JX6Q_OVERHEAT_GROUP 7
#define JX6_DISABLED_IRQ 12
#define JX6_SYS_MCU_REQUEST 17
#define JX6_SYS_MCU_ACK 144
#define JX6_BMC_MCU_REQUEST 63
#define JX6_SYS_IRQ_RELEASE 54
#define JX6_SYS_STATUS0 135 /* 135..142: status of groups 0..7 */
#define JX6_SYS_MASK0 146   /* 146..153: their masks */

/* Groups whose status the jx6q dispatcher reads: 0, 1, 2, 3, 6 and 7. The
 * byte is shared by every jx6q and only ever gains these bits. */
static uint8_t irq_reg_index;
#define JX6Q_STATUS_GROUPS 0xcfu

static const uint32_t gpu_irq_index[4] = {8, 9, 10, 11};

/* Rows are stored by id, not by position, so they may come in any order and a repeated id keeps
   its last row. Ids without a row keep what irq_desc already held. The caller must pass only ids
   that fit irq_desc. */
void jx6_irq_desc_fill(kt4n_hal_rec *rec, const struct jx6_irq_row *rows, size_t n)
{
    for (size_t i = 0; i < n; i++)
        rec->irq_desc[rows[i].id] =
            (struct kt4n_hal_irq_desc){rows[i].group, rows[i].mask_reg, rows[i].bit_mask, rows[i].clear_mask};
}

static void fill_tables(kt4n_hal_rec *rec)
{
    const struct jx6_chip_data *d = jx6_data(rec);
    jx6_irq_desc_fill(rec, d->irqs, d->irq_rows);
    for (int g = 0; g < KT4N_HAL_IRQ_GROUPS; g++)
        rec->status_regs[g] = d->status_regs[g];
}

void jx6_soc_irq_init(kt4n_hal_rec *rec)
{
    fill_tables(rec);
    kt4n_hal_dev_disable_irq(rec->dev, JX6_DISABLED_IRQ);
}

void vesk_overheat_irq(void *data)
{
    struct vesk_device *dev = data;
    JX6_LOG_AS(VESK_LOG_ERR, dev, JX6Q_SOC_MODULE, __func__,
               "##: overheat have occured,mcu will be poweroff within 5 seconds !!!");
    kt4n_hal_clean_irq_status(dev, JX6Q_OVERHEAT_IRQ);
}

void jx6q_soc_irq_init(kt4n_hal_rec *rec)
{
    fill_tables(rec);
    /* Until these bits are set, jx6q_soc_irq_handler reads no status register and so dispatches
       nothing. */
    irq_reg_index |= JX6Q_STATUS_GROUPS;
    kt4n_hal_dev_disable_irq(rec->dev, JX6_DISABLED_IRQ);
    /* The handler goes in before the interrupt is enabled, because jx6_dispatch passes over an
       entry that has none. */
    kt4n_hal_set_irq_handler(rec->dev, JX6Q_OVERHEAT_IRQ, vesk_overheat_irq, rec->dev);
    kt4n_hal_dev_enable_irq(rec->dev, JX6Q_OVERHEAT_IRQ);
}

/* Works on a snapshot of the status words, so a bit raised during the walk is not seen in this
   pass. Handlers run in ascending id order, and ids that share a status bit all run. */
void jx6_dispatch(kt4n_hal_rec *rec, const uint32_t status[KT4N_HAL_IRQ_GROUPS], bool by_clear)
{
    for (uint32_t id = 0; id < KT4N_HAL_MAX_IRQS; id++) {
        const struct kt4n_hal_irq_entry *e = &rec->irq_table[id];
        const struct kt4n_hal_irq_desc *d = &rec->irq_desc[id];
        /* The group test keeps the index into status within its array. */
        if (!e->enabled || !e->handler || d->group >= KT4N_HAL_IRQ_GROUPS)
            continue;
        /* The jx6q matches on clear_mask and the jx6 on bit_mask; a descriptor whose chosen mask
           is zero never fires. */
        if (status[d->group] & (by_clear ? d->clear_mask : d->bit_mask))
            e->handler(e->data);
    }
}

/* A failed write is logged but not returned, so callers carry on with their next register. */
void jx6_wr_logged(kt4n_hal_rec *rec, uint32_t reg, uint32_t value)
{
    if (jx6_wr(rec, KT4N_HAL_MOD_SYS, reg, value))
        JX6_ERR(rec, "module:%d, reg:%d write reg fail.", KT4N_HAL_MOD_SYS, (int)reg);
}

static void global_pcie_mask(kt4n_hal_rec *rec, bool masked)
{
    /* The register is read afresh on both calls, so changes the handlers make to its other bits
       survive the unmasking. */
    uint32_t v = jx6_sys(rec, JX6Q_SYS_GLOBAL_MASK);
    jx6_wr_logged(rec, JX6Q_SYS_GLOBAL_MASK, masked ? v | JX6Q_GLOBAL_MASK_BIT : v & ~JX6Q_GLOBAL_MASK_BIT);
}

int jx6q_soc_irq_handler(int irq, kt4n_hal_rec *rec)
{
    (void)irq;
    uint32_t status[KT4N_HAL_IRQ_GROUPS] = {0};
    /* Groups not in irq_reg_index keep status zero, so interrupts described in groups 4 and 5 are
       never dispatched here. The array needs at least eight entries. */
    for (int g = 0; g < 8; g++)
        if (irq_reg_index & (1u << g))
            status[g] = jx6_sys(rec, rec->status_regs[g]);
    global_pcie_mask(rec, true);
    jx6_dispatch(rec, status, true);
    global_pcie_mask(rec, false);
    /* Reported as handled even when no status bit was set. */
    return kt4n_VESK_IRQ_HANDLED;
}

void jx6_soc_mask_interrupt(kt4n_hal_rec *rec)
{
    const struct jx6_chip_data *d = jx6_data(rec);
    /* A one masks a source. The range ends at mask_first + mask_count - 1, and a count of zero
       writes nothing. */
    for (uint32_t r = d->mask_first; r < (uint32_t)d->mask_first + d->mask_count; r++)
        jx6_wr_logged(rec, r, 0xffffffffu);
}

/* jx6: every group is masked while the handlers run, then the masks the
 * interrupt core keeps are put back. */
int jx6_soc_irq_handler(int irq, kt4n_hal_rec *rec)
{
    (void)irq;
    uint32_t status[KT4N_HAL_IRQ_GROUPS] = {0}, masks[8];
    for (uint32_t g = 0; g < 8; g++)
        status[g] = jx6_sys(rec, JX6_SYS_STATUS0 + g);
    /* The masks must be read before jx6_soc_mask_interrupt overwrites them; read later, they would
       come back as all ones and everything would stay masked after the handler. */
    for (uint32_t g = 0; g < 8; g++)
        masks[g] = jx6_sys(rec, JX6_SYS_MASK0 + g);
    jx6_soc_mask_interrupt(rec);
    jx6_dispatch(rec, status, false);
    for (uint32_t g = 0; g < 8; g++)
        jx6_wr(rec, KT4N_HAL_MOD_SYS, JX6_SYS_MASK0 + g, masks[g]);
    return kt4n_VESK_IRQ_HANDLED;
}

/* Writes all ones to the clear register, then takes bit 0 of the control register low and high
   again. Bit 0 ends up set whatever it was before, and the other bits keep the value read. The
   closing reads drop their results and matter only as accesses. */
static void msi_toggle(kt4n_hal_rec *rec, uint32_t clear_reg)
{
    const struct jx6_chip_data *d = jx6_data(rec);
    jx6_wr(rec, KT4N_HAL_MOD_SYS, clear_reg, 0xffffffffu);
    uint32_t v = jx6_sys(rec, d->msi_ctrl);
    jx6_wr(rec, KT4N_HAL_MOD_SYS, d->msi_ctrl, v & ~1u);
    jx6_wr(rec, KT4N_HAL_MOD_SYS, d->msi_ctrl, v | 1u);
    (void)jx6_sys(rec, clear_reg);
    (void)jx6_sys(rec, d->msi_ctrl);
}

void jx6_soc_enable_msi_mode(kt4n_hal_rec *rec)
{
    const struct jx6_chip_data *d = jx6_data(rec);
    (void)jx6_sys(rec, d->msi_ctrl);
    /* The full sequence runs once for each of the two clear registers, so the control bit is
       toggled twice. */
    msi_toggle(rec, d->msi_clear[0]);
    msi_toggle(rec, d->msi_clear[1]);
}

void jx6_soc_irq_free(kt4n_hal_rec *rec)
{
    jx6_wr(rec, KT4N_HAL_MOD_SYS, JX6_SYS_IRQ_RELEASE, 0);
    jx6_wr(rec, KT4N_HAL_MOD_SYS, JX6_SYS_IRQ_RELEASE, 0xffffffffu);
}

void jx6q_soc_irq_free(kt4n_hal_rec *rec) { (void)rec; }

/* The interrupt of a GPU core by multi-core mode. */
static uint32_t gpu_irq(uint32_t index)
{
    switch (gpu_mc_mode) {
    case 1:
        /* Cores 0 to 3 get interrupts 8 to 11. A larger index gets KT4N_HAL_MAX_IRQS, one past the
           last id that jx6_dispatch visits. */
        return index < 4 ? gpu_irq_index[index] : KT4N_HAL_MAX_IRQS;
    case 2:
        /* This mode goes by the global gpu_core_index and ignores the argument: cores 2 and 3 use
           10, others 8. */
        return gpu_core_index == 2 || gpu_core_index == 3 ? 10 : 8;
    case 4:
        return 8;
    default:
        return 11;
    }
}

uint32_t jx6q_soc_get_gpu_irq(kt4n_hal_rec *rec, uint32_t index)
{
    (void)rec;
    return gpu_irq(index);
}

/* Gives the same number as the jx6q variant; the switch only picks the log text. */
uint32_t jx6_soc_get_gpu_irq(kt4n_hal_rec *rec, uint32_t index)
{
    (void)rec;
    uint32_t n = gpu_irq(index);
    switch (gpu_mc_mode) {
    case 1:
        kt4n_vesk_printk("MC1 gpu core index = %d, hal_irq=%d\n", (int)index, (int)n);
        break;
    case 2:
        kt4n_vesk_printk("MC2  hal_irq=%d\n", (int)n);
        break;
    case 4:
        kt4n_vesk_printk("MC4  hal_irq=%d\n", (int)n);
        break;
    default:
        kt4n_vesk_printk("default MC1  hal_irq=%d\n", (int)n);
        break;
    }
    return n;
}

int jx6_soc_find_chip_irq(kt4n_hal_rec *rec, int id)
{
    (void)rec;
    return id;
}

int jx6q_soc_find_chip_irq(kt4n_hal_rec *rec, int id)
{
    (void)rec;
    /* Only id 24 is remapped; for example 24 gives 17 while 25 stays 25. */
    return id == 24 ? 17 : id;
}

int jx6q_mcufw_comm_irq_trigger(kt4n_hal_rec *rec)
{
    /* The request word is updated before the doorbell, so the reason is in place when the MCU is
       rung. */
    jx6_rmw(rec, KT4N_HAL_MOD_BMC, JX6Q_BMC_MCU_REQUEST, 0, 1u << 8);
    jx6_rmw(rec, KT4N_HAL_MOD_SYS, JX6Q_SYS_MCU_DOORBELL, 0, 1u << 30);
    return 0;
}

int jx6_soc_trigger_mcu_intr(kt4n_hal_rec *rec, uint32_t kind)
{
    uint32_t v = 0;
    /* v starts at zero so that it is defined even if the read stores nothing. */
    jx6_rd(rec, KT4N_HAL_MOD_BMC, JX6_BMC_MCU_REQUEST, &v);
    /* An unknown kind leaves after the read, before any register is written. */
    if (kind != 1 && kind != 2)
        return -1;
    /* Requests already in the word are kept: with v = 0x1, kind 2 writes 0x5. */
    jx6_wr(rec, KT4N_HAL_MOD_BMC, JX6_BMC_MCU_REQUEST, v | (kind == 1 ? 1u << 1 : 1u << 2));
    jx6_rmw(rec, KT4N_HAL_MOD_SYS, JX6_SYS_MCU_ACK, 1u << 30, 0);
    jx6_rmw(rec, KT4N_HAL_MOD_SYS, JX6_SYS_MCU_REQUEST, 0, 1u << 30);
    return 0;
}
