/* The dual-chip link: two jx8 chips on one board joined by two link
 * controllers each. Detects the mode and which chip this is, configures the
 * controllers and counts the link errors their interrupts report. */
#include "jx8_soc_internal.h"

#define MODULE JX8_LOG_LINK

#define SCP_DUAL_CHIP_STRAP 123
#define STRAP_DUAL_CHIP 0x10u
#define STRAP_SECOND_CHIP 0x2u
#define SCP_LINK_DONE 103

#define LINK_CTRL 0
#define LINK_CTRL_FEC_BYPASS 0x2000u
#define LINK_CTRL_FIFO_FULL_CLR 0x4000u
#define LINK_CTRL_CRC_CHECK 0x18000u
#define LINK_DFX 57
#define LINK_DFX_CNT_CLR 0x200u
#define LINK_IRQ_MASK 59
#define LINK_ERR_STATUS 60
#define LINK_ERR_CNT 300
#define LINK_ERR_CNT_EN 0x100u

#define LINK0_IRQ 83
#define LINK1_IRQ 82

/* The variant's error table has one entry per chip of the board; each
 * chip's handlers touch only the entry of its own link chip id. */
static struct jx8_link_errors *error_info(kt4n_hal_rec *rec) { return jx8_variant_of(rec)->link_errors; }

/* The index is both the bit in the error status register and the position in the counter table, so
   the order must not change: bit 14 is irq_rx_crc_err. */
static const char *const err_kind_name[JX8_LINK_ERR_KINDS] = {
    "irq_apl_pkg_len_err",
    "irq_retry_repeat_reach_max",
    "irq_retry_fifo_full",
    "irq_fifo_set_rx_expect_seq_full_flag",
    "irq_fifo_remote_ack_full_flag",
    "irq_fifo_local_ack_full_flag",
    "irq_fifo_loopback_near_full_flag",
    "irq_fifo_loopback_far_full_flag",
    "irq_fifo_apl_frame_rx_full_flag",
    "irq_fifo_fec_full",
    "irq_fifo_result_full",
    "irq_fec_3_err",
    "irq_fec_2_err",
    "irq_fec_1_err",
    "irq_rx_crc_err",
    "irq_rx_attr_fifo_full",
    "irq_rx_data_fifo_full",
};

/* Anything but 0 selects the second controller, so callers have to pass 0 or 1 for the counter
   index built from the same number to fit. */
static uint32_t link_module(uint32_t link)
{
    return link ? JX8_MOD_LINK1 : JX8_MOD_LINK0;
}

/* Returns 1 on success and 0 on failure, the opposite of jx8_rd. After a failure *value must not
   be relied on. */
static int vesklink_reg_read(kt4n_hal_rec *rec, uint32_t module, int32_t reg, uint32_t *value)
{
    if (jx8_rd(rec, module, reg, value)) {
        JX8_ERR(rec, MODULE, "vesklink reg read failed.");
        return 0;
    }
    return 1;
}

static int vesklink_reg_write(kt4n_hal_rec *rec, uint32_t module, int32_t reg, uint32_t value)
{
    if (jx8_wr(rec, module, reg, value)) {
        JX8_ERR(rec, MODULE, "vesklink reg write failed.");
        return 0;
    }
    return 1;
}

/* Any device id other than that of chip 0 yields 1; there is no answer for an unknown device. */
uint32_t jx8_soc_get_vesklink_chip_id_by_dev(kt4n_hal_rec *rec)
{
    return kt4n_vesk_get_pci_device(rec->pdev) == JX8_LINK_CHIP0_DEVICE_ID ? 0 : 1;
}

/* The id is stored only when the requested number and the PCI device id agree. On a mismatch the
   field keeps its earlier value, and the function has no way to tell the caller. */
void jx8_soc_set_vesklink_chip_id(kt4n_hal_rec *rec, uint32_t id)
{
    uint16_t device = kt4n_vesk_get_pci_device(rec->pdev);
    if (id == 0 && device == JX8_LINK_CHIP0_DEVICE_ID) {
        rec->chip.vesklink_chip_id = 0;
        JX8_INFO(rec, MODULE, "vesklink id 0\n");
    } else if (id == 1 && device == JX8_LINK_CHIP1_DEVICE_ID) {
        rec->chip.vesklink_chip_id = 1;
    } else {
        JX8_ERR(rec, MODULE, "device id and chip id mismatch, please check the device!\n");
    }
}

/* Read, change, write; a failed read leaves the register alone. Whether
 * the write went through. */
static int link_update(kt4n_hal_rec *rec, uint32_t module, int32_t reg, uint32_t set, uint32_t clear)
{
    uint32_t v;
    if (!vesklink_reg_read(rec, module, reg, &v))
        return 0;
    /* The clear mask is applied before the set mask, so bits named in neither keep their value. */
    return vesklink_reg_write(rec, module, reg, (v & ~clear) | set);
}

/* Reads the strap, records whether this is a dual-chip board and which chip it is, then configures
   both controllers. A strap of 0x10 means chip 0 and 0x12 means chip 1. If the strap cannot be
   read, nothing is changed. */
void jx8_soc_vesklink_dual_chip_init(kt4n_hal_rec *rec)
{
    uint32_t strap, done;
    if (!vesklink_reg_read(rec, JX8_MOD_SCP, SCP_DUAL_CHIP_STRAP, &strap))
        return;
    if (!(strap & STRAP_DUAL_CHIP)) {
        rec->chip.vesklink_dual_chip_en = 0;
        JX8_INFO(rec, MODULE, "vesklink dual_chip_en=0\n");
        return;
    }
    rec->chip.vesklink_dual_chip_en = 1;
    JX8_INFO(rec, MODULE, "vesklink dual_chip_en=1\n");
    if (strap & STRAP_SECOND_CHIP) {
        JX8_INFO(rec, MODULE, "vesklink chip1\n");
        jx8_soc_set_vesklink_chip_id(rec, 1);
        /* A failed read leaves here, before the controllers are configured and before the
           interrupt hook is installed. A link that merely reports "not done" is logged, and the
           setup goes on. */
        if (!vesklink_reg_read(rec, JX8_MOD_SCP, SCP_LINK_DONE, &done))
            return;
        if (done & 1)
            JX8_INFO(rec, MODULE, "vesklink already done\n");
        else
            JX8_ERR(rec, MODULE, "vesklink not done\n");
        error_info(rec)[1].owner = rec;
    } else {
        jx8_soc_set_vesklink_chip_id(rec, 0);
        JX8_INFO(rec, MODULE, "chip0 vesklink  init\n");
        error_info(rec)[0].owner = rec;
    }
    /* The three changes are independent: one that fails is logged and the rest are still tried.
       LINK_CTRL is updated twice, and each update reads it afresh, so the second keeps the first
       one's change. */
    for (uint32_t link = 0; link < 2; link++) {
        uint32_t m = link_module(link);
        if (!link_update(rec, m, LINK_CTRL, 0, LINK_CTRL_FEC_BYPASS))
            JX8_ERR(rec, MODULE, "fec bypass failed!\n");
        if (!link_update(rec, m, LINK_ERR_CNT, LINK_ERR_CNT_EN, 0))
            JX8_ERR(rec, MODULE, "error cnt  enable failed!\n\n");
        if (!link_update(rec, m, LINK_CTRL, LINK_CTRL_CRC_CHECK, 0))
            JX8_ERR(rec, MODULE, "crc error failed!\n");
    }
    /* Installed only on the dual-chip path, so on a single-chip board this function leaves the
       hook as it was. */
    rec->chip.ops2.vesklink_irq_enable = jx8_soc_vesklink_irq_enable;
}

/* Read, change, write, read back; a read-back other than the value written
 * logs the step's line. */
static void clear_step(kt4n_hal_rec *rec, uint32_t module, int32_t reg, uint32_t set, uint32_t clear,
                       const char *failed)
{
    uint32_t v, back;
    if (!vesklink_reg_read(rec, module, reg, &v))
        return;
    v = (v & ~clear) | set;
    /* The write's result is not tested because the read-back below decides. If the first read
       fails, the step ends without its own line, vesklink_reg_read having already logged. */
    vesklink_reg_write(rec, module, reg, v);
    if (!vesklink_reg_read(rec, module, reg, &back) || back != v)
        JX8_ERR(rec, MODULE, "%s", failed);
}

/* Three pulses that rearm the error reporting of one link. The count-clear and FIFO-flag bits go
   high and then low, while the error counter enable goes low and then high, so that counting is on
   again at the end. Swapping the two halves of a pulse would leave its bit in the wrong state. */
static void vesklink_clear_interrupt(kt4n_hal_rec *rec, uint32_t link)
{
    uint32_t m = link_module(link);
    clear_step(rec, m, LINK_DFX, LINK_DFX_CNT_CLR, 0, "clear reg_dfx_cnt_clr failed!\n");
    clear_step(rec, m, LINK_DFX, 0, LINK_DFX_CNT_CLR, "clear reg_dfx_cnt_clr failed!\n");
    clear_step(rec, m, LINK_ERR_CNT, 0, LINK_ERR_CNT_EN, "clear reg_error_cnt_en failed!\n");
    clear_step(rec, m, LINK_ERR_CNT, LINK_ERR_CNT_EN, 0, "clear reg_error_cnt_en failed!\n");
    clear_step(rec, m, LINK_CTRL, LINK_CTRL_FIFO_FULL_CLR, 0, "clear reg_dfx_fifo_full_flag_clr failed!\n");
    clear_step(rec, m, LINK_CTRL, 0, LINK_CTRL_FIFO_FULL_CLR, "clear reg_dfx_fifo_full_flag_clr failed!\n");
}

/* Prints the totals kept in memory for all kinds, including those still at zero. The counters of
   the two links lie one after the other: with 17 kinds, kind 14 of link 1 is at index 17 + 14 =
   31. */
static void print_vesklink_err_cnt(kt4n_hal_rec *rec, uint32_t chip, uint32_t link)
{
    JX8_ERR(rec, MODULE, "**************chip:%d vesklink err status**************\n", (int)chip);
    for (uint32_t k = 0; k < JX8_LINK_ERR_KINDS; k++)
        JX8_ERR(rec, MODULE, "vesklink%d: %s: %u\n", (int)link, err_kind_name[k],
                error_info(rec)[chip].counters[JX8_LINK_ERR_KINDS * link + k]);
}

/* Common handler of both links: read the status, count, clear, print. The status has to be read
   before the clearing steps, or the causes could be lost. */
static void vesklink_interrupt(kt4n_hal_rec *rec, uint32_t link)
{
    uint32_t chip = rec->chip.vesklink_chip_id, status;
    /* Guards the index into the two-entry table. In this case the handler returns without clearing
       anything in the controller. */
    if (chip > 1 || !error_info(rec))
        return;
    /* With a failed read no error is counted, but the controller is still cleared and the totals
       are printed. */
    if (!vesklink_reg_read(rec, link_module(link), LINK_ERR_STATUS, &status))
        status = 0;
    /* Each set bit adds one to its kind, however often the error occurred since the last
       interrupt. A status of 0x4800 raises kinds 11 and 14, irq_fec_3_err and irq_rx_crc_err. */
    for (uint32_t k = 0; k < JX8_LINK_ERR_KINDS; k++)
        if (status & (1u << k))
            error_info(rec)[chip].counters[JX8_LINK_ERR_KINDS * link + k]++;
    vesklink_clear_interrupt(rec, link);
    print_vesklink_err_cnt(rec, chip, link);
}

/* data is the record registered along with the handler in the enable function below. */
void jx8_soc_vesklink0_interrupt(void *data)
{
    vesklink_interrupt(data, 0);
}

void jx8_soc_vesklink1_interrupt(void *data)
{
    vesklink_interrupt(data, 1);
}

static void jx8_soc_vesklink0_irq_enable(kt4n_hal_rec *rec)
{
    uint32_t back = 0;
    /* The handler is registered before the mask is written and the interrupt enabled, so that an
       interrupt arriving at once finds it in place. */
    kt4n_hal_set_irq_handler(rec->dev, LINK0_IRQ, jx8_soc_vesklink0_interrupt, rec);
    /* The low 17 bits line up with error kinds 0 to 16; bit 31 is set as well. back starts at 0,
       so a read-back that stores nothing is also noticed as a mismatch. */
    vesklink_reg_write(rec, JX8_MOD_LINK0, LINK_IRQ_MASK, 0x8001ffffu);
    vesklink_reg_read(rec, JX8_MOD_LINK0, LINK_IRQ_MASK, &back);
    if (back != 0x8001ffffu)
        JX8_ERR(rec, MODULE, "vesklink0 irq mask set failed!\n");
    kt4n_hal_dev_enable_irq(rec->dev, LINK0_IRQ);
}

static void jx8_soc_vesklink1_irq_enable(kt4n_hal_rec *rec)
{
    /* Starts at 1 because the expected value is 0 here; starting at 0 would hide a read-back that
       failed. */
    uint32_t back = 1;
    kt4n_hal_set_irq_handler(rec->dev, LINK1_IRQ, jx8_soc_vesklink1_interrupt, rec);
    vesklink_reg_write(rec, JX8_MOD_LINK1, LINK_IRQ_MASK, 0);
    vesklink_reg_read(rec, JX8_MOD_LINK1, LINK_IRQ_MASK, &back);
    if (back != 0)
        JX8_ERR(rec, MODULE, "vesklink1 irq mask set failed!\n");
    kt4n_hal_dev_enable_irq(rec->dev, LINK1_IRQ);
}

/* Does nothing unless the dual-chip init found the second chip's strap bit set up for a pair, so
   that init must run first. Failures are only logged; the result is 0 in either case. */
int jx8_soc_vesklink_irq_enable(kt4n_hal_rec *rec)
{
    if (rec->chip.vesklink_dual_chip_en != 1)
        return 0;
    jx8_soc_vesklink0_irq_enable(rec);
    jx8_soc_vesklink1_irq_enable(rec);
    return 0;
}

/* Bounds all three indices before the lookup. A missing table or an index out of range gives 0,
   which a caller cannot tell from a count of zero. v itself must not be null. */
uint32_t jx8_vesklink_err_count(const struct jx8_variant *v, uint32_t chip, uint32_t link, uint32_t kind)
{
    return v->link_errors && chip < 2 && link < 2 && kind < JX8_LINK_ERR_KINDS
               ? v->link_errors[chip].counters[JX8_LINK_ERR_KINDS * link + kind]
               : 0;
}
