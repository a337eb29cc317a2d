/* jx5w and jx5 interrupts: the descriptor tables, the top-level handler that masks
 * both groups while the callbacks run and unmasks every enabled source on
 * the way out, the check that the mailbox interrupt reaches the driver (by
 * which the HAL picks MSI or legacy), the MCU doorbell, and the raw
 * synchronisation of the bus masters with the DDR controllers. */
#include "jx5w_soc.h"
#include "jx6_family.h" /* jx6_irq_desc_fill */

/* Turns hardware interrupt status into calls of the registered callbacks, using one set of tables
   per chip variant that irq_data selects. Init loads the descriptors, which the top-level handler
   then uses to match status bits to slots, while find_chip_irq maps HAL ids to those same slots.
   The mailbox check raises an interrupt itself and waits for it to come back through this path, so
   descriptors and handler must be in place before it runs. The MCU triggers are separate and only
   set request bits. */
#define MODULE JX5W_SOC_MODULE

#define SYS_IRQ_STATUS0 19 /* groups 0 and 1 */
#define SYS_IRQ_MASK0 23
#define IRQ_GROUPS 2
#define IRQ_SLOTS 16
#define SYS_MCU_DOORBELL 26
#define MCU_DOORBELL_BIT (1u << 29)
#define BMC_MCU_REQUEST 63
#define MCU_REQUEST_BIT (1u << 8)
#define PCIE_MAILBOX_CLEAR 193
#define PCIE_MAILBOX_RAISE 194
#define MAILBOX_IRQ 30
#define IRQ_RESPONSE_MS 5000
#define JX5_SYS_MCU_DOORBELL 25
#define JX5_BMC_MCU_REQUEST 59

/* clang-format off */
static const struct jx6_irq_row jx5w_irqs[] = {
    {0, 0, 23, 0x200, 0},       {1, 0, 23, 0x400, 0},      {2, 0, 23, 0x800, 0},     {3, 0, 23, 0x1000, 0},
    {4, 0, 23, 0x1, 0},         {5, 0, 23, 0x100, 0},      {6, 0, 23, 0x2000, 0},    {7, 0, 23, 0x8000, 0},
    {8, 0, 23, 0x10000, 0},     {9, 0, 23, 0x4000, 0},     {11, 0, 23, 0x10000000, 0},
    {12, 0, 23, 0x0ffc0000, 0}, {13, 1, 24, 0x80000, 0},   {14, 0, 23, 0x80000000, 0},
    {15, 1, 24, 0x100000, 0},
};
/* clang-format on */

/* The PAL has neither display controller 3 nor the mailbox. */
static const struct jx6_irq_row jx5w_pal_irqs[] = {
    {0, 0, 23, 0x200, 0},       {1, 0, 23, 0x400, 0},       {2, 0, 23, 0x800, 0},       {4, 0, 23, 0x1, 0},
    {5, 0, 23, 0x100, 0},       {6, 0, 23, 0x2000, 0},      {7, 0, 23, 0x8000, 0},      {8, 0, 23, 0x10000, 0},
    {9, 0, 23, 0x4000, 0},      {11, 0, 23, 0x10000000, 0}, {12, 0, 23, 0x0ffc0000, 0}, {13, 1, 24, 0x80000, 0},
    {14, 0, 23, 0x80000000, 0},
};

/* Differs from the jx5w rows in more than bit positions: slot 10 exists here, and slot 15 sits in
   group 0 instead of group 1. A slot can cover several sources: the mask of slot 12 spans bits 21
   to 28, and its callback runs once per pass however many of them are set. */
static const struct jx6_irq_row jx5_irqs[] = {
    {0, 0, 23, 0x2000, 0},      {1, 0, 23, 0x4000, 0},   {2, 0, 23, 0x8000, 0},      {3, 0, 23, 0x1, 0},
    {4, 0, 23, 0x800, 0},       {5, 0, 23, 0x1000, 0},   {6, 0, 23, 0x10000, 0},     {7, 0, 23, 0x40000, 0},
    {8, 0, 23, 0x80000, 0},     {9, 0, 23, 0x20000, 0},  {10, 0, 23, 0x100000, 0},   {11, 0, 23, 0x20000000, 0},
    {12, 0, 23, 0x1fe00000, 0}, {13, 1, 24, 0x80000, 0}, {14, 0, 23, 0x80000000, 0}, {15, 0, 23, 0x100, 0},
};

/* HAL interrupt id -> slot. */
struct id_slot {
    int8_t id, slot;
};
/* Two ids may share a slot, as 4 and 8 do here, so a slot cannot be turned back into a single id. */
static const struct id_slot jx5w_id_slots[] = {
    {0, 0},  {1, 1},  {2, 2},  {3, 3},   {4, 4},   {8, 4},   {12, 5},  {16, 6},
    {24, 7}, {25, 8}, {18, 9}, {19, 11}, {20, 12}, {21, 13}, {27, 14}, {MAILBOX_IRQ, 15},
};
/* MAILBOX_IRQ has no entry here or in the jx5 table, so looking it up on those chips gives -1. */
static const struct id_slot jx5w_pal_id_slots[] = {
    {0, 0},  {1, 1},  {2, 2},  {4, 4},   {8, 4},   {12, 5},  {16, 6},
    {24, 7}, {25, 8}, {18, 9}, {19, 11}, {20, 12}, {21, 13}, {27, 14},
};
static const struct id_slot jx5_id_slots[] = {
    {0, 0},  {1, 1},  {2, 2},   {3, 3},   {8, 3},   {12, 4},  {13, 5},  {16, 6},  {24, 7},
    {25, 8}, {18, 9}, {26, 10}, {19, 11}, {20, 12}, {21, 13}, {27, 14}, {22, 15},
};

/* Rows and ids must agree: each slot named in ids needs a row in rows, or its descriptor has no
   bits to match. gpu_slot is already a slot and must not go through the id lookup again. */
struct jx5_irq_data {
    const struct jx6_irq_row *rows;
    size_t row_count;
    const struct id_slot *ids;
    size_t id_count;
    uint32_t gpu_slot;
    bool status_list; /* jx5 fills the status-register list */
};
#define N(a) (sizeof(a) / sizeof((a)[0]))
static const struct jx5_irq_data jx5w_irq_data = {jx5w_irqs, N(jx5w_irqs), jx5w_id_slots, N(jx5w_id_slots), 4, false};
static const struct jx5_irq_data jx5w_pal_irq_data = {
    jx5w_pal_irqs, N(jx5w_pal_irqs), jx5w_pal_id_slots, N(jx5w_pal_id_slots), 4, false};
static const struct jx5_irq_data jx5_irq_data = {jx5_irqs, N(jx5_irqs), jx5_id_slots, N(jx5_id_slots), 3, true};
#undef N

static const struct jx5_irq_data *irq_data(const kt4n_hal_rec *rec)
{
    /* The jx5 test comes first; the PAL test only chooses between the two jx5w variants. */
    return jx5_is_jx5(rec) ? &jx5_irq_data : jx5w_is_pal(rec) ? &jx5w_pal_irq_data : &jx5w_irq_data;
}

void jx5w_soc_irq_init(kt4n_hal_rec *rec)
{
    const struct jx5_irq_data *d = irq_data(rec);
    /* Zeroing first matters for slots without a row, such as 10 on jx5w: a descriptor left with
       bit mask 0 can never match a status bit in the handler. */
    kt4n_vesk_memset(rec->irq_desc, 0, IRQ_SLOTS * sizeof(rec->irq_desc[0]));
    jx6_irq_desc_fill(rec, d->rows, d->row_count);
    if (d->status_list) {
        for (uint32_t g = 0; g < IRQ_GROUPS; g++) {
            /* Status registers go in from index 0 and mask registers from index 8, so group 1
               fills entries 1 and 9 with registers 20 and 24. */
            rec->status_regs[g] = SYS_IRQ_STATUS0 + g;
            rec->status_regs[8 + g] = SYS_IRQ_MASK0 + g;
        }
    }
}

/* A set bit blocks its source and a clear bit lets it through. A failed write is logged and the
   other group is still written. */
static void write_masks(kt4n_hal_rec *rec, const uint32_t masks[IRQ_GROUPS])
{
    for (uint32_t g = 0; g < IRQ_GROUPS; g++)
        if (kt4n_hal_reg_write32(rec->dev, KT4N_HAL_MOD_SYS, (int32_t)(SYS_IRQ_MASK0 + g), masks[g]))
            JX5W_ERR(rec, "module:%d, reg:%d write reg fail.", KT4N_HAL_MOD_SYS, (int)(SYS_IRQ_MASK0 + g));
}

void jx5w_soc_mask_interrupt(kt4n_hal_rec *rec)
{
    const uint32_t all[IRQ_GROUPS] = {0xffffffffu, 0xffffffffu};
    write_masks(rec, all);
}

int jx5w_soc_irq_handler(int irq, kt4n_hal_rec *rec)
{
    (void)irq;
    uint32_t status[IRQ_GROUPS], saved[IRQ_GROUPS];
    /* Both groups are sampled before anything is masked, because the saved masks are the base for
       what is written back at the end. */
    for (uint32_t g = 0; g < IRQ_GROUPS; g++) {
        status[g] = jx5w_sys(rec, SYS_IRQ_STATUS0 + g);
        saved[g] = jx5w_sys(rec, SYS_IRQ_MASK0 + g);
    }
    jx5w_soc_mask_interrupt(rec);
    for (int i = 0; i < KT4N_HAL_MAX_IRQS; i++) {
        const struct kt4n_hal_irq_entry *e = &rec->irq_table[i];
        const struct kt4n_hal_irq_desc *d = &rec->irq_desc[i];
        /* The group test also protects the two-element status and saved arrays from a descriptor
           with a larger group number. */
        if (!e->enabled || d->group >= IRQ_GROUPS)
            continue;
        if (e->handler && (status[d->group] & d->bit_mask)) {
            e->handler(e->data);
            /* A callback may switch its own entry off. The mask check below is then skipped, since
               a set mask bit is no contradiction for a disabled source. */
            if (!e->enabled)
                continue;
        }
        /* An enabled source should not have been masked on entry. If slot 15 on jx5w is enabled
           and saved[1] is 0x100000, the bit is cleared, so the final write unmasks the source
           instead of leaving it silent. */
        if (saved[d->group] & d->bit_mask) {
            JX5W_WARN(rec, "intr_mask[%d] maybe invalid, irq-%d is enabled, but mask is: 0x%x\n", (int)d->group, i,
                      saved[d->group]);
            saved[d->group] &= ~d->bit_mask;
        }
    }
    write_masks(rec, saved);
    return kt4n_VESK_IRQ_HANDLED;
}

/* An id outside the table is refused (-1): mapping it to a real slot would
 * let a bad id enable display controller 0. */
int jx5w_soc_find_chip_irq(kt4n_hal_rec *rec, int id)
{
    /* The same id can mean different slots: 12 gives slot 5 on jx5w and slot 4 on jx5. */
    const struct jx5_irq_data *d = irq_data(rec);
    for (size_t i = 0; i < d->id_count; i++)
        if (d->ids[i].id == id)
            return d->ids[i].slot;
    JX5W_ERR(rec, "irqId:%d invalid !\n", id);
    return -1;
}

uint32_t jx5w_soc_get_gpu_irq(kt4n_hal_rec *rec, uint32_t core_index)
{
    (void)core_index;
    return irq_data(rec)->gpu_slot;
}

void jx5w_soc_enable_msi_mode(kt4n_hal_rec *rec) { (void)rec; }
void jx5w_soc_irq_free(kt4n_hal_rec *rec) { (void)rec; }

/* ---- mailbox interrupt and the response check ---- */

static void clear_mailbox_interrupt(kt4n_hal_rec *rec)
{
    /* The raise bit is dropped before the clear bit is set, the mirror image of the check, which
       drops the clear bit before it sets the raise bit. */
    uint32_t v = jx5w_rd(rec, KT4N_HAL_MOD_PCIE, PCIE_MAILBOX_RAISE);
    jx5w_wr(rec, KT4N_HAL_MOD_PCIE, PCIE_MAILBOX_RAISE, v & ~1u);
    jx5w_set_bits(rec, KT4N_HAL_MOD_PCIE, PCIE_MAILBOX_CLEAR, 1);
}

static void mailbox_interrupt_handler(void *data)
{
    kt4n_hal_rec *rec = data;
    /* The done flag limits each check to one completion, and a NULL pointer means no check is
       waiting. The interrupt is cleared in either case, so that the source does not stay raised. */
    if (rec->pcie_irq_completion && !rec->pcie_irq_done) {
        rec->pcie_irq_done = 1;
        kt4n_vesk_complete(rec->pcie_irq_completion);
    }
    clear_mailbox_interrupt(rec);
}

/* Sends the device's mailbox interrupt to the driver and reports whether the callback ran within 5
   seconds. It sleeps, so it needs process context. A failed allocation also returns false, which
   the caller cannot tell from a missing interrupt. */
bool jx5w_soc_check_pcie_irq_response(kt4n_hal_rec *rec)
{
    uint64_t timeout = kt4n_vesk_msecs_to_jiffies(IRQ_RESPONSE_MS);
    rec->pcie_irq_done = 0;
    rec->pcie_irq_completion = kt4n_vesk_completion_alloc();
    if (!rec->pcie_irq_completion) {
        JX5W_NOTICE(rec, "pcie_irq_completion alloc failed\n");
        return false;
    }
    /* Callback and enable come before the raise below; an interrupt raised earlier could go by
       with nobody to complete the wait. */
    kt4n_hal_set_irq_handler(rec->dev, MAILBOX_IRQ, mailbox_interrupt_handler, rec);
    kt4n_hal_dev_enable_irq(rec->dev, MAILBOX_IRQ);
    uint32_t v = jx5w_rd(rec, KT4N_HAL_MOD_PCIE, PCIE_MAILBOX_CLEAR);
    jx5w_wr(rec, KT4N_HAL_MOD_PCIE, PCIE_MAILBOX_CLEAR, v & ~1u);
    jx5w_set_bits(rec, KT4N_HAL_MOD_PCIE, PCIE_MAILBOX_RAISE, 1);
    /* The wait returns 0 only on time-out, otherwise the jiffies that were left. */
    bool ok = kt4n_vesk_wait_for_completion_timeout(rec->pcie_irq_completion, timeout) != 0;
    if (!ok) {
        JX5W_NOTICE(rec, "pcie irq not response,timeout :%dms\n", IRQ_RESPONSE_MS);
        /* On time-out the callback has not completed the wait, so the raised bit is taken back
           here. */
        clear_mailbox_interrupt(rec);
    }
    /* Disabled before the completion is freed, because the callback uses that pointer; setting it
       to NULL marks the check as over. */
    kt4n_hal_dev_disable_irq(rec->dev, MAILBOX_IRQ);
    kt4n_vesk_completion_free(rec->pcie_irq_completion);
    rec->pcie_irq_completion = NULL;
    return ok;
}

int jx5_mcufw_comm_irq_trigger(kt4n_hal_rec *rec)
{
    /* The request bit is set before the doorbell, so that the MCU finds it when the doorbell
       rings. The result is always 0 and no answer is awaited. */
    jx5w_set_bits(rec, KT4N_HAL_MOD_BMC, JX5_BMC_MCU_REQUEST, MCU_REQUEST_BIT);
    jx5w_set_bits(rec, KT4N_HAL_MOD_SYS, JX5_SYS_MCU_DOORBELL, 1);
    return 0;
}

int jx5w_mcufw_comm_irq_trigger(kt4n_hal_rec *rec)
{
    /* Same order as on jx5, but with other registers, and doorbell bit 29 instead of bit 0. */
    jx5w_set_bits(rec, KT4N_HAL_MOD_BMC, BMC_MCU_REQUEST, MCU_REQUEST_BIT);
    jx5w_set_bits(rec, KT4N_HAL_MOD_SYS, SYS_MCU_DOORBELL, MCU_DOORBELL_BIT);
    return 0;
}
